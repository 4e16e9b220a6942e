#pragma once
// Starting and ending the test server as a child of a test program: it ends with its parent,
// a crash included, so no server lingers holding the test's output open; and a test sees how it
// ended, since a server that crashes while shutting down still closes every connection.
#include <chrono>
#include <csignal>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarvi_test {

// In the forked child, before exec: `parent` is getpid() of the test program before the fork.
inline void end_with_parent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) // it died before the signal was asked for
    ::_exit(1);
}

// Forks and execs `argv` (a full path first) with its output on `stdout_fd`; -1 when fork
// failed.
inline pid_t spawn_child(const std::vector<std::string>& argv, int stdout_fd) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0)
    return pid;
  end_with_parent(parent);
  ::dup2(stdout_fd, STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// Sends `signal` and waits up to 20 s for the child (it is killed after that). Empty when it
// exited with status 0, else what it did instead.
inline std::string end_child(pid_t pid, int signal = SIGTERM) {
  ::kill(pid, signal);
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pid_t got;
  while ((got = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (got == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return "did not end within 20 s of signal " + std::to_string(signal);
  }
  if (got < 0)
    return "could not be waited for";
  if (WIFSIGNALED(status))
    return "was ended by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0)
    return "exited with status " + std::to_string(WEXITSTATUS(status));
  return {};
}

} // namespace tarvi_test
