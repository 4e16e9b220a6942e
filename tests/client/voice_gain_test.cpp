// The microphone's adaptive gain on recorded speech and noise: no delay, slow rises, peaks at
// the headroom, loud input left alone and under full scale, the gain and noise caps.
#include "client/src/voice/talk/audio_processing.h"
#include "client/src/voice/talk/gain_controller.h"
#include "tests/client/voice_speech.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace tarvi_client::voice;

namespace {

double db(double x) {
  return 20.0 * std::log10(std::max(x, 1e-12));
}

double rms_db(const std::vector<float>& s, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i)
    sum += double(s[i]) * s[i];
  return 10.0 * std::log10(std::max(sum / double(to - from), 1e-24));
}

double peak(const std::vector<float>& s, std::size_t from, std::size_t to) {
  double p = 0;
  for (std::size_t i = from; i < to; ++i)
    p = std::max(p, double(std::abs(s[i])));
  return p;
}

// Whole blocks of `in` through a gain processor.
std::vector<float> through(GainProcessor& gain, std::vector<float> in) {
  in.resize(in.size() / BLOCK * BLOCK);
  for (std::size_t at = 0; at < in.size(); at += BLOCK)
    gain.process(std::span<float>(in).subspan(at, BLOCK));
  return in;
}

// Speech scaled so that the RMS of its voiced blocks (those within 30 dB of the loudest) is
// `level` dBFS.
std::vector<float> speech_at(double level) {
  static const std::vector<float> recorded =
      voice_test::spoken("The quick brown fox jumps over the lazy dog. A quiet voice far from "
                         "the microphone still wants to be heard by everybody in the room, so "
                         "the gain goes up slowly and stays there.");
  if (recorded.size() < BLOCK)
    return {};
  std::vector<double> blocks;
  for (std::size_t at = 0; at + BLOCK <= recorded.size(); at += BLOCK)
    blocks.push_back(rms_db(recorded, at, at + BLOCK));
  const double loudest = *std::max_element(blocks.begin(), blocks.end());
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t b = 0; b < blocks.size(); ++b)
    if (blocks[b] > loudest - 30) {
      sum += std::pow(10.0, blocks[b] / 10);
      ++n;
    }
  const double now = 10 * std::log10(sum / double(n));
  const float scale = static_cast<float>(std::pow(10.0, (level - now) / 20));
  std::vector<float> out = recorded;
  for (float& x : out)
    x *= scale;
  return out;
}

// The gain of every sample that is loud enough to tell, in dB; NaN elsewhere.
std::vector<double> sample_gains(const std::vector<float>& in, const std::vector<float>& out) {
  std::vector<double> g(out.size(), NAN);
  for (std::size_t i = 0; i < out.size(); ++i)
    if (std::abs(in[i]) > 1e-6f)
      g[i] = db(std::abs(double(out[i]) / in[i]));
  return g;
}

// Noise at `level` dBFS, over the speech when given.
std::vector<float> with_noise(std::vector<float> speech, double level, std::size_t n = 0) {
  speech.resize(std::max(speech.size(), n), 0.0f);
  auto floor = voice_test::noise(speech.size(), static_cast<float>(std::pow(10.0, level / 20)));
  for (std::size_t i = 0; i < speech.size(); ++i)
    speech[i] += floor[i];
  return speech;
}

TEST(VoiceGain, NoSampleIsHeldBack) {
  // An impulse over faint noise, and a chirp: both come out where they went in.
  auto impulse = with_noise({}, -70, 48000);
  impulse[30007] = 0.01f;
  std::vector<float> chirp(48000);
  for (std::size_t i = 0; i < chirp.size(); ++i) {
    const double t = double(i) / 48000;
    chirp[i] = 0.02f * static_cast<float>(std::sin(2 * M_PI * (100 * t + 3950 * t * t)));
  }
  for (const auto* in : {&impulse, &chirp}) {
    GainProcessor gain;
    const auto out = through(gain, *in);
    int best_lag = 999;
    double best = -1;
    for (int lag = -200; lag <= 200; ++lag) {
      double sum = 0;
      for (std::size_t i = 200; i + 200 < out.size(); ++i)
        sum += double((*in)[i]) * out[static_cast<std::size_t>(static_cast<int>(i) + lag)];
      if (sum > best) {
        best = sum;
        best_lag = lag;
      }
    }
    EXPECT_EQ(best_lag, 0) << (in == &impulse ? "impulse" : "chirp");
  }
}

// Quiet speech (about -40 dBFS) through a new processor, block by block, with what the
// controller knew after each block.
struct QuietSpeech {
  std::vector<float> in = speech_at(-40);
  std::vector<float> out = in;
  std::vector<bool> confident; // per block
  std::vector<double> gains;   // per sample

  QuietSpeech() {
    out.resize(out.size() / BLOCK * BLOCK);
    in.resize(out.size());
    GainProcessor gain;
    for (std::size_t at = 0; at < out.size(); at += BLOCK) {
      gain.process(std::span<float>(out).subspan(at, BLOCK));
      confident.push_back(gain.controller().confident());
    }
    gains = sample_gains(in, out);
  }
};

const QuietSpeech& quiet_speech() {
  static const QuietSpeech run;
  return run;
}

TEST(VoiceGain, QuietSpeechGetsTheInitialGainUntilItsLevelIsKnown) {
  const QuietSpeech& run = quiet_speech();
  ASSERT_GT(run.in.size(), 48000u * 6);
  // At least 400 ms of speech must pass before the level is trusted.
  std::size_t first_confident = run.confident.size();
  for (std::size_t b = 0; b < run.confident.size(); ++b)
    if (run.confident[b]) {
      first_confident = b;
      break;
    }
  ASSERT_LT(first_confident, 200u) << "the level of clear speech was never trusted";
  EXPECT_GE(first_confident, 40u);
  int checked = 0;
  for (std::size_t i = 0; i < first_confident * BLOCK; ++i)
    if (!std::isnan(run.gains[i])) {
      ASSERT_NEAR(run.gains[i], 15.0, 0.01) << "sample " << i;
      ++checked;
    }
  EXPECT_GT(checked, 48000 / 4);
}

TEST(VoiceGain, QuietSpeechRisesAtMostSixDbASecondAndSettlesWithPeaksAtTheHeadroom) {
  const QuietSpeech& run = quiet_speech();
  // Nowhere does the gain climb faster than 6 dB over any stretch of time: g - 6 dB/s * t
  // never goes above its lowest value so far.
  double lowest = INFINITY;
  double first = NAN, last = NAN;
  for (std::size_t i = 0; i < run.gains.size(); ++i) {
    if (std::isnan(run.gains[i]))
      continue;
    const double h = run.gains[i] - 6.0 * double(i) / 48000;
    ASSERT_LE(h, lowest + 0.01) << "sample " << i;
    lowest = std::min(lowest, h);
    first = std::isnan(first) ? run.gains[i] : first;
    last = run.gains[i];
  }
  EXPECT_GT(last, first + 2.0) << "quiet speech was not raised";
  // Once settled (the last four seconds) the loudest peak sits at the headroom, 5 dB under
  // full scale, and every second of speech reaches close to it.
  const std::size_t settled = run.out.size() - 48000 * 4;
  EXPECT_NEAR(db(peak(run.out, settled, run.out.size())), -5.0, 0.05);
  for (std::size_t at = settled; at + 48000 <= run.out.size(); at += 48000)
    EXPECT_GT(db(peak(run.out, at, at + 48000)), -9.0) << at;
}

TEST(VoiceGain, LoudInputIsNeverRaisedAndNeverReachesFullScale) {
  // As loud as the microphone goes: every sample from the first one at or above the headroom
  // on comes out no louder than it went in, and nothing reaches full scale.
  auto clip = [](std::vector<float> s) {
    for (float& x : s)
      x = std::clamp(x, -1.0f, 1.0f);
    return s;
  };
  std::vector<float> square(48000 * 2);
  for (std::size_t i = 0; i < square.size(); ++i)
    square[i] = (i / 60) % 2 ? 1.0f : -1.0f;
  const struct {
    const char* name;
    std::vector<float> in;
  } cases[] = {{"loud speech", clip(speech_at(-16))},
               {"speech clipped hard", clip(speech_at(-6))},
               {"full-scale square wave", square},
               {"full-scale noise", clip(with_noise({}, -3, 48000 * 2))}};
  for (const auto& k : cases) {
    GainProcessor gain;
    const auto out = through(gain, k.in);
    const auto gains = sample_gains(k.in, out);
    std::size_t i = 0;
    while (i < out.size() && std::abs(k.in[i]) < 0.5623f)
      ++i;
    ASSERT_LT(i, out.size()) << k.name;
    double most = -INFINITY;
    for (; i < out.size(); ++i)
      if (!std::isnan(gains[i]))
        most = std::max(most, gains[i]);
    EXPECT_LE(most, 1e-4) << k.name;
    EXPECT_LT(peak(out, 0, out.size()), 0.9) << k.name;
  }
}

TEST(VoiceGain, TheLimiterLetsGoAfterALoudBurst) {
  // A loud second of noise, then quiet speech: it is raised again, not held down.
  auto in = with_noise({}, -3, 48000);
  const auto quiet = speech_at(-40);
  in.insert(in.end(), quiet.begin(), quiet.end());
  GainProcessor gain;
  const auto out = through(gain, in);
  const auto gains = sample_gains(in, out);
  for (std::size_t i = 48000 + 48000 / 2; i < out.size(); ++i)
    if (!std::isnan(gains[i]))
      ASSERT_GE(gains[i], -0.01) << i;
  EXPECT_GT(db(peak(out, out.size() - 48000 * 2, out.size())), -12.0);
}

TEST(VoiceGain, TheGainStopsAtFiftyDb) {
  GainProcessor gain;
  auto in = speech_at(-75); // would want about 56 dB
  const auto out = through(gain, in);
  const auto gains = sample_gains(in, out);
  double most = -INFINITY;
  for (double g : gains)
    if (!std::isnan(g))
      most = std::max(most, g);
  EXPECT_NEAR(most, 50.0, 0.01);
  EXPECT_NEAR(gain.controller().gain_db(), 50.0, 0.01);
}

TEST(VoiceGain, NoiseIsNotRaisedAboveMinus50Dbfs) {
  // Noise alone, from its first block on: the initial gain while that keeps it under
  // -50 dBFS, less where not, and no boost at all for noise already louder.
  struct Case {
    double noise, out_db;
  };
  for (const Case& k : {Case{-80, -65}, Case{-60, -50}, Case{-55, -50}, Case{-35, -35}}) {
    GainProcessor gain;
    const auto out = through(gain, with_noise({}, k.noise, 48000 * 4));
    EXPECT_NEAR(rms_db(out, 0, out.size()), k.out_db, 0.2) << k.noise;
    EXPECT_LT(rms_db(out, 0, 48000 / 10), k.out_db + 0.5) << k.noise;
    EXPECT_FALSE(gain.controller().confident()) << "noise taken for speech at " << k.noise;
  }
  // Quiet speech over noise: raised only as far as keeps the pauses' noise at -50 dBFS.
  const auto speech = speech_at(-40);
  const auto in = with_noise(speech, -62);
  GainProcessor gain;
  const auto out = through(gain, in);
  double pause_energy = 0;
  std::size_t pause_blocks = 0;
  for (std::size_t at = 48000; at + BLOCK <= out.size(); at += BLOCK)
    if (rms_db(speech, at, at + BLOCK) < -90) {
      pause_energy += std::pow(10.0, rms_db(out, at, at + BLOCK) / 10);
      ++pause_blocks;
    }
  ASSERT_GT(pause_blocks, 50u);
  EXPECT_LE(10 * std::log10(pause_energy / double(pause_blocks)), -49.8);
  EXPECT_TRUE(gain.controller().confident());
  EXPECT_NEAR(gain.controller().gain_db(), 12.0, 0.5);
}

TEST(VoiceGain, ABlockThatIsNotANumberPassesAsSilence) {
  auto silent = speech_at(-40);
  silent.resize(48000 * 3);
  std::fill(silent.begin() + 48000, silent.begin() + 48000 + BLOCK, 0.0f);
  auto broken = silent;
  std::fill(broken.begin() + 48000, broken.begin() + 48000 + BLOCK / 2, NAN);
  std::fill(broken.begin() + 48000 + BLOCK / 2, broken.begin() + 48000 + BLOCK, INFINITY);
  GainProcessor a, b;
  EXPECT_EQ(through(a, broken), through(b, silent));
}

} // namespace
