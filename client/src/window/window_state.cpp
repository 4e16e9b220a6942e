/*
 * Gives the window its starting lists and device choices, and turns the core's scroll calls into
 * signals that QML follows.
 */
#include "client/src/window/window_state.h"

#include <QQmlEngine>

namespace tarvi_client::app {

WindowState::WindowState(QObject* parent) : QObject(parent) {
  // The window starts with empty lists, so that QML never sees a null model.
  write_channels(std::make_shared<rooms::ChannelListModel>());
  write_voice_channels(std::make_shared<rooms::VoiceChannelListModel>());
  write_messages(std::make_shared<rooms::MessageListModel>());
  write_share_sources(std::make_shared<rooms::ShareSourceListModel>());
  // Set without a signal, as nobody can be connected yet. QML can read `names` and `current`
  // before the first device list is written.
  microphones_ = speakers_ = QVariantMap{{"names", QStringList{}}, {"current", 0}};
}

WindowState::~WindowState() = default;

void WindowState::keep_cpp_owned(QObject* model) {
  if (model)
    QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
}

void WindowState::keep_messages_at_bottom() {
  if (stick_to_bottom_)
    emit scroll_to_bottom_requested();
}

void WindowState::scroll_messages_to_bottom() {
  // Set first, so that a receiver of the signal already reads the flag as true.
  write_stick_to_bottom(true);
  emit scroll_to_bottom_requested();
}

void WindowState::scroll_message_into_view(int row) {
  emit scroll_row_into_view_requested(row);
}

} // namespace tarvi_client::app
