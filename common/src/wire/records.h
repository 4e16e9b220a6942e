#pragma once
// Encoding and decoding of the records that messages carry. Each decoder reads one record at
// the reader's cursor, as a whole field or as the next item of a sequence.
#include "common/src/wire/body_reader.h"
#include "common/src/wire/body_writer.h"
#include "common/src/wire/messages.h"

namespace tarvi_common::wire {

template <typename T> using DecodeResult = std::expected<T, DecodeError>;

void encode_account(BodyWriter& w, const Account& v);
void encode_room(BodyWriter& w, const Room& v);
void encode_share_info(BodyWriter& w, const ShareInfo& v);
void encode_member(BodyWriter& w, const Member& v);
void encode_chat_message(BodyWriter& w, const ChatMessage& v);
void encode_quality(BodyWriter& w, const Quality& v);
void encode_refusal(BodyWriter& w, Refusal v);

DecodeResult<Account> decode_account(BodyReader& r);
DecodeResult<RoomKind> decode_room_kind(BodyReader& r);
DecodeResult<Room> decode_room(BodyReader& r);
DecodeResult<ShareInfo> decode_share_info(BodyReader& r);
DecodeResult<Member> decode_member(BodyReader& r);
DecodeResult<ChatMessage> decode_chat_message(BodyReader& r);
DecodeResult<Quality> decode_quality(BodyReader& r);
DecodeResult<Refusal> decode_refusal(BodyReader& r);

} // namespace tarvi_common::wire
