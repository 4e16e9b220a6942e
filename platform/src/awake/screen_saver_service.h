#pragma once
// The desktop's screen saver service on the session bus (org.freedesktop.ScreenSaver): an
// inhibition keeps the screen saver and idle sleep from starting until it is released. The
// service drops an inhibition whose caller left the bus, so the connection stays open for as
// long as the inhibition is held. Each call waits at most a second for the service.
#include "platform/src/error.h"

#include <cstdint>
#include <memory>
#include <string>

typedef struct sd_bus sd_bus;

namespace tarvi_platform::awake {

class ScreenSaverInhibition {
public:
  // Asks for an inhibition for `application` with the `reason`, on the bus at `address` (a
  // D-Bus address; the user's session bus when empty). Tries /org/freedesktop/ScreenSaver,
  // then /ScreenSaver, where older desktops keep the service.
  static tarvi::Result<ScreenSaverInhibition>
  inhibit(const std::string& address, const std::string& application, const std::string& reason);
  ScreenSaverInhibition(ScreenSaverInhibition&&) noexcept = default;
  ScreenSaverInhibition& operator=(ScreenSaverInhibition&& o) noexcept {
    if (this != &o) {
      (void)release();
      bus_ = std::move(o.bus_);
      path_ = std::move(o.path_);
      cookie_ = o.cookie_;
    }
    return *this;
  }
  // Releases the inhibition if release() did not.
  ~ScreenSaverInhibition();

  // UnInhibit with the cookie, then leaves the bus; the inhibition ends either way.
  tarvi::Result<> release();
  uint32_t cookie() const { return cookie_; }

private:
  struct CloseBus {
    void operator()(sd_bus* bus) const;
  };
  ScreenSaverInhibition(std::unique_ptr<sd_bus, CloseBus> bus, std::string path, uint32_t cookie)
      : bus_(std::move(bus)), path_(std::move(path)), cookie_(cookie) {}
  std::unique_ptr<sd_bus, CloseBus> bus_;
  std::string path_; // the object that gave the cookie
  uint32_t cookie_ = 0;
};

} // namespace tarvi_platform::awake
