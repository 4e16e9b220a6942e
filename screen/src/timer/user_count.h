#pragma once
// A count of the threads that use something switched on for all of them at once: the first
// begin switches it on, the last end off. An end without a begin is logged and does nothing, as
// it would otherwise wrap the count and leave the thing on for good.
#include "platform/src/log.h"

#include <cstdint>
#include <mutex>

namespace tarvi_screen::timer {

class UserCount {
public:
  // Runs `on` under the count's lock when this is the first unmatched begin.
  template <typename On> void begin(On&& on) {
    std::lock_guard lock(mutex_);
    if (users_ == 0)
      on();
    ++users_;
  }

  // Runs `off` under the count's lock when this end matches the last begin. False when there was
  // no begin to match; `what` names the thing in the warning.
  template <typename Off> bool end(const char* what, Off&& off) {
    std::lock_guard lock(mutex_);
    if (users_ == 0) {
      tarvi::log::target("tarvi_screen::timer")->warn("{} ended more often than it began", what);
      return false;
    }
    if (--users_ == 0)
      off();
    return true;
  }

  uint64_t users() const {
    std::lock_guard lock(mutex_);
    return users_;
  }

private:
  mutable std::mutex mutex_; // guards users_ and what on and off switch
  uint64_t users_ = 0;       // begins not yet matched by an end
};

} // namespace tarvi_screen::timer
