/*
 * Stops the text cursor's blinking after a spell without input. An application-wide event filter
 * restarts a single-shot timer on key, mouse press, touch, input-method and focus events, and
 * restores the flash time if the timer had set it to 0.
 */
#include "client/src/app/cursor_blink.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

namespace tarvi_client::app {

CursorBlinkTimeout::CursorBlinkTimeout(std::chrono::milliseconds idle)
    : flash_ms_(QGuiApplication::styleHints()->cursorFlashTime()) {
  // With blinking already off, neither timer nor filter starts, and the destructor leaves the hint
  // alone.
  if (flash_ms_ <= 0)
    return;
  idle_.setSingleShot(true);
  idle_.setInterval(idle);
  // A period of 0 stops Qt's blinking at once and leaves the cursor lit.
  QObject::connect(&idle_, &QTimer::timeout, this,
                   [] { QGuiApplication::styleHints()->setCursorFlashTime(0); });
  QCoreApplication::instance()->installEventFilter(this);
  idle_.start();
}

CursorBlinkTimeout::~CursorBlinkTimeout() {
  if (flash_ms_ > 0)
    QGuiApplication::styleHints()->setCursorFlashTime(flash_ms_);
}

bool CursorBlinkTimeout::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
  case QEvent::KeyPress:
  case QEvent::MouseButtonPress:
  case QEvent::TouchBegin:
  case QEvent::InputMethod:
  case QEvent::FocusIn:
    wake();
    break;
  default:
    break;
  }
  // False lets the event go on to its receiver.
  return false;
}

void CursorBlinkTimeout::wake() {
  if (QGuiApplication::styleHints()->cursorFlashTime() != flash_ms_)
    QGuiApplication::styleHints()->setCursorFlashTime(flash_ms_);
  idle_.start();
}

} // namespace tarvi_client::app
