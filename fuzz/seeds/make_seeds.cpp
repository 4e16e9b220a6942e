// Writes the fuzz seeds: valid encodings of each kind, one file each. Run once after a layout
// changes and commit the output:
//   g++ -std=c++23 -I. fuzz/seeds/make_seeds.cpp build/common/libtarvi_common.a \
//     -o /tmp/make_seeds && /tmp/make_seeds fuzz/seeds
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
  return 0;
}
