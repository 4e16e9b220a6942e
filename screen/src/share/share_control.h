#pragma once
// What is shared and at what settings: written by the session, copied by each sharing pass.
#include "screen/src/capture/capture_source.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tarvi_screen::share {

// The settings one sharing pass runs with.
struct ShareSettings {
  capture::CaptureSource source;
  uint32_t fps = 0;     // pictures per second the user chose
  uint32_t bitrate = 0; // bits per second: the user's Mbit/s choice times 1,000,000
  bool operator==(const ShareSettings&) const = default;
};

class ShareControl {
public:
  explicit ShareControl(ShareSettings settings) : settings_(settings) {}

  ShareSettings settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  void set_settings(const ShareSettings& settings) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
  }

  // Set by the session when the share is to end; read without the lock.
  std::atomic<bool> stop{false};

private:
  mutable std::mutex mutex_; // guards settings_
  ShareSettings settings_;
};

} // namespace tarvi_screen::share
