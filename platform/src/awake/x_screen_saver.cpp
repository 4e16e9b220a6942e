/*
 * Suspends the X server's screen saver over a connection that the returned object then owns.
 * resume() lifts the suspension and lets go of the connection by emptying the optional, so a
 * second call or the destructor finds nothing left to do.
 */
#include "platform/src/awake/x_screen_saver.h"

#include <xcb/screensaver.h>

namespace tarvi_platform::awake {

using tarvi::capture::Reply;

tarvi::Result<XScreenSaverSuspension> XScreenSaverSuspension::suspend(const char* display) {
  TRY(x, tarvi::capture::XConnection::open(display));
  xcb_connection_t* c = x.get();
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_screensaver_id);
  if (!extension || !extension->present)
    return tarvi::fail("the X server has no screen saver extension");
  Reply<xcb_screensaver_query_version_reply_t> version(
      xcb_screensaver_query_version_reply(c, xcb_screensaver_query_version(c, 1, 1), nullptr));
  // Version 1.0 is turned down, 1.1 and 2.0 pass: the suspend request came with 1.1.
  if (!version || version->server_major_version < 1 ||
      (version->server_major_version == 1 && version->server_minor_version < 1))
    return tarvi::fail("the X server's screen saver can't be suspended");
  Reply<xcb_generic_error_t> error(xcb_request_check(c, xcb_screensaver_suspend_checked(c, 1)));
  if (error)
    return tarvi::fail("the X server refused to suspend its screen saver");
  return XScreenSaverSuspension(std::move(x));
}

void XScreenSaverSuspension::resume() {
  if (!x_)
    return;
  xcb_screensaver_suspend(x_->get(), 0);
  // Sends the request now; it would otherwise still sit in xcb's buffer when the connection goes.
  xcb_flush(x_->get());
  x_.reset();
}

XScreenSaverSuspension::~XScreenSaverSuspension() {
  resume();
}

} // namespace tarvi_platform::awake
