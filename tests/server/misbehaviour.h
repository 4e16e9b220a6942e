#pragma once
// Ways the test server breaks the protocol on purpose, so that tests can see how a client ends
// its session. Chosen on the command line with --misbehave MODE:
//   close:REASON  answer the log-in, then close the connection with REASON
//   garbage       answer the log-in, then send a frame whose body makes no sense
//   oversized     answer the log-in, then send a frame of 1,048,577 body bytes
//   stall         read everything and never answer
//   refuse:CODE   refuse every log-in and sign-up with the refusal numbered CODE
#include "common/src/wire/messages.h"
#include "platform/src/error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvi_test_server {

struct Misbehaviour {
  enum class Kind { None, Close, Garbage, Oversized, Stall, Refuse };
  Kind kind = Kind::None;
  std::string reason;                                                             // Close
  tarvi_common::wire::Refusal refusal = tarvi_common::wire::Refusal::ServerError; // Refuse
};

tarvi::Result<Misbehaviour> parse_misbehaviour(std::string_view text);

} // namespace tarvi_test_server
