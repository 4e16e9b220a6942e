#pragma once
// The state of one sharing pass and its steps, split over the files of the sharing loop.
#include "screen/src/capture/capture.h"
#include "screen/src/picture/share_picture.h"
#include "screen/src/share/renditions/renditions.h"
#include "screen/src/share/sharing_loop.h"

#include <map>

namespace tarvi_screen::share {

struct SharingPass {
  SharingPass(const ShareRecord& r, const ShareSettings& s, gpu::Gpu g, double rate)
      : record(r), settings(s), capture_rate(rate),
        renditions(
            r.audience, r.broadcast, s.bitrate,
            static_cast<uint32_t>(std::clamp(std::round(rate), 1.0, 4294967295.0)),
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate))),
        picture(std::move(g)) {}

  const ShareRecord& record;
  ShareSettings settings;
  double capture_rate;
  Renditions renditions;
  picture::SharePicture picture;
  Clock::time_point stats_at = Clock::now();
  std::map<uint64_t, Clock::time_point> asked_at; // when each pending request was sent
  // Opens the thread "encoders"; replaceable in tests.
  std::function<tarvi::Result<std::unique_ptr<encoder::EncoderOpener>>(
      std::shared_ptr<tarvi_common::video::WakeEvent>)>
      start_opener;

  bool stopped() const { return record.control->stop.load(); }
  std::optional<encoder::PictureSize> size() const {
    if (!picture.texture)
      return std::nullopt;
    return encoder::PictureSize{picture.width, picture.height};
  }
};

// The answers of the thread "encoders", without waiting; an error ends the pass.
tarvi::Result<> collect_answers(SharingPass& pass);
// Before a new picture size: every pending request answered (at most ENCODER_ANSWER_LIMIT);
// false when the stop flag was set meanwhile.
tarvi::Result<bool> settle_requests(SharingPass& pass);
// Every rendition whose picture is due is coded and sent, or gets an encoder.
tarvi::Result<> serve_renditions(SharingPass& pass, Clock::time_point now);
// The statistics and the timing datagram, when 500 ms have passed.
void report(SharingPass& pass, Clock::time_point now);
// When the loop must look again at the latest.
Clock::time_point next_deadline(const SharingPass& pass, Clock::time_point now);

} // namespace tarvi_screen::share
