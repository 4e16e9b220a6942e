// select_room, post_message and fetch_older_messages: the text rooms and the composer.
#include "client/src/app/chat_text.h"
#include "client/src/app/handlers.h"
#include "client/src/app/unsent_posts.h"
#include "client/src/rooms/unicode_text.h"

namespace tarvi_client::app {

namespace wire = tarvi_common::wire;

namespace {

void select_room(App& app, int row) {
  if (!app.model || row < 0)
    return;
  rooms::select_room(*app.model, app.window(), static_cast<std::size_t>(row), app.message_sender());
  restore_unsent_posts(app, false);
}

bool post_message(App& app, const QString& typed) {
  if (!app.model || !app.model->has_selection())
    return false;
  WindowState& w = app.window();
  const std::string received = typed.toStdString();
  const std::optional<std::string> text = clean_chat_text(received);
  if (!text) {
    const bool only_white_space = rooms::trim_white_space(received).empty();
    w.write_composer_notice(
        only_white_space ? QString()
                         : QString::fromStdString(wire::display_text(wire::Refusal::BadMessage)));
    return false;
  }
  w.write_composer_notice({});
  // A message the network side never took is not sent: the composer keeps it. One it took
  // waits for the server's answer, and comes back when the connection is lost first.
  wire::ClientMessage::Post post{app.model->text_rooms[app.model->selected].id, *text};
  if (!app.send_message(post))
    return false;
  app.model->unanswered.sent(std::move(post));
  return true;
}

void fetch_older_messages(App& app) {
  if (app.model)
    rooms::fetch_older_messages(*app.model, app.message_sender());
}

} // namespace

void install_chat_handlers(WindowState& window, const std::shared_ptr<AppCell>& cell) {
  window.handlers.select_room.install(
      [cell](int row) { cell->run([row](App& app) { select_room(app, row); }); });
  window.handlers.post_message.install([cell](const QString& text) {
    // Raised while App is in use, the text stays in the composer.
    return !cell->busy() && post_message(*cell->borrow(), text);
  });
  window.handlers.fetch_older_messages.install([cell] { cell->run(fetch_older_messages); });
}

} // namespace tarvi_client::app
