// Helper threads for the parts of a picture: every part of every round runs exactly once, on
// the caller or a helper, also when callers on two threads share the helpers.
#include "platform/src/thread/row_workers.h"

#include <array>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using tarvi::platform::part_start;
using tarvi::platform::RowWorkers;

TEST(RowWorkers, EveryPartRunsOnceWhoeverTakesIt) {
  RowWorkers workers(2, "test rows");
  ASSERT_EQ(workers.most_parts(), 3u);
  auto rounds = [&](uint32_t seed, std::atomic<int>& wrong) {
    for (uint32_t round = 0; round < 2000; ++round) {
      const uint32_t parts = 1 + (round + seed) % 4; // 4 is more than it has: it runs 3
      std::array<std::atomic<int>, 4> runs{};
      workers.run(parts, [&](uint32_t part, uint32_t count) {
        if (count != std::min(parts, 3u) || part >= count)
          ++wrong;
        else
          ++runs[part];
      });
      for (uint32_t i = 0; i < 4; ++i)
        if (runs[i] != (i < std::min(parts, 3u) ? 1 : 0))
          ++wrong;
    }
  };
  std::atomic<int> wrong{0};
  std::thread other([&] { rounds(1, wrong); });
  rounds(0, wrong);
  other.join();
  EXPECT_EQ(wrong, 0);
}

TEST(RowWorkers, PartsCoverTheRowsOnTheirStep) {
  struct Case {
    uint32_t rows, parts, step;
  } cases[] = {{1080, 3, 2}, {1080, 3, 1}, {7, 3, 2}, {2, 3, 2}, {0, 2, 1}, {5, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows, " << c.parts << " parts of " << c.step);
    EXPECT_EQ(part_start(c.rows, 0, c.parts, c.step), 0u);
    EXPECT_EQ(part_start(c.rows, c.parts, c.parts, c.step), c.rows);
    for (uint32_t p = 0; p < c.parts; ++p) {
      const uint32_t first = part_start(c.rows, p, c.parts, c.step);
      const uint32_t end = part_start(c.rows, p + 1, c.parts, c.step);
      EXPECT_LE(first, end);
      if (end < c.rows)
        EXPECT_EQ(end % c.step, 0u) << "part " << p << " ends off its step";
    }
  }
}

} // namespace
