// The capture rate of a share: the refresh rate of the monitor that shows the source, read from
// a private X server's RandR modes, divided down towards the wish.
#include "platform/src/capture/refresh_rate.h"
#include "platform/src/log.h"
#include "screen/src/capture/capture.h"
#include "screen/src/share/capture_rate.h"
#include "screen/src/share/sharing_loop.h"
#include "tests/support/x_display.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <thread>
#include <xcb/randr.h>

namespace tarvi_screen::share {
namespace {

using namespace std::chrono_literals;
using capture::CaptureSource;
using tarvi_test::XDisplay;

// Every log message of the process from the first call on.
class LogLines : public spdlog::sinks::base_sink<std::mutex> {
public:
  static LogLines& get() {
    static std::shared_ptr<LogLines> lines = [] {
      auto made = std::make_shared<LogLines>();
      EXPECT_TRUE(tarvi::log::install(*tarvi::log::Filter::parse("info"), made));
      return made;
    }();
    return *lines;
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

protected:
  void sink_it_(const spdlog::details::log_msg& m) override {
    text_.append(m.payload.data(), m.payload.size());
    text_ += '\n';
  }
  void flush_() override {}

private:
  std::string text_;
};

// Takes the share's datagrams and drops them.
class NoLink : public tarvi_common::datagram::DatagramLink {
public:
  void send(std::span<const uint8_t>) override {}
  std::chrono::microseconds rtt() const override { return 1ms; }
};

TEST(CaptureRate, TheRefreshRateDividedTowardsTheWish) {
  struct Case {
    std::optional<uint32_t> refresh;
    uint32_t wished;
    double rate;
  };
  // Halves round away from zero: 60 / 24 = 2.5 divides by 3.
  const Case cases[] = {
      {60, 60, 60},
      {60, 30, 30},
      {60, 120, 60},
      {144, 60, 72},
      {165, 60, 55},
      {60, 24, 20},
      {75, 30, 25},
      {50, 20, 50.0 / 3},
      {60, 0, 1}, // the wish is at least 1
      {std::nullopt, 45, 45},
      {1, 45, 45}, // below 2: unknown
      {0, 30, 30},
      {std::nullopt, 0, 1},
      {4294967295u, 1, 1},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(capture_rate_for(c.wished, c.refresh), c.rate)
        << "refresh " << c.refresh.value_or(0) << " wished " << c.wished;
}

// A private X server whose screen output can be given a mode with a real timing (Xvfb's own
// mode has none), with windows placed on it.
class RefreshRateTest : public ::testing::Test {
protected:
  void SetUp() override {
    display_ = XDisplay::start(640, 480);
    if (!display_)
      GTEST_SKIP() << "no Xvfb";
    display_->use();
    auto x = tarvi::capture::XConnection::open();
    ASSERT_TRUE(x);
    x_.emplace(std::move(*x));
  }
  void TearDown() override {
    x_.reset();
    display_.reset();
  }

  // Drives the screen's only output with a 640 × 480 mode of `hz` pictures per second, or of
  // a timing that gives none when `hz` is 0.
  void set_mode(uint32_t hz, uint16_t flags = 0) {
    xcb_connection_t* c = x_->get();
    using tarvi::capture::Reply;
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, x_->root()), nullptr));
    ASSERT_TRUE(resources);
    ASSERT_GE(xcb_randr_get_screen_resources_current_outputs_length(resources.get()), 1);
    ASSERT_GE(xcb_randr_get_screen_resources_current_crtcs_length(resources.get()), 1);
    xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(resources.get())[0];
    const xcb_randr_crtc_t crtc = xcb_randr_get_screen_resources_current_crtcs(resources.get())[0];
    const std::string name = "test" + std::to_string(++modes_made_);
    xcb_randr_mode_info_t mode{};
    mode.width = 640;
    mode.height = 480;
    mode.hsync_start = 656;
    mode.hsync_end = 752;
    mode.htotal = 800;
    mode.vsync_start = 490;
    mode.vsync_end = 492;
    mode.vtotal = 525;
    mode.dot_clock = hz * 800 * 525;
    mode.mode_flags = flags;
    mode.name_len = name.size();
    Reply<xcb_randr_create_mode_reply_t> made(xcb_randr_create_mode_reply(
        c, xcb_randr_create_mode(c, x_->root(), mode, name.size(), name.data()), nullptr));
    ASSERT_TRUE(made);
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_randr_add_output_mode_checked(c, output, made->mode));
    ASSERT_EQ(error, nullptr);
    Reply<xcb_randr_set_crtc_config_reply_t> set(xcb_randr_set_crtc_config_reply(
        c,
        xcb_randr_set_crtc_config(c, crtc, XCB_CURRENT_TIME, resources->config_timestamp, 0, 0,
                                  made->mode, XCB_RANDR_ROTATION_ROTATE_0, 1, &output),
        nullptr));
    ASSERT_TRUE(set);
    ASSERT_EQ(set->status, XCB_RANDR_SET_CONFIG_SUCCESS);
  }

  // A mapped top-level window at (x, y) on the root window.
  xcb_window_t window(int16_t x, int16_t y, uint16_t width, uint16_t height) {
    xcb_connection_t* c = x_->get();
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, x_->root(), x, y, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(c, w);
    sync();
    return w;
  }

  // A round trip, so that the server has done every request sent before.
  void sync() {
    std::free(xcb_get_input_focus_reply(x_->get(), xcb_get_input_focus(x_->get()), nullptr));
  }

  std::optional<uint32_t> rate_of(CaptureSource::Kind kind, uint64_t handle) {
    return capture::refresh_rate(CaptureSource{kind, handle});
  }

  std::vector<tarvi::capture::Monitor> monitors() {
    auto listed = tarvi::capture::list_monitors(*x_);
    EXPECT_TRUE(listed);
    return listed ? *listed : std::vector<tarvi::capture::Monitor>{};
  }

  std::unique_ptr<XDisplay> display_;
  std::optional<tarvi::capture::XConnection> x_;
  int modes_made_ = 0; // each mode needs a name of its own
};

TEST_F(RefreshRateTest, AMonitorGivesTheRateOfItsMode) {
  // Xvfb's own mode has no timing: the wish stands.
  auto listed = monitors();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(rate_of(CaptureSource::Kind::Screen, listed[0].handle), std::nullopt);
  EXPECT_DOUBLE_EQ(capture_rate_for(60, rate_of(CaptureSource::Kind::Screen, listed[0].handle)),
                   60);

  struct Case {
    uint32_t hz;
    uint16_t flags;
    std::optional<uint32_t> read;
  };
  const Case cases[] = {
      {144, 0, 144},
      {60, 0, 60},
      {30, XCB_RANDR_MODE_FLAG_INTERLACE, 60},    // two fields a frame
      {120, XCB_RANDR_MODE_FLAG_DOUBLE_SCAN, 60}, // each line twice
      {0, 0, std::nullopt},                       // no dot clock
  };
  for (const Case& c : cases) {
    set_mode(c.hz, c.flags);
    listed = monitors();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(rate_of(CaptureSource::Kind::Screen, listed[0].handle), c.read)
        << c.hz << " Hz, flags " << c.flags;
  }
  set_mode(144);
  EXPECT_DOUBLE_EQ(capture_rate_for(60, rate_of(CaptureSource::Kind::Screen, listed[0].handle)),
                   72);
  EXPECT_EQ(rate_of(CaptureSource::Kind::Screen, 12345), std::nullopt); // no such monitor
}

TEST_F(RefreshRateTest, AWindowGivesTheRateOfTheMonitorShowingMostOfIt) {
  set_mode(144);
  // LEFT is shown by the screen's output; RIGHT has no output, so no mode and no rate.
  ASSERT_TRUE(display_->set_monitors({{"LEFT", 320, 480, 0, 0}, {"RIGHT", 320, 480, 320, 0}}));
  const auto listed = monitors();
  ASSERT_EQ(listed.size(), 2u);
  const uint64_t left = listed[0].x == 0 ? listed[0].handle : listed[1].handle;
  const uint64_t right = listed[0].x == 0 ? listed[1].handle : listed[0].handle;
  EXPECT_EQ(rate_of(CaptureSource::Kind::Screen, left), 144u);
  EXPECT_EQ(rate_of(CaptureSource::Kind::Screen, right), std::nullopt);

  struct Case {
    int16_t x, y;
    std::optional<uint32_t> rate;
    uint64_t monitor;
  };
  const Case cases[] = {
      {10, 10, 144, left},             // wholly on LEFT
      {250, 10, 144, left},            // 70 columns on LEFT, 30 on RIGHT
      {300, 10, std::nullopt, right},  // 20 on LEFT, 80 on RIGHT
      {-400, 10, 144, left},           // on no monitor: the nearest
      {700, 600, std::nullopt, right}, // beyond the bottom right corner
  };
  for (const Case& c : cases) {
    const xcb_window_t w = window(c.x, c.y, 100, 100);
    EXPECT_EQ(rate_of(CaptureSource::Kind::Window, w), c.rate) << c.x << "," << c.y;
    const auto on = tarvi::capture::monitor_of_window(*x_, listed, w);
    ASSERT_TRUE(on);
    EXPECT_EQ(on->handle, c.monitor) << c.x << "," << c.y;
    xcb_destroy_window(x_->get(), w);
  }
  // A window that is gone, and an id that never was one.
  const xcb_window_t gone = window(10, 10, 50, 50);
  xcb_destroy_window(x_->get(), gone);
  sync();
  EXPECT_EQ(rate_of(CaptureSource::Kind::Window, gone), std::nullopt);
  EXPECT_EQ(rate_of(CaptureSource::Kind::Window, 0x7fffffff), std::nullopt);
}

// A share pass of the monitor and of a window on it, 60 pictures a second wished on a 144 Hz
// monitor: both capture at 72.
TEST_F(RefreshRateTest, AShareCapturesAtTheMonitorsRateDividedTowardsTheWish) {
  LogLines& log = LogLines::get();
  set_mode(144);
  const auto listed = monitors();
  ASSERT_EQ(listed.size(), 1u);
  const xcb_window_t shown = window(20, 20, 200, 100);
  for (const CaptureSource source : {CaptureSource{CaptureSource::Kind::Screen, listed[0].handle},
                                     CaptureSource{CaptureSource::Kind::Window, shown}}) {
    SCOPED_TRACE(int(source.kind));
    auto audience =
        std::make_shared<tarvi_common::video::Audience>(tarvi_common::video::make_wake_event());
    tarvi_common::video::watch_requested(*audience, 2, {}, false);
    auto broadcast = std::make_shared<tarvi_common::video::Broadcast>(
        1, std::make_shared<NoLink>(), [](const tarvi_common::video::ShareStatus&) {});
    const ShareSettings settings{source, 60, 2'000'000};
    auto control = std::make_shared<ShareControl>(settings);
    const size_t logged_before = log.text().size();
    std::thread pass([&] {
      auto ended =
          run_share(ShareRecord{audience, broadcast, control, broadcast->status}, settings);
      EXPECT_TRUE(ended) << ended.error().text();
    });
    std::string started;
    for (const auto end = std::chrono::steady_clock::now() + 10s;
         started.empty() && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms)) {
      const std::string text = log.text().substr(logged_before);
      if (const size_t at = text.find("sharing gpu="); at != std::string::npos)
        started = text.substr(at, text.find('\n', at) - at);
    }
    control->stop = true;
    audience->wake->signal();
    pass.join();
    EXPECT_NE(started.find("fps=72"), std::string::npos) << started;
  }
}

} // namespace
} // namespace tarvi_screen::share
