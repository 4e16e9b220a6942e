// Writes the HEVC fuzz seeds: small libx265 streams in the targets' input form (each access
// unit behind its two-byte length). Run once after the stream settings change and commit the
// output:
//   g++ -std=c++23 -I. fuzz/seeds/make_hevc_seeds.cpp tests/screen/hevc_streams.cpp \
//     -lx265 -lde265 -lavcodec -lavutil -o /tmp/make_hevc_seeds && /tmp/make_hevc_seeds fuzz/seeds
#include "tests/screen/hevc_streams.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using tarvi_test::StreamSettings;

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  struct Seed {
    const char* name;
    StreamSettings settings;
  };
  Seed seeds[] = {
      {"cropped", {.width = 130, .height = 70, .ctu = 64, .pictures = 4}},
      {"ctu16_refs4", {.width = 64, .height = 64, .ctu = 16, .references = 4, .pictures = 6}},
      {"slices_wpp",
       {.width = 128, .height = 128, .ctu = 16, .slices = 4, .wpp = true, .pictures = 4}},
      {"full_range_bt709",
       {.width = 96, .height = 64, .ctu = 32, .full_range = true, .bt709 = true, .pictures = 4}},
      {"poc_wrap_keys",
       {.width = 64,
        .height = 32,
        .ctu = 16,
        .references = 2,
        .pictures = 20,
        .key_interval = 6,
        .log2_max_poc_lsb = 4}},
  };
  for (const auto& seed : seeds) {
    auto stream = tarvi_test::make_stream(seed.settings);
    std::string bytes;
    for (const auto& unit : stream.units) {
      bytes += char(unit.size() >> 8);
      bytes += char(unit.size() & 0xFF);
      bytes.append(unit.begin(), unit.end());
    }
    for (const char* target : {"hevc_parse_fuzz", "hevc_decode_fuzz"}) {
      fs::path dir = fs::path(argv[1]) / target;
      fs::create_directories(dir);
      std::ofstream(dir / seed.name, std::ios::binary) << bytes;
    }
  }
}
