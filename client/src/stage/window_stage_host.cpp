/*
 * Carries out the stage's requests on a Qt window and on the picture windows made inside it.
 * Making one yields a system handle, which later show and hide calls look up among the windows
 * owned here; these stay until the host is destroyed.
 */
#include "client/src/stage/window_stage_host.h"

#include "platform/src/window/picture_window.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>
#include <vector>

namespace tarvi_client::stage {

namespace {

class WindowStageHost : public StageHost {
public:
  explicit WindowStageHost(QWindow* window) : window_(window) {}

  double scale() const override { return window_ ? window_->devicePixelRatio() : 1.0; }

  tarvi::Result<uint64_t> make_picture_window() override {
    if (!window_)
      return tarvi::fail("there's no window");
    // Only under the xcb plugin is winId an X11 window id, so this check has to come before the id
    // is passed on as the parent.
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
      return tarvi::fail("this isn't one of X11's windows");
    auto made = tarvi::window::PictureWindow::create(static_cast<uint64_t>(window_->winId()));
    if (!made)
      return std::unexpected(std::move(made).error());
    // The handle is read before the move, which leaves *made empty.
    const uint64_t handle = (*made)->handle();
    windows_.push_back(std::move(*made));
    return handle;
  }

  void show_picture_window(uint64_t handle, int32_t x, int32_t y, int32_t width,
                           int32_t height) override {
    if (auto* w = find(handle))
      w->place(x, y, width, height);
  }

  void hide_picture_window(uint64_t handle) override {
    if (auto* w = find(handle))
      w->hide();
  }

  void set_full_screen(bool on) override {
    if (!window_)
      return;
    if (on)
      window_->showFullScreen();
    else
      window_->showNormal();
  }

private:
  // Gives null for a handle not made by this host, and showing or hiding then does nothing.
  tarvi::window::PictureWindow* find(uint64_t handle) {
    for (auto& w : windows_)
      if (w->handle() == handle)
        return w.get();
    return nullptr;
  }

  // Turns null by itself when Qt destroys the window; scale then gives 1.0, making a picture
  // window fails and full-screen requests are ignored.
  QPointer<QWindow> window_;
  std::vector<std::unique_ptr<tarvi::window::PictureWindow>> windows_;
};

} // namespace

std::shared_ptr<StageHost> make_window_stage_host(QWindow* window) {
  return std::make_shared<WindowStageHost>(window);
}

} // namespace tarvi_client::stage
