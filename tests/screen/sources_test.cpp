// The share dialog's sources: monitor names, the window filters on a real X server, titles
// and program names, the small picture's size, the wait for a first picture on a fake clock,
// and the listing's order of messages.
#include "platform/src/capture/window_facts.h"
#include "screen/src/sources/list_windows.h"
#include "screen/src/sources/monitor_entries.h"
#include "screen/src/sources/source_listing.h"
#include "screen/src/sources/source_small_picture.h"
#include "tests/support/x_display.h"

#include <gtest/gtest.h>

namespace tarvi_screen::sources {
namespace {

using namespace std::chrono_literals;
using tarvi::capture::Monitor;

TEST(SourceNames, MonitorsAreNamedByTheirPlaceFromTheLeft) {
  auto one = monitor_entries({Monitor{7, 0, 0, 2560, 1440, true}});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (SourceEntry{
                        {capture::CaptureSource::Kind::Screen, 7}, "Whole screen", "2560 × 1440"}));

  // The primary on the right, listed first by the server.
  auto two = monitor_entries({Monitor{8, 1920, 0, 1280, 1024, true}, Monitor{9, 0, 0, 1920, 1080}});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0],
            (SourceEntry{{capture::CaptureSource::Kind::Screen, 9}, "Screen 1", "1920 × 1080"}));
  EXPECT_EQ(
      two[1],
      (SourceEntry{{capture::CaptureSource::Kind::Screen, 8}, "Screen 2", "1280 × 1024, main"}));

  auto stacked = monitor_entries({Monitor{1, 0, 900, 10, 10}, Monitor{2, 0, 0, 10, 10}});
  EXPECT_EQ(stacked[0].source.handle, 2u); // same left edge: the upper one first
}

TEST(SourceNames, TitlesAndProgramNames) {
  struct Case {
    std::string bytes;
    bool utf8;
    std::string want;
  } titles[] = {
      {"  Notes  ", true, "Notes"},
      {"\xe3\x80\x80Notes\xc2\xa0\n", true, "Notes"}, // ideographic space, no-break space
      {"a\xff"
       "b",
       true,
       "a\xef\xbf\xbd"
       "b"},                             // bad UTF-8
      {"caf\xe9", false, "caf\xc3\xa9"}, // WM_NAME in Latin-1
      {"   ", true, ""},
      {std::string(300, 'x'), true, std::string(255, 'x')},
  };
  for (const Case& c : titles)
    EXPECT_EQ(window_title(c.bytes, c.utf8), c.want) << c.bytes;

  EXPECT_EQ(program_name_from_path("/usr/bin/notepad.exe"), "Notepad");
  EXPECT_EQ(program_name_from_path("/opt/APP.EXE"), "APP.EXE");
  EXPECT_EQ(program_name_from_path("/usr/bin/\xc3\x9f"
                                   "tool"),
            "SStool"); // ß upper-cased
  EXPECT_EQ(program_name_from_path("/usr/bin/"), "");
  EXPECT_EQ(program_name(uint32_t(getpid())), "Screen_sources_test");
  EXPECT_EQ(program_name(0), "");
}

TEST(SmallPicture, FitsInto480By270WithoutEnlarging) {
  struct Case {
    uint32_t w, h;
    FitSize want;
  } cases[] = {{1920, 1080, {480, 270}}, {1080, 1920, {152, 270}}, {481, 271, {481, 271}},
               {300, 200, {300, 200}},   {4000, 10, {480, 1}},     {0, 0, {0, 0}}};
  for (const Case& c : cases)
    EXPECT_EQ(fit_small_picture(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(SmallPicture, GivesUpAfter500msOnAFakeClock) {
  auto clock = std::chrono::steady_clock::time_point{};
  std::vector<std::chrono::milliseconds> waits;
  int tries = 0;
  FirstFrameWait never{[&]() -> tarvi::Result<std::optional<capture::CapturedFrame>> {
                         ++tries;
                         clock += 150us; // taking a picture takes a little time
                         return std::nullopt;
                       },
                       [&](std::chrono::milliseconds ms) {
                         waits.push_back(ms);
                         clock += ms / 3 + 1ms; // woken early, by something else
                       },
                       [&] { return clock; }};
  auto r = wait_first_frame(never, 500ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "it has no picture");
  ASSERT_FALSE(waits.empty());
  EXPECT_EQ(waits.front(), 500ms); // 499.85 ms left, rounded up
  EXPECT_GE(clock - std::chrono::steady_clock::time_point{}, 500ms);
  EXPECT_LT(clock - std::chrono::steady_clock::time_point{}, 502ms);
  EXPECT_EQ(size_t(tries), waits.size() + 1);

  int calls = 0;
  FirstFrameWait third{[&]() -> tarvi::Result<std::optional<capture::CapturedFrame>> {
                         if (++calls < 3)
                           return std::nullopt;
                         return capture::CapturedFrame{5, 4, nullptr, 0ns};
                       },
                       [&](std::chrono::milliseconds) { clock += 10ms; }, [&] { return clock; }};
  auto got = wait_first_frame(third, 500ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->width, 5u);
}

TEST(SourceListing, SendsTheListThenEachPictureAndSkipsFailures) {
  const capture::CaptureSource a{capture::CaptureSource::Kind::Screen, 1},
      b{capture::CaptureSource::Kind::Window, 2}, c{capture::CaptureSource::Kind::Window, 3};
  ListingParts parts;
  parts.monitors = [&]() -> tarvi::Result<std::vector<SourceEntry>> {
    return std::vector<SourceEntry>{{a, "Whole screen", "1 × 1"}};
  };
  parts.windows = [&] { return std::vector<SourceEntry>{{b, "B", ""}, {c, "C", ""}}; };
  std::vector<capture::CaptureSource> tried;
  parts.picture = [&](const SourceEntry& e) -> tarvi::Result<SourcePicture> {
    tried.push_back(e.source);
    if (e.source == b)
      return tarvi::fail("it has no picture");
    return SourcePicture{e.source, {1, 2, 3, 255}, 1, 1};
  };
  std::vector<SourceMessage> got;
  run_source_listing([&](SourceMessage m) { return got.push_back(std::move(m)), true; },
                     [] { return true; }, parts);
  ASSERT_EQ(got.size(), 3u);
  ASSERT_TRUE(std::holds_alternative<SourceList>(got[0]));
  EXPECT_EQ(std::get<SourceList>(got[0]).entries.size(), 3u);
  EXPECT_EQ(std::get<SourcePicture>(got[1]).source, a);
  EXPECT_EQ(std::get<SourcePicture>(got[2]).source, c); // b failed and c was still tried

  // The receiver goes away after the list: no picture is made.
  tried.clear();
  bool gone = false;
  run_source_listing([&](SourceMessage) { return !std::exchange(gone, true); },
                     [&] { return !gone; }, parts);
  EXPECT_EQ(tried.size(), 1u); // the one being made when the receiver went stays the last
}

// Windows of a helper program on a private X server without a window manager.
TEST(SourceWindows, TheFiltersOnRealWindows) {
  auto display = tarvi_test::XDisplay::start(800, 600);
  if (!display)
    GTEST_SKIP() << "no Xvfb";
  display->use();
  auto windows = tarvi_test::TestWindows::start(
      *display, {"title=  Notes  ,w=300,h=200", "title=Short,w=300,h=63",
                 "title=Palette,w=300,h=200,skip_taskbar", "title=Elsewhere,w=300,h=200,desktop=1",
                 QString("title=Mine,w=300,h=200,pid=%1").arg(getpid()),
                 "title=Tool,w=300,h=200,type=utility", "title=Dock,w=300,h=200,type=dock",
                 "title=Hidden,w=300,h=200,hidden", "title=Unmapped,w=300,h=200,unmapped",
                 "title=Framed,w=60,h=60,frame=2:2:20:2", "title=Latin,w=100,h=100,wm_name",
                 "title=   ,w=100,h=100", "title=Everywhere,w=100,h=100,desktop=4294967295",
                 "title=Current,w=100,h=100,desktop=0"});
  ASSERT_TRUE(windows);
  auto x = tarvi::capture::XConnection::open();
  ASSERT_TRUE(x);
  const uint32_t current = 0;
  xcb_change_property(x->get(), XCB_PROP_MODE_REPLACE, x->root(), x->atom("_NET_CURRENT_DESKTOP"),
                      XCB_ATOM_CARDINAL, 32, 1, &current);
  xcb_flush(x->get());
  auto entries =
      list_windows(tarvi::capture::list_window_facts(*x), uint32_t(getpid()), program_name);
  std::vector<std::string> names;
  for (const auto& e : entries) {
    names.push_back(e.name);
    EXPECT_EQ(e.source.kind, capture::CaptureSource::Kind::Window);
    EXPECT_EQ(e.detail, "Tarvi-test-windows") << e.name;
  }
  // Topmost first: the helper maps them in order, each above the one before.
  EXPECT_EQ(names, (std::vector<std::string>{"Current", "Everywhere", "Latin", "Framed", "Notes"}));

  // One monitor, then two; and a small picture of a window fitted into 480 × 270.
  auto one = monitor_entries(*tarvi::capture::list_monitors(*x));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].name, "Whole screen");
  EXPECT_EQ(one[0].detail, "800 × 600");
  ASSERT_TRUE(display->set_monitors({{"A", 400, 600, 0, 0, true}, {"B", 400, 600, 400, 0}}));
  auto two = monitor_entries(*tarvi::capture::list_monitors(*x));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].name, "Screen 1");
  EXPECT_EQ(two[0].detail, "400 × 600, main");
  EXPECT_EQ(two[1].detail, "400 × 600");

  auto big = tarvi_test::TestWindows::start(*display, {"title=Big,w=640,h=360"});
  ASSERT_TRUE(big);
  auto picture = make_small_picture({capture::CaptureSource::Kind::Window, big->ids()[0]}, 0);
  ASSERT_TRUE(picture) << picture.error().text();
  EXPECT_EQ(picture->width, 480u);
  EXPECT_EQ(picture->height, 270u);
  ASSERT_EQ(picture->pixels.size(), 480u * 270 * 4);
  for (size_t i = 3; i < picture->pixels.size(); i += 4)
    ASSERT_EQ(picture->pixels[i], 255);
  // Texel (0, 0) of the pattern is black; the green rises down the picture (row 180 of the
  // small picture is row 240 of the window).
  EXPECT_LE(picture->pixels[0] + picture->pixels[1] + picture->pixels[2], 12);
  EXPECT_NEAR(picture->pixels[(180 * 480) * 4 + 1], 240, 3);
}

} // namespace
} // namespace tarvi_screen::sources
