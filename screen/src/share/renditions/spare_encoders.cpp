/*
 * Moves encoders between renditions, the spare list and the opener that serves requests. An
 * encoder becomes a spare only after prepared has released its input. Requests are recorded twice,
 * as a ticket on the rendition and as an entry in pending, and a refused quality leads back into
 * choose_renditions.
 */
#include "platform/src/log.h"
#include "screen/src/share/renditions/quality_ladder.h"
#include "screen/src/share/renditions/renditions.h"

#include <algorithm>
#include <cstdlib>

namespace tarvi_screen::share {

namespace {

auto logger() {
  return tarvi::log::target("tarvi_screen::share::renditions");
}

// An encoder that cannot let go of its input is closed rather than kept.
std::unique_ptr<encoder::Encoder> prepared(std::unique_ptr<encoder::Encoder> e) {
  if (!e)
    return nullptr;
  if (auto released = e->release_input(); !released) {
    logger()->warn("{}", released.error().text());
    return nullptr;
  }
  return e;
}

} // namespace

// As the first member, opener would otherwise be destroyed last, after the renditions and spares.
Renditions::~Renditions() {
  // The thread "encoders" ends first (closing what it still holds); then the encoders here.
  opener.reset();
}

std::unique_ptr<encoder::Encoder> take_encoder(Rendition& rendition) {
  rendition.scale_targets.reset();
  return prepared(std::move(rendition.encoder));
}

void keep_spare(Renditions& renditions, std::unique_ptr<encoder::Encoder> encoder) {
  if (auto e = prepared(std::move(encoder)))
    renditions.spares.push_back(std::move(e));
}

void drop_spares(Renditions& renditions) {
  // Sending leaves null pointers behind; without an opener, clear destroys the encoders itself.
  for (auto& spare : renditions.spares)
    if (renditions.opener)
      // A failed send drops the request here, which closes the encoder in it.
      renditions.opener->send({encoder::EncoderRequest::Close{std::move(spare)}});
  renditions.spares.clear();
}

void drop_encoder(std::unique_ptr<encoder::Encoder> encoder) {
  encoder.reset();
}

void sort_spares(std::vector<std::unique_ptr<encoder::Encoder>>& spares) {
  // The comparison dereferences both entries, so spares must hold no null.
  std::stable_sort(spares.begin(), spares.end(), [](const auto& a, const auto& b) {
    return a->max_size().area() > b->max_size().area();
  });
}

void request_encoder(Renditions& renditions, size_t index, PendingRequest request) {
  if (!renditions.opener) {
    logger()->critical("an opener");
    std::abort();
  }
  renditions.opener->send({request.request});
  renditions.renditions.at(index)->waiting = request.request.ticket;
  // Moved last, since the lines above still read the request.
  renditions.pending.push_back(std::move(request));
}

tarvi::Result<> refuse_quality(Renditions& renditions, size_t index, const tarvi::Error& error,
                               std::optional<encoder::PictureSize> picture, Clock::time_point now) {
  const Quality quality = renditions.renditions.at(index)->quality;
  // The all-zero quality is what choose_renditions falls back to for an unencodable one, so
  // nothing is left to try.
  if (quality == Quality{})
    return std::unexpected(error.context("can't encode it"));
  logger()->warn("can't encode this: {} {}", error.text(),
                 tarvi::log::field("quality", debug_text(quality)));
  // Has to precede choose_renditions, which would otherwise pick the same quality again. That call
  // may also erase renditions, so index must not be used after it.
  renditions.unencodable.push_back(quality);
  choose_renditions(renditions, picture, now);
  return {};
}

} // namespace tarvi_screen::share
