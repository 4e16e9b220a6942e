/*
 * Writes and reads the records inside messages as their fields back to back, with no record length
 * or end mark. A reader finds the next field only by decoding the one before, so each encoder and
 * its decoder must keep the same field order. Records nest by calling each other: a member or chat
 * message contains an account.
 */
#include "common/src/wire/records.h"

#include "platform/src/error.h"

namespace tarvi_common::wire {

void encode_account(BodyWriter& w, const Account& v) {
  // Zigzag keeps small negative values short too: 1 is written as 02 and -1 as 01.
  w.write_i64(v.id);
  w.write_text(v.name);
}

void encode_room(BodyWriter& w, const Room& v) {
  w.write_i64(v.id);
  w.write_text(v.name);
  w.write_u32(static_cast<uint32_t>(v.kind));
}

void encode_share_info(BodyWriter& w, const ShareInfo& v) {
  w.write_text(v.title);
  w.write_bool(v.sound);
}

void encode_member(BodyWriter& w, const Member& v) {
  w.write_u16(v.peer);
  encode_account(w, v.account);
  w.write_i64(v.room);
  w.write_bool(v.muted);
  w.write_bool(v.deafened);
  // A member who isn't sharing costs one 00 byte here.
  w.write_optional(v.share, [&](const ShareInfo& s) { encode_share_info(w, s); });
}

void encode_chat_message(BodyWriter& w, const ChatMessage& v) {
  w.write_i64(v.id);
  w.write_i64(v.room);
  encode_account(w, v.author);
  w.write_i64(v.time);
  w.write_text(v.text);
}

// 1080 lines, 60 fps and no cap take four bytes: B8 08 3C 00.
void encode_quality(BodyWriter& w, const Quality& v) {
  w.write_u16(v.lines);
  w.write_u16(v.fps);
  w.write_u32(v.kbps);
}

void encode_refusal(BodyWriter& w, Refusal v) {
  w.write_u32(static_cast<uint32_t>(v));
}

DecodeResult<Account> decode_account(BodyReader& r) {
  TRY(id, r.read_i64());
  TRY(name, r.read_text());
  return Account{id, std::move(name)};
}

DecodeResult<RoomKind> decode_room_kind(BodyReader& r) {
  TRY(index, r.read_u32());
  // Checked before the cast, because RoomKind is one byte wide and 256 would otherwise turn into
  // 0, a text room.
  if (index > 1)
    return std::unexpected(DecodeError::InvalidValue);
  return static_cast<RoomKind>(index);
}

DecodeResult<Room> decode_room(BodyReader& r) {
  TRY(id, r.read_i64());
  TRY(name, r.read_text());
  TRY(kind, decode_room_kind(r));
  return Room{id, std::move(name), kind};
}

DecodeResult<ShareInfo> decode_share_info(BodyReader& r) {
  TRY(title, r.read_text());
  TRY(sound, r.read_bool());
  return ShareInfo{std::move(title), sound};
}

DecodeResult<Member> decode_member(BodyReader& r) {
  TRY(peer, r.read_u16());
  TRY(account, decode_account(r));
  TRY(room, r.read_i64());
  TRY(muted, r.read_bool());
  TRY(deafened, r.read_bool());
  TRY(share, r.read_optional<ShareInfo>(decode_share_info));
  return Member{peer, std::move(account), room, muted, deafened, std::move(share)};
}

DecodeResult<ChatMessage> decode_chat_message(BodyReader& r) {
  TRY(id, r.read_i64());
  TRY(room, r.read_i64());
  TRY(author, decode_account(r));
  TRY(time, r.read_i64());
  TRY(text, r.read_text());
  // id, room and time share one type, so the compiler won't notice if they are mixed up.
  return ChatMessage{id, room, std::move(author), time, std::move(text)};
}

DecodeResult<Quality> decode_quality(BodyReader& r) {
  TRY(lines, r.read_u16());
  TRY(fps, r.read_u16());
  TRY(kbps, r.read_u32());
  return Quality{lines, fps, kbps};
}

DecodeResult<Refusal> decode_refusal(BodyReader& r) {
  TRY(index, r.read_u32());
  // A refusal added to the enumeration is rejected here until REFUSAL_LAST is raised to match.
  if (index > REFUSAL_LAST)
    return std::unexpected(DecodeError::InvalidValue);
  return static_cast<Refusal>(index);
}

} // namespace tarvi_common::wire
