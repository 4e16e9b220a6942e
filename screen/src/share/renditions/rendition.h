#pragma once
// One encoding of the captured picture, at one quality, for the viewers it serves.
#include "common/src/video/audience.h"
#include "common/src/video/broadcast.h"
#include "common/src/video/packetizer.h"
#include "common/src/wire/messages.h"
#include "screen/src/encoder/encoder.h"
#include "screen/src/share/renditions/viewer_send_state.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tarvi_screen::scale {
struct ScaleTargets; // the scaler's targets for a rendition's picture
} // namespace tarvi_screen::scale

namespace tarvi_screen::share {

using Clock = std::chrono::steady_clock;
using tarvi_common::wire::Quality;

struct Rendition {
  Rendition(uint8_t layer, std::shared_ptr<tarvi_common::video::Audience> audience,
            std::shared_ptr<tarvi_common::video::Broadcast> broadcast)
      : packetizer(layer, broadcast->own_peer, audience, broadcast), audience(std::move(audience)),
        broadcast(std::move(broadcast)), layer(layer) {}

  std::optional<uint64_t> waiting; // ticket of the encoder request this rendition waits for
  // Its encoder, with the scale targets made for it when the picture is scaled.
  std::unique_ptr<encoder::Encoder> encoder;
  std::shared_ptr<scale::ScaleTargets> scale_targets;
  uint32_t scaled_width = 0;
  uint32_t scaled_height = 0;
  // Shard cutting for this layer; it also keeps the next picture number, the key-picture state
  // (key_pending, key_sent_at) and the peers it serves, which follow `viewers`.
  tarvi_common::video::Packetizer packetizer;
  std::vector<ViewerSendState> viewers; // in joining order; a leaver's place takes the last

  // Statistics, taken by the sharing loop.
  uint32_t pictures_sent = 0;
  uint64_t bytes_sent = 0;
  Clock::duration delay_total{0};
  uint32_t delay_count = 0;

  std::shared_ptr<tarvi_common::video::Audience> audience;
  std::shared_ptr<tarvi_common::video::Broadcast> broadcast;
  uint32_t bitrate = 0; // starting bit rate and ceiling, bits per second
  uint8_t layer = 0;
  Clock::duration interval{0}; // between two pictures of this rendition

  // Pacing and timing.
  Clock::duration gap{0}; // min(interval, time between the two latest captures)
  std::optional<Clock::time_point> last_captured_at;
  std::optional<Clock::time_point> next_due; // no fresh picture before it
  std::optional<Clock::time_point> refreshed_at;
  std::optional<Clock::time_point> coded_at;
  uint32_t refinements = 0;
  bool good_enough = false;
  std::optional<Clock::time_point> captured_at;
  // The capture time of the picture the encoder holds, if it holds one.
  std::optional<Clock::time_point> held_captured_at;
  bool fresh = false;

  // Size control.
  std::optional<Clock::time_point> window_start;
  uint64_t window_bytes = 0;
  uint32_t over_count = 0;
  uint32_t room_count = 0;
  uint32_t under_count = 0;
  uint16_t size_cap = 0; // on the smaller side; 0 = none

  tarvi_common::wire::Quality quality; // distinct in every rendition
  double bits_per_pixel = 0;

  bool key_pending() const { return packetizer.key_pending; }
  // The rate the slowest viewer may receive, rounded and clamped to 32 bits; the rendition's
  // bitrate when it has no viewers.
  uint32_t target_rate() const;
  // Makes the packetizer's peers follow `viewers`.
  void sync_peers();
};

} // namespace tarvi_screen::share
