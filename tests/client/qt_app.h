#pragma once
// One QGuiApplication for a test program, made on first use.
#include <QGuiApplication>

namespace tarvi_test {

inline QGuiApplication& qt_app() {
  static int argc = 1;
  static char name[] = "tarvi-test";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
  return app;
}

} // namespace tarvi_test
