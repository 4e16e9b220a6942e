/*
 * Splits MODE or MODE:ARGUMENT into a Misbehaviour, failing on an unknown mode or a bad refusal
 * code.
 */
#include "tests/server/misbehaviour.h"

#include <charconv>

namespace tarvi_test_server {

tarvi::Result<Misbehaviour> parse_misbehaviour(std::string_view text) {
  Misbehaviour m;
  // Only the first colon splits, so close:a:b gives the reason a:b. Without a colon, substr up to
  // npos takes the whole text as the mode.
  auto colon = text.find(':');
  std::string_view mode = text.substr(0, colon);
  std::string_view argument = colon == std::string_view::npos ? "" : text.substr(colon + 1);
  if (mode == "close") {
    m.kind = Misbehaviour::Kind::Close;
    m.reason = std::string(argument);
  } else if (mode == "garbage") {
    m.kind = Misbehaviour::Kind::Garbage;
  } else if (mode == "oversized") {
    m.kind = Misbehaviour::Kind::Oversized;
  } else if (mode == "stall") {
    m.kind = Misbehaviour::Kind::Stall;
  } else if (mode == "refuse") {
    unsigned code = 0;
    auto [end, error] = std::from_chars(argument.data(), argument.data() + argument.size(), code);
    // An empty argument fails through error, and 3x through end, which stops at the x. The bound
    // comes before the cast below, which checks nothing itself.
    if (error != std::errc() || end != argument.data() + argument.size() ||
        code > tarvi_common::wire::REFUSAL_LAST)
      return tarvi::fail("refuse needs a refusal code from 0 to 10");
    m.kind = Misbehaviour::Kind::Refuse;
    m.refusal = static_cast<tarvi_common::wire::Refusal>(code);
  } else {
    return tarvi::fail("unknown misbehaviour \"" + std::string(text) + "\"");
  }
  return m;
}

} // namespace tarvi_test_server
