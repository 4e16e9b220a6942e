#pragma once
// The stage's host in the program: the main window's scale and full-screen state, and picture
// windows made as X11 child windows of it. Where the window is not an X11 window (another
// platform plugin), no picture window can be made and watching fails with a text that says so.
#include "client/src/stage/stage_host.h"

#include <memory>

class QWindow;

namespace tarvi_client::stage {

std::shared_ptr<StageHost> make_window_stage_host(QWindow* window);

} // namespace tarvi_client::stage
