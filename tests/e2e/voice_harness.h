#pragma once
// Two real clients and the test server for the voice tests: the server runs as its own
// process on loopback, each client runs its network task on a thread of its own, and every
// client gets null sinks of its own for its microphone (fed by the test) and its speakers.
#include "client/src/core/command.h"
#include "client/src/core/event.h"
#include "client/src/net/network_task.h"
#include "common/src/net/fingerprint.h"
#include "platform/src/audio/devices.h"
#include "tests/platform/pulse_server.h"
#include "tests/support/child_server.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace voice_test {

using namespace std::chrono_literals;
namespace app = tarvi_client::app;
namespace wire = tarvi_common::wire;

// tarvi-test-server on 127.0.0.1 with a free port, ended with the object.
class TestServer {
public:
  explicit TestServer(std::vector<std::string> args) {
    int out[2];
    if (::pipe(out) != 0)
      return;
    std::vector<std::string> argv{std::string(TARVI_BUILD_DIR) + "/bin/tarvi-test-server",
                                  "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), args.begin(), args.end());
    ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(out[1], F_SETFD, FD_CLOEXEC);
    pid_ = tarvi_test::spawn_child(argv, out[1]);
    ::close(out[1]);
    stdout_ = ::fdopen(out[0], "r");
    char line[512];
    if (stdout_ && std::fgets(line, sizeof line, stdout_)) {
      // "listening ADDRESS fingerprint FINGERPRINT"
      char address[128], fingerprint[256];
      if (std::sscanf(line, "listening %127s fingerprint %255s", address, fingerprint) == 2) {
        address_ = address;
        fingerprint_ = fingerprint;
      }
    }
    // The server's notes keep coming; a thread drains them so that it never blocks on them.
    drain_ = std::thread([f = stdout_] {
      char buf[512];
      while (f && std::fgets(buf, sizeof buf, f)) {
      }
    });
  }
  TestServer(const TestServer&) = delete;
  ~TestServer() {
    if (pid_ > 0) {
      // Also used by the benchmarks, without GoogleTest: a server that ends badly stops the run.
      if (const std::string ended = tarvi_test::end_child(pid_); !ended.empty()) {
        std::fprintf(stderr, "the test server %s\n", ended.c_str());
        std::abort();
      }
    }
    if (drain_.joinable())
      drain_.join();
    if (stdout_)
      std::fclose(stdout_);
  }
  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }
  std::optional<tarvi_common::net::Fingerprint> fingerprint() const {
    auto f = tarvi_common::net::Fingerprint::parse(fingerprint_);
    return f ? std::optional(*f) : std::nullopt;
  }

private:
  pid_t pid_ = -1;
  FILE* stdout_ = nullptr;
  std::thread drain_;
  std::string address_, fingerprint_;
};

// One client: its network task on a thread of its own, and what the UI would receive.
class TestClient {
public:
  explicit TestClient(const std::string& stem)
      : microphone_feed(stem + "_mic", 48000, 1), speakers(stem + "_out", 48000, 2) {
    auto [cs, cr] = app::make_queue<app::Command>();
    auto [es, er] = app::make_queue<app::Event>();
    commands_.emplace(std::move(cs));
    events_.emplace(std::move(er));
    asio::co_spawn(io_, tarvi_client::net::run_network_task(std::move(cr), std::move(es)),
                   asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  TestClient(const TestClient&) = delete;
  ~TestClient() {
    commands_->send(app::Command::LogOut{});
    commands_->send(app::Command::Quit{});
    commands_.reset();
    for (int i = 0; i < 200 && !io_.stopped(); ++i)
      std::this_thread::sleep_for(5ms);
    io_.stop();
    thread_.join();
  }

  bool ready() const { return microphone_feed.ok() && speakers.ok(); }

  app::Audio audio() const {
    app::Audio a;
    a.microphone = "pulse:" + microphone_feed.monitor();
    a.speakers = "pulse:" + speakers.name();
    return a;
  }

  void connect(const TestServer& server, const std::string& name) {
    app::ConnectRequest request;
    request.address = server.address();
    request.audio = audio();
    request.hello = wire::ClientMessage{wire::ClientMessage::SignUp{name, "pass-" + name, "tarvi"}};
    request.known = server.fingerprint();
    commands_->send(app::Command::Connect{std::move(request)});
  }
  void send(wire::ClientMessage message) {
    commands_->send(app::Command::Send{std::move(message)});
  }
  void command(app::Command command) { commands_->send(std::move(command)); }

  // Takes events until `found` says yes for one, at most `timeout`.
  bool wait_for(const std::function<bool(const app::Event&)>& found,
                std::chrono::milliseconds timeout = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      auto polled = events_->try_receive();
      if (polled.index() == 0) {
        const app::Event& e = std::get<0>(polled);
        seen.push_back(e);
        if (found(e))
          return true;
        continue;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Takes whatever came meanwhile.
  void drain() {
    wait_for([](const app::Event&) { return false; }, 0ms);
  }

  std::optional<std::uint16_t> peer;
  std::vector<app::Event> seen;
  tarvi_test::NullSink microphone_feed;
  tarvi_test::NullSink speakers;

private:
  asio::io_context io_;
  std::optional<app::CommandSender> commands_;
  std::optional<app::EventReceiver> events_;
  std::thread thread_;
};

inline std::optional<std::uint16_t> welcome_peer(const app::Event& e) {
  if (auto* s = std::get_if<app::Event::Server>(&e.value))
    if (auto* w = std::get_if<wire::ServerMessage::Welcome>(&s->message.value))
      return w->my_peer;
  return std::nullopt;
}

inline bool member_in_room(const app::Event& e, std::uint16_t peer, std::int64_t room) {
  if (auto* s = std::get_if<app::Event::Server>(&e.value))
    if (auto* u = std::get_if<wire::ServerMessage::MemberUpdate>(&s->message.value))
      return u->member.peer == peer && u->member.room == room;
  return false;
}

inline std::optional<tarvi::audio::Device> find_device(const std::string& name, bool input) {
  auto devices = tarvi::audio::list_devices();
  if (devices)
    for (const auto& d : *devices)
      if (d.name == name && d.input == input)
        return d;
  return std::nullopt;
}

} // namespace voice_test
