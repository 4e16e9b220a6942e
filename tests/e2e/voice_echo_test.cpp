// Echo cancellation on a real PulseAudio server: the speakers' sink is looped straight into
// the microphone (its monitor), and the cleaned microphone signal must be far below what the
// speakers played.
#include "client/src/voice/codec/opus_codec.h"
#include "client/src/voice/playback.h"
#include "client/src/voice/talk/audio_processing.h"
#include "platform/src/audio/devices.h"
#include "platform/src/audio/stream.h"
#include "tests/client/voice_speech.h"
#include "tests/platform/pulse_server.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace tarvi_client::voice;
using namespace std::chrono_literals;

namespace {

// Both name and direction must match; a failed device listing and a missing device both give
// nullopt, so the caller checks only once.
std::optional<tarvi::audio::Device> find(const std::string& name, bool input) {
  auto devices = tarvi::audio::list_devices();
  if (devices)
    for (const auto& d : *devices)
      if (d.name == name && d.input == input)
        return d;
  return std::nullopt;
}

TEST(VoiceEcho, TheCancellerRemovesAtLeast20dBOfTheSpeakersSound) {
  ASSERT_TRUE(tarvi_test::ensure_pulse_server());
  tarvi_test::NullSink room("tarvi_echo_room", 48000, 1);
  ASSERT_TRUE(room.ok());
  auto speakers = find(room.name(), false);
  auto microphone = find(room.monitor(), true);
  ASSERT_TRUE(speakers && microphone);

  // A member's speech, as Opus frames in the member's speaker.
  auto speech = voice_test::spoken("The other member talks for a while, so that the echo "
                                   "canceller hears enough of the room to learn it. Then it "
                                   "goes on talking, and we measure what is left.");
  // The sums skip the first three seconds, so more than four seconds (192,000 samples) leave at
  // least about one to measure.
  ASSERT_GT(speech.size(), 48000u * 4);
  auto shared = std::make_shared<SoundShared>(nullptr, nullptr, 1);
  {
    auto enc = make_voice_encoder();
    std::lock_guard lock(shared->speakers_lock);
    auto& s = shared->speakers.map.emplace(2, Speaker::new_voice()).first->second;
    // Only whole frames of 960 samples (20 ms) are encoded and a shorter tail is dropped: 2,000
    // samples give frames 0 and 1, at timestamps 0 and 960, and leave 80 unused.
    for (std::size_t k = 0; (k + 1) * 960 <= speech.size(); ++k)
      s.insert_voice(static_cast<std::uint16_t>(k), false, false,
                     encode(enc.get(), std::span(speech).subspan(k * 960, 960), 960, 506),
                     static_cast<std::uint64_t>(k * 960));
  }

  EchoProcessor processor(48000, false);
  std::mutex m; // guards the sums and the processor between the stream threads' calls
  double raw = 0, clean = 0;
  std::size_t blocks = 0;
  std::vector<float> mic_block;
  // Declared after the objects its callback refers to, so that if a later ASSERT returns early,
  // the stream is destroyed before them.
  auto capture = tarvi::audio::open_capture(
      *microphone, {1, 48000},
      [&](std::span<const float> data) {
        std::lock_guard lock(m);
        // Takes every waiting block of played sound first, because the canceller needs the
        // reference before it meets the echo in the microphone block.
        while (auto far = shared->echo.take(480))
          processor.far_end(*far);
        std::vector<float> out(480);
        processor.process(data, out);
        ++blocks;
        if (blocks > 300) { // past the first three seconds: the canceller has converged
          for (std::size_t i = 0; i < 480; ++i) {
            raw += double(data[i]) * data[i];
            clean += double(out[i]) * out[i];
          }
        }
      },
      [](const tarvi::audio::StreamError&) {});
  ASSERT_TRUE(capture) << capture.error().text();
  // The playback callback holds this by reference, so it must outlive the stream opened below.
  PlaybackState playback{shared, 1, {}, {}};
  auto play = tarvi::audio::open_playback(
      *speakers, {1, 48000}, [&](std::span<float> out) { on_playback_data(playback, out); },
      [](const tarvi::audio::StreamError&) {});
  ASSERT_TRUE(play) << play.error().text();

  // 48 samples last one millisecond: 240,000 samples wait 5,000 ms, plus 200 ms for the tail to
  // come round.
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(speech.size() / 48 + 200);
  while (std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  // Replacing both streams with empty ones ends them before the sums are read.
  play = tarvi::audio::Stream();
  capture = tarvi::audio::Stream();

  std::lock_guard lock(m);
  ASSERT_GT(raw, 1.0); // the loop carried the speech
  // The sums are energies, hence the factor 10: raw 50 against clean 0.5 is a ratio of 100, or 20
  // dB. The floor avoids dividing by zero when the output is pure silence.
  const double erle = 10 * std::log10(raw / std::max(clean, 1e-12));
  RecordProperty("erle_db", std::to_string(erle));
  EXPECT_GE(erle, 20.0) << "echo return loss enhancement " << erle << " dB";
}

} // namespace
