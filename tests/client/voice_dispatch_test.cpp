// Datagram dispatch and the talkers, and the Voice record's reaction to member changes.
#include "client/src/net/datagram_dispatch.h"
#include "common/src/datagram/share_sound_datagram.h"
#include "common/src/datagram/voice_datagram.h"
#include "tests/client/voice_fake_audio.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace tarvi_client;
using namespace std::chrono_literals;
using voice_test::FakeAudio;

namespace {

using Clock = std::chrono::steady_clock;

tarvi_common::wire::Member member(std::uint16_t peer, std::int64_t room) {
  tarvi_common::wire::Member m;
  m.peer = peer;
  m.room = room;
  return m;
}

// A voice session with its sound thread running on fake devices. Peer 1 is the own member in room
// 10, peer 2 shares that room and peer 3 sits in room 11, so tests have one peer to hear and one
// to ignore.
struct Session {
  std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
  std::optional<app::EventReceiver> receiver;
  std::optional<voice::Voice> voice;

  Session() {
    // The fake's fields are written without its mutex here, which works only because no sound
    // thread exists until member_changed below.
    audio->list = {FakeAudio::device("sink", false), FakeAudio::device("mic", true)};
    audio->default_sink = "sink";
    audio->default_source = "mic";
    auto [sender, recv] = app::make_queue<app::Event>();
    receiver.emplace(std::move(recv));
    voice.emplace(std::make_shared<voice_test::RecordingLink>(), sender, app::Audio{}, audio);
    voice->my_peer = 1;
    voice->members[1] = member(1, 10);
    voice->members[2] = member(2, 10);
    voice->members[3] = member(3, 11);
    voice->member_changed(1); // the own member entered room 10: the thread starts
  }
  // Waits up to a second (200 rounds of 5 ms) for both streams to close, so one test's devices are
  // not still open when the next starts.
  ~Session() {
    voice.reset(); // stops the thread
    for (int i = 0; i < 200 && audio->open_count(false) + audio->open_count(true) > 0; ++i)
      std::this_thread::sleep_for(5ms);
  }

  // Talking events since the last look, as (peer, on).
  std::vector<std::pair<std::uint16_t, bool>> talking() {
    // Drains the queue and throws away other kinds of event, so each call also resets what the
    // next one can see. Tests call it just to clear earlier talking events.
    std::vector<std::pair<std::uint16_t, bool>> out;
    for (;;) {
      auto polled = receiver->try_receive();
      if (polled.index() != 0)
        return out;
      if (auto* t = std::get_if<app::Event::Talking>(&std::get<0>(polled).value))
        out.push_back({t->peer, t->talking});
    }
  }
  std::size_t speakers() {
    // The speaker map is shared with the sound thread, hence the lock. voice->sound must be set,
    // so this cannot be called after the own member has left.
    std::lock_guard lock(voice->sound->shared->speakers_lock);
    return voice->sound->shared->speakers.map.size();
  }
};

// With an empty packet the result is 6 bytes long. The writer's result is dereferenced unchecked,
// so pass only packets it accepts.
std::vector<std::uint8_t> voice_dg(std::uint16_t peer, std::uint16_t seq, bool last,
                                   std::vector<std::uint8_t> packet = {1, 2, 3}) {
  return *tarvi_common::datagram::write_voice_datagram(packet, seq, last, false, peer);
}

TEST(VoiceDispatch, VoiceFromTheOwnRoomMakesASpeakerAndTalkingEvents) {
  Session s;
  ASSERT_TRUE(s.voice->sound);
  net::DatagramTargets targets{*s.voice, std::nullopt, std::nullopt};
  auto now = Clock::now();

  net::dispatch_datagram(targets, voice_dg(2, 0, false), now);
  net::dispatch_datagram(targets, voice_dg(2, 1, false), now + 20ms);
  // The second packet from peer 2 reuses its speaker and adds no second talking event; only the
  // change from silent to talking is reported.
  EXPECT_EQ(s.speakers(), 1u);
  EXPECT_EQ(s.talking(), (std::vector<std::pair<std::uint16_t, bool>>{{2, true}}));
  net::dispatch_datagram(targets, voice_dg(2, 2, true, {}), now + 40ms); // 6 bytes: accepted
  EXPECT_EQ(s.talking(), (std::vector<std::pair<std::uint16_t, bool>>{{2, false}}));
  net::dispatch_datagram(targets, voice_dg(2, 3, true, {}), now + 60ms);
  EXPECT_TRUE(s.talking().empty()); // an end from a peer not talking says nothing
}

TEST(VoiceDispatch, DropsWhatDoesNotFitTheMoment) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> datagram;
  };
  // Each datagram starts with a kind byte and the peer in two bytes, low byte first: {6, 2, 0,
  // ...} is kind 6 from peer 2. Peer 2 is in the own room, so the malformed cases cannot be
  // dropped merely for their sender.
  const Case cases[] = {
      {"two bytes", {0, 2}},
      {"prefix only", {0, 2, 0}},
      {"voice with a two-byte payload", {0, 2, 0, 1, 0}},
      {"kind 6", {6, 2, 0, 0, 0, 0}},
      {"kind 255", {255, 2, 0, 0, 0, 0}},
      {"member of another room", voice_dg(3, 0, false)},
      {"not a member", voice_dg(9, 0, false)},
      {"shard while not watching", {1, 2, 0, 0, 0, 0}},
      {"viewer report while not sharing", {4, 2, 0, 1, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    // A new session per case keeps a speaker or event left by one datagram from being blamed on
    // the next.
    Session s;
    net::DatagramTargets targets{*s.voice, std::nullopt, std::nullopt};
    net::dispatch_datagram(targets, k.datagram, Clock::now());
    EXPECT_EQ(s.speakers(), 0u) << k.name;
    EXPECT_TRUE(s.talking().empty()) << k.name;
  }
  Session deaf;
  // Peer 2 is in the own room and the datagram is well formed, so being deafened is the only
  // reason left to drop it.
  deaf.voice->deafened = true;
  net::DatagramTargets targets{*deaf.voice, std::nullopt, std::nullopt};
  net::dispatch_datagram(targets, voice_dg(2, 0, false), Clock::now());
  EXPECT_EQ(deaf.speakers(), 0u);
}

TEST(VoiceDispatch, WatchDatagramsOnlyFromTheWatchedSharer) {
  Session s;
  std::vector<std::uint8_t> kinds;
  net::WatchTarget watch;
  watch.sharer = 2;
  watch.forward = [&](std::uint8_t kind, std::span<const std::uint8_t>, Clock::time_point) {
    kinds.push_back(kind);
  };
  watch.sound = voice::StreamSpeaker::new_stream();
  net::DatagramTargets targets{*s.voice, watch, std::nullopt};
  net::dispatch_datagram(targets, std::vector<std::uint8_t>{1, 2, 0, 9, 9}, Clock::now());
  net::dispatch_datagram(targets, std::vector<std::uint8_t>{3, 2, 0, 9}, Clock::now());
  net::dispatch_datagram(targets, std::vector<std::uint8_t>{1, 3, 0, 9, 9},
                         Clock::now()); // another member
  // Kinds 1 and 3 from peer 2 were forwarded. Had peer 3's shard passed too, the list would read
  // 1, 3, 1.
  EXPECT_EQ(kinds, (std::vector<std::uint8_t>{1, 3}));

  std::vector<std::uint8_t> packet{7, 7, 7};
  auto sound = *tarvi_common::datagram::write_share_sound_datagram(2, 5, packet, {});
  net::dispatch_datagram(targets, sound, Clock::now());
  // Share sound goes to the stream speaker's buffer; the truncated copy below must leave that
  // count at 1.
  EXPECT_EQ(watch.sound->buffered(), 1u);
  auto cut = sound;
  cut.pop_back(); // the length runs past the end
  net::dispatch_datagram(targets, cut, Clock::now());
  EXPECT_EQ(watch.sound->buffered(), 1u);
}

// Time is passed in, so nothing sleeps. Peer 2 was last heard at t0 and peer 4 at t0 + 100 ms,
// giving deadlines of t0 + 300 ms and t0 + 400 ms; talker_deadline gives the earlier one, and none
// while nobody talks.
TEST(VoiceDispatch, TalkersTimeOutAfter300msOfSilence) {
  Session s;
  net::DatagramTargets targets{*s.voice, std::nullopt, std::nullopt};
  s.voice->members[4] = member(4, 10);
  const auto t0 = Clock::now();
  EXPECT_FALSE(net::talker_deadline(*s.voice));
  net::dispatch_datagram(targets, voice_dg(2, 0, false), t0);
  net::dispatch_datagram(targets, voice_dg(4, 0, false), t0 + 100ms);
  // Discards the two start events, so that the checks below see only what expiry adds.
  s.talking();
  EXPECT_EQ(net::talker_deadline(*s.voice), t0 + 300ms);
  net::expire_talkers(*s.voice, t0 + 299ms);
  EXPECT_TRUE(s.talking().empty());
  // The limit is inclusive: 299 ms of silence keeps the talker, exactly 300 ms ends it. Peer 4,
  // silent for 200 ms, stays.
  net::expire_talkers(*s.voice, t0 + 300ms);
  EXPECT_EQ(s.talking(), (std::vector<std::pair<std::uint16_t, bool>>{{2, false}}));
  EXPECT_EQ(net::talker_deadline(*s.voice), t0 + 400ms);
}

TEST(VoiceMembers, RoomChangesDropSpeakersAndLeavingStopsTheThread) {
  Session s;
  net::DatagramTargets targets{*s.voice, std::nullopt, std::nullopt};
  net::dispatch_datagram(targets, voice_dg(2, 0, false), Clock::now());
  ASSERT_EQ(s.speakers(), 1u);
  s.talking();
  // Another member moves away: its speaker goes and its talking ends once.
  s.voice->members[2] = member(2, 11);
  // The members map is edited before each member_changed call, which gets only the peer number and
  // has to find the new room, or the absence, in the map.
  s.voice->member_changed(2);
  EXPECT_EQ(s.speakers(), 0u);
  EXPECT_EQ(s.talking(), (std::vector<std::pair<std::uint16_t, bool>>{{2, false}}));

  // The own member moves: the thread keeps running with its devices.
  for (int i = 0; i < 200 && s.audio->open_count(true) == 0; ++i)
    std::this_thread::sleep_for(5ms);
  // The wait above gives the microphone time to open, so the zero count at the end shows that
  // streams were closed rather than not opened yet.
  s.voice->members[1] = member(1, 11);
  s.voice->member_changed(1);
  EXPECT_TRUE(s.voice->sound);
  // The own member leaves voice: the thread stops and closes both devices.
  s.voice->members.erase(1);
  s.voice->member_changed(1);
  EXPECT_FALSE(s.voice->sound);
  for (int i = 0; i < 200 && s.audio->open_count(true) + s.audio->open_count(false) > 0; ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(s.audio->open_count(true) + s.audio->open_count(false), 0);
}

} // namespace
