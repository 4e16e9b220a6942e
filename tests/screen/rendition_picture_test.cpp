// A rendition's picture: the share's working picture scaled into the rendition's targets.
#include "screen/src/share/renditions/rendition_picture.h"

#include <gtest/gtest.h>

namespace {

using namespace tarvi_screen;

TEST(RenditionPicture, FailsBeforeTheFirstPictureThenScalesIt) {
  picture::SharePicture share(*gpu::open_gpu(nullptr));
  auto targets = *scale::make_scale_targets(share.gpu.device, 384, 256, 192, 128);
  auto early = share::prepare_rendition_picture(share, targets);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().text(), "nothing was captured yet");
  EXPECT_TRUE(share.scaler) << "the scaler is made first, and kept";

  ASSERT_TRUE(share.make_texture(384, 256));
  auto plane = share.texture->plane(0);
  for (uint32_t y = 0; y < 256; ++y)
    std::fill_n(plane.row(y), 384 * 4, uint8_t(180));
  ASSERT_TRUE(share::prepare_rendition_picture(share, targets));
  const auto out = targets.output.texture->plane(0);
  for (uint32_t y = 0; y < 128; y += 31)
    for (uint32_t x = 0; x < 192; x += 37)
      EXPECT_NEAR(out.row(y)[x * 4], 180, 1) << x << "," << y;
}

} // namespace
