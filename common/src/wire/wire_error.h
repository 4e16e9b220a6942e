#pragma once
// The failure of reading a message from the stream.
#include <cstdint>
#include <string>

namespace tarvi_common::wire {

struct WireError {
  enum class Kind {
    Read,      // the transport failed to read the stream
    TooLong,   // the frame announces a body above the limit
    Garbled,   // the body does not decode
    Truncated, // the stream ended within a frame
  };

  Kind kind = Kind::Garbled;
  uint64_t length = 0;    // the announced body length, for TooLong
  std::string read_error; // the transport's own description, for Read

  static WireError read(std::string description) { return {Kind::Read, 0, std::move(description)}; }
  static WireError too_long(uint64_t length) { return {Kind::TooLong, length, {}}; }
  static WireError garbled() { return {Kind::Garbled, 0, {}}; }
  static WireError truncated() { return {Kind::Truncated, 0, {}}; }

  std::string text() const {
    switch (kind) {
    case Kind::Read:
      return read_error;
    case Kind::TooLong:
      return "a message of " + std::to_string(length) + " bytes is too long";
    case Kind::Garbled:
      return "a message makes no sense";
    case Kind::Truncated:
      return "the stream ended within a message";
    }
    return "a message makes no sense";
  }

  bool operator==(const WireError&) const = default;
};

} // namespace tarvi_common::wire
