/*
 * Walks the arguments once, taking --notes alone and any other flag together with the argument
 * after it. The first error ends the parse, and a repeated flag overwrites its earlier value.
 */
#include "tests/server/protocol_options.h"

#include "tests/server/voice_relay.h"

#include <charconv>
#include <string_view>

namespace tarvi_test_server {

tarvi::Result<ProtocolOptions> parse_protocol_options(const std::vector<std::string>& args) {
  ProtocolOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view flag = args[i];
    if (flag == "--notes") {
      options.notes = true;
      continue;
    }
    // This comes before the flag is recognised, so an unknown flag in last place is reported as
    // lacking a value.
    if (i + 1 >= args.size())
      return tarvi::fail(std::string(flag) + " needs a value");
    std::string_view value = args[++i];
    if (flag == "--rooms") {
      options.rooms = std::filesystem::path(value);
    } else if (flag == "--sign-up-password") {
      options.sign_up_password = std::string(value);
    } else if (flag == "--drop-voice" || flag == "--drop-share") {
      auto share = parse_drop_percent(value, flag);
      if (!share)
        return tarvi::fail(share.error());
      (flag == "--drop-voice" ? options.drop_voice : options.drop_share) = *share;
    } else if (flag == "--capacity") {
      auto [end, error] =
          std::from_chars(value.data(), value.data() + value.size(), options.capacity);
      // The whole value must be a number that fits: 12x stops at the x and fails, and a number too
      // large for size_t comes back as an error.
      if (error != std::errc() || end != value.data() + value.size())
        return tarvi::fail("--capacity needs a number");
    } else if (flag == "--misbehave") {
      TRY(misbehaviour, parse_misbehaviour(value));
      options.misbehaviour = std::move(misbehaviour);
    } else {
      return tarvi::fail("unknown option " + std::string(flag));
    }
  }
  return options;
}

} // namespace tarvi_test_server
