#pragma once
// What the thread "watch" reports through its status callback.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarvi_screen::watch {

struct WatchStatus {
  struct PictureSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PictureSize&) const = default;
  };
  struct Statistics {
    float fps = 0;        // pictures per second
    uint32_t bitrate = 0; // bits per second
    std::optional<std::chrono::microseconds> delay;
    float lost = 0; // fraction of shards lost
    bool operator==(const Statistics&) const = default;
  };
  struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
  };

  // Kinds in their order: 0 picture size, 1 statistics, 2 failure.
  using Variant = std::variant<PictureSize, Statistics, Failed>;
  Variant value;

  // Defined in the class body, where the nested types are complete.
  WatchStatus() : value(PictureSize{}) {}
  template <typename T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, WatchStatus>)WatchStatus(T&& v)
      : value(std::forward<T>(v)) {}
  bool operator==(const WatchStatus&) const = default;
};

} // namespace tarvi_screen::watch
