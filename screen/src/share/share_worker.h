#pragma once
// The body of the thread "share": one share from start to end. It watches the stop flag and
// the settings, notices a vanished source, sleeps while nobody watches and otherwise runs one
// sharing pass after another, retrying a failed pass unless the previous failure was at most
// 5 s before. Everything the user learns of a failing share goes out from here as
// ShareStatus::Failed.
#include "common/src/video/audience.h"
#include "common/src/video/broadcast.h"
#include "platform/src/error.h"
#include "screen/src/share/share_control.h"

#include <chrono>
#include <functional>
#include <memory>

namespace tarvi_screen::share {

// What the session starts the thread with; the thread owns it and drops it when it ends.
struct ShareRecord {
  std::shared_ptr<tarvi_common::video::Audience> audience;
  std::shared_ptr<tarvi_common::video::Broadcast> broadcast;
  std::shared_ptr<ShareControl> control;
  tarvi_common::video::ShareStatusCallback status;
};

// How a pass that did not fail ended: `gone` when the shared window or monitor is no more.
struct PassEnd {
  bool gone = false;
};
using PassResult = tarvi::Result<PassEnd>;

inline constexpr std::chrono::seconds RETRY_SPACING{5};
inline constexpr std::chrono::milliseconds IDLE_WAIT{1000};
inline constexpr const char* UNEXPECTED_TEXT = "something unexpected went wrong";

// The parts of the world the worker uses, replaceable in tests.
struct ShareWorkerParts {
  std::function<PassResult(const ShareRecord&, const ShareSettings&)> run_share;
  std::function<bool(const capture::CaptureSource&)> source_exists;
  std::function<std::chrono::steady_clock::time_point()> now;
  // Waits on the audience's wake event for at most the time given.
  std::function<void(tarvi_common::video::WakeEvent&, std::chrono::milliseconds)> wait;
};
// The sharing pass, the system's window and monitor checks, the monotonic clock and the event.
ShareWorkerParts system_share_worker_parts();

void run_share_worker(ShareRecord record, ShareWorkerParts parts = system_share_worker_parts());

} // namespace tarvi_screen::share
