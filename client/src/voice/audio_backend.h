#pragma once
// The audio-device layer as the voice engine uses it, so that tests can stand in fake devices.
// The program uses the PulseAudio layer of platform/src/audio.
#include "platform/src/audio/devices.h"
#include "platform/src/audio/stream.h"

#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace tarvi_client::voice {

// An open stream; dropping it stops the stream's thread.
class OpenStream {
public:
  virtual ~OpenStream() = default;
};

class AudioBackend {
public:
  using Device = tarvi::audio::Device;
  using StreamError = tarvi::audio::StreamError;
  using Opened = std::expected<std::unique_ptr<OpenStream>, StreamError>;

  virtual ~AudioBackend() = default;
  virtual std::expected<std::vector<Device>, StreamError> devices() = 0;
  virtual std::expected<std::optional<Device>, StreamError> default_device(bool input) = 0;
  virtual Opened open_playback(const Device& device, tarvi::audio::StreamFormat format,
                               tarvi::audio::PlaybackCallback data,
                               tarvi::audio::ErrorCallback error,
                               std::shared_ptr<tarvi::audio::PlaybackRest> rest) = 0;
  virtual Opened open_capture(const Device& device, tarvi::audio::StreamFormat format,
                              tarvi::audio::CaptureCallback data,
                              tarvi::audio::ErrorCallback error) = 0;
};

std::shared_ptr<AudioBackend> pulse_backend();

} // namespace tarvi_client::voice
