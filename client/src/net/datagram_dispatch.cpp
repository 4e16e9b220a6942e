/*
 * Routes a datagram by the kind in its prefix: voice into the sender's speaker, the rest to the
 * current watch or share, or nowhere when neither wants it. Voice also stamps the sender's
 * last-heard time in the talkers map. talker_deadline turns the oldest stamp into the time of the
 * next timeout, and expire_talkers ends those whose stamp has grown too old.
 */
#include "client/src/net/datagram_dispatch.h"

#include "common/src/datagram/datagram_kind.h"
#include "common/src/datagram/share_sound_datagram.h"
#include "common/src/datagram/voice_datagram.h"

#include <vector>

namespace tarvi_client::net {
namespace {

namespace dg = tarvi_common::datagram;

void take_voice(voice::Voice& v, std::span<const std::uint8_t> datagram,
                std::chrono::steady_clock::time_point now) {
  auto frame = dg::read_voice_datagram(datagram);
  if (!frame)
    return;
  const std::uint16_t peer = frame->peer;
  auto sender = v.members.find(peer);
  // A frame counts only from a known member in the user's own room, while sound runs and the user
  // isn't deafened; otherwise it neither plays nor marks its sender as talking.
  if (sender == v.members.end() || !v.sound || !v.my_peer || v.deafened)
    return;
  auto own = v.members.find(*v.my_peer);
  if (own == v.members.end() || own->second.room != sender->second.room)
    return;
  {
    voice::SoundShared& shared = *v.sound->shared;
    std::lock_guard lock(shared.speakers_lock);
    auto it = shared.speakers.map.find(peer);
    if (it == shared.speakers.map.end())
      it = shared.speakers.map.emplace(peer, voice::Speaker::new_voice()).first;
    it->second.insert_voice(frame->sequence, frame->last_of_burst, frame->held_back, frame->packet,
                            shared.speakers.at(now));
  }
  voice::wake_speakers_for_frame(*v.sound->shared, frame->held_back);
  // The last frame of a burst is queued above like the others, but it ends the talking at once
  // instead of renewing the stamp.
  if (frame->last_of_burst) {
    v.forget_talker(peer);
    return;
  }
  const bool was_talking = v.talkers.contains(peer);
  // Every such frame renews the stamp; the event goes out only on the change from silent to
  // talking.
  v.talkers[peer] = now;
  if (!was_talking)
    v.events.send(app::Event(app::Event::Talking{peer, true}));
}

} // namespace

void dispatch_datagram(DatagramTargets& t, std::span<const std::uint8_t> datagram,
                       std::chrono::steady_clock::time_point now) {
  auto prefix = dg::read_prefix(datagram);
  if (!prefix)
    return;
  const auto payload = datagram.subspan(dg::PREFIX_BYTES);
  switch (prefix->kind) {
  case dg::DatagramKind::Voice:
    take_voice(t.voice, datagram, now);
    return;
  case dg::DatagramKind::Shard:
  case dg::DatagramKind::ShareTiming:
    if (t.watch && t.watch->sharer == prefix->peer && t.watch->forward)
      t.watch->forward(static_cast<std::uint8_t>(prefix->kind), payload, now);
    return;
  case dg::DatagramKind::ShareSound: {
    if (!t.watch || t.watch->sharer != prefix->peer || !t.watch->sound)
      return;
    // This reader takes the whole datagram with its prefix, unlike forward, which gets the payload
    // alone.
    auto sound = dg::read_share_sound_datagram(datagram);
    if (!sound)
      return;
    std::lock_guard lock(t.watch->sound->lock);
    t.watch->sound->insert_stream(sound->sequence, sound->current, sound->previous);
    return;
  }
  case dg::DatagramKind::ViewerReport:
    if (t.share && t.share->report)
      if (auto report = dg::read_viewer_report(datagram))
        t.share->report(prefix->peer, *report);
    return;
  case dg::DatagramKind::ResendRequest:
    if (t.share && t.share->resend)
      if (auto request = dg::read_resend_request(datagram))
        t.share->resend(*request);
    return;
  }
}

std::optional<std::chrono::steady_clock::time_point> talker_deadline(const voice::Voice& v) {
  std::optional<std::chrono::steady_clock::time_point> earliest;
  for (const auto& [peer, heard] : v.talkers)
    if (!earliest || heard < *earliest)
      earliest = heard;
  if (!earliest)
    return std::nullopt;
  return *earliest + TALKER_TIMEOUT;
}

void expire_talkers(voice::Voice& v, std::chrono::steady_clock::time_point now) {
  std::vector<std::uint16_t> silent;
  // The limit is inclusive, to agree with talker_deadline: a talker heard at 1000 ms has the
  // deadline 1300 ms and is ended at exactly 1300, but not at 1299. Peers are gathered first, so
  // that forget_talker never runs while the map is being walked.
  for (const auto& [peer, heard] : v.talkers)
    if (heard <= now && now - heard >= TALKER_TIMEOUT)
      silent.push_back(peer);
  for (std::uint16_t peer : silent)
    v.forget_talker(peer);
}

} // namespace tarvi_client::net
