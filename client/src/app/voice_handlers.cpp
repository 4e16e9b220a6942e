// The voice controls and the sound settings.
#include "client/src/app/device_choices.h"
#include "client/src/app/handlers.h"

namespace tarvi_client::app {

namespace wire = tarvi_common::wire;

namespace {

// A negative row is turned away before the cast, which would make it a huge index. Choosing the
// room the user is already in sends nothing.
void join_voice(App& app, int row) {
  if (!app.model || row < 0)
    return;
  const rooms::Rooms& rooms = app.model->rooms;
  if (static_cast<std::size_t>(row) >= rooms.voice_rooms.size())
    return;
  const wire::Room& target = rooms.voice_rooms[static_cast<std::size_t>(row)];
  if (const wire::Room* own = rooms.own_voice_room(); own && own->id == target.id)
    return;
  // Deafened is reported as muted too, whatever `app.muted` holds.
  app.send_message(
      wire::ClientMessage::JoinVoice{target.id, app.muted || app.deafened, app.deafened});
}

void toggle_mute(App& app) {
  // Reads `deafened` before the next line clears it. Muted becomes unmuted; deafened but not muted
  // ends with both off; neither becomes muted. Pressing mute while deafened therefore turns both
  // off.
  app.muted = app.muted ? false : !app.deafened;
  app.deafened = false;
  app.set_voice_state();
}

// `muted` is left alone, so ending deafening returns to the earlier state: a user who was muted
// before is still muted after.
void toggle_deafen(App& app) {
  app.deafened = !app.deafened;
  app.set_voice_state();
}

// Entry 0 is the system's choice; entry n the device n - 1 of the listed identifiers.
std::optional<std::string> chosen_device(const std::vector<std::string>& ids, int entry) {
  // With two devices listed, entry 2 gives the second, while entry 3 or a negative one falls back
  // to the system's choice.
  if (entry < 1 || static_cast<std::size_t>(entry - 1) >= ids.size())
    return std::nullopt;
  return ids[static_cast<std::size_t>(entry - 1)];
}

} // namespace

// The handlers share ownership of the cell and reach App through `run`. The device refresh is
// handed the cell itself instead of a borrowed App.
void install_voice_handlers(WindowState& window, const std::shared_ptr<AppCell>& cell) {
  Handlers& h = window.handlers;
  h.join_voice.install([cell](int row) { cell->run([row](App& app) { join_voice(app, row); }); });
  h.leave_voice.install(
      [cell] { cell->run([](App& app) { app.send_message(wire::ClientMessage::LeaveVoice{}); }); });
  h.toggle_mute.install([cell] { cell->run(toggle_mute); });
  h.toggle_deafen.install([cell] { cell->run(toggle_deafen); });
  // The device listing belongs to the voice engine; it calls show_device_lists when done.
  h.refresh_devices.install([cell] { refresh_devices(cell); });
  h.choose_microphone.install([cell](int entry) {
    cell->run([entry](App& app) {
      // The identifier is stored, not the entry number, so the setting does not depend on the
      // order of a later listing.
      app.settings.audio.microphone = chosen_device(app.microphone_ids, entry);
      app.apply_audio();
    });
  });
  h.choose_speakers.install([cell](int entry) {
    cell->run([entry](App& app) {
      app.settings.audio.speakers = chosen_device(app.speaker_ids, entry);
      app.apply_audio();
    });
  });
  h.set_keep_noise.install([cell](bool keep_noise) {
    cell->run([keep_noise](App& app) {
      app.settings.audio.keep_noise = keep_noise;
      app.window().write_keep_noise(keep_noise);
      app.apply_audio();
    });
  });
}

} // namespace tarvi_client::app
