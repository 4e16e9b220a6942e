/*
 * Passes outgoing datagrams to the link and keeps a bounded copy of the valid shards among them.
 * queue_datagram parses the header and files the shard in the history under its layer and picture
 * number, then sends the bytes whether or not they were kept. The history mutex covers only the
 * bookkeeping, not the send.
 */
#include "common/src/video/broadcast.h"

#include "common/src/datagram/shard_header.h"
#include "common/src/video/shard_layout.h"

#include <algorithm>

namespace tarvi_common::video {

Broadcast::Broadcast(uint16_t own_peer, std::shared_ptr<datagram::DatagramLink> link,
                     ShareStatusCallback status)
    : created(std::chrono::steady_clock::now()), link(std::move(link)), status(std::move(status)),
      own_peer(own_peer) {}

namespace {

void keep(SendHistory& history, const datagram::ShardHeader& h, const SharedBytes& datagram) {
  auto& pictures = history.pictures;
  // Searches from the newest picture, where the shards being sent normally belong.
  auto it = std::find_if(pictures.rbegin(), pictures.rend(), [&](const SentPicture& p) {
    return p.layer == h.layer && p.number == h.picture;
  });
  SentPicture* picture;
  if (it != pictures.rend()) {
    picture = &*it;
  } else {
    picture = &pictures.emplace_back();
    picture->number = h.picture;
    picture->key = h.distance == 0;
    picture->layer = h.layer;
  }
  if (h.originals != 0)
    picture->originals = h.originals;
  // Shards are stored by index, so a gap stays an empty slot until its shard comes.
  if (picture->datagrams.size() <= h.index)
    picture->datagrams.resize(size_t{h.index} + 1);
  auto& slot = picture->datagrams[h.index];
  // A repeated shard keeps the first copy and is not counted twice.
  if (!slot) {
    slot = datagram;
    picture->bytes += datagram.size();
    history.held_bytes += datagram.size();
  }
  // `picture` may dangle after this loop, so it must not be used below.
  while (!pictures.empty() &&
         (history.held_bytes > HISTORY_BYTES || pictures.size() > HISTORY_PICTURES)) {
    history.held_bytes -= pictures.front().bytes;
    pictures.pop_front();
  }
  // Each kept datagram earns a quarter of its size for resends: 1,200 bytes add 300, up to the
  // cap.
  history.resend_budget = std::min(RESEND_BUDGET, history.resend_budget + datagram.size() / 4);
}

} // namespace

void forget_layer(Broadcast& broadcast, uint8_t layer) {
  std::lock_guard lock(broadcast.history_mutex);
  auto& history = broadcast.history;
  std::erase_if(history.pictures, [&](const SentPicture& p) {
    if (p.layer != layer)
      return false;
    // erase_if tests each picture exactly once, so its bytes are subtracted once.
    history.held_bytes -= p.bytes;
    return true;
  });
}

void queue_datagram(Broadcast& broadcast, const SharedBytes& datagram) {
  const auto bytes = datagram.span();
  if (auto h = datagram::read_shard_header(bytes);
      h && valid_shard(*h, bytes.size() - datagram::SHARD_HEADER_BYTES)) {
    std::lock_guard lock(broadcast.history_mutex);
    keep(broadcast.history, *h, datagram);
  }
  if (broadcast.link)
    broadcast.link->send(bytes);
}

} // namespace tarvi_common::video
