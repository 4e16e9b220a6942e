/*
 * Makes one still picture of a source: it opens the graphics card and a capture, waits up to half
 * a second for the first frame, scales it on the card and copies the result into packed bytes. A
 * failure at any step is returned to the caller.
 */
#include "screen/src/sources/source_small_picture.h"

#include "screen/src/scale/scaler.h"

#include <algorithm>

namespace tarvi_screen::sources {

using namespace std::chrono_literals;

FitSize fit_small_picture(uint32_t W, uint32_t H) {
  uint64_t w = 480, h = 270;
  if (W != 0 && H != 0) {
    // Compares the shapes by cross-multiplying, without fractions. A picture of 1080 × 1920 is the
    // taller shape and gives 152 × 270, its width rounded from 151.875.
    if (uint64_t(W) * 270 < uint64_t(H) * 480) {
      w = (uint64_t(W) * 270 + H / 2) / H;
      h = 270;
    } else {
      w = 480;
      h = (uint64_t(H) * 480 + W / 2) / W;
    }
    // Close enough to the picture's own size: keep it, unscaled.
    if ((w > W ? w - W : W - w) <= 2 && (h > H ? h - H : H - h) <= 2) {
      w = W;
      h = H;
    }
    // A very flat picture such as 10000 × 10 would round to height 0; it gets 1.
    w = std::max<uint64_t>(w, 1);
    h = std::max<uint64_t>(h, 1);
  }
  // Keeps small sources at their own size: 200 × 100 fits as 480 × 240 but stays 200 × 100. A zero
  // side stays 0, which make_small_picture turns into an error.
  return {uint32_t(std::min<uint64_t>(w, W)), uint32_t(std::min<uint64_t>(h, H))};
}

tarvi::Result<capture::CapturedFrame> wait_first_frame(const FirstFrameWait& w,
                                                       std::chrono::milliseconds limit) {
  const auto end = w.now() + limit;
  for (;;) {
    TRY(frame, w.next());
    if (frame)
      return std::move(*frame);
    // Read after the try, so even a limit of 0 gets one try.
    const auto now = w.now();
    if (now >= end)
      return tarvi::fail("it has no picture");
    // Rounding down would turn the last part of a millisecond into waits of 0 and a busy loop.
    w.wait(std::chrono::ceil<std::chrono::milliseconds>(end - now));
  }
}

tarvi::Result<SourcePicture> make_small_picture(const capture::CaptureSource& source,
                                                uint64_t monitor) {
  TRY(g, gpu::open_gpu_for_monitor(monitor));
  // The capture and the wait below share this event.
  auto wake = tarvi_common::video::make_wake_event();
  TRY(capture, capture::start_capture(source, g.device, 16ms, wake));
  TRY(frame, wait_first_frame({[&] { return capture.next_frame(); },
                               [&](std::chrono::milliseconds ms) { wake->wait_for(ms); },
                               [] { return std::chrono::steady_clock::now(); }},
                              500ms));
  const FitSize size = fit_small_picture(frame.width, frame.height);
  if (size.width == 0 || size.height == 0)
    return tarvi::fail("it has no picture");
  TRY(scaler, scale::make_scaler(g, 1));
  TRY(targets,
      scale::make_scale_targets(g.device, frame.width, frame.height, size.width, size.height));
  TRY(view, gpu::make_shader_view(g.device, frame.texture));
  scale::scale_picture(scaler, view, targets);
  frame = {}; // back to the capture's pool

  SourcePicture out{source, std::vector<uint8_t>(size_t(size.width) * size.height * 4), size.width,
                    size.height};
  const auto plane = std::as_const(*targets.output.texture).plane(0);
  for (uint32_t y = 0; y < size.height; ++y) {
    const uint8_t* from = plane.row(y);
    uint8_t* to = out.pixels.data() + size_t(y) * size.width * 4;
    for (uint32_t x = 0; x < size.width; ++x, from += 4, to += 4) {
      // Swaps the first and third bytes, turning BGRA into RGBA, and makes the picture opaque.
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      to[3] = 255;
    }
  }
  return out;
}

} // namespace tarvi_screen::sources
