#pragma once
// The text cursor blinks while the user works with the program and stays lit once they have left
// it alone for a while, as GTK's does. Qt's cursor blinks for as long as a field has focus, and
// each blink redraws the window: on a window drawn by the processor, a few per cent of a core for
// a program nobody is using, twice what a quiet voice room costs.
#include <QObject>
#include <QTimer>
#include <chrono>

namespace tarvi_client::app {

class CursorBlinkTimeout : public QObject {
public:
  // Watches the application's input from now on; `idle` is how long the cursor blinks after
  // the last key press, click or change of focus. Needs the application object.
  explicit CursorBlinkTimeout(std::chrono::milliseconds idle = std::chrono::seconds(10));
  // Leaves the cursor blinking as the platform has it.
  ~CursorBlinkTimeout() override;
  CursorBlinkTimeout(const CursorBlinkTimeout&) = delete;
  CursorBlinkTimeout& operator=(const CursorBlinkTimeout&) = delete;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void wake();

  int flash_ms_; // the platform's blink period; 0: it doesn't blink, and nothing is done
  QTimer idle_;
};

} // namespace tarvi_client::app
