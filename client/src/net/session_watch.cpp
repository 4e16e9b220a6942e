/*
 * Starts, changes and stops the watch of one sharer at a time. A start makes a queue whose
 * receiving end goes to the thread "watch" and whose sending end stays in the session, where the
 * dispatch feeds it through the watch target. The sound stream is shared between the watch handle
 * and the voice, so both must be told when a watch begins or ends.
 */
#include "client/src/net/session_watch.h"

#include "client/src/net/connection_datagram_link.h"
#include "client/src/net/forward_watch_status.h"
#include "screen/src/watch/devices/program_devices.h"
#include "screen/src/watch/watch_thread.h"

namespace tarvi_client::net {

namespace {

namespace watch = tarvi_screen::watch;

tarvi::Result<> start_thread(Session& s, app::Command::Watch& command) {
  auto [sender, receiver] = watch::make_watch_queue();
  watch::WatchSetup setup;
  setup.stage = command.stage;
  setup.window = command.window;
  setup.own_peer = s.screens.own_peer;
  setup.sharer = command.sharer;
  setup.link = make_datagram_link(s.screens.connection);
  setup.status =
      std::make_shared<watch::WatchStatusFn>(app::forward_watch_status(s.events, command.sharer));
  setup.datagrams = std::move(receiver);
  setup.started = std::chrono::steady_clock::now();
  setup.devices = watch::program_watch_devices();
  // The shared pointer makes the closure copyable whatever the setup holds. The setup is moved out
  // when the thread runs, so the closure works once.
  auto thread = tarvi::platform::OwnedThread::start(
      "watch", watch::WATCH_JOIN_LIMIT,
      [setup = std::make_shared<watch::WatchSetup>(std::move(setup))](std::stop_token stop) {
        watch::watch_until_stopped(std::move(*setup), std::move(stop));
      });
  // Nothing has been stored in the session yet, so a failed start leaves no half-made watch.
  if (!thread)
    return std::unexpected(std::move(thread).error().context("starting the watch"));
  auto sound = voice::StreamSpeaker::new_stream();
  s.screens.watch.emplace(command.sharer, std::move(sender), sound);
  s.screens.watch->thread = std::move(*thread);
  s.screens.set_floor();
  s.voice.set_watched_sound(sound);
  return {};
}

} // namespace

// The same sharer again restarts nothing: only the new quality and sound go to the server, and the
// command's stage and window are not used. Another sharer replaces the whole watch.
tarvi::Result<> watch(Session& s, app::Command::Watch& command) {
  if (!s.screens.watch || s.screens.watch->sharer != command.sharer) {
    s.screens.watch.reset(); // stops the old thread and waits for its end
    if (auto started = start_thread(s, command); !started) {
      const watch::WatchStatus failed = watch::WatchStatus::Failed{started.error().text()};
      if (!s.events.send(app::Event::Watching{command.sharer, failed}))
        return tarvi::fail("the window is gone");
      return {};
    }
  }
  s.outbox_sender.send(
      tarvi_common::wire::ClientMessage::Watch{command.sharer, command.quality, command.sound});
  return {};
}

// The voice lets go of the stream before the watch is released, and the floor is set once the
// watch no longer counts.
void stop_watching(Session& s) {
  s.voice.set_watched_sound(nullptr);
  s.screens.watch.reset();
  s.screens.set_floor();
  s.outbox_sender.send(tarvi_common::wire::ClientMessage::StopWatching{});
}

void set_watch_volume(Session& s, float volume) {
  if (!s.screens.watch || !s.screens.watch->sound)
    return;
  std::lock_guard lock(s.screens.watch->sound->lock);
  s.screens.watch->sound->set_volume(volume);
}

void stage_changed(Session& s) {
  if (s.screens.watch)
    s.screens.watch->queue.wake();
}

std::optional<WatchTarget> watch_target(Session& s) {
  if (!s.screens.watch)
    return std::nullopt;
  WatchHandle& w = *s.screens.watch;
  WatchTarget target;
  target.sharer = w.sharer;
  target.sound = w.sound;
  // The callback refers to the handle inside the session, so a target must not outlive the watch.
  // The payload is copied, as the item waits in the queue after the caller's span may have gone.
  target.forward = [&w](std::uint8_t kind, std::span<const std::uint8_t> payload,
                        std::chrono::steady_clock::time_point arrival) {
    w.queue.send(watch::WatchItem{arrival, kind, {payload.begin(), payload.end()}});
  };
  return target;
}

} // namespace tarvi_client::net
