// The body encoding and the framing of the stream.
#include "common/src/wire/body_reader.h"
#include "common/src/wire/body_writer.h"
#include "common/src/wire/message_reader.h"

#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace tarvi_common::wire;
using Bytes = std::vector<uint8_t>;

// GCC sees the replaced operators inlined into each other's callers and takes them for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The largest single allocation since the last reset, to show that an announced count does not
// turn into a reservation.
static std::atomic<size_t> largest_allocation{0};

// Replaces the global operator for the whole test program, so allocations made inside the reader
// and the decoder are measured along with those written out here.
void* operator new(size_t size) {
  size_t seen = largest_allocation.load();
  // Keeps the maximum across threads. When the exchange fails, `seen` is reloaded with the current
  // value, so the loop ends once this size is stored or a size at least as large is already there.
  // A plain store could overwrite a larger value with a smaller one.
  while (size > seen && !largest_allocation.compare_exchange_weak(seen, size)) {
  }
  // malloc(0) may return null, which would be taken for lack of memory here, while operator new
  // has to return a non-null pointer even for size 0. Hence at least one byte is asked for.
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so it has to go back through free. The
// sized form below must do the same, since the compiler may pick either.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace {

// Hands `write` a writer over an empty buffer and returns the bare body, without the 4 length
// bytes that a frame has in front.
template <typename F> Bytes written(F write) {
  Bytes out;
  BodyWriter w(out);
  write(w);
  return out;
}

// Frames a body as it stands, including bodies that are not valid messages. The length counts the
// body alone, not its own 4 bytes: {0x0A} becomes {1, 0, 0, 0, 0x0A}.
Bytes frame_of(const Bytes& body) {
  Bytes out(4);
  uint32_t n = static_cast<uint32_t>(body.size());
  std::memcpy(out.data(), &n, 4); // little-endian host
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

} // namespace

TEST(BodyEncoding, WritesTheShortestFormsByType) {
  struct Case {
    const char* what;
    Bytes bytes;
    Bytes expected;
  };
  // Integers go out seven bits at a time, lowest first, with the top bit set on every byte but the
  // last. 300 is 2 * 128 + 44, so the first byte is 44 + 0x80 = 0xAC and the second is 2.
  Case cases[] = {
      {"u16 300", written([](auto& w) { w.write_u16(300); }), {0xAC, 0x02}},
      {"u16 max", written([](auto& w) { w.write_u16(65535); }), {0xFF, 0xFF, 0x03}},
      {"u32 max",
       written([](auto& w) { w.write_u32(UINT32_MAX); }),
       {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {"u64 max",
       written([](auto& w) { w.write_u64(UINT64_MAX); }),
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"i64 -3", written([](auto& w) { w.write_i64(-3); }), {0x05}},
      {"i64 0 -1 1 -2",
       written([](auto& w) {
         // Signed values are first folded into unsigned ones so that small negatives stay short: v
         // >= 0 becomes 2v and v < 0 becomes -2v - 1. That gives 0, 1, 2, 3 for this list, and 5
         // for the -3 above.
         for (int64_t v : {0, -1, 1, -2})
           w.write_i64(v);
       }),
       {0, 1, 2, 3}},
      {"text abc", written([](auto& w) { w.write_text("abc"); }), {0x03, 0x61, 0x62, 0x63}},
      {"f32 1.0", written([](auto& w) { w.write_f32(1.0f); }), {0x00, 0x00, 0x80, 0x3F}},
      {"optional",
       written([](auto& w) {
         // An absent value is the tag byte 0 and nothing more; a present one is the tag 1 followed
         // by what the callback writes, here 01 07.
         w.write_optional(std::optional<uint16_t>(), [&](uint16_t v) { w.write_u16(v); });
         w.write_optional(std::optional<uint16_t>(7), [&](uint16_t v) { w.write_u16(v); });
       }),
       {0x00, 0x01, 0x07}},
      {"bools",
       written([](auto& w) {
         w.write_bool(false);
         w.write_bool(true);
       }),
       {0x00, 0x01}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.bytes, c.expected) << c.what;
}

TEST(BodyEncoding, SignedValuesRoundTripAtTheExtremes) {
  // The minimum has no positive counterpart in int64_t, so folding it by plain negation would
  // overflow. 2^40 catches a value cut to 32 bits on the way.
  for (int64_t v : {std::numeric_limits<int64_t>::min(), int64_t{-1}, int64_t{0},
                    std::numeric_limits<int64_t>::max(), int64_t{1} << 40}) {
    Bytes bytes = written([&](auto& w) { w.write_i64(v); });
    BodyReader r(bytes);
    EXPECT_EQ(r.read_i64(), v);
    // The read must take exactly the bytes that were written; a leftover byte would shift every
    // field after it.
    EXPECT_TRUE(r.at_end());
  }
}

TEST(BodyDecoding, FollowsTheDecoderRules) {
  using R = std::expected<uint64_t, DecodeError>;
  enum Type { U16, U32, U64, Bool, Tag, Text, F32 };
  // Brings every read to one result type so that a single table can hold all cases. Errors pass
  // through unchanged and values are widened to uint64_t.
  auto read = [](Type type, BodyReader& r) -> R {
    switch (type) {
    case U16:
      return r.read_u16();
    case U32:
      return r.read_u32();
    case U64:
      return r.read_u64();
    case Bool:
      return r.read_bool();
    case Tag:
      return r.read_option_tag();
    case Text: {
      auto t = r.read_text();
      if (!t)
        return std::unexpected(t.error());
      // The count is in bytes, not characters: the multibyte case is one character and gives 4.
      return t->size();
    }
    case F32: {
      auto f = r.read_f32();
      if (!f)
        return std::unexpected(f.error());
      // The fraction is dropped, so a float case can only expect a whole number such as 2 for 2.0.
      return static_cast<uint64_t>(*f);
    }
    }
    return 0;
  };
  const auto end = std::unexpected(DecodeError::EndOfInput);
  const auto varint = std::unexpected(DecodeError::BadVarint);
  // For text the length is checked before the content. Four announced bytes with three present is
  // EndOfInput, while {0x02, 'a', 0xE2} has both its bytes and fails as BadUtf8 because the
  // sequence inside is incomplete.
  struct Case {
    const char* what;
    Type type;
    Bytes input;
    R expected;
  };
  // The last allowed byte of a varint may hold only the bits its type has left. Two bytes carry 14
  // bits of a u16, so the third may be at most 3; four carry 28 of a u32, so the fifth may be at
  // most 0x0F; nine carry 63 of a u64, so the tenth may be at most 1. Padding within the allowed
  // length is accepted, as 80 00 for 0 shows.
  Case cases[] = {
      {"u16 65535", U16, {0xFF, 0xFF, 0x03}, 65535},
      {"u16 third byte 4", U16, {0xFF, 0xFF, 0x04}, varint},
      {"u16 non-shortest 0", U16, {0x80, 0x00}, 0},
      {"u16 cut short", U16, {0x80}, end},
      {"u32 max", U32, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, UINT32_MAX},
      {"u32 fifth byte 16", U32, {0xFF, 0xFF, 0xFF, 0xFF, 0x10}, varint},
      {"u64 max", U64, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, UINT64_MAX},
      {"u64 tenth byte 2",
       U64,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},
       varint},
      {"u64 empty", U64, {}, end},
      {"bool 1", Bool, {0x01}, 1},
      {"bool 2", Bool, {0x02}, std::unexpected(DecodeError::BadBool)},
      {"tag 2", Tag, {0x02}, std::unexpected(DecodeError::BadOptionTag)},
      {"text abc", Text, {0x03, 'a', 'b', 'c'}, 3},
      {"text multibyte", Text, {0x04, 0xF0, 0x9F, 0x98, 0x80}, 4},
      {"text runs past end", Text, {0x04, 'a', 'b', 'c'}, end},
      {"text overlong", Text, {0x02, 0xC0, 0x80}, std::unexpected(DecodeError::BadUtf8)},
      {"text surrogate", Text, {0x03, 0xED, 0xA0, 0x80}, std::unexpected(DecodeError::BadUtf8)},
      {"text above U+10FFFF",
       Text,
       {0x04, 0xF4, 0x90, 0x80, 0x80},
       std::unexpected(DecodeError::BadUtf8)},
      {"text cut sequence", Text, {0x02, 'a', 0xE2}, std::unexpected(DecodeError::BadUtf8)},
      {"f32 three bytes", F32, {0x00, 0x00, 0x80}, end},
      {"f32 2.0", F32, {0x00, 0x00, 0x00, 0x40}, 2},
  };
  for (const auto& c : cases) {
    BodyReader r(c.input);
    EXPECT_EQ(read(c.type, r), c.expected) << c.what;
  }
}

TEST(BodyDecoding, HugeAnnouncedSequenceFailsWithoutReserving) {
  // 2^40 items announced in a 10-byte body, as a bare sequence and as a History message.
  Bytes sequence = written([](auto& w) { w.write_u64(uint64_t{1} << 40); });
  // The count 2^40 takes 6 bytes, so this adds four zero bytes. Each reads as an empty text, so
  // four items succeed before the input runs out.
  sequence.resize(10, 0x00);
  Bytes history = {0x02, 0x00};
  // Two leading bytes, the 6 bytes of the count and two of the zeros make a body of 10 bytes
  // again.
  history.insert(history.end(), sequence.begin(), sequence.begin() + 8);
  ASSERT_EQ(history.size(), 10u);

  // Reset only after the inputs are built, so that just the decoding below is measured.
  largest_allocation = 0;
  BodyReader r(sequence);
  auto items = r.read_sequence<std::string>([](BodyReader& br) { return br.read_text(); });
  EXPECT_EQ(items, std::unexpected(DecodeError::EndOfInput));
  EXPECT_EQ(decode_server_body(history).error(), DecodeError::EndOfInput);
  // Reserving for the announced count would ask for at least 2^40 bytes at once, while the few
  // items really present stay far below 4096.
  EXPECT_LT(largest_allocation.load(), size_t{4096});
}

TEST(Framing, CutsFramesOutOfChunksOfAnySize) {
  auto a = *encode_server_message(ServerMessage::MemberLeft{300});
  auto b = *encode_server_message(ServerMessage::WatchEnded{4});
  // Pins the frame layout: the length 3 in four bytes, lowest first, then the message index 6 and
  // 300 as a varint.
  ASSERT_EQ(a, (Bytes{3, 0, 0, 0, 6, 0xAC, 0x02}));

  // Two frames in one chunk give two messages without another chunk.
  MessageReader reader;
  reader.push(concat(a, b));
  EXPECT_EQ(reader.next_message(), MessageReader::Outcome(ServerMessage::MemberLeft{300}));
  EXPECT_EQ(reader.next_message(), MessageReader::Outcome(ServerMessage::WatchEnded{4}));
  EXPECT_EQ(reader.next_message(), MessageReader::Outcome(NeedMore{}));

  // One byte at a time: nothing until the last byte, and no byte lost between calls.
  Bytes both = concat(a, b);
  std::vector<ServerMessage> got;
  for (uint8_t byte : both) {
    // The span covers a loop variable that lasts for one pass only, so the bytes of an unfinished
    // frame have to survive inside the reader.
    reader.push(std::span(&byte, 1));
    while (true) {
      // Takes messages until the reader asks for more. An error or a stream end at this point
      // fails the test instead of being skipped.
      auto outcome = reader.next_message();
      if (auto* m = std::get_if<ServerMessage>(&outcome)) {
        got.push_back(*m);
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<NeedMore>(outcome));
      break;
    }
  }
  EXPECT_EQ(got, (std::vector<ServerMessage>{ServerMessage::MemberLeft{300},
                                             ServerMessage::WatchEnded{4}}));
  // The end falls exactly between two frames, so it is a normal end and not an error.
  reader.push_end();
  EXPECT_EQ(reader.next_message(), MessageReader::Outcome(StreamEnd{}));
}

TEST(Framing, EndOrFailureOfTheStream) {
  Bytes frame = *encode_server_message(ServerMessage::MemberLeft{1});
  // The frame is 6 bytes long. The cuts fall inside the length (1 and 3), right after it with no
  // body yet (4), and one byte before the end of the body (5).
  for (size_t cut : {size_t{1}, size_t{3}, size_t{4}, frame.size() - 1}) {
    MessageReader reader;
    reader.push(std::span(frame).first(cut));
    reader.push_end();
    auto outcome = reader.next_message();
    ASSERT_TRUE(std::holds_alternative<WireError>(outcome)) << cut;
    EXPECT_EQ(std::get<WireError>(outcome).text(), "the stream ended within a message");
  }
  MessageReader empty;
  empty.push_end();
  EXPECT_EQ(empty.next_message(), MessageReader::Outcome(StreamEnd{}));

  // A failed read comes after the frames that were already whole, with the transport's text.
  MessageReader failing;
  // The extra byte begins another length, so the stream also breaks off within a message here; the
  // read error must still be the one reported.
  failing.push(concat(frame, {0x01}));
  failing.push_error("stream reset by peer: error 7");
  EXPECT_EQ(failing.next_message(), MessageReader::Outcome(ServerMessage::MemberLeft{1}));
  auto outcome = failing.next_message();
  ASSERT_TRUE(std::holds_alternative<WireError>(outcome));
  EXPECT_EQ(std::get<WireError>(outcome).kind, WireError::Kind::Read);
  EXPECT_EQ(std::get<WireError>(outcome).text(), "stream reset by peer: error 7");
}

TEST(Framing, BodyLimitIsExactAndCheckedOnTheLength) {
  // PostRefused with a text sized so the body is exactly the limit.
  std::string text(MESSAGE_LIMIT - 6, 'x');
  auto frame = encode_server_message(ServerMessage::PostRefused{0, text, Refusal::BadMessage});
  ASSERT_EQ(frame->size(), 4 + MESSAGE_LIMIT);
  MessageReader reader;
  reader.push(*frame);
  auto outcome = reader.next_message();
  ASSERT_TRUE(std::holds_alternative<ServerMessage>(outcome));

  // One byte more is refused on the 4 length bytes alone, and stays refused.
  uint32_t over = MESSAGE_LIMIT + 1;
  Bytes length(4);
  std::memcpy(length.data(), &over, 4);
  reader.push(length);
  // No body bytes follow, so a reader that waited for the body would answer NeedMore. The second
  // round shows that reporting the error does not clear it.
  for (int i = 0; i < 2; ++i) {
    outcome = reader.next_message();
    ASSERT_TRUE(std::holds_alternative<WireError>(outcome));
    EXPECT_EQ(std::get<WireError>(outcome), WireError::too_long(1'048'577));
    EXPECT_EQ(std::get<WireError>(outcome).text(), "a message of 1048577 bytes is too long");
  }
}

TEST(Framing, GarbledBodiesAreRefusedWholeAndKeepTheFraming) {
  Bytes welcome = *encode_server_message(ServerMessage::Welcome{{1, "me"}, 2, {}, {}});
  // Drops the 4 length bytes so that frame_of can put a matching length before each altered body.
  // The fault then lies in the body alone, never in the framing.
  Bytes welcome_body(welcome.begin() + 4, welcome.end());
  // Each garbled body stands next to the same body made valid, so the table shows the rule.
  struct Case {
    const char* what;
    Bytes body;
    bool valid;
  };
  // In the long varint case 0x89 holds 9 with the continuation bit and the following 0x00 ends the
  // number, so the index is still 9 and the last byte is the message's field.
  Case cases[] = {
      {"empty body", {}, false},
      {"Welcome", welcome_body, true},
      {"extra byte after Welcome", concat(welcome_body, {0x00}), false},
      {"Welcome cut short", Bytes(welcome_body.begin(), welcome_body.end() - 1), false},
      {"index 10", {0x0A}, false},
      {"index 9 in a long varint", {0x89, 0x00, 0x00}, true},
      {"room kind 1", {0x01, 0x02, 0x00, 0x01, 0x01, 0x02, 0x01, 'r', 0x01, 0x00}, true},
      {"room kind 2", {0x01, 0x02, 0x00, 0x01, 0x01, 0x02, 0x01, 'r', 0x02, 0x00}, false},
      {"refusal 10", {0x00, 0x0A}, true},
      {"refusal 11", {0x00, 0x0B}, false},
      {"boolean 1", {0x02, 0x00, 0x00, 0x01}, true},
      {"boolean 2", {0x02, 0x00, 0x00, 0x02}, false},
      {"member share tag 0", {0x05, 0x01, 0x02, 0x01, 'a', 0x02, 0x00, 0x00, 0x00}, true},
      {"member share tag 2", {0x05, 0x01, 0x02, 0x01, 'a', 0x02, 0x00, 0x00, 0x02}, false},
  };
  for (const auto& c : cases) {
    MessageReader reader;
    // A valid frame follows in the same chunk. Whether the reader skipped exactly the announced
    // length shows in whether this one still decodes.
    reader.push(concat(frame_of(c.body), *encode_server_message(ServerMessage::WatchEnded{9})));
    auto first = reader.next_message();
    if (c.valid)
      EXPECT_TRUE(std::holds_alternative<ServerMessage>(first)) << c.what;
    else
      EXPECT_EQ(first, MessageReader::Outcome(WireError::garbled())) << c.what;
    // The frame is gone either way; the next one reads normally.
    EXPECT_EQ(reader.next_message(), MessageReader::Outcome(ServerMessage::WatchEnded{9}))
        << c.what;
  }
  EXPECT_EQ(WireError::garbled().text(), "a message makes no sense");
}
