// How long the end of a watch waits for its thread while a backlog of 7680 × 4320 pictures
// waits to be decoded: from the owner's stop (as the session gives it) to the joined thread.
// The thread looks at the stop between pictures, so the wait is at most the picture being
// decoded. Goal: a fraction of a second. The program's decoder runs; pictures are not drawn.
#include "common/src/video/packetizer.h"
#include "platform/src/encoder/hevc_coder.h"
#include "platform/src/thread/owned_thread.h"
#include "screen/src/watch/devices/program_devices.h"
#include "screen/src/watch/watch_thread.h"

#include <benchmark/benchmark.h>
#include <mutex>
#include <thread>

using namespace tarvi_screen::watch;
using namespace tarvi_common::video;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t WIDTH = 7680, HEIGHT = 4320;
constexpr int PICTURES = 12;

// Moving bars over a noisy gradient, so that every picture predicts from the one before.
const std::vector<std::vector<uint8_t>>& stream() {
  // The pictures are coded once, on the first call, and both benchmarks share the result. A
  // failure is kept as well: if the coder does not open, the list stays empty for the whole run,
  // so callers compare its size with PICTURES before they use it.
  static const auto units = [] {
    std::vector<std::vector<uint8_t>> out;
    auto coder = tarvi::encoder::HevcCoder::open(
        {.width = WIDTH, .height = HEIGHT, .fps = 30, .bitrate = 40'000'000, .threads = 4});
    if (!coder)
      return out;
    // NV12 has one interleaved chroma plane of half the luma's bytes, with the same stride. At 128
    // throughout it is neutral grey, so only the luma changes between pictures.
    std::vector<uint8_t> luma(size_t{WIDTH} * HEIGHT), chroma(size_t{WIDTH} * HEIGHT / 2, 128);
    uint32_t noise = 1;
    // An input may yield no coded picture, so up to four more than PICTURES are fed: at most 16
    // inputs for 12 outputs.
    for (int n = 0; out.size() < PICTURES && n < PICTURES + 4; ++n) {
      for (uint32_t y = 0; y < HEIGHT; ++y)
        for (uint32_t x = 0; x < WIDTH; ++x) {
          noise = noise * 1664525u + 1013904223u;
          // Bars are 256 pixels wide and move 64 pixels to the left with each picture. At x = 192,
          // picture 0 gives 192 / 256 = 0, the gradient; picture 1 gives 256 / 256 = 1, a bar.
          const bool bar = (x + uint32_t(n) * 64) / 256 % 2;
          // The top three bits of the noise add 0 to 7, so a bar's pixels lie between 200 and 207.
          luma[size_t{y} * WIDTH + x] = uint8_t((bar ? 200 : y / 17) + (noise >> 29));
        }
      tarvi::encoder::Nv12View view{luma.data(), WIDTH, chroma.data(), WIDTH, WIDTH, HEIGHT};
      if (auto coded = (*coder)->encode(view, n, n == 0); coded && *coded)
        out.push_back((*coded)->bytes);
    }
    return out;
  }();
  return units;
}

// Loops what the broadcast sends straight back into the watch queue, stamped with the present time
// as its arrival. The first byte travels as a field of its own and the prefix is cut off; a
// datagram shorter than the prefix is dropped. It holds a reference to the caller's sender, which
// must outlive it.
class Pipe : public tarvi_common::datagram::DatagramLink {
public:
  explicit Pipe(WatchSender& sender) : sender_(sender) {}
  void send(std::span<const uint8_t> d) override {
    if (d.size() >= tarvi_common::datagram::PREFIX_BYTES)
      sender_.send(WatchItem{std::chrono::steady_clock::now(),
                             d[0],
                             {d.begin() + tarvi_common::datagram::PREFIX_BYTES, d.end()}});
  }
  std::chrono::microseconds rtt() const override { return 1ms; }

private:
  WatchSender& sender_;
};

// Takes the link's place in the watch's setup and discards whatever is sent on it.
class Drop : public tarvi_common::datagram::DatagramLink {
public:
  void send(std::span<const uint8_t>) override {}
  std::chrono::microseconds rtt() const override { return 1ms; }
};

// The program's decoder with a presenter that draws nothing.
class DecodeOnly : public WatchDevices {
public:
  struct NoPresenter : PicturePresenter {
    tarvi::Result<> hand_over(const DecodedFrame&) override { return {}; }
    tarvi::Result<> present() override { return {}; }
  };
  tarvi::Result<std::vector<DeviceChoice>> candidates(uint64_t window) override {
    return program_->candidates(window);
  }
  tarvi::Result<std::unique_ptr<PictureDecoder>> open_decoder(const DeviceChoice& c) override {
    return program_->open_decoder(c);
  }
  tarvi::Result<std::unique_ptr<PicturePresenter>> open_presenter(const DeviceChoice&, uint64_t,
                                                                  StageSharedHandle) override {
    return std::unique_ptr<PicturePresenter>(new NoPresenter);
  }

private:
  std::shared_ptr<WatchDevices> program_ = program_watch_devices();
};

void BM_WatchStopWithABacklog(benchmark::State& state) {
  if (stream().size() != PICTURES) {
    state.SkipWithError("the stream could not be coded");
    return;
  }
  for (auto _ : state) {
    auto [sender, receiver] = make_watch_queue(size_t{1} << 30);
    std::mutex lock;
    bool sized = false;
    WatchSetup setup;
    setup.stage = std::make_shared<StageShared>();
    setup.own_peer = 9;
    setup.sharer = 7;
    setup.link = std::make_shared<Drop>();
    // The flag is shared with the waiting loop below, hence the lock. Once set it stays set,
    // whatever statuses follow.
    setup.status = std::make_shared<WatchStatusFn>([&](WatchStatus s) {
      std::lock_guard guard(lock);
      sized |= std::holds_alternative<WatchStatus::PictureSize>(s.value);
    });
    setup.datagrams = std::move(receiver);
    setup.started = std::chrono::steady_clock::now();
    setup.devices = std::make_shared<DecodeOnly>();

    auto audience = std::make_shared<Audience>(make_wake_event());
    // Peer 9 and sharer 7 match own_peer and sharer in the setup above.
    audience->viewers.push_back(Viewer{.peer = 9});
    auto broadcast = std::make_shared<Broadcast>(7, std::make_shared<Pipe>(sender), nullptr);
    Packetizer packetizer(0, 7, audience, broadcast);
    packetizer.viewers.push_back(9);
    // The packetizer gets all twelve pictures before the thread starts, so the backlog does not
    // depend on how fast the decoder runs.
    for (size_t i = 0; i < stream().size(); ++i)
      (void)packetizer.finish_picture(stream()[i], i == 0 ? 0 : 1);

    auto thread = tarvi::platform::OwnedThread::start(
        "watch", WATCH_JOIN_LIMIT,
        [setup = std::make_shared<WatchSetup>(std::move(setup))](std::stop_token stop) {
          watch_until_stopped(std::move(*setup), std::move(stop));
        });
    if (!thread) {
      state.SkipWithError("no thread");
      return;
    }
    // The first picture is decoded and the rest wait: stop as the session does.
    for (;; std::this_thread::sleep_for(1ms)) {
      // The guard ends with the loop's body, before the sleep, so the status callback can take the
      // lock in between.
      std::lock_guard guard(lock);
      if (sized)
        break;
    }
    const auto began = std::chrono::steady_clock::now();
    thread->request_stop();
    // Replaces the queue's sending end in the very variable that Pipe refers to, after the stop is
    // requested and before the join.
    sender = WatchSender();
    const bool joined = thread->stop_and_join();
    const auto ended = std::chrono::steady_clock::now();
    // With manual time only this span counts; filling the queue and waiting for the first picture
    // stay out of the figure.
    state.SetIterationTime(std::chrono::duration<double>(ended - began).count());
    if (!joined)
      state.SkipWithError("the thread was let go");
  }
}
BENCHMARK(BM_WatchStopWithABacklog)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One picture's decoding at that size, for comparison: the longest a stop can wait.
void BM_DecodeOnePicture(benchmark::State& state) {
  if (stream().size() != PICTURES) {
    state.SkipWithError("the stream could not be coded");
    return;
  }
  DecodeOnly devices;
  auto candidates = devices.candidates(0);
  // Both branches must have the same type, so a failed candidate list is passed on as a failed
  // decoder and one check covers both.
  auto decoder =
      candidates
          ? devices.open_decoder(candidates->at(0))
          : tarvi::Result<std::unique_ptr<PictureDecoder>>(std::unexpected(candidates.error()));
  if (!decoder) {
    state.SkipWithError(decoder.error().text().c_str());
    return;
  }
  size_t next = 0;
  for (auto _ : state) {
    // Pictures predict from the one before, so they are decoded in order and start over at the
    // first: 24 iterations are two passes over the 12.
    if (next == stream().size())
      next = 0;
    auto frame = (*decoder)->decode(stream()[next++]);
    if (!frame) {
      state.SkipWithError(frame.error().text().c_str());
      return;
    }
  }
}
BENCHMARK(BM_DecodeOnePicture)->Unit(benchmark::kMillisecond)->Iterations(24);

} // namespace
