// The decisions a sharer makes for its viewers before every picture: one pass of the rate
// adaptation, the rendition choice and the pacing of every rendition, and the folding of one
// viewer report, with 1, 10 and 100 viewers spread over four renditions.
#include "common/src/video/audience.h"
#include "common/src/video/broadcast.h"
#include "screen/src/share/pace/next_picture_time.h"
#include "screen/src/share/rate_adaptation/adapt_rates.h"
#include "screen/src/share/renditions/renditions.h"
#include "screen/src/share/viewer_report.h"

#include <benchmark/benchmark.h>
#include <chrono>

using namespace tarvi_screen::share;
using tarvi_common::video::Audience;
using tarvi_common::video::Broadcast;
using tarvi_common::wire::Quality;

namespace {

using namespace std::chrono_literals;

const Quality WISHES[] = {{}, {.lines = 1080}, {.lines = 720, .fps = 30}, {.lines = 360}};
const tarvi_screen::encoder::PictureSize PICTURE{2560, 1440};

struct Share {
  explicit Share(int viewers)
      : audience(std::make_shared<Audience>(tarvi_common::video::make_wake_event())),
        broadcast(std::make_shared<Broadcast>(1, nullptr, nullptr)),
        renditions(audience, broadcast, 40'000'000, 60, 1s / 60) {
    for (int i = 0; i < viewers; ++i)
      watch_requested(*audience, static_cast<uint16_t>(i + 2), WISHES[i % 4], false);
    now = broadcast->created;
    choose_renditions(renditions, PICTURE, now);
    // Every rendition has coded a picture, so pacing takes its full path.
    for (auto& r : renditions.renditions) {
      r->coded_at = now;
      r->refreshed_at = now;
      r->refinements = 1;
    }
  }

  // Each viewer has sent one delay report since the last pass.
  void reports() {
    std::lock_guard lock(audience->mutex);
    for (auto& v : audience->viewers) {
      v.reported_delay = std::pair{4000u, 6000u};
      v.reported_loss = 0.0f;
    }
  }

  std::shared_ptr<Audience> audience;
  std::shared_ptr<Broadcast> broadcast;
  Renditions renditions;
  std::chrono::steady_clock::time_point now;
};

void DecisionPass(benchmark::State& state) {
  Share share(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    share.now += 100ms; // viewers report a few times a second
    share.reports();
    adapt_rates(share.renditions, share.now);
    choose_renditions(share.renditions, PICTURE, share.now);
    for (const auto& r : share.renditions.renditions)
      benchmark::DoNotOptimize(next_picture_time(*r, share.now));
  }
  state.counters["viewers"] = static_cast<double>(state.range(0));
}
BENCHMARK(DecisionPass)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void ViewerReport(benchmark::State& state) {
  Share share(static_cast<int>(state.range(0)));
  // The last viewer of the list, with a report that widens its range and sets its loss.
  const auto peer = static_cast<uint16_t>(state.range(0) + 1);
  tarvi_common::datagram::ViewerReport report{
      .layer = 0, .wants_key = false, .loss = 0.01f, .delay_rate = std::pair{4000u, 6000u}};
  uint32_t n = 0;
  for (auto _ : state) {
    report.missing = std::pair{n, n + 1};
    ++n;
    handle_viewer_report(*share.audience, peer, report, share.now);
  }
  state.counters["viewers"] = static_cast<double>(state.range(0));
}
BENCHMARK(ViewerReport)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kNanosecond);

} // namespace
