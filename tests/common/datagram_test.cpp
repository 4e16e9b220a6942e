// Datagram layouts against hand-computed bytes, and the readers against cut or bent input.
#include "common/src/datagram/datagram_kind.h"
#include "common/src/datagram/resend_request.h"
#include "common/src/datagram/send_buffer.h"
#include "common/src/datagram/shard_header.h"
#include "common/src/datagram/share_sound_datagram.h"
#include "common/src/datagram/share_timing_datagram.h"
#include "common/src/datagram/viewer_report.h"
#include "common/src/datagram/voice_datagram.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace tarvi_common::datagram;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes bytes_of(std::span<const uint8_t> s) {
  return Bytes(s.begin(), s.end());
}

// Every proper prefix of a datagram that is longer than `keep` bytes.
template <typename Read> void expect_cut_short_dropped(const Bytes& whole, size_t keep, Read read) {
  // The cuts start at keep itself and stop one byte short of the whole, so a keep of 0 tries the
  // empty datagram too.
  for (size_t n = keep; n < whole.size(); ++n)
    EXPECT_FALSE(read(std::span(whole).first(n))) << "cut to " << n << " bytes";
}

} // namespace

TEST(Datagram, PrefixNamesKindAndSender) {
  // The sender is stored low byte first, so 0x34, 0x12 reads as 0x1234. Three bytes are enough for
  // a prefix, two are not, and 5 is accepted as a kind while 6 is refused.
  EXPECT_EQ(read_prefix(Bytes{5, 0x34, 0x12}), (Prefix{DatagramKind::ResendRequest, 0x1234}));
  EXPECT_EQ(read_prefix(Bytes{0, 1, 0, 9}), (Prefix{DatagramKind::Voice, 1}));
  EXPECT_FALSE(read_prefix(Bytes{0, 1}));
  EXPECT_FALSE(read_prefix(Bytes{6, 0, 0}));
  EXPECT_FALSE(read_prefix(Bytes{0xFF, 0, 0, 0, 0, 0, 0}));
}

TEST(Datagram, VoiceLayout) {
  // The end-of-burst marker: kind, peer, sequence, flag 1 and no packet.
  auto marker = write_voice_datagram({}, 0x0201, true, false, 0x0A0B);
  // The writer takes the sequence second and the peer last, but the peer comes first in the bytes:
  // 0x0A0B as 0B 0A, then 0x0201 as 01 02.
  EXPECT_EQ(*marker, (Bytes{0x00, 0x0B, 0x0A, 0x01, 0x02, 0x01}));

  const Bytes packet{0xF8, 0xFF, 0xFE};
  auto held = write_voice_datagram(packet, 65535, false, true, 7);
  // Flag 2 marks a held-back frame, as flag 1 marks the end of a burst. Peer 7 and sequence 65535
  // fill two bytes each whatever their value.
  EXPECT_EQ(*held, (Bytes{0x00, 0x07, 0x00, 0xFF, 0xFF, 0x02, 0xF8, 0xFF, 0xFE}));

  auto read = read_voice_datagram(*held);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->peer, 7);
  EXPECT_EQ(read->sequence, 65535);
  EXPECT_FALSE(read->last_of_burst);
  EXPECT_TRUE(read->held_back);
  EXPECT_EQ(bytes_of(read->packet), packet);

  auto end = read_voice_datagram(*marker);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->last_of_burst);
  EXPECT_TRUE(end->packet.empty());

  expect_cut_short_dropped(*marker, 0, read_voice_datagram);
  EXPECT_FALSE(read_voice_datagram(Bytes{0x01, 0, 0, 0, 0, 0})); // not voice
}

TEST(Datagram, ShardHeaderLayout) {
  ShardHeader h{0x0102, 3, 4, 0, 0, 0x0506, 0x0708, 0x090A0B0C, 0x0D0E0F10};
  Bytes payload{0xAA, 0xBB};
  Bytes out;
  // The shard index is passed separately: h.index is still 0 here, yet 0x1112 lands in bytes 6 and
  // 7. One header can so serve a run of shards. The index is set in h below before comparing,
  // since the reader does return it.
  write_video_datagram(out, h, 0x1112, payload);
  EXPECT_EQ(out, (Bytes{0x01, 0x02, 0x01, 0x03, 0x04, 0x00, 0x12, 0x11, 0x06, 0x05, 0x08,
                        0x07, 0x0C, 0x0B, 0x0A, 0x09, 0x10, 0x0F, 0x0E, 0x0D, 0xAA, 0xBB}));

  h.index = 0x1112;
  EXPECT_EQ(read_shard_header(out), h);

  // A resent copy differs from the first sending only in bit 0 of byte 5.
  Bytes resent;
  ShardHeader again = h;
  again.flags = SHARD_RESENT;
  write_video_datagram(resent, again, h.index, payload);
  ASSERT_EQ(resent.size(), out.size());
  // XOR leaves only the bits that differ, so the result must be zero everywhere but at the flags
  // byte, where it equals SHARD_RESENT.
  for (size_t i = 0; i < out.size(); ++i)
    EXPECT_EQ(resent[i] ^ out[i], i == SHARD_FLAGS_OFFSET ? SHARD_RESENT : 0) << i;

  // Only the 20 header bytes are cut here. The payload follows them without a length field of its
  // own.
  expect_cut_short_dropped(Bytes(out.begin(), out.begin() + SHARD_HEADER_BYTES), 0,
                           read_shard_header);
  out[0] = 0;
  EXPECT_FALSE(read_shard_header(out));
}

TEST(Datagram, ShareSoundLayout) {
  auto d = write_share_sound_datagram(0x0302, 0x0504, Bytes{1, 2, 3}, Bytes{9, 8});
  // Bytes 5 and 6 hold the length of the current packet, 3, low byte first. What follows those
  // three bytes is the previous packet, so it needs no length.
  EXPECT_EQ(*d, (Bytes{0x02, 0x02, 0x03, 0x04, 0x05, 0x03, 0x00, 1, 2, 3, 9, 8}));
  auto read = read_share_sound_datagram(*d);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->peer, 0x0302);
  EXPECT_EQ(read->sequence, 0x0504);
  EXPECT_EQ(bytes_of(read->current), (Bytes{1, 2, 3}));
  EXPECT_EQ(bytes_of(read->previous), (Bytes{9, 8}));

  // A length that takes every byte leaves no previous packet; one byte more is dropped.
  Bytes exact{0x02, 0, 0, 0, 0, 0x02, 0x00, 7, 7};
  ASSERT_TRUE(read_share_sound_datagram(exact));
  EXPECT_TRUE(read_share_sound_datagram(exact)->previous.empty());
  // The length now claims three bytes where two remain.
  exact[5] = 0x03;
  EXPECT_FALSE(read_share_sound_datagram(exact));
  EXPECT_FALSE(read_share_sound_datagram(Bytes{0x02, 0, 0, 0, 0, 0})); // 3 bytes after prefix
  // Seven bytes are the shortest valid form: a length of 0 and nothing after it.
  EXPECT_TRUE(read_share_sound_datagram(Bytes{0x02, 0, 0, 0, 0, 0, 0}));
}

TEST(Datagram, ShareTimingLayout) {
  auto d = write_share_timing_datagram(3, {300, UINT32_MAX});
  // The values are varints, seven bits a byte with the low bits first and the top bit meaning more
  // follow. 300 is 2 * 128 + 44, so it becomes 0x2C with the top bit set, 0xAC, and then 0x02.
  // UINT32_MAX needs five bytes, the last holding its top four bits, 0x0F.
  EXPECT_EQ(d, (Bytes{0x03, 0x03, 0x00, 0xAC, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
  EXPECT_EQ(read_share_timing_datagram(d), (ShareTiming{300, UINT32_MAX}));

  Bytes longer = d;
  longer.push_back(0xFF); // bytes after the second value are ignored
  EXPECT_EQ(read_share_timing_datagram(longer), (ShareTiming{300, UINT32_MAX}));
  expect_cut_short_dropped(d, 0, read_share_timing_datagram);
  // A fifth byte of 0x10 would set bit 32, which no 32-bit value can hold, so the reader refuses
  // it.
  EXPECT_FALSE(read_share_timing_datagram(Bytes{0x03, 0, 0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x10}));
}

TEST(Datagram, ViewerReportLayout) {
  // The first report of a watch: from viewer 7 to sharer 3, asking for a key picture.
  ViewerReport first{3, 0, true, {}, {}, {}, {}};
  // The sharer 3 and the 0 after it take one byte each, then 0x01 asks for the key picture. The
  // last four zeros are the tags of the absent optionals.
  EXPECT_EQ(write_viewer_report(7, first),
            (Bytes{0x04, 0x07, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}));

  // Fills in every optional and uses the largest integers, so that the varints reach their full
  // length and the size meets the stated maximum.
  ViewerReport full{65535,
                    255,
                    false,
                    U32Pair{UINT32_MAX, UINT32_MAX},
                    UINT32_MAX,
                    0.25f,
                    U32Pair{UINT32_MAX, UINT32_MAX}};
  Bytes widest = write_viewer_report(65535, full);
  EXPECT_EQ(widest.size(), VIEWER_REPORT_MAX_BYTES);
  EXPECT_EQ(read_viewer_report(widest), full);

  ViewerReport some{1, 2, false, U32Pair{10, 12}, 9, std::nullopt, U32Pair{0, 5000}};
  Bytes d = write_viewer_report(1, some);
  // A present optional is tag 1 and then its value: 01 0A 0C for the pair 10 and 12, 01 09 for the
  // 9. The single 00 is the missing fraction. 5000 is 39 * 128 + 8, hence 88 27.
  EXPECT_EQ(d, (Bytes{0x04, 0x01, 0x00, 0x01, 0x02, 0x00, 0x01, 0x0A, 0x0C, 0x01, 0x09, 0x00, 0x01,
                      0x00, 0x88, 0x27}));
  EXPECT_EQ(read_viewer_report(d), some);

  Bytes extra = d;
  extra.push_back(0x55); // bytes after a complete last field are accepted
  EXPECT_EQ(read_viewer_report(extra), some);

  Bytes bad_tag = write_viewer_report(7, first);
  bad_tag.back() = 0x02; // the last optional's tag
  EXPECT_FALSE(read_viewer_report(bad_tag));
  Bytes bad_bool = write_viewer_report(7, first);
  // Byte 5 is the key picture flag here because sharer 3 takes a single varint byte. Only 0 and 1
  // are valid for it.
  bad_bool[5] = 0x02;
  EXPECT_FALSE(read_viewer_report(bad_bool));
  expect_cut_short_dropped(widest, 0, read_viewer_report);
}

TEST(Datagram, ResendRequestLayout) {
  ResendRequest request{300, 1, 128, {{2, 3}, {5, 65535}}};
  Bytes d = write_resend_request(9, request);
  // After the three varints 300, 1 and 128 comes the number of ranges, 2, and then the pairs.
  // 65535 takes three bytes, FF FF 03. With the count in front, a cut between two ranges is
  // noticed as well.
  EXPECT_EQ(d, (Bytes{0x05, 0x09, 0x00, 0xAC, 0x02, 0x01, 0x80, 0x01, 0x02, 0x02, 0x03, 0x05, 0xFF,
                      0xFF, 0x03}));
  EXPECT_EQ(read_resend_request(d), request);
  expect_cut_short_dropped(d, 0, read_resend_request);

  // More ranges announced than the bytes hold, up to a count of 2^40: dropped, nothing reserved.
  for (uint8_t count_high : {0x03, 0x80}) {
    // With 0x80 the count runs over six bytes, and the closing 0x20 is shifted by 35 bits: 32 *
    // 2^35 = 2^40. With 0x03 the datagram is cut right after the count, so it announces three
    // ranges and holds none.
    Bytes lying{0x05, 0x09, 0x00, 0x01, 0x00, 0x00, count_high, 0x80, 0x80, 0x80, 0x80, 0x20};
    if (count_high == 0x03)
      lying.resize(7);
    EXPECT_FALSE(read_resend_request(lying));
  }
}

TEST(Datagram, SoundIsSentOnlyWhileTheQueueIsNearlyEmpty) {
  struct Case {
    uint64_t count, bytes;
    bool sent;
  };
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // Each datagram counts 32 bytes on top of its content: 65,472 + 32 = 65,504 still passes and one
  // byte more does not, while 2,000 * 32 + 2,000 = 66,000 shows that many small ones fill the
  // queue too. In the last row a plain sum would wrap to 31 and look nearly empty.
  const Case cases[] = {
      {0, 0, true},          {1, 65'472, true}, // used 65,504
      {1, 65'473, false},                       // used 65,505
      {2'000, 2'000, false},                    // used 66,000
      {max, 0, false},                          // saturates instead of wrapping round to "empty"
      {1, max, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(send_buffer_has_room(DATAGRAM_SEND_BUFFER, c.count, c.bytes), c.sent)
        << c.count << " datagrams of " << c.bytes << " bytes";
}
