// The "sound" thread belongs to the session's voice: when the own member leaves the voice room
// (or the session ends), the thread is stopped and waited for, so its devices are closed by the
// time the session goes on, even when closing them takes a while.
#include "client/src/voice/voice.h"
#include "tests/client/voice_fake_audio.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace voice_test;
using tarvi_client::voice::Voice;

// Closing a microphone takes 100 ms, as a sound server that is slow to answer.
struct SlowClosingAudio : FakeAudio {
  struct SlowStream : tarvi_client::voice::OpenStream {
    explicit SlowStream(std::unique_ptr<tarvi_client::voice::OpenStream> s) : inner(std::move(s)) {}
    ~SlowStream() override {
      std::this_thread::sleep_for(100ms);
      inner.reset();
    }
    std::unique_ptr<tarvi_client::voice::OpenStream> inner;
  };
  AudioBackend::Opened open_capture(const Device& d, tarvi::audio::StreamFormat f,
                                    tarvi::audio::CaptureCallback data,
                                    tarvi::audio::ErrorCallback error) override {
    auto opened = FakeAudio::open_capture(d, f, std::move(data), std::move(error));
    if (!opened)
      return opened;
    return std::make_unique<SlowStream>(std::move(*opened));
  }
};

TEST(SoundOwner, LeavingTheVoiceRoomWaitsForTheDevicesToClose) {
  auto audio = std::make_shared<SlowClosingAudio>();
  audio->list = {FakeAudio::device("sink_a", false), FakeAudio::device("mic_a", true)};
  audio->default_sink = "sink_a";
  audio->default_source = "mic_a";
  auto [events, events_out] = tarvi_client::app::make_queue<tarvi_client::app::Event>();
  Voice voice(std::make_shared<RecordingLink>(), events, tarvi_client::app::Audio{}, audio);
  voice.my_peer = 3;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    voice.members[3] = {.peer = 3, .account = {30, "ada"}, .room = 2};
    voice.member_changed(3);
    ASSERT_TRUE(voice.sound);
    for (int i = 0; i < 400 && audio->open_count(true) == 0; ++i)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(audio->open_count(true), 1);
    voice.members.erase(3);
    voice.member_changed(3);
    EXPECT_FALSE(voice.sound);
    EXPECT_EQ(audio->open_count(true), 0); // closed before member_changed returned
    EXPECT_EQ(audio->open_count(false), 0);
  }
}

} // namespace
