#pragma once
// The UI thread's application state, borrowed by every window callback and by the event
// pump. Nothing outside the UI thread touches it.
#include "client/src/core/command.h"
#include "client/src/core/settings.h"
#include "client/src/rooms/server_model.h"
#include "client/src/stage/stage_host.h"
#include "client/src/window/window_state.h"
#include "common/src/net/fingerprint.h"
#include "common/src/video/share_status.h"
#include "platform/src/error.h"
#include "platform/src/thread/owned_thread.h"
#include "screen/src/capture/capture_source.h"
#include "screen/src/sources/source_entry.h"
#include "screen/src/watch/stage_shared.h"

#include <QPointer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvi_client::app {

// The log-in in progress, from the form's submit to the server's welcome.
struct PendingLogin {
  std::string address; // as the form cleaned it
  std::string name;
  std::optional<tarvi_common::net::Fingerprint> fingerprint; // waiting for the user's answer
};

// The own share while it runs.
struct Sharing {
  tarvi_screen::capture::CaptureSource source;
  std::string title;
  uint32_t fps = 0;
  uint32_t bitrate = 0; // bits per second
  bool sound = false;
  bool confirmed = false; // the own member record has shown the share
  tarvi_common::video::ShareStatus::Statistics statistics;
  uint64_t viewers = 0;
};

enum class WatchPhase : uint8_t { Waiting = 0, Showing = 1 };

// The share being watched, from the choice of a sharer until watching stops.
struct Watching {
  WatchPhase state = WatchPhase::Waiting;
  uint32_t width = 0; // of the picture, while showing
  uint32_t height = 0;
  tarvi_common::wire::Quality quality;
  bool sound = false;
  uint32_t silent_reports = 0; // statistics in a row without pictures
  uint16_t sharer = 0;
  bool failed = false; // the failure is shown and the watch stopped: a new request starts anew
};

// The stage's picture window with the placement it shares with the thread "watch".
struct StageWindow {
  tarvi_screen::watch::StageSharedHandle shared;
  uint64_t handle = 0;
};

struct ChosenSharer {
  uint16_t peer = 0;
  std::chrono::steady_clock::time_point when;
};

struct App {
  App(WindowState& window, CommandSender commands, Settings settings,
      std::optional<std::filesystem::path> settings_path);

  std::optional<Sharing> sharing;
  std::vector<tarvi_screen::sources::SourceEntry> sources; // row i of the share dialog
  std::optional<Watching> watching;
  std::optional<ChosenSharer> chosen_sharer;
  ScreenSettings screen; // working copy, edited by the share dialog and the volume slider
  std::optional<StageWindow> stage_window;
  // The main window's side of the stage; none where there is no real window to lay a picture
  // window on (the placement record then travels alone).
  std::shared_ptr<stage::StageHost> stage_host;
  uint32_t source_generation = 0;
  Settings settings;
  std::vector<std::string> microphone_ids; // entry i is choice i + 1
  std::vector<std::string> speaker_ids;
  std::optional<std::filesystem::path> settings_path;
  // settings.servers as the file held it when last read or written: what this run changed
  // since is what a save may not undo in the user's edits.
  std::map<std::string, std::string> servers_in_file;
  std::optional<PendingLogin> login;
  std::optional<rooms::ServerModel> model;
  // Posts a lost connection left unanswered, for the next log-in to the same server.
  std::vector<rooms::UnsentPosts> unsent_posts;
  bool muted = false;
  bool deafened = false;
  // The listing threads the UI started (audio devices, capture sources), joined by
  // stop_ui_threads at the program's end, or when App goes.
  tarvi::platform::OwnedThreads ui_threads;
  // Writes the settings file; the wiring gives it the real writer, tests a fake one.
  std::function<tarvi::Result<>(const std::filesystem::path&, const Settings&)> write_settings;

  // The window, checked to be alive and on this thread; else the program stops.
  WindowState& window() const;
  // Queues a command; false when the network side is gone and the command was dropped.
  bool send(Command command) const;
  bool send_message(tarvi_common::wire::ClientMessage message) const;
  rooms::SendMessage message_sender() const;

  // Writes client.toml, keeping what the user changed in its stored fingerprints since it was
  // read; the error text when it could not be written (already logged).
  std::optional<std::string> save_settings();
  // Takes in the stored fingerprints as the file holds them now, keeping this run's changes.
  void reload_servers();
  void save_screen_settings();

  void set_voice_state();
  void return_to_login(const std::string& text);
  void apply_audio();

  // The stage and share operations.
  void show_screen_settings();
  void show_share_status();
  void close_share_dialog();
  void stop_sharing();
  void request_watch();
  void set_watch_quality(int size_index, int fps_index);
  void stop_watching();
  void fail_watching(const std::string& text);
  void place_stage_window();
  void update_watching();
  void toggle_full_screen();
  void hide_stage_window();

private:
  QPointer<WindowState> window_;
  CommandSender commands_;
};

// App in its cell on the UI thread: one exclusive borrow at a time. A second borrow while
// one is held is a programming error and stops the program.
class AppCell : public std::enable_shared_from_this<AppCell> {
public:
  explicit AppCell(App app) : app_(std::move(app)) {}

  // Runs `act` with App borrowed. A callback that the window raises while App is already in
  // use (a binding that reacts at once to a property being written) runs right after the
  // current handler or event instead, on the UI event loop.
  void run(std::function<void(App&)> act);
  bool busy() const { return borrowed_; }

  class Borrow {
  public:
    explicit Borrow(AppCell& cell);
    ~Borrow() { cell_.borrowed_ = false; }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    App& operator*() const { return cell_.app_; }
    App* operator->() const { return &cell_.app_; }

  private:
    AppCell& cell_;
  };

  Borrow borrow() { return Borrow(*this); }

private:
  App app_;
  bool borrowed_ = false;
};

// The program's end, after the network side's: stops the UI's listing threads and waits for
// them, at most about a second in all.
void stop_ui_threads(App& app);

// Stops the program with a text, for faults that a correct program never meets.
[[noreturn]] void fatal(const char* text);

} // namespace tarvi_client::app
