// Choosing a sharer to watch and the stage's controls.
#include "client/src/app/handlers.h"

#include <QTimer>
#include <cmath>

namespace tarvi_client::app {

namespace wire = tarvi_common::wire;

namespace {

// The range check comes before the narrowing to 16 bits, which would turn 65537 into peer 1. The
// own share can't be chosen.
void watch_member(App& app, int peer) {
  if (peer < 0 || peer > 0xFFFF || !app.model)
    return;
  const rooms::Rooms& rooms = app.model->rooms;
  const wire::Member* member = rooms.member(static_cast<uint16_t>(peer));
  if (!member || !member->share || member->peer == rooms.own_peer)
    return;
  // Kept with its time, because `update_watching` starts the watch only once both members are in
  // one room and drops a choice that is five seconds old.
  app.chosen_sharer = ChosenSharer{member->peer, std::chrono::steady_clock::now()};
  const wire::Member* own = rooms.own_member();
  if (own && own->room == member->room) {
    app.update_watching();
    return;
  }
  // The sharer is in another room, so the join goes first; the kept choice is taken up when
  // `update_watching` finds both in that room.
  app.send_message(
      wire::ClientMessage::JoinVoice{member->room, app.muted || app.deafened, app.deafened});
}

// `App::stop_watching` leaves `rooms.watched` as it is; the second call clears it and refreshes
// the room list.
void stop_watching(App& app) {
  app.stop_watching();
  app.update_watching();
}

// The slider gives 0 to 1; anything else, a value that is not a number above all, must
// never play louder than the slider can.
float sane_volume(double volume) {
  // NaN compares false with both bounds and would pass them, so finiteness is tested first.
  // Infinity gives silence, not full volume.
  if (!std::isfinite(volume) || volume < 0)
    return 0.0f;
  return volume > 1 ? 1.0f : static_cast<float>(volume);
}

void set_watch_volume(App& app, double requested) {
  const float volume = sane_volume(requested);
  const float previous = app.screen.volume;
  app.screen.volume = volume;
  WindowState& w = app.window();
  w.write_watch_volume(volume);
  app.send(Command::SetWatchVolume{volume});
  // Only a step to or from zero asks for the watch again: 0.5 to 0.2 just sends the volume, 0.2 to
  // 0 also requests the watch without sound.
  if ((previous == 0) != (volume == 0) && app.watching) {
    app.watching->sound = volume > 0 && w.watched_has_sound();
    app.request_watch();
  }
}

} // namespace

void install_stage_handlers(WindowState& window, const std::shared_ptr<AppCell>& cell) {
  Handlers& h = window.handlers;
  h.watch_member.install(
      [cell](int peer) { cell->run([peer](App& app) { watch_member(app, peer); }); });
  h.stop_watching.install([cell] { cell->run(stop_watching); });
  h.stage_moved.install([cell] { cell->run([](App& app) { app.place_stage_window(); }); });
  h.toggle_full_screen.install([cell] {
    cell->run([](App& app) { app.toggle_full_screen(); });
  });

  // One save 500 ms after the last change, however fast the slider moves.
  auto save_timer = std::make_shared<QTimer>();
  save_timer->setSingleShot(true);
  save_timer->setInterval(500);
  // Held weakly, so the timer itself does not keep the cell alive.
  QObject::connect(save_timer.get(), &QTimer::timeout, [weak = std::weak_ptr(cell)] {
    if (auto cell = weak.lock())
      cell->run([](App& app) { app.save_screen_settings(); });
  });
  h.set_watch_volume.install([cell, save_timer](double volume) {
    cell->run([volume](App& app) { set_watch_volume(app, volume); });
    save_timer->start();
  });

  // `set_watch_quality` takes both choices, so each of these two handlers passes the other's
  // current value along.
  h.choose_watch_size.install([cell](int choice) {
    cell->run(
        [choice](App& app) { app.set_watch_quality(choice, app.window().watch_fps_choice()); });
  });
  h.choose_watch_fps.install([cell](int choice) {
    cell->run(
        [choice](App& app) { app.set_watch_quality(app.window().watch_size_choice(), choice); });
  });
}

} // namespace tarvi_client::app
