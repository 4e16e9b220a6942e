#pragma once
// What the share side reports to the session through its status callback.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace tarvi_common::video {

struct ShareStatus {
  // This viewer is now served that layer.
  struct Serves {
    uint8_t layer = 0;
    uint16_t viewer = 0;
    bool operator==(const Serves&) const = default;
  };
  // The figures of the share bar.
  struct Statistics {
    std::chrono::nanoseconds delay{0};
    uint32_t width = 0;
    uint32_t height = 0;
    float fps = 0;
    uint32_t bitrate = 0;
    bool operator==(const Statistics&) const = default;
  };
  // Without a text the shared window or monitor is gone; with one the share gave up.
  struct Failed {
    std::optional<std::string> text;
    bool operator==(const Failed&) const = default;
  };

  std::variant<Serves, Statistics, Failed> value;
  bool operator==(const ShareStatus&) const = default;
};

using ShareStatusCallback = std::function<void(const ShareStatus&)>;

} // namespace tarvi_common::video
