// Capturing real windows and monitors of a private X server: pixel-exact pictures, a resize,
// a destroyed window, and each monitor of a two-monitor layout.
#include "platform/src/capture/monitors.h"
#include "screen/src/capture/capture.h"
#include "tests/support/x_display.h"

#include <gtest/gtest.h>

namespace tarvi_screen::capture {
namespace {

using namespace std::chrono_literals;
using tarvi_test::TestWindows;
using tarvi_test::XDisplay;

class CaptureTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    display_ = XDisplay::start(640, 480).release();
    if (display_)
      display_->use();
  }
  static void TearDownTestSuite() { delete display_; }
  void SetUp() override {
    if (!display_)
      GTEST_SKIP() << "no Xvfb";
    gpu_ = *gpu::open_gpu(nullptr);
    wake_ = tarvi_common::video::make_wake_event();
  }

  // Waits for the capture to give a picture; counts the results without one.
  std::optional<CapturedFrame> wait_frame(Capture& c, int* none = nullptr) {
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
      wake_->wait_for(200ms);
      auto r = c.next_frame();
      EXPECT_TRUE(r) << r.error().text();
      if (r && *r)
        return std::move(**r);
      if (none)
        ++*none;
    }
    return std::nullopt;
  }

  // Every texel of the picture against window `window`'s pattern from (ox, oy) on.
  static void expect_pattern(const CapturedFrame& f, int window, int ox = 0, int oy = 0) {
    const auto plane = std::as_const(*f.texture).plane(0);
    for (uint32_t y = 0; y < f.height; ++y)
      for (uint32_t x = 0; x < f.width; ++x) {
        uint8_t want[3];
        TestWindows::texel(window, int(x) + ox, int(y) + oy, want);
        const uint8_t* got = plane.row(y) + x * 4;
        ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2] && got[3] == 255)
            << "texel " << x << "," << y;
      }
  }

  static bool matches(const CapturedFrame& f, int window) {
    const auto plane = std::as_const(*f.texture).plane(0);
    for (uint32_t y = 0; y < f.height; ++y)
      for (uint32_t x = 0; x < f.width; ++x) {
        uint8_t want[3];
        TestWindows::texel(window, int(x), int(y), want);
        const uint8_t* got = plane.row(y) + x * 4;
        if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2])
          return false;
      }
    return true;
  }

  CaptureSource window(xcb_window_t id) { return {CaptureSource::Kind::Window, id}; }

  static XDisplay* display_;
  gpu::Gpu gpu_;
  std::shared_ptr<tarvi_common::video::WakeEvent> wake_;
};
XDisplay* CaptureTest::display_ = nullptr;

// A second window lies over the first: the capture still shows the first one's own picture.
TEST_F(CaptureTest, AWindowIsCapturedPixelExactAndFollowsItsSize) {
  auto windows = TestWindows::start(
      *display_, {"title=under,x=10,y=20,w=120,h=80", "title=over,x=40,y=30,w=100,h=100"});
  ASSERT_TRUE(windows);
  auto capture = start_capture(window(windows->ids()[0]), gpu_.device, 1ms, wake_);
  ASSERT_TRUE(capture) << capture.error().text();
  // A window's part that another covered may be stale until its program redraws it after
  // the redirection: check the picture that its next drawing brings.
  // The capture reads each picture as it is drawn, so one read before the drawing may still
  // come first.
  ASSERT_TRUE(wait_frame(*capture));
  ASSERT_TRUE(windows->command("draw 0"));
  auto first = wait_frame(*capture);
  for (int more = 0; more < 5 && first && !matches(*first, 0); ++more)
    if (auto next = wait_frame(*capture))
      first = std::move(next);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 120u);
  EXPECT_EQ(first->height, 80u);
  EXPECT_LE(first->age, 1s);
  expect_pattern(*first, 0);
  first.reset();

  // An odd width: the last texels of each row are copied on their own.
  ASSERT_TRUE(windows->command("resize 0 203 90"));
  int none = 0;
  auto grown = wait_frame(*capture, &none);
  // A picture read before the change may come first.
  for (int more = 0; more < 5 && grown && grown->width != 203; ++more)
    if (auto next = wait_frame(*capture, &none))
      grown = std::move(next);
  ASSERT_TRUE(grown);
  EXPECT_GE(none, 1); // the change of size itself gives no picture
  EXPECT_EQ(grown->width, 203u);
  EXPECT_EQ(grown->height, 90u);
  EXPECT_EQ(capture->width(), 203u);
  expect_pattern(*grown, 0);

  ASSERT_TRUE(windows->command("destroy 0"));
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (!capture->closed() && std::chrono::steady_clock::now() < end)
    wake_->wait_for(100ms);
  EXPECT_TRUE(capture->closed());
  auto after = capture->next_frame();
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
  EXPECT_FALSE(source_exists(window(windows->ids()[0])));
}

TEST_F(CaptureTest, AWindowDestroyedBeforeTheStartIsGone) {
  auto windows = TestWindows::start(*display_, {"title=short-lived,w=80,h=80"});
  ASSERT_TRUE(windows);
  ASSERT_TRUE(windows->command("destroy 0"));
  auto capture = start_capture(window(windows->ids()[0]), gpu_.device, 1ms, wake_);
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error().text(), "the window is gone");
}

TEST_F(CaptureTest, EachMonitorOfTwoGivesItsOwnArea) {
  ASSERT_TRUE(
      display_->set_monitors({{"LEFT", 256, 480, 0, 0}, {"RIGHT", 384, 480, 256, 0, true}}));
  auto windows = TestWindows::start(*display_, {"title=wall,x=0,y=0,w=640,h=480"});
  ASSERT_TRUE(windows);
  auto x = tarvi::capture::XConnection::open();
  ASSERT_TRUE(x);
  auto monitors = tarvi::capture::list_monitors(*x);
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 2u);
  for (const auto& m : *monitors) {
    auto capture = start_capture({CaptureSource::Kind::Screen, m.handle}, gpu_.device, 1ms, wake_);
    ASSERT_TRUE(capture) << capture.error().text();
    auto frame = wait_frame(*capture);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, m.width);
    EXPECT_EQ(frame->height, 480u);
    expect_pattern(*frame, 0, m.x, m.y);
  }
}

} // namespace
} // namespace tarvi_screen::capture
