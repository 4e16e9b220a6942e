// The message side of the server model: selecting a room, fetching its history and showing
// its messages.
#include "client/src/rooms/message_rows.h"
#include "client/src/rooms/server_model.h"
#include "client/src/window/window_state.h"

#include <algorithm>

namespace tarvi_client::rooms {

// Keeps the held messages of each text room and the visible rows in step. Selecting a room sets
// model.selected before anything else, because the later steps all work on the selected room; it
// then shows what is held and asks for history if none was loaded. The answer comes back through
// apply_history and single new messages through apply_posted; both merge into by_id first and
// touch the message rows only for the selected room. Rows are then rebuilt, put in front or
// appended, whichever the change allows.
void select_room(ServerModel& model, app::WindowState& window, std::size_t index,
                 const SendMessage& send) {
  if (index >= model.text_rooms.size())
    return;
  model.selected = index;
  RoomMessages& room = model.selected_room();
  room.unread = false;
  update_text_room_row(model, index);
  window.write_selected_channel(static_cast<int>(index));
  build_message_rows(model, window);
  window.scroll_messages_to_bottom();
  if (room.state == HistoryState::NotLoaded)
    fetch_older_messages(model, send);
}

// The loading flag is set before sending, so further calls send nothing until apply_history clears
// it.
void fetch_older_messages(ServerModel& model, const SendMessage& send) {
  if (!model.has_selection())
    return;
  RoomMessages& room = model.selected_room();
  if (room.state == HistoryState::Complete || room.loading)
    return;
  room.loading = true;
  // Stays empty for a room that was never loaded, even if it already holds posted messages, so the
  // first request names no limit. A room in state MoreOlder whose lowest id is 40 asks with before
  // = 40.
  std::optional<int64_t> before;
  if (room.state == HistoryState::MoreOlder && !room.by_id.empty())
    before = room.by_id.begin()->first;
  send(wire::ClientMessage::FetchHistory{model.text_rooms[model.selected].id, before});
}

// Needs a selection, since selected_room() throws without one. The loaded flag follows the state
// and not the map: posted messages alone do not make a room loaded.
void build_message_rows(ServerModel& model, app::WindowState& window) {
  RoomMessages& room = model.selected_room();
  window.write_messages_loaded(room.state != HistoryState::NotLoaded);
  window.write_has_older_messages(room.state == HistoryState::MoreOlder);
  model.message_rows->replace_all(build_rows(room.by_id));
}

// Expects the new messages to be in by_id already while the rows still show the former ones. With
// added = 50, rows 0 to 49 are inserted and row 50, the former first, is rewritten because it now
// has a predecessor and may lose its day or header.
void refresh_message_rows(ServerModel& model, app::WindowState& window, std::size_t added) {
  RoomMessages& room = model.selected_room();
  MessageListModel& rows = *model.message_rows;
  const wire::ChatMessage* previous = nullptr;
  std::size_t i = 0;
  for (auto it = room.by_id.begin(); it != room.by_id.end() && i <= added; ++it, ++i) {
    MessageItem item = build_message_row(it->second, previous);
    if (i < added)
      rows.insert(i, std::move(item));
    else if (i < rows.count())
      rows.set_row(i, std::move(item));
    previous = &it->second;
  }
  window.write_has_older_messages(room.state == HistoryState::MoreOlder);

  // Keep the rows in view where they were; the list follows its end by itself otherwise.
  if (window.stick_to_bottom())
    return;
  // Subtracting added gives the row count before the insertion; the lower bound of 1 avoids a
  // division by zero when there were no rows.
  const float shown_before = std::max(static_cast<float>(rows.count() - added), 1.0f);
  const float row_height = static_cast<float>(window.message_list_height()) / shown_before;
  // Acts only when the list is scrolled by less than one average row. With a height of 2000 and 20
  // former rows the average is 100: an offset of -30 qualifies and, for added = 50, becomes -5100,
  // while -250 is left alone.
  if (row_height > -static_cast<float>(window.message_list_offset())) {
    window.write_message_list_offset(-row_height * static_cast<float>(added + 1));
    window.scroll_message_into_view(static_cast<int>(added));
  }
}

void apply_history(ServerModel& model, app::WindowState& window,
                   wire::ServerMessage::History history) {
  RoomMessages& room = model.room_messages[history.room];
  // State, size and oldest id are taken before the merge, which changes all three; the choice of
  // how to update the rows depends on the former values.
  const HistoryState was = room.state;
  const std::size_t count_before = room.by_id.size();
  const std::optional<int64_t> oldest_before =
      room.by_id.empty() ? std::nullopt : std::optional(room.by_id.begin()->first);
  // Rows can be put in front only when the batch holds nothing but older, new messages.
  bool only_older = true;
  for (wire::ChatMessage& message : history.messages) {
    // With 40 as the oldest held id, a batch of 38 and 39 can go in front; one that contains 40
    // replaces a shown message and needs a rebuild.
    if (oldest_before && message.id >= *oldest_before)
      only_older = false;
    const int64_t id = message.id;
    room.by_id.insert_or_assign(id, std::move(message));
  }
  room.state = history.more ? HistoryState::MoreOlder : HistoryState::Complete;
  room.loading = false;

  if (!model.has_selection() || model.text_rooms[model.selected].id != history.room)
    return;
  // A first load rebuilds and goes to the newest message. Later batches are put in front only if
  // the rows matched the held messages one for one before the merge; otherwise the insert
  // positions would be wrong and everything is rebuilt.
  if (was == HistoryState::NotLoaded) {
    build_message_rows(model, window);
    window.scroll_messages_to_bottom();
  } else if (!only_older || model.message_rows->count() != count_before) {
    build_message_rows(model, window);
  } else {
    // The growth of the map counts distinct ids, so an id repeated within the batch is not counted
    // twice.
    refresh_message_rows(model, window, room.by_id.size() - count_before);
  }
}

void apply_posted(ServerModel& model, app::WindowState& window, wire::ChatMessage message) {
  // Done before the room lookup, so an own post is marked as answered even if its room is not in
  // the list.
  if (message.author.id == model.me.id)
    model.unanswered.answered(message.room, message.text);
  auto text_room = std::find_if(model.text_rooms.begin(), model.text_rooms.end(),
                                [&](const wire::Room& r) { return r.id == message.room; });
  if (text_room == model.text_rooms.end())
    return;
  const std::size_t index = static_cast<std::size_t>(text_room - model.text_rooms.begin());
  RoomMessages& room = model.room_messages[message.room];
  // Must be worked out before the insertion, after which the message itself could be the last
  // entry.
  const bool newest = room.by_id.empty() || message.id >= room.by_id.rbegin()->first;
  const int64_t id = message.id;
  const bool replaced = !room.by_id.insert_or_assign(id, std::move(message)).second;

  if (index != model.selected) {
    room.unread = true;
    update_text_room_row(model, index);
    return;
  }
  // A message that sorts before the newest one lands between existing rows and changes the
  // predecessor of the next, so appending is not enough.
  if (!replaced) {
    if (newest)
      model.message_rows->append(append_message_row(room.by_id));
    else
      build_message_rows(model, window);
  }
  window.keep_messages_at_bottom();
}

} // namespace tarvi_client::rooms
