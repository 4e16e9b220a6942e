// The whole capture chain on recorded speech and noise: speech opens talk bursts, steady noise
// and the speakers' own echo do not.
#include "client/src/voice/capture.h"
#include "tests/client/voice_fake_audio.h"
#include "tests/client/voice_speech.h"

#include <gtest/gtest.h>

using namespace tarvi_client::voice;

namespace {

struct Chain {
  std::shared_ptr<voice_test::RecordingLink> link = std::make_shared<voice_test::RecordingLink>();
  std::shared_ptr<voice_test::RecordingEvents> events =
      std::make_shared<voice_test::RecordingEvents>();
  std::shared_ptr<SoundShared> shared = std::make_shared<SoundShared>(link, events, 1);
  CaptureState capture{shared, 1, false};
  std::vector<int> sent_at; // the frame index of every datagram

  explicit Chain(std::uint32_t rate = 48000, bool keep_noise = false) {
    shared->talk.emplace(rate, keep_noise);
    shared->may_send = true;
  }

  // Feeds the microphone 10 ms periods; `far` is what the speakers play meanwhile.
  void feed(const std::vector<float>& mic, std::uint32_t rate = 48000,
            const std::vector<float>* far = nullptr) {
    const std::size_t period = rate / 100;
    for (std::size_t at = 0; at + period <= mic.size(); at += period) {
      if (far && (at / period + 1) * 480 <= far->size())
        shared->echo.append(std::span(*far).subspan(at / period * 480, 480));
      on_capture_data(capture, std::span(mic).subspan(at, period));
      while (sent_at.size() < link->count())
        sent_at.push_back(static_cast<int>(at / period / 2));
    }
  }
};

std::vector<float> with_room_noise(std::vector<float> speech) {
  std::vector<float> out = voice_test::noise(48000, 0.001f); // a second before
  out.insert(out.end(), speech.begin(), speech.end());
  auto after = voice_test::noise(48000, 0.001f, 9);
  out.insert(out.end(), after.begin(), after.end());
  auto floor = voice_test::noise(out.size(), 0.001f, 11);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] += floor[i];
  return out;
}

TEST(VoiceGateOnSpeech, SpeechOpensBurstsAndSilenceClosesThem) {
  auto speech = voice_test::spoken("Hello there. This is a test of the voice gate, with a few "
                                   "words spoken in a row.");
  ASSERT_GT(speech.size(), 48000u);
  Chain chain;
  chain.feed(with_room_noise(speech));
  const int speech_frames = static_cast<int>(speech.size() / 960);
  ASSERT_FALSE(chain.sent_at.empty());
  // Most of the speech went out, and nothing from the silent second before it.
  EXPECT_GT(static_cast<int>(chain.link->count()), speech_frames * 7 / 10);
  EXPECT_GE(chain.sent_at.front(), 50 - 1);
  // The burst ended in the silence after it with an end marker, and the UI was told both ways.
  ASSERT_GE(chain.events->talking_events.size(), 2u);
  EXPECT_EQ(chain.events->talking_events.front(), (std::pair<std::uint16_t, bool>{1, true}));
  EXPECT_EQ(chain.events->talking_events.back(), (std::pair<std::uint16_t, bool>{1, false}));
  EXPECT_EQ(chain.link->sent.back()[5] & 1, 1);
}

TEST(VoiceGateOnSpeech, SpeechAt44100HzIsConvertedAndGatedAlike) {
  auto speech = voice_test::spoken("Testing one two three, testing.", 44100);
  ASSERT_GT(speech.size(), 44100u / 2);
  std::vector<float> mic = voice_test::noise(44100, 0.001f);
  mic.insert(mic.end(), speech.begin(), speech.end());
  Chain chain(44100);
  chain.feed(mic, 44100);
  EXPECT_GT(static_cast<int>(chain.link->count()), static_cast<int>(speech.size() / 882) / 2);
}

TEST(VoiceGateOnSpeech, SteadyNoiseNeverOpensABurst) {
  for (float level : {0.003f, 0.03f, 0.1f}) {
    Chain chain;
    chain.feed(voice_test::noise(48000 * 4, level));
    EXPECT_EQ(chain.link->count(), 0u) << level;
    EXPECT_TRUE(chain.events->talking_events.empty()) << level;
  }
}

TEST(VoiceGateOnSpeech, TheSpeakersEchoAloneDoesNotOpenABurst) {
  auto speech = voice_test::spoken("Somebody else is talking now, and the speakers play it "
                                   "loudly into the room for a while.");
  // The far end plays; the microphone hears it 20 ms later at half the level, over room noise.
  std::vector<float> far(48000, 0.0f);
  far.insert(far.end(), speech.begin(), speech.end());
  far.insert(far.end(), speech.begin(), speech.end());
  std::vector<float> mic = voice_test::noise(far.size(), 0.001f);
  for (std::size_t i = 960; i < far.size(); ++i)
    mic[i] += 0.5f * far[i - 960];
  Chain chain;
  chain.feed(mic, 48000, &far);
  Chain unaware; // the same microphone without the far end: it would open
  unaware.feed(mic);
  EXPECT_GT(unaware.link->count(), speech.size() / 960);
  // After the canceller has learnt the room (the first pass of the speech), the echo stays shut.
  int late = 0;
  for (int f : chain.sent_at)
    late += f > static_cast<int>((48000 + speech.size()) / 960) ? 1 : 0;
  EXPECT_LT(late, static_cast<int>(speech.size() / 960) / 10);
}

// Resting speakers write no far end: the canceller hears silence meanwhile, block by block, and
// when they play again, their echo stays shut out as before the rest.
TEST(VoiceGateOnSpeech, TheSpeakersEchoStaysShutAfterTheyRested) {
  auto speech = voice_test::spoken("Somebody else is talking now, and the speakers play it "
                                   "loudly into the room for a while.");
  auto echo_of = [](const std::vector<float>& far) {
    std::vector<float> mic = voice_test::noise(far.size(), 0.001f, 3);
    for (std::size_t i = 960; i < far.size(); ++i)
      mic[i] += 0.5f * far[i - 960];
    return mic;
  };
  std::vector<float> far(48000, 0.0f);
  far.insert(far.end(), speech.begin(), speech.end());
  Chain chain;
  chain.feed(echo_of(far), 48000, &far); // the canceller learns the room
  const std::size_t learnt = chain.link->count();
  chain.shared->echo.rest();
  chain.feed(voice_test::noise(3 * 48000, 0.001f, 4)); // three seconds of resting speakers
  EXPECT_EQ(chain.link->count(), learnt);
  // The speakers wake with the next words: the far end is written again from the start.
  std::vector<float> again(speech);
  again.insert(again.end(), 48000, 0.0f);
  chain.feed(echo_of(again), 48000, &again);
  EXPECT_LT(chain.link->count() - learnt, speech.size() / 960 / 10);
}

// A silent device with silent speakers rests the canceller and the detectors; sound at either
// end wakes them, and speech after a long digital silence is gated as ever.
TEST(VoiceGateOnSpeech, DigitalSilenceRestsTheProcessorsUntilEitherEndSounds) {
  Chain chain;
  const TalkState* talk = &*chain.shared->talk;
  const std::vector<float> silence(48000, 0.0f);
  chain.feed(silence, 48000, &silence);
  EXPECT_EQ(chain.capture.settled, talk);
  // The far end plays while the microphone stays silent: the canceller hears it.
  std::vector<float> far = voice_test::noise(4800, 0.1f);
  chain.feed(std::vector<float>(4800, 0.0f), 48000, &far);
  EXPECT_EQ(chain.capture.settled, nullptr);
  chain.feed(silence, 48000, &silence);
  EXPECT_EQ(chain.capture.settled, talk);
  EXPECT_EQ(chain.link->count(), 0u);

  auto speech = voice_test::spoken("Hello again, after a long and perfectly silent while.");
  chain.feed(with_room_noise(speech));
  EXPECT_EQ(chain.capture.settled, nullptr);
  ASSERT_FALSE(chain.sent_at.empty());
  EXPECT_GT(static_cast<int>(chain.link->count()), static_cast<int>(speech.size() / 960) * 7 / 10);
  EXPECT_GE(chain.sent_at.front(), 50 - 1); // nothing from the room noise before the speech
  EXPECT_EQ(chain.events->talking_events.back(), (std::pair<std::uint16_t, bool>{1, false}));
}

} // namespace
