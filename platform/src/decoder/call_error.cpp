/*
 * Appends the code to the text as eight hex digits: 5 becomes "(0x00000005)".
 */
#include "platform/src/decoder/video_decoder.h"

#include <cstdio>

namespace tarvi::decoder {

Error call_error(uint32_t code, std::string text) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", code);
  return Error(std::move(text) + " (" + hex + ")");
}

} // namespace tarvi::decoder
