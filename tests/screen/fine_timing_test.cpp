#include "screen/src/timer/fine_timing.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using tarvi_screen::timer::FineTiming;

// Records every call in order; its throttling answers can be set to refuse.
// The resolution request comes outside the counting lock, so the record has a lock of its own.
class RecordingBackend : public tarvi_platform::timer::FineTimingBackend {
public:
  void request_resolution() override { record("begin period"); }
  void release_resolution() override { record("end period"); }
  tarvi::Result<> opt_out_of_throttling() override {
    record("opt out");
    if (refuse)
      return tarvi::fail("access denied");
    return {};
  }
  tarvi::Result<> restore_throttling() override {
    record("restore");
    return {};
  }

  bool refuse = false;
  std::vector<std::string> calls; // guarded by mutex while threads run

private:
  void record(const char* call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
  }
  std::mutex mutex;
};

using Calls = std::vector<std::string>;

TEST(FineTiming, FirstUserOptsOutAndLastUserRestores) {
  RecordingBackend backend;
  FineTiming timing(backend);
  timing.begin(); // the share
  timing.begin(); // a watch overlapping it
  EXPECT_EQ(timing.users(), 2u);
  timing.end();
  timing.end();
  EXPECT_EQ(timing.users(), 0u);
  EXPECT_EQ(backend.calls, (Calls{"begin period", "opt out", "begin period", "end period",
                                  "restore", "end period"}));
}

TEST(FineTiming, RefusedOptOutStillCountsAndRestoresLater) {
  RecordingBackend backend;
  backend.refuse = true;
  FineTiming timing(backend);
  timing.begin();
  EXPECT_EQ(timing.users(), 1u);
  timing.end();
  EXPECT_EQ(backend.calls, (Calls{"begin period", "opt out", "restore", "end period"}));
}

TEST(FineTiming, UnmatchedEndDoesNotWrapTheCount) {
  RecordingBackend backend;
  FineTiming timing(backend);
  timing.end();
  EXPECT_EQ(timing.users(), 0u);
  EXPECT_TRUE(backend.calls.empty());
  // The count still works afterwards: the next user is the first again.
  timing.begin();
  timing.end();
  EXPECT_EQ(backend.calls, (Calls{"begin period", "opt out", "restore", "end period"}));
}

TEST(FineTiming, ThreadsNeverBothBelieveTheyAreFirst) {
  RecordingBackend backend;
  FineTiming timing(backend);
  timing.begin(); // held throughout, so no other thread is ever first or last
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        timing.begin();
        timing.end();
      }
    });
  for (auto& t : threads)
    t.join();
  timing.end();
  EXPECT_EQ(std::count(backend.calls.begin(), backend.calls.end(), "opt out"), 1);
  EXPECT_EQ(std::count(backend.calls.begin(), backend.calls.end(), "restore"), 1);
}

} // namespace
