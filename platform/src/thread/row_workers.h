#pragma once
// Threads that take parts of a picture's rows beside the thread that asks, so that the
// processor's work on a large picture (a copy, a conversion, drawing it) takes a part of a
// picture's interval. The caller takes parts too, any part a helper hasn't begun, and returns
// when every part is done; callers on several threads take turns.
#include "platform/src/thread/owned_thread.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvi::platform {

class RowWorkers {
public:
  using Job = std::function<void(uint32_t part, uint32_t parts)>;

  // Starts `helpers` threads named `name`; fewer (or none) where they can't be started.
  RowWorkers(uint32_t helpers, const std::string& name);
  ~RowWorkers();
  RowWorkers(const RowWorkers&) = delete;
  RowWorkers& operator=(const RowWorkers&) = delete;

  // Parts it can run at once: its helpers and the caller.
  uint32_t most_parts() const { return static_cast<uint32_t>(threads_.size()) + 1; }
  // Runs job(part, parts) once for every part below `parts` (at most most_parts()), each on
  // the calling thread or a helper, side by side.
  void run(uint32_t parts, const Job& job);

  // Runs job(first, end) over `rows` rows cut into `parts` runs of a multiple of `step` rows
  // (part_start below); a part left without rows isn't run.
  using RowJob = std::function<void(uint32_t first, uint32_t end)>;
  void run_rows(uint32_t rows, uint32_t step, uint32_t parts, const RowJob& job);

  struct Shared;

private:
  std::mutex turn_; // one caller's round at a time
  std::shared_ptr<Shared> shared_;
  std::vector<OwnedThread> threads_;
};

// The first row of `part` of `parts` over `rows` rows, on a multiple of `step` rows (the
// last part takes the rest).
inline uint32_t part_start(uint32_t rows, uint32_t part, uint32_t parts, uint32_t step = 1) {
  if (part >= parts)
    return rows;
  const uint64_t units = (uint64_t{rows} + step - 1) / step;
  return static_cast<uint32_t>(std::min<uint64_t>(units * part / parts * step, rows));
}

// Parts for work that touches `bytes` in all: about 3 MB a part, at most three. A 1080p copy or
// conversion goes in three parts of a few hundred microseconds each; small pictures aren't
// worth a helper's wake-up.
inline uint32_t parts_for_bytes(size_t bytes) {
  return static_cast<uint32_t>(std::min<size_t>(1 + bytes / 3'000'000, 3));
}

} // namespace tarvi::platform
