/*
 * Guards the UI state with one exclusive borrow and carries its changes to the window, the
 * settings file and the network side. Handlers enter through AppCell::run, which acts at once or
 * defers to the event loop. Saving first merges the file's server entries, with servers_in_file as
 * the common base.
 */
#include "client/src/app/app.h"

#include "client/src/app/settings_file.h"
#include "platform/src/log.h"

#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace tarvi_client::app {

namespace wire = tarvi_common::wire;

void fatal(const char* text) {
  tarvi::log::target("tarvi_client::app")->critical("{}", text);
  std::fprintf(stderr, "%s\n", text);
  std::abort();
}

AppCell::Borrow::Borrow(AppCell& cell) : cell_(cell) {
  if (cell_.borrowed_)
    fatal("already borrowed: the application state is in use");
  cell_.borrowed_ = true;
}

void AppCell::run(std::function<void(App&)> act) {
  if (!borrowed_) {
    // The temporary borrow lasts until the whole expression ends, so it covers act.
    act(*borrow());
    return;
  }
  // The weak pointer drops the call if the cell is gone by then; run checks the borrow again and
  // requeues if needed.
  QTimer::singleShot(0, [weak = weak_from_this(), act = std::move(act)]() mutable {
    if (auto cell = weak.lock())
      cell->run(std::move(act));
  });
}

void stop_ui_threads(App& app) {
  app.ui_threads.stop_and_join_all(std::chrono::seconds(1));
}

// Members initialise in declaration order: screen is copied before loaded is moved from, and
// servers_in_file reads the finished settings.
App::App(WindowState& window, CommandSender commands, Settings loaded,
         std::optional<std::filesystem::path> path)
    : screen(loaded.screen), settings(std::move(loaded)), settings_path(std::move(path)),
      servers_in_file(settings.servers), window_(&window), commands_(std::move(commands)) {}

WindowState& App::window() const {
  WindowState* window = window_.data();
  if (!window || window->thread() != QThread::currentThread())
    fatal("the window lasts as long as its thread");
  return *window;
}

bool App::send(Command command) const {
  return commands_.send(std::move(command));
}

bool App::send_message(wire::ClientMessage message) const {
  return send(Command::Send{std::move(message)});
}

rooms::SendMessage App::message_sender() const {
  // Captures this, so the sender must not outlive this App.
  return [this](wire::ClientMessage message) { return send_message(std::move(message)); };
}

void App::reload_servers() {
  if (!settings_path)
    return;
  auto file = read_stored_servers(*settings_path);
  if (!file)
    return;
  settings.servers = merge_servers(servers_in_file, settings.servers, *file);
  // Replaced only after the merge, which needs the old base.
  servers_in_file = std::move(*file);
}

std::optional<std::string> App::save_settings() {
  if (!settings_path || !write_settings)
    return std::nullopt;
  reload_servers();
  auto saved = write_settings(*settings_path, settings);
  if (!saved)
    return saved.error().text();
  // After a failed write the base stays, so this run's changes still count as changes at the next
  // save.
  servers_in_file = settings.servers;
  return std::nullopt;
}

void App::save_screen_settings() {
  settings.screen = screen;
  save_settings();
}

void App::set_voice_state() {
  WindowState& w = window();
  // Deafened implies muted, but the muted field is left alone, so undeafening brings back the
  // user's own choice.
  w.write_muted(muted || deafened);
  w.write_deafened(deafened);
  if (!model)
    return;
  send_message(wire::ClientMessage::VoiceState{muted || deafened, deafened});
  update_watching();
}

void App::return_to_login(const std::string& text) {
  stop_watching();
  stop_sharing();
  close_share_dialog();
  login.reset();
  model.reset();
  WindowState& w = window();
  w.write_logged_in(false);
  w.write_connecting(false);
  w.write_pending_fingerprint({});
  w.write_composer_notice({});
  w.write_composer_text({});
  w.write_voice_channel_name({});
  w.write_sound_problem({});
  w.write_sound_settings_open(false);
  w.write_login_error(QString::fromStdString(text));
}

void App::apply_audio() {
  save_settings();
  send(Command::SetAudio{settings.audio});
}

} // namespace tarvi_client::app
