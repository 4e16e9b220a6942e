/*
 * Builds the model from the server's welcome and keeps the channel and member lists in line with
 * it. Changes to members or talking peers are made in Rooms first; update_rooms_model then
 * compares the data with the rows and writes the differences. The vectors voice_rooms and
 * member_rows and the list voice_room_rows share one index, as do text_rooms and text_room_rows,
 * so their order must stay the same. Member changes end by updating the voice channel name on the
 * window.
 */
#include "client/src/rooms/server_model.h"

#include "client/src/rooms/avatar.h"
#include "client/src/window/window_state.h"

#include <algorithm>

namespace tarvi_client::rooms {

// The pointer leads into the members vector and must not be kept across a change to it. An unknown
// peer gives null.
const wire::Member* Rooms::member(uint16_t peer) const {
  auto it = std::find_if(members.begin(), members.end(),
                         [&](const wire::Member& m) { return m.peer == peer; });
  return it == members.end() ? nullptr : &*it;
}

const wire::Member* Rooms::own_member() const {
  return member(own_peer);
}

// Goes from the own peer to its member and from there to the room id. Null when the member is not
// listed or its room is not among the voice rooms.
const wire::Room* Rooms::own_voice_room() const {
  const wire::Member* own = own_member();
  if (!own)
    return nullptr;
  auto it = std::find_if(voice_rooms.begin(), voice_rooms.end(),
                         [&](const wire::Room& r) { return r.id == own->room; });
  return it == voice_rooms.end() ? nullptr : &*it;
}

// Throws std::out_of_range without a selection. The reference stays valid when other rooms are
// added, because map elements do not move.
RoomMessages& ServerModel::selected_room() {
  return room_messages[text_rooms.at(selected).id];
}

ServerModel make_server_model(const wire::ServerMessage::Welcome& welcome) {
  ServerModel model;
  model.me = welcome.me;
  Rooms& rooms = model.rooms;
  std::vector<VoiceChannelItem> voice_rows;
  std::vector<ChannelItem> text_rows;
  for (const wire::Room& room : welcome.rooms) {
    if (room.kind == wire::RoomKind::Voice) {
      rooms.voice_rooms.push_back(room);
      // The channel row and member_rows share this one list, so filling it through member_rows
      // also fills what the row shows.
      auto members = std::make_shared<VoiceMemberListModel>();
      rooms.member_rows.push_back(members);
      voice_rows.push_back({QString::fromStdString(room.name), members, false});
    } else {
      model.text_rooms.push_back(room);
      text_rows.push_back({QString::fromStdString(room.name), false});
    }
  }
  rooms.voice_room_rows = std::make_shared<VoiceChannelListModel>();
  rooms.voice_room_rows->replace_all(std::move(voice_rows));
  rooms.members = welcome.members;
  rooms.own_peer = welcome.my_peer;
  // Comes after the voice rows, members and own peer are set, since it reads them all.
  update_rooms_model(rooms);
  model.text_room_rows = std::make_shared<ChannelListModel>();
  model.text_room_rows->replace_all(std::move(text_rows));
  model.message_rows = std::make_shared<MessageListModel>();
  return model;
}

// Can be called after any change and as often as needed, because it works from the current data
// and not from what changed.
void update_rooms_model(Rooms& rooms) {
  const wire::Room* own_room = rooms.own_voice_room();
  const std::size_t count = std::min(rooms.voice_rooms.size(), rooms.member_rows.size());
  for (std::size_t r = 0; r < count; ++r) {
    const wire::Room& room = rooms.voice_rooms[r];
    VoiceMemberListModel& list = *rooms.member_rows[r];
    // k is the row for the next member of this room and ends as their number. If the rows show A,
    // B, C and only A and C remain, row 1 is rewritten as C, k ends at 2 and the leftover row 2 is
    // removed.
    std::size_t k = 0;
    for (const wire::Member& member : rooms.members) {
      if (member.room != room.id)
        continue;
      // A muted member shows as not talking even while its peer is in the talking set; the mark
      // reappears on unmuting if the peer is still there.
      const Avatar avatar = initial_upper(member.account);
      VoiceMemberItem item{
          .initials = avatar.initial,
          .name = QString::fromStdString(member.account.name),
          .color = avatar.colour,
          .peer = member.peer,
          .deafened = member.deafened,
          .muted = member.muted,
          .sharing = member.share.has_value(),
          .talking = rooms.talking.contains(member.peer) && !member.muted,
          .watched = rooms.watched == member.peer,
      };
      if (list.count() <= k)
        list.append(std::move(item));
      else if (!(list.row(k) == item))
        list.set_row(k, std::move(item));
      ++k;
    }
    while (list.count() > k)
      list.remove(k);

    // The welcome makes one voice channel row per voice room, so the row is there.
    if (r >= rooms.voice_room_rows->count())
      continue;
    // With no own voice room this is false for each room, which clears the flag left on the former
    // one.
    const bool joined = own_room && own_room->id == room.id;
    VoiceChannelItem row = rooms.voice_room_rows->row(r);
    if (row.joined != joined) {
      row.joined = joined;
      rooms.voice_room_rows->set_row(r, std::move(row));
    }
  }
}

// The talking mark goes too, so a later member with the same peer number does not start out as
// talking.
void remove_member(Rooms& rooms, uint16_t peer) {
  std::erase_if(rooms.members, [&](const wire::Member& m) { return m.peer == peer; });
  rooms.talking.erase(peer);
  update_rooms_model(rooms);
}

// Looks the room up with find, so that drawing a row does not create a message entry; a room
// without one counts as read.
void update_text_room_row(ServerModel& model, std::size_t index) {
  if (index >= model.text_rooms.size() || index >= model.text_room_rows->count())
    return;
  const wire::Room& room = model.text_rooms[index];
  auto messages = model.room_messages.find(room.id);
  ChannelItem item{QString::fromStdString(room.name),
                   messages != model.room_messages.end() && messages->second.unread};
  if (!(model.text_room_rows->row(index) == item))
    model.text_room_rows->set_row(index, item);
}

namespace {

// The own voice room's name on the window; leaving every voice room clears the sound problem.
void show_own_voice_room(const Rooms& rooms, app::WindowState& window) {
  if (const wire::Room* room = rooms.own_voice_room()) {
    window.write_voice_channel_name(QString::fromStdString(room->name));
    return;
  }
  window.write_sound_problem({});
  window.write_voice_channel_name({});
}

} // namespace

// An update within the same room replaces the member in place and keeps its position. A new member
// or one that changed rooms goes to the end, so it becomes the last row of its room.
void apply_member_update(ServerModel& model, app::WindowState& window, wire::Member member) {
  Rooms& rooms = model.rooms;
  auto held = std::find_if(rooms.members.begin(), rooms.members.end(),
                           [&](const wire::Member& m) { return m.peer == member.peer; });
  if (held != rooms.members.end() && held->room == member.room) {
    *held = std::move(member);
  } else {
    // Erasing from the vector invalidates held, which is not used after this point.
    remove_member(rooms, member.peer);
    rooms.members.push_back(std::move(member));
  }
  update_rooms_model(rooms);
  show_own_voice_room(rooms, window);
}

// If the peer that left is the own one, no own voice room is found any more and the name on the
// window is cleared.
void apply_member_left(ServerModel& model, app::WindowState& window, uint16_t peer) {
  remove_member(model.rooms, peer);
  show_own_voice_room(model.rooms, window);
}

// Repeated messages do no harm, as the set holds a peer once and erasing an absent one does
// nothing.
void apply_talking(ServerModel& model, uint16_t peer, bool talking) {
  if (talking)
    model.rooms.talking.insert(peer);
  else
    model.rooms.talking.erase(peer);
  update_rooms_model(model.rooms);
}

} // namespace tarvi_client::rooms
