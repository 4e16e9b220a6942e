#pragma once
// The connected server as the UI knows it: rooms, members, fetched messages and the list
// models that the channel list and the message list show.
#include "client/src/rooms/unsent_posts.h"
#include "client/src/window/row_items.h"
#include "common/src/wire/messages.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvi_client::app {
class WindowState;
}

namespace tarvi_client::rooms {

namespace wire = tarvi_common::wire;

// Hands a client message to the network side; false when it was dropped.
using SendMessage = std::function<bool(wire::ClientMessage)>;

enum class HistoryState : uint8_t { Complete = 0, MoreOlder = 1, NotLoaded = 2 };

// One text room's messages, ordered by id.
struct RoomMessages {
  std::map<int64_t, wire::ChatMessage> by_id;
  HistoryState state = HistoryState::NotLoaded;
  bool loading = false; // a FetchHistory is outstanding
  bool unread = false;  // a message came while another room was selected
};

// The voice side.
struct Rooms {
  std::vector<wire::Room> voice_rooms;
  std::vector<wire::Member> members;
  // One member list per voice room, in the order of voice_rooms.
  std::vector<std::shared_ptr<VoiceMemberListModel>> member_rows;
  std::set<uint16_t> talking;
  std::shared_ptr<VoiceChannelListModel> voice_room_rows;
  std::optional<uint16_t> watched;
  uint16_t own_peer = 0;

  const wire::Member* own_member() const;
  // The voice room the own member is in, when both are known.
  const wire::Room* own_voice_room() const;
  const wire::Member* member(uint16_t peer) const;
};

struct ServerModel {
  std::string server; // the address as the log-in form cleaned it
  wire::Account me;
  UnansweredPosts unanswered;
  Rooms rooms;
  std::vector<wire::Room> text_rooms;
  std::map<int64_t, RoomMessages> room_messages;
  std::shared_ptr<ChannelListModel> text_room_rows;
  std::shared_ptr<MessageListModel> message_rows;
  std::size_t selected = 0;

  bool has_selection() const { return selected < text_rooms.size(); }
  // The selected room's messages, made when missing; needs has_selection().
  RoomMessages& selected_room();
};

// The model a welcome describes: rooms split by kind, member lists filled, nothing selected yet.
ServerModel make_server_model(const wire::ServerMessage::Welcome& welcome);

// Brings every voice room's member list and joined flag up to date, row by row.
void update_rooms_model(Rooms& rooms);
void remove_member(Rooms& rooms, uint16_t peer);
void update_text_room_row(ServerModel& model, std::size_t index);

// Selects a text room: clears its unread mark, shows its messages and fetches them when they
// were never loaded. An index that names no text room changes nothing.
void select_room(ServerModel& model, app::WindowState& window, std::size_t index,
                 const SendMessage& send);
void fetch_older_messages(ServerModel& model, const SendMessage& send);

void build_message_rows(ServerModel& model, app::WindowState& window);
void refresh_message_rows(ServerModel& model, app::WindowState& window, std::size_t added);

// Steps for the server's messages.
void apply_history(ServerModel& model, app::WindowState& window,
                   wire::ServerMessage::History history);
void apply_posted(ServerModel& model, app::WindowState& window, wire::ChatMessage message);
void apply_member_update(ServerModel& model, app::WindowState& window, wire::Member member);
void apply_member_left(ServerModel& model, app::WindowState& window, uint16_t peer);
void apply_talking(ServerModel& model, uint16_t peer, bool talking);

} // namespace tarvi_client::rooms
