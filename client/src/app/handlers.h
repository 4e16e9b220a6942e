#pragma once
// The window's callbacks, each handled over the shared App.
#include "client/src/app/app.h"

#include <memory>

namespace tarvi_client::app {

// Installs one handler on each of the window's 29 callbacks, in the window's order.
void install_handlers(WindowState& window, const std::shared_ptr<AppCell>& app);

// The handlers of each group, installed by install_handlers.
void install_login_handlers(WindowState& window, const std::shared_ptr<AppCell>& app);
void install_chat_handlers(WindowState& window, const std::shared_ptr<AppCell>& app);
void install_voice_handlers(WindowState& window, const std::shared_ptr<AppCell>& app);
void install_stage_handlers(WindowState& window, const std::shared_ptr<AppCell>& app);
void install_share_handlers(WindowState& window, const std::shared_ptr<AppCell>& app);

} // namespace tarvi_client::app
