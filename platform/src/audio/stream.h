#pragma once
// Capture and playback streams of interleaved 32-bit float samples. Each stream runs on a
// thread of its own (a PulseAudio main loop) that calls the data callback once per 10 ms period
// until the stream is dropped. A failure of the running stream, such as its device going away,
// reaches the error callback once, and no data callback follows; underruns and overruns are
// reported there too and the stream goes on.
#include "platform/src/audio/devices.h"
#include "platform/src/audio/stream_error.h"

#include <expected>
#include <functional>
#include <memory>
#include <span>

namespace tarvi::audio {

// Fills the period's samples (already silent) for the device.
using PlaybackCallback = std::function<void(std::span<float> interleaved)>;
// Receives one period of samples from the device.
using CaptureCallback = std::function<void(std::span<const float> interleaved)>;
using ErrorCallback = std::function<void(const StreamError&)>;

class Stream {
public:
  Stream();
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();

  explicit operator bool() const { return state_ != nullptr; }

  struct State;

private:
  friend std::expected<Stream, StreamError> open_playback(const Device&, StreamFormat,
                                                          PlaybackCallback, ErrorCallback);
  friend std::expected<Stream, StreamError> open_capture(const Device&, StreamFormat,
                                                         CaptureCallback, ErrorCallback);
  void stop();

  std::unique_ptr<State> state_;
};

// Plays at any rate and channel count: the server converts to the sink's own format.
std::expected<Stream, StreamError> open_playback(const Device& device, StreamFormat format,
                                                 PlaybackCallback data, ErrorCallback error);

// Captures without conversion of the rate: a rate other than the source's own is refused with
// ConfigurationNotSupported, so the caller converts what it needs itself.
std::expected<Stream, StreamError> open_capture(const Device& device, StreamFormat format,
                                                CaptureCallback data, ErrorCallback error);

} // namespace tarvi::audio
