/*
 * Moves unanswered posts out of the ending session's model into `app.unsent_posts`, and from there
 * into the composer of a later session. Entries carry the server and account id, so a log-in
 * elsewhere leaves them kept. The first function needs the old model still in place, the second
 * the new one with its rooms.
 */
#include "client/src/app/unsent_posts.h"

#include <algorithm>

namespace tarvi_client::app {

std::string keep_unanswered_posts(App& app, const std::string& end_text) {
  if (!app.model || app.model->unanswered.empty())
    return end_text;
  rooms::ServerModel& m = *app.model;
  const std::size_t count = m.unanswered.size();
  rooms::keep_unsent(app.unsent_posts, {m.server, m.me.id, m.unanswered.take()});
  const std::string notice =
      count == 1 ? "Your last message wasn't sent; it will be back in the composer when you "
                   "log in again."
                 : "Your last " + std::to_string(count) +
                       " messages weren't sent; they will be back in the composer when you log "
                       "in again.";
  return end_text.empty() ? notice : end_text + " " + notice;
}

void restore_unsent_posts(App& app, bool after_welcome) {
  if (!app.model || app.unsent_posts.empty())
    return;
  rooms::ServerModel& m = *app.model;
  WindowState& w = app.window();
  // A room that is gone gives `text_rooms.size()`, which the tests below rely on.
  auto index_of = [&](int64_t room) {
    return static_cast<std::size_t>(
        std::find_if(m.text_rooms.begin(), m.text_rooms.end(),
                     [&](const tarvi_common::wire::Room& r) { return r.id == room; }) -
        m.text_rooms.begin());
  };
  // Selecting comes before `selected` is read, so the texts given back are those of the newly
  // selected room.
  if (after_welcome)
    if (auto room = rooms::first_unsent_room(app.unsent_posts, m.server, m.me.id);
        room && index_of(*room) < m.text_rooms.size() && index_of(*room) != m.selected)
      rooms::select_room(m, w, index_of(*room), app.message_sender());
  if (!m.has_selection())
    return; // no text room to post in: they stay kept
  const int64_t selected = m.text_rooms[m.selected].id;
  const std::vector<std::string> texts =
      rooms::take_unsent(app.unsent_posts, m.server, m.me.id, [&](int64_t room) {
        // With rooms 1 and 2 present, 1 selected and texts kept for 1, 2 and 9, a welcome gives
        // back those of 1 and 9; the text for 2 waits until that room is selected.
        return room == selected || (after_welcome && index_of(room) >= m.text_rooms.size());
      });
  if (texts.empty())
    return;
  QString back;
  for (const std::string& text : texts)
    back += (back.isEmpty() ? "" : "\n") + QString::fromStdString(text);
  // Text already typed is kept, below the returned posts.
  if (!w.composer_text().isEmpty())
    back += "\n" + w.composer_text();
  w.write_composer_text(back);
  w.write_composer_notice(
      QString::fromStdString(texts.size() == 1 ? "Your message wasn't sent: the connection was "
                                                 "lost before the server answered."
                                               : "Your messages weren't sent: the connection was "
                                                 "lost before the server answered."));
}

} // namespace tarvi_client::app
