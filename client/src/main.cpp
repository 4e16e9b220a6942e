// Placeholder start-up; replaced by client_main.
#include "client/src/app/window_state.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TarviPlugin)

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  tarvi_client::app::WindowState core; // the window shows it and raises its callbacks
  QQmlApplicationEngine engine;
  engine.setInitialProperties({{"core", QVariant::fromValue<QObject*>(&core)}});
  engine.addImportPath(QStringLiteral("qrc:/")); // the Tarvi module's qmldir is qrc:/Tarvi/qmldir
  engine.load(QUrl(QStringLiteral("qrc:/Tarvi/main/MainWindow.qml")));
  if (engine.rootObjects().isEmpty()) return 1;
  auto* w = qobject_cast<QWindow*>(engine.rootObjects().first());
  w->show();
  return app.exec();
}
