#pragma once
// What completing a picture record would cost now, worked out from the shard counts before the
// decoder is called: a forged header can announce a transform of 65,536 positions for a couple
// of shards, so the rebuild is refused unless its work stays in proportion to what arrived.
#include "common/src/video/picture_record.h"

#include <cstddef>

namespace tarvi_common::video {

enum class CompletionStep {
  Wait,     // not enough shards yet, or the missing originals can no longer be rebuilt
  Cut,      // every original is here: only the end marker needs finding
  Rebuild,  // the decoder restores the missing originals within the bounds below
  TooCostly // a rebuild would be out of proportion to the shards received; wait for more
};

struct CompletionPlan {
  CompletionStep step = CompletionStep::Wait;
  size_t positions = 0;  // of the decoder's transform, for Rebuild and TooCostly
  size_t work_bytes = 0; // the decoder's buffers for that transform and the shards it stages
};

// A rebuild may span at most this many positions per shard received, and always this floor.
// Pictures of our own senders stay below four per shard: their recovery count is at most half
// the originals, so the transform spans under twice the originals' power of two.
inline constexpr size_t REBUILD_POSITIONS_PER_SHARD = 8;
inline constexpr size_t REBUILD_POSITIONS_FLOOR = 64;

CompletionPlan plan_completion(const PictureRecord& record);

} // namespace tarvi_common::video
