/*
 * Carries an ending signal from its handler to the UI thread through a non-blocking pipe.
 * on_end_signal writes to the end held in signal_pipe; a notifier on the other end calls take,
 * which empties the pipe, closes the window and quits the event loop. install puts the handlers in
 * last, when pipe and notifier are ready, and the destructor takes them out first.
 */
#include "client/src/app/end_signals.h"

#include "platform/src/log.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWindow>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tarvi_client::app {
namespace {

constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// A signal handler reaches nothing but globals: the pipe's writing end, set while an
// EndSignals is installed, else -1.
std::atomic<int> signal_pipe{-1};

extern "C" void on_end_signal(int number) {
  // write may change errno, and the code the signal interrupted may be about to read its own.
  const int saved = errno;
  const int fd = signal_pipe.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a signal to act on; nothing is lost.
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

} // namespace

tarvi::Result<std::unique_ptr<EndSignals>> EndSignals::install(QWindow& window) {
  std::unique_ptr<EndSignals> e(new EndSignals());
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    return tarvi::fail(std::string("can't make the signal pipe: ") + std::strerror(errno));
  e->read_end_ = ends[0];
  e->write_end_ = ends[1];
  int expected = -1;
  if (!signal_pipe.compare_exchange_strong(expected, e->write_end_))
    return tarvi::fail("the ending signals are already watched");
  e->notifier_ = std::make_unique<QSocketNotifier>(e->read_end_, QSocketNotifier::Read);
  QObject::connect(e->notifier_.get(), &QSocketNotifier::activated, e->notifier_.get(),
                   [raw = e.get(), &window] { raw->take(window); });
  for (int number : ENDING_SIGNALS) {
    struct sigaction action = {};
    action.sa_handler = on_end_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(number, &action, &e->before_[e->installed_]) != 0)
      return tarvi::fail(std::string("can't handle signal ") + ::strsignal(number) + ": " +
                         std::strerror(errno));
    // Counts only handlers that are in place: if the second sigaction fails, the destructor of `e`
    // restores just the first.
    ++e->installed_;
  }
  return e;
}

void EndSignals::take(QWindow& window) {
  unsigned char number = 0;
  bool any = false;
  // Several signals may have arrived before the loop got here. Reading stops when the pipe is
  // empty, and the last number read is the one logged.
  while (::read(read_end_, &number, 1) == 1)
    any = true;
  if (!any)
    return;
  tarvi::log::target("tarvi_client::app")
      ->info("ending on signal {}", ::sigabbrev_np(number) ? ::sigabbrev_np(number) : "?");
  // As the user's closing: the last window closed ends the event loop.
  window.close();
  QCoreApplication::quit();
}

EndSignals::~EndSignals() {
  for (int i = 0; i < installed_; ++i)
    ::sigaction(ENDING_SIGNALS[i], &before_[i], nullptr);
  int mine = write_end_;
  // Clears the global only if it holds this object's pipe; an install refused because another is
  // active leaves that one's in place.
  signal_pipe.compare_exchange_strong(mine, -1);
  notifier_.reset();
  if (read_end_ >= 0)
    ::close(read_end_);
  if (write_end_ >= 0)
    ::close(write_end_);
}

} // namespace tarvi_client::app
