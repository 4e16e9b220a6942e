// Watching end to end through the real test server on loopback: alice shares a helper
// program's window, bob's session watches it into a picture window on the same X server, and
// what bob's window shows is compared with the shared window, also with 5 % of the share's
// datagrams dropped by the server; and bob's figures carry the delay of a moving window.
#include "client/src/core/command.h"
#include "platform/src/window/picture_window.h"
#include "tests/client/session_harness.h"
#include "tests/screen/xvfb_window.h"

#include <cmath>

namespace {

using namespace tarvi_client::net::testing;
using tarvi_client::app::Command;
using tarvi_client::app::Event;
using tarvi_screen::watch::WatchStatus;

// Of the brightness alone: the helper's pattern changes colour from pixel to pixel, more than
// a picture with half-size chroma can carry, while its brightness must come through.
double luma_psnr(const std::vector<tarvi_test::Rgb>& a, const std::vector<tarvi_test::Rgb>& b) {
  auto luma = [](const tarvi_test::Rgb& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; };
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = luma(a[i]) - luma(b[i]);
    sum += d * d;
  }
  const double mse = sum / double(a.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The percentage of share datagrams the server drops.
class WatchEndToEnd : public tarvi_test::XvfbWindow,
                      public ::testing::WithParamInterface<const char*> {
protected:
  // alice shares the helper's window (made by `spec`, away from where bob's picture goes)
  // through the server, and bob watches it into a picture window at (20, 30).
  void share_and_watch(const char* spec, const char* title) {
    helper = tarvi_test::TestWindows::start(*x, {spec});
    ASSERT_TRUE(helper);
    const uint64_t shared_window = helper->ids().at(0);

    server.emplace(
        std::vector<std::string>{"--sign-up-password", "letmein", "--drop-share", GetParam()});
    clients.emplace();
    auto& [alice, bob] = *clients;
    auto alice_welcome = alice.log_in(*server, sign_up("alice"));
    auto bob_welcome = bob.log_in(*server, sign_up("bob"));
    ASSERT_TRUE(alice_welcome && bob_welcome);
    alice_peer = alice_welcome->my_peer;
    alice.send(Command::Send{ClientMessage::JoinVoice{2, false, false}});
    bob.send(Command::Send{ClientMessage::JoinVoice{2, false, false}});
    alice.send(Command::Share{{tarvi_screen::capture::CaptureSource::Kind::Window, shared_window},
                              title,
                              30,
                              4'000'000,
                              false});
    std::this_thread::sleep_for(500ms); // the share is announced before bob asks for it

    auto made = tarvi::window::PictureWindow::create(parent);
    ASSERT_TRUE(made) << made.error().text();
    picture = std::move(*made);
    picture->place(20, 30, 320, 240);
    auto stage = std::make_shared<tarvi_screen::watch::StageShared>();
    stage->placement = {true, 0, 0, 320, 240, 320, 240};
    bob.send(Command::Watch{stage, picture->handle(), {}, false, alice_peer});
  }

  // Made after the X server starts (the sessions take its DISPLAY) and dropped before it ends.
  void TearDown() override {
    picture.reset();
    clients.reset();
    server.reset();
    helper.reset();
    XvfbWindow::TearDown();
  }

  std::unique_ptr<tarvi_test::TestWindows> helper;
  std::optional<TestServer> server;
  struct Clients {
    TestClient alice, bob;
  };
  std::optional<Clients> clients;
  uint16_t alice_peer = 0;
  std::unique_ptr<tarvi::window::PictureWindow> picture;
};

} // namespace

TEST_P(WatchEndToEnd, BobSeesAlicesWindowThroughTheServer) {
  ASSERT_NO_FATAL_FAILURE(share_and_watch("title=Shared,w=320,h=240,x=440,y=320", "Shared"));
  auto& [alice, bob] = *clients;

  std::optional<WatchStatus::PictureSize> size;
  int moving = 0; // statistics with pictures in them
  std::optional<WatchStatus::Statistics> figures;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (moving < 3 && std::chrono::steady_clock::now() < deadline) {
    auto event = bob.next(1s);
    if (!event)
      continue;
    auto* watching = std::get_if<Event::Watching>(&event->value);
    if (!watching)
      continue;
    ASSERT_EQ(watching->sharer, alice_peer);
    if (auto* s = std::get_if<WatchStatus::PictureSize>(&watching->status.value))
      size = *s;
    if (auto* f = std::get_if<WatchStatus::Failed>(&watching->status.value))
      FAIL() << f->text;
    if (auto* s = std::get_if<WatchStatus::Statistics>(&watching->status.value); s && s->fps > 0) {
      ++moving;
      figures = *s;
    }
  }
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (WatchStatus::PictureSize{320, 240}));
  ASSERT_GE(moving, 3);
  EXPECT_GT(figures->bitrate, 0u);

  // With datagrams dropped a picture may show a loss until the sharer's next key picture or
  // the resends mend it: the picture must recover within a few seconds.
  const auto source = read_back(440, 320, 320, 240);
  double quality = 0;
  for (const auto until = std::chrono::steady_clock::now() + 10s;
       quality < 30.0 && std::chrono::steady_clock::now() < until;)
    quality = luma_psnr(read_back(20, 30, 320, 240), source);
  RecordProperty("luma_psnr", std::to_string(quality));
  EXPECT_GE(quality, 30.0);

  alice.send(Command::StopSharing{});
  bob.send(Command::StopWatching{});
}

// The sharer's timing datagrams go out only in periods in which a freshly captured picture was
// sent, so the window must move: bob's figures then carry the delay from capture to showing.
TEST_P(WatchEndToEnd, BobsFiguresCarryTheDelayOfAMovingWindow) {
  ASSERT_NO_FATAL_FAILURE(
      share_and_watch("title=Moving,w=320,h=240,x=440,y=320,counter,rate=30", "Moving"));
  auto& [alice, bob] = *clients;

  // Each period's figures: a delay once the sharer's timing came, in every later period.
  std::vector<bool> with_delay;
  for (const auto deadline = std::chrono::steady_clock::now() + 20s;
       with_delay.size() < 8 && std::chrono::steady_clock::now() < deadline;) {
    auto event = bob.next(1s);
    auto* watching = event ? std::get_if<Event::Watching>(&event->value) : nullptr;
    if (!watching)
      continue;
    if (auto* f = std::get_if<WatchStatus::Failed>(&watching->status.value))
      FAIL() << f->text;
    if (auto* s = std::get_if<WatchStatus::Statistics>(&watching->status.value); s && s->fps > 0) {
      with_delay.push_back(s->delay.has_value());
      if (s->delay) {
        EXPECT_GT(*s->delay, 0us);
        EXPECT_LT(*s->delay, 2s);
      }
    }
  }
  ASSERT_EQ(with_delay.size(), 8u);
  EXPECT_TRUE(with_delay[3] && with_delay[7]) << "the figures carry no delay";

  alice.send(Command::StopSharing{});
  bob.send(Command::StopWatching{});
}

INSTANTIATE_TEST_SUITE_P(Dropped, WatchEndToEnd, ::testing::Values("0", "5"));
