// A window with one piece of QML in it, for tests of the UI components: loads QML text that
// imports the program's own module, drives the pointer and the keys, reads the accessibility
// tree and grabs pictures. Any warning that Qt or QML prints during a test fails it.
#pragma once

#include "client/src/app/ui_setup.h"

#include <QAccessible>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(TarviPlugin)

namespace tarvi_test {

inline std::mutex& warnings_lock() {
  static std::mutex lock;
  return lock;
}

// Guarded by warnings_lock(): Qt may print from its own threads.
inline std::vector<std::string>& warnings() {
  static std::vector<std::string> list;
  return list;
}

inline void record_message(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg || type == QtInfoMsg)
    return;
  std::lock_guard guard(warnings_lock());
  warnings().push_back(text.toStdString());
}

inline std::vector<std::string> take_warnings() {
  std::lock_guard guard(warnings_lock());
  return std::exchange(warnings(), {});
}

// The application lives for the whole test program; gtest_main owns main().
inline QGuiApplication& app() {
  static int argc = 1;
  static char name[] = "tarvi-ui-test";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // No GPU here: the software renderer draws every item, shapes included.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qInstallMessageHandler(record_message);
    auto* a = new QGuiApplication(argc, argv);
    // The program's own style and accessibility layer, as its start-up sets them.
    tarvi_client::app::prepare_ui();
    QAccessible::setActive(true);
    return a;
  }();
  return *instance;
}

// Fails a test on any warning printed while it ran.
class QmlTest : public ::testing::Test {
protected:
  void SetUp() override {
    app();
    take_warnings();
  }
  void TearDown() override {
    for (const auto& w : take_warnings())
      ADD_FAILURE() << "warning: " << w;
  }
};

class Scene {
public:
  explicit Scene(QSize size = {400, 200}) {
    app();
    engine_ = std::make_unique<QQmlEngine>();
    // The module's qmldir lies at qrc:/Tarvi/qmldir.
    engine_->addImportPath(QStringLiteral("qrc:/"));
    window_ = std::make_unique<QQuickWindow>();
    window_->setColor(QColor("#15161c"));
    window_->resize(size);
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  ~Scene() {
    delete root_;
    window_.reset();
    engine_.reset();
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Loads QML text (imports added in front) as the window's content; nullptr on errors.
  QQuickItem* load(const QString& body) {
    QQmlComponent component(engine_.get());
    component.setData(("import QtQuick\nimport Tarvi\n" + body).toUtf8(),
                      QUrl("qrc:/tarvi-test/Scene.qml"));
    for (const auto& e : component.errors())
      ADD_FAILURE() << e.toString().toStdString();
    QObject* object = component.create();
    root_ = qobject_cast<QQuickItem*>(object);
    if (!root_) {
      delete object;
      ADD_FAILURE() << "the QML is not an item";
      return nullptr;
    }
    root_->setParentItem(window_->contentItem());
    settle();
    return root_;
  }

  QQuickWindow* window() { return window_.get(); }
  QQuickItem* root() { return root_; }

  // An item by its object name, among the QObject children and the visual children (where
  // repeaters put their rows).
  template <typename T = QQuickItem> T* find(const char* name) {
    T* found = find_in<T>(root_, name);
    EXPECT_TRUE(found) << "no item " << name;
    return found;
  }

  // Lets bindings, loaders and animations run their course.
  void settle(int ms = 0) {
    QCoreApplication::processEvents();
    if (ms > 0)
      QTest::qWait(ms);
    QCoreApplication::processEvents();
  }

  QPoint centre(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  }
  void hover(QQuickItem* item) { hover(centre(item)); }
  void hover(QPoint at) {
    QTest::mouseMove(window_.get(), at);
    settle(150);
  }
  void click(QQuickItem* item) { click(centre(item)); }
  void click(QPoint at) {
    QTest::mouseClick(window_.get(), Qt::LeftButton, {}, at);
    settle();
  }
  void key(int key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(window_.get(), Qt::Key(key), modifiers);
    settle();
  }

  QImage grab() {
    settle(150);
    return window_->grabWindow();
  }

  // Saves a picture for a person to look at, under the build folder.
  void save(const QString& name) {
    QDir dir(QStringLiteral(TARVI_BUILD_DIR "/artifacts/screenshots"));
    dir.mkpath(".");
    QImage image = grab();
    EXPECT_TRUE(image.save(dir.filePath(name + ".png")));
  }

private:
  template <typename T> static T* find_in(QQuickItem* item, const char* name) {
    if (!item)
      return nullptr;
    if (item->objectName() == name)
      if (auto* found = qobject_cast<T*>(item))
        return found;
    if (auto* found = item->findChild<T*>(name))
      return found;
    for (auto* child : item->childItems())
      if (auto* found = find_in<T>(child, name))
        return found;
    return nullptr;
  }

  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> window_;
  QQuickItem* root_ = nullptr;
};

// The accessibility node of an item (nullptr when it is not in the tree).
inline QAccessibleInterface* accessible(QQuickItem* item) {
  if (!item || !item->isVisible())
    return nullptr;
  auto* iface = QAccessible::queryAccessibleInterface(item);
  if (!iface || !iface->isValid())
    return nullptr;
  return iface;
}

// Every node of the accessibility tree below (and including) a node, in tree order.
inline void collect(QAccessibleInterface* node, std::vector<QAccessibleInterface*>& out) {
  if (!node)
    return;
  out.push_back(node);
  for (int i = 0; i < node->childCount(); ++i)
    collect(node->child(i), out);
}

// The nodes of an item and everything below it, in tree order, as the window's accessibility
// tree holds them (so ignored items and their flags count as a screen reader sees them).
inline std::vector<QAccessibleInterface*> tree(QQuickItem* item) {
  std::vector<QAccessibleInterface*> all;
  if (!item || !item->window())
    return all;
  collect(QAccessible::queryAccessibleInterface(item->window()), all);
  std::vector<QAccessibleInterface*> out;
  for (auto* node : all) {
    auto* of = qobject_cast<QQuickItem*>(node->object());
    if (of && (of == item || item->isAncestorOf(of)))
      out.push_back(node);
  }
  return out;
}

// Every item below an item, depth first.
inline void descendants(QQuickItem* item, std::vector<QQuickItem*>& out) {
  for (auto* child : item->childItems()) {
    out.push_back(child);
    descendants(child, out);
  }
}

inline std::vector<QQuickItem*> descendants(QQuickItem* item) {
  std::vector<QQuickItem*> out;
  descendants(item, out);
  return out;
}

// Role and label of every node below an item, "role:label", in tree order.
inline std::vector<std::string> outline(QQuickItem* item) {
  std::vector<std::string> out;
  for (auto* node : tree(item)) {
    out.push_back(std::to_string(int(node->role())) + ":" +
                  node->text(QAccessible::Name).toStdString());
  }
  return out;
}

inline std::string role_label(QAccessible::Role role, const char* label) {
  return std::to_string(int(role)) + ":" + label;
}

inline bool press(QAccessibleInterface* node) {
  if (!node || !node->actionInterface())
    return false;
  node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  return true;
}

// A colour property of an item, "color" unless named.
inline QColor colour_of(QObject* item, const char* property = "color") {
  return item->property(property).value<QColor>();
}

inline QColor pixel(const QImage& image, QPointF at) {
  return image.pixelColor(at.toPoint());
}

} // namespace tarvi_test
