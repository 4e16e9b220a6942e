/*
 * Runs a body on a std::jthread beside a shared Finish record, which the thread marks once the
 * body returns. A jthread has no timed join, so stop_and_join waits on that record until its
 * deadline, then joins or detaches. OwnedThreads clears out finished threads on each add and ends
 * the rest against a single deadline.
 */
#include "platform/src/thread/owned_thread.h"

#include "platform/src/log.h"

#include <algorithm>
#include <pthread.h>
#include <system_error>

namespace tarvi::platform {

OwnedThread& OwnedThread::operator=(OwnedThread&& other) noexcept {
  if (this != &other) {
    // Must come before the moves: ending the old thread still needs its own finish_, join_limit_
    // and name_.
    stop_and_join();
    name_ = std::move(other.name_);
    join_limit_ = other.join_limit_;
    finish_ = std::move(other.finish_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Result<OwnedThread> OwnedThread::start(std::string name, std::chrono::milliseconds join_limit,
                                       Body body) {
  OwnedThread owned;
  owned.name_ = std::move(name);
  owned.join_limit_ = join_limit;
  // Shared with the thread, so that one let go can still mark its end after the owner is
  // destroyed.
  owned.finish_ = std::make_shared<Finish>();
  try {
    // Linux refuses names over 15 bytes outright, so "row_workers_helper" is set as
    // "row_workers_hel"; messages keep the full name.
    owned.thread_ = std::jthread([finish = owned.finish_, name = owned.name_.substr(0, 15),
                                  body = std::move(body)](std::stop_token stop) {
      pthread_setname_np(pthread_self(), name.c_str());
      body(std::move(stop));
      std::lock_guard guard(finish->lock);
      finish->done = true;
      finish->changed.notify_all();
    });
  } catch (const std::system_error& e) {
    return fail("can't start the thread \"" + owned.name_ + "\": " + e.what());
  }
  return owned;
}

bool OwnedThread::finished() const {
  if (!finish_)
    return true;
  std::lock_guard guard(finish_->lock);
  return finish_->done;
}

void OwnedThread::request_stop() {
  if (thread_.joinable())
    thread_.request_stop();
}

bool OwnedThread::stop_and_join(std::chrono::steady_clock::time_point deadline) {
  if (!thread_.joinable())
    return true;
  thread_.request_stop();
  if (thread_.get_id() == std::this_thread::get_id()) {
    // The body itself let the last owner go: it ends on its own.
    thread_.detach();
    return false;
  }
  bool done;
  {
    std::unique_lock guard(finish_->lock);
    // The flag is tested before any waiting, so a finished thread is joined even when the deadline
    // has already passed.
    done = finish_->changed.wait_until(guard, deadline, [&] { return finish_->done; });
  }
  if (done) {
    thread_.join();
    return true;
  }
  log::target("tarvi::platform")
      ->warn("the thread \"{}\" did not end in time; it is let go", name_);
  thread_.detach();
  return false;
}

bool OwnedThread::stop_and_join() {
  return stop_and_join(std::chrono::steady_clock::now() + join_limit_);
}

void OwnedThreads::add(OwnedThread thread) {
  std::erase_if(threads_, [](OwnedThread& t) {
    if (!t.finished())
      return false;
    t.stop_and_join(); // returns at once: the body is over
    return true;
  });
  threads_.push_back(std::move(thread));
}

void OwnedThreads::stop_and_join_all(std::chrono::milliseconds limit) {
  // All are asked before any is waited for, so they wind down side by side: three stuck threads
  // cost one limit, not three.
  for (OwnedThread& t : threads_)
    t.request_stop();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (OwnedThread& t : threads_)
    t.stop_and_join(deadline);
  threads_.clear();
}

} // namespace tarvi::platform
