#include "screen/src/share/detail/size_cap.h"
#include "tests/screen/renditions_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tarvi_screen::encoder::PictureSize;
using tarvi_screen::share::update_size_cap;
using tarvi_test::ScriptedEncoder;

// One rendition of the full picture, its encoder at 60 fps and no viewers, so that the target
// is the rendition's bitrate.
struct SizeCap : tarvi_test::ShareFixture {
  SizeCap() {
    watch(1, {});
    choose();
    r = renditions.renditions[0].get();
    watch_ended(*audience, 1);
    r->viewers.clear();
    r->bitrate = 2'000'000;
    auto e = std::make_unique<ScriptedEncoder>(encoders, PictureSize{2560, 1440});
    e->current_fps = 60;
    r->encoder = std::move(e);
  }
  // One window of `seconds` whose pictures took `ratio` times the target.
  bool window(double ratio, PictureSize picture = {2560, 1440},
              std::chrono::milliseconds length = 500ms) {
    update_size_cap(*r, picture, 0, now);
    now += length;
    const double seconds = std::chrono::duration<double>(length).count();
    return update_size_cap(*r, picture, static_cast<uint64_t>(ratio * r->bitrate * seconds / 8),
                           now);
  }

  tarvi_test::Rendition* r;
};

TEST_F(SizeCap, AHeavyOvershootStepsDownToTheSizeThatStillHasBitsPerPixel) {
  // 1080 gives about 0.016 bits per pixel, 900 0.023, 720 0.036, 540 0.064.
  EXPECT_TRUE(window(2.0));
  EXPECT_EQ(r->size_cap, 540);
  EXPECT_EQ(r->window_start, now + 250ms);
}

TEST_F(SizeCap, WindowsOfAtLeastHalfASecondAndAPauseAfterAChange) {
  EXPECT_FALSE(window(2.0, {2560, 1440}, 499ms)) << "too short to decide";
  EXPECT_EQ(r->size_cap, 0);
  EXPECT_TRUE(window(2.0));
  // Right after the change the window starts 250 ms ahead: 500 ms from now is still too early.
  now += 500ms;
  EXPECT_FALSE(update_size_cap(*r, {2560, 1440}, 1'000'000, now));
  now += 250ms;
  EXPECT_EQ(r->window_bytes, 1'000'000u);
  r->bitrate = 200'000'000;
  EXPECT_FALSE(update_size_cap(*r, {2560, 1440}, 0, now)) << "750 ms on: a decision, no change";
  EXPECT_EQ(r->window_bytes, 0u);
}

TEST_F(SizeCap, RatioOfExactly1Point3IsNeitherOverNorRoom) {
  r->bitrate = 1'000'000;
  r->size_cap = 540;
  window(1.3);
  EXPECT_EQ(r->over_count, 0u) << "0.7 < 1.3 with 960 × 540 at 1 Mb/s: enough bits per pixel";
  EXPECT_EQ(r->room_count, 0u);
  window(1.31);
  EXPECT_EQ(r->over_count, 1u);
  window(1.29);
  EXPECT_EQ(r->over_count, 0u);
}

TEST_F(SizeCap, SmallPicturesAreNeverCapped) {
  for (PictureSize small : {PictureSize{640, 360}, PictureSize{192, 128}}) {
    r->size_cap = 0;
    for (int i = 0; i < 4; ++i)
      EXPECT_FALSE(window(3.0, small));
    EXPECT_EQ(r->size_cap, 0);
  }
}

TEST_F(SizeCap, RoomStepsUpAndFarUnderLiftsTheCap) {
  r->bitrate = 20'000'000;
  r->size_cap = 540;
  for (int i = 0; i < 7; ++i)
    EXPECT_FALSE(window(1.0));
  EXPECT_TRUE(window(1.0)) << "the eighth window with room";
  EXPECT_EQ(r->size_cap, 720);
  now = *r->window_start; // past the pause
  for (int i = 0; i < 2; ++i)
    EXPECT_FALSE(window(0.2));
  EXPECT_TRUE(window(0.2)) << "the third window far under";
  EXPECT_EQ(r->size_cap, 0);
}

TEST_F(SizeCap, HugePicturesAtHighRatesKeepTheirBitsPerPixelInRange) {
  // 8192 × 8192 at 240 fps overflows 32 bits in w × h × fps; with 64 bits, 400 Mb/s gives
  // 0.025 bits per pixel: too few, so two windows at the target count as over.
  r->encoder = std::make_unique<ScriptedEncoder>(encoders, PictureSize{8192, 8192});
  static_cast<ScriptedEncoder&>(*r->encoder).current_fps = 240;
  r->bitrate = 400'000'000;
  EXPECT_FALSE(window(1.0, {8192, 8192}));
  EXPECT_EQ(r->over_count, 1u);
  EXPECT_TRUE(window(1.0, {8192, 8192}));
  EXPECT_EQ(r->size_cap, 2160) << "2160 lines: 0.36 bits per pixel";
}

} // namespace
