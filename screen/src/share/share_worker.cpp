/*
 * Runs one share as a loop on the calling thread. Each round checks the stop flag, copies the
 * settings afresh and checks the source, then either waits for a viewer or runs a pass, whose
 * result decides between another round, the end and a retry. A guard on the stack reports an
 * exception that cuts the loop short.
 */
#include "screen/src/share/share_worker.h"

#include "platform/src/log.h"

#include <exception>
#include <mutex>

namespace tarvi_screen::share {
namespace {

using tarvi_common::video::ShareStatus;

// Reports a fatal error that unwinds the thread; a normal end only lets go of the callback.
class ShareStatusGuard {
public:
  explicit ShareStatusGuard(tarvi_common::video::ShareStatusCallback status)
      : status_(std::move(status)), exceptions_(std::uncaught_exceptions()) {}
  ~ShareStatusGuard() {
    // More exceptions in flight than at construction means this scope is being unwound. The
    // callback must not throw here, since that would end the program.
    if (std::uncaught_exceptions() > exceptions_ && status_)
      status_(ShareStatus::Failed{std::string(UNEXPECTED_TEXT)});
  }
  ShareStatusGuard(const ShareStatusGuard&) = delete;
  ShareStatusGuard& operator=(const ShareStatusGuard&) = delete;

private:
  tarvi_common::video::ShareStatusCallback status_;
  int exceptions_;
};

size_t viewer_count(tarvi_common::video::Audience& audience) {
  std::lock_guard lock(audience.mutex);
  return audience.viewers.size();
}

void work(ShareRecord& record, ShareWorkerParts& parts) {
  ShareStatusGuard guard(record.status);
  auto log = tarvi::log::target("tarvi_screen::share");
  std::optional<std::chrono::steady_clock::time_point> last_failure;
  for (;;) {
    if (record.control->stop.load())
      return;
    const ShareSettings settings = record.control->settings();
    if (!parts.source_exists(settings.source)) {
      record.status(ShareStatus::Failed{});
      return;
    }
    if (viewer_count(*record.audience) == 0) {
      parts.wait(*record.audience->wake, IDLE_WAIT);
      continue;
    }
    auto pass = parts.run_share(record, settings);
    if (pass) {
      if (pass->gone) {
        record.status(ShareStatus::Failed{});
        return;
      }
      continue;
    }
    const std::string text = pass.error().text();
    const auto now = parts.now();
    if (last_failure) {
      // A clock reading before the last failure counts as no time passed, and so as a failure too
      // soon. Failures at 0 s and 4 s end the share, while at 0 s and 6 s the second is retried as
      // well.
      const auto since =
          now < *last_failure ? std::chrono::steady_clock::duration::zero() : now - *last_failure;
      if (since <= RETRY_SPACING) {
        log->error("sharing failed: {}", text);
        record.status(ShareStatus::Failed{text});
        return;
      }
    }
    log->warn("sharing failed, and is tried again: {}", text);
    last_failure = parts.now();
  }
}

} // namespace

void run_share_worker(ShareRecord record, ShareWorkerParts parts) {
  try {
    work(record, parts);
  } catch (...) {
    // The guard has told the user; the thread ends here rather than the program.
  }
}

} // namespace tarvi_screen::share
