#include "screen/src/share/renditions/quality_ladder.h"
#include "screen/src/share/renditions/renditions.h"
#include "tests/screen/renditions_fixture.h"

#include <gtest/gtest.h>

namespace {

using tarvi_common::video::ShareStatus;
using tarvi_screen::encoder::PictureSize;
using tarvi_screen::share::natural_rate;
using tarvi_screen::share::scaled_size;
using tarvi_screen::share::snap_quality;
using tarvi_test::Quality;
using tarvi_test::ScriptedEncoder;
using tarvi_test::ShareFixture;

TEST(QualityLadder, WishesSnapToTheLadder) {
  const PictureSize hd{1920, 1080};
  struct Case {
    Quality wish;
    std::optional<PictureSize> picture;
    Quality snapped;
  };
  const Case cases[] = {
      {{.lines = 1000}, hd, {.lines = 900}},
      {{.lines = 1080}, hd, {}},
      {{.lines = 2160}, hd, {}},
      {{.lines = 2160}, std::nullopt, {.lines = 2160}},
      {{.lines = 100}, hd, {.lines = 360}},
      {{.fps = 50}, hd, {.fps = 45}},
      {{.fps = 60}, hd, {}},
      {{.fps = 1}, hd, {.fps = 10}},
      // 640 × 360 at the full rate has a natural rate of 3,849 kbit/s.
      {{.lines = 360, .fps = 60, .kbps = 2500}, hd, {.lines = 360, .kbps = 2000}},
      {{.lines = 360, .fps = 60, .kbps = 5000}, hd, {.lines = 360}},
      {{.kbps = 999999}, hd, {}}, // 400,000 is not below the natural 20,000
      {{.kbps = 10}, hd, {.kbps = 1000}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(snap_quality(c.wish, c.picture, 20'000'000, 60), c.snapped)
        << c.wish.lines << " lines " << c.wish.fps << " fps " << c.wish.kbps << " kbps";
  EXPECT_EQ(snap_quality({.kbps = 999999}, hd, 4'000'000'000u, 60), (Quality{.kbps = 400000}));
  EXPECT_EQ(natural_rate(20'000'000, 640.0 * 360 / (1920 * 1080)) / 1000, 3849u);
  EXPECT_EQ(natural_rate(20'000'000, 1e-9), 500'000u) << "never below min(R, 500,000)";
  EXPECT_EQ(natural_rate(300'000, 1e-9), 300'000u);
}

TEST(QualityLadder, ScaledSizeIsEvenAndAtLeast192By128) {
  struct Case {
    uint32_t w, h, lines;
    PictureSize size;
  };
  const Case cases[] = {
      {1920, 1080, 180, {320, 180}},  {1080, 1920, 180, {192, 320}},
      {1920, 1080, 0, {1920, 1080}},  {1920, 1080, 1080, {1920, 1080}},
      {1920, 1080, 720, {1280, 720}}, {1366, 768, 360, {640, 360}},
      {300, 200, 100, {192, 128}},    {8192, 8192, 4320, {4320, 4320}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scaled_size(c.w, c.h, c.lines), c.size) << c.w << "x" << c.h << " at " << c.lines;
}

struct Choose : ShareFixture {};

TEST_F(Choose, AJoiningViewerIsServedAndOwedAKeyPicture) {
  watch(4, {.lines = 720});
  viewer(4).wants_key = true;
  viewer(4).handled_through = 9u;
  EXPECT_FALSE(choose());
  ASSERT_EQ(renditions.renditions.size(), 1u);
  auto& r = *renditions.renditions[0];
  EXPECT_EQ(r.quality, (Quality{.lines = 720}));
  EXPECT_TRUE(r.key_pending());
  EXPECT_EQ(r.packetizer.viewers, (std::vector<uint16_t>{4}));
  EXPECT_TRUE(viewer(4).joined);
  EXPECT_EQ(viewer(4).layer, r.layer);
  EXPECT_FALSE(viewer(4).wants_key);
  EXPECT_FALSE(viewer(4).handled_through);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], ShareStatus(ShareStatus::Serves{r.layer, 4}));
  // 1280 × 720 of 20 Mb/s: the rendition's ceiling, above the 8 Mb/s a newcomer starts at.
  EXPECT_GT(r.bitrate, 8'000'000u);
  EXPECT_EQ(state_of(4).rate, 8'000'000);
  EXPECT_EQ(state_of(4).ceiling, r.bitrate);
  EXPECT_EQ(state_of(4).floor, 500'000);

  statuses.clear();
  r.packetizer.key_pending = false;
  EXPECT_FALSE(choose());
  EXPECT_TRUE(statuses.empty()) << "an unchanged wish changes nothing";
  EXPECT_FALSE(r.key_pending());
}

TEST_F(Choose, APeerListedTwiceIsServedOnceByItsFirstEntry) {
  watch(4, {.lines = 720});
  audience->viewers.push_back(audience->viewers[0]);
  audience->viewers.back().wish = {.lines = 360};
  choose();
  choose();
  EXPECT_EQ(qualities(), (std::vector<Quality>{{.lines = 720}}));
  EXPECT_EQ(renditions.renditions[0]->viewers.size(), 1u);
}

TEST_F(Choose, AMovingViewerKeepsARateBelowBothCeilings) {
  watch(4, {.lines = 360, .fps = 30});
  choose();
  EXPECT_EQ(state_of(4).rate, rendition_of(4).bitrate) << "a small ceiling is where it starts";
  state_of(4).rate = 700'000;
  viewer(4).wish = {.lines = 720};
  EXPECT_TRUE(choose()) << "its old rendition, left empty, is removed";
  EXPECT_EQ(state_of(4).rate, 700'000);
  EXPECT_EQ(qualities(), (std::vector<Quality>{{.lines = 720}}));
}

// At 100 Mb/s a 480-line, 30 fps rendition has a natural rate above 5,000 kbit/s, so that
// cap stays.
struct FourRenditions : ShareFixture {
  FourRenditions() : ShareFixture(100'000'000) {}
};

TEST_F(FourRenditions, AViewerTakesTheBestNotAboveItsWish) {
  const Quality full{}, hd{.lines = 1080}, mid{.lines = 720, .fps = 30},
      small{.lines = 480, .fps = 30, .kbps = 5000};
  watch(1, full);
  watch(2, hd);
  watch(3, mid);
  watch(4, small);
  // On a 2560 × 1440 picture none of these snaps to something else.
  const PictureSize qhd{2560, 1440};
  choose(qhd);
  ASSERT_EQ(qualities(), (std::vector<Quality>{full, hd, mid, small}));
  watch(5, small); // so that viewer 4 is not alone
  watch(6, {.lines = 540, .fps = 60});
  watch(7, {.lines = 360, .fps = 15});
  choose(qhd);
  EXPECT_EQ(rendition_of(6).quality, small) << "the only rendition not above its wish";
  EXPECT_EQ(rendition_of(7).quality, small) << "none is below it: the smallest";
  EXPECT_EQ(renditions.renditions.size(), 4u);

  // A viewer alone in its rendition can always change.
  viewer(3).wish = {.lines = 540};
  EXPECT_TRUE(choose(qhd));
  EXPECT_EQ(rendition_of(3).quality, (Quality{.lines = 540}));
  EXPECT_EQ(renditions.renditions.size(), 4u);
}

TEST_F(Choose, UnencodableQualityBecomesTheAllZeroOne) {
  renditions.unencodable.push_back({.lines = 720});
  watch(4, {.lines = 720});
  choose();
  EXPECT_EQ(qualities(), (std::vector<Quality>{{}}));
}

TEST_F(Choose, RefusedQualityMovesItsViewersAndTheAllZeroOneFails) {
  watch(4, {.lines = 720});
  choose();
  ASSERT_TRUE(
      refuse_quality(renditions, 0, tarvi::Error("no session"), PictureSize{1920, 1080}, now));
  EXPECT_EQ(renditions.unencodable, (std::vector<Quality>{{.lines = 720}}));
  EXPECT_EQ(qualities(), (std::vector<Quality>{{}}));
  auto failed = refuse_quality(renditions, 0, tarvi::Error("no session"), std::nullopt, now);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "can't encode it: no session");
}

TEST_F(Choose, TheLastViewerLeavingTurnsEveryEncoderIntoASpareAndDropsThem) {
  watch(4, {.lines = 720});
  watch(5, {});
  choose();
  for (auto& r : renditions.renditions)
    r->encoder = std::make_unique<ScriptedEncoder>(encoders, PictureSize{1280, 720});
  renditions.spares.push_back(std::make_unique<ScriptedEncoder>(encoders, PictureSize{640, 360}));
  watch_ended(*audience, 4);
  EXPECT_TRUE(choose());
  EXPECT_EQ(renditions.renditions.size(), 1u);
  EXPECT_EQ(renditions.spares.size(), 2u) << "the left rendition's encoder is kept";
  EXPECT_EQ(encoders->releases, 1);
  watch_ended(*audience, 5);
  EXPECT_TRUE(choose());
  EXPECT_TRUE(renditions.renditions.empty());
  EXPECT_TRUE(renditions.spares.empty());
  EXPECT_EQ(encoders->closes, 3);
}

TEST_F(Choose, SparesThatCannotLetGoOfTheirInputAreClosed) {
  auto failing = std::make_unique<ScriptedEncoder>(encoders, PictureSize{1920, 1080});
  failing->release_answer = tarvi::fail("can't unregister");
  keep_spare(renditions, std::move(failing));
  keep_spare(renditions, std::make_unique<ScriptedEncoder>(encoders, PictureSize{640, 360}));
  EXPECT_EQ(renditions.spares.size(), 1u);
  EXPECT_EQ(encoders->closes, 1);

  // Closing goes through the thread "encoders" once it runs.
  auto opener = std::make_unique<tarvi_test::RecordingOpener>();
  auto* sent = opener.get();
  renditions.opener = std::move(opener);
  drop_spares(renditions);
  EXPECT_TRUE(renditions.spares.empty());
  ASSERT_EQ(sent->requests.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<tarvi_screen::encoder::EncoderRequest::Close>(
      sent->requests[0].value));
}

TEST_F(Choose, SparesSortLargestFirstAndStably) {
  std::vector<std::unique_ptr<tarvi_screen::encoder::Encoder>> spares;
  const PictureSize sizes[] = {{640, 360}, {1920, 1080}, {1080, 1920}, {1280, 720}};
  for (PictureSize s : sizes)
    spares.push_back(std::make_unique<ScriptedEncoder>(encoders, s));
  auto* tall = spares[2].get();
  tarvi_screen::share::sort_spares(spares);
  EXPECT_EQ(spares[0]->max_size(), (PictureSize{1920, 1080}));
  EXPECT_EQ(spares[1].get(), tall) << "equal areas keep their order";
  EXPECT_EQ(spares[3]->max_size(), (PictureSize{640, 360}));
}

TEST_F(Choose, RequestsWaitForTheirTicket) {
  watch(4, {});
  choose();
  auto opener = std::make_unique<tarvi_test::RecordingOpener>();
  auto* sent = opener.get();
  renditions.opener = std::move(opener);
  request_encoder(renditions, 0, {.request = {.target = {1920, 1080, 8'000'000, 60}, .ticket = 7}});
  EXPECT_EQ(renditions.renditions[0]->waiting, 7u);
  ASSERT_EQ(renditions.pending.size(), 1u);
  ASSERT_EQ(sent->requests.size(), 1u);
  EXPECT_EQ(std::get<tarvi_screen::encoder::EncoderRequest::Open>(sent->requests[0].value).ticket,
            7u);
}

TEST_F(Choose, AWrappedLayerNumberSkipsLayersStillInUse) {
  watch(4, {});
  choose();
  ASSERT_EQ(renditions.renditions[0]->layer, 0);
  // 255 renditions later the counter is back at 0, which the first rendition still holds.
  broadcast->next_layer = 0;
  {
    std::lock_guard lock(broadcast->history_mutex);
    broadcast->history.pictures.push_back({.bytes = 10, .number = 0, .layer = 1});
    broadcast->history.held_bytes = 10;
  }
  watch(5, {.lines = 720});
  choose();
  EXPECT_EQ(rendition_of(5).layer, 1);
  EXPECT_EQ(viewer(5).layer, 1);
  EXPECT_TRUE(broadcast->history.pictures.empty()) << "an earlier layer 1's pictures are gone";
  EXPECT_EQ(broadcast->history.held_bytes, 0u);
}

} // namespace
