#pragma once
// Threads that take parts of a picture's rows beside the thread that shows it, so that the
// processor's drawing of a large picture takes a part of a picture's interval: the caller does
// the first part itself and returns when every part is done.
#include "platform/src/thread/owned_thread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tarvi_screen::watch::present {

class RowWorkers {
public:
  using Job = std::function<void(uint32_t part, uint32_t parts)>;

  // Starts `helpers` threads; fewer (or none) where they can't be started.
  explicit RowWorkers(uint32_t helpers);
  ~RowWorkers();
  RowWorkers(const RowWorkers&) = delete;
  RowWorkers& operator=(const RowWorkers&) = delete;

  // Parts it can run at once: its helpers and the caller.
  uint32_t most_parts() const { return static_cast<uint32_t>(threads_.size()) + 1; }
  // Runs job(part, parts) for every part below `parts` (at most most_parts()), part 0 on the
  // calling thread.
  void run(uint32_t parts, const Job& job);

  struct Shared;

private:
  std::shared_ptr<Shared> shared_;
  std::vector<tarvi::platform::OwnedThread> threads_;
};

} // namespace tarvi_screen::watch::present
