#pragma once
// tarvi's share and watch sessions in this process, as the glass-to-glass benches run them:
// alice shares a window through the real test server on loopback, bob watches it into a picture
// window on a plain parent window of the same X server, at 1:1, without the programs' windows.
#include "bench/g2g_probe.h"
#include "platform/src/error.h"
#include "screen/src/watch/watch_status.h"

#include <memory>
#include <string>
#include <vector>

namespace tarvi_bench::g2g {

class SessionsWatch {
public:
  // Shares `window` at `bitrate` bits a second; bob's picture goes at (0, `y`), W × H.
  static tarvi::Result<std::unique_ptr<SessionsWatch>> start(const std::string& display,
                                                             uint32_t window, int width, int height,
                                                             int y, uint32_t bitrate);
  ~SessionsWatch();
  SessionsWatch(const SessionsWatch&) = delete;
  SessionsWatch& operator=(const SessionsWatch&) = delete;

  // Takes bob's events until `until`, keeping his statistics and a failure.
  void drain(Clock::time_point until);

  // Bob's statistics since they were last cleared, and the mean rate and delay they give
  // (the delay -1 when none told one).
  std::vector<tarvi_screen::watch::WatchStatus::Statistics> statistics;
  double mean_fps() const;
  double mean_delay_ms() const;
  std::string failed; // why watching failed, if it did

  struct State;

private:
  explicit SessionsWatch(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

} // namespace tarvi_bench::g2g
