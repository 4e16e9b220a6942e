#pragma once
// The test server's command line:
//   --listen ADDR:PORT         where to listen (default [::1]:54288; port 0 picks a free one)
//   --rooms FILE               the rooms, a TOML file (default: a text room and a voice room)
//   --sign-up-password TEXT    the password that lets people make accounts (default: none)
//   --state DIR                keeps the certificate and the accounts across restarts
//   --capacity N               logged-in connections at most (default 64)
//   --misbehave MODE           break the protocol on purpose (see misbehaviour.h)
#include "platform/src/error.h"
#include "tests/server/misbehaviour.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tarvi_test_server {

struct ServerOptions {
  std::string listen = "[::1]:54288";
  std::optional<std::filesystem::path> rooms;
  std::optional<std::string> sign_up_password;
  std::optional<std::filesystem::path> state;
  size_t capacity = 64;
  Misbehaviour misbehaviour;
};

tarvi::Result<ServerOptions> parse_server_options(std::span<const char* const> args);

} // namespace tarvi_test_server
