#pragma once
// The fixed ladder of qualities that viewers' wishes snap to, the size of a rendition's
// picture, and the bit rate that suits it.
#include "common/src/wire/messages.h"
#include "screen/src/encoder/encoder.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tarvi_screen::share {

using tarvi_common::wire::Quality;

// The size of a picture of W × H scaled to `lines` on its smaller side: even, at least
// 192 × 128; the picture itself when lines is 0 or not below its smaller side.
encoder::PictureSize scaled_size(uint32_t width, uint32_t height, uint32_t lines);

// The natural bit rate (bits/s) of a rendition whose picture is a share of the whole picture:
// max(R · share^0.75, min(R, 500,000)), clamped to 32 bits.
uint32_t natural_rate(uint32_t share_bitrate, double share);
// The pixel share × fps share of a quality on a picture (none before the first picture).
double quality_share(const Quality& q, std::optional<encoder::PictureSize> picture,
                     uint32_t capture_rate);
// The starting bit rate of a rendition: the natural rate, lowered to the quality's kbps cap.
uint32_t rendition_bitrate(const Quality& q, std::optional<encoder::PictureSize> picture,
                           uint32_t share_bitrate, uint32_t capture_rate);

// A wish snapped to the ladder: sizes not below the picture's smaller side, rates not below
// the capture rate and caps not below the natural rate all become 0 (as captured, no cap).
Quality snap_quality(const Quality& wish, std::optional<encoder::PictureSize> picture,
                     uint32_t share_bitrate, uint32_t capture_rate);

// Renditions are compared by (kbps, lines, fps) in that order, 0 counting as larger than any
// number.
bool quality_below(const Quality& a, const Quality& b);
// Not above in any field, 0 again counting as the largest.
bool quality_within(const Quality& a, const Quality& limit);

// The debug form for log fields: "Quality { lines: 1080, fps: 30, kbps: 0 }".
std::string debug_text(const Quality& q);

} // namespace tarvi_screen::share
