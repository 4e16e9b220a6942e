// Serving the renditions: coding those that are due, and getting encoders for those without.
#include "platform/src/log.h"
#include "screen/src/encoder/opening/encoder_opening.h"
#include "screen/src/encoder/opening/open_encoder.h"
#include "screen/src/share/detail/size_cap.h"
#include "screen/src/share/pace/next_picture_time.h"
#include "screen/src/share/picture_encoding.h"
#include "screen/src/share/renditions/quality_ladder.h"
#include "screen/src/share/renditions/rendition_picture.h"
#include "screen/src/share/sharing_pass.h"

#include <cmath>

namespace tarvi_screen::share {
namespace {

auto logger() {
  return tarvi::log::target("tarvi_screen::share::renditions");
}

// The smaller non-zero one of the quality's lines and the size cap; 0 when both are 0.
uint16_t lines_for(const Rendition& r) {
  const uint16_t a = r.quality.lines, b = r.size_cap;
  if (a == 0 || b == 0)
    return std::max(a, b);
  return std::min(a, b);
}

bool fits(const encoder::Encoder& e, const encoder::PictureSize& size, const gpu::DeviceRef& d) {
  if (e.kind() == encoder::EncoderKind::Nvenc)
    return e.dynamic() && e.max_size().width >= size.width && e.max_size().height >= size.height;
  return e.max_size() == size && e.device() == d;
}

const SizeControl size_control = [](Rendition& r, encoder::PictureSize picture, uint64_t bytes,
                                    Clock::time_point now) {
  return update_size_cap(r, picture, bytes, now);
};

enum class Served { Next, Again };

// After a picture that changed the rendition's size cap: its encoder becomes a spare, and the
// next picture is scaled anew.
void resize(SharingPass& pass, Rendition& r) {
  logger()->debug("another size {}", tarvi::log::field("lines", lines_for(r)));
  if (auto e = take_encoder(r))
    pass.renditions.spares.push_back(std::move(e));
  r.fresh = true;
}

tarvi::Result<Served> code(SharingPass& pass, Rendition& r) {
  TRY(resized, encode_picture(r, pass.picture, size_control));
  if (resized)
    resize(pass, r);
  return Served::Next;
}

// For a rendition without an encoder: sets its bit rate and its viewers' rate bounds, scales
// the working picture to the rendition's size when it is smaller, then codes with the smallest
// spare encoder that fits, or else asks the opener (started if need be) for a new one, closing
// the spares beyond those worth keeping.
tarvi::Result<Served> get_encoder(SharingPass& pass, size_t index, Clock::time_point now) {
  Renditions& rs = pass.renditions;
  Rendition& r = *rs.renditions[index];
  const encoder::PictureSize whole{pass.picture.width, pass.picture.height};
  auto refuse = [&](const tarvi::Error& error) -> tarvi::Result<Served> {
    TRY_VOID(refuse_quality(rs, index, error, pass.size(), now));
    return Served::Again;
  };

  r.bitrate = rendition_bitrate(r.quality, whole, rs.bitrate, rs.capture_rate);
  for (ViewerSendState& s : r.viewers) {
    const double ceiling = std::max<double>(r.bitrate, 1);
    s.rate = s.rate < s.ceiling ? std::min(s.rate, ceiling) : ceiling;
    s.ceiling = ceiling;
    s.floor = std::min(ceiling, 500'000.0);
  }

  const encoder::PictureSize size = scaled_size(whole.width, whole.height, lines_for(r));
  std::shared_ptr<scale::ScaleTargets> targets;
  if (size != whole) {
    auto made = scale::make_scale_targets(pass.picture.gpu.device, whole.width, whole.height,
                                          size.width, size.height);
    if (!made)
      return refuse(made.error());
    targets = std::make_shared<scale::ScaleTargets>(std::move(*made));
    if (auto scaled = prepare_rendition_picture(pass.picture, *targets); !scaled)
      return refuse(scaled.error());
  }
  const uint32_t fps =
      r.quality.fps != 0 && r.quality.fps < rs.capture_rate ? r.quality.fps : rs.capture_rate;
  const gpu::TextureRef input = targets ? targets->output.texture : pass.picture.texture;
  const encoder::EncoderTarget target{size.width, size.height, r.bitrate, fps};

  // A spare that fits, the smallest first.
  std::optional<size_t> best;
  for (size_t i = 0; i < rs.spares.size(); ++i)
    if (fits(*rs.spares[i], size, pass.picture.gpu.device) &&
        (!best || rs.spares[i]->max_size().area() < rs.spares[*best]->max_size().area()))
      best = i;
  if (best) {
    auto spare = std::move(rs.spares[*best]);
    rs.spares.erase(rs.spares.begin() + static_cast<ptrdiff_t>(*best));
    if (auto set_up = spare->retarget(target, input); set_up) {
      r.encoder = std::move(spare);
      r.scale_targets = targets;
      r.scaled_width = size.width;
      r.scaled_height = size.height;
      r.fresh = true;
      return code(pass, r);
    } else {
      logger()->warn("{}; opening another encoder", set_up.error().text());
      drop_encoder(std::move(spare));
    }
  }

  if (!rs.opener) {
    auto started = pass.start_opener(rs.audience->wake);
    if (!started)
      return refuse(started.error());
    rs.opener = std::move(*started);
  }
  size_t with_encoder = 0;
  for (const auto& other : rs.renditions)
    with_encoder += other->encoder != nullptr;
  const size_t keep = static_cast<size_t>(
      std::max<int64_t>(3 - int64_t(with_encoder) - int64_t(rs.pending.size()), 0));
  sort_spares(rs.spares);
  while (rs.spares.size() > keep) {
    rs.opener->send(
        encoder::EncoderRequest{encoder::EncoderRequest::Close{std::move(rs.spares.back())}});
    rs.spares.pop_back();
  }
  const uint64_t ticket = ++rs.next_request;
  PendingRequest request{{pass.picture.gpu, input, target, ticket}, targets, false};
  pass.asked_at[ticket] = now;
  request_encoder(rs, index, std::move(request));
  return Served::Next;
}

} // namespace

tarvi::Result<> serve_renditions(SharingPass& pass, Clock::time_point now) {
  Renditions& rs = pass.renditions;
  for (size_t i = 0; i < rs.renditions.size();) {
    Rendition& r = *rs.renditions[i];
    const auto due = next_picture_time(r, now);
    const bool coding = due && *due <= now && !r.waiting;
    // A held picture goes out before the next is handed in, so that it doesn't wait for the
    // next one's start in the encoder, or on its own once no next one came in time.
    if (const auto held = r.encoder ? r.encoder->held_until() : std::nullopt;
        held && (coding || *held <= now)) {
      // The next picture is converted first, so that the encoder codes on while the held one
      // is sent; a smaller rendition's picture is scaled only as it is coded.
      if (coding && !r.scale_targets)
        TRY_VOID(r.encoder->prepare());
      TRY(resized, send_held_picture(r, pass.picture, size_control));
      if (resized) {
        resize(pass, r);
        ++i;
        continue;
      }
    }
    if (!coding) {
      ++i;
      continue;
    }
    TRY(served, r.encoder ? code(pass, r) : get_encoder(pass, i, now));
    i = served == Served::Again ? 0 : i + 1;
  }
  return {};
}

} // namespace tarvi_screen::share
