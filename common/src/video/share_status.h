#pragma once
// What a share reports through its status callback, from any of its threads.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarvi_common::video {

struct ShareStatus {
  // The rendition now served to a viewer; becomes the client message `Serve`.
  struct Serves {
    uint8_t layer = 0;
    uint16_t viewer = 0;
    bool operator==(const Serves&) const = default;
  };
  // The share bar's figures.
  struct Statistics {
    std::chrono::nanoseconds delay{0}; // mean capture to start of sending; 0 without pictures
    uint32_t width = 0;                // the working picture; 0 x 0 before the first picture
    uint32_t height = 0;
    float fps = 0;        // pictures per second of the best rendition
    uint32_t bitrate = 0; // bits per second of all renditions, recovery shards included
    bool operator==(const Statistics&) const = default;
  };
  // The share ended; with a text the user is told why, without one the share only disappears.
  struct Failed {
    std::optional<std::string> text;
    bool operator==(const Failed&) const = default;
  };

  using Variant = std::variant<Serves, Statistics, Failed>;
  Variant value;

  // Defined in the class body, where the nested types are complete.
  ShareStatus() : value(Serves{}) {}
  template <typename T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, ShareStatus>)ShareStatus(T&& v)
      : value(std::forward<T>(v)) {}
  bool operator==(const ShareStatus&) const = default;
};

} // namespace tarvi_common::video
