#include "screen/src/encoder/references/reference_ring.h"

#include <gtest/gtest.h>

namespace {

using tarvi_screen::encoder::InvalidationPlan;
using tarvi_screen::encoder::ReferenceRing;

// A ring with a key picture at `key` followed by `count` - 1 more pictures.
ReferenceRing ring_from(uint32_t key, uint32_t count) {
  ReferenceRing ring;
  ring.push(key, true);
  for (uint32_t i = 1; i < count; ++i)
    ring.push(key + i, false);
  return ring;
}

TEST(ReferenceRing, DistanceIsCappedAndZeroWithoutUsablePictures) {
  ReferenceRing ring;
  EXPECT_EQ(ring.distance(5), 0) << "empty ring";
  ring.push(100, true);
  EXPECT_EQ(ring.distance(101), 1);
  EXPECT_EQ(ring.distance(400), 255) << "300 back";
  ring.push(101, false);
  ring.mark_unusable(1);
  EXPECT_EQ(ring.distance(102), 2) << "skips the unusable newest";
  ring.mark_unusable(0);
  EXPECT_EQ(ring.distance(102), 0);
}

TEST(ReferenceRing, KeyPictureEmptiesAndFullRingDropsOldest) {
  ReferenceRing ring = ring_from(10, 512);
  ASSERT_EQ(ring.entries().size(), 512u);
  EXPECT_EQ(ring.entries().front().number, 10u);
  ring.push(10 + 512, false); // the 513th picture
  EXPECT_EQ(ring.entries().size(), 512u);
  EXPECT_EQ(ring.entries().front().number, 11u);
  EXPECT_EQ(ring.key(), 10u);
  // A report reaching back before the oldest entry can only be answered with a key picture.
  EXPECT_EQ(ring.plan_invalidation(10, 12), InvalidationPlan::key_picture());
  EXPECT_EQ(ring.plan_invalidation(11, 12), InvalidationPlan::from(0));

  ring.push(600, true);
  ASSERT_EQ(ring.entries().size(), 1u);
  EXPECT_EQ(ring.entries().front(), (ReferenceRing::Entry{600, true}));
  EXPECT_EQ(ring.key(), 600u);
}

TEST(ReferenceRing, PlanInvalidationOutcomes) {
  // Each case starts from a ring with its key picture at `base` and entries base .. base + 9,
  // the one at base + 3 already unusable; `base` near the wrap checks the wrapping order.
  struct Case {
    const char* what;
    uint32_t first, last; // relative to base
    InvalidationPlan plan;
  };
  const Case cases[] = {
      {"first later than last", 5, 4, InvalidationPlan::key_picture()},
      {"last later than the newest", 8, 10, InvalidationPlan::key_picture()},
      {"before the key picture", uint32_t(-5), uint32_t(-1), InvalidationPlan::nothing()},
      {"oldest entry is the key: not too far back", uint32_t(-5), 2, InvalidationPlan::from(0)},
      {"oldest usable in range", 3, 5, InvalidationPlan::from(4)},
      {"only unusable in range", 3, 3, InvalidationPlan::nothing()},
  };
  for (uint32_t base : {1000u, 0xFFFF'FFFBu}) {
    for (const Case& c : cases) {
      ReferenceRing ring = ring_from(base, 10);
      ring.mark_unusable(3);
      EXPECT_EQ(ring.plan_invalidation(base + c.first, base + c.last), c.plan)
          << c.what << " at base " << base;
    }
  }
  EXPECT_EQ(ReferenceRing{}.plan_invalidation(1, 2), InvalidationPlan::key_picture())
      << "empty ring";
  ReferenceRing no_key;
  no_key.push(7, false);
  EXPECT_EQ(no_key.plan_invalidation(7, 7), InvalidationPlan::key_picture()) << "no key yet";
  // The oldest entry is not the key picture and lies after `first`: the ring does not reach.
  ReferenceRing short_ring = ring_from(0xFFFF'FF00u, 600);
  EXPECT_EQ(short_ring.plan_invalidation(0xFFFF'FF00u + 80, 0xFFFF'FF00u + 100),
            InvalidationPlan::key_picture());
  EXPECT_EQ(short_ring.plan_invalidation(0xFFFF'FF00u + 88, 0xFFFF'FF00u + 100),
            InvalidationPlan::from(0));
}

} // namespace
