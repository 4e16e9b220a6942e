#pragma once
// Capture and playback streams of interleaved 32-bit float samples. Each stream runs on a
// thread of its own (a PulseAudio main loop) that calls the data callback once per period (10 ms,
// or the longer period a capture stream asks for) until the stream is dropped. A failure of the
// running stream, such as its device going away, reaches the error callback once, and no data
// callback follows; underruns and overruns are reported there too and the stream goes on.
#include "platform/src/audio/devices.h"
#include "platform/src/audio/stream_error.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

namespace tarvi::audio {

// Fills the period's samples (already silent) for the device.
using PlaybackCallback = std::function<void(std::span<float> interleaved)>;
// Receives one period of samples from the device.
using CaptureCallback = std::function<void(std::span<const float> interleaved)>;
using ErrorCallback = std::function<void(const StreamError&)>;

// Lets a playback stream's owner stop the stream's data calls while it has nothing to play: a
// stream woken on every period only to play silence costs a thread wake-up each time. A resting
// stream is paused at the server with what it had queued. One stream uses it at a time.
class PlaybackRest {
public:
  // From the data callback, which leaves the period silent: the stream rests without writing
  // it, unless `wake` is called meanwhile. Woken, it fills what the server asked for at once, so
  // the first sound then plays after one period queued, as soon as in a running stream.
  void rest() { asked_.store(true); }
  // From any thread but the stream's: a resting stream asks for data again. Costs two atomic
  // operations when the stream is not resting. Call it without holding a lock that the data
  // callback takes.
  void wake();
  // Whether the stream rests or is about to.
  bool resting() const { return may_rest_.load(); }

  struct Access; // the stream's side

private:
  std::atomic<bool> asked_{false};
  std::atomic<bool> woken_{false};
  std::atomic<bool> may_rest_{false}; // set before the stream is paused, cleared when it wakes
  std::mutex bound_lock_;             // guards stream_: the stream's end clears it
  void* stream_ = nullptr;            // the bound Stream::State
};

class Stream {
public:
  Stream();
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();

  explicit operator bool() const { return state_ != nullptr; }

  // A capture stream's fragment, in frames: how much the server sends at once, as last agreed
  // with it. 0 for a playback stream.
  std::uint32_t fragment_frames() const;

  struct State;

private:
  friend std::expected<Stream, StreamError> open_playback(const Device&, StreamFormat,
                                                          PlaybackCallback, ErrorCallback,
                                                          std::shared_ptr<PlaybackRest>);
  friend std::expected<Stream, StreamError> open_capture(const Device&, StreamFormat,
                                                         CaptureCallback, ErrorCallback,
                                                         std::chrono::milliseconds);
  void stop();

  std::unique_ptr<State> state_;
};

// Plays at any rate and channel count: the server converts to the sink's own format. With
// `rest`, the data callback may let the stream rest (see PlaybackRest).
std::expected<Stream, StreamError> open_playback(const Device& device, StreamFormat format,
                                                 PlaybackCallback data, ErrorCallback error,
                                                 std::shared_ptr<PlaybackRest> rest = nullptr);

// Captures without conversion of the rate: a rate other than the source's own is refused with
// ConfigurationNotSupported, so the caller converts what it needs itself.
//
// `period`, a multiple of 10 ms up to 100 ms (else InvalidArgument), is what each data call
// hands over; it starts where the recording starts. The server is asked to send fragments of a
// period, so that the thread wakes once a period and not every 10 ms. When its fragments end
// elsewhere (a device that sends what its clock gives, a server that splits), a period handed
// over with 10 ms or more of the next one already here has waited for the rest of a fragment:
// after two such periods the stream asks for 10 ms fragments, so that no period waits longer
// than with 10 ms periods.
std::expected<Stream, StreamError>
open_capture(const Device& device, StreamFormat format, CaptureCallback data, ErrorCallback error,
             std::chrono::milliseconds period = std::chrono::milliseconds(10));

} // namespace tarvi::audio
