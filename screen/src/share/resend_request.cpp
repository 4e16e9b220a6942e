#include "screen/src/share/resend_request.h"

#include "common/src/datagram/shard_header.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tarvi_screen::share {

using tarvi_common::datagram::SHARD_FLAGS_OFFSET;
using tarvi_common::datagram::SHARD_RESENT;
using tarvi_common::video::SentPicture;

void handle_resend_request(tarvi_common::video::Broadcast& broadcast,
                           const tarvi_common::datagram::ResendRequest& request) {
  std::lock_guard lock(broadcast.history_mutex);
  auto& history = broadcast.history;
  const auto& pictures = history.pictures;
  auto it = std::find_if(pictures.rbegin(), pictures.rend(), [&](const SentPicture& p) {
    return p.layer == request.layer && p.number == request.picture;
  });
  if (it == pictures.rend())
    return;
  const SentPicture& picture = *it;

  // Copies go out in request order until the first that the budget cannot pay for; nothing
  // after it is sent, so none is made (a hostile request may name the same shards 64 times).
  const size_t ranges = std::min(request.ranges.size(), RESEND_RANGES);
  for (size_t r = 0; r < ranges; ++r) {
    if (picture.datagrams.empty())
      return;
    const size_t first = request.ranges[r].first;
    size_t last = std::min<size_t>(request.ranges[r].last, picture.datagrams.size() - 1);
    // Recovery shards are never resent: the viewer rebuilds from originals.
    if (picture.originals) {
      if (*picture.originals == 0)
        continue;
      last = std::min<size_t>(last, *picture.originals - 1u);
    }
    for (size_t i = first; i <= last; ++i) {
      const auto& slot = picture.datagrams[i];
      if (!slot)
        continue;
      if (history.resend_budget < slot->size())
        return;
      history.resend_budget -= slot->size();
      const auto bytes = slot->span();
      std::vector<uint8_t> copy(bytes.begin(), bytes.end());
      if (copy.size() > SHARD_FLAGS_OFFSET)
        copy[SHARD_FLAGS_OFFSET] |= SHARD_RESENT;
      if (broadcast.link)
        broadcast.link->send(copy);
    }
  }
}

} // namespace tarvi_screen::share
