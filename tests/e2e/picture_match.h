#pragma once
// Whether a decoded counter picture is the source picture its counter stands for. A picture
// coded across a small step from its reference (or a key picture) must be close to its source.
// Across a large step (a slow sharer captures seldom: the texture and box move far) at a low
// rate, x265 gives a P picture of the right content that is soft, 17–25 dB; such a picture
// must still resemble its own source more than the sources of the counters around it and of
// its reference, which a wrong picture (another picture's content, stale content under a new
// counter, a picture broken by a bad reference or bad bytes) does not.
#include <fmt/format.h>
#include <optional>
#include <string>

namespace tarvi_test {

inline constexpr double CLOSE_DB = 30;    // a picture coded across a small step
inline constexpr double SOFT_DB = 14;     // the least a right picture across a large step has
inline constexpr double NEARER_DB = 1;    // how much nearer its own source than any other
inline constexpr uint32_t SMALL_STEP = 8; // counters between a picture and its reference

struct PictureScores {
  double own = 0;    // PSNR against the source of its counter
  double others = 0; // the best PSNR against the sources of counters n−2..n+2 but n, and of
                     // its reference's counter
  // Counters from its reference to it; none for a key picture or an unknown reference.
  std::optional<uint32_t> step;
};

// Why the picture is not its counter's source; none when it is.
inline std::optional<std::string> wrong_picture(const PictureScores& s) {
  if (!s.step || *s.step <= SMALL_STEP) {
    if (s.own < CLOSE_DB)
      return fmt::format("{:.1f} dB against its source", s.own);
    return std::nullopt;
  }
  if (s.own < SOFT_DB || s.own < s.others + NEARER_DB)
    return fmt::format("{:.1f} dB against its source, {:.1f} against another, {} counters on "
                       "from its reference",
                       s.own, s.others, *s.step);
  return std::nullopt;
}

} // namespace tarvi_test
