/*
 * Hands out band numbers from a counter guarded by one mutex, which is released while a band runs.
 * run publishes the job, takes bands itself beside the workers, and then waits for those still in
 * progress.
 */
#include "screen/src/scale/band_workers.h"

namespace tarvi_screen::scale {

BandWorkers::BandWorkers(uint32_t threads) {
  for (uint32_t i = 1; i < threads; ++i)
    workers_.emplace_back([this] { work(); });
}

BandWorkers::~BandWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_)
    t.join();
}

void BandWorkers::run(uint32_t count, const std::function<void(uint32_t)>& band) {
  if (workers_.empty() || count <= 1) {
    for (uint32_t i = 0; i < count; ++i)
      band(i);
    return;
  }
  std::unique_lock lock(mutex_);
  job_ = &band;
  next_ = 0;
  count_ = count;
  ++generation_;
  wake_.notify_all();
  while (next_ < count_) {
    const uint32_t i = next_++;
    ++busy_;
    lock.unlock();
    band(i);
    lock.lock();
    --busy_;
  }
  // All bands are handed out by now, but workers may still be running some. job_ points at the
  // caller's function, which need not outlive this call.
  done_.wait(lock, [&] { return busy_ == 0; });
  job_ = nullptr;
}

void BandWorkers::work() {
  std::unique_lock lock(mutex_);
  uint64_t seen = 0;
  for (;;) {
    // A worker that wakes after the last band was taken finds next_ equal to count_ and keeps
    // waiting.
    wake_.wait(lock, [&] { return stopping_ || (job_ && generation_ != seen && next_ < count_); });
    if (stopping_)
      return;
    seen = generation_;
    while (job_ && next_ < count_) {
      const uint32_t i = next_++;
      ++busy_;
      const auto* job = job_;
      lock.unlock();
      (*job)(i);
      lock.lock();
      if (--busy_ == 0 && next_ >= count_)
        done_.notify_all();
    }
  }
}

} // namespace tarvi_screen::scale
