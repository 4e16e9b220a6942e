// The share side and the watch side together, without the session or the server between them:
// a window on a private X server with a moving pattern is shared by the real sharing pass
// (capture, x265 behind both encoder paths, packetizer), its datagrams reach the thread "watch"
// through a pipe that drops a seeded share of them, and the viewer's reports and resend
// requests go back the same way. Every picture the watcher decodes is compared with the same
// picture decoded from the complete stream as it was sent: a picture decoded from a reference
// the viewer never had would differ, and one handed to the decoder without its reference makes
// the watch start a new attempt.
#include "common/src/datagram/resend_request.h"
#include "common/src/datagram/shard_header.h"
#include "common/src/datagram/viewer_report.h"
#include "common/src/video/shard_layout.h"
#include "platform/src/gpu/adapters.h"
#include "screen/src/share/resend_request.h"
#include "screen/src/share/share_worker.h"
#include "screen/src/share/viewer_report.h"
#include "screen/src/watch/devices/program_devices.h"
#include "screen/src/watch/watch_thread.h"
#include "tests/screen/xvfb_window.h"
#include "tests/support/hevc_decoding.h"
#include "tests/support/moving_pattern.h"

#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <thread>

using namespace tarvi_screen;
using namespace tarvi_common::video;
namespace dg = tarvi_common::datagram;
using namespace std::chrono_literals;

namespace {

constexpr uint16_t SHARER = 7, VIEWER = 9;
constexpr uint32_t WIDTH = 320, HEIGHT = 240;

uint64_t hash_of(std::span<const uint8_t> bytes) {
  uint64_t h = 1469598103934665603ull; // FNV-1a
  for (uint8_t b : bytes)
    h = (h ^ b) * 1099511628211ull;
  return h ^ bytes.size();
}

// Drops a seeded share of what goes through it, as the server does with --drop-share.
class Dropper {
public:
  Dropper(double share, uint32_t seed) : share_(share), random_(seed) {}
  bool drop() {
    std::lock_guard lock(mutex_);
    return std::bernoulli_distribution(share_)(random_);
  }

private:
  std::mutex mutex_;
  double share_;
  std::mt19937 random_;
};

// The sharer's link: keeps a copy of everything sent, drops some, and hands the rest to the
// watch queue.
class SharerLink : public dg::DatagramLink {
public:
  SharerLink(watch::WatchSender sender, std::shared_ptr<Dropper> dropper)
      : sender_(std::move(sender)), dropper_(std::move(dropper)) {}
  void send(std::span<const uint8_t> d) override {
    if (d.size() < dg::PREFIX_BYTES)
      return;
    std::lock_guard lock(mutex);
    sent.emplace_back(d.begin(), d.end());
    if (dropper_->drop())
      return;
    sender_.send(watch::WatchItem{
        std::chrono::steady_clock::now(), d[0], {d.begin() + dg::PREFIX_BYTES, d.end()}});
  }
  std::chrono::microseconds rtt() const override { return 2ms; }
  void close() {
    std::lock_guard lock(mutex);
    sender_ = watch::WatchSender();
  }

  std::mutex mutex; // guards what follows
  std::vector<std::vector<uint8_t>> sent;

private:
  watch::WatchSender sender_;
  std::shared_ptr<Dropper> dropper_;
};

// The viewer's link: reports and resend requests reach the share as the session hands them on.
class ViewerLink : public dg::DatagramLink {
public:
  ViewerLink(std::shared_ptr<Audience> audience, std::shared_ptr<Broadcast> broadcast,
             std::shared_ptr<Dropper> dropper)
      : audience_(std::move(audience)), broadcast_(std::move(broadcast)),
        dropper_(std::move(dropper)) {}
  void send(std::span<const uint8_t> d) override {
    if (dropper_->drop())
      return;
    if (auto request = dg::read_resend_request(d))
      share::handle_resend_request(*broadcast_, *request);
    else if (auto report = dg::read_viewer_report(d))
      share::handle_viewer_report(*audience_, VIEWER, *report);
  }
  std::chrono::microseconds rtt() const override { return 2ms; }

private:
  std::shared_ptr<Audience> audience_;
  std::shared_ptr<Broadcast> broadcast_;
  std::shared_ptr<Dropper> dropper_;
};

// What the watcher decoded: the coded picture's bytes and the luma that came out.
struct Decoded {
  uint64_t hash = 0;
  bool key = false;
  std::vector<uint8_t> luma;
};

class RecordingDecoder : public watch::PictureDecoder {
public:
  RecordingDecoder(std::unique_ptr<watch::PictureDecoder> inner, std::mutex& mutex,
                   std::vector<Decoded>& out)
      : inner_(std::move(inner)), mutex_(mutex), out_(out) {}
  tarvi::Result<watch::DecodedFrame> decode(std::span<const uint8_t> picture) override {
    TRY(frame, inner_->decode(picture));
    Decoded d{hash_of(picture), false, {}};
    d.luma.resize(size_t(frame.width) * frame.height);
    for (uint32_t y = 0; y < frame.height; ++y)
      std::copy_n(frame.luma + y * frame.luma_stride, frame.width,
                  d.luma.data() + size_t(y) * frame.width);
    std::lock_guard lock(mutex_);
    out_.push_back(std::move(d));
    return frame;
  }

private:
  std::unique_ptr<watch::PictureDecoder> inner_;
  std::mutex& mutex_;
  std::vector<Decoded>& out_;
};

class NoPresenter : public watch::PicturePresenter {
public:
  tarvi::Result<> hand_over(const watch::DecodedFrame&) override { return {}; }
  tarvi::Result<> present() override { return {}; }
};

// The program's decoder, recorded; nothing is drawn.
class RecordingDevices : public watch::WatchDevices {
public:
  tarvi::Result<std::vector<watch::DeviceChoice>> candidates(uint64_t window) override {
    return program_->candidates(window);
  }
  tarvi::Result<std::unique_ptr<watch::PictureDecoder>>
  open_decoder(const watch::DeviceChoice& c) override {
    TRY(inner, program_->open_decoder(c));
    ++attempts;
    return std::unique_ptr<watch::PictureDecoder>(
        new RecordingDecoder(std::move(inner), mutex, decoded));
  }
  tarvi::Result<std::unique_ptr<watch::PicturePresenter>>
  open_presenter(const watch::DeviceChoice&, uint64_t, watch::StageSharedHandle) override {
    return std::unique_ptr<watch::PicturePresenter>(new NoPresenter());
  }

  std::atomic<int> attempts{0}; // each watch attempt opens a decoder
  std::mutex mutex;             // guards decoded
  std::vector<Decoded> decoded;

private:
  std::shared_ptr<watch::WatchDevices> program_ = watch::program_watch_devices();
};

// Each picture as it was sent, decoded in sending order per layer from the complete stream:
// the luma every correct decoding of that picture gives, by the hash of its bytes.
std::map<uint64_t, std::vector<uint8_t>>
sent_pictures(const std::vector<std::vector<uint8_t>>& datagrams) {
  struct Picture {
    uint16_t originals = 0;
    std::map<uint16_t, std::vector<uint8_t>> shards;
  };
  std::map<uint8_t, std::map<uint32_t, Picture>> layers; // numbers do not wrap here
  for (const auto& d : datagrams) {
    auto h = dg::read_shard_header(d);
    if (!h)
      continue;
    Picture& p = layers[h->layer][h->picture];
    if (h->originals)
      p.originals = h->originals;
    if (!h->originals || h->index < h->originals)
      p.shards[h->index].assign(d.begin() + dg::SHARD_HEADER_BYTES, d.end());
  }
  std::map<uint64_t, std::vector<uint8_t>> out;
  for (auto& [layer, pictures] : layers) {
    tarvi_test::HevcTestDecoder decoder;
    for (auto& [number, p] : pictures) {
      std::vector<uint8_t> bytes;
      bool whole = p.originals != 0;
      for (uint16_t i = 0; whole && i < p.originals; ++i) {
        auto it = p.shards.find(i);
        whole = it != p.shards.end();
        if (whole)
          bytes.insert(bytes.end(), it->second.begin(), it->second.end());
      }
      if (!whole)
        break;          // a picture that did not go out whole ends what can be decoded in order
      bytes.pop_back(); // the end marker
      if (auto luma = decoder.decode(bytes))
        out[hash_of(bytes)] = std::move(luma->y);
    }
  }
  return out;
}

// A top-level window painted with the moving pattern about 30 times a second.
class PaintedWindow {
public:
  explicit PaintedWindow(const QString& display) {
    c_ = xcb_connect(display.toUtf8().constData(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window = xcb_generate_id(c_);
    const uint32_t values[] = {0};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen->root, 400, 300, WIDTH, HEIGHT, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      values);
    xcb_map_window(c_, window);
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, window, 0, nullptr);
    paint(0);
    painter_ = std::thread([this] {
      for (uint32_t frame = 1; !stop_; ++frame) {
        std::this_thread::sleep_for(33ms);
        paint(frame);
      }
    });
  }
  ~PaintedWindow() {
    stop_ = true;
    painter_.join();
    xcb_disconnect(c_);
  }

  xcb_window_t window = 0;

private:
  void paint(uint32_t frame) {
    tarvi_test::paint_moving_pattern(pixels_, WIDTH, HEIGHT, frame);
    constexpr uint32_t rows = 32; // each request well below the request size limit
    for (uint32_t y = 0; y < HEIGHT; y += rows) {
      const uint32_t n = std::min(rows, HEIGHT - y);
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc_, WIDTH, n, 0, int16_t(y), 0, 24,
                    WIDTH * n * 4, pixels_.data() + size_t(y) * WIDTH * 4);
    }
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

  xcb_connection_t* c_ = nullptr;
  xcb_gcontext_t gc_ = 0;
  std::vector<uint8_t> pixels_;
  std::thread painter_;
  std::atomic<bool> stop_{false};
};

// Whether the picture device says it is NVIDIA's (the NVENC path) or not (Media Foundation).
class ShareWatchLoss : public tarvi_test::XvfbWindow, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    XvfbWindow::SetUp();
    if (GetParam())
      tarvi::gpu::add_adapter(tarvi::gpu::nvidia_adapter(), true);
  }
  void TearDown() override {
    tarvi::gpu::reset_adapters();
    XvfbWindow::TearDown();
  }
};

} // namespace

TEST_P(ShareWatchLoss, EveryPictureTheWatcherDecodesIsThePictureThatWasSent) {
  PaintedWindow shared(x->name());
  auto dropper = std::make_shared<Dropper>(0.3, 21);

  auto [sender, receiver] = watch::make_watch_queue();
  auto sharer_link = std::make_shared<SharerLink>(std::move(sender), dropper);
  auto audience = std::make_shared<Audience>(make_wake_event());
  auto broadcast = std::make_shared<Broadcast>(SHARER, sharer_link, [](const ShareStatus&) {});
  auto control = std::make_shared<share::ShareControl>(
      share::ShareSettings{{capture::CaptureSource::Kind::Window, shared.window}, 30, 4'000'000});
  watch_requested(*audience, VIEWER, {}, false);
  std::thread sharing(
      [record = share::ShareRecord{audience, broadcast, control, broadcast->status}]() mutable {
        share::run_share_worker(std::move(record));
      });

  auto devices = std::make_shared<RecordingDevices>();
  std::mutex status_mutex;
  std::vector<watch::WatchStatus> statuses;
  watch::WatchSetup setup;
  setup.stage = std::make_shared<watch::StageShared>();
  setup.own_peer = VIEWER;
  setup.sharer = SHARER;
  setup.link = std::make_shared<ViewerLink>(audience, broadcast, dropper);
  setup.status = std::make_shared<watch::WatchStatusFn>([&](watch::WatchStatus s) {
    std::lock_guard lock(status_mutex);
    statuses.push_back(std::move(s));
  });
  setup.datagrams = std::move(receiver);
  setup.started = std::chrono::steady_clock::now();
  setup.devices = devices;
  std::thread watching(watch::start_watch_thread, std::move(setup));

  std::this_thread::sleep_for(4s);
  control->stop = true;
  audience->wake->signal();
  sharing.join();
  sharer_link->close();
  watching.join();

  std::vector<std::vector<uint8_t>> sent;
  {
    std::lock_guard lock(sharer_link->mutex);
    sent = sharer_link->sent;
  }
  const auto truth = sent_pictures(sent);
  std::lock_guard lock(devices->mutex);
  size_t unknown = 0, wrong = 0;
  for (size_t i = 0; i < devices->decoded.size(); ++i) {
    const Decoded& d = devices->decoded[i];
    auto it = truth.find(d.hash);
    if (it == truth.end())
      ++unknown;
    else if (it->second != d.luma)
      ++wrong;
  }
  EXPECT_GT(devices->decoded.size(), 30u);
  EXPECT_EQ(unknown, 0u) << "decoded pictures whose bytes were never sent";
  EXPECT_EQ(wrong, 0u) << "of " << devices->decoded.size()
                       << " decoded pictures, these came out other than sent";
  // A picture handed to the decoder without its reference fails the attempt, and the watch
  // starts again.
  EXPECT_EQ(devices->attempts.load(), 1);

  // The sharer's timing datagrams came through: the figures carry the delay.
  std::lock_guard status_lock(status_mutex);
  int with_delay = 0;
  for (const auto& s : statuses) {
    EXPECT_FALSE(std::holds_alternative<watch::WatchStatus::Failed>(s.value));
    if (auto* figures = std::get_if<watch::WatchStatus::Statistics>(&s.value))
      with_delay += figures->delay.has_value();
  }
  EXPECT_GT(with_delay, 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, ShareWatchLoss, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Nvenc" : "MediaFoundation"; });
