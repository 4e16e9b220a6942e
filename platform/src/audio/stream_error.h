#pragma once
// Errors of the audio-device layer, by kind, each with an optional text of its own.
#include <cstdint>
#include <optional>
#include <string>

namespace tarvi::audio {

enum class StreamErrorKind : std::uint8_t {
  DeviceBusy,
  RouteChanged,
  DeviceNotAvailable,
  HostNotAvailable,
  InvalidArgument,
  PermissionDenied,
  RealTimeRefused,
  ResourceLimit,
  StreamInvalidated,
  ConfigurationNotSupported,
  OperationNotSupported,
  BufferUnderrunOrOverrun,
  BackendError,
  Other,
};

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::Other;
  std::optional<std::string> detail;

  // The error's own text, or the description of its kind when it has none.
  std::string text() const;
};

// What the layer says about an error kind that comes without a text.
const char* describe(StreamErrorKind kind);

// Classifies a libpulse error code (PA_ERR_*), keeping libpulse's own text.
StreamError pulse_error(int code);

} // namespace tarvi::audio
