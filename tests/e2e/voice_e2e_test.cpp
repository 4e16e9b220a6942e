// Two clients in one voice room through the test server, on a real PulseAudio server: speech
// played into A's microphone comes out of B's speakers, also when the server loses datagrams.
#include "platform/src/audio/stream.h"
#include "tests/client/voice_speech.h"
#include "tests/e2e/voice_envelope.h"
#include "tests/e2e/voice_harness.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

using namespace voice_test;

namespace {

constexpr std::int64_t VOICE_ROOM = 2; // the test server's default voice room

struct Talk {
  double correlation = 0;
  bool talking_seen = false, silence_seen = false;
};

// A and B join the voice room; A's microphone hears speech; B's speakers are recorded.
Talk talk_through(const std::vector<std::string>& server_args) {
  Talk result;
  TestServer server(server_args);
  EXPECT_TRUE(server.ok());
  if (!server.ok())
    return result;
  TestClient a("tarvi_e2e_a"), b("tarvi_e2e_b");
  EXPECT_TRUE(a.ready() && b.ready());
  a.connect(server, "anna");
  EXPECT_TRUE(
      a.wait_for([&](const app::Event& e) { return (a.peer = welcome_peer(e)).has_value(); }));
  b.connect(server, "bert");
  EXPECT_TRUE(
      b.wait_for([&](const app::Event& e) { return (b.peer = welcome_peer(e)).has_value(); }));
  if (!a.peer || !b.peer)
    return result;
  a.send(wire::ClientMessage{wire::ClientMessage::JoinVoice{VOICE_ROOM, false, false}});
  b.send(wire::ClientMessage{wire::ClientMessage::JoinVoice{VOICE_ROOM, false, false}});
  EXPECT_TRUE(
      a.wait_for([&](const app::Event& e) { return member_in_room(e, *b.peer, VOICE_ROOM); }));
  EXPECT_TRUE(
      b.wait_for([&](const app::Event& e) { return member_in_room(e, *a.peer, VOICE_ROOM); }));
  std::this_thread::sleep_for(500ms); // both devices open
  a.drain();
  b.drain();

  auto speech = spoken("One voice room, two members. Anna says a few words, and Bert hears "
                       "them through the server.");
  // Half a second before the speech and a second after it, over the faint noise of a room that
  // every real microphone hears.
  std::vector<float> fed(48000 / 2, 0.0f);
  fed.insert(fed.end(), speech.begin(), speech.end());
  fed.resize(fed.size() + 48000, 0.0f);
  auto room = noise(fed.size(), 0.0005f);
  for (std::size_t i = 0; i < fed.size(); ++i)
    fed[i] += room[i];

  auto b_out = find_device(b.speakers.monitor(), true);
  auto a_in = find_device(a.microphone_feed.name(), false);
  EXPECT_TRUE(b_out && a_in);
  if (!b_out || !a_in)
    return result;
  std::mutex m;
  std::vector<float> recorded;
  auto recorder = tarvi::audio::open_capture(
      *b_out, {2, 48000},
      [&](std::span<const float> data) {
        std::lock_guard lock(m);
        for (std::size_t i = 0; i + 1 < data.size(); i += 2)
          recorded.push_back((data[i] + data[i + 1]) / 2);
      },
      [](const tarvi::audio::StreamError&) {});
  std::atomic<std::size_t> at{0};
  auto mouth = tarvi::audio::open_playback(
      *a_in, {1, 48000},
      [&](std::span<float> out) {
        for (float& x : out)
          x = at < fed.size() ? fed[at++] : 0.0f;
      },
      [](const tarvi::audio::StreamError&) {});
  EXPECT_TRUE(recorder && mouth);
  b.wait_for([](const app::Event&) { return false; },
             std::chrono::milliseconds(fed.size() / 48 + 800));
  mouth = tarvi::audio::Stream();
  recorder = tarvi::audio::Stream();

  for (const app::Event& e : b.seen)
    if (auto* t = std::get_if<app::Event::Talking>(&e.value); t && t->peer == *a.peer) {
      if (t->talking)
        result.talking_seen = true;
      else if (result.talking_seen)
        result.silence_seen = true;
    }
  std::lock_guard lock(m);
  result.correlation = align(speech, recorded).correlation;
  return result;
}

TEST(VoiceEndToEnd, SpeechFromAsMicrophoneComesOutOfBsSpeakers) {
  ASSERT_TRUE(tarvi_test::ensure_pulse_server());
  Talk t = talk_through({"--sign-up-password", "tarvi"});
  RecordProperty("envelope_correlation", std::to_string(t.correlation));
  EXPECT_GE(t.correlation, 0.8);
  EXPECT_TRUE(t.talking_seen);
  EXPECT_TRUE(t.silence_seen);
}

TEST(VoiceEndToEnd, SpeechSurvivesTenPercentOfDatagramsLost) {
  ASSERT_TRUE(tarvi_test::ensure_pulse_server());
  Talk t = talk_through({"--sign-up-password", "tarvi", "--drop-voice", "10"});
  RecordProperty("envelope_correlation", std::to_string(t.correlation));
  EXPECT_GE(t.correlation, 0.6);
}

} // namespace
