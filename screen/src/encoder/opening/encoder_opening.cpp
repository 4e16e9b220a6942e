#include "screen/src/encoder/opening/encoder_opening.h"

#include <pthread.h>
#include <system_error>

namespace tarvi_screen::encoder {

void run_encoder_opener(Channel<EncoderRequest>& requests, Channel<EncoderReply>& replies,
                        tarvi_common::video::WakeEvent& wake, const OpenEncoder& open) {
  while (auto request = requests.receive()) {
    if (auto* close = std::get_if<EncoderRequest::Close>(&request->value)) {
      close->encoder.reset();
      continue;
    }
    auto& o = std::get<EncoderRequest::Open>(request->value);
    o.target.fps = std::max(o.target.fps, 1u);
    EncoderReply reply{o.ticket, open(o)};
    // A reply nobody can take any more is dropped here, closing its encoder on this thread.
    replies.send(std::move(reply));
    wake.signal();
    // The request's device and input go with it here; the encoder keeps what it needs.
  }
}

tarvi::Result<std::unique_ptr<ThreadEncoderOpener>>
ThreadEncoderOpener::start(std::shared_ptr<tarvi_common::video::WakeEvent> wake, OpenEncoder open,
                           std::chrono::milliseconds join_limit) {
  auto shared = std::make_shared<Shared>();
  std::unique_ptr<ThreadEncoderOpener> opener(new ThreadEncoderOpener(shared, join_limit));
  try {
    opener->thread_ = std::thread([shared, wake, open = std::move(open)] {
      pthread_setname_np(pthread_self(), "encoders");
      try {
        run_encoder_opener(shared->requests, shared->replies, *wake, open);
      } catch (...) {
        // A fatal error in an opening ends the thread; the loop sees its answers end.
        shared->requests.close();
        wake->signal();
      }
      std::lock_guard lock(shared->mutex);
      shared->finished = true;
      shared->finished_changed.notify_all();
    });
  } catch (const std::system_error& e) {
    return tarvi::fail(std::string("can't start the thread \"encoders\": ") + e.what());
  }
  return opener;
}

ThreadEncoderOpener::~ThreadEncoderOpener() {
  shared_->requests.close();
  if (thread_.joinable()) {
    std::unique_lock lock(shared_->mutex);
    const bool finished =
        shared_->finished_changed.wait_for(lock, join_limit_, [&] { return shared_->finished; });
    lock.unlock();
    if (finished) {
      thread_.join();
    } else {
      // An opening that hangs keeps only its own thread: closing the replies makes it drop
      // whatever it still opens.
      shared_->replies.close();
      thread_.detach();
    }
  }
  while (auto reply = shared_->replies.try_receive())
    reply.reset(); // the encoders close here, on the thread "share"
  shared_->replies.close();
}

bool ThreadEncoderOpener::send(EncoderRequest request) {
  return shared_->requests.send(std::move(request));
}

std::optional<EncoderReply> ThreadEncoderOpener::try_receive() {
  return shared_->replies.try_receive();
}

bool ThreadEncoderOpener::closed() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->finished && shared_->replies.empty();
}

} // namespace tarvi_screen::encoder
