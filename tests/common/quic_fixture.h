#pragma once
// Helpers for the transport tests: the test server as a child process, and running a coroutine
// on an io_context with a time limit.
#include "tests/support/child_server.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quic_test {

// tarvi-test-server, started with the given arguments; ended when dropped, and expected to
// end cleanly unless a test killed it.
class ServerProcess {
public:
  explicit ServerProcess(std::vector<std::string> args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
      return;
    args.insert(args.begin(), TARVI_BUILD_DIR "/bin/tarvi-test-server");
    pid_ = tarvi_test::spawn_child(args, out[1]);
    ::close(out[1]);
    FILE* in = ::fdopen(out[0], "r");
    char line[512] = {};
    if (in && std::fgets(line, sizeof line, in)) {
      char address[128] = {}, fingerprint[128] = {};
      if (std::sscanf(line, "listening %127s fingerprint %127s", address, fingerprint) == 2) {
        address_ = parse_address(address);
        fingerprint_ = fingerprint;
      }
    }
    if (in)
      std::fclose(in);
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      const std::string ended = tarvi_test::end_child(pid_);
      EXPECT_EQ(ended, "") << "the test server " << ended;
    }
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool started() const { return address_.has_value(); }
  asio::ip::udp::endpoint address() const { return *address_; }
  const std::string& fingerprint() const { return fingerprint_; }

  void kill(int signal) {
    if (pid_ <= 0)
      return;
    ::kill(pid_, signal);
    if (signal == SIGKILL) {
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

private:
  static std::optional<asio::ip::udp::endpoint> parse_address(std::string text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos)
      return std::nullopt;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[')
      host = host.substr(1, host.size() - 2);
    std::error_code error;
    auto address = asio::ip::make_address(host, error);
    if (error)
      return std::nullopt;
    return asio::ip::udp::endpoint(address,
                                   static_cast<uint16_t>(std::stoi(text.substr(colon + 1))));
  }

  pid_t pid_ = -1;
  std::optional<asio::ip::udp::endpoint> address_;
  std::string fingerprint_;
};

// Runs `body` on a new io_context until it returns, for at most `limit`. Fails the test when the
// limit passes or the body throws.
template <typename Body> void run_for(std::chrono::steady_clock::duration limit, Body body) {
  asio::io_context io(1);
  bool done = false;
  asio::co_spawn(io, body(io.get_executor()), [&](std::exception_ptr error) {
    done = true;
    io.stop();
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the test coroutine threw: " << e.what();
      }
    }
  });
  io.run_for(limit);
  EXPECT_TRUE(done) << "the test did not finish in time";
}

} // namespace quic_test
