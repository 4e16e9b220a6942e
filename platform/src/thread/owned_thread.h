#pragma once
// A thread that its owner stops and joins. The body gets a stop token; the owner's end asks it
// to stop and waits for it. Where the body may hang in a library call the wait is bounded: past
// the limit the thread is let go with what it holds (its captures keep that alive) and the
// owner says so in the log, so that a stuck device or server never holds the program open.
#include "platform/src/error.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tarvi::platform {

class OwnedThread {
public:
  using Body = std::function<void(std::stop_token)>;

  OwnedThread() = default;
  OwnedThread(OwnedThread&&) noexcept = default;
  OwnedThread& operator=(OwnedThread&& other) noexcept;
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;
  // Stops and joins, waiting at most the limit given at the start.
  ~OwnedThread() { stop_and_join(); }

  // Starts `body` on a thread named `name` (at most 15 bytes show). `join_limit` bounds the
  // wait of the end.
  static Result<OwnedThread> start(std::string name, std::chrono::milliseconds join_limit,
                                   Body body);

  bool running() const { return thread_.joinable(); }
  // The body has returned (or none was started); never blocks.
  bool finished() const;
  // Asks the body to stop; does not wait.
  void request_stop();
  std::stop_source stop_source() { return thread_.get_stop_source(); }
  // Asks the body to stop and waits for it until `deadline`. True when it was joined (or there
  // was none); false when it was let go.
  bool stop_and_join(std::chrono::steady_clock::time_point deadline);
  bool stop_and_join();

private:
  struct Finish {
    std::mutex lock; // guards done
    std::condition_variable changed;
    bool done = false;
  };

  std::string name_;
  std::chrono::milliseconds join_limit_{0};
  std::shared_ptr<Finish> finish_;
  std::jthread thread_;
};

// Threads of one owner that come and go (one per listing, say): finished ones are joined as
// new ones come, the rest at the owner's end, all within one shared limit.
class OwnedThreads {
public:
  OwnedThreads() = default;
  OwnedThreads(OwnedThreads&&) noexcept = default;
  OwnedThreads& operator=(OwnedThreads&&) noexcept = default;
  ~OwnedThreads() { stop_and_join_all(); }

  void add(OwnedThread thread);
  std::size_t size() const { return threads_.size(); }
  // Asks every thread to stop, then waits for all of them within `limit` together.
  void stop_and_join_all(std::chrono::milliseconds limit = std::chrono::seconds(1));

private:
  std::vector<OwnedThread> threads_;
};

} // namespace tarvi::platform
