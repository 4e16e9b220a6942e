/*
 * Keeps the voice members by peer id and derives from them whether anyone would hear the user.
 */
#include "client/src/net/voice_tables.h"

namespace tarvi_client::net {

void VoiceTables::welcome(const tarvi_common::wire::ServerMessage::Welcome& w) {
  my_peer = w.my_peer;
  members.clear();
  for (const auto& member : w.members)
    members.insert_or_assign(member.peer, member); // a later record of a peer wins
}

// The old room must be compared before the record is overwritten. Going from room 1 to 2 gives
// true; a changed deafened flag alone gives false.
bool VoiceTables::update(const tarvi_common::wire::Member& member) {
  auto old = members.find(member.peer);
  bool moved = old == members.end() || old->second.room != member.room;
  members.insert_or_assign(member.peer, member);
  return moved;
}

void VoiceTables::left(uint16_t peer) {
  members.erase(peer);
}

bool VoiceTables::may_send() const {
  if (!my_peer)
    return false;
  // Until the own record has arrived there is no room to compare.
  auto own = members.find(*my_peer);
  if (own == members.end())
    return false;
  for (const auto& [peer, member] : members)
    if (peer != *my_peer && member.room == own->second.room && !member.deafened)
      return true;
  return false;
}

} // namespace tarvi_client::net
