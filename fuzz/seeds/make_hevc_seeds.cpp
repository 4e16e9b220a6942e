// Writes the HEVC fuzz seeds in the targets' input form (each access unit behind its two-byte
// length): small libx265 streams, and single pictures written field by field whose sequence
// parameters take every coding-block and CTB size, with the transform sizes and depths at and
// just past what the parser accepts. libx265 keeps to one smallest coding block, and byte
// changes to a stream seldom make another valid layout, so the written ones give the fuzzer
// each layout to start from. Run once after the stream settings change and commit the output:
//   g++ -std=c++23 -I. fuzz/seeds/make_hevc_seeds.cpp tests/screen/hevc_streams.cpp \
//     -lx265 -lde265 -lavcodec -lavutil -o /tmp/make_hevc_seeds && /tmp/make_hevc_seeds fuzz/seeds
#include "tests/screen/hevc_streams.h"
#include "tests/screen/hevc_writer.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using tarvi_test::StreamSettings;

namespace {

void put(const fs::path& root, const std::string& name, const std::string& bytes) {
  for (const char* target : {"hevc_parse_fuzz", "hevc_decode_fuzz"}) {
    fs::path dir = root / target;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
}

void put_unit(std::string& bytes, const std::vector<uint8_t>& unit) {
  bytes += char(unit.size() >> 8);
  bytes += char(unit.size() & 0xFF);
  bytes.append(unit.begin(), unit.end());
}

// An IDR picture with these block sizes (log2 values less the smallest of each, as coded).
struct Layout {
  const char* name;
  unsigned min_cb_minus3, diff_cb, min_tb_minus2, diff_tb, depth_inter, depth_intra;
  unsigned width = 64;
};

const Layout LAYOUTS[] = {
    // Accepted: every coding-block size with every CTB size from it up to 64.
    {"layout_cb8_ctb16", 0, 1, 0, 2, 2, 2},
    {"layout_cb8_ctb32", 0, 2, 0, 3, 1, 3},
    {"layout_cb8_ctb64_deepest", 0, 3, 0, 3, 4, 4},
    {"layout_cb16_ctb16", 1, 0, 0, 2, 0, 2},
    {"layout_cb16_ctb32", 1, 1, 1, 2, 2, 1},
    {"layout_cb16_ctb64", 1, 2, 0, 3, 1, 1},
    {"layout_cb32_ctb32", 2, 0, 2, 1, 1, 1},
    {"layout_cb32_ctb64", 2, 1, 0, 3, 1, 1},
    {"layout_cb64_ctb64", 3, 0, 3, 0, 1, 1},
    // Refused: CTBs of 8 and of 128 to 512, everything else fitting them.
    {"refused_ctb8", 0, 0, 0, 1, 1, 1},
    {"refused_ctb128", 1, 3, 0, 3, 1, 1},
    {"refused_cb32_ctb128", 2, 2, 0, 3, 1, 1},
    {"refused_cb64_ctb256", 3, 2, 0, 3, 1, 1},
    {"refused_cb64_ctb512", 3, 3, 0, 3, 1, 1},
    // Refused: transform blocks as large as the coding block, of 64, or larger than the CTB;
    // transform trees deeper than the CTB allows; a width that is not whole coding blocks.
    {"refused_tb_as_cb", 0, 1, 1, 1, 1, 1},
    {"refused_tb64", 1, 2, 1, 3, 1, 1},
    {"refused_tb_over_ctb", 0, 1, 0, 3, 1, 1},
    {"refused_depth_inter", 0, 1, 0, 2, 3, 1},
    {"refused_depth_intra", 1, 1, 1, 2, 1, 3},
    {"refused_width", 1, 1, 0, 3, 1, 1, 72},
};

void layout_seeds(const fs::path& root) {
  for (const Layout& l : LAYOUTS) {
    tarvi_test::SpsFields sps;
    sps.width = sps.height = l.width;
    sps.min_cb_minus3 = l.min_cb_minus3;
    sps.diff_cb = l.diff_cb;
    sps.min_tb_minus2 = l.min_tb_minus2;
    sps.diff_tb = l.diff_tb;
    sps.depth_inter = l.depth_inter;
    sps.depth_intra = l.depth_intra;
    std::string bytes;
    put_unit(bytes, tarvi_test::annex_b({sps.nal(), tarvi_test::PpsFields{}.nal(),
                                         tarvi_test::SliceFields{.type = 19}.nal()}));
    put(root, l.name, bytes);
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  layout_seeds(argv[1]);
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
    for (const auto& unit : stream.units)
      put_unit(bytes, unit);
    put(argv[1], seed.name, bytes);
  }
}
