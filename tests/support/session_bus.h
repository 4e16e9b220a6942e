// A private session bus (dbus-daemon with a configuration of its own, in a temporary folder)
// and a small screen saver service on it, the peer the keep-awake code talks to: it answers
// Inhibit with a cookie of its own (or refuses it) and records every call with its sender.
#pragma once

#include "tests/support/child_process.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <systemd/sd-bus.h>
#include <thread>
#include <vector>

namespace tarvi_test {

class SessionBus {
public:
  // nullptr when no dbus-daemon could be started.
  static std::unique_ptr<SessionBus> start() {
    std::unique_ptr<SessionBus> bus(new SessionBus);
    char folder[] = "/tmp/tarvi-bus-XXXXXX";
    if (!mkdtemp(folder))
      return nullptr;
    bus->folder_ = folder;
    const std::string socket = bus->folder_ + "/bus";
    const std::string config = bus->folder_ + "/bus.conf";
    std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << socket
                          << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    bus->daemon_ = ChildProcess::start(
        "dbus-daemon", {"--config-file=" + config, "--nofork", "--nopidfile", "--nosyslog"});
    if (!bus->daemon_)
      return nullptr;
    bus->address_ = "unix:path=" + socket;
    // Ready once a client gets through: the socket may be there before the daemon listens.
    for (int i = 0; i < 300 && bus->daemon_->running(); ++i) {
      if (std::filesystem::exists(socket))
        if (sd_bus* b = bus->connect()) {
          sd_bus_flush_close_unref(b);
          return bus;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }
  ~SessionBus() {
    if (daemon_)
      daemon_->end(std::chrono::seconds(2));
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

  // A client connection of the test's own; nullptr when it can't connect.
  sd_bus* connect() const {
    sd_bus* b = nullptr;
    if (sd_bus_new(&b) < 0)
      return nullptr;
    if (sd_bus_set_address(b, address_.c_str()) < 0 || sd_bus_set_bus_client(b, 1) < 0 ||
        sd_bus_start(b) < 0) {
      sd_bus_unref(b);
      return nullptr;
    }
    return b;
  }

  // Whether a connection of that unique name is on the bus.
  bool has_owner(const std::string& name) const {
    sd_bus* b = connect();
    if (!b)
      return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int owned = 0;
    if (sd_bus_call_method(b, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                           name.c_str()) >= 0)
      sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(b);
    return owned != 0;
  }

private:
  SessionBus() = default;
  std::string folder_, address_;
  std::unique_ptr<ChildProcess> daemon_;
};

class ScreenSaverPeer {
public:
  struct Call {
    std::string method; // "Inhibit" or "UnInhibit"
    std::string application, reason;
    uint32_t cookie = 0; // given (Inhibit) or asked to end (UnInhibit)
    std::string sender;
  };

  // The service under org.freedesktop.ScreenSaver at `path`; with `refuse`, every Inhibit is
  // answered with an error. nullptr when it could not take the name.
  static std::unique_ptr<ScreenSaverPeer> start(const SessionBus& bus, const std::string& path,
                                                bool refuse = false) {
    std::unique_ptr<ScreenSaverPeer> peer(new ScreenSaverPeer);
    peer->refuse_ = refuse;
    peer->bus_ = bus.connect();
    if (!peer->bus_ ||
        sd_bus_add_object_vtable(peer->bus_, nullptr, path.c_str(), "org.freedesktop.ScreenSaver",
                                 VTABLE, peer.get()) < 0 ||
        sd_bus_request_name(peer->bus_, "org.freedesktop.ScreenSaver", 0) < 0)
      return nullptr;
    peer->thread_ = std::thread([p = peer.get()] { p->serve(); });
    return peer;
  }
  ~ScreenSaverPeer() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    if (bus_)
      sd_bus_flush_close_unref(bus_);
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

private:
  ScreenSaverPeer() = default;

  void serve() {
    while (!stop_) {
      const int r = sd_bus_process(bus_, nullptr);
      if (r < 0)
        return;
      if (r == 0)
        sd_bus_wait(bus_, 50'000);
    }
  }

  static int on_inhibit(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<ScreenSaverPeer*>(data);
    const char* application = "";
    const char* reason = "";
    if (sd_bus_message_read(m, "ss", &application, &reason) < 0)
      return -EINVAL;
    Call call{"Inhibit", application, reason, 0, sd_bus_message_get_sender(m)};
    if (!self->refuse_)
      call.cookie = 4000 + uint32_t(self->calls().size());
    self->record(call);
    if (self->refuse_)
      return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_ACCESS_DENIED, "not now");
    return sd_bus_reply_method_return(m, "u", call.cookie);
  }

  static int on_uninhibit(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<ScreenSaverPeer*>(data);
    uint32_t cookie = 0;
    if (sd_bus_message_read(m, "u", &cookie) < 0)
      return -EINVAL;
    self->record(Call{"UnInhibit", "", "", cookie, sd_bus_message_get_sender(m)});
    return sd_bus_reply_method_return(m, "");
  }

  void record(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  static constexpr sd_bus_vtable VTABLE[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ss", "u", on_inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("UnInhibit", "u", "", on_uninhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  sd_bus* bus_ = nullptr;
  bool refuse_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

} // namespace tarvi_test
