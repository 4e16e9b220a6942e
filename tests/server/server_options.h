#pragma once
// The test server's command line.
#include "platform/src/error.h"

#include <asio/ip/udp.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvi_test_server {

struct ServerOptions {
  asio::ip::udp::endpoint listen{asio::ip::make_address("::1"), 54288};
  // Certificate and key (and later the accounts) kept across restarts; without it, a fresh
  // self-signed certificate for each run.
  std::optional<std::filesystem::path> state;
  // The application protocol offered; another one than "tarvi/3" makes clients fail.
  std::string alpn = "tarvi/3";
  // Echo the stream and datagrams back instead of speaking the protocol (transport tests).
  bool echo = false;
  // Options the transport does not know, left for the protocol side.
  std::vector<std::string> rest;
};

// "[::1]:54288", "127.0.0.1:0", "[::]:5000".
tarvi::Result<asio::ip::udp::endpoint> parse_listen_address(const std::string& text);

tarvi::Result<ServerOptions> parse_server_options(int argc, char** argv);

} // namespace tarvi_test_server
