// Writes the voice playback target's seeds: real Opus packets of a tone in the target's input
// form (an operation byte, a 16-bit sequence, a length byte, the packet for single frames), in
// order, with losses, reordering, late and held-back frames, ends, sequence wrap-around, the
// share's sound and bursts. Run once after the coders' settings change and commit the output:
//   g++ -std=c++23 -I. fuzz/seeds/make_voice_seeds.cpp client/src/voice/codec/opus_codec.cpp \
//     build/platform/libtarvi_platform.a $(pkg-config --cflags --libs opus spdlog fmt) \
//     -o /tmp/make_voice_seeds && /tmp/make_voice_seeds fuzz/seeds
#include "client/src/voice/codec/opus_codec.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tarvi_client::voice;

namespace {

// The target's operations: the operation byte modulo 6, its other bits flags (0x10 the end,
// 0x20 held back for single voice frames; 0x40 held back for voice bursts; the top five bits
// the clock skew of paced frames).
enum Op : uint8_t { VOICE = 0, STREAM = 1, VOICE_BURST = 2, STREAM_BURST = 3, PACED = 4, PLAY = 5 };
constexpr uint8_t END = 0x10, HELD_BACK = 0x20;

// The operation byte for `op` whose bits under `mask` are `bits`.
uint8_t code(Op op, uint8_t bits = 0, uint8_t mask = 0x30) {
  for (unsigned b = 0; b < 256; ++b)
    if (b % 6 == op && (b & mask) == bits)
      return uint8_t(b);
  std::abort();
}

struct Seed {
  std::vector<uint8_t> bytes;

  Seed& op(uint8_t code, uint16_t sequence, uint8_t length) {
    bytes.insert(bytes.end(), {code, uint8_t(sequence), uint8_t(sequence >> 8), length});
    return *this;
  }
  Seed& voice(uint16_t sequence, const std::vector<uint8_t>& packet, uint8_t flags = 0) {
    if (packet.size() > 255)
      std::abort();
    op(code(VOICE, flags), sequence, uint8_t(packet.size()));
    bytes.insert(bytes.end(), packet.begin(), packet.end());
    return *this;
  }
  // The share's sound: the block, then the one before it for recovery.
  Seed& stream(uint16_t sequence, const std::vector<uint8_t>& packet,
               const std::vector<uint8_t>& previous) {
    if (packet.size() != previous.size() || 2 * packet.size() > 255)
      std::abort(); // the target splits the bytes in two halves, the first one for the block
    op(code(STREAM), sequence, uint8_t(packet.size() + previous.size()));
    bytes.insert(bytes.end(), packet.begin(), packet.end());
    bytes.insert(bytes.end(), previous.begin(), previous.end());
    return *this;
  }
  Seed& play(int tens_of_ms = 1) {
    for (int k = 0; k < tens_of_ms; ++k)
      op(code(PLAY), 0, 0);
    return *this;
  }
};

std::vector<float> tone(size_t samples, size_t start, size_t channels) {
  std::vector<float> out(samples * channels);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = 0.3f * std::sin(static_cast<float>(start + i / channels) * 0.05f);
  return out;
}

void put(const fs::path& dir, const std::string& name, const Seed& seed) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(seed.bytes.data()),
             static_cast<std::streamsize>(seed.bytes.size()));
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  const fs::path dir = fs::path(argv[1]) / "voice_playback_fuzz";

  // Twenty voice frames (20 ms) and twenty blocks of the share's sound (10 ms, two channels),
  // each small enough for the length byte; the blocks padded to one size, as the target
  // splits its bytes evenly between a block and the one before it.
  auto voice_encoder = make_voice_encoder();
  auto share_encoder = make_share_encoder();
  constexpr size_t BLOCK_BYTES = 120;
  std::vector<std::vector<uint8_t>> frames, blocks;
  for (size_t k = 0; k < 20; ++k) {
    frames.push_back(encode(voice_encoder.get(), tone(960, k * 960, 1), 960, 250));
    auto block = encode(share_encoder.get(), tone(480, k * 480, 2), 480, BLOCK_BYTES);
    const auto coded = static_cast<opus_int32>(block.size());
    block.resize(BLOCK_BYTES);
    if (coded == 0 || opus_packet_pad(block.data(), coded, BLOCK_BYTES) != OPUS_OK)
      return 1;
    blocks.push_back(std::move(block));
  }

  Seed talk; // in order, played as they come, then the end
  for (uint16_t k = 0; k < 20; ++k)
    talk.voice(k, frames[k]).play(2);
  talk.voice(20, {}, END).play(4);
  put(dir, "talk", talk);

  Seed rough; // lost, swapped, late, held back, twice, and from far behind
  rough.voice(0, frames[0]).voice(1, frames[1]).play(2);
  rough.voice(3, frames[3]).play(4).voice(2, frames[2]).play(2);
  rough.voice(5, frames[5], HELD_BACK).voice(4, frames[4]).play(2);
  rough.voice(6, frames[6]).voice(6, frames[6]).play(6);
  rough.voice(9, frames[9]).voice(7, frames[7]).voice(8, frames[8]).play(2);
  rough.voice(30, frames[10]).play(2).voice(10, frames[10]).play(8);
  rough.voice(31, {}, END).play(2).voice(32, frames[11]).play(4);
  put(dir, "rough", rough);

  Seed wrap; // sequence numbers wrapping around
  for (uint16_t k = 0; k < 8; ++k)
    wrap.voice(uint16_t(65532 + k), frames[k]).play(2);
  put(dir, "wrap", wrap);

  Seed share; // the share's sound in order, one lost and recovered from the next block
  for (uint16_t k = 0; k < 20; ++k) {
    if (k != 7)
      share.stream(k, blocks[k], blocks[k ? k - 1 : 0]);
    share.play();
  }
  put(dir, "share_sound", share);

  Seed busy; // both at once, bursts to the buffers' bound, and clocks that drift apart
  for (uint16_t k = 0; k < 10; ++k)
    busy.voice(k, frames[k]).stream(uint16_t(2 * k), blocks[2 * k], blocks[2 * k + 1]).play(2);
  busy.op(code(VOICE_BURST), 100, 120).op(code(STREAM_BURST), 100, 120).play(4);
  busy.op(code(VOICE_BURST, 0x40, 0x40), 230, 10).play(4);
  // Skews of -16, +15 and 0 (times 1/128 of a frame).
  busy.op(code(PACED, 0x80, 0xf8), 300, 31).op(code(PACED, 0x78, 0xf8), 400, 31);
  busy.op(code(PACED, 0, 0xf8), 500, 8);
  put(dir, "busy", busy);
}
