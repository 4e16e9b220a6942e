// The real main window on the real window object, with every callback recorded in place of
// the core's handlers, sample rooms and messages to fill it, and the pointer, keys, the
// accessibility tree and pictures at hand.
#pragma once

#include "client/src/window/row_items.h"
#include "client/src/window/window_state.h"
#include "tests/ui/qml_scene.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace tarvi_test {

using tarvi_client::app::WindowState;
namespace rooms = tarvi_client::rooms;

// The callbacks the window raised, in order, as "name" or "name(argument)".
class CallLog {
public:
  explicit CallLog(WindowState& core) {
    auto& h = core.handlers;
    h.connect.install([this](bool s) { add("connect", s); });
    h.trust_server.install([this] { add("trust_server"); });
    h.log_out.install([this] { add("log_out"); });
    h.select_room.install([this](int i) { add("select_room", i); });
    h.post_message.install([this](QString t) {
      add("post_message", t.toStdString());
      return accept_posts;
    });
    h.fetch_older_messages.install([this] { add("fetch_older_messages"); });
    h.join_voice.install([this](int i) { add("join_voice", i); });
    h.leave_voice.install([this] { add("leave_voice"); });
    h.toggle_mute.install([this] { add("toggle_mute"); });
    h.toggle_deafen.install([this] { add("toggle_deafen"); });
    h.refresh_devices.install([this] { add("refresh_devices"); });
    h.choose_microphone.install([this](int i) { add("choose_microphone", i); });
    h.choose_speakers.install([this](int i) { add("choose_speakers", i); });
    h.set_keep_noise.install([this](bool b) { add("set_keep_noise", b); });
    h.watch_member.install([this](int p) { add("watch_member", p); });
    h.stop_watching.install([this] { add("stop_watching"); });
    h.stage_moved.install([this] { add("stage_moved"); });
    h.toggle_full_screen.install([this] { add("toggle_full_screen"); });
    h.set_watch_volume.install([this](double v) {
      volumes.push_back(v);
      add("set_watch_volume");
    });
    h.choose_watch_size.install([this](int i) { add("choose_watch_size", i); });
    h.choose_watch_fps.install([this](int i) { add("choose_watch_fps", i); });
    h.refresh_share_sources.install([this] { add("refresh_share_sources"); });
    h.close_share_dialog.install([this] { add("close_share_dialog"); });
    h.start_share.install([this] { add("start_share"); });
    h.stop_sharing.install([this] { add("stop_sharing"); });
    h.set_share_fps.install([this](int i) { add("set_share_fps", i); });
    h.set_share_mbps.install([this](int i) { add("set_share_mbps", i); });
    h.set_share_sound.install([this](bool b) { add("set_share_sound", b); });
    h.is_link.install([this](QString t) {
      add("is_link", t.toStdString());
      return t.startsWith("https://");
    });
  }

  // Every call since the last take, without the stage's placement calls unless asked.
  std::vector<std::string> take(bool with_stage_moved = false) {
    std::vector<std::string> out;
    for (auto& c : calls)
      if (with_stage_moved || c != "stage_moved")
        out.push_back(c);
    calls.clear();
    return out;
  }

  std::vector<std::string> calls;
  std::vector<double> volumes;
  bool accept_posts = true;

private:
  void add(const std::string& name) { calls.push_back(name); }
  void add(const std::string& name, bool b) { add(name + (b ? "(true)" : "(false)")); }
  void add(const std::string& name, int i) { add(name + "(" + std::to_string(i) + ")"); }
  void add(const std::string& name, const std::string& t) { add(name + "(" + t + ")"); }
};

class MainWindowScene {
public:
  explicit MainWindowScene(QSize size = {1180, 760}) : log(core) {
    app();
    engine_.addImportPath(QStringLiteral("qrc:/"));
    tarvi_client::app::add_source_pictures(engine_, core);
    engine_.setInitialProperties(
        QVariantMap{{"core", QVariant::fromValue(static_cast<QObject*>(&core))}});
    engine_.load(QUrl(QStringLiteral("qrc:/Tarvi/main/MainWindow.qml")));
    if (engine_.rootObjects().isEmpty()) {
      ADD_FAILURE() << "the main window was not made";
      return;
    }
    window_ = qobject_cast<QQuickWindow*>(engine_.rootObjects().first());
    window_->resize(size);
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_));
    settle();
  }

  QQuickWindow* window() { return window_; }
  QQuickItem* root() { return window_ ? window_->contentItem() : nullptr; }

  // An item by its object name; nullptr (without a failure) when there is none.
  QQuickItem* maybe(const char* name) { return find_in(root(), name); }
  QQuickItem* find(const char* name) {
    QQuickItem* found = maybe(name);
    EXPECT_TRUE(found) << "no item " << name;
    return found;
  }
  bool exists(const char* name) { return maybe(name) != nullptr; }

  // Lets bindings and loaders run, and pieces that were dropped go.
  void settle(int ms = 0) {
    // Lists count their rows when they are polished, and dropped pieces go in a turn of a
    // real event loop.
    QCoreApplication::processEvents();
    QQuickTest::qWaitForPolish(window_, 1000);
    QTest::qWait(std::max(ms, 5));
    QQuickTest::qWaitForPolish(window_, 1000);
  }
  void resize(int width, int height) {
    window_->resize(width, height);
    settle();
  }

  QPoint centre(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  }
  void click(QQuickItem* item) {
    QTest::mouseClick(window_, Qt::LeftButton, {}, centre(item));
    settle();
  }
  void click(QPoint at) {
    QTest::mouseClick(window_, Qt::LeftButton, {}, at);
    settle();
  }
  void key(int key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(window_, Qt::Key(key), modifiers);
    settle();
  }
  void type(const QString& text) {
    for (QChar c : text)
      QTest::keyClick(window_, c.toLatin1());
    settle();
  }

  // Geometry of an item in the window: x, y, width, height.
  QRectF rect(QQuickItem* item) {
    return QRectF(item->mapToScene(QPointF(0, 0)), QSizeF(item->width(), item->height()));
  }

  void save(const QString& name) {
    QDir dir(QStringLiteral(TARVI_BUILD_DIR "/artifacts/screenshots"));
    dir.mkpath(".");
    settle(200);
    EXPECT_TRUE(window_->grabWindow().save(dir.filePath(name + ".png")));
  }

  // Logs in to "chat.example.org" as ada with three text rooms.
  void log_in() {
    core.write_server_name("chat.example.org");
    core.write_account_name("ada");
    core.write_channels(std::make_shared<rooms::ChannelListModel>());
    core.channels()->replace_all({{"general", false}, {"random", true}, {"builds", false}});
    core.write_selected_channel(0);
    core.write_messages_loaded(true);
    core.write_logged_in(true);
    settle();
  }

  void add_voice_rooms(bool joined) {
    auto lounge = std::make_shared<rooms::VoiceMemberListModel>();
    lounge->replace_all({{"AD", "ada", QColor("#7c8cff"), 1, false, false, false, true, false},
                         {"BO", "bob", QColor("#4fc3a1"), 2, false, true, true, false, false},
                         {"CY", "cyd", QColor("#e0a458"), 3, true, true, false, false, false}});
    auto quiet = std::make_shared<rooms::VoiceMemberListModel>();
    core.voice_channels()->replace_all({{"Lounge", lounge, joined}, {"Quiet room", quiet, false}});
    if (joined)
      core.write_voice_channel_name("Lounge");
    settle();
  }

private:
  // The application comes first: the engine and the core's objects need it.
  bool app_made_ = (app(), true);

public:
  WindowState core;
  CallLog log;

private:
  static QQuickItem* find_in(QQuickItem* item, const char* name) {
    if (!item)
      return nullptr;
    if (item->objectName() == name)
      return item;
    // A loader that let go of its piece still holds it until it is deleted: skip that one.
    if (qstrcmp(item->metaObject()->className(), "QQuickLoader") == 0)
      return find_in(item->property("item").value<QQuickItem*>(), name);
    for (auto* child : item->childItems())
      if (auto* found = find_in(child, name))
        return found;
    return nullptr;
  }

  QQmlApplicationEngine engine_;
  QQuickWindow* window_ = nullptr;
};

inline rooms::MessageItem message(QString author, QString text, bool header, QString day = {},
                                  QString time = "09:41") {
  return {author, day, author.left(1).toUpper(), text, time, QColor("#7c8cff"), header};
}

} // namespace tarvi_test

// Readable failures for the geometry checks.
inline void PrintTo(const QRectF& r, std::ostream* out) {
  *out << "(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
}
