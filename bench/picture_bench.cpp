// The sharer's picture path on the processor: capturing a 1920 × 1080 screen and window of a
// private X server, the two-pass scaler (one thread, and split across four) beside
// libswscale's bicubic on the same shapes, BGRA to I420, and capture plus scaling to 720p.
#include "platform/src/capture/monitors.h"
#include "screen/src/capture/capture.h"
#include "screen/src/scale/colour.h"
#include "screen/src/scale/scaler.h"
#include "tests/support/x_display.h"

#include <benchmark/benchmark.h>
#include <random>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using namespace tarvi_screen;
using namespace std::chrono_literals;

// Fills a BGRA texture with noise from a generator seeded with 1, so two textures of one size hold
// the same bytes. Rows are reached through row(y), so nothing here relies on them lying back to
// back.
gpu::TextureRef random_texture(const gpu::Gpu& g, uint32_t w, uint32_t h) {
  tarvi::gpu::TextureDesc desc;
  desc.width = w;
  desc.height = h;
  desc.format = gpu::Format::Bgra8;
  auto t = *gpu::make_texture(g.device, desc);
  std::mt19937 rng(1);
  for (uint32_t y = 0; y < h; ++y)
    for (size_t i = 0; i < size_t(w) * 4; ++i)
      t->plane(0).row(y)[i] = uint8_t(rng());
  return t;
}

// The arguments are source size, target size and thread count, in that order. Everything is built
// once before the loop, so the timing holds only scale_picture, which writes to the same targets
// each time.
void Scaler(benchmark::State& state) {
  const uint32_t sw = uint32_t(state.range(0)), sh = uint32_t(state.range(1));
  const uint32_t w = uint32_t(state.range(2)), h = uint32_t(state.range(3));
  auto g = *gpu::open_gpu(nullptr);
  auto source = random_texture(g, sw, sh);
  auto view = *gpu::make_shader_view(g.device, source);
  auto scaler = *scale::make_scaler(g, uint32_t(state.range(4)));
  auto targets = *scale::make_scale_targets(g.device, sw, sh, w, h);
  for (auto _ : state)
    scale::scale_picture(scaler, view, targets);
  state.SetLabel(scaler.kernels().name);
}
// The first shape halves both sides (3840 / 1920 = 2), the second divides them by 1.5 (1920 /
// 1280). Each runs with 1 and with 4 threads.
BENCHMARK(Scaler)
    ->ArgNames({"sw", "sh", "w", "h", "threads"})
    ->Args({3840, 2160, 1920, 1080, 1})
    ->Args({1920, 1080, 1280, 720, 1})
    ->Args({3840, 2160, 1920, 1080, 4})
    ->Args({1920, 1080, 1280, 720, 4})
    ->Unit(benchmark::kMillisecond);

void SwscaleBicubic(benchmark::State& state) {
  const int sw = int(state.range(0)), sh = int(state.range(1));
  const int w = int(state.range(2)), h = int(state.range(3));
  // Both buffers are packed without gaps, so a row's stride is its width times 4: 7680 bytes for
  // 1920 pixels.
  std::vector<uint8_t> in(size_t(sw) * sh * 4), out(size_t(w) * h * 4);
  std::mt19937 rng(1);
  for (auto& b : in)
    b = uint8_t(rng());
  SwsContext* sws = sws_getContext(sw, sh, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_BGRA, SWS_BICUBIC,
                                   nullptr, nullptr, nullptr);
  const uint8_t* src[] = {in.data()};
  const int src_stride[] = {sw * 4};
  uint8_t* dst[] = {out.data()};
  const int dst_stride[] = {w * 4};
  for (auto _ : state)
    sws_scale(sws, src, src_stride, 0, sh, dst, dst_stride);
  sws_freeContext(sws);
}
BENCHMARK(SwscaleBicubic)
    ->ArgNames({"sw", "sh", "w", "h"})
    ->Args({3840, 2160, 1920, 1080})
    ->Args({1920, 1080, 1280, 720})
    ->Unit(benchmark::kMillisecond);

void BgraToI420(benchmark::State& state) {
  auto g = *gpu::open_gpu(nullptr);
  auto source = random_texture(g, 1920, 1080);
  // I420 keeps one U and one V sample for each 2 × 2 block of pixels, hence 960 × 540 beside a
  // 1920 × 1080 Y.
  std::vector<uint8_t> y(1920 * 1080), u(960 * 540), v(960 * 540);
  for (auto _ : state)
    scale::bgra_to_i420(std::as_const(*source).plane(0), 1920, 1080,
                        {y.data(), 1920, u.data(), 960, v.data(), 960});
}
BENCHMARK(BgraToI420)->Unit(benchmark::kMillisecond);

// One Xvfb for the capture benchmarks, with a 1920 × 1080 window drawn over the whole screen.
struct Screen {
  // Declared before the windows so that it is destroyed after them: the windows go while their
  // display still stands.
  std::unique_ptr<tarvi_test::XDisplay> display;
  std::unique_ptr<tarvi_test::TestWindows> windows;
  Screen() {
    display = tarvi_test::XDisplay::start(1920, 1080);
    if (!display)
      return;
    display->use();
    windows = tarvi_test::TestWindows::start(*display, {"title=full,x=0,y=0,w=1920,h=1080"});
  }
};
// Built on the first call, so a run that filters out the capture benchmarks starts no X server.
Screen& screen() {
  static Screen s;
  return s;
}

// 1 gives the test window, anything else the first monitor listed. The window case reads windows
// without a test, so callers check it first, as Capture does.
capture::CaptureSource source_of(int kind) {
  if (kind == 1)
    return {capture::CaptureSource::Kind::Window, screen().windows->ids()[0]};
  auto x = tarvi::capture::XConnection::open();
  return {capture::CaptureSource::Kind::Screen, tarvi::capture::list_monitors(*x)->at(0).handle};
}

// Each iteration draws the window anew (outside the timing) and takes the picture it brings.
void Capture(benchmark::State& state) {
  if (!screen().windows) {
    state.SkipWithError("no Xvfb");
    return;
  }
  auto g = *gpu::open_gpu(nullptr);
  auto wake = tarvi_common::video::make_wake_event();
  auto capture = *capture::start_capture(source_of(int(state.range(0))), g.device, 0ms, wake);
  std::optional<scale::Scaler> scaler;
  std::optional<scale::ScaleTargets> targets;
  if (state.range(1)) {
    scaler.emplace(*scale::make_scaler(g, uint32_t(state.range(2))));
    targets.emplace(*scale::make_scale_targets(g.device, 1920, 1080, 1280, 720));
  }
  for (auto _ : state) {
    // The draw request and the wait of at most 100 ms for the capture to signal stay out of the
    // timing.
    state.PauseTiming();
    screen().windows->command("draw 0");
    wake->wait_for(100ms);
    state.ResumeTiming();
    // A failed call and a call without a new picture both end the benchmark, since either would
    // time no real capture.
    auto frame = capture.next_frame();
    if (!frame || !*frame) {
      state.SkipWithError("no picture");
      break;
    }
    // The view is made inside the timing because each frame brings its own texture.
    if (scaler)
      scale::scale_picture(*scaler, *gpu::make_shader_view(g.device, (*frame)->texture), *targets);
  }
}
// Wall time is reported because work done by other threads or by the X server would be absent from
// this thread's processor time. The thread count matters only where scaling is on.
BENCHMARK(Capture)
    ->ArgNames({"window", "scale_to_720p", "threads"})
    ->Args({0, 0, 1})
    ->Args({1, 0, 1})
    ->Args({0, 1, 1})
    ->Args({0, 1, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
