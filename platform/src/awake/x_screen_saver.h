#pragma once
// The X server's own screen saver (MIT-SCREEN-SAVER 1.1), suspended: while the suspension is
// held the screen saver does not start and display power management does not blank the
// monitor. The server ends a suspension when its client leaves, so the connection stays open
// for as long as it is held.
#include "platform/src/capture/x_connection.h"
#include "platform/src/error.h"

#include <optional>
#include <utility>

namespace tarvi_platform::awake {

class XScreenSaverSuspension {
public:
  // Suspends the screen saver of the X server of $DISPLAY (or `display`).
  static tarvi::Result<XScreenSaverSuspension> suspend(const char* display = nullptr);
  XScreenSaverSuspension(XScreenSaverSuspension&& o) noexcept
      : x_(std::exchange(o.x_, std::nullopt)) {}
  XScreenSaverSuspension& operator=(XScreenSaverSuspension&& o) noexcept {
    if (this != &o) {
      resume();
      x_ = std::exchange(o.x_, std::nullopt);
    }
    return *this;
  }
  ~XScreenSaverSuspension();

  // Lets the screen saver start again and leaves the server.
  void resume();

private:
  explicit XScreenSaverSuspension(tarvi::capture::XConnection x) : x_(std::move(x)) {}
  std::optional<tarvi::capture::XConnection> x_;
};

} // namespace tarvi_platform::awake
