// A private X server (Xvfb) for tests that run whole client programs, with what the tests do
// on it: find a top-level window by its title, read its title and place, ask it to close as a
// window manager would, grab the screen, drive pointer and keys through xdotool, lay out RandR
// monitors with xrandr, and start the pattern-drawing helper windows (TestWindows). Each program
// is started by ChildProcess (child_process.h says why not by QProcess).
#pragma once

#include "tests/support/child_process.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <signal.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace tarvi_test {

struct WindowInfo {
  xcb_window_t id = 0;
  QString title;
  int x = 0, y = 0, width = 0, height = 0;
};

class XDisplay {
public:
  // Starts Xvfb on a free display number with one screen of the given size and the `extra`
  // arguments; nullptr when no server could be started.
  static std::unique_ptr<XDisplay> start(int width, int height,
                                         const std::vector<std::string>& extra = {}) {
    std::unique_ptr<XDisplay> d(new XDisplay);
    for (int n = 60 + getpid() % 200, tries = 0; tries < 20; ++n, ++tries) {
      if (QFile::exists(QString("/tmp/.X%1-lock").arg(n)) ||
          QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)))
        continue;
      d->name_ = QString(":%1").arg(n);
      const std::string size = QString("%1x%2x24").arg(width).arg(height).toStdString();
      std::vector<std::string> arguments = {
          d->name_.toStdString(), "-screen", "0", size, "-nolisten", "tcp", "-noreset"};
      arguments.insert(arguments.end(), extra.begin(), extra.end());
      d->server_ = ChildProcess::start("Xvfb", arguments);
      if (!d->server_)
        return nullptr;
      // Ready once a client can connect; a server that lost the race for the number ends.
      for (int wait = 0; wait < 100 && d->server_->running(); ++wait) {
        xcb_connection_t* c = xcb_connect(d->name_.toUtf8().constData(), nullptr);
        if (!xcb_connection_has_error(c)) {
          d->connection_ = c;
          d->screen_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
          return d;
        }
        xcb_disconnect(c);
        QThread::msleep(50);
      }
      d->server_.reset();
    }
    return nullptr;
  }

  ~XDisplay() {
    if (connection_)
      xcb_disconnect(connection_);
  }
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // ":N", for DISPLAY.
  const QString& name() const { return name_; }

  // The first mapped top-level window whose title starts with `prefix`.
  std::optional<WindowInfo> window(const QString& prefix) {
    auto* tree =
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen_->root), nullptr);
    if (!tree)
      return std::nullopt;
    std::optional<WindowInfo> found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
      auto* attributes = xcb_get_window_attributes_reply(
          connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
      const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(attributes);
      if (!viewable)
        continue;
      QString title = title_of(children[i]);
      if (!title.startsWith(prefix))
        continue;
      auto* geometry =
          xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, children[i]), nullptr);
      if (!geometry)
        continue;
      found = WindowInfo{children[i], title,           geometry->x,
                         geometry->y, geometry->width, geometry->height};
      std::free(geometry);
    }
    std::free(tree);
    return found;
  }

  // Waits up to `ms` for a window whose title starts with `prefix`.
  std::optional<WindowInfo> wait_for_window(const QString& prefix, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (auto w = window(prefix))
        return w;
      if (std::chrono::steady_clock::now() > end)
        return std::nullopt;
      QThread::msleep(50);
    }
  }

  // Asks a window to close, as a window manager's close button does (WM_DELETE_WINDOW).
  bool close(xcb_window_t window) {
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    auto cookie = xcb_send_event_checked(connection_, false, window, XCB_EVENT_MASK_NO_EVENT,
                                         reinterpret_cast<const char*>(&event));
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    std::free(error);
    return error == nullptr;
  }

  // The whole screen.
  QImage grab() {
    auto* reply = xcb_get_image_reply(connection_,
                                      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                    screen_->root, 0, 0, screen_->width_in_pixels,
                                                    screen_->height_in_pixels, ~0u),
                                      nullptr);
    if (!reply)
      return {};
    // Depth 24 in 32-bit units: blue, green, red and a spare byte, as RGB32 keeps them.
    QImage image(xcb_get_image_data(reply), screen_->width_in_pixels, screen_->height_in_pixels,
                 screen_->width_in_pixels * 4, QImage::Format_RGB32);
    QImage copy = image.copy();
    std::free(reply);
    return copy;
  }

  // The visual of a window, and the screen's own. Qt Quick drawing with OpenGL through GLX
  // gives its window a visual GLX chose, most often not the screen's.
  xcb_visualid_t visual_of(xcb_window_t window) {
    auto* reply = xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr);
    const xcb_visualid_t visual = reply ? reply->visual : 0;
    std::free(reply);
    return visual;
  }
  xcb_visualid_t root_visual() const { return screen_->root_visual; }

  // Makes this process's own X clients (and the programs it starts) use this display.
  void use() const { setenv("DISPLAY", name_.toUtf8().constData(), 1); }

  struct MonitorSpec {
    QString name;
    int width, height, x, y;
    bool primary = false;
  };
  // Replaces the RandR monitors by these. The first takes the screen's output, so that no
  // whole-screen monitor stays listed beside them; the others have none.
  bool set_monitors(const std::vector<MonitorSpec>& monitors) {
    for (size_t i = 0; i < monitors.size(); ++i) {
      const MonitorSpec& m = monitors[i];
      // About 96 pixels per inch.
      const QString geometry = QString("%1/%2x%3/%4+%5+%6")
                                   .arg(m.width)
                                   .arg(m.width * 254 / 960)
                                   .arg(m.height)
                                   .arg(m.height * 254 / 960)
                                   .arg(m.x)
                                   .arg(m.y);
      if (!run("xrandr", {"--setmonitor", (m.primary ? "*" : "") + m.name, geometry,
                          i == 0 ? "screen" : "none"}))
        return false;
    }
    return true;
  }

  // Runs a program on this display; true when it exited with 0 within 10 s.
  bool run(const QString& program, const QStringList& arguments) {
    auto tool = ChildProcess::start(program.toStdString(), strings(arguments), {.env = env()});
    return tool && tool->wait(std::chrono::seconds(10)) == 0;
  }

  // DISPLAY for a program of ours that should run on this display.
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"DISPLAY", name_.toStdString()}};
  }
  static std::vector<std::string> strings(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& s : list)
      out.push_back(s.toStdString());
    return out;
  }

  // Runs xdotool on this display with the arguments; true when it succeeded.
  bool xdotool(const QStringList& arguments) { return run("xdotool", arguments); }
  bool click(int x, int y) {
    return xdotool({"mousemove", QString::number(x), QString::number(y), "click", "1"});
  }
  bool key(const QString& keys) { return xdotool({"key", "--delay", "60", keys}); }
  bool type(const QString& text) { return xdotool({"type", "--delay", "40", text}); }

private:
  XDisplay() = default;

  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, false, std::strlen(name), name), nullptr);
    xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
  }

  QString title_of(xcb_window_t window) {
    auto read = [&](xcb_atom_t property, xcb_atom_t type) -> std::optional<QString> {
      auto* reply = xcb_get_property_reply(
          connection_, xcb_get_property(connection_, false, window, property, type, 0, 1024),
          nullptr);
      if (!reply)
        return std::nullopt;
      std::optional<QString> text;
      if (reply->type != XCB_ATOM_NONE)
        text = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                 xcb_get_property_value_length(reply));
      std::free(reply);
      return text;
    };
    if (auto t = read(atom("_NET_WM_NAME"), atom("UTF8_STRING")))
      return *t;
    return read(XCB_ATOM_WM_NAME, XCB_ATOM_STRING).value_or(QString());
  }

  QString name_;
  std::unique_ptr<ChildProcess> server_;
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

// The helper program tests/helpers/test_windows.cpp on a display: windows with a known
// pattern (texel (x, y) of window i: blue x + 3i, green y, red x·y + i, modulo 256) and the
// properties asked for, driven over its standard input.
class TestWindows {
public:
  // Each spec as the helper takes it ("title=Notes,w=300,h=200,skip_taskbar"); `tone` in Hz,
  // 0 for none. nullptr when the helper did not get ready.
  static std::unique_ptr<TestWindows> start(const XDisplay& display, const QStringList& specs,
                                            double tone = 0) {
    std::unique_ptr<TestWindows> w(new TestWindows);
    QStringList arguments;
    if (tone > 0)
      arguments << "--tone" << QString::number(tone);
    for (const QString& s : specs)
      arguments << "--window" << s;
    w->process_ = ChildProcess::start(TARVI_BUILD_DIR "/tests/helpers/tarvi-test-windows",
                                      XDisplay::strings(arguments),
                                      {.env = display.env(), .input = true, .output = true});
    if (!w->process_)
      return nullptr;
    const QString line = w->read_line(10000);
    if (!line.startsWith("ready"))
      return nullptr;
    for (const QString& id : line.split(' ').mid(1))
      w->ids_.push_back(id.toUInt());
    return w;
  }
  // The same, started outside this process's tree (its parent is not this process), as a
  // program the user started would be; it takes no commands and ends when this is dropped.
  static std::unique_ptr<TestWindows> start_detached(const XDisplay& display,
                                                     const QStringList& specs, double tone = 0) {
    std::unique_ptr<TestWindows> w(new TestWindows);
    QStringList arguments{"--stay", "1"};
    if (tone > 0)
      arguments << "--tone" << QString::number(tone);
    for (const QString& s : specs)
      arguments << "--window" << s;
    const QString out = QDir::temp().filePath(
        QString("tarvi-test-windows-%1-%2.out").arg(getpid()).arg(quintptr(w.get())));
    QFile::remove(out);
    const int out_fd =
        ::open(out.toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out_fd < 0)
      return nullptr;
    const pid_t pid =
        ChildProcess::start_detached(TARVI_BUILD_DIR "/tests/helpers/tarvi-test-windows",
                                     XDisplay::strings(arguments), display.env(), out_fd);
    ::close(out_fd);
    if (pid <= 0)
      return nullptr;
    w->detached_pid_ = pid;
    QFile file(out);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    QString line;
    while (!line.endsWith('\n') && std::chrono::steady_clock::now() < end) {
      QThread::msleep(20);
      if (file.open(QIODevice::ReadOnly)) {
        line = QString::fromUtf8(file.readLine());
        file.close();
      }
    }
    QFile::remove(out);
    if (!line.startsWith("ready"))
      return nullptr;
    for (const QString& id : line.trimmed().split(' ').mid(1))
      w->ids_.push_back(id.toUInt());
    return w;
  }

  ~TestWindows() {
    if (detached_pid_) {
      ::kill(pid_t(detached_pid_), SIGTERM);
      return;
    }
    process_->write("quit\n");
    if (!process_->wait(std::chrono::seconds(2)))
      process_->end(std::chrono::seconds(1));
  }

  const std::vector<xcb_window_t>& ids() const { return ids_; }
  qint64 pid() const { return process_ ? process_->pid() : detached_pid_; }
  // "resize I W H", "destroy I", "draw I"; true once the helper did it.
  bool command(const QString& line) {
    process_->write((line + "\n").toStdString());
    return read_line(5000) == "done";
  }
  // The pattern's texel, as B, G, R.
  static void texel(int window, int x, int y, uint8_t out[3]) {
    out[0] = uint8_t(x + 3 * window);
    out[1] = uint8_t(y);
    out[2] = uint8_t(x * y + window);
  }

private:
  TestWindows() = default;
  QString read_line(int ms) {
    return QString::fromStdString(process_->read_line(std::chrono::milliseconds(ms))).trimmed();
  }
  std::unique_ptr<ChildProcess> process_;
  qint64 detached_pid_ = 0;
  std::vector<xcb_window_t> ids_;
};

} // namespace tarvi_test
