#pragma once
// What the session keeps of a running share. Dropping it ends the share: the thread "share"
// finds the stop flag at its next wake-up, which the drop gives it.
#include "common/src/video/audience.h"
#include "common/src/video/broadcast.h"
#include "screen/src/share/share_control.h"

#include <memory>

namespace tarvi_screen::share {

class ShareHandle {
public:
  ShareHandle(std::shared_ptr<tarvi_common::video::Audience> audience,
              std::shared_ptr<tarvi_common::video::Broadcast> broadcast,
              std::shared_ptr<ShareControl> control)
      : audience(std::move(audience)), broadcast(std::move(broadcast)),
        control(std::move(control)) {}
  ShareHandle(ShareHandle&&) = default;
  ShareHandle& operator=(ShareHandle&& other) {
    if (this != &other) {
      end();
      audience = std::move(other.audience);
      broadcast = std::move(other.broadcast);
      control = std::move(other.control);
    }
    return *this;
  }
  ~ShareHandle() { end(); }

  std::shared_ptr<tarvi_common::video::Audience> audience;
  std::shared_ptr<tarvi_common::video::Broadcast> broadcast;
  std::shared_ptr<ShareControl> control;

private:
  void end() {
    if (control)
      control->stop = true;
    if (audience && audience->wake)
      audience->wake->signal();
    audience.reset();
    broadcast.reset();
    control.reset();
  }
};

} // namespace tarvi_screen::share
