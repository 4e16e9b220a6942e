// The microphone side: block classes, the talk-burst gate and the sequence numbering.
#include "client/src/voice/audio_backend.h"
#include "client/src/voice/capture.h"
#include "client/src/voice/sound_shared.h"
#include "client/src/voice/talk/block_classifier.h"
#include "client/src/voice/talk/burst_gate.h"
#include "client/src/voice/talk/talk_state.h"
#include "common/src/datagram/voice_datagram.h"
#include "tests/client/voice_fixtures.h"
#include "tests/platform/pulse_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace tarvi_client::voice;

namespace {

// Copies just the plain values out of a GateFrame, so a stored entry does not hold on to the
// sample pointer that a GateFrame carries.
struct Sent {
  std::uint16_t sequence;
  bool end;
  bool held;
};

// Feeds one 960-value frame of zeros per class, so the classes alone decide what comes out. The
// gate may call back several times for one input frame, as when a burst opens and the kept frames
// go out too, or not at all. The result can therefore be shorter than the input, and its indexes
// are not input positions.
std::vector<Sent> gate_run(BurstGate& gate, const std::vector<std::uint8_t>& classes) {
  std::vector<Sent> sent;
  for (std::uint8_t c : classes)
    gate.frame(c, std::vector<float>(960), [&](const GateFrame& f) {
      sent.push_back({f.sequence, f.end, f.held_back});
    });
  return sent;
}

// The input frames take the numbers 0 to 30: silence 0 to 9, speech 10, silence 11 to 30. Keeping
// the last six silent frames gives 4 to 9 ahead of frame 10, and the 16 silent frames that follow
// speech are 11 to 26.
TEST(VoiceGate, PrerollGoesOutFirstAndHangoverEndsTheBurst) {
  BurstGate gate;
  // Ten silent frames (only the last six are kept), one of clear speech, then silence.
  std::vector<std::uint8_t> classes(10, SILENCE);
  classes.push_back(CLEAR_SPEECH);
  classes.insert(classes.end(), 20, SILENCE);
  auto sent = gate_run(gate, classes);

  ASSERT_EQ(sent.size(), 6u + 1u + 16u);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(sent[k].sequence, 4 + k);
    EXPECT_TRUE(sent[k].held);
  }
  EXPECT_EQ(sent[6].sequence, 10);
  EXPECT_FALSE(sent[6].held);
  // Entries 7 to 21 are silent frames 11 to 25. The burst is still open for them, so a flag on one
  // of these would end it too early.
  for (int k = 7; k < 22; ++k)
    EXPECT_FALSE(sent[k].end) << k;
  EXPECT_TRUE(sent[22].end); // the 16th silent frame carries the end flag
  EXPECT_EQ(sent[22].sequence, 26);
  EXPECT_FALSE(gate.in_burst);
  // Four more silent frames after the end were held and numbered too.
  EXPECT_EQ(gate.sequence, 31);
  EXPECT_EQ(gate.held(), 4u);
}

TEST(VoiceGate, PossibleSpeechKeepsABurstOpenButNeverOpensOne) {
  BurstGate gate;
  auto none = gate_run(gate, std::vector<std::uint8_t>(30, POSSIBLE_SPEECH));
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(gate.in_burst);

  BurstGate open;
  std::vector<std::uint8_t> classes{CLEAR_SPEECH};
  // Forty frames are well past the 16 silent ones that end a burst, so this fails if possible
  // speech is counted as silence.
  classes.insert(classes.end(), 40, POSSIBLE_SPEECH);
  auto sent = gate_run(open, classes);
  EXPECT_EQ(sent.size(), 41u);
  EXPECT_TRUE(open.in_burst);
  EXPECT_EQ(sent.front().sequence, 0); // nothing was kept back before the first frame
}

TEST(VoiceGate, SequenceWrapsAndPrerollNumbersSitJustBelowTheOpeningFrame) {
  BurstGate gate;
  // The three silent frames take 65534, 65535 and 0, and the opening frame takes 1. Numbers for
  // kept frames must wrap as 16-bit values, or the one next to the opening frame would come out
  // wrong.
  gate.sequence = 65534;
  auto sent = gate_run(gate, {SILENCE, SILENCE, SILENCE, CLEAR_SPEECH});
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].sequence, 65534);
  EXPECT_EQ(sent[2].sequence, 0);
  EXPECT_EQ(sent[3].sequence, 1);
}

TEST(VoiceClassifier, ClassesFromProbabilitiesLevelsAndTheNoiseFloor) {
  struct Case {
    const char* name;
    float level, clean_level, p_device, p_clean;
    std::uint8_t expected;
  };
  // Every case starts from a floor learnt at -60 dB.
  const Case cases[] = {
      {"speech above the floor", -30, -32, 0.9f, 0.9f, CLEAR_SPEECH},
      {"raw detector unsure", -30, -32, 0.4f, 0.9f, POSSIBLE_SPEECH},
      {"processing removed most (echo)", -30, -80, 0.9f, 0.9f, POSSIBLE_SPEECH},
      {"not above the floor", -57, -57, 0.9f, 0.9f, POSSIBLE_SPEECH},
      {"clean detector quiet", -30, -32, 0.9f, 0.2f, SILENCE},
      {"no clean probability: raw alone", -30, -32, 0.9f, NAN, CLEAR_SPEECH},
      {"digital silence", -120, -120, 0.9f, 0.9f, POSSIBLE_SPEECH},
  };
  for (const Case& k : cases) {
    // A new classifier for each case keeps the floor moved by one case from changing the verdict
    // on the next. The zero probabilities are there while the floor settles at -60 dB.
    BlockClassifier c;
    for (int i = 0; i < 5; ++i)
      c.classify(-60, -60, 0, 0);
    EXPECT_EQ(c.classify(k.level, k.clean_level, k.p_device, k.p_clean), k.expected) << k.name;
  }
  // The floor falls fast and rises 2 dB a second, so speech does not become the floor.
  BlockClassifier c;
  c.classify(-60, -60, 0, 0);
  // A hundred loud blocks may lift the floor by only 2 dB, from -60 to -58, which is 0.02 dB a
  // block or one second's rise at 2 dB a second. Fifty blocks at -70 must then bring it down the
  // whole 12 dB, to within 0.1.
  for (int i = 0; i < 100; ++i)
    c.classify(-20, -20, 0, 0);
  EXPECT_NEAR(*c.noise_floor, -58.0, 0.05);
  for (int i = 0; i < 50; ++i)
    c.classify(-70, -70, 0, 0);
  EXPECT_NEAR(*c.noise_floor, -70.0, 0.1);
}

TEST(VoiceTalk, SequenceGoesOnOverAClosedMicrophone) {
  TalkState t(48000, false);
  t.gate.sequence = 65500;
  // One reading of the clock serves both calls, so the gap is exactly 1,010 ms. At 20 ms a frame
  // that is 50 whole frames, and the remaining 10 ms add no number. 65500 + 50 passes 65535 and
  // wraps to 14, hence the casts.
  const auto now = std::chrono::steady_clock::now();
  advance_for_closed_time(t, now - std::chrono::milliseconds(1010), now);
  EXPECT_EQ(t.gate.sequence, static_cast<std::uint16_t>(65500 + 50));
  advance_for_closed_time(t, now + std::chrono::seconds(1), now); // the future counts as none
  EXPECT_EQ(t.gate.sequence, static_cast<std::uint16_t>(65550));
}

// Stores a copy of the bytes, so a test can inspect a datagram after the sender has let go of its
// shared buffer. The mutex guards the append.
struct RecordingLink : VoiceLink {
  std::mutex m;
  std::vector<std::vector<std::uint8_t>> sent;
  void send_unless_full(tarvi_common::wire::SharedBytes d) override {
    std::lock_guard lock(m);
    sent.push_back(*d);
  }
};
struct RecordingEvents : VoiceEvents {
  std::vector<std::pair<std::uint16_t, bool>> talking_events;
  std::vector<std::string> problems;
  void talking(std::uint16_t peer, bool on) override { talking_events.push_back({peer, on}); }
  void sound_problem(std::string text) override { problems.push_back(std::move(text)); }
};

// Fifty periods of 441 frames make 22,050 frames, half a second at 44,100 Hz. A voice frame is 882
// of those, so 25 frames are numbered 0 to 24 and the next free number is 25, which the end marker
// then carries.
TEST(VoiceTalk, CaptureCodesGatedFramesAndClosingSendsTheEndMarker) {
  auto link = std::make_shared<RecordingLink>();
  auto events = std::make_shared<RecordingEvents>();
  auto shared = std::make_shared<SoundShared>(link, events, 42);
  shared->talk.emplace(44100, false);
  CaptureState capture{shared, 2, false};
  // A 44,100 Hz two-channel microphone delivers 441-frame periods; 0.5 s of quiet noise.
  std::vector<float> period(441 * 2);
  unsigned seed = 1;
  for (int p = 0; p < 50; ++p) {
    // Keeps 15 bits of the generator, so values run from 0 to 32767 / 3.3e6, just under 0.01. The
    // fixed seed makes the run repeatable.
    for (float& x : period)
      x = static_cast<float>((seed = seed * 1103515245 + 12345) >> 16 & 0x7fff) / 3.3e6f;
    on_capture_data(capture, period);
  }
  {
    // The gate is read and changed under talk_lock, as state shared with capture. The scope ends
    // before the link is inspected.
    std::lock_guard lock(shared->talk_lock);
    EXPECT_EQ(shared->talk->gate.sequence, 25); // 25 frames of 20 ms, whether sent or not
    // Force an open burst, as speech would, and close the microphone.
    shared->talk->gate.in_burst = true;
    end_burst_for_closing(*shared, *shared->talk);
  }
  ASSERT_FALSE(link->sent.empty());
  const auto& last = link->sent.back();
  // Kind 0, peer 42 and sequence 25, both low byte first, then flag 1 and no packet. may_send is
  // not set in this test, so the marker goes out without it.
  EXPECT_EQ(last, (std::vector<std::uint8_t>{0, 42, 0, 25, 0, 0x01}));
  EXPECT_FALSE(shared->talk->gate.in_burst);
}

TEST(VoiceTalk, NothingIsSentWhileNobodyCanHearButFramesAreStillNumbered) {
  auto link = std::make_shared<RecordingLink>();
  auto events = std::make_shared<RecordingEvents>();
  auto shared = std::make_shared<SoundShared>(link, events, 5);
  shared->talk.emplace(48000, false);
  std::vector<float> frame = voice_test::tone(960, 300, 0.3f);
  // The frame is built by hand and skips the gate, so the number 7 has to reach the datagram
  // unchanged. It holds a pointer to the samples, which must outlive both sends.
  GateFrame f{7, false, false, &frame};
  send_voice_frame(*shared, *shared->talk, f);
  EXPECT_TRUE(link->sent.empty());
  shared->may_send = true;
  send_voice_frame(*shared, *shared->talk, f);
  ASSERT_EQ(link->sent.size(), 1u);
  auto frame_read = tarvi_common::datagram::read_voice_datagram(link->sent[0]);
  ASSERT_TRUE(frame_read);
  EXPECT_EQ(frame_read->sequence, 7);
  EXPECT_GT(frame_read->packet.size(), 10u);
  EXPECT_LE(frame_read->packet.size(), VOICE_PACKET_CAPACITY);
}

// The microphone is handed a whole voice frame at a time by a real device, so that its thread
// wakes once a frame.
TEST(VoiceTalk, TheMicrophoneIsHandedAVoiceFrameAtATime) {
  ASSERT_TRUE(tarvi_test::ensure_pulse_server());
  tarvi_test::NullSink sink("tarvi_mic_frame", 44100, 2);
  ASSERT_TRUE(sink.ok());
  auto backend = pulse_backend();
  auto devices = backend->devices();
  ASSERT_TRUE(devices);
  // The sink's monitor is listed as an input, which gives the test a microphone without any
  // hardware. The iterator points into devices, so that list must stay alive until the capture is
  // opened.
  auto in = std::find_if(devices->begin(), devices->end(),
                         [&](const auto& d) { return d.input && d.name == sink.monitor(); });
  ASSERT_NE(in, devices->end());
  // The data callback updates these while the test thread polls them, so they are atomic. It
  // captures them by reference, which is why the stream is closed before they go out of scope.
  std::atomic<int> periods{0}, not_a_frame{0};
  auto microphone = backend->open_capture(
      *in, {2, 44100},
      [&](std::span<const float> data) {
        // The span counts single values, not frames: 882 frames are 20 ms at 44,100 Hz, and two
        // channels make 1,764 values.
        if (data.size() != 2 * 882) // two 441-frame blocks of two channels
          ++not_a_frame;
        ++periods;
      },
      [](const tarvi::audio::StreamError&) {});
  ASSERT_TRUE(microphone);
  // Waits up to 300 times 10 ms, about 3 seconds, and leaves early once ten periods have arrived.
  for (int i = 0; i < 300 && periods < 10; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  microphone->reset();
  EXPECT_GE(periods, 10);
  EXPECT_EQ(not_a_frame, 0);
}

} // namespace
