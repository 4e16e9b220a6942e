/*
 * Translates a ClientMessage to and from a body: the variant's index as a tag, then its fields in
 * a fixed order, with no names or separators. The visitor in encode_client_body and the switch in
 * decode_variant are two halves of one layout, so a field added, dropped or moved in one must
 * change in the other. encode_client_message adds the frame around the body, while
 * decode_client_body expects a body whose length header is already gone.
 */
#include "common/src/wire/client_message_codec.h"

#include "common/src/wire/overloaded.h"
#include "common/src/wire/records.h"
#include "platform/src/error.h"

namespace tarvi_common::wire {

namespace {

using C = ClientMessage;

DecodeResult<C::Variant> decode_variant(BodyReader& r) {
  TRY(index, r.read_u32());
  switch (index) {
  // The case numbers are positions in C::Variant. Reordering that list changes the tags written,
  // but not these numbers.
  case 0: {
    TRY(name, r.read_text());
    TRY(password, r.read_text());
    TRY(sign_up_password, r.read_text());
    // Fields are matched by position, and all three are strings, so a swapped pair would still
    // compile.
    return C::SignUp{std::move(name), std::move(password), std::move(sign_up_password)};
  }
  case 1: {
    TRY(name, r.read_text());
    TRY(password, r.read_text());
    return C::LogIn{std::move(name), std::move(password)};
  }
  case 2: {
    TRY(room, r.read_i64());
    TRY(text, r.read_text());
    return C::Post{room, std::move(text)};
  }
  case 3: {
    TRY(room, r.read_i64());
    // A tag byte comes first: 00 leaves `before` empty, while 01 0A gives 5, since zigzag doubles
    // non-negative values.
    TRY(before, r.read_optional<int64_t>([](BodyReader& br) { return br.read_i64(); }));
    return C::FetchHistory{room, before};
  }
  case 4: {
    TRY(room, r.read_i64());
    TRY(muted, r.read_bool());
    TRY(deafened, r.read_bool());
    return C::JoinVoice{room, muted, deafened};
  }
  case 5: {
    TRY(muted, r.read_bool());
    TRY(deafened, r.read_bool());
    return C::VoiceState{muted, deafened};
  }
  case 6:
    // No fields follow, so the whole body is the single byte 06.
    return C::LeaveVoice{};
  case 7: {
    TRY(title, r.read_text());
    TRY(sound, r.read_bool());
    return C::StartSharing{std::move(title), sound};
  }
  case 8:
    return C::StopSharing{};
  case 9: {
    TRY(sharer, r.read_u16());
    TRY(quality, decode_quality(r));
    TRY(sound, r.read_bool());
    return C::Watch{sharer, quality, sound};
  }
  case 10:
    return C::StopWatching{};
  case 11: {
    TRY(viewer, r.read_u16());
    // A raw byte, unlike the LEB128 viewer before it: layer 200 is the one byte C8, while viewer
    // 200 takes two, C8 01.
    TRY(layer, r.read_u8());
    return C::Serve{viewer, layer};
  }
  default:
    return std::unexpected(DecodeError::InvalidValue);
  }
}

} // namespace

void encode_client_body(std::vector<uint8_t>& out, const ClientMessage& message) {
  BodyWriter w(out);
  // Every index is below 128, so its LEB128 form is one byte.
  w.write_u8(static_cast<uint8_t>(message.value.index()));
  // A variant without a lambda here fails to compile, but one without a case in decode_variant
  // compiles and is refused as InvalidValue.
  std::visit(Overloaded{
                 [&](const C::SignUp& m) {
                   w.write_text(m.name);
                   w.write_text(m.password);
                   w.write_text(m.sign_up_password);
                 },
                 [&](const C::LogIn& m) {
                   w.write_text(m.name);
                   w.write_text(m.password);
                 },
                 [&](const C::Post& m) {
                   w.write_i64(m.room);
                   w.write_text(m.text);
                 },
                 [&](const C::FetchHistory& m) {
                   w.write_i64(m.room);
                   w.write_optional(m.before, [&](int64_t v) { w.write_i64(v); });
                 },
                 [&](const C::JoinVoice& m) {
                   w.write_i64(m.room);
                   w.write_bool(m.muted);
                   w.write_bool(m.deafened);
                 },
                 [&](const C::VoiceState& m) {
                   w.write_bool(m.muted);
                   w.write_bool(m.deafened);
                 },
                 [&](const C::LeaveVoice&) {},
                 [&](const C::StartSharing& m) {
                   w.write_text(m.title);
                   w.write_bool(m.sound);
                 },
                 [&](const C::StopSharing&) {},
                 [&](const C::Watch& m) {
                   w.write_u16(m.sharer);
                   encode_quality(w, m.quality);
                   w.write_bool(m.sound);
                 },
                 [&](const C::StopWatching&) {},
                 [&](const C::Serve& m) {
                   w.write_u16(m.viewer);
                   w.write_u8(m.layer);
                 },
             },
             message.value);
}

SharedBytes encode_client_message(const ClientMessage& message) {
  // seal_frame overwrites these four bytes with the body length, so the body must start after
  // them. LeaveVoice becomes 01 00 00 00 06.
  std::vector<uint8_t> buffer(FRAME_HEADER_BYTES, 0);
  encode_client_body(buffer, message);
  return seal_frame(std::move(buffer));
}

std::expected<ClientMessage, DecodeError> decode_client_body(std::span<const uint8_t> body) {
  BodyReader r(body);
  TRY(value, decode_variant(r));
  // Without this check the body 08 00 would pass as StopSharing with its second byte ignored.
  if (!r.at_end())
    return std::unexpected(DecodeError::TrailingBytes);
  return ClientMessage(std::move(value));
}

} // namespace tarvi_common::wire
