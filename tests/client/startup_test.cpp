// Start-up and shutdown: the built program under a private X server, closed as a user closes
// it, and the bounded shutdown of the network side, also when its task is busy.
#include "client/src/app/client_main.h"
#include "client/src/app/network_thread.h"
#include "client/src/net/network_task.h"
#include "tests/support/x_display.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tarvi_client::app;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the client in two ways and times how it ends. start_program forks the built binary and
// Child collects its status and error output, while run_and_close runs the client inside this
// process, with a timer that inspects and closes the window. The network thread and the settings
// path are also tested alone. Scratch folders are named by process id and suffix and wiped before
// use, so leftovers don't matter, and XDG_CONFIG_HOME has to point at one before the client
// starts.
fs::path scratch_folder(const char* what) {
  auto folder = fs::temp_directory_path() / ("tarvi-startup-" + std::to_string(getpid()) + what);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Call wait() before error_text(): the latter reads until the end of the pipe, which comes when
// the child no longer holds it open. A `pid` of -1 means nothing was started, which callers rule
// out first.
struct Child {
  pid_t pid = -1;
  int err = -1; // its standard error

  // The exit status, or -1 when it has not ended within `limit` (it is then killed).
  int wait(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    int status = 0;
    // WNOHANG gives 0 while the child runs. The status is polled before the deadline is tested, so
    // a child that has already ended gets its real status even with a limit of 0.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() >= deadline) {
        kill(pid, SIGKILL);
        // Blocks until the killed child is reaped, so it doesn't stay behind as a zombie.
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(2ms);
    }
    // A death by signal is reported as a shell would: an abort, signal 6, gives 134.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string error_text() {
    std::string out;
    char buffer[1024];
    for (ssize_t n; (n = read(err, buffer, sizeof buffer)) > 0;)
      out.append(buffer, size_t(n));
    return out;
  }
};

// The built program with this environment on top of the test's own.
Child start_program(const std::vector<std::pair<std::string, std::string>>& env) {
  int fds[2];
  if (pipe(fds) != 0)
    return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDERR_FILENO);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    for (auto& [name, value] : env)
      setenv(name.c_str(), value.c_str(), 1);
    auto program = std::string(TARVI_BUILD_DIR) + "/bin/tarvi";
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    // Reached when execl fails. _exit skips the exit handlers and stream buffers copied from the
    // test process, and the caller sees status 127.
    _exit(127);
  }
  // The parent has to give up its write end, or error_text() would never see the end of the pipe.
  close(fds[1]);
  return {pid, fds[0]};
}

TEST(Program, ShowsItsWindowAndEndsWithStatusZeroSoonAfterItIsClosed) {
  auto display = tarvi_test::XDisplay::start(1280, 800);
  ASSERT_TRUE(display) << "Xvfb did not start";
  auto config = scratch_folder("-config");
  auto program = start_program({{"DISPLAY", display->name().toStdString()},
                                {"QT_QPA_PLATFORM", "xcb"},
                                {"XDG_CONFIG_HOME", config.string()},
                                {"NO_COLOR", "1"}});
  ASSERT_GT(program.pid, 0);

  auto window = display->wait_for_window("tarvi", 20000);
  if (!window || window->title != "tarvi") {
    // A limit of 0 kills a program that is still running; without that, reading its errors below
    // would block.
    program.wait(0ms);
    FAIL() << "no window titled \"tarvi\" was shown\n" << program.error_text();
  }
  // Taken before the close request, so `took` covers the entire shutdown. The 5 s limit is wider
  // than the 1500 ms bound, so a somewhat slow exit still reports its real status.
  auto closed = Clock::now();
  display->close(window->id);
  int status = program.wait(5s);
  auto took = Clock::now() - closed;
  EXPECT_EQ(status, 0) << program.error_text();
  EXPECT_LT(took, 1500ms) << "an idle network side ends at once";
  EXPECT_FALSE(fs::exists(config / "tarvi" / "client.toml")) << "nothing changed, nothing saved";
  fs::remove_all(config);
}

TEST(Program, EndsWithAnErrorLineAndStatusOneWhenNoWindowCanBeMade) {
  auto config = scratch_folder("-no-display");
  auto program = start_program(
      {{"DISPLAY", ":9999"}, {"QT_QPA_PLATFORM", "xcb"}, {"XDG_CONFIG_HOME", config.string()}});
  ASSERT_GT(program.pid, 0);
  int status = program.wait(20s);
  auto text = program.error_text();
  // An abort would show as 134, so 1 tells an orderly error from a crash.
  EXPECT_EQ(status, 1) << text;
  EXPECT_TRUE(text.starts_with("Error: ")) << text;
  fs::remove_all(config);
}

// Stands for a network task that is stuck in blocking work and reads no commands.
asio::awaitable<void> busy_task(CommandReceiver, EventSender) {
  // Blocks the thread itself instead of awaiting a timer. The length has to stay well above the
  // one second of grace and the upper bounds of the tests that use it, 1500 and 1800 ms.
  std::this_thread::sleep_for(2500ms);
  co_return;
}

TEST(NetworkThread, ShutDownGivesABusyTaskOneSecondAndDoesNotJoin) {
  auto network = start_network(busy_task);
  ASSERT_TRUE(network);
  auto start = Clock::now();
  network->shut_down();
  auto took = Clock::now() - start;
  // About 1.5 s of the task's sleep remain here, so shut_down() has returned without it.
  EXPECT_FALSE(network->finished());
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 1500ms);
}

TEST(NetworkThread, TheTaskRunsOnTheThreadNetworkAndGetsLogOutThenQuit) {
  struct Seen {
    std::string thread;
    std::vector<size_t> commands;
  };
  // Shared with the task, so the record lives on even if the thread outlasts this test.
  auto seen = std::make_shared<Seen>();
  auto network =
      start_network([seen](CommandReceiver commands, EventSender) -> asio::awaitable<void> {
        // Linux limits a thread name to 15 characters and the ending zero.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen->thread = name;
        while (auto command = co_await commands.receive()) {
          // Records the position in the command variant, which is what 10 and 11 below are;
          // inserting an alternative ahead of them shifts these numbers.
          seen->commands.push_back(command->value.index());
          if (std::holds_alternative<Command::Quit>(command->value))
            co_return;
        }
      });
  ASSERT_TRUE(network);
  auto start = Clock::now();
  network->shut_down();
  EXPECT_LT(Clock::now() - start, 500ms);
  // Has to hold before `seen` is read, as the task fills it from its own thread without a lock.
  ASSERT_TRUE(network->finished());
  EXPECT_EQ(seen->thread, "network");
  const size_t log_out = 10, quit = 11;
  EXPECT_EQ(seen->commands, (std::vector<size_t>{log_out, quit}));
  // Once the task has ended, its queue drops what the UI still sends.
  EXPECT_FALSE(network->commands.send(Command::Quit{}));
}

// The application object for the in-process run, made before and deleted after the tests:
// Qt Quick's own globals must still exist when it goes.
class QtApplication : public ::testing::Environment {
public:
  void SetUp() override { app_ = std::make_unique<QGuiApplication>(argc_, argv_); }
  void TearDown() override { app_.reset(); }

private:
  // QGuiApplication takes argc by reference and needs argv for as long as it lives, so both are
  // members declared before app_ and destroyed after it.
  int argc_ = 1;
  char name_[16] = "startup-test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> app_;
};
// Registered during static initialisation, so it is in place before the tests run. GoogleTest
// takes ownership of the object.
const auto* const qt_environment = ::testing::AddGlobalTestEnvironment(new QtApplication);

TEST(SettingsPath, IsTarviClientTomlInTheRoamingFolderAndMakesNothing) {
  struct Case {
    const char* config_home; // nothing: unset
    const char* home;
    std::optional<fs::path> path;
  };
  // An XDG_CONFIG_HOME that is unset, empty or relative falls back to .config under HOME.
  const Case cases[] = {
      {"/x/config", "/home/ada", fs::path("/x/config/tarvi/client.toml")},
      {nullptr, "/home/ada", fs::path("/home/ada/.config/tarvi/client.toml")},
      {"", "/home/ada", fs::path("/home/ada/.config/tarvi/client.toml")},
      {"relative/config", "/home/ada", fs::path("/home/ada/.config/tarvi/client.toml")},
  };
  for (const auto& c : cases) {
    // The variables stay changed after this test; a later in-process run gets its own
    // XDG_CONFIG_HOME from run_and_close.
    c.config_home ? setenv("XDG_CONFIG_HOME", c.config_home, 1) : unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", c.home, 1);
    EXPECT_EQ(settings_path(), c.path) << (c.config_home ? c.config_home : "(unset)");
  }
  EXPECT_FALSE(fs::exists("/x/config"));
}

struct SeenAtStart {
  bool shown = false;
  QString address, notice, style;
  // Stays at the clock's epoch if no window was seen, which makes `took` meaningless, so callers
  // assert `shown` first.
  Clock::time_point closed;
};

// Runs the client in this process with `task` on the thread "network"; once the window is
// shown, notes what the log-in page shows and closes the window as its close button would.
SeenAtStart run_and_close(const fs::path& config, NetworkTask task, Clock::duration* took) {
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  SeenAtStart seen;
  // Fires once run_client has the event loop going. The captured references stay valid because
  // run_client returns before this function does.
  QTimer::singleShot(300ms, [&] {
    for (auto* window : QGuiApplication::topLevelWindows()) {
      if (window->title() != "tarvi" || !window->isVisible())
        continue;
      // These properties are looked up by name at run time, so the compiler doesn't notice when
      // one is renamed in the client.
      auto* core = qvariant_cast<QObject*>(window->property("core"));
      seen.shown = true;
      seen.address = core->property("server_address").toString();
      seen.notice = core->property("login_error").toString();
      seen.style = QQuickStyle::name();
      seen.closed = Clock::now();
      window->close();
    }
  });
  auto result = run_client(std::move(task));
  *took = Clock::now() - seen.closed;
  EXPECT_TRUE(result) << result.error().text();
  return seen;
}

TEST(RunClient, ClosingTheWindowEndsTheRunWithinASecondWhileTheNetworkTaskIsBusy) {
  auto config = scratch_folder("-busy");
  fs::create_directories(config / "tarvi");
  // The temporary stream is destroyed at the end of this statement, which writes and closes the
  // file before the client starts.
  std::ofstream(config / "tarvi" / "client.toml") << "address = \"chat.example.org\"\n";
  Clock::duration took{};
  auto seen = run_and_close(config, busy_task, &took);
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.address, "chat.example.org") << "the settings reach the log-in form";
  EXPECT_EQ(seen.notice, "");
  EXPECT_EQ(seen.style, "Basic") << "the start-up chooses the stock controls' style";
  // The close comes some 300 ms into the task's 2500 ms, leaving about 2200. Ending between 990
  // and 1800 ms thus means the grace second passed and the rest was not awaited.
  EXPECT_GE(took, 990ms) << "the busy task is given its second";
  EXPECT_LT(took, 1800ms) << "the busy task (2.5 s) is not waited for";
  fs::remove_all(config);
}

TEST(RunClient, ABrokenSettingsFileIsMovedAsideAndNamedOnTheLogInPage) {
  auto config = scratch_folder("-broken");
  auto file = config / "tarvi" / "client.toml";
  fs::create_directories(file.parent_path());
  // A key without a value is not valid TOML, so parsing fails and no address reaches the form.
  std::ofstream(file) << "address = \n";
  Clock::duration took{};
  auto seen = run_and_close(config, tarvi_client::net::run_network_task, &took);
  ASSERT_TRUE(seen.shown);
  EXPECT_TRUE(seen.notice.startsWith(
      QString::fromStdString("the settings are broken; see " + file.string() + ".broken: ")))
      << seen.notice.toStdString();
  EXPECT_EQ(seen.address, "");
  EXPECT_TRUE(fs::exists(file.string() + ".broken"));
  EXPECT_LT(took, 500ms) << "an idle network task ends at once";
  fs::remove_all(config);
}

} // namespace
