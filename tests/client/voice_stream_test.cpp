// The share's sound: the sender's encoder and the watcher's drift-corrected playback.
#include "client/src/voice/stream/audience_sound.h"
#include "client/src/voice/stream/share_sound_encoder.h"
#include "client/src/voice/stream/stream_speaker.h"
#include "tests/client/voice_fixtures.h"

#include <cmath>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

using namespace tarvi_client::voice;
using Frame = StreamSpeaker::Frame;

namespace {

struct Link : VoiceLink {
  std::vector<std::vector<std::uint8_t>> sent;
  void send_unless_full(tarvi_common::wire::SharedBytes d) override { sent.push_back(*d); }
};
struct Audience : SoundAudience {
  std::optional<float> worst;
  std::optional<float> worst_sound_loss() override { return worst; }
};

std::uint16_t seq_of(const std::vector<std::uint8_t>& d) {
  return d[3] | (d[4] << 8);
}
std::size_t len_of(const std::vector<std::uint8_t>& d) {
  return d[5] | (d[6] << 8);
}

TEST(ShareSoundEncoder, CutsBlocksAndOnlyCodesForViewersWhoWantSound) {
  auto audience = std::make_shared<Audience>();
  auto link = std::make_shared<Link>();
  ShareSoundEncoder enc(audience, link, 9);
  auto sound = voice_test::tone(1000, 440, 0.3f, 0, 2); // 2,000 values

  enc.push(std::span(sound).first(1000)); // nobody wants sound: dropped, numbering waits
  EXPECT_TRUE(link->sent.empty());
  EXPECT_EQ(enc.sequence(), 0);

  audience->worst = 0.0f;
  enc.push(std::span(sound).first(1000)); // one block of 960, 40 values wait
  ASSERT_EQ(link->sent.size(), 1u);
  EXPECT_EQ(link->sent[0][0], 2);
  EXPECT_EQ(link->sent[0][1], 9);
  EXPECT_EQ(link->sent[0].size(), 7 + len_of(link->sent[0])); // no repeated packet
  enc.push(std::span(sound).subspan(1000, 920));              // completes the waiting block
  ASSERT_EQ(link->sent.size(), 2u);
  EXPECT_EQ(seq_of(link->sent[1]), 1);

  audience->worst = 0.0021f; // losses: the previous packet rides along
  enc.push(std::span(sound).first(960));
  ASSERT_EQ(link->sent.size(), 3u);
  EXPECT_GT(link->sent[2].size(), 7 + len_of(link->sent[2]));
}

TEST(ShareSoundEncoder, SilenceIsSentFor20BlocksAfterSoundAndNeverBefore) {
  auto audience = std::make_shared<Audience>();
  audience->worst = 0.5f;
  auto link = std::make_shared<Link>();
  ShareSoundEncoder enc(audience, link, 1);
  std::vector<float> silence(960, 0.0f);
  silence[5] = 0.00001f; // at the threshold: still silent
  enc.push(silence);
  EXPECT_TRUE(link->sent.empty());
  auto sound = voice_test::tone(480, 440, 0.3f, 0, 2);
  enc.push(sound);
  for (int i = 0; i < 25; ++i)
    enc.push(silence);
  EXPECT_EQ(link->sent.size(), 1u + 20u);
  EXPECT_EQ(enc.sequence(), 27); // every block took a number
  std::vector<float> barely(960, 0.0f);
  barely[0] = 0.0000101f;
  enc.push(barely);
  ASSERT_EQ(link->sent.size(), 22u);
  EXPECT_EQ(link->sent.back().size(), 7 + len_of(link->sent.back())); // no repeat after a pause
  // The share is gone: nothing more.
  audience.reset();
  enc.push(sound);
  EXPECT_EQ(link->sent.size(), 22u);
}

// Feeds a watched stream its packets as a sharer's clock `rate` times ours would, 10 ms apart.
struct Watch {
  StreamSpeaker speaker;
  OpusEncoderPtr enc = make_share_encoder();
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<Frame> played;

  std::vector<std::uint8_t> packet(std::size_t k) {
    while (packets.size() <= k)
      packets.push_back(
          encode(enc.get(), voice_test::tone(480, 330, 0.3f, packets.size() * 480, 2), 480, 500));
    return packets[k];
  }
  void play(std::size_t frames) {
    std::vector<Frame> out(frames, Frame{0, 0});
    speaker.play_stream(out);
    played.insert(played.end(), out.begin(), out.end());
  }
};

TEST(StreamSpeaker, StartsAfter40msFadingInAndRepairsOneLossFromTheRepeat) {
  Watch w;
  for (std::size_t k = 0; k < 3; ++k)
    w.speaker.insert_stream(static_cast<std::uint16_t>(k), w.packet(k), {});
  w.play(480);
  EXPECT_EQ(w.speaker.state(), StreamSpeaker::State::Waiting); // 1,440 of 1,920 buffered
  w.speaker.insert_stream(3, w.packet(3), {});
  w.speaker.insert_stream(5, w.packet(5), w.packet(4)); // 4 was lost, 5 repeats it
  w.play(480);
  EXPECT_EQ(w.speaker.state(), StreamSpeaker::State::Playing);
  EXPECT_LT(std::fabs(w.played[480][0]), 0.01); // fades in from silence
  for (int i = 0; i < 6; ++i)
    w.play(480);
  // Packet 4 came from the repeat: the level holds through its slot with nothing made up.
  double energy = 0;
  for (std::size_t i = 480 * 4; i < 480 * 6; ++i)
    energy += w.played[i][0] * w.played[i][0];
  EXPECT_NEAR(std::sqrt(energy / 960), 0.3 / std::sqrt(2.0), 0.05);
}

TEST(StreamSpeaker, FollowsAFasterSharerClockWithoutSkipping) {
  Watch w;
  // The sharer's clock runs 1 % fast: packets come every 475.2 of our frames.
  double due = 0;
  std::size_t k = 0;
  double correction_seen = 0;
  for (std::size_t t = 0; t < 48000 * 3; t += 480) {
    while (due <= t) {
      w.speaker.insert_stream(static_cast<std::uint16_t>(k), w.packet(k % 50), {});
      ++k;
      due += 480 / 1.01;
    }
    correction_seen = std::max(correction_seen, w.speaker.drift_correction());
    w.play(480);
  }
  EXPECT_GE(correction_seen, 0.005);
  EXPECT_EQ(w.speaker.state(), StreamSpeaker::State::Playing);
  EXPECT_LT(w.speaker.buffered(), 40u); // it kept up instead of piling up
}

TEST(StreamSpeaker, VolumeFadesAndSilenceEndsInWaiting) {
  Watch w;
  for (std::size_t k = 0; k < 5; ++k)
    w.speaker.insert_stream(static_cast<std::uint16_t>(k), w.packet(k), {});
  w.play(480);
  {
    std::lock_guard lock(w.speaker.lock);
    w.speaker.set_volume(0.0f);
  }
  w.play(960);
  EXPECT_LT(w.speaker.gain(), 0.5f);
  EXPECT_GT(w.speaker.gain(), 0.2f); // a smooth fade, not a cut
  // The sharer stops sending: at most three made-up packets, then waiting again.
  for (int i = 0; i < 10; ++i)
    w.play(480);
  EXPECT_EQ(w.speaker.state(), StreamSpeaker::State::Waiting);
  EXPECT_EQ(w.speaker.stream_clock(), 480u * 13u);
}

} // namespace

namespace {

TEST(ShareSoundEncoder, OnlyViewersWhoWantSoundCountForTheRepeat) {
  auto audience = std::make_shared<tarvi_common::video::Audience>(nullptr);
  AudienceSound sound(audience);
  EXPECT_FALSE(sound.worst_sound_loss());
  audience->viewers.resize(3);
  audience->viewers[0].sound = true;
  audience->viewers[0].loss = 0.0021f;
  audience->viewers[1].loss = 0.5f; // no sound wish: passed over
  audience->viewers[2].sound = true;
  audience->viewers[2].loss = NAN;
  EXPECT_EQ(sound.worst_sound_loss(), 0.0021f);
}

} // namespace
