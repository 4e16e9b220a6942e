#pragma once
// The stage's placement, written by the UI thread and drawn by the thread "watch".
#include <cstdint>
#include <memory>
#include <mutex>

namespace tarvi_screen::watch {

struct StagePlacement {
  bool changed = false; // set by the UI thread, cleared by the thread "watch" when it takes it
  int32_t picture_x = 0;
  int32_t picture_y = 0;
  uint32_t picture_width = 0;
  uint32_t picture_height = 0;
  uint32_t window_width = 0;
  uint32_t window_height = 0;
  bool operator==(const StagePlacement&) const = default;
};

struct StageShared {
  std::mutex lock; // guards placement
  StagePlacement placement;
};

using StageSharedHandle = std::shared_ptr<StageShared>;

} // namespace tarvi_screen::watch
