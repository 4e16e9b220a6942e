/*
 * Takes and ends a screen saver inhibition by blocking calls over sd-bus. inhibit() opens a
 * connection of its own, tries the object paths in turn, and hands the connection, the path that
 * answered and the cookie to the object it returns. release() needs all three, since the cookie
 * means something only to the service that gave it. Moving the connection out of the object is
 * what marks the inhibition as ended.
 */
#include "platform/src/awake/screen_saver_service.h"

#include <cerrno>
#include <cstring>
#include <systemd/sd-bus.h>

namespace tarvi_platform::awake {

namespace {

// Serves as both the bus name and the interface name in the calls below.
constexpr const char* SERVICE = "org.freedesktop.ScreenSaver";
constexpr uint64_t CALL_TIMEOUT_US = 1'000'000;

// An sd-bus error filled by a call, freed with it.
struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&e); }
  // `r` is the negative errno of the failed call, used when the error carries no message of its
  // own.
  std::string text(int r) const { return e.message && *e.message ? e.message : std::strerror(-r); }
};

struct FreeMessage {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};

// Errors that mean this object or interface is not where the service is.
bool not_here(const sd_bus_error& e) {
  return sd_bus_error_has_names(&e, SD_BUS_ERROR_UNKNOWN_OBJECT, SD_BUS_ERROR_UNKNOWN_METHOD,
                                SD_BUS_ERROR_UNKNOWN_INTERFACE);
}

} // namespace

void ScreenSaverInhibition::CloseBus::operator()(sd_bus* bus) const {
  sd_bus_flush_close_unref(bus);
}

tarvi::Result<ScreenSaverInhibition> ScreenSaverInhibition::inhibit(const std::string& address,
                                                                    const std::string& application,
                                                                    const std::string& reason) {
  sd_bus* raw = nullptr;
  int r = 0;
  if (address.empty()) {
    r = sd_bus_open_user(&raw);
  } else if ((r = sd_bus_new(&raw)) >= 0) {
    if ((r = sd_bus_set_address(raw, address.c_str())) >= 0 &&
        (r = sd_bus_set_bus_client(raw, 1)) >= 0)
      r = sd_bus_start(raw);
  }
  // Owned from here on, so the returns below also close a connection that was created but couldn't
  // be started; null if none was created.
  std::unique_ptr<sd_bus, CloseBus> bus(raw);
  // No address to look at, or nothing listening there: no session bus runs for this user.
  if (r == -ENOMEDIUM || r == -ENOENT || r == -ECONNREFUSED)
    return tarvi::fail("there is no session bus");
  if (r < 0)
    return tarvi::fail(std::string("can't reach the session bus: ") + std::strerror(-r));
  sd_bus_set_method_call_timeout(bus.get(), CALL_TIMEOUT_US);

  // The search moves on to the next path only when the object, interface or method is unknown; a
  // refusal or a timeout ends it at once.
  for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
    BusError error;
    sd_bus_message* reply_raw = nullptr;
    r = sd_bus_call_method(bus.get(), SERVICE, path, SERVICE, "Inhibit", &error.e, &reply_raw, "ss",
                           application.c_str(), reason.c_str());
    std::unique_ptr<sd_bus_message, FreeMessage> reply(reply_raw);
    if (r < 0) {
      if (sd_bus_error_has_name(&error.e, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
          sd_bus_error_has_name(&error.e, SD_BUS_ERROR_NAME_HAS_NO_OWNER))
        return tarvi::fail("the session bus has no screen saver service");
      if (not_here(error.e))
        continue;
      return tarvi::fail("the screen saver service refused: " + error.text(r));
    }
    uint32_t cookie = 0;
    r = sd_bus_message_read(reply.get(), "u", &cookie);
    if (r < 0)
      return tarvi::fail("the screen saver service gave no cookie");
    return ScreenSaverInhibition(std::move(bus), path, cookie);
  }
  return tarvi::fail("the screen saver service doesn't take inhibitions");
}

tarvi::Result<> ScreenSaverInhibition::release() {
  auto bus = std::move(bus_); // left whatever the answer, which ends the inhibition too
  // Empty after an earlier release() or after being moved from, so the destructor's own call then
  // does nothing.
  if (!bus)
    return {};
  BusError error;
  const int r = sd_bus_call_method(bus.get(), SERVICE, path_.c_str(), SERVICE, "UnInhibit",
                                   &error.e, nullptr, "u", cookie_);
  if (r < 0)
    return tarvi::fail("the screen saver service refused to end the inhibition: " + error.text(r));
  return {};
}

ScreenSaverInhibition::~ScreenSaverInhibition() {
  (void)release();
}

} // namespace tarvi_platform::awake
