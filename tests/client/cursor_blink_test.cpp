// The text cursor blinks while the user works and stays lit once they leave the program alone.
#include "client/src/app/cursor_blink.h"
#include "tests/client/qt_app.h"

#include <QGuiApplication>
#include <QInputDevice>
#include <QKeyEvent>
#include <QPointingDevice>
#include <QStyleHints>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tarvi_client::app::CursorBlinkTimeout;

int flash_time() {
  return QGuiApplication::styleHints()->cursorFlashTime();
}

// The events come from devices of the test's own: Qt's default ones, made on first use, would
// outlive the application object.
struct Devices {
  QInputDevice keyboard{"keyboard", 1, QInputDevice::DeviceType::Keyboard};
  QPointingDevice mouse{"mouse",
                        2,
                        QInputDevice::DeviceType::Mouse,
                        QPointingDevice::PointerType::Generic,
                        QInputDevice::Capability::Position,
                        1,
                        3};

  void key(QObject& to) {
    QKeyEvent event(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 0, 0, 0, "a", false, 1, &keyboard);
    QCoreApplication::sendEvent(&to, &event);
  }
  void click(QObject& to) {
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier, &mouse);
    QCoreApplication::sendEvent(&to, &event);
  }
};

TEST(CursorBlinkTimeout, StopsBlinkingWhenLeftAloneAndBlinksAgainAtAKeyOrAClick) {
  tarvi_test::qt_app();
  QGuiApplication::styleHints()->setCursorFlashTime(1000);
  QWindow window;
  Devices devices;
  {
    CursorBlinkTimeout blink(100ms);
    EXPECT_EQ(flash_time(), 1000);
    EXPECT_TRUE(QTest::qWaitFor([] { return flash_time() == 0; }, 2000));

    devices.key(window);
    EXPECT_EQ(flash_time(), 1000);
    EXPECT_TRUE(QTest::qWaitFor([] { return flash_time() == 0; }, 2000));

    devices.click(window);
    EXPECT_EQ(flash_time(), 1000);
    // Other events, such as the window's own updates, are not the user's work.
    QEvent update(QEvent::UpdateRequest);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          QCoreApplication::sendEvent(&window, &update);
          return flash_time() == 0;
        },
        2000));
  }
  // Gone, it leaves the platform's blinking.
  EXPECT_EQ(flash_time(), 1000);
}

TEST(CursorBlinkTimeout, LeavesACursorThatDoesNotBlinkAlone) {
  tarvi_test::qt_app();
  QGuiApplication::styleHints()->setCursorFlashTime(0);
  QWindow window;
  Devices devices;
  {
    CursorBlinkTimeout blink(50ms);
    devices.key(window);
    EXPECT_EQ(flash_time(), 0);
    QTest::qWait(100);
    EXPECT_EQ(flash_time(), 0);
  }
  EXPECT_EQ(flash_time(), 0);
  QGuiApplication::styleHints()->setCursorFlashTime(1000);
}

} // namespace
