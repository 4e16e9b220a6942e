// The share dialog, the share bar, and the links in messages.
#include "client/src/app/chat_text.h"
#include "client/src/app/handlers.h"
#include "client/src/app/source_listing_task.h"

#include <array>

namespace tarvi_client::app {

namespace {

void refresh_share_sources(App& app) {
  ++app.source_generation;
  app.sources.clear();
  WindowState& w = app.window();
  w.share_sources()->replace_all({});
  w.write_looking_for_sources(true);
  w.write_share_dialog_open(true);
  app.place_stage_window();
}

void start_share(App& app) {
  const int row = app.window().chosen_source();
  if (row < 0 || static_cast<std::size_t>(row) >= app.sources.size())
    return;
  // The server takes a share only from a member in a voice room: outside one, the share would
  // be refused, so it is not started, and the user is told why.
  if (!app.model || !app.model->rooms.own_voice_room()) {
    app.close_share_dialog();
    app.window().write_composer_notice(
        QStringLiteral("Your screen can't be shared: you aren't in a voice channel."));
    return;
  }
  const tarvi_screen::sources::SourceEntry& entry = app.sources[static_cast<std::size_t>(row)];
  const bool window = entry.source.kind == tarvi_screen::capture::CaptureSource::Kind::Window;
  // A window is named by its program; many X programs name none, and then the window's own
  // name stands in, so that the share never goes without a title.
  const std::string title = window && !entry.detail.empty() ? entry.detail : entry.name;
  // More than 4294 Mbps cannot be said in bits per second; such a setting gets the most there is.
  const uint64_t bits = uint64_t{app.screen.mbps} * 1'000'000;
  const uint32_t bitrate = bits > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bits);
  app.send(Command::Share{entry.source, title, app.screen.fps, bitrate, app.screen.sound});
  if (!app.sharing)
    app.sharing = Sharing{};
  app.sharing->source = entry.source;
  app.sharing->title = title;
  app.sharing->fps = app.screen.fps;
  app.sharing->bitrate = bitrate;
  app.sharing->sound = app.screen.sound;
  app.close_share_dialog();
  app.show_share_status();
}

void store_screen_setting(App& app) {
  app.show_screen_settings();
  app.save_screen_settings();
}

} // namespace

void install_share_handlers(WindowState& window, const std::shared_ptr<AppCell>& cell) {
  Handlers& h = window.handlers;
  h.refresh_share_sources.install([cell] {
    cell->run([weak = std::weak_ptr(cell)](App& app) {
      refresh_share_sources(app);
      if (auto c = weak.lock())
        start_source_listing(c, app);
    });
  });
  h.close_share_dialog.install([cell] { cell->run([](App& app) { app.close_share_dialog(); }); });
  h.start_share.install([cell] { cell->run(start_share); });
  h.stop_sharing.install([cell] { cell->run([](App& app) { app.stop_sharing(); }); });
  h.set_share_fps.install([cell](int choice) {
    static constexpr std::array<uint32_t, 3> FPS = {30, 60, 120};
    cell->run([choice](App& app) {
      // Sign-extended and read as unsigned, so -1 gives 30.
      app.screen.fps = FPS[static_cast<uint64_t>(int64_t{choice}) % FPS.size()];
      store_screen_setting(app);
    });
  });
  h.set_share_mbps.install([cell](int choice) {
    static constexpr std::array<uint32_t, 4> MBPS = {5, 10, 20, 40};
    cell->run([choice](App& app) {
      app.screen.mbps = MBPS[static_cast<unsigned>(choice) & 3];
      store_screen_setting(app);
    });
  });
  h.set_share_sound.install([cell](bool sound) {
    cell->run([sound](App& app) {
      app.screen.sound = sound;
      store_screen_setting(app);
    });
  });
  h.is_link.install([](const QString& text) { return is_link(text.toStdString()); });
}

} // namespace tarvi_client::app
