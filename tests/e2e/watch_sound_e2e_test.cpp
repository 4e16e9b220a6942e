// The shared program's sound end to end: alice shares the window of a helper program that plays
// a 440 Hz tone, bob watches it with sound through the test server, and bob's speakers (a null
// sink of a real PulseAudio server) carry the tone, measured with a Goertzel filter.
#include "platform/src/audio/stream.h"
#include "platform/src/window/picture_window.h"
#include "tests/e2e/voice_harness.h"
#include "tests/screen/xvfb_window.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>

using namespace voice_test;

namespace {

constexpr std::int64_t VOICE_ROOM = 2; // the test server's default voice room

// The power of one frequency in a single channel.
double goertzel(std::span<const float> samples, double hz) {
  const double w = 2 * M_PI * hz / 48000, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float x : samples) {
    const double s = x + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double n = double(samples.size());
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / (n * n);
}

class WatchSoundEndToEnd : public tarvi_test::XvfbWindow {
protected:
  void SetUp() override {
    if (!tarvi_test::ensure_pulse_server())
      GTEST_SKIP() << "no PulseAudio server";
    XvfbWindow::SetUp();
  }
};

} // namespace

TEST_F(WatchSoundEndToEnd, BobHearsTheSharedProgramsTone) {
  // The helper plays into a sink of its own, as another program on alice's machine would.
  tarvi_test::NullSink program("tarvi_e2e_program", 48000, 2);
  ASSERT_TRUE(program.ok());
  setenv("PULSE_SINK", program.name().c_str(), 1);
  auto helper =
      tarvi_test::TestWindows::start_detached(*x, {"title=Player,w=160,h=120,x=440,y=320"}, 440);
  ASSERT_TRUE(helper);
  const uint64_t shared_window = helper->ids().at(0);

  TestServer server({"--sign-up-password", "tarvi"});
  ASSERT_TRUE(server.ok());
  TestClient a("tarvi_e2e_sa"), b("tarvi_e2e_sb");
  ASSERT_TRUE(a.ready() && b.ready());
  a.connect(server, "alice");
  ASSERT_TRUE(
      a.wait_for([&](const app::Event& e) { return (a.peer = welcome_peer(e)).has_value(); }));
  b.connect(server, "bob");
  ASSERT_TRUE(
      b.wait_for([&](const app::Event& e) { return (b.peer = welcome_peer(e)).has_value(); }));
  a.send(wire::ClientMessage{wire::ClientMessage::JoinVoice{VOICE_ROOM, false, false}});
  b.send(wire::ClientMessage{wire::ClientMessage::JoinVoice{VOICE_ROOM, false, false}});
  ASSERT_TRUE(
      b.wait_for([&](const app::Event& e) { return member_in_room(e, *a.peer, VOICE_ROOM); }));

  a.command(app::Command::Share{{tarvi_screen::capture::CaptureSource::Kind::Window, shared_window},
                                "Player",
                                15,
                                1'000'000,
                                true});
  // The share is announced before bob asks for it.
  ASSERT_TRUE(b.wait_for([&](const app::Event& e) {
    if (auto* s = std::get_if<app::Event::Server>(&e.value))
      if (auto* m = std::get_if<wire::ServerMessage::MemberUpdate>(&s->message.value))
        return m->member.peer == *a.peer && m->member.share.has_value();
    return false;
  }));

  auto picture = tarvi::window::PictureWindow::create(parent);
  ASSERT_TRUE(picture) << picture.error().text();
  (*picture)->place(20, 30, 160, 120);
  auto stage = std::make_shared<tarvi_screen::watch::StageShared>();
  stage->placement = {true, 0, 0, 160, 120, 160, 120};
  b.command(app::Command::Watch{stage, (*picture)->handle(), {}, true, *a.peer});

  auto speakers = find_device(b.speakers.monitor(), true);
  ASSERT_TRUE(speakers);
  std::mutex m;
  std::vector<float> left;
  auto recorder = tarvi::audio::open_capture(
      *speakers, {2, 48000},
      [&](std::span<const float> data) {
        std::lock_guard lock(m);
        for (std::size_t i = 0; i + 1 < data.size(); i += 2)
          left.push_back(data[i]);
      },
      [](const tarvi::audio::StreamError&) {});
  ASSERT_TRUE(recorder);

  // Until the last half second of bob's speakers holds the tone, or the deadline.
  double tone = 0, other = 0;
  for (const auto until = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < until;) {
    b.wait_for([](const app::Event&) { return false; }, 200ms);
    std::lock_guard lock(m);
    if (left.size() < 24000)
      continue;
    std::span<const float> last(left.end() - 24000, left.end());
    tone = goertzel(last, 440);
    other = goertzel(last, 660);
    if (tone > 1e-4 && tone > 100 * other)
      break;
  }
  recorder = tarvi::audio::Stream();
  RecordProperty("tone_power", std::to_string(tone));
  EXPECT_GT(tone, 1e-4);
  EXPECT_GT(tone, 100 * other);

  a.command(app::Command::StopSharing{});
  b.command(app::Command::StopWatching{});
}
