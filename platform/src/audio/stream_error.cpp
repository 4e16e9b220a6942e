/*
 * Maps libpulse error codes to the layer's own kinds and supplies the words for an error. Errors
 * built by pulse_error carry libpulse's message in their detail, so text() returns that one. The
 * fixed sentences serve errors made without a detail, such as the underrun reports in stream.cpp.
 * Nothing is kept between calls.
 */
#include "platform/src/audio/stream_error.h"

#include <pulse/def.h>
#include <pulse/error.h>

namespace tarvi::audio {

const char* describe(StreamErrorKind kind) {
  // With no default label, a compiler can warn when a new kind lacks a sentence here. The results
  // are string literals, so callers never free them.
  switch (kind) {
  case StreamErrorKind::DeviceBusy:
    return "The requested device is temporarily busy. Another application or stream may be using "
           "it.";
  case StreamErrorKind::RouteChanged:
    return "The audio route changed. The stream was automatically rerouted to a different device.";
  case StreamErrorKind::DeviceNotAvailable:
    return "The requested audio device is not available. It may have been disconnected.";
  case StreamErrorKind::HostNotAvailable:
    return "The requested audio host is not available. The subsystem or daemon may not be "
           "installed or running.";
  case StreamErrorKind::InvalidArgument:
    return "Invalid input or argument.";
  case StreamErrorKind::PermissionDenied:
    return "Permission denied. Grant the required access and retry.";
  case StreamErrorKind::RealTimeRefused:
    return "Real-time scheduling was refused for the audio thread. Audio may be subject to "
           "increased latency or glitches under load.";
  case StreamErrorKind::ResourceLimit:
    return "An OS resource limit was reached. Freeing resources and retrying may succeed.";
  case StreamErrorKind::StreamInvalidated:
    return "The stream configuration is no longer valid and must be rebuilt.";
  case StreamErrorKind::ConfigurationNotSupported:
    return "The requested stream configuration is not supported by the device.";
  case StreamErrorKind::OperationNotSupported:
    return "The requested operation is not supported.";
  case StreamErrorKind::BufferUnderrunOrOverrun:
    return "A buffer underrun or overrun occurred.";
  case StreamErrorKind::BackendError:
    return "The audio backend returned an unclassified error.";
  case StreamErrorKind::Other:
    break;
  }
  return "An error occurred.";
}

std::string StreamError::text() const {
  // Presence decides, not content: a detail holding an empty string is returned empty.
  // InvalidArgument with nullopt gives "Invalid input or argument."
  return detail ? *detail : std::string(describe(kind));
}

StreamError pulse_error(int code) {
  StreamErrorKind kind = StreamErrorKind::BackendError;
  // Codes are matched as the positive values pa_context_errno gives; a negated one, as libpulse
  // calls return on failure, would end up as Other.
  switch (code) {
  case PA_ERR_ACCESS:
  case PA_ERR_AUTHKEY:
    kind = StreamErrorKind::PermissionDenied;
    break;
  case PA_ERR_CONNECTIONREFUSED:
  case PA_ERR_CONNECTIONTERMINATED:
  case PA_ERR_NOTIMPLEMENTED:
  case PA_ERR_VERSION:
    kind = StreamErrorKind::HostNotAvailable;
    break;
  case PA_ERR_NOENTITY:
  case PA_ERR_KILLED:
    kind = StreamErrorKind::DeviceNotAvailable;
    break;
  case PA_ERR_BUSY:
  case PA_ERR_EXIST:
    kind = StreamErrorKind::DeviceBusy;
    break;
  case PA_ERR_INVALID:
  case PA_ERR_TOOLARGE:
    kind = StreamErrorKind::InvalidArgument;
    break;
  case PA_ERR_NOTSUPPORTED:
    kind = StreamErrorKind::OperationNotSupported;
    break;
  case PA_ERR_BADSTATE:
    kind = StreamErrorKind::StreamInvalidated;
    break;
  // Listed although kind already starts as BackendError, because otherwise the default would turn
  // them into Other.
  case PA_ERR_TIMEOUT:
  case PA_ERR_INTERNAL:
  case PA_ERR_PROTOCOL:
  case PA_ERR_IO:
    kind = StreamErrorKind::BackendError;
    break;
  default:
    kind = StreamErrorKind::Other;
    break;
  }
  // Copying the message into a string lets the error own its text, whichever code came in.
  return StreamError{kind, std::string(pa_strerror(code))};
}

} // namespace tarvi::audio
