#pragma once
// What the session tests share: the real test server as a child process, and a client made of
// the real network task on a runtime thread of its own, driven through its command and event
// queues as the UI drives it.
#include "client/src/core/command.h"
#include "client/src/core/event.h"
#include "client/src/net/network_task.h"
#include "tests/support/child_server.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarvi_client::net::testing {

using namespace std::chrono_literals;
using tarvi_common::wire::ClientMessage;
using tarvi_common::wire::ServerMessage;

// A folder of its own for one test, removed afterwards.
struct TempDir {
  TempDir() {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a test (the benches) there is no test name.
    const std::string name =
        info ? std::string(info->test_suite_name()) + "-" + info->name() : std::string("bench");
    path = std::filesystem::temp_directory_path() /
           ("tarvi-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// tarvi-test-server on loopback, with its standard output collected line by line.
class TestServer {
public:
  // Extra arguments follow "--listen [::1]:0"; rooms: a general text room and a voice room.
  explicit TestServer(std::vector<std::string> args = {"--sign-up-password", "letmein"}) {
    rooms_ = dir_.path / "rooms.toml";
    std::FILE* file = std::fopen(rooms_.c_str(), "w");
    std::fputs("[[room]]\nname = \"general\"\n[[room]]\nname = \"Lounge\"\nkind = \"voice\"\n",
               file);
    std::fclose(file);
    std::vector<std::string> argv = {std::string(TARVI_BUILD_DIR) + "/bin/tarvi-test-server",
                                     "--listen",
                                     "[::1]:0",
                                     "--rooms",
                                     rooms_.string(),
                                     "--notes"};
    bool has_state = false;
    for (auto& a : args) {
      has_state = has_state || a == "--state";
      argv.push_back(a);
    }
    if (!has_state) {
      argv.push_back("--state");
      argv.push_back((dir_.path / "state").string());
    }
    start(argv);
  }
  ~TestServer() { stop(); }

  // "[::1]:PORT" as the first line gave it.
  const std::string& address() const { return address_; }
  const tarvi_common::net::Fingerprint& fingerprint() const { return fingerprint_; }
  uint16_t port() const {
    return static_cast<uint16_t>(std::stoi(address_.substr(address_.rfind(':') + 1)));
  }

  // Whether a line containing text has come, waiting at most timeout for it.
  bool saw(const std::string& text, std::chrono::milliseconds timeout = 0ms) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [&] {
      for (const auto& line : lines_)
        if (line.find(text) != std::string::npos)
          return true;
      return false;
    });
  }
  std::vector<std::string> lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }

  // Stops the process without ending it, as a server that hangs or a network that drops
  // everything: nothing more comes from it, and nothing is closed. vanish() still ends it.
  void freeze() {
    if (pid_ > 0)
      ::kill(pid_, SIGSTOP);
  }

  // Ends the process at once, as a crash or a pulled cable would: no close goes out.
  void vanish() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    stop();
  }

private:
  void start(const std::vector<std::string>& args) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = tarvi_test::spawn_child(args, out[1]);
    ::close(out[1]);
    ASSERT_GT(pid_, 0) << "can't start " << args[0];
    reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
    std::unique_lock guard(lock_);
    ASSERT_TRUE(changed_.wait_for(guard, 10s, [&] { return !lines_.empty() || ended_; }));
    ASSERT_FALSE(lines_.empty()) << "the test server ended at once";
    char address[128], fingerprint[128];
    ASSERT_EQ(
        std::sscanf(lines_[0].c_str(), "listening %127s fingerprint %127s", address, fingerprint),
        2)
        << lines_[0];
    address_ = address;
    auto parsed = tarvi_common::net::Fingerprint::parse(fingerprint);
    ASSERT_TRUE(parsed);
    fingerprint_ = *parsed;
  }

  void read_lines(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0)
        break;
      pending.append(buffer, static_cast<size_t>(n));
      std::lock_guard guard(lock_);
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
      changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard guard(lock_);
    ended_ = true;
    changed_.notify_all();
  }

  void stop() {
    if (pid_ > 0) {
      const std::string ended = tarvi_test::end_child(pid_);
      EXPECT_EQ(ended, "") << "the test server " << ended;
      pid_ = -1;
    }
    if (reader_.joinable())
      reader_.join();
  }

  TempDir dir_;
  std::filesystem::path rooms_;
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex lock_; // guards lines_ and ended_
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
  std::string address_;
  tarvi_common::net::Fingerprint fingerprint_;
};

// The network task on a runtime thread, as start-up runs it, seen through its queues.
class TestClient {
public:
  TestClient() {
    auto [command_sender, command_receiver] = app::make_queue<app::Command>();
    auto [event_sender, event_receiver] = app::make_queue<app::Event>();
    commands_.emplace(std::move(command_sender));
    events_.emplace(std::move(event_receiver));
    events_->set_waker([wakes = wakes_] {
      std::lock_guard guard(wakes->lock);
      ++wakes->count;
      wakes->woken.notify_all();
    });
    asio::co_spawn(runtime_, run_network_task(std::move(command_receiver), std::move(event_sender)),
                   asio::detached);
    thread_ = std::thread([this] { runtime_.run(); });
  }
  ~TestClient() {
    // As the shutdown does it: LogOut ends connecting or a session, Quit the task.
    send(app::Command::LogOut{});
    send(app::Command::Quit{});
    commands_.reset();
    thread_.join();
  }

  void send(app::Command command) { commands_->send(std::move(command)); }

  void connect(std::string address, ClientMessage hello,
               std::optional<tarvi_common::net::Fingerprint> known = std::nullopt) {
    app::ConnectRequest request;
    request.address = std::move(address);
    request.hello = std::move(hello);
    request.known = known;
    send(app::Command::Connect{std::move(request)});
  }

  // The next event, or none within timeout.
  std::optional<app::Event> next(std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      uint64_t seen;
      {
        std::lock_guard guard(wakes_->lock);
        seen = wakes_->count;
      }
      auto polled = events_->try_receive();
      if (polled.index() == 0)
        return std::get<0>(std::move(polled));
      if (polled.index() == 2)
        return std::nullopt;
      std::unique_lock guard(wakes_->lock);
      if (!wakes_->woken.wait_until(guard, deadline, [&] { return wakes_->count != seen; }))
        return std::nullopt;
    }
  }

  // The next server message of kind T, skipping other server messages and the voice engine's
  // events; any other event first is a failure.
  template <typename T> std::optional<T> next_server(std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (auto event = next(std::chrono::duration_cast<std::chrono::milliseconds>(
               deadline - std::chrono::steady_clock::now()))) {
      if (auto* server = std::get_if<app::Event::Server>(&event->value)) {
        if (auto* wanted = std::get_if<T>(&server->message.value))
          return *wanted;
        continue;
      }
      // The voice engine's news depends on the machine's sound devices.
      if (std::holds_alternative<app::Event::SoundProblem>(event->value) ||
          std::holds_alternative<app::Event::Talking>(event->value))
        continue;
      ADD_FAILURE() << "an event of kind " << event->value.index() << " came first";
      return std::nullopt;
    }
    return std::nullopt;
  }

  // The text of the next event, which must be Event::Ended.
  std::string ended(std::chrono::milliseconds timeout = 10s) {
    auto event = next(timeout);
    if (!event)
      return "(nothing)";
    while (std::holds_alternative<app::Event::Server>(event->value)) {
      event = next(timeout);
      if (!event)
        return "(nothing)";
    }
    if (auto* ended = std::get_if<app::Event::Ended>(&event->value))
      return ended->text;
    return "(event of kind " + std::to_string(event->value.index()) + ")";
  }

  // The text of the next event, which must be Event::Ended with no server message before it.
  std::string ended_at_once(std::chrono::milliseconds timeout = 10s) {
    auto event = next(timeout);
    if (!event)
      return "(nothing)";
    if (auto* ended = std::get_if<app::Event::Ended>(&event->value))
      return ended->text;
    return "(event of kind " + std::to_string(event->value.index()) + ")";
  }

  // Connects with a known fingerprint and waits for the Welcome.
  std::optional<ServerMessage::Welcome> log_in(const TestServer& server, ClientMessage hello) {
    connect(server.address(), std::move(hello), server.fingerprint());
    return next_server<ServerMessage::Welcome>();
  }

private:
  asio::io_context runtime_;
  std::optional<app::CommandSender> commands_;
  std::optional<app::EventReceiver> events_;
  std::thread thread_;
  // Shared with the waker: a detached thread of the task (the watch) may release its event
  // sender, and so wake, after this client is gone.
  struct Wakes {
    std::mutex lock; // guards count
    std::condition_variable woken;
    uint64_t count = 0;
  };
  std::shared_ptr<Wakes> wakes_ = std::make_shared<Wakes>();
};

inline ClientMessage sign_up(std::string name, std::string sign_up_password = "letmein") {
  return ClientMessage::SignUp{std::move(name), "correct horse", std::move(sign_up_password)};
}
inline ClientMessage log_in(std::string name, std::string password = "correct horse") {
  return ClientMessage::LogIn{std::move(name), std::move(password)};
}

} // namespace tarvi_client::net::testing
