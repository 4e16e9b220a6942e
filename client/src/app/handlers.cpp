#include "client/src/app/handlers.h"

namespace tarvi_client::app {

void install_handlers(WindowState& window, const std::shared_ptr<AppCell>& app) {
  // connect, trust_server, log_out
  install_login_handlers(window, app);
  // select_room, post_message, fetch_older_messages
  install_chat_handlers(window, app);
  // join_voice, leave_voice, toggle_mute, toggle_deafen, refresh_devices, choose_microphone,
  // choose_speakers, set_keep_noise
  install_voice_handlers(window, app);
  // watch_member, stop_watching, stage_moved, toggle_full_screen, set_watch_volume,
  // choose_watch_size, choose_watch_fps
  install_stage_handlers(window, app);
  // refresh_share_sources, close_share_dialog, start_share, stop_sharing, set_share_fps,
  // set_share_mbps, set_share_sound, and last is_link
  install_share_handlers(window, app);
}

} // namespace tarvi_client::app
