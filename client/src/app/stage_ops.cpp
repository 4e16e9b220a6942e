// The share bar, share dialog and stage operations on App.
#include "client/src/app/app.h"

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
    const uint32_t distance = value > offered[i] ? value - offered[i] : offered[i] - value;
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
  std::snprintf(buffer, sizeof buffer, "%.0f fps \u00b7 %.1f Mbps", static_cast<double>(fps),
                bitrate / 1'000'000.0);
  return buffer;
}

bool sound_wished(const wire::Member& sharer, bool deafened, float volume) {
  return sharer.share && sharer.share->sound && !deafened && volume > 0;
}

} // namespace

void App::show_screen_settings() {
  WindowState& w = window();
  w.write_share_fps_choice(nearest(std::array<uint32_t, 3>{30, 60, 120}, screen.fps));
  w.write_share_mbps_choice(nearest(std::array<uint32_t, 4>{5, 10, 20, 40}, screen.mbps));
  w.write_share_sound(screen.sound);
  w.write_watch_volume(screen.volume);
}

void App::show_share_status() {
  WindowState& w = window();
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

void App::close_share_dialog() {
  WindowState& w = window();
  w.write_share_dialog_open(false);
  w.share_sources()->replace_all({});
  place_stage_window();
}

void App::stop_sharing() {
  if (!sharing)
    return;
  sharing.reset();
  send(Command::StopSharing{});
  show_share_status();
}

void App::request_watch() {
  if (!watching)
    return;
  // The picture window itself comes with the stage's drawing; until then the placement
  // record alone travels with the request.
  if (!stage_window)
    stage_window = StageWindow{std::make_shared<tarvi_screen::watch::StageShared>(), 0};
  send(Command::Watch{stage_window->shared, stage_window->handle, watching->quality,
                      watching->sound, watching->sharer});
}

void App::set_watch_quality(int size_index, int fps_index) {
  WindowState& w = window();
  w.write_watch_size_choice(size_index);
  w.write_watch_fps_choice(fps_index);
  if (!watching)
    return;
  static constexpr std::array<uint16_t, 4> LINES = {0, 1080, 720, 480};
  static constexpr std::array<uint16_t, 3> FPS = {0, 30, 15};
  const auto size = static_cast<unsigned>(size_index);
  const auto rate = static_cast<unsigned>(fps_index);
  watching->quality = {size < LINES.size() ? LINES[size] : uint16_t{0},
                       rate < FPS.size() ? FPS[rate] : uint16_t{0}, 0};
  request_watch();
}

void App::stop_watching() {
  chosen_sharer.reset();
  if (!watching)
    return;
  watching.reset();
  WindowState& w = window();
  w.write_full_screen(false);
  w.write_watching(false);
  send(Command::StopWatching{});
}

void App::fail_watching(const std::string& text) {
  window().write_stage_message(QString::fromStdString("This can't be shown: " + text + "."));
  send(Command::StopWatching{});
}

void App::place_stage_window() {
  // Acts only while a picture is shown in an existing picture window; the watching thread
  // that shows pictures reports their size first.
  if (!watching || watching->state != WatchPhase::Showing || !stage_window ||
      stage_window->handle == 0)
    return;
}

void App::update_watching() {
  if (!model)
    return;
  rooms::Rooms& rooms = model->rooms;
  const wire::Member* own = rooms.own_member();
  const wire::Room* own_room = rooms.own_voice_room();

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
  if (chosen_sharer) {
    const auto age = std::chrono::steady_clock::now() - chosen_sharer->when;
    const wire::Member* sharer = sharer_in_my_room(chosen_sharer->peer);
    if (age >= std::chrono::seconds(5)) {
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
      watching =
          Watching{.sound = sound_wished(*sharer, deafened, screen.volume), .sharer = sharer->peer};
      request_watch();
      send(Command::SetWatchVolume{screen.volume});
    }
  }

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

  const std::optional<uint16_t> watched = watching ? std::optional(watching->sharer) : std::nullopt;
  if (rooms.watched != watched) {
    rooms.watched = watched;
    rooms::update_rooms_model(rooms);
  }
}

} // namespace tarvi_client::app
