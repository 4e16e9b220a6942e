#pragma once
// The test server's options for the protocol side, those the transport leaves over:
//   --rooms FILE               the rooms, a TOML file (default: a text room and a voice room)
//   --sign-up-password TEXT    the password that lets people make accounts (default: none)
//   --capacity N               logged-in connections at most (default 64)
//   --drop-voice PERCENT       lose this share of the relayed voice datagrams (default 0)
//   --drop-share PERCENT       lose this share of the relayed share datagrams (default 0)
//   --misbehave MODE           break the protocol on purpose (see misbehaviour.h)
//   --notes                    write a line for everything received (never a password) to
//                              standard output; whoever starts the server must then read it
#include "platform/src/error.h"
#include "tests/server/misbehaviour.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvi_test_server {

struct ProtocolOptions {
  std::optional<std::filesystem::path> rooms;
  std::optional<std::string> sign_up_password;
  size_t capacity = 64;
  double drop_voice = 0.0; // a share from 0 to 1
  double drop_share = 0.0; // a share from 0 to 1
  Misbehaviour misbehaviour;
  bool notes = false;
};

tarvi::Result<ProtocolOptions> parse_protocol_options(const std::vector<std::string>& args);

} // namespace tarvi_test_server
