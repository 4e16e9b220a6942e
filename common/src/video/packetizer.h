#pragma once
// Cuts the coded pictures of one rendition into shard datagrams: originals leave while the
// encoder is still producing the picture, the last original carries the end marker, and the
// recovery shards follow, as many as the worst-placed viewer of the rendition needs.
#include "common/src/datagram/shard_header.h"
#include "common/src/video/audience.h"
#include "common/src/video/broadcast.h"
#include "common/src/video/rs16_encoder.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvi_common::video {

// A picture of PICTURE_LIMIT bytes or more: its originals would not fit the 16-bit counts.
struct PictureTooLarge {
  size_t size = 0;
  std::string text() const;
  bool operator==(const PictureTooLarge&) const = default;
};

class Packetizer {
public:
  Packetizer(uint8_t layer, uint16_t own_peer, std::shared_ptr<Audience> audience,
             std::shared_ptr<Broadcast> broadcast);

  // Starts the next picture: numbers it, stamps its send time and, for a key picture
  // (distance 0), resets the key state of the rendition's viewers.
  void begin_picture(uint8_t distance);
  // Sends every complete original of the picture coded so far that has not gone out yet.
  void shards_from_picture(uint8_t distance, std::span<const uint8_t> so_far);
  // Sends the rest of the picture: the remaining originals, the last one with the end marker,
  // and the recovery shards.
  std::expected<void, PictureTooLarge> finish_picture(std::span<const uint8_t> picture,
                                                      uint8_t distance);

  // Peer ids of the viewers this rendition serves; kept by the share side.
  std::vector<uint16_t> viewers;
  // When the last key picture started, and whether one is still wanted; the share side reads
  // and sets key_pending.
  std::optional<std::chrono::steady_clock::time_point> key_sent_at;
  bool key_pending = false;

  // True when the last finish_picture abandoned its picture (its distance changed while it was
  // being sent): the picture did not go out whole.
  bool picture_abandoned() const { return abandoned_; }
  const datagram::ShardHeader& header() const { return header_; }
  // When the latest picture was begun: the start of its sending.
  std::chrono::steady_clock::time_point began() const { return began_; }
  // Drops a picture begun while coding that will not be finished (the encoder gave nothing
  // or failed); true when one had been begun, whose viewers now hold an incomplete picture.
  bool forget_picture();
  uint32_t next_number() const { return counter_; }

private:
  struct OpenPicture {
    uint8_t distance;
    std::chrono::steady_clock::time_point opened;
  };

  void send_originals(std::span<const uint8_t> picture, size_t end);
  void send_one(uint16_t index, std::span<const uint8_t> payload);

  const uint8_t layer_;
  const uint16_t own_peer_;
  const std::shared_ptr<Audience> audience_;
  const std::shared_ptr<Broadcast> broadcast_;
  uint32_t counter_ = 0;
  std::chrono::steady_clock::time_point began_{};
  datagram::ShardHeader header_;
  size_t sent_ = 0; // originals of the current picture already sent
  std::optional<OpenPicture> open_;
  bool failed_ = false;
  bool abandoned_ = false;
  std::optional<rs16::Encoder> encoder_; // made for the first picture with recovery shards
  std::vector<uint8_t> last_;            // the last original, padded for the encoder
};

} // namespace tarvi_common::video
