// The share's working picture: an even size of at least 192 × 128, the captured picture in its
// top-left corner on black.
#include "screen/src/picture/share_picture.h"

#include <gtest/gtest.h>

namespace tarvi_screen::picture {
namespace {

// Every byte is 200, alpha included, so copied texels stand out from the zero bytes around them.
gpu::TextureRef filled(const gpu::Gpu& g, uint32_t w, uint32_t h) {
  tarvi::gpu::TextureDesc desc;
  desc.width = w;
  desc.height = h;
  desc.format = gpu::Format::Bgra8;
  auto t = *gpu::make_texture(g.device, desc);
  for (uint32_t y = 0; y < h; ++y)
    std::fill_n(t->plane(0).row(y), size_t(w) * 4, uint8_t(200));
  return t;
}

TEST(SharePicture, SizesAndCopies) {
  struct Case {
    // Odd sizes lose their last column or row: 101 × 51 copies 100 × 50, and the texture is then
    // raised to 192 × 128. 1921 × 1081 becomes 1920 × 1080.
    uint32_t w, h, texture_w, texture_h, copied_w, copied_h;
  } cases[] = {
      {100, 50, 192, 128, 100, 50},
      {101, 51, 192, 128, 100, 50},
      {1921, 1081, 1920, 1080, 1920, 1080},
      {1920, 1080, 1920, 1080, 1920, 1080},
  };
  for (const Case& c : cases) {
    SharePicture picture(*gpu::open_gpu(nullptr));
    ASSERT_TRUE(picture.needs_texture(c.w, c.h));
    ASSERT_TRUE(picture.make_texture(c.w, c.h));
    EXPECT_FALSE(picture.needs_texture(c.w, c.h));
    // The size asked for counts, not the rounded one: after 1920 × 1080, a width of 1921 needs a
    // new texture although it rounds to 1920 as well.
    EXPECT_TRUE(picture.needs_texture(c.w + 1, c.h));
    EXPECT_EQ(picture.width, c.texture_w);
    EXPECT_EQ(picture.height, c.texture_h);
    EXPECT_EQ(picture.texture->width(), c.texture_w);
    EXPECT_EQ(picture.view->texture, picture.texture);
    ASSERT_TRUE(picture.copy_frame(filled(picture.gpu, c.w, c.h), c.w, c.h));
    const auto plane = picture.texture->plane(0);
    for (uint32_t y = 0; y < c.texture_h; ++y)
      for (uint32_t x = 0; x < c.texture_w; ++x) {
        // Outside the copied part alpha too must be 0, so the black there is fully transparent.
        const uint8_t want = x < c.copied_w && y < c.copied_h ? 200 : 0;
        ASSERT_EQ(plane.row(y)[x * 4], want) << c.w << "x" << c.h << " at " << x << "," << y;
        ASSERT_EQ(plane.row(y)[x * 4 + 3], want);
      }
  }
}

} // namespace
} // namespace tarvi_screen::picture
