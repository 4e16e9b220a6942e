/*
 * Forwards the voice engine's device requests to the PulseAudio layer and returns its errors to
 * the caller. An opened stream is wrapped in a heap object, whose owner ends the stream by
 * dropping it.
 */
#include "client/src/voice/audio_backend.h"

#include "client/src/voice/capture.h"

namespace tarvi_client::voice {
namespace {

// Holds the stream by value, so deletion through OpenStream's virtual destructor destroys the
// stream too.
struct PulseStream : OpenStream {
  explicit PulseStream(tarvi::audio::Stream s) : stream(std::move(s)) {}
  tarvi::audio::Stream stream;
};

class PulseBackend : public AudioBackend {
public:
  std::expected<std::vector<Device>, StreamError> devices() override {
    return tarvi::audio::list_devices();
  }
  std::expected<std::optional<Device>, StreamError> default_device(bool input) override {
    return tarvi::audio::default_device(input);
  }
  Opened open_playback(const Device& device, tarvi::audio::StreamFormat format,
                       tarvi::audio::PlaybackCallback data, tarvi::audio::ErrorCallback error,
                       std::shared_ptr<tarvi::audio::PlaybackRest> rest) override {
    auto s = tarvi::audio::open_playback(device, format, std::move(data), std::move(error),
                                         std::move(rest));
    // The error is wrapped anew because the two expected types hold different values, a Stream
    // here and an OpenStream pointer in the result.
    if (!s)
      return std::unexpected(s.error());
    return std::make_unique<PulseStream>(std::move(*s));
  }
  Opened open_capture(const Device& device, tarvi::audio::StreamFormat format,
                      tarvi::audio::CaptureCallback data,
                      tarvi::audio::ErrorCallback error) override {
    // Capture asks for a 20 ms period, one voice frame, so that the callback comes once a frame;
    // at 48,000 Hz that is 960 samples per channel.
    auto s = tarvi::audio::open_capture(device, format, std::move(data), std::move(error),
                                        CAPTURE_PERIOD);
    if (!s)
      return std::unexpected(s.error());
    return std::make_unique<PulseStream>(std::move(*s));
  }
};

} // namespace

std::shared_ptr<AudioBackend> pulse_backend() {
  return std::make_shared<PulseBackend>();
}

} // namespace tarvi_client::voice
