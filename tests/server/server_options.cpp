/*
 * Sorts the command line into transport options, taken here, and the rest, kept in order for
 * parse_protocol_options. An unknown flag is therefore no error at this stage.
 */
#include "tests/server/server_options.h"

#include <charconv>
#include <string_view>

namespace tarvi_test_server {

tarvi::Result<asio::ip::udp::endpoint> parse_listen_address(const std::string& text) {
  // The last colon splits, as an IPv6 address has its own: [::1]:54288 gives [::1] and 54288. The
  // brackets then go, since make_address wants the bare address.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos)
    return tarvi::fail("\"" + text + "\" is not ADDRESS:PORT");
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string_view port_text = std::string_view(text).substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The upper bound keeps the cast to uint16_t below from wrapping. Port 0 passes and lets the
  // system choose a free port.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535)
    return tarvi::fail("\"" + text + "\" has no valid port");
  std::error_code error;
  auto address = asio::ip::make_address(host, error);
  if (error)
    return tarvi::fail("\"" + host + "\" is not an IP address");
  return asio::ip::udp::endpoint(address, static_cast<uint16_t>(port));
}

tarvi::Result<ServerOptions> parse_server_options(int argc, char** argv) {
  ServerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Captures i by reference, so taking a value also moves the loop past it.
    auto value = [&]() -> tarvi::Result<std::string> {
      if (i + 1 >= argc)
        return tarvi::fail(std::string(arg) + " needs a value");
      return std::string(argv[++i]);
    };
    if (arg == "--listen") {
      TRY(text, value());
      TRY(address, parse_listen_address(text));
      options.listen = address;
    } else if (arg == "--state") {
      TRY(text, value());
      options.state = std::filesystem::path(text);
    } else if (arg == "--alpn") {
      TRY(text, value());
      options.alpn = text;
    } else if (arg == "--echo") {
      options.echo = true;
    } else {
      // The value of an unknown flag lands here on the next turn, so --rooms FILE becomes two
      // entries, unless the value is itself spelled like a flag above.
      options.rest.emplace_back(arg);
    }
  }
  return options;
}

} // namespace tarvi_test_server
