#pragma once
// HEVC streams made with libx265 for the decoding tests and benchmarks, and two decoders to
// compare with: libavcodec used directly, and libde265, which shares no code with it.
#include <cstdint>
#include <vector>

namespace tarvi_test {

struct StreamSettings {
  uint32_t width = 320, height = 192;
  uint32_t ctu = 32;
  int references = 1;
  unsigned slices = 1;
  bool wpp = false;
  bool full_range = false;
  bool bt709 = false;
  int pictures = 8;
  int key_interval = 250;
  int log2_max_poc_lsb = 8;
  const char* preset = "ultrafast";
};

// A picture's three planes at its shown size.
struct Planes {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> y, cb, cr;
  bool operator==(const Planes&) const = default;
};

struct Stream {
  std::vector<std::vector<uint8_t>> units; // one access unit per picture, in decoding order
  std::vector<int> pocs;                   // as x265 counts them: on across IDR pictures
  std::vector<bool> idr;
  std::vector<Planes> reconstructed;       // x265's own reconstruction of each picture
};

// Moving bars, a gradient and noise, so that every picture predicts from the one before.
Stream make_stream(const StreamSettings& settings);

std::vector<Planes> decode_with_libavcodec(const Stream& stream);
std::vector<Planes> decode_with_libde265(const Stream& stream);

} // namespace tarvi_test
