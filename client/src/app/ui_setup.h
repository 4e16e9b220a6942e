#pragma once
// What every engine that shows the program's QML needs before it loads: the stock controls'
// style, the accessibility tree as assistive technology should see it, and the share dialog's
// pictures. The program's start-up and the UI tests both go through here.
class QQmlEngine;

namespace tarvi_client::app {

class WindowState;

// Chooses the Basic style for the stock controls and installs the accessibility layer. Call
// once the application object exists and before any engine loads QML; calling again is
// harmless.
void prepare_ui();

// Lets `engine` show the pictures of `state`'s share sources (see source_pictures.h). The
// state must outlive the engine.
void add_source_pictures(QQmlEngine& engine, const WindowState& state);

} // namespace tarvi_client::app
