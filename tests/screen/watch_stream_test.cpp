// A coded stream from libx265, cut into shards by the share side's packetizer, through a lossy
// pipe (15 % lost, three times what the recovery shards are planned for) into the thread "watch"
// with the program's decoder and GL drawing, shown in a picture window on a private X server.
// Resend requests are served from the share side's history.
#include "common/src/datagram/viewer_report.h"
#include "common/src/video/packetizer.h"
#include "platform/src/window/picture_window.h"
#include "screen/src/share/resend_request.h"
#include "screen/src/watch/devices/program_devices.h"
#include "screen/src/watch/watch_thread.h"
#include "tests/screen/display_reference.h"
#include "tests/screen/hevc_streams.h"
#include "tests/screen/xvfb_window.h"

#include <algorithm>
#include <random>
#include <thread>

using namespace tarvi_screen::watch;
using namespace tarvi_common::video;
using tarvi_common::datagram::DatagramKind;
using tarvi_common::datagram::PREFIX_BYTES;

namespace {

// The sharer's link: drops a share of the datagrams, hands the rest to the watch queue.
class LossyPipe : public tarvi_common::datagram::DatagramLink {
public:
  LossyPipe(WatchSender sender, double loss) : sender_(std::move(sender)), loss_(loss) {}
  void send(std::span<const uint8_t> d) override {
    std::lock_guard lock(mutex_);
    if (d.size() < PREFIX_BYTES || std::bernoulli_distribution(loss_)(random_))
      return;
    sender_.send(
        WatchItem{std::chrono::steady_clock::now(), d[0], {d.begin() + PREFIX_BYTES, d.end()}});
  }
  std::chrono::microseconds rtt() const override { return std::chrono::milliseconds(1); }
  void close() {
    std::lock_guard lock(mutex_);
    sender_ = WatchSender();
  }

private:
  std::mutex mutex_;
  WatchSender sender_;
  double loss_;
  std::mt19937 random_{22};
};

// The viewer's link: resend requests go to the sharer's history, reports are kept.
class BackLink : public tarvi_common::datagram::DatagramLink {
public:
  explicit BackLink(std::shared_ptr<Broadcast> b) : broadcast_(std::move(b)) {}
  void send(std::span<const uint8_t> d) override {
    if (auto request = tarvi_common::datagram::read_resend_request(d)) {
      ++requests;
      tarvi_screen::share::handle_resend_request(*broadcast_, *request);
    } else if (auto report = tarvi_common::datagram::read_viewer_report(d)) {
      std::lock_guard lock(mutex);
      reports.push_back(*report);
    }
  }
  std::chrono::microseconds rtt() const override { return std::chrono::milliseconds(1); }

  std::mutex mutex;
  std::vector<tarvi_common::datagram::ViewerReport> reports;
  std::atomic<int> requests{0};

private:
  std::shared_ptr<Broadcast> broadcast_;
};

tarvi_test::Nv12 nv12_of(const tarvi_test::Planes& p) {
  tarvi_test::Nv12 out{p.width, p.height, p.y, {}};
  for (size_t i = 0; i < p.cb.size(); ++i) {
    out.chroma.push_back(p.cb[i]);
    out.chroma.push_back(p.cr[i]);
  }
  return out;
}

class WatchStream : public tarvi_test::XvfbWindow {};

} // namespace

TEST_F(WatchStream, ShowsTheLastPictureExactlyThroughLoss) {
  // Key pictures every 10, the last one too: a watch that gave up on a run of pictures (as a
  // loaded machine may make it) asks for a key picture, which this sharer cannot make on
  // request.
  tarvi_test::StreamSettings settings{
      .width = 320, .height = 192, .bt709 = true, .pictures = 41, .key_interval = 10};
  const tarvi_test::Stream stream = tarvi_test::make_stream(settings);

  auto made = tarvi::window::PictureWindow::create(parent);
  ASSERT_TRUE(made) << made.error().text();
  auto picture = std::move(*made);
  picture->place(50, 60, 320, 192);
  auto stage = std::make_shared<StageShared>();
  stage->placement = {true, 0, 0, 320, 192, 320, 192};

  auto [sender, receiver] = make_watch_queue();
  auto pipe = std::make_shared<LossyPipe>(std::move(sender), 0.15);
  auto broadcast = std::make_shared<Broadcast>(7, pipe, nullptr);
  auto audience = std::make_shared<Audience>(make_wake_event());
  Viewer viewer;
  viewer.peer = 9;
  viewer.loss = 0.05f;
  audience->viewers.push_back(viewer);
  Packetizer packetizer(0, 7, audience, broadcast);
  packetizer.viewers.push_back(9);
  auto back = std::make_shared<BackLink>(broadcast);

  std::mutex status_mutex;
  std::vector<WatchStatus> statuses;
  WatchSetup setup;
  setup.stage = stage;
  setup.window = picture->handle();
  setup.own_peer = 9;
  setup.sharer = 7;
  setup.link = back;
  setup.status = std::make_shared<WatchStatusFn>([&](WatchStatus s) {
    std::lock_guard lock(status_mutex);
    statuses.push_back(std::move(s));
  });
  setup.datagrams = std::move(receiver);
  setup.started = std::chrono::steady_clock::now();
  setup.devices = program_watch_devices();
  std::thread watching(start_watch_thread, std::move(setup));

  for (size_t i = 0; i < stream.units.size(); ++i) {
    {
      std::lock_guard lock(broadcast->history_mutex);
      broadcast->history.resend_budget = RESEND_BUDGET; // as the share side tops it up
    }
    ASSERT_TRUE(packetizer.finish_picture(stream.units[i], stream.idr[i] ? 0 : 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const uint32_t last = static_cast<uint32_t>(stream.units.size() - 1);
  bool shown_last = false;
  for (int wait = 0; wait < 200 && !shown_last; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(back->mutex);
    shown_last = !back->reports.empty() && back->reports.back().newest == last;
  }
  EXPECT_TRUE(shown_last);
  const auto shown = read_back(50, 60, 320, 192);
  pipe->close();
  watching.join();

  const auto expected =
      tarvi_test::reference_display(nv12_of(stream.reconstructed.back()), 320, 192, false, true);
  EXPECT_LE(largest_difference(shown, expected), 1);
  EXPECT_GT(back->requests.load(), 0); // the loss was made up by resends, too
  std::lock_guard lock(status_mutex);
  // The first size told is the stream's; statistics may come before it when the first
  // picture takes longer than a statistics period (a slow or loaded machine).
  auto size = std::find_if(statuses.begin(), statuses.end(), [](const WatchStatus& s) {
    return std::holds_alternative<WatchStatus::PictureSize>(s.value);
  });
  ASSERT_NE(size, statuses.end());
  EXPECT_EQ(*size, WatchStatus(WatchStatus::PictureSize{320, 192}));
  for (const auto& s : statuses)
    EXPECT_FALSE(std::holds_alternative<WatchStatus::Failed>(s.value));
}
