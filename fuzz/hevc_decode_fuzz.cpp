// Access units through decode_hevc over the picture device's libavcodec decoder: no input may
// crash it, and every picture it gives must lie inside its texture, in one of the decoder's slots.
#include "fuzz/fuzz_input.h"
#include "fuzz/hevc_chunks.h"
#include "screen/src/decoder/hevc_decoder.h"

extern "C" {
#include <libavutil/log.h>
}

using namespace tarvi_screen;

namespace {

// Each picture buffer holds up to 17 pictures of the coded size; past this many samples an
// input costs the run more memory than it teaches it.
constexpr uint64_t MAX_SAMPLES = 640 * 480;

bool too_large(const hevc::SequenceTable& table) {
  for (const auto& s : table)
    if (s && uint64_t(s->width) * s->height > MAX_SAMPLES)
      return true;
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto gpu = [] {
    av_log_set_level(AV_LOG_QUIET);
    return *gpu::open_gpu(nullptr);
  }();
  auto decoder = decoder::HevcDecoder::open(gpu);
  FUZZ_CHECK(decoder);
  hevc::SequenceTable sizes; // read ahead to keep the buffers small
  hevc::PictureTable unused;
  std::span<const uint8_t> input(data, size);
  while (!input.empty()) {
    auto chunk = next_hevc_chunk(input);
    (void)hevc::split_access_unit(chunk, sizes, unused);
    if (too_large(sizes))
      break;
    auto picture = decoder::decode_hevc(*decoder, chunk);
    if (!picture)
      continue;
    FUZZ_CHECK(picture->texture);
    FUZZ_CHECK(picture->width <= picture->texture->width());
    FUZZ_CHECK(picture->height <= picture->texture->height());
    // The picture lies in one of the opened decoder's slots.
    FUZZ_CHECK(decoder->opened());
    const auto& slots = decoder->opened()->slots;
    FUZZ_CHECK(picture->slice < slots.size() && picture->texture == slots[picture->slice].texture);
  }
  return 0;
}
