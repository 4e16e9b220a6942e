// Screen sharing end to end under Xvfb: client A shares a helper program's window through the
// real test server, which loses 5 % of the share datagrams; two viewers written for this test
// (the project's reassembly and libavcodec) watch at the best quality and at 360 lines, 15
// pictures a second, and decode what arrives; a resize goes on at the new size; stopping the
// share ends it for the viewers.
#include "platform/src/gpu/adapters.h"
#include "tests/client/session_harness.h"
#include "tests/e2e/share_viewer.h"
#include "tests/support/x_display.h"

#include <libyuv/convert.h>

namespace tarvi_client::net::testing {
namespace {

using tarvi_test::ShareViewer;
using tarvi_test::TestWindows;
using tarvi_test::XDisplay;

// Luma of the helper's pattern (window 0) at its size, as the sharer's coder converts it.
std::vector<uint8_t> pattern_luma(int w, int h) {
  std::vector<uint8_t> bgra(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &bgra[(size_t(y) * w + x) * 4];
      TestWindows::texel(0, x, y, p);
      p[3] = 255;
    }
  std::vector<uint8_t> luma(size_t(w) * h), u(luma.size() / 4), v(luma.size() / 4);
  libyuv::ARGBToI420(bgra.data(), w * 4, luma.data(), w, u.data(), w / 2, v.data(), w / 2, w, h);
  return luma;
}

template <typename F> bool eventually(F done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done())
      return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

size_t decoded_count(ShareViewer& v) {
  std::lock_guard lock(v.mutex);
  return v.decoded.size();
}

// An adapter that says it is NVIDIA's takes the NVENC path, any other the Media Foundation
// path; x265 codes behind both.
class ShareEndToEnd : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    if (GetParam())
      tarvi::gpu::add_adapter(tarvi::gpu::nvidia_adapter(), true);
  }
  void TearDown() override { tarvi::gpu::reset_adapters(); }
};

TEST_P(ShareEndToEnd, TwoViewersGetTwoRenditionsThroughLossAndAResize) {
  auto display = XDisplay::start(1280, 800);
  ASSERT_TRUE(display);
  display->use();
  auto windows = TestWindows::start(*display, {"title=Pattern,x=0,y=0,w=640,h=480"});
  ASSERT_TRUE(windows);

  TestServer server({"--sign-up-password", "letmein", "--drop-share", "5"});
  TestClient a;
  auto welcome = a.log_in(server, sign_up("alice"));
  ASSERT_TRUE(welcome);
  a.send(app::Command::Send{ClientMessage::JoinVoice{2, false, false}});
  ShareViewer best(server.address(), "bob"), small(server.address(), "carol");
  ASSERT_TRUE(eventually([&] { return best.logged_in() && small.logged_in(); }, 10s));

  const tarvi_screen::sources::CaptureSource source{
      tarvi_screen::sources::CaptureSource::Kind::Window, windows->ids()[0]};
  a.send(app::Command::Share{source, "Pattern", 30, 16'000'000, false});
  best.watch(welcome->my_peer, {0, 0, 0});
  small.watch(welcome->my_peer, {360, 15, 0});

  // Both decode pictures of their own size.
  ASSERT_TRUE(
      eventually([&] { return decoded_count(best) >= 30 && decoded_count(small) >= 10; }, 30s))
      << decoded_count(best) << " and " << decoded_count(small) << " pictures decoded";
  const auto luma = pattern_luma(640, 480);
  {
    std::lock_guard lock(best.mutex);
    const auto& last = best.decoded.back().picture;
    ASSERT_EQ(last.width, 640);
    ASSERT_EQ(last.height, 480);
    // The window stands still, so the sharer refines its picture: the best one counts.
    double best_psnr = 0;
    for (const auto& d : best.decoded)
      if (d.picture.width == 640)
        best_psnr = std::max(best_psnr, tarvi_test::psnr(d.picture.y, luma));
    EXPECT_GE(best_psnr, 30.0);
  }
  {
    std::lock_guard lock(small.mutex);
    const auto& last = small.decoded.back().picture;
    EXPECT_EQ(last.height, 360);
    EXPECT_EQ(last.width, 480);
  }

  // A resize goes on with a key picture at the new size.
  ASSERT_TRUE(windows->command("resize 0 800 600"));
  ASSERT_TRUE(eventually(
      [&] {
        windows->command("draw 0");
        std::lock_guard lock(best.mutex);
        const auto& d = best.decoded.back();
        return d.picture.width == 800 && d.picture.height == 600;
      },
      20s));
  {
    std::lock_guard lock(best.mutex);
    auto first_new = std::find_if(best.decoded.begin(), best.decoded.end(),
                                  [](const auto& d) { return d.picture.width == 800; });
    EXPECT_TRUE(first_new->key) << "the new size starts with a key picture";
  }

  // The share bar's figures reach A.
  bool statistics = false;
  for (int i = 0; i < 200 && !statistics; ++i) {
    auto event = a.next(2s);
    if (!event)
      break;
    if (auto* s = std::get_if<app::Event::Sharing>(&event->value))
      if (auto* st = std::get_if<tarvi_common::video::ShareStatus::Statistics>(&s->status.value))
        statistics = st->fps > 0 && st->bitrate > 0 && st->width == 800;
  }
  EXPECT_TRUE(statistics);

  // Stopping: the viewers learn that the share ended and no more pictures come.
  a.send(app::Command::StopSharing{});
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard lock(best.mutex);
        for (const auto& m : best.messages)
          if (auto* u = std::get_if<ServerMessage::MemberUpdate>(&m.value))
            if (u->member.peer == welcome->my_peer && !u->member.share)
              return true;
        return false;
      },
      5s));
  std::this_thread::sleep_for(300ms);
  const size_t stopped_at = decoded_count(best);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(decoded_count(best), stopped_at);
}

INSTANTIATE_TEST_SUITE_P(NvidiaOrNot, ShareEndToEnd, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Nvenc" : "MediaFoundation"; });

} // namespace
} // namespace tarvi_client::net::testing
