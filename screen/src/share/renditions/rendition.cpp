/*
 * Derives from a rendition's viewer list the one rate its shared encoding can run at and the peers
 * its packetizer sends to.
 */
#include "screen/src/share/renditions/rendition.h"

#include "screen/src/share/renditions/rates.h"

#include <algorithm>

namespace tarvi_screen::share {

uint32_t Rendition::target_rate() const {
  if (viewers.empty())
    return bitrate;
  uint32_t lowest = UINT32_MAX;
  for (const ViewerSendState& s : viewers)
    lowest = std::min(lowest, round_rate(s.rate));
  return lowest;
}

// Rebuilds the whole list, so it has to follow each change to viewers.
void Rendition::sync_peers() {
  packetizer.viewers.clear();
  for (const ViewerSendState& s : viewers)
    packetizer.viewers.push_back(s.peer);
}

} // namespace tarvi_screen::share
