/*
 * Switches a connection between the two window floors and tells whether the floor exists at all.
 * That answer is fixed at compile time by whether NGTCP2_CWND_FLOOR is defined once ngtcp2's
 * header has been included.
 */
#include "common/src/net/floored_controller.h"

#include "common/src/net/connection.h"
#include "common/src/net/connection_core.h"
#include "platform/src/log.h"

#include <asio/dispatch.hpp>
#include <mutex>
#include <ngtcp2/ngtcp2.h>

namespace tarvi_common::net {

void set_window_floor(const Connection& connection, bool raised) {
  connection.core()->set_window_floor_soon(raised ? FLOOR_RAISED : FLOOR_LOW);
}

bool window_floor_available() {
#ifdef NGTCP2_CWND_FLOOR
  return true;
#else
  return false;
#endif
}

void warn_window_floor_unavailable() {
  static std::once_flag once;
  // Later calls, from whichever thread, pass through without logging.
  std::call_once(once, [] {
    tarvi::log::target("tarvi_common::net")
        ->warn("this build's QUIC library has no congestion window floor: sharing and watching "
               "run with CUBIC's own window");
  });
}

} // namespace tarvi_common::net
