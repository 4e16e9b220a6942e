#include "platform/src/thread/row_workers.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace tarvi::platform {

struct RowWorkers::Shared {
  std::mutex lock; // guards what follows
  std::condition_variable_any started;
  std::condition_variable finished;
  const Job* job = nullptr;
  uint64_t round = 0;
  uint32_t parts = 0;
  uint32_t running = 0; // helpers not done with this round
};

RowWorkers::RowWorkers(uint32_t helpers, const std::string& name)
    : shared_(std::make_shared<Shared>()) {
  for (uint32_t i = 0; i < helpers; ++i) {
    const uint32_t part = i + 1;
    auto started = OwnedThread::start(
        name, std::chrono::seconds(1), [shared = shared_, part](std::stop_token stop) {
          uint64_t seen = 0;
          for (;;) {
            std::unique_lock lock(shared->lock);
            if (!shared->started.wait(lock, stop, [&] { return shared->round != seen; }))
              return;
            seen = shared->round;
            if (part >= shared->parts)
              continue;
            const Job* job = shared->job;
            const uint32_t parts = shared->parts;
            lock.unlock();
            (*job)(part, parts);
            lock.lock();
            if (--shared->running == 0)
              shared->finished.notify_one();
          }
        });
    if (!started)
      break;
    threads_.push_back(std::move(*started));
  }
}

RowWorkers::~RowWorkers() {
  for (auto& t : threads_)
    t.request_stop();
  threads_.clear();
}

void RowWorkers::run(uint32_t parts, const Job& job) {
  parts = std::clamp(parts, 1u, most_parts());
  std::unique_lock turn(turn_, std::defer_lock);
  if (parts > 1)
    turn.lock();
  if (parts > 1) {
    std::lock_guard lock(shared_->lock);
    shared_->job = &job;
    shared_->parts = parts;
    shared_->running = parts - 1;
    ++shared_->round;
  }
  shared_->started.notify_all();
  job(0, parts);
  if (parts > 1) {
    std::unique_lock lock(shared_->lock);
    shared_->finished.wait(lock, [&] { return shared_->running == 0; });
    shared_->job = nullptr;
  }
}

} // namespace tarvi::platform
