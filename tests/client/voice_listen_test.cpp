// Playback of members' voices: jitter buffer, repair, splicing, mixing and the limiter.
#include "client/src/voice/listen/conceal.h"
#include "client/src/voice/listen/speaker.h"
#include "client/src/voice/playback.h"
#include "tests/client/voice_fixtures.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace tarvi_client::voice;
using voice_test::rms;

namespace {

// Plays `frames` output samples on a fake clock that the test advances.
struct Clocked {
  Speaker speaker = Speaker::new_voice();
  std::uint64_t clock = 0;
  std::vector<float> played;

  std::vector<float> play(std::size_t frames) {
    std::vector<float> mix(frames, 0.0f);
    speaker.play_into(mix, clock);
    clock += frames;
    played.insert(played.end(), mix.begin(), mix.end());
    return mix;
  }
};

TEST(VoiceSpeaker, WaitsForTheDelayTargetCountingTheFirstFramesWait) {
  auto packets = voice_test::voice_packets(4);
  Clocked c;
  c.speaker.insert_voice(0, false, false, packets[0], c.clock);
  EXPECT_EQ(c.speaker.delay_target(), 480);      // one offset: no spread, the lower bound
  EXPECT_LT(rms(c.play(240).data(), 240), 1e-6); // waited 0 of 480 samples
  EXPECT_LT(rms(c.play(240).data(), 240), 1e-6); // waited 240
  EXPECT_EQ(c.speaker.state(), Speaker::State::Waiting);
  c.play(240); // waited 480: playing starts from the lowest sequence
  EXPECT_EQ(c.speaker.state(), Speaker::State::Playing);
  EXPECT_EQ(c.speaker.next(), 1);
}

TEST(VoiceSpeaker, DelayTargetFollowsTheSpreadOfArrivals) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> lateness; // arrival time minus the frame's own time
    std::int64_t target;
  };
  const Case cases[] = {
      {"steady", {0, 0, 0, 0}, 480},
      {"one late frame of 30 ms", {0, 0, 1440, 0, 0}, 1440},
      {"huge spread is capped", {0, 20000, 0, 0}, 12000},
  };
  for (const Case& k : cases) {
    Speaker s = Speaker::new_voice();
    for (std::size_t i = 0; i < k.lateness.size(); ++i)
      s.insert_voice(static_cast<std::uint16_t>(i), false, false, {},
                     static_cast<std::uint64_t>(100000 + std::int64_t(i) * 960 + k.lateness[i]));
    EXPECT_EQ(s.delay_target(), k.target) << k.name;
  }
  // Held-back frames do not count, and a jump of a second starts the estimate over.
  Speaker s = Speaker::new_voice();
  s.insert_voice(0, false, false, {}, 100000);
  s.insert_voice(1, false, true, {}, 100000 + 5000);
  EXPECT_EQ(s.delay_target(), 480);
  s.insert_voice(2, false, false, {}, 100000 + 2 * 960 + 2000);
  EXPECT_EQ(s.delay_target(), 2000);
  s.insert_voice(3, false, false, {}, 100000 + 3 * 960 + 2000 + 48001);
  EXPECT_EQ(s.delay_target(), 480);
}

TEST(VoiceSpeaker, RebuildsOneLostFrameFromTheNextPacketsErrorCorrection) {
  auto packets = voice_test::voice_packets(8);
  auto run = [&](std::vector<int> lost) {
    Clocked c;
    for (int k = 0; k < 8; ++k)
      if (std::find(lost.begin(), lost.end(), k) == lost.end())
        c.speaker.insert_voice(static_cast<std::uint16_t>(k), false, false, packets[k], 0);
    for (int i = 0; i < 16; ++i)
      c.play(480);
    return c;
  };
  Clocked whole = run({});
  Clocked fec = run({3});
  EXPECT_EQ(fec.speaker.concealed(), 0u);
  EXPECT_GT(fec.speaker.loss(), 0.0f);
  // The rebuilt frame sits where frame 3 was, without a gap: its level is the tone's.
  const std::size_t at = 3 * 960;
  EXPECT_NEAR(rms(fec.played.data() + at, 960), rms(whole.played.data() + at, 960), 0.05);
  EXPECT_EQ(fec.played.size(), whole.played.size());
}

TEST(VoiceSpeaker, ConcealsUpToFourFramesFadingOutThenStopsAndRewindsLateFrames) {
  auto packets = voice_test::voice_packets(10);
  Clocked c;
  for (int k = 0; k < 3; ++k)
    c.speaker.insert_voice(static_cast<std::uint16_t>(k), false, false, packets[k], 0);
  for (int i = 0; i < 6; ++i)
    c.play(480); // three real frames played out
  ASSERT_EQ(c.speaker.next(), 3);
  const double level = rms(c.played.data() + 960, 960);
  auto first = c.play(960);  // made up: faded by 1 - i/4800
  auto second = c.play(960); // 1 - i/3840
  EXPECT_EQ(c.speaker.concealed(), 2u);
  EXPECT_EQ(c.speaker.rewindable(), 2u);
  EXPECT_GT(rms(first.data(), 960), 0.5 * level);
  EXPECT_LT(rms(second.data() + 480, 480), rms(first.data() + 480, 480));

  // Frame 3 comes after all: it takes the place of the made-up frames.
  c.speaker.insert_voice(3, false, false, packets[3], c.clock);
  EXPECT_EQ(c.speaker.next(), 3);
  EXPECT_EQ(c.speaker.concealed(), 0u);
  c.play(960);
  EXPECT_EQ(c.speaker.next(), 4);

  // Nothing more: frames 4 to 8 are made up, the fifth fading to nothing, then playing stops.
  std::vector<float> fifth;
  for (int i = 0; i < 5; ++i)
    fifth = c.play(960);
  EXPECT_EQ(c.speaker.concealed(), 5u);
  EXPECT_LT(std::fabs(fifth[959]), 0.01);
  c.play(960);
  EXPECT_EQ(c.speaker.state(), Speaker::State::Idle);
  // A frame already played is dropped; one whose place was only made up may still play.
  c.speaker.insert_voice(3, false, false, packets[3], c.clock);
  EXPECT_EQ(c.speaker.buffered(), 0u);
  c.speaker.insert_voice(5, false, false, packets[5], c.clock);
  EXPECT_EQ(c.speaker.buffered(), 1u);
}

TEST(VoiceSpeaker, EndOfBurstMarkerPlaysOutAndGoesIdle) {
  auto packets = voice_test::voice_packets(2);
  Clocked c;
  c.speaker.insert_voice(0, false, false, packets[0], 0);
  c.speaker.insert_voice(1, false, false, packets[1], 0);
  c.speaker.insert_voice(2, true, false, {}, 0);
  c.play(960);
  c.play(960);
  c.play(960);
  EXPECT_EQ(c.speaker.state(), Speaker::State::Idle);
  EXPECT_EQ(c.speaker.concealed(), 0u);
  EXPECT_GT(rms(c.played.data() + 960, 960), 0.1);
  EXPECT_LT(rms(c.played.data() + 2 * 960, 960), 1e-6); // nothing made up after the end
}

TEST(VoiceSpeaker, SplicesWhenFarBehindAndDropsFramesTooLate) {
  auto packets = voice_test::voice_packets(40);
  Clocked c;
  c.speaker.insert_voice(0, false, false, packets[0], 0);
  c.play(960);
  c.play(960);
  ASSERT_EQ(c.speaker.state(), Speaker::State::Playing);
  // Thirty frames arrive at once: 600 ms buffered against a target well below.
  for (int k = 1; k < 31; ++k)
    c.speaker.insert_voice(static_cast<std::uint16_t>(k), false, false, packets[k], c.clock);
  std::size_t samples = 0;
  for (int i = 0; i < 20; ++i)
    samples += c.play(960).size();
  // Twenty outputs of 960 consumed more than twenty frames: frames were shortened.
  EXPECT_GT(c.speaker.next(), 22);
  // A frame behind `next` that nothing made up in its place is too late.
  const std::size_t before = c.speaker.buffered();
  c.speaker.insert_voice(5, false, false, packets[5], c.clock);
  EXPECT_EQ(c.speaker.buffered(), before);
}

TEST(VoiceSpeaker, SequenceDistanceSaturatesInsteadOfWrapping) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t a, b, want;
  };
  for (auto c : {Case{7, 3, 4}, Case{3, 7, -4}, Case{lo, 5, lo}, Case{lo, -5, lo + 5},
                 Case{hi, -1, hi}, Case{5, lo, hi}})
    EXPECT_EQ(sequence_distance(c.a, c.b), c.want) << c.a << " - " << c.b;
}

TEST(VoiceRepair, SpliceAndConcealFollowThePitch) {
  // A 200 Hz tone has a period of 240 samples: the splice drops one period.
  std::vector<float> w = voice_test::tone(960, 200.0, 0.5f);
  EXPECT_EQ(splice_frame(w), 480u); // the best lag on equal values is the larger: 2 periods
  EXPECT_EQ(w.size(), 480u);
  std::vector<float> quiet = voice_test::tone(960, 200.0, 0.001f);
  EXPECT_EQ(splice_frame(quiet), 480u);
  std::vector<float> noise(960);
  unsigned seed = 7;
  for (float& x : noise)
    x = static_cast<float>((seed = seed * 1103515245 + 12345) >> 16 & 0x7fff) / 32768.0f - 0.5f;
  std::vector<float> kept = noise;
  EXPECT_EQ(splice_frame(noise), 0u);
  EXPECT_EQ(noise, kept);

  // Concealment continues the tone where it left off.
  std::vector<float> h = voice_test::tone(1920, 200.0, 0.5f);
  std::vector<float> more = conceal_samples(h, 960);
  std::vector<float> truth = voice_test::tone(960, 200.0, 0.5f, 1920);
  for (std::size_t i = 0; i < 960; i += 37)
    EXPECT_NEAR(more[i], truth[i], 0.02) << i;
}

TEST(VoiceRepair, LimiterKeepsTheMixBelowFullScale) {
  const std::pair<float, float> cases[] = {{0.0f, 0.0f},     {0.8f, 0.8f},       {-0.5f, -0.5f},
                                           {1.5f, 0.99966f}, {-1.5f, -0.99966f}, {100.0f, 1.0f}};
  for (auto [in, out] : cases)
    EXPECT_NEAR(limit(in), out, 1e-4) << in;
  EXPECT_LT(limit(1.5f), 1.0f);
}

TEST(VoicePlayback, MixesSpeakersIntoTheDeviceChannelsAndTheEchoReference) {
  auto shared = std::make_shared<SoundShared>(nullptr, nullptr, 1);
  auto packets = voice_test::voice_packets(20, 220.0, 0.3f);
  {
    std::lock_guard lock(shared->speakers_lock);
    for (std::uint16_t peer : {7, 8}) {
      auto [it, _] = shared->speakers.map.emplace(peer, Speaker::new_voice());
      for (int k = 0; k < 20; ++k)
        it->second.insert_voice(static_cast<std::uint16_t>(k), false, false, packets[k], 0);
    }
  }
  for (std::uint16_t channels : {1, 6}) {
    PlaybackState state{shared, channels, {}, {}};
    std::vector<float> out(480 * channels, 0.0f);
    for (int i = 0; i < 4; ++i) {
      std::fill(out.begin(), out.end(), 0.0f);
      on_playback_data(state, out);
    }
    double energy = 0;
    for (std::size_t f = 0; f < 480; ++f) {
      if (channels == 6) {
        EXPECT_EQ(out[f * 6], out[f * 6 + 1]);
        for (int c = 2; c < 6; ++c)
          ASSERT_EQ(out[f * 6 + c], 0.0f);
      }
      energy += out[f * channels] * out[f * channels];
      ASSERT_LT(std::fabs(out[f * channels]), 1.0f);
    }
    // Two speakers of the same tone at unity gain: about twice one tone's RMS.
    EXPECT_NEAR(std::sqrt(energy / 480), 2 * 0.3 / std::sqrt(2.0), 0.08) << channels;
  }
  EXPECT_EQ(shared->echo.size(), 8u * 480u);
  std::vector<float> lots(20000, 0.1f);
  shared->echo.append(lots);
  EXPECT_EQ(shared->echo.size(), EchoReference::CAPACITY);
}

// A burst's playout: one 20 ms frame every second 10 ms period, each played at once; returns
// the periods from its first frame to the first sound.
int play_burst(SoundShared& shared, PlaybackState& state, std::int64_t first_sequence,
               const std::vector<std::vector<std::uint8_t>>& packets) {
  std::vector<float> out(480 * 2);
  int sound_at = -1;
  for (int p = 0; p < static_cast<int>(packets.size()) * 2 + 8; ++p) {
    if (p % 2 == 0 && p / 2 < static_cast<int>(packets.size())) {
      const std::size_t k = static_cast<std::size_t>(p / 2);
      {
        std::lock_guard lock(shared.speakers_lock);
        auto [it, _] = shared.speakers.map.try_emplace(7, Speaker::new_voice());
        it->second.insert_voice(static_cast<std::uint16_t>(first_sequence + p / 2),
                                k + 1 == packets.size(), false, packets[k],
                                shared.speakers.at(std::chrono::steady_clock::now()));
      }
      shared.speakers_rest->wake();
    }
    std::fill(out.begin(), out.end(), 0.0f);
    on_playback_data(state, out);
    EXPECT_FALSE(shared.echo.resting()) << p; // nothing rests while a burst plays out
    if (sound_at < 0 && rms(out.data(), out.size()) > 1e-4)
      sound_at = p;
  }
  return sound_at;
}

// Silence with nothing buffered lets the speakers rest; while they rest, the playout clock goes
// on in time, so the next burst, whose sequence numbers went on at the sender, starts as soon
// after its arrival as the first did and learns no extra delay from the pause.
TEST(VoicePlayback, SpeakersRestInSilenceAndKeepTimeForTheNextBurst) {
  auto shared = std::make_shared<SoundShared>(nullptr, nullptr, 1);
  PlaybackState state{shared, 2, {}, {}};
  const auto packets = voice_test::voice_packets(10);
  const int first_sound = play_burst(*shared, state, 0, packets);
  ASSERT_GE(first_sound, 0);
  std::int64_t target = 0;
  {
    std::lock_guard lock(shared->speakers_lock);
    target = shared->speakers.map.at(7).delay_target();
  }

  std::vector<float> out(480 * 2);
  int idle = 0;
  while (!shared->echo.resting() && idle < 100) {
    std::fill(out.begin(), out.end(), 0.0f);
    on_playback_data(state, out);
    ++idle;
  }
  ASSERT_TRUE(shared->echo.resting());
  EXPECT_LE(idle, static_cast<int>(PLAYBACK_IDLE_PERIODS_BEFORE_REST) + 2);
  // The stream now rests for 600 ms: no periods are played, and the sender's sequence goes on.
  std::uint64_t played = 0;
  {
    std::lock_guard lock(shared->speakers_lock);
    ASSERT_TRUE(shared->speakers.resting_since);
    *shared->speakers.resting_since -= std::chrono::milliseconds(600);
    played = shared->speakers.clock;
  }
  const auto next_sequence = static_cast<std::int64_t>((played + 600 * 48) / VOICE_FRAME);
  const int second_sound = play_burst(*shared, state, next_sequence, packets);
  EXPECT_EQ(second_sound, first_sound);
  std::lock_guard lock(shared->speakers_lock);
  EXPECT_EQ(shared->speakers.map.at(7).delay_target(), target);
  EXPECT_GE(shared->speakers.clock, played + 600 * 48);
}

} // namespace
