/*
 * Converts a ServerMessage to and from its bytes. A body is the position of the message's
 * alternative in the variant, then that alternative's fields in a fixed order, so both directions
 * must agree on the numbering and the field order. Encoding visits the variant and can put the
 * body behind room for a frame header; decoding takes the bare body without that header, picks a
 * case by number and fails if bytes remain.
 */
#include "common/src/wire/server_message_codec.h"

#include "common/src/wire/overloaded.h"
#include "common/src/wire/records.h"
#include "platform/src/error.h"

namespace tarvi_common::wire {

namespace {

using S = ServerMessage;

// The case numbers are the variant positions that encode_server_body writes: a History goes out as
// 2 and comes back through case 2. Inserting or reordering alternatives shifts the numbers, so
// these cases must move with them.
DecodeResult<S::Variant> decode_variant(BodyReader& r) {
  TRY(index, r.read_u32());
  switch (index) {
  case 0: {
    TRY(refusal, decode_refusal(r));
    return S::Refused{refusal};
  }
  case 1: {
    TRY(me, decode_account(r));
    TRY(my_peer, r.read_u16());
    TRY(rooms, r.read_sequence<Room>(decode_room));
    TRY(members, r.read_sequence<Member>(decode_member));
    return S::Welcome{std::move(me), my_peer, std::move(rooms), std::move(members)};
  }
  case 2: {
    TRY(room, r.read_i64());
    TRY(messages, r.read_sequence<ChatMessage>(decode_chat_message));
    TRY(more, r.read_bool());
    return S::History{room, std::move(messages), more};
  }
  case 3: {
    TRY(message, decode_chat_message(r));
    return S::Posted{std::move(message)};
  }
  case 4: {
    TRY(room, r.read_i64());
    TRY(text, r.read_text());
    TRY(refusal, decode_refusal(r));
    return S::PostRefused{room, std::move(text), refusal};
  }
  case 5: {
    TRY(member, decode_member(r));
    return S::MemberUpdate{std::move(member)};
  }
  case 6: {
    TRY(peer, r.read_u16());
    return S::MemberLeft{peer};
  }
  case 7: {
    TRY(refusal, decode_refusal(r));
    return S::Denied{refusal};
  }
  case 8: {
    TRY(viewer, r.read_u16());
    TRY(quality, decode_quality(r));
    TRY(sound, r.read_bool());
    return S::WatchRequest{viewer, quality, sound};
  }
  case 9: {
    TRY(viewer, r.read_u16());
    return S::WatchEnded{viewer};
  }
  // An index of 10 or more names no alternative and is refused here.
  default:
    return std::unexpected(DecodeError::InvalidValue);
  }
}

} // namespace

void encode_server_body(std::vector<uint8_t>& out, const ServerMessage& message) {
  BodyWriter w(out);
  w.write_u8(static_cast<uint8_t>(message.value.index()));
  // The visit needs a lambda for each alternative, so a new one without a writer doesn't compile.
  // The switch in decode_variant gives no such error: without a case there, the new message fails
  // with InvalidValue.
  std::visit(Overloaded{
                 [&](const S::Refused& m) { encode_refusal(w, m.refusal); },
                 [&](const S::Welcome& m) {
                   encode_account(w, m.me);
                   w.write_u16(m.my_peer);
                   w.write_sequence(std::span(m.rooms), [&](const Room& v) { encode_room(w, v); });
                   w.write_sequence(std::span(m.members),
                                    [&](const Member& v) { encode_member(w, v); });
                 },
                 [&](const S::History& m) {
                   w.write_i64(m.room);
                   w.write_sequence(std::span(m.messages),
                                    [&](const ChatMessage& v) { encode_chat_message(w, v); });
                   w.write_bool(m.more);
                 },
                 [&](const S::Posted& m) { encode_chat_message(w, m.message); },
                 [&](const S::PostRefused& m) {
                   w.write_i64(m.room);
                   w.write_text(m.text);
                   encode_refusal(w, m.refusal);
                 },
                 [&](const S::MemberUpdate& m) { encode_member(w, m.member); },
                 [&](const S::MemberLeft& m) { w.write_u16(m.peer); },
                 [&](const S::Denied& m) { encode_refusal(w, m.refusal); },
                 [&](const S::WatchRequest& m) {
                   w.write_u16(m.viewer);
                   encode_quality(w, m.quality);
                   w.write_bool(m.sound);
                 },
                 [&](const S::WatchEnded& m) { w.write_u16(m.viewer); },
             },
             message.value);
}

SharedBytes encode_server_message(const ServerMessage& message) {
  // These zero bytes keep the header's place, so the body is written behind them and seal_frame
  // gets both in one buffer.
  std::vector<uint8_t> buffer(FRAME_HEADER_BYTES, 0);
  encode_server_body(buffer, message);
  return seal_frame(std::move(buffer));
}

std::expected<ServerMessage, DecodeError> decode_server_body(std::span<const uint8_t> body) {
  BodyReader r(body);
  TRY(value, decode_variant(r));
  // A MemberLeft body with one extra byte after the peer yields all its fields, yet fails here.
  if (!r.at_end())
    return std::unexpected(DecodeError::TrailingBytes);
  return ServerMessage(std::move(value));
}

} // namespace tarvi_common::wire
