/*
 * Keeps at most one screen saver inhibition and one X screen saver suspension, each in an optional
 * that is empty while nothing is held. Asking fills the optional only on success, and letting go
 * empties it.
 */
#include "platform/src/awake/keep_awake_backend.h"

#include "platform/src/awake/screen_saver_service.h"
#include "platform/src/awake/x_screen_saver.h"

#include <optional>

namespace tarvi_platform::awake {

namespace {

// Only ever called under the timer module's lock, so its members need no lock of their own.
class LinuxKeepAwake final : public KeepAwakeBackend {
public:
  tarvi::Result<> inhibit_screen_saver() override {
    TRY(held, ScreenSaverInhibition::inhibit("", "tarvi", "Sharing or watching a screen"));
    inhibition_ = std::move(held);
    return {};
  }
  tarvi::Result<> uninhibit_screen_saver() override {
    if (!inhibition_)
      return {};
    auto released = inhibition_->release();
    // Emptied even when the service refused, so a failed release is reported once and the next
    // call finds nothing to do.
    inhibition_.reset();
    return released;
  }
  tarvi::Result<> suspend_x_screen_saver() override {
    TRY(held, XScreenSaverSuspension::suspend());
    suspension_ = std::move(held);
    return {};
  }
  void resume_x_screen_saver() override { suspension_.reset(); }

private:
  std::optional<ScreenSaverInhibition> inhibition_;
  std::optional<XScreenSaverSuspension> suspension_;
};

} // namespace

KeepAwakeBackend& system_keep_awake() {
  static LinuxKeepAwake backend;
  return backend;
}

} // namespace tarvi_platform::awake
