// The plain pipeline's RTP: what one side packs, the other puts back together, and a picture
// with a packet missing is not passed on as whole.
#include "bench/rtp_hevc.h"

#include <gtest/gtest.h>

namespace {

using namespace tarvi_bench::rtp;

// A NAL unit of `size` bytes: a header of the given type (layer 0, temporal id 1), then bytes
// that count up.
std::vector<uint8_t> nal(uint8_t type, size_t size) {
  std::vector<uint8_t> out(size);
  out[0] = uint8_t(type << 1);
  out[1] = 1;
  for (size_t i = 2; i < size; ++i)
    out[i] = uint8_t(i * 7);
  return out;
}

std::vector<std::vector<uint8_t>>
packets_of(Packetizer& p, const std::vector<std::vector<uint8_t>>& nals, uint32_t timestamp) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < nals.size(); ++i)
    p.packetize(nals[i], timestamp, i + 1 == nals.size(), [&](std::span<const uint8_t> packet) {
      out.emplace_back(packet.begin(), packet.end());
    });
  return out;
}

std::vector<uint8_t> annex_b(const std::vector<std::vector<uint8_t>>& nals) {
  std::vector<uint8_t> out;
  for (const auto& n : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

TEST(RtpHevc, PicturesComeBackWholeAtTheirMarker) {
  // Units that fit, that just fit, that need two fragments, that need many.
  const std::vector<std::vector<std::vector<uint8_t>>> pictures = {
      {nal(32, 24), nal(33, 60), nal(34, 8), nal(19, 90'000)},
      {nal(1, MAX_PAYLOAD)},
      {nal(1, MAX_PAYLOAD + 1), nal(1, 3)},
      {nal(1, 2), nal(1, 5 * MAX_PAYLOAD)},
  };
  Packetizer packer(7);
  Assembler assembler;
  for (size_t k = 0; k < pictures.size(); ++k) {
    const auto packets = packets_of(packer, pictures[k], uint32_t(k * 1500));
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_LE(packets[i].size(), HEADER + MAX_PAYLOAD);
      auto unit = assembler.push(packets[i]);
      ASSERT_EQ(unit.has_value(), i + 1 == packets.size()) << "picture " << k << " packet " << i;
      if (unit) {
        EXPECT_TRUE(unit->intact);
        EXPECT_EQ(unit->timestamp, k * 1500);
        EXPECT_EQ(unit->data, annex_b(pictures[k])) << "picture " << k;
      }
    }
  }
  EXPECT_EQ(assembler.lost(), 0u);
}

TEST(RtpHevc, APictureThatLostAPacketIsNotWhole) {
  Packetizer packer(7);
  Assembler assembler;
  const auto first = packets_of(packer, {nal(1, 4 * MAX_PAYLOAD)}, 0);
  const auto second = packets_of(packer, {nal(1, 100), nal(1, 100)}, 1500);
  const auto third = packets_of(packer, {nal(1, 100)}, 3000);
  // The middle fragment of the first picture is lost; the first packet of the second too,
  // and with it nothing more is missing.
  std::vector<bool> whole;
  for (size_t i = 0; i < first.size(); ++i)
    if (i != 1)
      if (auto unit = assembler.push(first[i]))
        whole.push_back(unit->intact);
  EXPECT_EQ(whole, std::vector<bool>{false});
  auto unit = assembler.push(second[1]);
  ASSERT_TRUE(unit);
  EXPECT_FALSE(unit->intact);
  unit = assembler.push(third[0]);
  ASSERT_TRUE(unit);
  EXPECT_TRUE(unit->intact);
  EXPECT_EQ(unit->timestamp, 3000u);
  EXPECT_EQ(assembler.lost(), 2u);
}

TEST(RtpHevc, MalformedPacketsBreakNothingButTheirPicture) {
  Assembler assembler;
  const std::vector<std::vector<uint8_t>> bad = {
      {},                                                           // nothing
      {0x80, 0xe0, 0, 0},                                           // short of a header
      {0x40, 0xe0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 2, 1},             // not version 2
      {0x8f, 0xe0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 2, 1},             // more CSRCs than bytes
      {0x90, 0xe0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0xff, 0xff}, // an extension past the end
      {0xa0, 0xe0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 2, 1, 200},        // more padding than packet
      {0x80, 0xe0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 98, 1, 0x00},      // a fragment that never started
  };
  for (const auto& packet : bad) {
    const auto unit = assembler.push(packet);
    EXPECT_FALSE(unit && unit->intact);
  }
  // What follows is whole again once the sequence numbers run on from a packet that came.
  Packetizer packer(7);
  const auto a = packets_of(packer, {nal(1, 50)}, 4500);
  const auto b = packets_of(packer, {nal(1, 50)}, 6000);
  auto unit = assembler.push(a[0]);
  ASSERT_TRUE(unit);
  EXPECT_FALSE(unit->intact); // its sequence number does not follow the bad packets'
  unit = assembler.push(b[0]);
  ASSERT_TRUE(unit);
  EXPECT_TRUE(unit->intact);
  EXPECT_EQ(unit->data, annex_b({nal(1, 50)}));
}

} // namespace
