// Writes the fuzz seeds: valid encodings of each kind, one file each. Run once after a layout
// changes and commit the output:
//   g++ -std=c++23 -I. fuzz/seeds/make_seeds.cpp build/common/libtarvi_common.a \
//     -o /tmp/make_seeds && /tmp/make_seeds fuzz/seeds
#include "common/src/datagram/datagram_kind.h"
#include "common/src/datagram/resend_request.h"
#include "common/src/datagram/shard_header.h"
#include "common/src/datagram/share_sound_datagram.h"
#include "common/src/datagram/share_timing_datagram.h"
#include "common/src/datagram/viewer_report.h"
#include "common/src/datagram/voice_datagram.h"
#include "common/src/wire/client_message_codec.h"
#include "common/src/wire/server_message_codec.h"

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

using namespace tarvi_common;
namespace fs = std::filesystem;

namespace {

void put(const fs::path& dir, const std::string& target, const std::string& name,
         const std::vector<uint8_t>& bytes) {
  fs::create_directories(dir / target);
  std::ofstream(dir / target / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The datagram dispatch target's input: four set-up bytes, then operations.
struct DispatchSeed {
  std::vector<uint8_t> bytes;

  // flags: 1 own peer known, 2 deafened, 4 sound running, 8 watching, 16 watched share's sound,
  // 32 sharing. rooms: two bits per peer 1-4 (absent, room 10, room 11, room 10). sharer: an
  // index into the target's peer list. viewers: bits 0-3 viewers 1-4, bits 4-7 joined.
  DispatchSeed(uint8_t flags, uint8_t rooms, uint8_t sharer, uint8_t viewers)
      : bytes{flags, rooms, sharer, viewers} {}
  DispatchSeed& datagram(std::span<const uint8_t> d) {
    bytes.insert(bytes.end(), {0, uint8_t(d.size()), uint8_t(d.size() >> 8)});
    bytes.insert(bytes.end(), d.begin(), d.end());
    return *this;
  }
  DispatchSeed& datagram(const wire::SharedBytes& d) { return datagram(std::span(*d)); }
  DispatchSeed& play_20ms() { return op(2, 119); }
  DispatchSeed& wait_ms(uint8_t ms) { return op(3, ms / 2); }
  DispatchSeed& deafen() {
    bytes.push_back(4);
    return *this;
  }
  DispatchSeed& move(uint16_t peer, uint8_t room) { return op(5, uint8_t((peer - 2) | room << 2)); }

private:
  DispatchSeed& op(uint8_t code, uint8_t value) {
    bytes.insert(bytes.end(), {code, value});
    return *this;
  }
};

void dispatch_seeds(const fs::path& dir) {
  const std::string target = "datagram_dispatch_fuzz";
  // Opus packets of one CELT frame: 20 ms mono for voice, 10 ms stereo for a share's sound
  // (the block before it carried shorter, so that the two cannot be mistaken).
  const std::vector<uint8_t> voice{0xF8, 0xFF, 0xFE, 0x01}, sound{0xF4, 0xFF, 0xFE, 0x01},
      earlier{0xF4, 0x7F};
  const auto talk = [&](uint16_t peer, uint16_t seq, bool last = false, bool held = false) {
    return datagram::write_voice_datagram(last ? std::vector<uint8_t>{} : voice, seq, last, held,
                                          peer);
  };
  const auto block = [&](uint16_t peer, uint16_t seq) {
    return datagram::write_share_sound_datagram(peer, seq, sound, earlier);
  };
  std::vector<uint8_t> shard;
  datagram::write_video_datagram(shard, {2, 1, 0, 0, 0, 3, 1, 77, 123456}, 0, voice);
  std::vector<uint8_t> other_shard;
  datagram::write_video_datagram(other_shard, {3, 1, 0, 0, 0, 3, 1, 77, 123456}, 0, voice);
  const auto timing = datagram::write_share_timing_datagram(2, {16000, 300});
  const auto report = datagram::write_viewer_report(
      2, {1, 0, true, datagram::U32Pair{5, 9}, 8, 0.125f, datagram::U32Pair{70000, 8000}});
  const auto stranger_report = datagram::write_viewer_report(4, {1, 0, true, {}, {}, 1.0f, {}});
  const auto resend = datagram::write_resend_request(2, {1, 0, 7, {{0, 4}, {2, 2}}});
  const auto resend_layer1 = datagram::write_resend_request(3, {1, 1, 8, {{0, 1}}});

  // Own peer 1 and peer 2 in room 10, peer 3 in room 11: 2 is heard, 3 and 5 are not.
  DispatchSeed t(1 | 4, 0x25, 0, 0);
  t.datagram(talk(2, 0)).datagram(talk(3, 0)).datagram(talk(5, 0)).play_20ms().play_20ms();
  // Held back: 40 ms late, yet it must not raise the delay target.
  t.datagram(talk(2, 1, false, true)).datagram(talk(2, 2)).play_20ms().datagram(talk(2, 3, true));
  t.datagram(talk(2, 4)).wait_ms(200).wait_ms(200).deafen().datagram(talk(2, 5)).deafen();
  t.datagram(talk(2, 6)).move(2, 2).datagram(talk(2, 7));
  put(dir, target, "talk", t.bytes);

  // Watching peer 2 with its sound: its shards, timing and sound arrive, peer 3's do not.
  DispatchSeed w(1 | 4 | 8 | 16, 0x05, 1, 0);
  for (uint16_t seq = 0; seq < 6; ++seq)
    w.datagram(block(2, seq)).datagram(block(3, seq));
  w.datagram(shard).datagram(other_shard).datagram(timing).play_20ms().play_20ms();
  w.datagram(block(2, 6)).play_20ms();
  put(dir, target, "watch", w.bytes);

  // Sharing to viewers 2 (joined) and 3: reports and resends, one from a stranger.
  DispatchSeed s(32, 0x15, 0, 0x26);
  s.datagram(report).datagram(stranger_report).datagram(resend).datagram(resend_layer1);
  s.datagram(resend);
  put(dir, target, "share", s.bytes);

  // Everything at once, with datagrams too short or of no known kind.
  DispatchSeed all(1 | 4 | 8 | 16 | 32, 0x25, 1, 0x26);
  all.datagram(talk(2, 0)).datagram(block(2, 0)).datagram(shard).datagram(timing);
  all.datagram(report).datagram(resend).datagram(std::vector<uint8_t>{6, 2, 0, 1});
  all.datagram(std::vector<uint8_t>{0, 2}).datagram(talk(2, 1)).play_20ms().play_20ms();
  all.datagram(block(2, 1)).datagram(talk(2, 2, true)).play_20ms();
  put(dir, target, "all", all.bytes);
}

// The shard collector target's hostile runs: a first byte of 1, then records of a two-byte
// length, a two-byte time step and the shard after its prefix. Small pictures, so that the
// fuzzer's changes reach the counts and indices: every kind of shard, and next to each rule a
// shard just past it that the collector must refuse.
struct ShardSeed {
  std::vector<uint8_t> bytes{1};

  ShardSeed& shard(datagram::ShardHeader h, uint16_t index, size_t payload_bytes,
                   uint16_t step = 100) {
    std::vector<uint8_t> payload(payload_bytes);
    for (size_t k = 0; k < payload.size(); ++k)
      payload[k] = static_cast<uint8_t>(index * 31 + k);
    if (!payload.empty() && h.originals != 0 && index + 1 == h.originals)
      payload.back() = 0x80; // the end marker
    std::vector<uint8_t> d;
    datagram::write_video_datagram(d, h, index, payload);
    const size_t n = d.size() - datagram::PREFIX_BYTES;
    bytes.insert(bytes.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(step), uint8_t(step >> 8)});
    bytes.insert(bytes.end(), d.begin() + datagram::PREFIX_BYTES, d.end());
    return *this;
  }
};

// peer, layer, distance, flags, index, originals, recoveries, picture, time
datagram::ShardHeader picture(uint32_t number, uint16_t originals, uint16_t recoveries,
                              uint8_t distance = 0, uint8_t layer = 0) {
  return {2, layer, distance, 0, 0, originals, recoveries, number, number * 16'000};
}

void shard_collector_seeds(const fs::path& dir) {
  const std::string target = "shard_collector_fuzz";
  constexpr size_t full = 1140; // SHARD_BYTES

  // One original and one recovery shard; then a picture rebuilt from its recovery shard alone,
  // and one whose only shard is a resent copy.
  ShardSeed one;
  one.shard(picture(1, 1, 1), 0, 5).shard(picture(1, 1, 1), 1, 6);
  one.shard(picture(2, 1, 1, 1), 1, 6);
  auto resent = picture(3, 1, 0, 1);
  resent.flags = datagram::SHARD_RESENT;
  one.shard(resent, 0, 3);
  put(dir, target, "one_original", one.bytes);

  // Two originals and a recovery shard, in order and out of it, one picture rebuilt.
  ShardSeed two;
  two.shard(picture(1, 2, 1), 0, full).shard(picture(1, 2, 1), 1, 9);
  two.shard(picture(2, 2, 1, 1), 2, full).shard(picture(2, 2, 1, 1), 0, full);
  put(dir, target, "two_originals", two.bytes);

  // Shards sent while the picture was still being coded (no counts yet), then its last one.
  ShardSeed early;
  early.shard(picture(1, 0, 0), 0, full).shard(picture(1, 0, 0), 1, full);
  early.shard(picture(1, 3, 0), 2, 7);
  put(dir, target, "early_shards", early.bytes);

  // Each rule with a shard just past it: an index equal to the count of shards, for one
  // original and for more; counts beyond 16 bits; an early index past 65,533; a recovery
  // shard of odd length; counts or distance that disagree with the record; a second copy;
  // a recovery shard of another length.
  ShardSeed edges;
  edges.shard(picture(1, 1, 0), 1, 2);
  edges.shard(picture(2, 2, 1), 3, full);
  edges.shard(picture(3, 65535, 1), 65535, full);
  edges.shard(picture(4, 0, 0), 65534, full);
  edges.shard(picture(5, 1, 2), 1, 3);
  edges.shard(picture(6, 2, 2), 0, full).shard(picture(6, 3, 2), 1, full);
  edges.shard(picture(6, 2, 2, 1), 2, full).shard(picture(6, 2, 2), 0, full);
  edges.shard(picture(7, 1, 2), 1, 4).shard(picture(7, 1, 2), 2, 6);
  edges.shard(picture(8, 0, 0), 4, full).shard(picture(8, 3, 0), 2, 1);
  put(dir, target, "edges", edges.bytes);

  // Two layers: the second takes over once the first has been silent long enough.
  ShardSeed layers;
  layers.shard(picture(1, 1, 0, 0, 0), 0, 4).shard(picture(1, 1, 0, 0, 1), 0, 4);
  layers.shard(picture(2, 1, 0, 1, 1), 0, 4, 60'000).shard(picture(3, 1, 0, 0, 1), 0, 4, 60'000);
  layers.shard(picture(2, 1, 0, 1, 0), 0, 4);
  put(dir, target, "layers", layers.bytes);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  const fs::path dir = argv[1];
  using S = wire::ServerMessage;
  using C = wire::ClientMessage;
  const wire::Account alice{3, "alice"};
  const wire::Member member{4, alice, 2, true, false, wire::ShareInfo{"Screen 1", true}};
  const wire::ChatMessage note{9, 1, alice, 1'766'000'000'000, "*hello* ✓"};

  // The message readers' first two bytes seed the chunk sizes.
  std::vector<uint8_t> all{5, 0};
  int n = 0;
  for (const S& m :
       {S(S::Refused{wire::Refusal::NameTaken}),
        S(S::Welcome{alice,
                     4,
                     {{1, "general", wire::RoomKind::Text}, {2, "talk", wire::RoomKind::Voice}},
                     {member}}),
        S(S::History{1, {note, note}, true}), S(S::Posted{note}),
        S(S::PostRefused{1, "x", wire::Refusal::BadMessage}), S(S::MemberUpdate{member}),
        S(S::MemberLeft{4}), S(S::Denied{wire::Refusal::ServerFull}),
        S(S::WatchRequest{5, {720, 30, 0}, true}), S(S::WatchEnded{5})}) {
    auto frame = *wire::encode_server_message(m);
    std::vector<uint8_t> seed{0, 0};
    seed.insert(seed.end(), frame.begin(), frame.end());
    put(dir, "message_reader_fuzz", "server_" + std::to_string(n++), seed);
    all.insert(all.end(), frame.begin(), frame.end());
  }
  put(dir, "message_reader_fuzz", "server_all", all);

  n = 0;
  for (const C& m :
       {C(C::SignUp{"a", "b", "c"}), C(C::LogIn{"alice", "password"}), C(C::Post{1, "hi"}),
        C(C::FetchHistory{1, 5}), C(C::JoinVoice{2, true, false}), C(C::VoiceState{false, false}),
        C(C::LeaveVoice{}), C(C::StartSharing{"Screen", true}), C(C::StopSharing{}),
        C(C::Watch{4, {1080, 60, 8000}, false}), C(C::StopWatching{}), C(C::Serve{5, 1})}) {
    std::vector<uint8_t> seed{7, 0};
    auto frame = *wire::encode_client_message(m);
    seed.insert(seed.end(), frame.begin(), frame.end());
    put(dir, "client_message_reader_fuzz", "client_" + std::to_string(n++), seed);
  }

  const std::vector<uint8_t> packet{0xF8, 0xFF, 0xFE, 0x01};
  put(dir, "voice_datagram_fuzz", "frame",
      *datagram::write_voice_datagram(packet, 12, false, true, 4));
  put(dir, "voice_datagram_fuzz", "end", *datagram::write_voice_datagram({}, 13, true, false, 4));

  std::vector<uint8_t> shard;
  datagram::write_video_datagram(shard, {4, 1, 0, 0, 0, 3, 1, 77, 123456}, 2, packet);
  put(dir, "shard_header_fuzz", "shard", shard);

  put(dir, "share_sound_datagram_fuzz", "block",
      *datagram::write_share_sound_datagram(4, 8, packet, {packet.begin(), packet.begin() + 2}));

  put(dir, "share_timing_datagram_fuzz", "timing",
      datagram::write_share_timing_datagram(4, {16000, 300}));

  put(dir, "viewer_report_fuzz", "first",
      datagram::write_viewer_report(7, {3, 0, true, {}, {}, {}, {}}));
  put(dir, "viewer_report_fuzz", "full",
      datagram::write_viewer_report(
          7, {3, 1, false, datagram::U32Pair{5, 9}, 4, 0.125f, datagram::U32Pair{2000, 8000}}));

  put(dir, "resend_request_fuzz", "ranges",
      datagram::write_resend_request(7, {3, 1, 77, {{2, 3}, {5, 65535}}}));

  dispatch_seeds(dir);
  shard_collector_seeds(dir);
  return 0;
}
