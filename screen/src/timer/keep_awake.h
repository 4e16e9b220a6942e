#pragma once
// Counted keep-awake: any number of share and watch threads may ask at once; the first user
// asks the system to keep the screen saver and idle sleep away, the last one lets them be
// again. A refusal is logged and changes nothing else.
#include "platform/src/awake/keep_awake_backend.h"
#include "screen/src/timer/user_count.h"

#include <cstdint>

namespace tarvi_screen::timer {

class KeepAwake {
public:
  explicit KeepAwake(tarvi_platform::awake::KeepAwakeBackend& backend) : backend_(backend) {}

  void begin();
  // Matches an earlier begin(); one without a matching begin is logged and does nothing.
  void end();
  uint64_t users() const { return count_.users(); }

private:
  tarvi_platform::awake::KeepAwakeBackend& backend_;
  UserCount count_;
};

// The process-wide count over the system's backend.
void begin_keep_awake();
void end_keep_awake();

} // namespace tarvi_screen::timer
