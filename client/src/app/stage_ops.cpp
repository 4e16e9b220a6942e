// The share bar, share dialog and stage operations on App.
#include "client/src/app/app.h"
#include "client/src/stage/placement.h"
#include "platform/src/log.h"

#include <array>
#include <cstdio>

namespace tarvi_client::app {

namespace wire = tarvi_common::wire;

namespace {

// The index of the offered value nearest to `value`; a tie goes to the lower one.
template <std::size_t N> int nearest(const std::array<uint32_t, N>& offered, uint32_t value) {
  int best = 0;
  uint32_t best_distance = UINT32_MAX;
  for (std::size_t i = 0; i < N; ++i) {
    // Subtracts the smaller from the larger, since an unsigned difference below zero would wrap to
    // a huge distance.
    const uint32_t distance = value > offered[i] ? value - offered[i] : offered[i] - value;
    // The strict comparison settles ties: for 15 among 5, 10, 20 and 40, both 10 and 20 are 5
    // away, and 10 at index 1 stays.
    if (distance < best_distance) {
      best = static_cast<int>(i);
      best_distance = distance;
    }
  }
  return best;
}

// "{:.0} fps · {:.1} Mbps"; printf rounds ties to even.
std::string rate_text(float fps, uint32_t bitrate) {
  char buffer[96];
  // 59.94 fps and 7250000 bits per second give "60 fps · 7.2 Mbps": 7.25 is an exact tie and goes
  // to the even digit.
  std::snprintf(buffer, sizeof buffer, "%.0f fps \u00b7 %.1f Mbps", static_cast<double>(fps),
                bitrate / 1'000'000.0);
  return buffer;
}

// Sound is wished only when it would be heard: a share that has sound is still watched without it
// while the user is deafened or the volume is 0.
bool sound_wished(const wire::Member& sharer, bool deafened, float volume) {
  return sharer.share && sharer.share->sound && !deafened && volume > 0;
}

} // namespace

// A stored value that is not on offer is shown as the nearest one, while `screen` keeps it
// unchanged: 100 fps selects 120, index 2.
void App::show_screen_settings() {
  WindowState& w = window();
  w.write_share_fps_choice(nearest(std::array<uint32_t, 3>{30, 60, 120}, screen.fps));
  w.write_share_mbps_choice(nearest(std::array<uint32_t, 4>{5, 10, 20, 40}, screen.mbps));
  w.write_share_sound(screen.sound);
  w.write_watch_volume(screen.volume);
}

void App::show_share_status() {
  WindowState& w = window();
  w.write_sharing(sharing.has_value());
  if (!sharing) {
    w.write_share_title({});
    w.write_share_status({});
    return;
  }
  const std::string rate = rate_text(sharing->statistics.fps, sharing->statistics.bitrate);
  std::string status;
  if (sharing->viewers == 0)
    status = "No viewers yet";
  else if (sharing->viewers == 1)
    status = "1 viewer \u00b7 " + rate;
  else
    status = std::to_string(sharing->viewers) + " viewers \u00b7 " + rate;
  w.write_share_title(QString::fromStdString(sharing->title));
  w.write_share_status(QString::fromStdString(status));
}

// The dialog must be marked closed before the last call, because `place_stage_window` hides the
// picture while it is open. That call then brings a running watch's picture back.
void App::close_share_dialog() {
  WindowState& w = window();
  w.write_share_dialog_open(false);
  w.share_sources()->replace_all({});
  place_stage_window();
}

// `sharing` is emptied before `show_share_status` runs, which then clears the title and status.
// Without a share nothing is sent, so repeated calls do no harm.
void App::stop_sharing() {
  if (!sharing)
    return;
  sharing.reset();
  send(Command::StopSharing{});
  show_share_status();
}

// Serves the first request of a watch as well as later changes of quality or sound. The picture
// window and its shared state are made on first need and reused from then on. Without a
// `stage_host` the handle stays 0, which the hiding and placing code takes as no window.
void App::request_watch() {
  if (!watching)
    return;
  if (!stage_window) {
    uint64_t handle = 0;
    if (stage_host) {
      auto made = stage_host->make_picture_window();
      if (!made) {
        // `stage_window` is still empty here, so the next request tries to make the window again.
        fail_watching(made.error().text());
        return;
      }
      handle = *made;
    }
    stage_window = StageWindow{std::make_shared<tarvi_screen::watch::StageShared>(), handle};
  }
  send(Command::Watch{stage_window->shared, stage_window->handle, watching->quality,
                      watching->sound, watching->sharer});
}

// The window and its shared state stay in `stage_window`, ready for the next watch.
void App::hide_stage_window() {
  if (stage_host && stage_window && stage_window->handle != 0)
    stage_host->hide_picture_window(stage_window->handle);
}

void App::toggle_full_screen() {
  WindowState& w = window();
  const bool on = !w.full_screen();
  w.write_full_screen(on);
  if (stage_host)
    stage_host->set_full_screen(on);
}

// The choices are written even when nothing is watched, but `update_watching` sets both back to 0
// when it starts a new watch.
void App::set_watch_quality(int size_index, int fps_index) {
  WindowState& w = window();
  w.write_watch_size_choice(size_index);
  w.write_watch_fps_choice(fps_index);
  if (!watching)
    return;
  static constexpr std::array<uint16_t, 4> LINES = {0, 1080, 720, 480};
  static constexpr std::array<uint16_t, 3> FPS = {0, 30, 15};
  // A negative index becomes a huge unsigned one, so a single bound check covers both ends: size
  // index 2 gives 720, while -1 or 4 gives 0.
  const auto size = static_cast<unsigned>(size_index);
  const auto rate = static_cast<unsigned>(fps_index);
  watching->quality = {size < LINES.size() ? LINES[size] : uint16_t{0},
                       rate < FPS.size() ? FPS[rate] : uint16_t{0}, 0};
  request_watch();
}

// The pending choice is dropped even when nothing is watched; otherwise one still waiting for a
// room join could start a watch after the user stopped.
void App::stop_watching() {
  chosen_sharer.reset();
  if (!watching)
    return;
  watching.reset();
  hide_stage_window();
  WindowState& w = window();
  if (w.full_screen())
    toggle_full_screen();
  w.write_watching(false);
  send(Command::StopWatching{});
}

// Unlike `stop_watching`, this keeps `watching` and marks it failed: the stage stays up with the
// message, and choosing the same member again counts as a new try. `text` comes without its full
// stop, which is added here.
void App::fail_watching(const std::string& text) {
  if (watching)
    watching->failed = true;
  hide_stage_window();
  window().write_stage_message(QString::fromStdString("This can't be shown: " + text + "."));
  send(Command::StopWatching{});
}

void App::place_stage_window() {
  // Acts only while a picture is shown in an existing picture window; the watching thread
  // that shows pictures reports their size first.
  if (!watching || watching->state != WatchPhase::Showing || !stage_window ||
      stage_window->handle == 0 || !stage_host)
    return;
  WindowState& w = window();
  // A native child window would cover the dialog.
  if (w.share_dialog_open()) {
    hide_stage_window();
    return;
  }
  const stage::StageArea area{w.stage_x(), w.stage_picture_top(), w.stage_width(),
                              w.stage_picture_height(), w.stage_overlay_height()};
  const stage::StagePlace place =
      stage::place_picture(area, stage_host->scale(), watching->width, watching->height);
  bool changed;
  {
    // The placement is shared through `StageShared`, so it is compared and replaced under its
    // lock. The lock is released before the host is called and the command sent.
    auto& shared = *stage_window->shared;
    std::lock_guard lock(shared.lock);
    auto& p = shared.placement;
    const auto& n = place.shared;
    // The window's own x and y are not compared: a window that only moves is moved by the host
    // below, with no `StageChanged`.
    changed = p.picture_x != n.picture_x || p.picture_y != n.picture_y ||
              p.picture_width != n.picture_width || p.picture_height != n.picture_height ||
              p.window_width != n.window_width || p.window_height != n.window_height;
    if (changed) {
      p = n;
      p.changed = true;
    }
  }
  // Called even when the placement is unchanged, since the window may have been hidden meanwhile,
  // as it is while the share dialog is open.
  stage_host->show_picture_window(stage_window->handle, place.window.x, place.window.y,
                                  place.window.width, place.window.height);
  if (changed) {
    const auto& n = place.shared;
    tarvi::log::target("tarvi_client::app::stage")
        ->debug("picture placed {} {} {} {} {} {} {} {}", tarvi::log::field("x", place.window.x),
                tarvi::log::field("y", place.window.y),
                tarvi::log::field("width", place.window.width),
                tarvi::log::field("height", place.window.height),
                tarvi::log::field("picture_x", n.picture_x),
                tarvi::log::field("picture_y", n.picture_y),
                tarvi::log::field("picture_width", n.picture_width),
                tarvi::log::field("picture_height", n.picture_height));
    send(Command::StageChanged{});
  }
}

// Brings the app into line with the member records, in an order that matters: the own share, then
// the chosen sharer, then the running watch, then the mark in the room list. A choice may become
// the watch, the watch is checked against the room, and the mark follows whatever is left.
void App::update_watching() {
  if (!model)
    return;
  rooms::Rooms& rooms = model->rooms;
  const wire::Member* own = rooms.own_member();
  const wire::Room* own_room = rooms.own_voice_room();

  // Before confirmation, a record without the share just means the server's answer is still due.
  // After it, the same record means the share has ended there, so it stops here too. Being in no
  // voice room stops it in either case.
  if (sharing) {
    if (!own_room) {
      stop_sharing();
    } else if (own && own->share) {
      sharing->confirmed = true;
    } else if (sharing->confirmed) {
      stop_sharing();
    }
  }

  // A sharer in the user's voice room, by peer id.
  auto sharer_in_my_room = [&](uint16_t peer) -> const wire::Member* {
    const wire::Member* member = rooms.member(peer);
    if (!member || !member->share || !own_room || member->room != own_room->id)
      return nullptr;
    return member;
  };

  WindowState& w = window();
  // A choice whose sharer is not in the user's room yet is left for a later call: at three seconds
  // it still waits, at five it is dropped even if the sharer has just appeared.
  if (chosen_sharer) {
    const auto age = std::chrono::steady_clock::now() - chosen_sharer->when;
    const wire::Member* sharer = sharer_in_my_room(chosen_sharer->peer);
    // Asking again for the member being watched changes nothing: the running watch goes on.
    const bool watched =
        sharer && watching && watching->sharer == sharer->peer && !watching->failed;
    if (age >= std::chrono::seconds(5) || watched) {
      chosen_sharer.reset();
    } else if (sharer) {
      chosen_sharer.reset();
      const QString name = QString::fromStdString(sharer->account.name);
      w.write_watch_size_choice(0);
      w.write_watch_fps_choice(0);
      w.write_watched_name(name);
      w.write_watched_title(QString::fromStdString(sharer->share->title));
      w.write_watched_has_sound(sharer->share->sound);
      w.write_stage_message(QStringLiteral("Waiting for %1's screen\u2026").arg(name));
      w.write_stage_status({});
      w.write_stage_status_alert(false);
      w.write_watching(true);
      // Takes down the picture of an earlier watch, which would otherwise stay up under the new
      // name.
      hide_stage_window();
      watching =
          Watching{.sound = sound_wished(*sharer, deafened, screen.volume), .sharer = sharer->peer};
      // Comes after the waiting text, because a failure to make the picture window writes its own
      // message in its place.
      request_watch();
      send(Command::SetWatchVolume{screen.volume});
    }
  }

  // Also runs for a watch started just above; its `sound` already matches then, so no second
  // request goes out. Later, a change in deafening or in the share's sound does ask again, and a
  // sharer who stops or leaves the room ends the watch.
  if (watching) {
    if (const wire::Member* sharer = sharer_in_my_room(watching->sharer)) {
      w.write_watched_title(QString::fromStdString(sharer->share->title));
      w.write_watched_has_sound(sharer->share->sound);
      const bool sound = sound_wished(*sharer, deafened, screen.volume);
      if (sound != watching->sound) {
        watching->sound = sound;
        request_watch();
      }
    } else {
      stop_watching();
    }
  }

  // Compared as optionals, so starting, switching and ending a watch each refresh the room list,
  // and a call that changes none of these does not.
  const std::optional<uint16_t> watched = watching ? std::optional(watching->sharer) : std::nullopt;
  if (rooms.watched != watched) {
    rooms.watched = watched;
    rooms::update_rooms_model(rooms);
  }
}

} // namespace tarvi_client::app
