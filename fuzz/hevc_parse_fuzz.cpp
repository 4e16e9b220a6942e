// Access units through the parameter parsing, with tables kept from one unit to the next: no
// input may crash it, and what it accepts must hold together.
#include "fuzz/hevc_chunks.h"
#include "fuzz/hevc_picture_checks.h"

using namespace tarvi_screen::hevc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SequenceTable sps;
  PictureTable pps;
  RawParameterSets raw;
  std::span<const uint8_t> input(data, size);
  while (!input.empty()) {
    auto picture = read_picture(next_hevc_chunk(input), sps, pps, &raw);
    if (picture)
      check_accepted_picture(*picture, raw);
  }
  return 0;
}
