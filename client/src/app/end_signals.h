#pragma once
// SIGTERM, SIGINT and SIGHUP (a desktop log-out, `kill`, a closed terminal) end the program the
// way closing its window does. The handler only writes the signal's number into a pipe, which
// is all a handler may safely do; the UI event loop reads the pipe and closes the window, so
// that the usual end follows: the session closes its connection, its threads are joined.
#include "platform/src/error.h"

#include <QObject>
#include <csignal>
#include <memory>

class QSocketNotifier;
class QWindow;

namespace tarvi_client::app {

class EndSignals {
public:
  // Installs the handlers and watches the pipe on the UI thread's event loop; `window` is
  // closed at the first signal. One at a time in a process.
  static tarvi::Result<std::unique_ptr<EndSignals>> install(QWindow& window);
  // Puts back the handlers that were there before and closes the pipe.
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

private:
  EndSignals() = default;
  void take(QWindow& window);

  int read_end_ = -1;
  int write_end_ = -1;
  struct sigaction before_[3] = {};
  int installed_ = 0;
  std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace tarvi_client::app
