// Drawing decoded pictures: the display filter's constants, the processor's 1:1 drawing into
// memory, and the output of the picture window under Xvfb read back and compared with the same
// arithmetic on the CPU.
#include "platform/src/thread/row_workers.h"
#include "platform/src/window/picture_window.h"
#include "screen/src/watch/present/gl_presenter.h"
#include "screen/src/watch/present/memory_display.h"
#include "screen/src/watch/present/show_constants.h"
#include "tests/screen/display_reference.h"

#include <gtest/gtest.h>

using namespace tarvi_screen::watch;
using namespace tarvi_screen::watch::present;
using tarvi_test::Nv12;
using tarvi_test::Rgb;
using tarvi_test::XvfbWindow;

TEST(DisplayConstants, ReachAndTapsFollowTheShrink) {
  struct Case {
    uint32_t w, h;
    int32_t shown_w, shown_h;
    float reach_x, reach_y;
    int32_t taps;
  };
  // Reach is picture size over shown size on each axis, held between 1 and 4: 3840 shown at 480
  // would be 8 but stays 4, and enlarging stays 1. Taps follow the larger reach, four per unit:
  // 1920 shown at 1440 gives 1.33, so 5.33, which becomes 6. At exactly 1:1 there are none.
  const Case cases[] = {
      {3840, 2160, 960, 540, 4, 4, 16}, {3840, 2160, 1920, 1080, 2, 2, 8},
      {1280, 720, 1920, 1080, 1, 1, 4}, {1920, 1080, 1920, 1080, 1, 1, 0},
      {3840, 2160, 480, 270, 4, 4, 16}, {1920, 1080, 1440, 1080, 1.3333334f, 1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.shown_w);
    const auto k = show_constants(c.w, c.h, c.w, c.h, c.shown_w, c.shown_h, false, true);
    EXPECT_FLOAT_EQ(k.reach[0], c.reach_x);
    EXPECT_FLOAT_EQ(k.reach[1], c.reach_y);
    EXPECT_EQ(k.taps, c.taps);
    EXPECT_FLOAT_EQ(k.shift, 0.125f);
  }
  // A reach of 1 alone still means 4 taps; the 0 of the 1:1 case above comes from the sizes being
  // equal.
  EXPECT_EQ(taps_for_reach(1), 4);
  EXPECT_EQ(taps_for_reach(4), 16);
}

TEST(DisplayConstants, RangesAndMatricesGiveBlackWhiteAndTheirColours) {
  // One row of the colour matrix: three factors and an offset, with the sum clamped to the range a
  // screen can show.
  auto apply = [](const std::array<float, 4>& m, float y, float u, float v) {
    return std::clamp(m[0] * y + m[1] * u + m[2] * v + m[3], 0.0f, 1.0f);
  };
  for (bool bt709 : {true, false}) {
    const auto limited = show_constants(16, 16, 16, 16, 16, 16, false, bt709);
    const auto full = show_constants(16, 16, 16, 16, 16, 16, true, bt709);
    // At the chroma middle of 128 the U and V terms cancel with the offset, so all three colours
    // must agree on black at 16 and white at 235.
    for (const auto* m : {&limited.red, &limited.green, &limited.blue}) {
      EXPECT_NEAR(apply(*m, 16 / 255.0f, 128 / 255.0f, 128 / 255.0f), 0, 1e-6);
      EXPECT_NEAR(apply(*m, 235 / 255.0f, 128 / 255.0f, 128 / 255.0f), 1, 1e-6);
    }
    for (const auto* m : {&full.red, &full.green, &full.blue})
      EXPECT_NEAR(apply(*m, 0.5f, 128 / 255.0f, 128 / 255.0f), 0.5f, 1e-6);
    // Pure red in full range: Y = Kr and V half a unit above its middle.
    const float kr = bt709 ? 0.2126f : 0.299f;
    // The chroma middle is 128/255, slightly above 0.5; using 0.5 would tint greys.
    const float m = 128 / 255.0f;
    // Red gains 2 × (1 - Kr) × 0.5, so for BT.709 it is 0.2126 + 0.7874 = 1.
    EXPECT_NEAR(apply(full.red, kr, m, m + 0.5f), 1.0f, 1e-5);
    // U stays at its middle here, so the sum falls just below zero, about -0.02 for BT.709, and
    // the clamp brings it to 0.
    EXPECT_NEAR(apply(full.green, kr, m, m + 0.5f), 0.0f, 1e-5);
  }
  const auto k = show_constants(16, 16, 16, 16, 16, 16, false, true);
  // Limited range stretches 219 luma steps and 224 chroma steps over 255: 255/219 = 1.1643835 and
  // 255/224 = 1.1383928.
  EXPECT_NEAR(k.red[0], 1.1643835f, 1e-6);
  EXPECT_NEAR(k.red[2], 2 * (1 - 0.2126f) * 1.1383928f, 1e-5);
}

// The 1:1 drawing into a window's memory, wherever the picture lies in the window, against the
// reference: sizes whose chroma rows are no multiple of the vector width and the smallest one,
// a picture inside a larger window (black around it), and pictures cut by the window's edges.
TEST(MemoryDisplay, MatchesTheReferenceWherePicturesLieAndIsBlackElsewhere) {
  struct Case {
    uint32_t width, height;
    uint32_t window_width, window_height;
    int32_t x, y;
  };
  // At -10, -6 the 40 × 30 window shows picture columns 10 to 49 and rows 6 to 35, cut on all four
  // sides. The last case lies wholly outside its window, which must come out all black.
  const Case cases[] = {{128, 96, 128, 96, 0, 0}, {130, 98, 150, 120, 7, 11},
                        {2, 2, 5, 4, 1, 1},       {64, 48, 40, 30, -10, -6},
                        {64, 48, 50, 40, 20, 25}, {64, 48, 30, 30, 40, 40}};
  for (bool full_range : {false, true})
    for (bool bt709 : {true, false})
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " at " << c.x << "," << c.y
                     << (full_range ? " full" : " limited") << (bt709 ? " 709" : " 601"));
        const Nv12 p = tarvi_test::test_picture(c.width, c.height, full_range);
        const ShowConstants k =
            show_constants(p.width, p.height, p.width, p.height, int32_t(p.width),
                           int32_t(p.height), full_range, bt709);
        const Nv12Planes planes{p.luma.data(), p.width, p.chroma.data(),
                                p.width,       p.width, p.height};
        ASSERT_TRUE(memory_display_fits(planes, k));
        const size_t stride = size_t(c.window_width) * 4 + 12; // rows with a gap between
        // The filler is neither black nor opaque, so a pixel left unwritten fails the checks
        // below.
        std::vector<uint8_t> window(stride * c.window_height, 0x55);
        display_in_memory(planes, k,
                          {window.data(), stride, c.window_width, c.window_height, c.x, c.y});
        const auto expected =
            tarvi_test::reference_display(p, int(p.width), int(p.height), full_range, bt709);
        int worst = 0;
        for (uint32_t row = 0; row < c.window_height; ++row)
          for (uint32_t col = 0; col < c.window_width; ++col) {
            const uint8_t* px = window.data() + row * stride + col * 4;
            // Signed, because window pixels left of or above the picture get negative positions.
            // With x = -10, window column 0 is picture column 10.
            const int64_t px_col = int64_t(col) - c.x, px_row = int64_t(row) - c.y;
            Rgb want{};
            if (px_col >= 0 && px_row >= 0 && px_col < p.width && px_row < p.height)
              want = expected[size_t(px_row) * p.width + size_t(px_col)];
            // Pixels lie in memory as blue, green, red and then an opaque fourth byte.
            worst = std::max({worst, std::abs(px[2] - want.r), std::abs(px[1] - want.g),
                              std::abs(px[0] - want.b)});
            ASSERT_EQ(px[3], 0xFF) << col << "," << row;
          }
        EXPECT_LE(worst, 1) << "one level at most: the rounding of the last step alone";
        EXPECT_EQ(window[stride - 1], 0x55) << "nothing is written between rows";
      }
}

// A picture drawn in parts side by side, round after round and in any number of parts, is the
// picture drawn whole.
TEST(MemoryDisplay, PartsOnHelperThreadsDrawThePictureWhole) {
  const Nv12 p = tarvi_test::test_picture(96, 64, false);
  const ShowConstants k = show_constants(96, 64, 96, 64, 96, 64, false, true);
  const Nv12Planes planes{p.luma.data(), 96, p.chroma.data(), 96, 96, 64};
  std::vector<uint8_t> whole(100 * 4 * 70);
  display_in_memory(planes, k, {whole.data(), 400, 100, 70, 2, 3});
  tarvi::platform::RowWorkers workers(2, "show rows");
  // Workers built with 2 offer three parts, so the request for five below runs as three.
  ASSERT_EQ(workers.most_parts(), 3u);
  // The count goes down and up again on the same workers, so a helper left out of one round must
  // stay idle there and still join a later one.
  for (uint32_t parts : {3u, 1u, 2u, 3u, 5u, 3u}) {
    SCOPED_TRACE(parts);
    std::vector<uint8_t> drawn(whole.size());
    const MemoryTarget target{drawn.data(), 400, 100, 70, 2, 3};
    // Each part counts in its own element, so no lock is needed; reading them afterwards relies on
    // run() returning only when all parts are done.
    std::vector<int> runs(3);
    workers.run(parts, [&](uint32_t part, uint32_t count) {
      ++runs[part];
      // Parts split the window's 70 rows, black borders included. Three parts get 0 to 23, 23 to
      // 46 and 46 to 70; each begins where the one before ends, so no row is missed or drawn
      // twice. With the picture starting at row 3, the split at 46 falls on picture row 43,
      // between two luma rows that share a chroma row.
      display_in_memory(planes, k, target, 70 * part / count, 70 * (part + 1) / count);
    });
    EXPECT_EQ(drawn, whole);
    const uint32_t used = std::min(parts, 3u);
    for (uint32_t i = 0; i < 3; ++i)
      EXPECT_EQ(runs[i], i < used ? 1 : 0) << "part " << i;
  }
}

TEST(MemoryDisplay, TakesOnlyEvenPicturesShownOneToOne) {
  const Nv12 p = tarvi_test::test_picture(64, 48, false);
  const Nv12Planes planes{p.luma.data(), 64, p.chroma.data(), 64, 64, 48};
  EXPECT_TRUE(memory_display_fits(planes, show_constants(64, 48, 64, 48, 64, 48, false, true)));
  EXPECT_FALSE(memory_display_fits(planes, show_constants(64, 48, 64, 48, 32, 24, false, true)));
  EXPECT_FALSE(memory_display_fits(planes, show_constants(64, 48, 64, 48, 96, 72, false, true)));
  Nv12Planes odd = planes;
  // The constants below show 63 columns as 63, so the scale is still 1:1 and the odd width alone
  // must cause the refusal.
  odd.width = 63;
  EXPECT_FALSE(memory_display_fits(odd, show_constants(63, 48, 64, 48, 63, 48, false, true)));
}

namespace {

class PictureWindowOnXvfb : public tarvi_test::XvfbWindow {
protected:
  void TearDown() override {
    // The picture window is a child of the fixture's parent window, so it goes before the base
    // class tears down.
    picture.reset();
    XvfbWindow::TearDown();
  }

  // Shows `p` at shown_w × shown_h at (x0, y0) of the parent and reads the screen back.
  std::vector<Rgb> show(const Nv12& p, int x0, int y0, int shown_w, int shown_h, bool full_range,
                        bool bt709) {
    auto made = tarvi::window::PictureWindow::create(parent);
    EXPECT_TRUE(made) << made.error().text();
    // A later call in the same test replaces the window of the one before.
    picture = std::move(*made);
    picture->place(x0, y0, shown_w, shown_h);
    auto stage = std::make_shared<StageShared>();
    // The picture fills its own window from 0, 0; the offset in the parent was already given to
    // place().
    stage->placement = {
        true, 0, 0, uint32_t(shown_w), uint32_t(shown_h), uint32_t(shown_w), uint32_t(shown_h)};
    auto presenter = GlPresenter::open(picture->handle(), stage);
    EXPECT_TRUE(presenter) << presenter.error().text();
    // The frame only points into the planes of `p`, which must therefore live until the picture is
    // presented. U and V are interleaved at half width each, so a chroma row is as many bytes as a
    // luma row.
    DecodedFrame f;
    f.width = f.room_width = p.width;
    f.height = f.room_height = p.height;
    f.luma = p.luma.data();
    f.luma_stride = p.width;
    f.chroma = p.chroma.data();
    f.chroma_stride = p.width;
    f.full_range = full_range;
    f.bt709 = bt709;
    EXPECT_TRUE((*presenter)->hand_over(f));
    EXPECT_TRUE((*presenter)->present());
    // Read while the presenter still exists; it is destroyed when this function returns.
    return read_back(x0, y0, shown_w, shown_h);
  }

  // Kept in the fixture so that the window stays up after show() returns, as the click test needs.
  std::unique_ptr<tarvi::window::PictureWindow> picture;
};

} // namespace

TEST_F(PictureWindowOnXvfb, MatchesTheReferenceInBothRangesAndMatrices) {
  struct Case {
    const char* name;
    int shown_w, shown_h;
    int tolerance;
  };
  // One level at most, scaled or not: the rounding of the last step alone.
  const Case cases[] = {{"1:1", 128, 96, 1}, {"shrunk", 80, 60, 1}, {"enlarged", 200, 150, 1}};
  for (bool full_range : {false, true})
    for (bool bt709 : {true, false})
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.name << (full_range ? " full" : " limited") << (bt709 ? " 709" : " 601"));
        const Nv12 p = tarvi_test::test_picture(128, 96, full_range);
        const auto shown = show(p, 30, 40, c.shown_w, c.shown_h, full_range, bt709);
        const auto expected =
            tarvi_test::reference_display(p, c.shown_w, c.shown_h, full_range, bt709);
        EXPECT_LE(largest_difference(shown, expected), c.tolerance);
      }
}

// A server without shared memory (as across a network) gets the picture through the window
// surface's own swap: the same picture.
class PictureWindowWithoutSharedMemory : public PictureWindowOnXvfb {
protected:
  void SetUp() override {
    // Must come before the base set-up, which starts the server with these arguments.
    server_arguments = {"-extension", "MIT-SHM"};
    PictureWindowOnXvfb::SetUp();
  }
};

TEST_F(PictureWindowWithoutSharedMemory, MatchesTheReferenceThroughTheWindowSurface) {
  // One size is 1:1 and one is shrunk, so both kinds of drawing go through the swap.
  for (const auto& [w, h] : {std::pair{128, 96}, std::pair{80, 60}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const Nv12 p = tarvi_test::test_picture(128, 96, false);
    const auto shown = show(p, 30, 40, w, h, false, true);
    EXPECT_LE(largest_difference(shown, tarvi_test::reference_display(p, w, h, false, true)), 1);
  }
}

TEST_F(PictureWindowOnXvfb, GreyLumaIsShownTexelForTexelAtItsOwnSize) {
  Nv12 p = tarvi_test::test_picture(64, 48, true);
  // With neutral chroma and full range, each colour equals the luma value, so green can be
  // compared exactly.
  std::fill(p.chroma.begin(), p.chroma.end(), 128);
  // Neighbours in a row differ by 37 and those in a column by 64, modulo 256, so a shift or blend
  // by a single texel shows.
  for (size_t i = 0; i < p.luma.size(); ++i)
    p.luma[i] = uint8_t(i * 37 % 256);
  const auto shown = show(p, 0, 0, 64, 48, true, true);
  for (int row = 0; row < 48; ++row)
    for (int col = 0; col < 64; ++col) {
      const Rgb c = shown[size_t(row) * 64 + size_t(col)];
      ASSERT_EQ(c.g, p.y(col, row)) << col << "," << row;
    }
}

TEST_F(PictureWindowOnXvfb, ClicksPassThroughToTheWindowBeneath) {
  const Nv12 p = tarvi_test::test_picture(64, 48, false);
  show(p, 100, 100, 64, 48, false, true);
  ASSERT_TRUE(x->click(120, 120)); // over the picture
  bool pressed = false;
  // The press arrives asynchronously, so this polls for up to about a second.
  for (int wait = 0; wait < 50 && !pressed; ++wait) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(connection)) {
      // The top bit only marks events sent by another client, so it is masked off. A press counts
      // only if it was reported to the parent.
      if ((e->response_type & 0x7f) == XCB_BUTTON_PRESS)
        pressed |= reinterpret_cast<xcb_button_press_event_t*>(e)->event == parent;
      // xcb hands over each event as malloc'd memory that the caller must free.
      std::free(e);
    }
    if (!pressed)
      QThread::msleep(20);
  }
  EXPECT_TRUE(pressed);
}
