// The thread "share" on a fake clock: the restart rule, a source gone while nobody watches,
// a fatal error inside a pass, and the stop flag.
#include "screen/src/share/share_worker.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace tarvi_screen::share {
namespace {

using namespace std::chrono_literals;
using tarvi_common::video::ShareStatus;
using Clock = std::chrono::steady_clock;

// Runs run_share_worker on the test's own thread with its outside parts replaced, so time moves
// only when the worker waits or a test changes `now`. The lambdas hold `this`, so a Worker must
// not be copied or moved once built.
struct Worker {
  Worker() {
    auto wake = tarvi_common::video::make_wake_event();
    record.audience = std::make_shared<tarvi_common::video::Audience>(wake);
    record.control = std::make_shared<ShareControl>(ShareSettings{{}, 30, 8'000'000});
    record.status = [this](const ShareStatus& s) { statuses.push_back(s); };
    parts.now = [this] { return now; };
    parts.source_exists = [this](const capture::CaptureSource&) { return source_there; };
    parts.wait = [this](tarvi_common::video::WakeEvent&, std::chrono::milliseconds timeout) {
      waits.push_back(timeout);
      // A wait returns at once and counts as its full timeout. `after_wait` comes last, so what it
      // changes is in place before the worker looks again at the source or the stop flag.
      now += timeout;
      if (after_wait)
        after_wait();
    };
  }
  // One default viewer is enough for the worker to run passes instead of waiting.
  void add_viewer() {
    std::lock_guard lock(record.audience->mutex);
    record.audience->viewers.push_back({});
  }
  void run() { run_share_worker(record, parts); }

  ShareRecord record;
  ShareWorkerParts parts;
  // Starts well past zero, so that a test can turn the clock back 60 s and still have a positive
  // time.
  Clock::time_point now = Clock::time_point{} + 1000s;
  bool source_there = true;
  std::function<void()> after_wait;
  std::vector<std::chrono::milliseconds> waits;
  std::vector<ShareStatus> statuses;
};

// The context is put in front when the error becomes text: "can't use the GPU: opening the GPU".
tarvi::Error gpu_failure() {
  return tarvi::Error("opening the GPU").context("can't use the GPU");
}

TEST(ShareWorker, TwoFailuresAtMostFiveSecondsApartEndTheShare) {
  struct Case {
    Clock::duration gap;
    bool ends_at_second;
  };
  for (auto c : {Case{4900ms, true}, Case{5s, true}, Case{5100ms, false}}) {
    SCOPED_TRACE(std::chrono::duration<double>(c.gap).count());
    Worker w;
    w.add_viewer();
    int passes = 0;
    w.parts.run_share = [&](const ShareRecord&, const ShareSettings&) -> PassResult {
      // Reached only with the 5100 ms gap, where the second failure counts as a first one again.
      if (++passes == 3) {
        w.record.control->stop = true; // ends the retried share quietly
        return PassEnd{false};
      }
      // Moved before the second failure is returned. As the worker never waits here, the two
      // failures lie exactly `gap` apart, and 5 s itself still ends the share.
      if (passes == 2)
        w.now += c.gap;
      return std::unexpected(gpu_failure());
    };
    w.run();
    if (c.ends_at_second) {
      EXPECT_EQ(passes, 2);
      ASSERT_EQ(w.statuses.size(), 1u);
      EXPECT_EQ(w.statuses[0],
                ShareStatus(ShareStatus::Failed{"can't use the GPU: opening the GPU"}));
    } else {
      EXPECT_EQ(passes, 3) << "retried at once";
      EXPECT_TRUE(w.statuses.empty());
    }
    EXPECT_TRUE(w.waits.empty()) << "no pause between passes";
  }
}

TEST(ShareWorker, AClockThatGoesBackCountsAsNoTime) {
  Worker w;
  w.add_viewer();
  int passes = 0;
  w.parts.run_share = [&](const ShareRecord&, const ShareSettings&) -> PassResult {
    // The second failure is stamped 60 s before the first. That counts as a gap of zero, within
    // the 5 s, so the share ends instead of retrying.
    if (++passes == 2)
      w.now -= 60s;
    return std::unexpected(gpu_failure());
  };
  w.run();
  EXPECT_EQ(passes, 2);
  ASSERT_EQ(w.statuses.size(), 1u);
}

TEST(ShareWorker, ASourceGoneWhileNobodyWatchesEndsAfterTheWaitWithoutText) {
  Worker w;
  w.parts.run_share = [](const ShareRecord&, const ShareSettings&) -> PassResult {
    ADD_FAILURE() << "no pass without viewers";
    return PassEnd{};
  };
  int waited = 0;
  w.after_wait = [&] {
    // The source goes during the second wait, so exactly two waits of 1000 ms are recorded before
    // the status with no text.
    if (++waited == 2)
      w.source_there = false;
  };
  w.run();
  EXPECT_EQ(w.waits, (std::vector<std::chrono::milliseconds>{1000ms, 1000ms}));
  EXPECT_EQ(w.statuses, std::vector<ShareStatus>{ShareStatus::Failed{}});
}

TEST(ShareWorker, PassEndsPickUpNewSettingsOrReportAGoneSource) {
  Worker w;
  w.add_viewer();
  std::vector<uint32_t> fps_seen;
  w.parts.run_share = [&](const ShareRecord& r, const ShareSettings& s) -> PassResult {
    fps_seen.push_back(s.fps);
    if (fps_seen.size() == 1) {
      // Changed from inside a pass: the running pass keeps its 30 fps, and the next one is handed
      // 60.
      r.control->set_settings({{}, 60, 8'000'000});
      return PassEnd{false};
    }
    // True reports the source as gone, which ends the share with an empty Failed; false above led
    // to another pass.
    return PassEnd{true};
  };
  w.run();
  EXPECT_EQ(fps_seen, (std::vector<uint32_t>{30, 60}));
  EXPECT_EQ(w.statuses, std::vector<ShareStatus>{ShareStatus::Failed{}});
}

TEST(ShareWorker, StopWhileIdleEndsWithoutStatus) {
  Worker w;
  w.after_wait = [&] { w.record.control->stop = true; };
  w.run();
  EXPECT_EQ(w.waits.size(), 1u);
  EXPECT_TRUE(w.statuses.empty());
}

TEST(ShareWorker, AFatalErrorInAPassReachesTheUserAndEndsOnlyTheThread) {
  Worker w;
  w.add_viewer();
  w.parts.run_share = [](const ShareRecord&, const ShareSettings&) -> PassResult {
    // The exception must not leave run(), and its own text, "broken", is replaced by a general one
    // in the status.
    throw std::logic_error("broken");
  };
  w.run();
  EXPECT_EQ(w.statuses,
            std::vector<ShareStatus>{ShareStatus::Failed{"something unexpected went wrong"}});
}

} // namespace
} // namespace tarvi_screen::share
