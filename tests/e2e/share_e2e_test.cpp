// Screen sharing end to end under Xvfb: client A shares a helper program's window that shows a
// moving picture with a counter painted in it, through the real test server, which loses 5 % of
// the share datagrams; two viewers written for this test (the project's reception and
// libavcodec) watch at the best quality and at 360 lines, 15 pictures a second. Each decoded
// picture is matched to the source picture its counter stands for. A resize goes on at the new
// size; stopping the share ends it for the viewers.
#include "platform/src/encoder/hevc_coder.h"
#include "platform/src/gpu/adapters.h"
#include "screen/src/scale/scaler.h"
#include "tests/client/session_harness.h"
#include "tests/e2e/picture_match.h"
#include "tests/e2e/share_viewer.h"
#include "tests/support/counter_pattern.h"
#include "tests/support/x_display.h"

#include <QImage>
#include <fmt/format.h>
#include <libyuv/convert.h>
#include <map>
#include <tuple>

namespace tarvi_client::net::testing {
namespace {

using tarvi_test::ShareViewer;
using tarvi_test::TestWindows;
using tarvi_test::XDisplay;
namespace counter = tarvi_test::counter;

std::vector<uint8_t> luma_of(const std::vector<uint8_t>& bgra, int w, int h) {
  std::vector<uint8_t> luma(size_t(w) * h), u(luma.size() / 4), v(luma.size() / 4);
  libyuv::ARGBToI420(bgra.data(), w * 4, luma.data(), w, u.data(), w / 2, v.data(), w / 2, w, h);
  return luma;
}

// The luma the sharer codes for a counter value: the window's picture at its own size, or
// scaled to a rendition's size by the share's own scaler, then converted as the coder does.
class References {
public:
  const std::vector<uint8_t>& luma(uint32_t value, int source_w, int source_h, int w, int h) {
    const auto key = std::make_tuple(value, source_w, source_h, w, h);
    auto found = cache_.find(key);
    if (found != cache_.end())
      return found->second;
    auto bgra = counter::picture(value, source_w, source_h);
    if (w != source_w || h != source_h)
      bgra = scaled(bgra, source_w, source_h, w, h);
    return cache_[key] = luma_of(bgra, w, h);
  }

private:
  std::vector<uint8_t> scaled(const std::vector<uint8_t>& bgra, int sw, int sh, int w, int h) {
    namespace gpu = tarvi_screen::gpu;
    if (!gpu_) {
      gpu_ = *gpu::open_gpu(nullptr);
      scaler_.emplace(*tarvi_screen::scale::make_scaler(*gpu_));
    }
    tarvi::gpu::TextureDesc desc;
    desc.width = uint32_t(sw);
    desc.height = uint32_t(sh);
    desc.format = gpu::Format::Bgra8;
    auto source = *gpu::make_texture(gpu_->device, desc);
    auto plane = source->plane(0);
    for (int y = 0; y < sh; ++y)
      std::copy_n(bgra.data() + size_t(y) * sw * 4, size_t(sw) * 4, plane.row(uint32_t(y)));
    auto targets = *tarvi_screen::scale::make_scale_targets(gpu_->device, uint32_t(sw),
                                                            uint32_t(sh), uint32_t(w), uint32_t(h));
    tarvi_screen::scale::scale_picture(*scaler_, *gpu::make_shader_view(gpu_->device, source),
                                       targets);
    std::vector<uint8_t> out;
    auto o = targets.output.texture->plane(0);
    for (int y = 0; y < h; ++y)
      out.insert(out.end(), o.row(uint32_t(y)), o.row(uint32_t(y)) + size_t(w) * 4);
    return out;
  }

  std::optional<tarvi_screen::gpu::Gpu> gpu_;
  std::optional<tarvi_screen::scale::Scaler> scaler_;
  std::map<std::tuple<uint32_t, int, int, int, int>, std::vector<uint8_t>> cache_;
};

template <typename F> bool eventually(F done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done())
      return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// The helper's counter window, read back from the screen: every grab shows exactly the picture
// its counter stands for, the counter moves on, and a resize comes with a picture at the new size.
TEST(CounterWindow, ShowsThePictureItsCounterStandsFor) {
  auto display = XDisplay::start(640, 480);
  ASSERT_TRUE(display);
  auto windows = TestWindows::start(*display, {"title=Counter,x=0,y=0,w=320,h=240,counter"});
  ASSERT_TRUE(windows);
  auto check = [&](int w, int h) {
    std::set<uint32_t> seen;
    const bool moved = eventually(
        [&] {
          const QImage screen = display->grab();
          std::vector<uint8_t> bgra(size_t(w) * h * 4);
          for (int y = 0; y < h; ++y)
            std::copy_n(screen.constScanLine(y), size_t(w) * 4, &bgra[size_t(y) * w * 4]);
          const auto value = counter::read(luma_of(bgra, w, h), w, h);
          EXPECT_TRUE(value) << "a grab of " << w << "×" << h << " shows no counter";
          if (!value)
            return true;
          auto want = counter::picture(*value, w, h);
          for (size_t i = 0; i < want.size(); i += 4)
            for (int c = 0; c < 3; ++c)
              if (bgra[i + c] != want[i + c]) {
                ADD_FAILURE() << "counter " << *value << " at " << w << "×" << h << ": texel "
                              << i / 4 << " differs";
                return true;
              }
          seen.insert(*value);
          return seen.size() >= 3;
        },
        5s);
    EXPECT_TRUE(moved) << seen.size() << " counter values seen";
  };
  check(320, 240);
  ASSERT_TRUE(windows->command("resize 0 400 300"));
  check(400, 300);
}

// Scores a picture that shows `value`, coded from a reference that showed `reference`;
// `against(v)` is its PSNR against the source of counter v.
template <typename F>
tarvi_test::PictureScores score(uint32_t value, std::optional<uint32_t> reference, F against,
                                std::string* around = nullptr) {
  tarvi_test::PictureScores s;
  s.own = against(value);
  for (int k = -2; k <= 2; ++k) {
    if (k == 0)
      continue;
    const double db = against(value + uint32_t(k));
    s.others = std::max(s.others, db);
    if (around)
      *around += fmt::format(" {:+d}: {:.1f}", k, db);
  }
  if (reference) {
    // A counter behind its reference's is no step: it is judged closely.
    s.step = value >= *reference ? value - *reference : 0;
    if (*s.step > 2)
      s.others = std::max(s.others, against(*reference));
  }
  return s;
}

// The judgement on real x265 pictures: a P picture coded at a low rate across a large step from
// its key picture is soft but right (at the share's lowest rate); the same picture read as a
// neighbouring counter, a key picture's content under a later counter, and a picture decoded from
// damaged bytes are wrong.
TEST(CounterPictureMatch, TellsASoftRightPictureFromAWrongOne) {
  constexpr int w = 960, h = 540;
  constexpr uint32_t first = 991, later = 1026; // as a slow sharer captures them
  auto coder = *tarvi::encoder::HevcCoder::open({w, h, 30, 500'000, 1, 2});
  auto source = [&](uint32_t value) { return counter::picture(value, w, h); };
  int64_t input = 0;
  auto code = [&](uint32_t value, bool key) {
    const auto bgra = source(value);
    return (*coder->encode({bgra.data(), size_t(w) * 4, w, h}, input++, key))->bytes;
  };
  const auto key_bytes = code(first, true);
  const auto p_bytes = code(later, false);
  std::map<uint32_t, std::vector<uint8_t>> lumas;
  auto judge = [&](const tarvi_test::LumaPicture& picture, uint32_t value,
                   std::optional<uint32_t> reference) {
    auto against = [&](uint32_t v) {
      auto found = lumas.find(v);
      if (found == lumas.end())
        found = lumas.emplace(v, luma_of(source(v), w, h)).first;
      return tarvi_test::psnr(picture.y, found->second);
    };
    const auto scores = score(value, reference, against);
    return std::pair(scores, tarvi_test::wrong_picture(scores));
  };

  tarvi_test::HevcTestDecoder decoder;
  const auto key = *decoder.decode(key_bytes);
  const auto soft = *decoder.decode(p_bytes);
  ASSERT_EQ(counter::read(soft.y, w, h), later);
  const auto [soft_scores, soft_fault] = judge(soft, later, first);
  EXPECT_LT(soft_scores.own, tarvi_test::CLOSE_DB) << "the picture is soft";
  EXPECT_FALSE(soft_fault) << *soft_fault;

  EXPECT_TRUE(judge(soft, later - 1, first).second) << "a neighbour's picture";
  EXPECT_TRUE(judge(soft, later + 2, first).second) << "a neighbour's picture";
  EXPECT_TRUE(judge(key, later, first).second) << "the reference's content under a new counter";
  EXPECT_TRUE(judge(key, first + 1, first).second) << "closely: a small step";

  // The P picture decoded from bytes damaged past its first rows.
  tarvi_test::HevcTestDecoder again;
  ASSERT_TRUE(again.decode(key_bytes));
  auto damaged = p_bytes;
  for (size_t i = damaged.size() / 3; i < damaged.size(); i += 7)
    damaged[i] ^= 0x5a;
  const auto broken = again.decode(damaged);
  ASSERT_TRUE(broken);
  EXPECT_TRUE(judge(*broken, later, first).second) << "a picture from damaged bytes";
}

// Every decoded picture shows a counter, and the source picture it stands for matches it.
struct Match {
  size_t checked = 0;
  double lowest = 99;
  std::vector<std::string> faults;
};

Match match(ShareViewer& viewer, References& refs) {
  Match m;
  std::lock_guard lock(viewer.mutex);
  for (size_t i = 0; i < viewer.decoded.size(); ++i) {
    const auto& d = viewer.decoded[i];
    if (!d.counter) {
      m.faults.push_back(
          fmt::format("picture {} ({}×{}) shows no counter", d.number, d.width, d.height));
      continue;
    }
    // The window is 640 × 480 and then 960 × 540; a 360-line rendition of either tells its
    // source by its shape.
    int sw = d.width, sh = d.height;
    if (d.height == 360)
      std::tie(sw, sh) = d.width * 3 == d.height * 4 ? std::pair(640, 480) : std::pair(960, 540);
    auto against = [&](uint32_t value) {
      return tarvi_test::psnr(d.picture.y, refs.luma(value, sw, sh, d.width, d.height));
    };
    // Its reference, as decoded before it.
    const ShareViewer::Decoded* reference = nullptr;
    for (size_t k = i; !d.key && k-- > 0;) {
      const auto& r = viewer.decoded[k];
      if (r.layer == d.layer && r.number == d.number - d.distance && r.width == d.width &&
          r.height == d.height) {
        reference = &r;
        break;
      }
    }
    std::string around;
    const auto scores =
        score(*d.counter, reference ? reference->counter : std::nullopt, against, &around);
    ++m.checked;
    m.lowest = std::min(m.lowest, scores.own);
    if (auto why = tarvi_test::wrong_picture(scores))
      m.faults.push_back(fmt::format(
          "picture {} (counter {}, {}×{}{}, distance {}, {} bytes{}{}): {}; against the counters "
          "around it{}; its reference {}{}; its shards: {}",
          d.number, *d.counter, d.width, d.height, d.key ? ", key" : "", d.distance, d.bytes,
          d.repaired ? ", repaired" : "", d.after_resend ? ", after a resend" : "", *why, around,
          reference && reference->counter ? fmt::format("shows {}", *reference->counter)
                                          : std::string("is unknown"),
          d.decoder_said.empty() ? "" : "; libavcodec: " + d.decoder_said,
          tarvi_test::shard_verdict(d.shards, d.coded)));
  }
  return m;
}

std::string faults_text(const Match& m) {
  std::string out;
  for (size_t i = 0; i < m.faults.size() && i < 12; ++i)
    out += "\n  " + m.faults[i];
  return out;
}

size_t decoded_at(ShareViewer& v, int w, int h) {
  std::lock_guard lock(v.mutex);
  return size_t(std::count_if(v.decoded.begin(), v.decoded.end(),
                              [&](const auto& d) { return d.width == w && d.height == h; }));
}

bool rebuilt_after_resend(ShareViewer& v) {
  std::lock_guard lock(v.mutex);
  return std::any_of(v.decoded.begin(), v.decoded.end(),
                     [](const auto& d) { return d.after_resend; });
}

bool saw_share_end(ShareViewer& v, uint16_t sharer) {
  std::lock_guard lock(v.mutex);
  for (const auto& m : v.messages)
    if (auto* u = std::get_if<ServerMessage::MemberUpdate>(&m.value))
      if (u->member.peer == sharer && !u->member.share)
        return true;
  return false;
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
  auto windows = TestWindows::start(*display, {"title=Counter,x=0,y=0,w=640,h=480,counter"});
  ASSERT_TRUE(windows);

  TestServer server({"--sign-up-password", "letmein", "--drop-share", "5"});
  TestClient a;
  auto welcome = a.log_in(server, sign_up("alice"));
  ASSERT_TRUE(welcome);
  a.send(app::Command::Send{ClientMessage::JoinVoice{2, false, false}});
  ShareViewer best(server.address(), "bob"), small(server.address(), "carol");
  ASSERT_TRUE(eventually([&] { return best.logged_in() && small.logged_in(); }, 10s));

  const tarvi_screen::capture::CaptureSource source{
      tarvi_screen::capture::CaptureSource::Kind::Window, windows->ids()[0]};
  a.send(app::Command::Share{source, "Counter", 30, 16'000'000, false});
  best.lose_bursts();
  best.watch(welcome->my_peer, {0, 0, 0});
  small.watch(welcome->my_peer, {360, 15, 0});

  // Both decode pictures of their own size; what neither the server's loss nor the best
  // viewer's own bursts leave enough shards for comes again when asked for.
  ASSERT_TRUE(eventually(
      [&] {
        return decoded_at(best, 640, 480) >= 45 && decoded_at(small, 480, 360) >= 15 &&
               (rebuilt_after_resend(best) || rebuilt_after_resend(small));
      },
      30s))
      << decoded_at(best, 640, 480) << " and " << decoded_at(small, 480, 360)
      << " pictures decoded; resend requests " << best.resend_requests << " and "
      << small.resend_requests << ", resent shards " << best.resent_shards << " and "
      << small.resent_shards;

  // A resize goes on with a key picture at the new size.
  ASSERT_TRUE(windows->command("resize 0 960 540"));
  ASSERT_TRUE(eventually(
      [&] { return decoded_at(best, 960, 540) >= 10 && decoded_at(small, 640, 360) >= 5; }, 20s))
      << decoded_at(best, 960, 540) << " and " << decoded_at(small, 640, 360)
      << " pictures decoded at the new size";
  for (ShareViewer* v : {&best, &small}) {
    std::lock_guard lock(v->mutex);
    auto first_new = std::find_if(v->decoded.begin(), v->decoded.end(), [](const auto& d) {
      return d.height == 540 || (d.width == 640 && d.height == 360);
    });
    if (first_new != v->decoded.end()) {
      EXPECT_TRUE(first_new->key) << "the new size starts with a key picture";
    }
  }

  // The share bar's figures reach A.
  bool statistics = false;
  for (int i = 0; i < 200 && !statistics; ++i) {
    auto event = a.next(2s);
    if (!event)
      break;
    if (auto* s = std::get_if<app::Event::Sharing>(&event->value))
      if (auto* st = std::get_if<tarvi_common::video::ShareStatus::Statistics>(&s->status.value))
        statistics = st->fps > 0 && st->bitrate > 0 && st->width == 960;
  }
  EXPECT_TRUE(statistics);

  // Stopping: the viewers learn that the share ended and no more pictures come.
  a.send(app::Command::StopSharing{});
  EXPECT_TRUE(eventually(
      [&] {
        return saw_share_end(best, welcome->my_peer) && saw_share_end(small, welcome->my_peer);
      },
      5s));
  std::this_thread::sleep_for(300ms); // what was on its way
  const size_t stopped_at = decoded_at(best, 960, 540);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(decoded_at(best, 960, 540), stopped_at);

  // Every picture either viewer decoded is the source picture its counter stands for.
  References refs;
  const Match b = match(best, refs), s = match(small, refs);
  EXPECT_TRUE(b.faults.empty()) << b.faults.size()
                                << " of the best viewer's pictures are wrong:" << faults_text(b);
  EXPECT_TRUE(s.faults.empty()) << s.faults.size()
                                << " of the 360-line viewer's pictures are wrong:"
                                << faults_text(s);
  std::printf("matched %zu + %zu pictures, lowest %.1f and %.1f dB; resend requests %lu + %lu\n",
              b.checked, s.checked, b.lowest, s.lowest, (unsigned long)best.resend_requests,
              (unsigned long)small.resend_requests);
}

INSTANTIATE_TEST_SUITE_P(NvidiaOrNot, ShareEndToEnd, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Nvenc" : "MediaFoundation"; });

} // namespace
} // namespace tarvi_client::net::testing
