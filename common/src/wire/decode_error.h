#pragma once
// Why a body could not be decoded. The stream reader turns any of these into a garbled message;
// the datagram readers drop the datagram.
#include <string_view>

namespace tarvi_common::wire {

enum class DecodeError {
  EndOfInput,    // the input ends before a value is complete, or a length runs past the end
  BadVarint,     // a LEB128 value with bits beyond its type's width
  BadBool,       // a boolean byte other than 0 or 1
  BadUtf8,       // text bytes that are not valid UTF-8
  BadOptionTag,  // an optional-value tag other than 0 or 1
  InvalidValue,  // an enumeration index outside the enumeration
  TrailingBytes, // a whole body that goes on after its last field
};

constexpr std::string_view text_of(DecodeError error) {
  switch (error) {
  case DecodeError::EndOfInput:
    return "end of input";
  case DecodeError::BadVarint:
    return "bad variable-length integer";
  case DecodeError::BadBool:
    return "bad boolean";
  case DecodeError::BadUtf8:
    return "bad UTF-8";
  case DecodeError::BadOptionTag:
    return "bad option tag";
  case DecodeError::InvalidValue:
    return "invalid value";
  case DecodeError::TrailingBytes:
    return "bytes after the last field";
  }
  return "invalid value";
}

} // namespace tarvi_common::wire
