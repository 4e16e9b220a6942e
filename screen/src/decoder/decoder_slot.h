#pragma once
// One place of the decoded picture buffer: an array slice of the decoding texture.
#include "platform/src/decoder/video_decoder.h"
#include "platform/src/gpu/texture.h"

#include <cstdint>

namespace tarvi_screen::decoder {

struct DecoderSlot {
  int32_t state = 0;                  // 0 free, 1 holds a picture that may still be referred to
  int32_t poc = 0;                    // of that picture
  uint32_t counter = 0;               // the picture counter when it was last decoded into
  tarvi::gpu::TextureRef texture;     // the decoding texture, shared by all slots
  tarvi::decoder::OutputViewRef view; // its array slice with the slot's index
};

} // namespace tarvi_screen::decoder
