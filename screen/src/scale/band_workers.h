#pragma once
// A few threads that split one job into bands (rows of a picture) and run them at once, the
// caller's thread taking a band too. `run` returns when every band is done. The threads live
// as long as the workers and wait for work in between.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvi_screen::scale {

class BandWorkers {
public:
  // `threads` counts the caller's thread; 1 runs every band on the caller's thread.
  explicit BandWorkers(uint32_t threads);
  ~BandWorkers();
  BandWorkers(const BandWorkers&) = delete;
  BandWorkers& operator=(const BandWorkers&) = delete;

  uint32_t threads() const { return uint32_t(workers_.size()) + 1; }
  // Calls band(i) for every i below count, on any of the threads.
  void run(uint32_t count, const std::function<void(uint32_t)>& band);

private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  // All guarded by mutex_.
  const std::function<void(uint32_t)>* job_ = nullptr;
  uint32_t next_ = 0, count_ = 0, busy_ = 0;
  uint64_t generation_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

} // namespace tarvi_screen::scale
