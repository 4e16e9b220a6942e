/*
 * Makes the QML main window and runs the event loop for it. create_main_window needs the
 * application object first, then builds the window's state and the engine, loads the QML with the
 * state as its `core` property and hands everything to a MainWindow. run shows the window and
 * returns when the loop ends.
 */
#include "client/src/app/main_window.h"

#include "client/src/app/ui_setup.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QVariant>
#include <QtQml/qqmlextensionplugin.h>

// Pulls in the statically linked QML plugin, which the linker could otherwise leave out.
Q_IMPORT_QML_PLUGIN(TarviPlugin)

namespace tarvi_client::app {
namespace {

// The program reads no arguments; Qt gets its name alone. Both outlive the application.
int qt_argc = 1;
// A writable array, since Qt takes argv as pointers to non-const characters.
char qt_name[] = "tarvi";
char* qt_argv[] = {qt_name, nullptr};

void ensure_application() {
  if (QCoreApplication::instance())
    return;
  // Lives until the process ends; the process ends without destructors.
  static QGuiApplication application(qt_argc, qt_argv);
}

} // namespace

// CursorBlinkTimeout needs the application object, so it must exist before a MainWindow is made.
MainWindow::MainWindow(std::unique_ptr<WindowState> state,
                       std::unique_ptr<QQmlApplicationEngine> engine, QQuickWindow* window)
    : state_(std::move(state)), blink_(std::make_unique<CursorBlinkTimeout>()),
      engine_(std::move(engine)), window_(window) {}

MainWindow::~MainWindow() {
  // The engine takes the QML objects with it while the state they refer to still exists; the other
  // way round they would be left with a dangling `core`.
  engine_.reset();
  state_.reset();
}

tarvi::Result<> MainWindow::run() {
  window_->show();
  if (!window_->isVisible())
    return tarvi::fail("the window can't be shown");
  int status = QGuiApplication::exec();
  if (status != 0)
    return tarvi::fail("the event loop ended with status " + std::to_string(status));
  window_->hide();
  return {};
}

tarvi::Result<std::shared_ptr<MainWindow>> create_main_window() {
  ensure_application();
  prepare_ui();
  auto state = std::make_unique<WindowState>();
  auto engine = std::make_unique<QQmlApplicationEngine>();
  add_source_pictures(*engine, *state);
  QString errors;
  QObject::connect(engine.get(), &QQmlApplicationEngine::warnings, engine.get(),
                   [&errors](const QList<QQmlError>& warnings) {
                     for (const auto& warning : warnings)
                       errors += (errors.isEmpty() ? "" : "; ") + warning.toString();
                   });
  engine->addImportPath(QStringLiteral("qrc:/")); // the Tarvi module's qmldir is qrc:/Tarvi/qmldir
  // The QML side gets a plain pointer; `state` keeps the ownership.
  engine->setInitialProperties({{"core", QVariant::fromValue<QObject*>(state.get())}});
  engine->load(QUrl(QStringLiteral("qrc:/Tarvi/main/MainWindow.qml")));
  // The lambda writes to the local `errors`, so it must be disconnected before this function
  // returns.
  QObject::disconnect(engine.get(), &QQmlApplicationEngine::warnings, nullptr, nullptr);
  auto roots = engine->rootObjects();
  // load returns nothing; a failure shows in the missing root object, and the collected warnings
  // say why.
  if (roots.isEmpty())
    return tarvi::fail("the main window can't be made: " +
                       (errors.isEmpty() ? QStringLiteral("no window") : errors).toStdString());
  auto* window = qobject_cast<QQuickWindow*>(roots.first());
  if (!window)
    return tarvi::fail("the main window can't be made: MainWindow is no window");
  return std::make_shared<MainWindow>(std::move(state), std::move(engine), window);
}

} // namespace tarvi_client::app
