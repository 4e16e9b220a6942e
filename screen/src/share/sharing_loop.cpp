/*
 * Drives one sharing pass: a loop that takes a captured frame, collects the encoders that were
 * asked for, adapts rates and renditions, serves what is due, reports, and sleeps until the
 * nearest deadline or a wake-up. The state of the pass lives in one SharingPass on the stack, so
 * whatever ends the loop drops the renditions and encoders it holds. An ordinary end, such as
 * changed settings or no viewers, returns to the worker, which decides whether another pass
 * starts; an error goes back to it as a failure.
 */
#include "screen/src/share/sharing_loop.h"

#include "common/src/datagram/share_timing_datagram.h"
#include "common/src/video/picture_probe.h"
#include "platform/src/log.h"
#include "screen/src/encoder/opening/encoder_opening.h"
#include "screen/src/encoder/opening/open_encoder.h"
#include "screen/src/share/capture_rate.h"
#include "screen/src/share/pace/next_picture_time.h"
#include "screen/src/share/rate_adaptation/adapt_rates.h"
#include "screen/src/share/renditions/quality_ladder.h"
#include "screen/src/share/sharing_pass.h"
#include "screen/src/timer/share_or_watch_scope.h"

#include <cmath>

namespace tarvi_screen::share {
namespace {

using namespace std::chrono_literals;

// A new captured frame: makes the working picture anew when the frame's size changed (after the
// pending encoder requests settle, every rendition's encoder is kept as a spare), copies the
// frame into it, and marks every rendition fresh with the capture time and the gap since the
// previous capture. False when the pass must end (stopped).
tarvi::Result<bool> take_frame(SharingPass& pass, capture::CapturedFrame frame) {
  picture::SharePicture& p = pass.picture;
  if (!p.texture || p.needs_texture(frame.width, frame.height)) {
    // Pending requests carry the old picture's texture, or one scaled from it, as their encoder's
    // input, so they must be settled before that texture is replaced.
    TRY(settled, settle_requests(pass));
    if (!settled)
      return false;
    for (auto& r : pass.renditions.renditions)
      if (auto e = take_encoder(*r))
        pass.renditions.spares.push_back(std::move(e));
    // The list was gathered for the old picture size and starts empty for the new one.
    pass.renditions.unencodable.clear();
    TRY_VOID(p.make_texture(frame.width, frame.height));
  }
  p.copy_frame(frame.texture, frame.width, frame.height);
  const auto now = Clock::now();
  // The frame may have waited before it was taken, so its age is subtracted to get the moment of
  // capture.
  const auto captured = now - std::chrono::duration_cast<Clock::duration>(frame.age);
  for (auto& r : pass.renditions.renditions) {
    r->fresh = true;
    r->captured_at = captured;
    // The gap stays between zero and the rendition's interval, so a pause on a still screen
    // doesn't count in full: with an interval of 20 ms, 300 ms since the last capture becomes 20
    // ms. The first capture has no predecessor and gets the whole interval.
    r->gap = r->last_captured_at
                 ? std::clamp(captured - *r->last_captured_at, Clock::duration{0}, r->interval)
                 : r->interval;
    r->last_captured_at = captured;
    // The number it will go out with: a picture the encoder holds goes out before it.
    const bool held = r->encoder && r->encoder->held_until();
    tarvi_common::video::note_picture_step(tarvi_common::video::PictureStep::Captured,
                                           r->packetizer.next_number() + (held ? 1 : 0), now);
  }
  return true; // the frame goes back to the pool as it is dropped here
}

} // namespace

// Returning early leaves the counters untouched, so they go on adding up until a report is due. It
// also keeps the measured span at 500 ms or more, which makes the divisions by `seconds` below
// safe from zero.
void report(SharingPass& pass, Clock::time_point now) {
  if (now - pass.stats_at < 500ms)
    return;
  Renditions& rs = pass.renditions;
  // Puts the highest quality first, because the picture rate shown to the user is taken from the
  // first rendition alone. The order of the renditions changes here, so no index into them may be
  // kept across a report.
  std::stable_sort(rs.renditions.begin(), rs.renditions.end(), [](const auto& a, const auto& b) {
    return quality_below(b->quality, a->quality);
  });
  Clock::duration delay_total{0};
  uint64_t delay_count = 0, bytes = 0;
  uint32_t pictures = 0;
  for (size_t i = 0; i < rs.renditions.size(); ++i) {
    Rendition& r = *rs.renditions[i];
    // Each counter is read and set to zero in one step, so that the next report covers only what
    // follows. Delay and bytes are summed over all renditions.
    delay_total += std::exchange(r.delay_total, Clock::duration{0});
    delay_count += std::exchange(r.delay_count, 0u);
    bytes += std::exchange(r.bytes_sent, 0u);
    const uint32_t sent = std::exchange(r.pictures_sent, 0u);
    if (i == 0)
      pictures = sent;
  }
  const auto mean = delay_count ? delay_total / int64_t(delay_count) : Clock::duration{0};
  // Without a measured delay no datagram goes out, while the user's statistics still do, with a
  // delay of 0.
  if (delay_count) {
    auto us = [](auto d) {
      return static_cast<uint32_t>(std::clamp<int64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(d).count(), 0, UINT32_MAX));
    };
    const auto& link = pass.record.broadcast->link;
    link->send(tarvi_common::datagram::write_share_timing_datagram(
        pass.record.broadcast->own_peer, {us(mean), us(link->rtt() / 2)}));
  }
  const double seconds = std::chrono::duration<double>(now - pass.stats_at).count();
  tarvi_common::video::ShareStatus::Statistics stats;
  stats.delay = std::chrono::duration_cast<std::chrono::nanoseconds>(mean);
  stats.width = pass.picture.texture ? pass.picture.width : 0;
  stats.height = pass.picture.texture ? pass.picture.height : 0;
  stats.fps = static_cast<float>(pictures / seconds);
  // For example, 125,000 bytes in 0.5 s give 2,000,000 bits per second, and the clamp keeps the
  // value within 32 bits.
  stats.bitrate = static_cast<uint32_t>(std::clamp(double(bytes) * 8 / seconds, 0.0, 4294967295.0));
  pass.record.status(stats);
  pass.stats_at = now;
}

// The next report bounds the sleep even when no picture is due, and until there is a working
// picture it is the only deadline. The result may already lie in the past; the loop then doesn't
// wait.
Clock::time_point next_deadline(const SharingPass& pass, Clock::time_point now) {
  Clock::time_point deadline = pass.stats_at + 500ms;
  if (pass.picture.texture)
    for (const auto& r : pass.renditions.renditions) {
      if (auto due = next_picture_time(*r, now))
        deadline = std::min(deadline, *due);
      if (auto held = r->encoder ? r->encoder->held_until() : std::nullopt)
        deadline = std::min(deadline, *held);
    }
  return deadline;
}

PassResult run_share(const ShareRecord& record, const ShareSettings& settings) {
  const timer::ShareOrWatchScope held_for_the_pass;
  const auto& source = settings.source;
  const uint64_t monitor = source.kind == capture::CaptureSource::Kind::Screen ? source.handle : 0;
  auto opened = gpu::open_gpu_for_monitor(monitor);
  if (!opened)
    return std::unexpected(std::move(opened).error().context("can't use the GPU"));
  const double rate = capture_rate_for(settings.fps, capture::refresh_rate(source));
  // The capture is given the same wake event that the loop sleeps on.
  auto capture = capture::start_capture(source, opened->device, 1'000'000ns, record.audience->wake);
  if (!capture)
    return std::unexpected(std::move(capture).error());
  SharingPass pass(record, settings, *opened, rate);
  // Only stored here: the opener is started when a rendition first needs a new encoder because no
  // spare fits, and is then kept with the renditions.
  pass.start_opener = [](std::shared_ptr<tarvi_common::video::WakeEvent> wake)
      -> tarvi::Result<std::unique_ptr<encoder::EncoderOpener>> {
    TRY(opener, encoder::ThreadEncoderOpener::start(std::move(wake), encoder::open_encoder));
    return std::unique_ptr<encoder::EncoderOpener>(std::move(opener));
  };
  tarvi::log::target("tarvi_screen::share")
      ->info("sharing {} {}", tarvi::log::field("gpu", opened->name),
             tarvi::log::field("fps", rate));
  pass.stats_at = Clock::now();

  while (!pass.stopped()) {
    {
      // The lock covers just this check, since the network thread takes the same mutex to store
      // viewer reports.
      std::lock_guard lock(record.audience->mutex);
      if (record.audience->viewers.empty())
        return PassEnd{false};
    }
    if (record.control->settings() != settings)
      return PassEnd{false};
    TRY(frame, capture->next_frame());
    // Having no new frame is normal, so only then is the source checked for having gone. A frame
    // under 2 pixels in either direction is skipped, and the working picture stays as it was.
    if (!frame) {
      if (capture->closed() || !capture::source_exists(source))
        return PassEnd{true};
    } else if (frame->width >= 2 && frame->height >= 2) {
      TRY(going_on, take_frame(pass, std::move(*frame)));
      if (!going_on)
        break;
    }
    // The order matters: answers come in first, then the rates that the choice of renditions may
    // rest on, and the peers are synced after that choice and before anything is sent.
    TRY_VOID(collect_answers(pass));
    adapt_rates(pass.renditions, Clock::now());
    if (choose_renditions(pass.renditions, pass.size()))
      pass.renditions.unencodable.clear();
    for (auto& r : pass.renditions.renditions)
      r->sync_peers();
    if (pass.picture.texture)
      TRY_VOID(serve_renditions(pass, Clock::now()));
    // The clock is read again because serving may have taken a while.
    const auto now = Clock::now();
    report(pass, now);
    const auto wait = next_deadline(pass, now) - Clock::now();
    const auto us =
        std::max<int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(wait).count(), 0);
    // Rounded up to whole milliseconds, so that the loop doesn't wake just before the deadline and
    // spin: 1,200 µs become 2 ms.
    const int64_t ms = std::min<int64_t>((us + 999) / 1000, 4'294'967'294);
    record.audience->wake->wait_for(std::chrono::milliseconds(ms));
  }
  return PassEnd{false};
}

ShareWorkerParts system_share_worker_parts() {
  ShareWorkerParts parts;
  parts.run_share = run_share;
  parts.source_exists = capture::source_exists;
  parts.now = [] { return Clock::now(); };
  parts.wait = [](tarvi_common::video::WakeEvent& event, std::chrono::milliseconds timeout) {
    event.wait_for(timeout);
  };
  return parts;
}

} // namespace tarvi_screen::share
