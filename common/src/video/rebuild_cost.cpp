#include "common/src/video/rebuild_cost.h"

#include "common/src/video/rs16_shape.h"

#include <algorithm>

namespace tarvi_common::video {

namespace {

// The positions the decoder's transform spans for the shards the record holds. High rate: the
// recovery chunk in front of the originals, all of it. Low rate: the originals' chunk and the
// recovery shards of the lowest indices that make up for the missing originals.
size_t transform_positions(const PictureRecord& r, const rs16::Shape& shape) {
  const size_t n = r.originals;
  if (n == 1)
    return 2; // every recovery shard is a copy of the original
  if (shape.rate == rs16::Rate::High)
    return rs16::next_pow2(shape.chunk + n);
  const size_t missing = n - std::min<size_t>(n, r.originals_received);
  const auto nth = r.shards.nth_present(static_cast<uint32_t>(n), missing);
  const size_t last = nth ? shape.chunk + (*nth - n) : shape.chunk + r.recoveries - 1;
  return rs16::next_pow2(last + 1);
}

} // namespace

CompletionPlan plan_completion(const PictureRecord& r) {
  CompletionPlan plan;
  if (r.complete || r.placeholder || r.originals == 0)
    return plan;
  const size_t received = size_t{r.originals_received} + r.recoveries_received;
  if (received < r.originals)
    return plan;
  if (r.originals_received >= r.originals) {
    plan.step = CompletionStep::Cut;
    return plan;
  }
  if (r.rebuild_failed || !r.recovery_length)
    return plan;
  const auto shape = rs16::shape_for(r.originals, r.recoveries, *r.recovery_length);
  if (!shape)
    return plan;
  plan.positions = transform_positions(r, *shape);
  // The transform's buffer, the staged copy of every shard, and the locator's two words per
  // position.
  plan.work_bytes = (plan.positions + received) * shape->stride + plan.positions * 4;
  const size_t allowed = std::max(REBUILD_POSITIONS_FLOOR, REBUILD_POSITIONS_PER_SHARD * received);
  plan.step = plan.positions <= allowed ? CompletionStep::Rebuild : CompletionStep::TooCostly;
  return plan;
}

} // namespace tarvi_common::video
