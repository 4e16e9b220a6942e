#pragma once
// The renditions of one sharing pass: which quality each viewer is served at, the encoders
// kept for reuse, and the encoder requests on their way. Everything here runs on the thread
// "share".
#include "common/src/video/audience.h"
#include "common/src/video/broadcast.h"
#include "screen/src/encoder/encoder.h"
#include "screen/src/share/renditions/rendition.h"
#include "screen/src/share/renditions/viewer_send_state.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tarvi_screen::share {

inline constexpr size_t MOST_RENDITIONS = 4;

// An encoder request sent and not answered yet, with what the sharing loop needs to use the
// answer.
struct PendingRequest {
  encoder::EncoderRequest::Open request;
  std::shared_ptr<scale::ScaleTargets> scale_targets;
  bool retried = false;
};

struct Renditions {
  Renditions(std::shared_ptr<tarvi_common::video::Audience> audience,
             std::shared_ptr<tarvi_common::video::Broadcast> broadcast, uint32_t bitrate,
             uint32_t capture_rate, Clock::duration interval)
      : interval(interval), audience(std::move(audience)), broadcast(std::move(broadcast)),
        bitrate(bitrate), capture_rate(std::max<uint32_t>(capture_rate, 1)) {}
  Renditions(Renditions&&) = default;
  // Closes the spares; the renditions close their own encoders.
  ~Renditions();

  std::unique_ptr<encoder::EncoderOpener> opener;     // none until the loop first needs an encoder
  std::vector<std::unique_ptr<Rendition>> renditions; // at most 4 after choose_renditions
  std::vector<std::unique_ptr<encoder::Encoder>> spares;
  std::vector<PendingRequest> pending;
  std::vector<Quality> unencodable; // not chosen again until the loop empties the list
  Clock::duration interval;         // between two captured pictures
  std::unordered_map<uint16_t, ViewerCap> caps;
  std::shared_ptr<tarvi_common::video::Audience> audience;
  std::shared_ptr<tarvi_common::video::Broadcast> broadcast;
  uint64_t next_request = 0; // the last ticket handed out
  uint32_t bitrate;          // the share's setting, bits per second
  uint32_t capture_rate;     // pictures per second, at least 1
};

// Gives every viewer of the audience a rendition, making, reusing and removing renditions;
// `picture` is the working picture's size once known. True when a rendition was removed.
bool choose_renditions(Renditions& renditions, std::optional<encoder::PictureSize> picture,
                       Clock::time_point now);
inline bool choose_renditions(Renditions& renditions, std::optional<encoder::PictureSize> picture) {
  return choose_renditions(renditions, picture, Clock::now());
}

// Takes a rendition's encoder out for the spare list, letting go of its input; an encoder that
// cannot let go is logged and closed.
std::unique_ptr<encoder::Encoder> take_encoder(Rendition& rendition);
// Puts an encoder that no rendition waits for among the spares, prepared as take_encoder does.
void keep_spare(Renditions& renditions, std::unique_ptr<encoder::Encoder> encoder);
// Closes every spare: on the thread "encoders" when it runs, else here.
void drop_spares(Renditions& renditions);
// Closes an encoder on this thread.
void drop_encoder(std::unique_ptr<encoder::Encoder> encoder);
// Largest picture area first; stable.
void sort_spares(std::vector<std::unique_ptr<encoder::Encoder>>& spares);
// Sends the request for the rendition at `index`, which then waits for its ticket.
void request_encoder(Renditions& renditions, size_t index, PendingRequest request);
// The encoder for the rendition at `index` cannot be had: its quality goes out of use and its
// viewers move, or, for the all-zero quality, the pass fails with "can't encode it".
tarvi::Result<> refuse_quality(Renditions& renditions, size_t index, const tarvi::Error& error,
                               std::optional<encoder::PictureSize> picture, Clock::time_point now);

} // namespace tarvi_screen::share
