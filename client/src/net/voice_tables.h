#pragma once
// The session's side of the voice state: the members present in voice rooms, the own peer id,
// the user's muted and deafened flags and the audio settings. The voice engine's `Voice` record
// takes these tables over, with the "sound" thread and the talker table beside them; the calls
// marked "voice engine" in session_loop.cpp are where it hooks in.
#include "client/src/app/settings.h"
#include "common/src/wire/messages.h"

#include <cstdint>
#include <map>
#include <optional>

namespace tarvi_client::net {

struct VoiceTables {
  app::Audio audio;
  std::map<uint16_t, tarvi_common::wire::Member> members;
  std::optional<uint16_t> my_peer;
  bool muted = false;
  bool deafened = false;

  void welcome(const tarvi_common::wire::ServerMessage::Welcome& w);
  // Stores the member; true when it is new or moved to another room.
  bool update(const tarvi_common::wire::Member& member);
  void left(uint16_t peer);
  // Voice may be sent while another member who hears is in the own member's room.
  bool may_send() const;
};

} // namespace tarvi_client::net
