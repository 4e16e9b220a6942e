#pragma once
// The main window: the QML MainWindow with the window object it shows and calls back.
#include "client/src/app/cursor_blink.h"
#include "client/src/window/window_state.h"
#include "platform/src/error.h"

#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;

namespace tarvi_client::app {

class MainWindow {
public:
  MainWindow(std::unique_ptr<WindowState> state, std::unique_ptr<QQmlApplicationEngine> engine,
             QQuickWindow* window);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  WindowState& state() { return *state_; }
  QQuickWindow& window() { return *window_; }

  // Shows the window, runs the UI event loop until the window is closed, hides the window.
  tarvi::Result<> run();

private:
  std::unique_ptr<WindowState> state_;
  std::unique_ptr<CursorBlinkTimeout> blink_;
  // Declared after the state: the QML goes first, as it binds to the state.
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QQuickWindow* window_; // owned by the engine
};

// Starts Qt's platform back end on the first call (the application object of the process),
// then makes MainWindow.qml with a new window object. Nothing is shown yet.
tarvi::Result<std::shared_ptr<MainWindow>> create_main_window();

} // namespace tarvi_client::app
