#pragma once
// Programs a test starts beside itself (an X server, its tools, the helper windows), by fork and
// exec. QProcess is not used for them: Qt 6.4 starts a child with clone(CLONE_VM | CLONE_VFORK),
// and ThreadSanitizer then does its after-fork bookkeeping for the child in the parent's own
// memory. From then on the locks of the thread that started the child are invisible to it, and
// every later handover from that thread is reported as a race.
#include "tests/support/child_server.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace tarvi_test {

class ChildProcess {
public:
  struct Options {
    std::vector<std::pair<std::string, std::string>> env; // set in the child's environment
    bool input = false;                                   // write() reaches its standard input
    bool output = false; // read_line() reads its standard output; else it shares the test's
    int output_fd = -1;  // its standard output goes here instead (output false)
    bool end_with_parent = true;
  };

  // Starts `program` (looked up in PATH when it holds no '/'); nullptr when fork failed. A
  // program that cannot be run exits with status 127.
  static std::unique_ptr<ChildProcess> start(const std::string& program,
                                             const std::vector<std::string>& arguments,
                                             const Options& options) {
    std::unique_ptr<ChildProcess> child(new ChildProcess);
    Exec exec(program, arguments, options.env);
    int input[2] = {-1, -1}, output[2] = {-1, -1};
    // A socket rather than a pipe for the input, so that a write to a child that has gone
    // fails instead of raising SIGPIPE.
    if (options.input && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0)
      return nullptr;
    if (options.output && ::pipe2(output, O_CLOEXEC) != 0)
      return nullptr;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
      return nullptr;
    if (pid == 0) {
      if (options.end_with_parent)
        end_with_parent(parent);
      if (options.input)
        ::dup2(input[1], STDIN_FILENO);
      if (options.output)
        ::dup2(output[1], STDOUT_FILENO);
      else if (options.output_fd >= 0)
        ::dup2(options.output_fd, STDOUT_FILENO);
      exec.run();
    }
    child->pid_ = pid;
    if (options.input) {
      ::close(input[1]);
      child->input_ = input[0];
    }
    if (options.output) {
      ::close(output[1]);
      child->output_ = output[0];
    }
    return child;
  }

  static std::unique_ptr<ChildProcess> start(const std::string& program,
                                             const std::vector<std::string>& arguments) {
    return start(program, arguments, Options{});
  }

  // Starts `program` outside this process's tree (its parent is not this process), as a
  // program the user started would be, with its output into `output_fd`; its pid, or -1.
  static pid_t start_detached(const std::string& program, const std::vector<std::string>& arguments,
                              const std::vector<std::pair<std::string, std::string>>& env,
                              int output_fd) {
    Exec exec(program, arguments, env);
    int told[2];
    if (::pipe2(told, O_CLOEXEC) != 0)
      return -1;
    const pid_t first = ::fork();
    if (first == 0) {
      const pid_t second = ::fork();
      if (second == 0) {
        ::dup2(output_fd, STDOUT_FILENO);
        exec.run();
      }
      (void)!::write(told[1], &second, sizeof second);
      ::_exit(0);
    }
    ::close(told[1]);
    pid_t pid = -1;
    if (first > 0) {
      ::waitpid(first, nullptr, 0);
      if (::read(told[0], &pid, sizeof pid) != ssize_t(sizeof pid))
        pid = -1;
    }
    ::close(told[0]);
    return pid;
  }

  ~ChildProcess() {
    end(std::chrono::seconds(3));
    if (input_ >= 0)
      ::close(input_);
    if (output_ >= 0)
      ::close(output_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running() { return !wait(std::chrono::milliseconds(0)); }

  // Waits up to `timeout` for it to end: its exit status (-1 when a signal ended it), or
  // nothing while it still runs.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int status = 0;
      const pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_ || (got < 0 && errno != EINTR))
        status_ = got == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      else if (std::chrono::steady_clock::now() >= until)
        break;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }

  // SIGTERM, and SIGKILL when it has not ended within `grace`.
  void end(std::chrono::milliseconds grace) {
    if (status_)
      return;
    ::kill(pid_, SIGTERM);
    if (!wait(grace)) {
      ::kill(pid_, SIGKILL);
      wait(std::chrono::seconds(10));
    }
  }

  // Writes to its standard input; false when it is not reading any more.
  bool write(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::send(input_, text.data(), text.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return false;
      text.remove_prefix(size_t(n));
    }
    return true;
  }

  // The next line of its standard output without the line end; empty when none came within
  // `timeout` or the output ended.
  std::string read_line(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd ready{output_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, int(left.count())) <= 0)
        return {};
      char buffer[4096];
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0)
        return {};
      pending_.append(buffer, size_t(n));
    }
  }

private:
  ChildProcess() = default;

  // Everything exec needs, made before the fork: the child of a threaded program may only
  // make async-signal-safe calls.
  struct Exec {
    Exec(const std::string& program, const std::vector<std::string>& arguments,
         const std::vector<std::pair<std::string, std::string>>& env)
        : strings(1, program) {
      strings.insert(strings.end(), arguments.begin(), arguments.end());
      const size_t argc = strings.size();
      for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : env)
          replaced |=
              entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
        if (!replaced)
          strings.emplace_back(entry);
      }
      for (const auto& [name, value] : env)
        strings.push_back(name + "=" + value);
      for (size_t i = 0; i < strings.size(); ++i) {
        (i < argc ? argv : envp).push_back(strings[i].data());
      }
      argv.push_back(nullptr);
      envp.push_back(nullptr);
    }
    [[noreturn]] void run() {
      ::execvpe(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    std::vector<std::string> strings;
    std::vector<char*> argv, envp;
  };

  pid_t pid_ = -1;
  std::optional<int> status_;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
};

} // namespace tarvi_test
