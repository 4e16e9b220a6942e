#include "common/src/video/recovery_plan.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using tarvi_common::video::clamp_recovery_shards;
using tarvi_common::video::plan_recovery_shards;

TEST(RecoveryPlan, PlansForTheWorstLikelyLoss) {
  struct Case {
    uint64_t delivered;
    float loss;
    uint32_t n;
    uint32_t expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {0, 0, 10, 1},         // nothing delivered yet: assume the worst, search with p = 0
      {1'000'000, 0, 10, 0}, // long clean run: no recovery needed
      {0, 0.2f, 1, 1},
      {0, 0.2f, 2, 1},
      {0, 0.2f, 3, 1},
      {0, 0.5f, 100, 50}, // capped at n / 2
      {0, nan, 100, 50},  // not a number counts as the worst loss
      {1'000'000, 0.01f, 100, 5},
      {1'000'000, 0.05f, 100, 14},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plan_recovery_shards(c.delivered, c.loss, c.n), c.expected)
        << c.delivered << " " << c.loss << " " << c.n;
}

TEST(RecoveryPlan, PlannedCountMeetsTheTarget) {
  // The planned count is the smallest for which more than r of n + r lost is at most 1e-3.
  for (uint32_t n : {4u, 10u, 100u, 1000u}) {
    for (float loss : {0.001f, 0.01f, 0.1f, 0.3f}) {
      const uint32_t r = plan_recovery_shards(1'000'000, loss, n);
      auto tail = [&](uint32_t k) {
        double sum = 0;
        for (uint32_t i = 0; i <= k; ++i)
          sum += std::exp(std::lgamma(n + k + 1.0) - std::lgamma(i + 1.0) -
                          std::lgamma(n + k - i + 1.0) + i * std::log(loss) +
                          (n + k - i) * std::log1p(-loss));
        return 1 - sum;
      };
      if (r > 0 && r < n / 2) {
        EXPECT_LE(tail(r), 1.001e-3) << n << " " << loss;
        if (r > 1) {
          EXPECT_GT(tail(r - 1), 0.999e-3) << n << " " << loss;
        }
      }
    }
  }
}

TEST(RecoveryPlan, ClampsToWhatTheCodeTakes) {
  struct Case {
    uint32_t n, wanted, expected;
  };
  const Case cases[] = {
      {65535, 5, 0},         {40000, 30000, 16384}, {10, 3, 3},        {1, 65535, 65534}, {1, 0, 0},
      {32768, 32768, 32767}, {61440, 5000, 4095},   {2, 65534, 65533}, {65534, 1, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clamp_recovery_shards(c.n, c.wanted), c.expected) << c.n << " " << c.wanted;
}
