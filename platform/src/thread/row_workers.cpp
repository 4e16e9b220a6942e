#include "platform/src/thread/row_workers.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace tarvi::platform {

// Every thread of a round, the caller's included, takes the next part nobody has taken yet
// until none is left. A helper that the system hasn't run yet when the caller is done with
// its own part holds nobody up: the caller takes the parts that are left itself and waits
// only for the parts already begun.
struct RowWorkers::Shared {
  std::mutex lock; // guards what follows
  std::condition_variable_any started;
  std::condition_variable finished;
  const Job* job = nullptr;
  uint64_t round = 0;
  uint32_t parts = 0;
  uint32_t next = 0;    // the next part to take
  uint32_t running = 0; // parts taken and not done yet

  // Runs parts of the round until none is left to take; called and returns with `held` held.
  void take_parts(std::unique_lock<std::mutex>& held) {
    while (job && next < parts) {
      const Job* j = job;
      const uint32_t part = next++, count = parts;
      ++running;
      held.unlock();
      (*j)(part, count);
      held.lock();
      if (--running == 0 && next >= parts)
        finished.notify_one();
    }
  }
};

RowWorkers::RowWorkers(uint32_t helpers, const std::string& name)
    : shared_(std::make_shared<Shared>()) {
  for (uint32_t i = 0; i < helpers; ++i) {
    auto started =
        OwnedThread::start(name, std::chrono::seconds(1), [shared = shared_](std::stop_token stop) {
          uint64_t seen = 0;
          for (;;) {
            std::unique_lock lock(shared->lock);
            if (!shared->started.wait(lock, stop, [&] { return shared->round != seen; }))
              return;
            seen = shared->round;
            shared->take_parts(lock);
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
  if (parts == 1) {
    job(0, 1);
    return;
  }
  std::lock_guard turn(turn_);
  std::unique_lock lock(shared_->lock);
  shared_->job = &job;
  shared_->parts = parts;
  shared_->next = 0;
  ++shared_->round;
  shared_->started.notify_all();
  shared_->take_parts(lock);
  shared_->finished.wait(lock, [&] { return shared_->running == 0; });
  shared_->job = nullptr;
}

void RowWorkers::run_rows(uint32_t rows, uint32_t step, uint32_t parts, const RowJob& job) {
  run(parts, [&](uint32_t part, uint32_t count) {
    const uint32_t first = part_start(rows, part, count, step);
    const uint32_t end = part_start(rows, part + 1, count, step);
    if (first < end)
      job(first, end);
  });
}

} // namespace tarvi::platform
