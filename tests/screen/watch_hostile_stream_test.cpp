// Streams whose parameter sets claim what they like, through the real watch path: access units
// cut into shards by the share side's packetizer, into the thread "watch" with the program's
// decoder and GL drawing, shown in a picture window on a private X server. A stream whose
// buffers would take more than a watch may use is refused with a text that says why, before
// anything is allocated for it; the largest real screen at the share side's buffer depth plays.
#include "common/src/video/packetizer.h"
#include "platform/src/encoder/hevc_coder.h"
#include "platform/src/window/picture_window.h"
#include "screen/src/decoder/picture_memory.h"
#include "screen/src/hevc/access_unit.h"
#include "screen/src/watch/devices/program_devices.h"
#include "screen/src/watch/watch_thread.h"
#include "tests/screen/hevc_writer.h"
#include "tests/screen/xvfb_window.h"

#include <fstream>
#include <mutex>
#include <thread>

using namespace tarvi_screen::watch;
using namespace tarvi_common::video;
using namespace std::chrono_literals;
using tarvi_common::datagram::PREFIX_BYTES;

namespace {

// What the sharer sends goes straight into the watch queue; the viewer's answers are dropped.
class Pipe : public tarvi_common::datagram::DatagramLink {
public:
  explicit Pipe(WatchSender sender) : sender_(std::move(sender)) {}
  void send(std::span<const uint8_t> d) override {
    if (d.size() >= PREFIX_BYTES)
      sender_.send(
          WatchItem{std::chrono::steady_clock::now(), d[0], {d.begin() + PREFIX_BYTES, d.end()}});
  }
  std::chrono::microseconds rtt() const override { return 1ms; }

private:
  WatchSender sender_;
};

class Drop : public tarvi_common::datagram::DatagramLink {
public:
  void send(std::span<const uint8_t>) override {}
  std::chrono::microseconds rtt() const override { return 1ms; }
};

// The process's resident memory in bytes.
uint64_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// A key picture behind parameter sets that claim `width` × `height` and a buffer of
// `buffering_minus1` + 1 pictures; the slice data after its header is filler.
std::vector<uint8_t> forged_key_picture(unsigned width, unsigned height,
                                        unsigned buffering_minus1) {
  tarvi_test::SpsFields sps;
  sps.width = width;
  sps.height = height;
  sps.buffering_minus1 = buffering_minus1;
  tarvi_test::SliceFields slice;
  slice.type = 19; // IDR_W_RADL
  slice.slice_type = 2;
  slice.tail = 64;
  return tarvi_test::annex_b({sps.nal(), tarvi_test::PpsFields{}.nal(), slice.nal()});
}

class HostileStream : public tarvi_test::XvfbWindow {
protected:
  void SetUp() override {
    XvfbWindow::SetUp();
    if (HasFatalFailure())
      return;
    auto made = tarvi::window::PictureWindow::create(parent);
    ASSERT_TRUE(made) << made.error().text();
    picture = std::move(*made);
    picture->place(0, 0, 320, 180);
    auto stage = std::make_shared<StageShared>();
    stage->placement = {true, 0, 0, 320, 180, 320, 180};

    auto [sender, receiver] = make_watch_queue();
    auto pipe = std::make_shared<Pipe>(std::move(sender));
    auto broadcast = std::make_shared<Broadcast>(7, pipe, nullptr);
    auto audience = std::make_shared<Audience>(make_wake_event());
    Viewer viewer;
    viewer.peer = 9;
    audience->viewers.push_back(viewer);
    packetizer.emplace(0, 7, audience, broadcast);
    packetizer->viewers.push_back(9);

    WatchSetup setup;
    setup.stage = stage;
    setup.window = picture->handle();
    setup.own_peer = 9;
    setup.sharer = 7;
    setup.link = std::make_shared<Drop>();
    setup.status = std::make_shared<WatchStatusFn>([this](WatchStatus s) {
      std::lock_guard lock(mutex);
      statuses.push_back(std::move(s));
    });
    setup.datagrams = std::move(receiver);
    setup.started = std::chrono::steady_clock::now();
    setup.devices = program_watch_devices();
    watching = std::jthread([setup = std::move(setup)](std::stop_token stop) mutable {
      watch_until_stopped(std::move(setup), std::move(stop));
    });
  }
  void TearDown() override {
    watching = {}; // stops and joins the watch
    packetizer.reset();
    picture.reset();
    XvfbWindow::TearDown();
  }

  template <typename T> std::vector<T> of_kind() {
    std::lock_guard lock(mutex);
    std::vector<T> out;
    for (const auto& s : statuses)
      if (auto* v = std::get_if<T>(&s.value))
        out.push_back(*v);
    return out;
  }

  std::unique_ptr<tarvi::window::PictureWindow> picture;
  std::optional<Packetizer> packetizer;
  std::mutex mutex;
  std::vector<WatchStatus> statuses;
  std::jthread watching;
};

// How far the process may grow while the forged stream is refused: far below the gigabytes its
// buffers would take. AddressSanitizer keeps freed memory resident in its quarantine (256 MB by
// default), so under it the slack takes that in too.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t GROWTH_LIMIT = uint64_t{512} << 20;
#else
constexpr uint64_t GROWTH_LIMIT = uint64_t{128} << 20;
#endif

} // namespace

TEST_F(HostileStream, BuffersPastTheBoundAreRefusedBeforeTheyAreMade) {
  // 8192 × 8192 with 16 pictures of buffer, as the attack had it: gigabytes if believed. The
  // sharer repeats its key picture, as it would on every request for one.
  const std::vector<uint8_t> forged = forged_key_picture(8192, 8192, 15);
  const uint64_t before = resident_bytes();
  uint64_t most = before;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (of_kind<WatchStatus::Failed>().empty() && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(packetizer->finish_picture(forged, 0));
    std::this_thread::sleep_for(50ms);
    most = std::max(most, resident_bytes());
  }
  const auto failed = of_kind<WatchStatus::Failed>();
  ASSERT_EQ(failed.size(), 1u);
  const uint64_t claimed = tarvi_screen::decoder::decoder_memory_bytes(8192, 8192, 17, 128);
  EXPECT_EQ(failed[0].text, "the shared screen's pictures (8192 × 8192, 17 of them at once) would "
                            "take " +
                                std::to_string(claimed >> 20) +
                                " MB, more than the 768 MB a watch may use");
  EXPECT_TRUE(of_kind<WatchStatus::PictureSize>().empty());
  EXPECT_LT(most - before, GROWTH_LIMIT);
}

TEST_F(HostileStream, TheLargestRealScreenAtTheShareSidesDepthPlays) {
  // The share side's own coder at 7680 × 4320, coding a gradient.
  const uint32_t w = 7680, h = 4320;
  auto coder = tarvi::encoder::HevcCoder::open(
      {.width = w, .height = h, .fps = 30, .bitrate = 20'000'000, .threads = 4});
  ASSERT_TRUE(coder) << coder.error().text();
  std::vector<uint8_t> luma(size_t{w} * h), chroma(size_t{w} * h / 2, 128);
  std::vector<std::vector<uint8_t>> units;
  for (int n = 0; units.size() < 3 && n < 8; ++n) {
    for (uint32_t y = 0; y < h; ++y)
      std::fill_n(luma.begin() + size_t{y} * w, w, uint8_t((y / 17 + n * 8) & 0xff));
    tarvi::encoder::Nv12View view{luma.data(), w, chroma.data(), w, w, h};
    auto coded = (*coder)->encode(view, n, n == 0);
    ASSERT_TRUE(coded) << coded.error().text();
    if (*coded)
      units.push_back((*coded)->bytes);
  }
  ASSERT_EQ(units.size(), 3u);
  // What it keeps of pictures for reference, as its parameter sets say.
  tarvi_screen::hevc::SequenceTable sequences;
  tarvi_screen::hevc::PictureTable pictures;
  ASSERT_TRUE(tarvi_screen::hevc::split_access_unit(units[0], sequences, pictures));
  ASSERT_TRUE(sequences[0]);
  const uint32_t kept = sequences[0]->max_dec_pic_buffering_minus1 + 2u;
  RecordProperty("slots", std::to_string(kept));
  RecordProperty(
      "decoder_mb",
      std::to_string(tarvi_screen::decoder::decoder_memory_bytes(w, h, kept, 128) >> 20));

  for (size_t i = 0; i < units.size(); ++i) {
    ASSERT_TRUE(packetizer->finish_picture(units[i], i == 0 ? 0 : 1));
    std::this_thread::sleep_for(100ms);
  }
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (of_kind<WatchStatus::PictureSize>().empty() && of_kind<WatchStatus::Failed>().empty() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  for (const auto& f : of_kind<WatchStatus::Failed>())
    ADD_FAILURE() << f.text;
  const auto sizes = of_kind<WatchStatus::PictureSize>();
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes[0], (WatchStatus::PictureSize{w, h}));
}
