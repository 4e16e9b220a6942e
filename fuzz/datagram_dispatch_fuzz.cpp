// Every datagram the client receives goes through the dispatch to the voice playback, the watch
// queue or the share's report and resend handling, all of them the real code. Each datagram must
// reach exactly the target its prefix names, under the conditions that target has, or none.
//
// The dispatch's targets are checked against a shadow: the same playback records, fed directly
// with what the dispatch should have handed on. Any difference in their state or in the sound
// they play means a datagram went to the wrong place, went twice, or lost a field on the way.
//
// Input: four set-up bytes (who is where, which targets run), then operations until the input
// ends: a raw datagram, a datagram with a chosen prefix, playing sound, time passing (talkers
// time out), deafening, and a member moving room.
#include "client/src/net/datagram_dispatch.h"
#include "client/src/voice/playback.h"
#include "common/src/datagram/datagram_kind.h"
#include "common/src/datagram/resend_request.h"
#include "common/src/datagram/shard_header.h"
#include "common/src/datagram/share_sound_datagram.h"
#include "common/src/datagram/viewer_report.h"
#include "common/src/datagram/voice_datagram.h"
#include "common/src/video/audience.h"
#include "common/src/video/broadcast.h"
#include "common/src/video/wake_event.h"
#include "fuzz/datagram_fuzz.h"
#include "screen/src/share/resend_request.h"
#include "screen/src/share/viewer_report.h"
#include "screen/src/watch/watch_queue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace {

using namespace tarvi_client;
using namespace std::chrono_literals;
namespace dg = tarvi_common::datagram;
namespace video = tarvi_common::video;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t OWN = 1;
// At most 60 ms of sound played per input: enough to start playing (after 40 ms) and to make up
// a lost frame; more makes each input cost far more than it finds.
constexpr std::size_t PLAYED_FRAMES = 2880;
// Peers that prefixes name: the own one, three others, one nobody knows and the extremes.
constexpr std::uint16_t PEERS[8] = {1, 2, 3, 4, 5, 0, 0xFFFF, 0x0102};

// Reads the input front to back; past the end everything reads as zero.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool more() const { return at < size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  std::span<const std::uint8_t> bytes(std::size_t n) {
    n = std::min(n, size - at);
    std::span<const std::uint8_t> out(data + at, n);
    at += n;
    return out;
  }
};

tarvi_common::wire::Member member(std::uint16_t peer, std::int64_t room) {
  tarvi_common::wire::Member m;
  m.peer = peer;
  m.room = room;
  return m;
}

// Counts what the share hands on, so that a resend's copies can be checked.
class CountingLink : public dg::DatagramLink {
public:
  void send(std::span<const std::uint8_t> datagram) override {
    sent.emplace_back(datagram.begin(), datagram.end());
  }
  std::chrono::microseconds rtt() const override { return 20ms; }
  std::vector<std::vector<std::uint8_t>> sent;
};

// A history of two pictures: one whose header gave 3 originals (of 5 shards, one not kept),
// and one of layer 1 whose count is not known yet.
void fill_history(video::Broadcast& b) {
  auto shard = [](std::uint8_t n, std::size_t size) {
    return video::SharedBytes(std::vector<std::uint8_t>(size, n));
  };
  video::SentPicture first;
  first.number = 7;
  first.originals = 3;
  first.datagrams = {shard(1, 40), std::nullopt, shard(3, 4), shard(4, 40), shard(5, 40)};
  video::SentPicture second;
  second.number = 8;
  second.layer = 1;
  second.datagrams = {shard(6, 2000), shard(7, 9)};
  b.history.pictures = {first, second};
}

bool same_speaker(const voice::Speaker& a, const voice::Speaker& b) {
  return a.state() == b.state() && a.delay_target() == b.delay_target() && a.next() == b.next() &&
         a.concealed() == b.concealed() && a.rewindable() == b.rewindable() &&
         a.buffered() == b.buffered() && a.queued() == b.queued() &&
         same_bits(a.loss(), b.loss()) && a.lateness() == b.lateness();
}

bool same_stream(const voice::StreamSpeaker& a, const voice::StreamSpeaker& b) {
  return a.state() == b.state() && a.delay_target() == b.delay_target() && a.next() == b.next() &&
         a.buffered() == b.buffered() && a.queued() == b.queued() &&
         same_bits(a.gain(), b.gain()) && a.stream_clock() == b.stream_clock() &&
         a.drift_correction() == b.drift_correction();
}

// A share call as the datagram it stands for (the viewer's report under the viewer's prefix), so
// that floats compare by their bits.
using ShareCall = std::vector<std::uint8_t>;
ShareCall report_call(std::uint16_t viewer, const dg::ViewerReport& report) {
  return dg::write_viewer_report(viewer, report);
}
ShareCall resend_call(const dg::ResendRequest& request) {
  return dg::write_resend_request(0, request);
}

struct Run {
  explicit Run(Input& in) {
    auto [sender, receiver] = app::make_queue<app::Event>();
    events.emplace(std::move(receiver));
    voice.emplace(nullptr, sender, app::Audio{}, nullptr);
    const std::uint8_t flags = in.byte();
    const std::uint8_t rooms = in.byte();
    const std::uint8_t sharer = in.byte();
    const std::uint8_t viewers = in.byte();
    if (flags & 1)
      voice->my_peer = OWN;
    voice->deafened = flags & 2;
    for (std::uint16_t peer = 1; peer <= 4; ++peer)
      if (const int r = (rooms >> (2 * (peer - 1))) & 3)
        voice->members[peer] = member(peer, r == 2 ? 11 : 10);
    if (flags & 4) {
      auto [commands, receiver] = voice::VoiceCommandQueue::make();
      voice_commands.emplace(std::move(receiver));
      voice->sound.emplace(std::move(commands), real.shared, tarvi::platform::OwnedThread{});
    }
    if (flags & 8) {
      auto [queue, receiver] = tarvi_screen::watch::make_watch_queue();
      watch_queue.emplace(std::move(receiver));
      net::WatchTarget w;
      w.sharer = PEERS[sharer % 8];
      // As the session forwards to the thread "watch".
      w.forward = [q = std::make_shared<tarvi_screen::watch::WatchSender>(std::move(queue))](
                      std::uint8_t kind, std::span<const std::uint8_t> payload,
                      Clock::time_point arrival) {
        q->send(tarvi_screen::watch::WatchItem{arrival, kind, {payload.begin(), payload.end()}});
      };
      if (flags & 16) {
        w.sound = voice::StreamSpeaker::new_stream();
        real.shared->watched_sound = w.sound;
        shadow.shared->watched_sound = voice::StreamSpeaker::new_stream();
      }
      watch = std::move(w);
    }
    if (flags & 32) {
      audience.emplace(video::make_wake_event());
      for (std::uint16_t peer = 1; peer <= 4; ++peer)
        if (viewers & (1 << (peer - 1))) {
          video::Viewer v;
          v.peer = peer;
          v.joined = viewers & (16 << (peer - 1));
          v.layer = peer & 1;
          audience->viewers.push_back(v);
        }
      broadcast.emplace(OWN, link, nullptr);
      fill_history(*broadcast);
      share = net::ShareTarget{[this](std::uint16_t viewer, const dg::ViewerReport& report) {
                                 share_calls.push_back(report_call(viewer, report));
                                 tarvi_screen::share::handle_viewer_report(*audience, viewer,
                                                                           report, now);
                               },
                               [this](const dg::ResendRequest& request) {
                                 share_calls.push_back(resend_call(request));
                                 tarvi_screen::share::handle_resend_request(*broadcast, request);
                               }};
    }
  }

  struct Sound {
    std::shared_ptr<voice::SoundShared> shared =
        std::make_shared<voice::SoundShared>(nullptr, nullptr, OWN);
    voice::PlaybackState playback{shared};
    std::vector<float> out;
  };

  std::optional<app::EventReceiver> events;
  std::optional<voice::VoiceCommandReceiver> voice_commands;
  Sound real, shadow;
  std::optional<voice::Voice> voice;
  std::optional<tarvi_screen::watch::WatchReceiver> watch_queue;
  std::optional<net::WatchTarget> watch;
  std::optional<video::Audience> audience;
  std::shared_ptr<CountingLink> link = std::make_shared<CountingLink>();
  std::optional<video::Broadcast> broadcast;
  std::optional<net::ShareTarget> share;

  Clock::time_point now = Clock::time_point{} + 1000s;
  // What the dispatch should have done: its share calls, the talkers and their events.
  std::vector<ShareCall> share_calls, expected_calls;
  std::map<std::uint16_t, Clock::time_point> talkers;
  std::vector<std::pair<std::uint16_t, bool>> expected_events;

  bool hears(std::uint16_t peer) const {
    const voice::Voice& v = *voice;
    if (!v.sound || !v.my_peer || v.deafened || !v.members.contains(peer))
      return false;
    auto own = v.members.find(*v.my_peer);
    return own != v.members.end() && own->second.room == v.members.at(peer).room;
  }

  void stop_talking(std::uint16_t peer) {
    if (talkers.erase(peer))
      expected_events.emplace_back(peer, false);
  }

  // Feeds the shadow what the datagram's prefix names, as the dispatch should.
  void expect(std::span<const std::uint8_t> datagram) {
    auto prefix = dg::read_prefix(datagram);
    if (!prefix)
      return;
    switch (prefix->kind) {
    case dg::DatagramKind::Voice: {
      auto frame = dg::read_voice_datagram(datagram);
      if (!frame || !hears(prefix->peer))
        return;
      auto& speakers = shadow.shared->speakers;
      auto it = speakers.map.try_emplace(prefix->peer, voice::Speaker::new_voice()).first;
      it->second.insert_voice(frame->sequence, frame->last_of_burst, frame->held_back,
                              frame->packet, speakers.clock);
      if (frame->last_of_burst) {
        stop_talking(prefix->peer);
      } else {
        if (!talkers.contains(prefix->peer))
          expected_events.emplace_back(prefix->peer, true);
        talkers[prefix->peer] = now;
      }
      return;
    }
    case dg::DatagramKind::Shard:
    case dg::DatagramKind::ShareTiming:
      return; // checked against the watch queue
    case dg::DatagramKind::ShareSound:
      if (watch && watch->sharer == prefix->peer && watch->sound)
        if (auto sound = dg::read_share_sound_datagram(datagram))
          shadow.shared->watched_sound->insert_stream(sound->sequence, sound->current,
                                                      sound->previous);
      return;
    case dg::DatagramKind::ViewerReport:
      if (share)
        if (auto report = dg::read_viewer_report(datagram))
          expected_calls.push_back(report_call(prefix->peer, *report));
      return;
    case dg::DatagramKind::ResendRequest:
      if (share)
        if (auto request = dg::read_resend_request(datagram))
          expected_calls.push_back(resend_call(*request));
      return;
    }
  }

  void datagram(std::span<const std::uint8_t> bytes) {
    // An exact copy, so that a read past the datagram's end is seen.
    const std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    const std::size_t budget = broadcast ? broadcast->history.resend_budget : 0;
    const std::size_t sent = link->sent.size();
    net::DatagramTargets targets{*voice, watch, share};
    net::dispatch_datagram(targets, copy, now);
    expect(copy);
    check_watch_queue(copy);
    FUZZ_CHECK(share_calls == expected_calls);
    if (broadcast)
      check_resent(budget, sent);
    check_state();
  }

  void check_watch_queue(const std::vector<std::uint8_t>& datagram) {
    if (!watch_queue)
      return;
    auto prefix = dg::read_prefix(datagram);
    const bool forwarded = prefix &&
                           (prefix->kind == dg::DatagramKind::Shard ||
                            prefix->kind == dg::DatagramKind::ShareTiming) &&
                           prefix->peer == watch->sharer;
    auto item = watch_queue->poll(0us);
    if (!forwarded) {
      FUZZ_CHECK(item.kind == video::WatchPoll::Kind::Empty);
      return;
    }
    FUZZ_CHECK(item.kind == video::WatchPoll::Kind::Datagram);
    FUZZ_CHECK(item.datagram_kind == prefix->kind && item.arrival == now);
    FUZZ_CHECK(std::ranges::equal(item.payload, std::span(datagram).subspan(dg::PREFIX_BYTES)));
    FUZZ_CHECK(watch_queue->poll(0us).kind == video::WatchPoll::Kind::Empty);
  }

  // A resend sends only copies of kept originals, flagged as resent, within the budget.
  void check_resent(std::size_t budget_before, std::size_t sent_before) {
    std::size_t spent = 0;
    for (std::size_t i = sent_before; i < link->sent.size(); ++i) {
      const auto& copy = link->sent[i];
      spent += copy.size();
      FUZZ_CHECK(copy.size() <= dg::SHARD_FLAGS_OFFSET ||
                 (copy[dg::SHARD_FLAGS_OFFSET] & dg::SHARD_RESENT));
    }
    FUZZ_CHECK(budget_before - broadcast->history.resend_budget == spent);
    FUZZ_CHECK(spent == 0 ||
               share_calls.back()[0] == std::uint8_t(dg::DatagramKind::ResendRequest));
  }

  void check_state() {
    FUZZ_CHECK(voice->talkers == talkers);
    std::vector<std::pair<std::uint16_t, bool>> seen;
    for (;;) {
      auto polled = events->try_receive();
      if (polled.index() != 0)
        break;
      auto* t = std::get_if<app::Event::Talking>(&std::get<0>(polled).value);
      FUZZ_CHECK(t != nullptr);
      seen.emplace_back(t->peer, t->talking);
    }
    FUZZ_CHECK(seen == expected_events);
    expected_events.clear();

    const auto& a = real.shared->speakers.map;
    const auto& b = shadow.shared->speakers.map;
    FUZZ_CHECK(a.size() == b.size());
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      FUZZ_CHECK(i->first == j->first && same_speaker(i->second, j->second));
    if (watch && watch->sound)
      FUZZ_CHECK(same_stream(*watch->sound, *shadow.shared->watched_sound));
    if (audience)
      for (const auto& v : audience->viewers)
        FUZZ_CHECK(v.loss >= 0.0f && v.loss <= 1.0f);
  }

  // Both records play the same stretch of sound; it must come out the same, and finite.
  void play(std::size_t frames) {
    for (Sound* s : {&real, &shadow}) {
      s->out.assign(frames * s->playback.channels, 0.0f);
      voice::on_playback_data(s->playback, s->out);
    }
    FUZZ_CHECK(std::memcmp(real.out.data(), shadow.out.data(), real.out.size() * sizeof(float)) ==
               0);
    for (float x : real.out)
      FUZZ_CHECK(std::isfinite(x));
    check_state();
  }

  void pass_time(Clock::duration d) {
    now += d;
    net::expire_talkers(*voice, now);
    std::vector<std::uint16_t> silent;
    for (const auto& [peer, heard] : talkers)
      if (now - heard >= net::TALKER_TIMEOUT)
        silent.push_back(peer);
    for (std::uint16_t peer : silent)
      stop_talking(peer);
    std::optional<Clock::time_point> earliest;
    for (const auto& [peer, heard] : talkers)
      earliest = std::min(earliest.value_or(heard), heard);
    const auto deadline = net::talker_deadline(*voice);
    FUZZ_CHECK(deadline.has_value() == earliest.has_value());
    FUZZ_CHECK(!deadline || *deadline == *earliest + net::TALKER_TIMEOUT);
    check_state();
  }

  // Another member moves room or leaves: its talking ends and its playback record goes.
  void move(std::uint16_t peer, std::uint8_t room) {
    if (room == 0)
      voice->members.erase(peer);
    else
      voice->members[peer] = member(peer, room == 2 ? 11 : 10);
    voice->member_changed(peer);
    stop_talking(peer);
    if (voice->sound)
      shadow.shared->speakers.map.erase(peer);
    check_state();
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  Run run(in);
  std::size_t played_budget = PLAYED_FRAMES;
  while (in.more()) {
    const std::uint8_t op = in.byte();
    switch (op % 6) {
    case 0: { // any bytes: a length, then the datagram
      const std::size_t n = in.byte() | (in.byte() & 7) << 8;
      run.datagram(in.bytes(n));
      break;
    }
    case 1: { // a chosen kind (or an unknown one) from a chosen peer, then any body
      std::vector<std::uint8_t> d;
      const auto kind = static_cast<std::uint8_t>(op >> 3);
      dg::write_prefix(d, static_cast<dg::DatagramKind>(kind), PEERS[in.byte() % 8]);
      const auto body = in.bytes(in.byte());
      d.insert(d.end(), body.begin(), body.end());
      run.datagram(d);
      break;
    }
    case 2: { // sound played, within a budget: made-up sound costs a pitch search per frame
      const std::size_t frames = std::min((std::size_t{in.byte()} + 1) * 8, played_budget);
      played_budget -= frames;
      if (frames > 0)
        run.play(frames);
      break;
    }
    case 3:
      run.pass_time(std::chrono::milliseconds(std::size_t{in.byte()} * 2));
      break;
    case 4:
      run.voice->deafened = !run.voice->deafened;
      break;
    case 5: {
      const std::uint8_t b = in.byte();
      run.move(static_cast<std::uint16_t>(2 + b % 3), (b >> 2) % 3);
      break;
    }
    }
  }
  return 0;
}
