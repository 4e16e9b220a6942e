// Colour conversion for the encoders: BT.601 limited range, in both chroma layouts.
#include "screen/src/gpu/gpu.h"
#include "screen/src/scale/colour.h"

#include <gtest/gtest.h>

namespace tarvi_screen::scale {
namespace {

TEST(Colour, Bt601LimitedRangeInI420AndNv12) {
  auto g = *gpu::open_gpu(nullptr);
  tarvi::gpu::TextureDesc desc;
  desc.width = 4;
  desc.height = 2;
  desc.format = gpu::Format::Bgra8;
  auto bgra = *gpu::make_texture(g.device, desc);
  // Left half white, right half pure red (B, G, R, A).
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      uint8_t* p = bgra->plane(0).row(y) + x * 4;
      const bool white = x < 2;
      p[0] = white ? 255 : 0, p[1] = white ? 255 : 0, p[2] = 255, p[3] = 255;
    }
  uint8_t y_plane[8], u[2], v[2];
  ASSERT_TRUE(bgra_to_i420(std::as_const(*bgra).plane(0), 4, 2, {y_plane, 4, u, 1, v, 1}));
  // White is Y 235, Cb Cr 128; red is Y 81, Cb 90, Cr 240 (each ±1).
  EXPECT_NEAR(y_plane[0], 235, 1);
  EXPECT_NEAR(y_plane[3], 81, 1);
  EXPECT_NEAR(u[0], 128, 1);
  EXPECT_NEAR(v[0], 128, 1);
  EXPECT_NEAR(u[1], 90, 1);
  EXPECT_NEAR(v[1], 240, 1);

  desc.format = gpu::Format::Nv12;
  auto nv12 = *gpu::make_texture(g.device, desc);
  ASSERT_TRUE(bgra_to_nv12(*bgra, *nv12));
  const auto luma = nv12->plane(0, 0), chroma = nv12->plane(0, 1);
  EXPECT_EQ(luma.row(1)[0], y_plane[4]);
  EXPECT_EQ(chroma.row(0)[2], u[1]);
  EXPECT_EQ(chroma.row(0)[3], v[1]);
  EXPECT_FALSE(bgra_to_nv12(*nv12, *nv12));
}

} // namespace
} // namespace tarvi_screen::scale
