#pragma once
// Codes the current picture of one rendition and sends it to the rendition's viewers: the
// encoder's rate follows the slowest viewer, the viewers' loss reports become a key picture
// (at most one every 100 ms) or a change of references, and the coded picture is cut into
// shards with recovery shards for the worst loss among the viewers.
#include "screen/src/picture/share_picture.h"
#include "screen/src/share/renditions/rendition.h"

#include <functional>

namespace tarvi_screen::share {

inline constexpr std::chrono::milliseconds KEY_SPACING{100};

// What the viewers' reports ask of the encoder.
struct LossAction {
  enum class Kind : uint8_t { None, KeyPicture, Range };
  Kind kind = Kind::None;
  uint32_t first = 0, last = 0;
  bool operator==(const LossAction&) const = default;
};

// Takes (clears) the viewers' key wishes and undecodable ranges and merges them; a key
// picture is deferred while the last one is less than KEY_SPACING old.
LossAction take_loss_reports(Rendition& rendition);

// The encoder's new bit rate for a target, or none when it stays: a small raise (less than a
// fiftieth) below the rendition's cap is not worth a change.
std::optional<uint32_t> bitrate_change(uint32_t current, uint32_t target, uint32_t cap);

// After each picture: whether the size cap changed (the rendition must be rescaled); `bytes`
// is the picture's length, 0 when there was none. The sharing loop passes the size control.
using SizeControl = std::function<bool(Rendition&, encoder::PictureSize picture, uint64_t bytes,
                                       Clock::time_point now)>;

// Success carries whether the size cap changed.
tarvi::Result<bool> encode_picture(Rendition& rendition, picture::SharePicture& picture,
                                   const SizeControl& size_control);

// Sends the picture the rendition's encoder holds, once no later picture came to push it out
// (Encoder::held_until); success carries whether the size cap changed.
tarvi::Result<bool> send_held_picture(Rendition& rendition, picture::SharePicture& picture,
                                      const SizeControl& size_control);

} // namespace tarvi_screen::share
