/*
 * Lists the sound server's devices and finds its default one by asking over a connection made for
 * that call and closed at its end. libpulse answers through callbacks, so Connection drives a
 * private main loop on the caller's thread until an operation ends, and the callbacks fill a
 * vector or a Defaults on the caller's stack. The server gives its default only by name, so that
 * name is looked up in the full list.
 */
#include "platform/src/audio/devices.h"

#include <memory>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

namespace tarvi::audio {
namespace {

struct MainloopFree {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextFree {
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};
struct OperationUnref {
  void operator()(pa_operation* o) const { pa_operation_unref(o); }
};

// One short-lived connection to the server for a few questions.
class Connection {
public:
  // Blocks until the context is ready or has failed. The loop and context sit on the heap, so
  // moving the Connection out leaves the context's pointer into its loop valid.
  static std::expected<Connection, StreamError> open() {
    Connection c;
    c.loop_.reset(pa_mainloop_new());
    if (!c.loop_)
      return std::unexpected(StreamError{StreamErrorKind::ResourceLimit, std::nullopt});
    c.context_.reset(pa_context_new(pa_mainloop_get_api(c.loop_.get()), "tarvi"));
    if (!c.context_)
      return std::unexpected(StreamError{StreamErrorKind::ResourceLimit, std::nullopt});
    // NOAUTOSPAWN makes this an error when no server runs, instead of starting one.
    if (pa_context_connect(c.context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return std::unexpected(pulse_error(pa_context_errno(c.context_.get())));
    for (;;) {
      pa_context_state_t state = pa_context_get_state(c.context_.get());
      if (state == PA_CONTEXT_READY)
        return c;
      if (!PA_CONTEXT_IS_GOOD(state))
        return std::unexpected(pulse_error(pa_context_errno(c.context_.get())));
      // The 1 lets the loop sleep until something happens, so the wait doesn't spin.
      if (pa_mainloop_iterate(c.loop_.get(), 1, nullptr) < 0)
        return std::unexpected(StreamError{StreamErrorKind::BackendError, std::nullopt});
    }
  }

  pa_context* context() { return context_.get(); }

  // Runs the loop until the operation is done.
  std::expected<void, StreamError> wait(pa_operation* op) {
    if (!op)
      return std::unexpected(pulse_error(pa_context_errno(context_.get())));
    std::unique_ptr<pa_operation, OperationUnref> hold(op);
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      if (pa_mainloop_iterate(loop_.get(), 1, nullptr) < 0)
        return std::unexpected(pulse_error(pa_context_errno(context_.get())));
    }
    // An operation also stops running when a lost connection cancels it, so the context's state
    // has to be asked before the answer counts.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get())))
      return std::unexpected(pulse_error(pa_context_errno(context_.get())));
    return {};
  }

private:
  // The context goes before its loop.
  std::unique_ptr<pa_mainloop, MainloopFree> loop_;
  // Members are destroyed in reverse order, so this one must stay declared after loop_.
  std::unique_ptr<pa_context, ContextFree> context_;
};

std::string text_or(const char* text, const char* fallback) {
  return text && *text ? std::string(text) : std::string(fallback ? fallback : "");
}

// Called once for each sink, then once more with eol set and no info. The strings belong to
// libpulse and last only for the call, so the Device takes copies.
void on_sink(pa_context*, const pa_sink_info* info, int eol, void* out) {
  if (eol || !info || !info->name)
    return;
  static_cast<std::vector<Device>*>(out)->push_back(
      Device{info->name, text_or(info->description, info->name), false,
             StreamFormat{info->sample_spec.channels, info->sample_spec.rate}});
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* out) {
  if (eol || !info || !info->name)
    return;
  static_cast<std::vector<Device>*>(out)->push_back(
      Device{info->name, text_or(info->description, info->name), true,
             StreamFormat{info->sample_spec.channels, info->sample_spec.rate}});
}

struct Defaults {
  std::string sink;
  std::string source;
};

void on_server(pa_context*, const pa_server_info* info, void* out) {
  auto* d = static_cast<Defaults*>(out);
  if (!info)
    return;
  d->sink = text_or(info->default_sink_name, "");
  d->source = text_or(info->default_source_name, "");
}

std::expected<std::vector<Device>, StreamError> list_on(Connection& c) {
  std::vector<Device> devices;
  if (auto r = c.wait(pa_context_get_sink_info_list(c.context(), on_sink, &devices)); !r)
    return std::unexpected(r.error());
  if (auto r = c.wait(pa_context_get_source_info_list(c.context(), on_source, &devices)); !r)
    return std::unexpected(r.error());
  return devices;
}

} // namespace

std::expected<std::vector<Device>, StreamError> list_devices() {
  auto c = Connection::open();
  if (!c)
    return std::unexpected(c.error());
  return list_on(*c);
}

std::expected<std::optional<Device>, StreamError> default_device(bool input) {
  auto c = Connection::open();
  if (!c)
    return std::unexpected(c.error());
  Defaults defaults;
  if (auto r = c->wait(pa_context_get_server_info(c->context(), on_server, &defaults)); !r)
    return std::unexpected(r.error());
  const std::string& wanted = input ? defaults.source : defaults.sink;
  if (wanted.empty())
    return std::optional<Device>();
  auto devices = list_on(*c);
  if (!devices)
    return std::unexpected(devices.error());
  for (Device& d : *devices)
    if (d.input == input && d.name == wanted)
      return std::optional<Device>(std::move(d));
  // The default may have been unplugged between the two questions; a name that matches no listed
  // device counts as none, not as an error.
  return std::optional<Device>();
}

} // namespace tarvi::audio
