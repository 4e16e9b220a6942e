// The installed logging, as a child process writes it to its standard output: which lines the
// filter lets through, their shape, and colours.
#include "client/src/app/install_logging.h"
#include "platform/src/log.h"

#include <QtGlobal>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Unset and empty are different inputs: an empty TARVI_LOG lets nothing through, an unset one
// gives the default.
struct Env {
  std::optional<std::string> filter;   // TARVI_LOG; nothing: unset
  std::optional<std::string> no_color; // NO_COLOR; nothing: unset
};

// Runs `body` in a forked child with the environment set and returns what it wrote.
std::string output_of(const Env& env, const std::function<void()>& body) {
  int fds[2];
  if (pipe(fds) != 0)
    return "pipe failed";
  // Logging can be installed once in a process, so each set of variables needs a process of its
  // own; the variables set there don't reach the test program either.
  pid_t pid = fork();
  if (pid == 0) {
    // Standard output must be the pipe before the body runs, so that whatever it installs writes
    // there.
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    env.filter ? setenv("TARVI_LOG", env.filter->c_str(), 1) : unsetenv("TARVI_LOG");
    env.no_color ? setenv("NO_COLOR", env.no_color->c_str(), 1) : unsetenv("NO_COLOR");
    body();
    // _exit runs no destructors and flushes no streams, so lines still buffered would be lost
    // without these two calls.
    tarvi::log::flush();
    std::fflush(stdout);
    _exit(0);
  }
  // The parent has to close its own writing end, or the read below would never see the end of the
  // output and would wait forever.
  close(fds[1]);
  std::string out;
  char buffer[4096];
  // Read to the end before waiting for the child: one that fills the pipe stops until somebody
  // reads, and waitpid would not return.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  return out;
}

// Two targets share the prefix tarvi_client and one does not, so a directive for the prefix can be
// told from one for a single target or for all.
const char* const TARGETS[] = {"tarvi_client::voice", "tarvi_client::app", "tarvi_common::net"};

// One line per target and level, "target level"; the voice logger is made before installing.
void log_everything() {
  // The filter has to reach loggers that exist already, not just those made after the
  // installation.
  auto early = tarvi::log::target("tarvi_client::voice");
  tarvi_client::app::install_logging();
  for (const char* name : TARGETS) {
    auto logger = tarvi::log::target(name);
    logger->trace("{} trace", name);
    logger->debug("{} debug", name);
    logger->info("{} info", name);
    logger->warn("{} warn", name);
    logger->error("{} error", name);
  }
}

// Cuts each line after its last ": ", leaving the message. The "::" in a target has no space after
// it and doesn't match. The result is a set, so the order of lines and repeats don't count.
std::set<std::string> messages(const std::string& out) {
  std::set<std::string> found;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    found.insert(line.substr(line.rfind(": ") + 2));
  return found;
}

// Builds the expected messages: from the lowest level named on, the higher ones are on too. {app,
// "warn"} gives "tarvi_client::app warn" and "tarvi_client::app error".
std::set<std::string> lines_for(std::vector<std::pair<std::string, std::string>> wanted) {
  static const std::vector<std::string> levels = {"trace", "debug", "info", "warn", "error"};
  std::set<std::string> out;
  for (auto& [target, lowest] : wanted) {
    bool on = false;
    for (auto& level : levels) {
      on = on || level == lowest;
      if (on)
        out.insert(target + " " + level);
    }
  }
  return out;
}

TEST(Logging, TheFilterChoosesTheLines) {
  const std::string voice = "tarvi_client::voice", app = "tarvi_client::app",
                    net = "tarvi_common::net";
  struct Case {
    std::optional<std::string> filter;
    std::set<std::string> lines;
  };
  // The more specific target wins, wherever it stands. Without a bare level, targets not named
  // stay silent; a target without a level gets trace. Names match by whole parts, so "voic" does
  // not cover "voice". A value that can't be read gives the same as an unset one: info for all.
  const std::vector<Case> cases = {
      {std::nullopt, lines_for({{voice, "info"}, {app, "info"}, {net, "info"}})},
      {"", {}},
      {",", {}},
      {" , ,", {}},
      {"debug", lines_for({{voice, "debug"}, {app, "debug"}, {net, "debug"}})},
      {"TRACE", lines_for({{voice, "trace"}, {app, "trace"}, {net, "trace"}})},
      {"tarvi_client::voice=debug,info",
       lines_for({{voice, "debug"}, {app, "info"}, {net, "info"}})},
      {"tarvi_client=warn", lines_for({{voice, "warn"}, {app, "warn"}})},
      {"tarvi_client=error,tarvi_client::voice=trace",
       lines_for({{voice, "trace"}, {app, "error"}})},
      {"tarvi_client::voice", lines_for({{voice, "trace"}})},
      {"tarvi_client::voic=debug", {}},
      {"error,tarvi_common=off", lines_for({{voice, "error"}, {app, "error"}})},
      // One bad piece discards the whole value, the good directives with it.
      {"tarvi_client::voice=debug,tarvi_common=loud",
       lines_for({{voice, "info"}, {app, "info"}, {net, "info"}})},
      {"tarvi_client::voice=debug,=info",
       lines_for({{voice, "info"}, {app, "info"}, {net, "info"}})},
      {"tarvi_client:voice=debug", lines_for({{voice, "info"}, {app, "info"}, {net, "info"}})},
      {"\xff\xfe", lines_for({{voice, "info"}, {app, "info"}, {net, "info"}})},
  };
  for (const auto& c : cases) {
    // NO_COLOR is set so that no colour codes end up in the messages compared.
    auto out = output_of({c.filter, "1"}, log_everything);
    EXPECT_EQ(messages(out), c.lines) << "TARVI_LOG=" << c.filter.value_or("(unset)") << "\n"
                                      << out;
  }
}

TEST(Logging, LinesHaveTimeLevelTargetAndMessage) {
  auto out = output_of({"trace", "1"}, [] {
    tarvi_client::app::install_logging();
    auto logger = tarvi::log::target("tarvi_client::app");
    logger->trace("traced");
    logger->debug("debugged");
    logger->info("saved {}", tarvi::log::field("path", "/tmp/x"));
    logger->warn("warned");
    logger->error("failed");
    spdlog::info("through the default logger");
    qWarning("from Qt");
  });
  std::vector<std::string> lines;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  const std::string time = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)";
  // Levels are padded on the left to five characters, hence the two spaces before INFO and WARN.
  // Lines from the default logger and from Qt get targets of their own, "tarvi" and "qt".
  const std::vector<std::string> patterns = {
      time + " TRACE tarvi_client::app: traced",
      time + " DEBUG tarvi_client::app: debugged",
      time + "  INFO tarvi_client::app: saved path=/tmp/x",
      time + "  WARN tarvi_client::app: warned",
      time + " ERROR tarvi_client::app: failed",
      time + "  INFO tarvi: through the default logger",
      time + "  WARN qt: from Qt",
  };
  // Must stop the test on a mismatch, since the loop uses the line's index for the patterns as
  // well.
  ASSERT_EQ(lines.size(), patterns.size()) << out;
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << lines[i];
}

TEST(Logging, ColoursUnlessNoColorIsSetToSomething) {
  auto line = [] {
    tarvi_client::app::install_logging();
    tarvi::log::target("tarvi_client::app")->info("hello");
  };
  struct Case {
    std::optional<std::string> no_color;
    bool colours;
  };
  // An empty NO_COLOR counts as unset. Colours are expected although the output is a pipe and not
  // a terminal.
  for (const auto& c : {Case{std::nullopt, true}, Case{"", true}, Case{"1", false}}) {
    auto out = output_of({std::nullopt, c.no_color}, line);
    EXPECT_EQ(out.find("\x1b[") != std::string::npos, c.colours)
        << "NO_COLOR=" << c.no_color.value_or("(unset)");
    EXPECT_NE(out.find("hello"), std::string::npos);
  }
}

TEST(Logging, ASecondInstallationIsFatal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDERR_FILENO);
    tarvi_client::app::install_logging();
    tarvi_client::app::install_logging();
    // Reached only if the second installation returns; the parent takes this clean exit as the
    // failure. Any other end, by a signal or another status, passes as long as the message is on
    // standard error.
    _exit(0);
  }
  close(fds[1]);
  std::string err;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    err.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(err.find("Unable to install global subscriber"), std::string::npos) << err;
}

} // namespace
