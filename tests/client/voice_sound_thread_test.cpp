// The "sound" thread's device handling on fake devices: which device opens, the texts the user
// sees, retries, settings changes and stream failures.
#include "client/src/voice/sound_thread.h"
#include "tests/client/voice_fake_audio.h"

#include <gtest/gtest.h>

using namespace tarvi_client::voice;
using namespace voice_test;

namespace {

// These tests drive the sound thread's device handling one step at a time on fake devices. A test
// sets the thread's fields or passes a command to handle_command, then calls open_or_close_devices
// to bring the streams in line, and reads the outcome from the fake audio, the recorded events and
// the recorded link. Except in the last test, all this runs on the test's own thread, so no step
// has to be waited for. The shared talk state is read and changed under talk_lock.
struct Rig {
  std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
  std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<SoundShared> shared = std::make_shared<SoundShared>(link, events, 3);
  std::optional<VoiceCommandReceiver> receiver;
  std::optional<SoundThread> thread;

  Rig() {
    audio->list = {FakeAudio::device("sink_a", false), FakeAudio::device("mic_a", true),
                   FakeAudio::device("mic_44k", true, 44100, 1)};
    audio->default_sink = "sink_a";
    audio->default_source = "mic_a";
    auto [sender, recv] = VoiceCommandQueue::make();
    // The thread gets both ends of one queue. The sending end lets a stream's error callback queue
    // a command that the same thread later receives.
    thread.emplace(std::move(recv), sender, shared, tarvi_client::app::Audio{}, false, false,
                   audio);
  }
  SoundThread& t() { return *thread; }
  std::string problem() { return events->problems.empty() ? "<none>" : events->problems.back(); }
};

// An explicit choice never falls back to the default device: each failing case reports its problem
// although a working sink_a and mic_a are connected.
TEST(VoiceDevices, ProblemTextsForEveryWayOpeningFails) {
  struct Case {
    const char* name;
    std::optional<std::string> microphone, speakers;
    std::string expected;
  };
  const Case cases[] = {
      {"speakers chosen without a host", std::nullopt, "sink_a",
       "The speakers you chose aren't connected."},
      {"speakers of another host", std::nullopt, "wasapi:sink_a",
       "The speakers you chose aren't connected."},
      {"speakers that are a microphone", std::nullopt, "pulse:mic_a",
       "The speakers can't be used: Device does not support output."},
      {"microphone unplugged", "pulse:gone", std::nullopt,
       "The microphone you chose isn't connected. Nobody can hear you."},
      {"microphone that is an output", "pulse:sink_a", std::nullopt,
       "The microphone can't be used: Device does not support input. Nobody can hear you."},
      {"both fail: only the microphone is told", "pulse:gone", "pulse:gone",
       "The microphone you chose isn't connected. Nobody can hear you."},
      {"host name in capitals opens", "PULSE:mic_a", "Pulse:sink_a", "<none>"},
  };
  for (const Case& k : cases) {
    Rig r;
    r.t().audio.microphone = k.microphone;
    r.t().audio.speakers = k.speakers;
    auto wait = open_or_close_devices(r.t());
    EXPECT_EQ(r.problem(), k.expected) << k.name;
    // A returned wait means another attempt is due, so it must be there exactly when something
    // failed to open.
    EXPECT_EQ(wait.has_value(), k.expected != "<none>") << k.name;
  }
  Rig none;
  none.audio->list.clear();
  EXPECT_EQ(open_or_close_devices(none.t()), DEVICE_RETRY);
  EXPECT_EQ(none.problem(), "There's no microphone. Nobody can hear you.");
  // Muting takes the microphone out of the picture, so its problem no longer hides that of the
  // speakers.
  none.t().muted = true;
  open_or_close_devices(none.t());
  EXPECT_EQ(none.problem(), "There are no speakers.");
}

// A refused permission has its own sentence, and the layer's detail "no" is dropped. Other kinds
// show their detail, or a general description of the kind when there is none.
TEST(VoiceDevices, LayerErrorsBecomeTheUsersWords) {
  EXPECT_EQ(device_error_text("microphone", {StreamErrorKind::PermissionDenied, "no"}).text(),
            "The system's privacy settings don't let tarvi use the microphone");
  EXPECT_EQ(device_error_text("speakers", {StreamErrorKind::DeviceBusy, std::nullopt}).text(),
            "The speakers can't be used: The requested device is temporarily busy. Another "
            "application or stream may be using it.");
  Rig r;
  r.audio->fail_playback = StreamError{StreamErrorKind::BackendError, "Broken pipe"};
  // With the microphone muted, the failing speakers are the only possible source of a problem.
  r.t().muted = true;
  open_or_close_devices(r.t());
  EXPECT_EQ(r.problem(), "The speakers can't be used: Broken pipe.");
}

TEST(VoiceDevices, AMicrophoneWithoutItsOwn48kOpensAtItsOwnRate) {
  Rig r;
  r.t().audio.microphone = "pulse:mic_44k";
  EXPECT_FALSE(open_or_close_devices(r.t()));
  auto mic = r.audio->last(true);
  ASSERT_TRUE(mic);
  EXPECT_EQ(mic->format.rate, 44100u);
  EXPECT_EQ(mic->format.channels, 1u);
  std::lock_guard lock(r.shared->talk_lock);
  ASSERT_TRUE(r.shared->talk);
  EXPECT_EQ(r.shared->talk->device_rate, 44100u);
  auto sink = r.audio->last(false);
  ASSERT_TRUE(sink);
  EXPECT_EQ(sink->format.rate, 48000u); // playback lets the system convert
}

TEST(VoiceDevices, RetriesUntilTheDeviceComesAndClearsTheProblem) {
  Rig r;
  r.audio->default_source = "";
  EXPECT_EQ(open_or_close_devices(r.t()), DEVICE_RETRY);
  EXPECT_EQ(open_or_close_devices(r.t()), DEVICE_RETRY);
  EXPECT_EQ(r.events->problems.size(), 1u); // an unchanged problem is not sent again
  r.audio->default_source = "mic_a";        // plugged in
  EXPECT_FALSE(open_or_close_devices(r.t()));
  EXPECT_EQ(r.events->problems.back(), "");
  EXPECT_EQ(r.audio->open_count(true), 1);
  EXPECT_EQ(r.audio->open_count(false), 1);
}

TEST(VoiceDevices, MuteDeafenAndSettingsOpenAndCloseTheRightDevices) {
  Rig r;
  open_or_close_devices(r.t());
  ASSERT_EQ(r.audio->open_count(true), 1);

  // State carries muted first, then deafened.
  handle_command(r.t(), VoiceCommand{VoiceCommand::State{true, false}});
  open_or_close_devices(r.t());
  EXPECT_EQ(r.audio->open_count(true), 0);
  EXPECT_EQ(r.audio->open_count(false), 1);
  ASSERT_FALSE(r.events->talking_events.empty());
  EXPECT_EQ(r.events->talking_events.back(), (std::pair<std::uint16_t, bool>{3, false}));

  handle_command(r.t(), VoiceCommand{VoiceCommand::State{false, true}});
  open_or_close_devices(r.t());
  EXPECT_EQ(r.audio->open_count(false), 0);

  handle_command(r.t(), VoiceCommand{VoiceCommand::State{false, false}});
  open_or_close_devices(r.t());
  // Every opening adds to this list, even after the stream closes, so growth by exactly one shows
  // that the speakers were not reopened.
  const std::size_t opened = r.audio->opened.size();
  // Only keep_noise changes: the microphone reopens with new processors, the speakers stay.
  tarvi_client::app::Audio noisy;
  noisy.keep_noise = true;
  handle_command(r.t(), VoiceCommand{VoiceCommand::Settings{noisy}});
  {
    std::lock_guard lock(r.shared->talk_lock);
    // The old processors go as soon as the command is handled, before the microphone is reopened.
    EXPECT_FALSE(r.shared->talk);
  }
  open_or_close_devices(r.t());
  EXPECT_EQ(r.audio->opened.size(), opened + 1);
  EXPECT_TRUE(r.audio->last(true));
  EXPECT_EQ(r.audio->open_count(false), 1);
}

TEST(VoiceDevices, StreamFailuresReopenButWarningsDoNot) {
  Rig r;
  open_or_close_devices(r.t());
  auto speakers = r.audio->last(false);
  ASSERT_TRUE(speakers);
  // An underrun only warns: nothing reaches the thread.
  speakers->error(StreamError{StreamErrorKind::BufferUnderrunOrOverrun, std::nullopt});
  // A deadline of now makes this a poll: it returns Timeout at once when nothing is queued.
  auto polled = r.t().commands.receive(std::chrono::steady_clock::now());
  EXPECT_TRUE(std::holds_alternative<VoiceCommandQueue::Timeout>(polled));

  speakers->error(StreamError{StreamErrorKind::DeviceNotAvailable, std::nullopt});
  auto failed = r.t().commands.receive(std::chrono::steady_clock::now());
  ASSERT_EQ(failed.index(), 0u);
  handle_command(r.t(), std::move(std::get<0>(failed)));
  // Handling the failure only closes the stream; the next open_or_close_devices opens it again.
  EXPECT_EQ(r.audio->open_count(false), 0);
  open_or_close_devices(r.t());
  EXPECT_EQ(r.audio->open_count(false), 1);
  // Three openings: the microphone, the speakers, and the speakers once more.
  EXPECT_EQ(r.audio->opened.size(), 3u);
}

TEST(VoiceDevices, ReopeningAfterASecondMovesTheSequenceOn) {
  // A 44,100 Hz microphone is tried at 48,000 Hz first on every opening; that attempt must not
  // lose the numbering either.
  for (const char* mic : {"pulse:mic_a", "pulse:mic_44k"}) {
    Rig r;
    r.t().audio.microphone = mic;
    auto clock = std::chrono::steady_clock::now();
    // The lambda holds the clock by reference, so advancing it below moves the thread's time
    // without sleeping.
    r.t().now = [&] { return clock; };
    open_or_close_devices(r.t());
    {
      std::lock_guard lock(r.shared->talk_lock);
      r.shared->talk->gate.sequence = 10;
      // No audio is fed here, so the burst is set open by hand.
      r.shared->talk->gate.in_burst = true;
    }
    handle_command(r.t(), VoiceCommand{VoiceCommand::State{true, false}});
    open_or_close_devices(r.t()); // closing ends the open burst
    ASSERT_EQ(r.link->count(), 1u) << mic;
    // The end marker carries peer 3 and sequence 10, with the last bit set to end the burst.
    EXPECT_EQ(r.link->sent[0], (std::vector<std::uint8_t>{0, 3, 0, 10, 0, 1})) << mic;
    clock += std::chrono::seconds(1);
    handle_command(r.t(), VoiceCommand{VoiceCommand::State{false, false}});
    open_or_close_devices(r.t());
    std::lock_guard lock(r.shared->talk_lock);
    // One second holds 50 frames of 20 ms, so the numbering resumes at 10 + 50 = 60, as if it had
    // run on while the microphone was closed.
    EXPECT_EQ(r.shared->talk->gate.sequence, 60) << mic;
  }
}

TEST(VoiceDevices, TheThreadEndsOnStopClosingEverything) {
  Rig r;
  // The sender is copied first, because the thread object is moved away on the next line.
  auto sender = r.t().command_sender;
  std::thread body(run_sound_thread, std::move(*r.thread));
  r.thread.reset();
  // Waits at most 200 × 5 ms, one second, for the microphone to open.
  for (int i = 0; i < 200 && r.audio->open_count(true) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // This must not be an ASSERT: returning early would destroy a joinable std::thread, which
  // terminates the whole test program.
  EXPECT_EQ(r.audio->open_count(true), 1);
  sender.send(VoiceCommand{VoiceCommand::Stop{}});
  // Only after the join is it certain that the thread has finished closing its streams.
  body.join();
  EXPECT_EQ(r.audio->open_count(true), 0);
  EXPECT_EQ(r.audio->open_count(false), 0);
}

} // namespace
