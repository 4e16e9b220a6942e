#pragma once
// The thread "encoders": opens the encoders the sharing loop asks for, one request at a time
// in arrival order, answers each with the encoder or the error and wakes the thread "share";
// encoders sent back are closed here. Opening takes long, so the loop codes its running
// renditions meanwhile.
#include "common/src/video/wake_event.h"
#include "screen/src/encoder/encoder.h"
#include "screen/src/encoder/opening/channel.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace tarvi_screen::encoder {

// Opens one encoder for a request (its pictures per second already at least 1).
using OpenEncoder =
    std::function<tarvi::Result<std::unique_ptr<Encoder>>(const EncoderRequest::Open&)>;

// The body of the thread: works off the requests until their queue is closed and empty.
void run_encoder_opener(Channel<EncoderRequest>& requests, Channel<EncoderReply>& replies,
                        tarvi_common::video::WakeEvent& wake, const OpenEncoder& open);

// How long dropping the opener waits for an opening in progress before it leaves the thread
// to finish on its own (it then closes what it opened itself).
inline constexpr std::chrono::seconds OPENER_JOIN_LIMIT{3};

// The sharing loop's end of a running thread "encoders".
class ThreadEncoderOpener final : public EncoderOpener {
public:
  // Fails when the thread cannot be started.
  static tarvi::Result<std::unique_ptr<ThreadEncoderOpener>>
  start(std::shared_ptr<tarvi_common::video::WakeEvent> wake, OpenEncoder open,
        std::chrono::milliseconds join_limit = OPENER_JOIN_LIMIT);
  // Closes the request queue, waits for the thread (at most OPENER_JOIN_LIMIT) and closes the
  // encoders of answers nobody took.
  ~ThreadEncoderOpener() override;

  bool send(EncoderRequest request) override;
  std::optional<EncoderReply> try_receive() override;
  bool closed() const override;

private:
  struct Shared {
    Channel<EncoderRequest> requests;
    Channel<EncoderReply> replies;
    std::mutex mutex;
    std::condition_variable finished_changed;
    bool finished = false; // guarded by mutex
  };
  ThreadEncoderOpener(std::shared_ptr<Shared> shared, std::chrono::milliseconds join_limit)
      : shared_(std::move(shared)), join_limit_(join_limit) {}

  std::shared_ptr<Shared> shared_;
  std::chrono::milliseconds join_limit_;
  std::thread thread_;
};

} // namespace tarvi_screen::encoder
