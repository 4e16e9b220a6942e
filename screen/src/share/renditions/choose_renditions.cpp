#include "common/src/video/share_status.h"
#include "platform/src/log.h"
#include "screen/src/share/renditions/quality_ladder.h"
#include "screen/src/share/renditions/renditions.h"

#include <algorithm>
#include <unordered_set>

namespace tarvi_screen::share {

namespace {

using tarvi_common::video::ShareStatus;

constexpr double FIRST_RATE = 8'000'000; // where a new viewer starts at most
constexpr double FLOOR_RATE = 500'000;

struct Wish {
  uint16_t peer;
  Quality wish;
};

auto logger() {
  return tarvi::log::target("tarvi_screen::share::renditions");
}

uint32_t combine(uint32_t a, uint32_t b) {
  if (a == 0)
    return b;
  if (b == 0)
    return a;
  return std::min(a, b);
}

Quality with_cap(const Quality& wish, const Quality& cap) {
  return {static_cast<uint16_t>(combine(wish.lines, cap.lines)),
          static_cast<uint16_t>(combine(wish.fps, cap.fps)), combine(wish.kbps, cap.kbps)};
}

// Which rendition serves each peer, sorted by peer, as the pass found it. Each viewer moves at
// most once in a pass and removals wait for its end, so the indices of the others stay right.
class Served {
public:
  explicit Served(const Renditions& r) {
    for (size_t i = 0; i < r.renditions.size(); ++i)
      for (const ViewerSendState& s : r.renditions[i]->viewers)
        by_peer_.push_back({s.peer, i});
    std::sort(by_peer_.begin(), by_peer_.end());
  }
  std::optional<size_t> rendition_of(uint16_t peer) const {
    auto it = std::lower_bound(by_peer_.begin(), by_peer_.end(), std::pair{peer, size_t{0}});
    if (it == by_peer_.end() || it->first != peer)
      return std::nullopt;
    return it->second;
  }

private:
  std::vector<std::pair<uint16_t, size_t>> by_peer_;
};

std::optional<size_t> rendition_at(const Renditions& r, const Quality& q) {
  for (size_t i = 0; i < r.renditions.size(); ++i)
    if (r.renditions[i]->quality == q)
      return i;
  return std::nullopt;
}

// With four renditions, a viewer that shares its rendition takes the best one not above its
// wish, or the smallest when all are above it.
Quality closest_existing(const Renditions& r, const Quality& snapped) {
  const Quality* best = nullptr;
  const Quality* smallest = nullptr;
  for (const auto& rendition : r.renditions) {
    const Quality& q = rendition->quality;
    if (!smallest || quality_below(q, *smallest))
      smallest = &q;
    if (quality_within(q, snapped) && (!best || quality_below(*best, q)))
      best = &q;
  }
  return best ? *best : *smallest;
}

// The next layer number that no live rendition holds. The counter wraps after 255; with at
// most five renditions alive a free number is always near.
uint8_t take_layer(Renditions& r) {
  for (;;) {
    const uint8_t layer = r.broadcast->next_layer.fetch_add(1);
    const bool held = std::any_of(r.renditions.begin(), r.renditions.end(),
                                  [&](const auto& rendition) { return rendition->layer == layer; });
    if (!held)
      return layer;
  }
}

Rendition& make_rendition(Renditions& r, const Quality& q,
                          std::optional<encoder::PictureSize> picture) {
  const uint8_t layer = take_layer(r);
  // Pictures that an earlier rendition sent on this layer are no longer its pictures.
  tarvi_common::video::forget_layer(*r.broadcast, layer);
  auto rendition = std::make_unique<Rendition>(layer, r.audience, r.broadcast);
  rendition->quality = q;
  rendition->bitrate = rendition_bitrate(q, picture, r.bitrate, r.capture_rate);
  rendition->interval = r.interval;
  if (q.fps != 0)
    rendition->interval =
        std::max(r.interval, Clock::duration(std::chrono::nanoseconds(1'000'000'000 / q.fps)));
  r.renditions.push_back(std::move(rendition));
  return *r.renditions.back();
}

ViewerSendState new_state(uint16_t peer, Clock::time_point now) {
  ViewerSendState s;
  s.last_report_at = now;
  s.peer = peer;
  return s;
}

// A state coming from another rendition keeps its rate while that was below both ceilings.
void set_ceiling(ViewerSendState& s, double old_ceiling, double old_rate, uint32_t bitrate) {
  s.ceiling = std::max<double>(bitrate, 1);
  s.floor = std::min(s.ceiling, FLOOR_RATE);
  s.rate = old_rate < old_ceiling && old_rate < s.ceiling ? old_rate : s.ceiling;
}

void join(Renditions& r, uint16_t peer, const Quality& chosen, std::optional<size_t> current,
          std::optional<encoder::PictureSize> picture, Clock::time_point now) {
  logger()->debug("gives a rendition {} {}", tarvi::log::field("viewer", peer),
                  tarvi::log::field("quality", debug_text(chosen)));
  ViewerSendState state;
  double old_ceiling;
  double old_rate;
  Rendition* from = current ? r.renditions[*current].get() : nullptr;
  auto it = from ? std::find_if(from->viewers.begin(), from->viewers.end(),
                                [&](const ViewerSendState& s) { return s.peer == peer; })
                 : std::vector<ViewerSendState>::iterator{};
  if (from && it == from->viewers.end())
    from = nullptr; // the peers of the pass are distinct, so this does not happen
  if (from) {
    state = std::move(*it);
    *it = std::move(from->viewers.back());
    from->viewers.pop_back();
    from->sync_peers();
    old_ceiling = state.ceiling;
    old_rate = state.rate;
  } else {
    state = new_state(peer, now);
    old_ceiling = std::max<double>(r.bitrate, 1);
    old_rate = std::min(old_ceiling, FIRST_RATE);
  }
  const auto at = rendition_at(r, chosen);
  Rendition& to = at ? *r.renditions[*at] : make_rendition(r, chosen, picture);
  set_ceiling(state, old_ceiling, old_rate, to.bitrate);
  {
    std::lock_guard lock(r.audience->mutex);
    if (auto* v = r.audience->find(peer)) {
      v->joined = true;
      v->layer = to.layer;
      v->handled_through.reset();
      v->key_time.reset();
      v->undecodable.reset();
      v->wants_key = false;
    }
  }
  if (r.broadcast->status)
    r.broadcast->status(ShareStatus::Serves{to.layer, peer});
  to.viewers.push_back(std::move(state));
  to.sync_peers();
  to.packetizer.key_pending = true;
}

} // namespace

bool choose_renditions(Renditions& r, std::optional<encoder::PictureSize> picture,
                       Clock::time_point now) {
  std::vector<Wish> wishes;
  {
    std::lock_guard lock(r.audience->mutex);
    wishes.reserve(r.audience->viewers.size());
    for (const auto& v : r.audience->viewers)
      wishes.push_back({v.peer, v.wish});
  }
  std::vector<uint16_t> peers;
  peers.reserve(wishes.size());
  for (const Wish& w : wishes)
    peers.push_back(w.peer);
  std::sort(peers.begin(), peers.end());
  // The session keeps one viewer per peer; should a peer be listed twice, its first entry
  // counts, so that it is never served by two renditions.
  if (std::adjacent_find(peers.begin(), peers.end()) != peers.end()) {
    std::unordered_set<uint16_t> seen;
    std::erase_if(wishes, [&](const Wish& w) { return !seen.insert(w.peer).second; });
    peers.erase(std::unique(peers.begin(), peers.end()), peers.end());
  }
  const auto listed = [&](uint16_t peer) {
    return std::binary_search(peers.begin(), peers.end(), peer);
  };
  for (auto& rendition : r.renditions) {
    const auto before = rendition->viewers.size();
    std::erase_if(rendition->viewers, [&](const ViewerSendState& s) { return !listed(s.peer); });
    if (rendition->viewers.size() != before)
      rendition->sync_peers();
  }
  std::erase_if(r.caps, [&](const auto& entry) { return !listed(entry.first); });

  const Served served(r);
  for (const Wish& w : wishes) {
    Quality wish = w.wish;
    if (auto cap = r.caps.find(w.peer); cap != r.caps.end())
      wish = with_cap(wish, cap->second.cap);
    const auto current = served.rendition_of(w.peer);
    Quality chosen = snap_quality(wish, picture, r.bitrate, r.capture_rate);
    if (std::find(r.unencodable.begin(), r.unencodable.end(), chosen) != r.unencodable.end())
      chosen = Quality{};
    if (r.renditions.size() >= MOST_RENDITIONS) {
      const bool alone = current && r.renditions[*current]->viewers.size() == 1;
      if (!alone && !rendition_at(r, chosen))
        chosen = closest_existing(r, chosen);
    }
    if (current && r.renditions[*current]->quality == chosen)
      continue;
    join(r, w.peer, chosen, current, picture, now);
  }

  bool removed = false;
  for (auto it = r.renditions.begin(); it != r.renditions.end();) {
    if (!(*it)->viewers.empty()) {
      ++it;
      continue;
    }
    if (auto encoder = take_encoder(**it))
      r.spares.push_back(std::move(encoder));
    it = r.renditions.erase(it);
    removed = true;
  }
  if (r.renditions.empty())
    drop_spares(r);
  return removed;
}

} // namespace tarvi_screen::share
