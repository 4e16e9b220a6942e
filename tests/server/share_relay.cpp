// The test server's relay of share datagrams, and the watch state it follows.
#include "common/src/datagram/datagram_kind.h"
#include "common/src/datagram/resend_request.h"
#include "common/src/datagram/shard_header.h"
#include "common/src/datagram/viewer_report.h"
#include "tests/server/hub.h"

namespace tarvi_test_server {

namespace dg = tarvi_common::datagram;

// A watch is recorded at both ends: watching in the viewer and served, keyed by the viewer's peer,
// in the sharer. Both are cleared here, the viewer's last because the search for the sharer needs
// it.
void Hub::stop_watching(Client& viewer) {
  if (!viewer.watching)
    return;
  for (auto& [id, other] : clients_)
    if (other.logged_in && other.peer == *viewer.watching)
      other.served.erase(viewer.peer);
  viewer.watching.reset();
  viewer.watch_sound = false;
}

// The same clearing from the sharer's side, for all its viewers at once. A client that watches
// nobody has an empty watching, which equals no peer and is left alone.
void Hub::end_watches_of(Client& sharer) {
  sharer.served.clear();
  for (auto& [id, other] : clients_)
    if (other.watching == sharer.peer) {
      other.watching.reset();
      other.watch_sound = false;
    }
}

// Chooses who receives a share datagram; an empty list means nobody. Shards, timing and sound go
// out to the sender's viewers, while reports and resend requests go back to one sharer.
std::vector<ConnectionId> Hub::share_targets(ConnectionId from,
                                             std::span<const uint8_t> datagram) const {
  std::vector<ConnectionId> out;
  auto found = clients_.find(from);
  auto prefix = dg::read_prefix(datagram);
  if (found == clients_.end() || !found->second.logged_in || !prefix)
    return out;
  const Client& sender = found->second;
  const bool sharing = sender.member && sender.member->share;
  auto to_viewers = [&](auto wanted) {
    for (const auto& [id, other] : clients_)
      if (id != from && other.logged_in && other.watching == sender.peer && wanted(other))
        out.push_back(id);
  };
  switch (prefix->kind) {
  case dg::DatagramKind::Shard: {
    auto header = dg::read_shard_header(datagram);
    if (!sharing || !header)
      return out;
    // A viewer gets only the layer noted for it in served: with 1 noted, shards of layer 0 pass it
    // by, and with no entry it gets none.
    to_viewers([&](const Client& v) {
      auto served = sender.served.find(v.peer);
      return served != sender.served.end() && served->second == header->layer;
    });
    return out;
  }
  // Timing goes to viewers served any layer.
  case dg::DatagramKind::ShareTiming:
    if (sharing)
      to_viewers([&](const Client& v) { return sender.served.contains(v.peer); });
    return out;
  // Sound follows watch_sound alone, so a viewer without an entry in served can still get it.
  case dg::DatagramKind::ShareSound:
    if (sharing)
      to_viewers([](const Client& v) { return v.watch_sound; });
    return out;
  case dg::DatagramKind::ViewerReport:
  case dg::DatagramKind::ResendRequest: {
    // Stays empty when the datagram can't be read, and then nothing is sent.
    std::optional<uint16_t> sharer;
    if (prefix->kind == dg::DatagramKind::ViewerReport) {
      if (auto report = dg::read_viewer_report(datagram))
        sharer = report->sharer;
    } else if (auto request = dg::read_resend_request(datagram)) {
      sharer = request->sharer;
    }
    // A viewer speaks only to the sharer it watches.
    if (sharer && sender.watching == *sharer)
      if (auto to = connection_of(*sharer))
        out.push_back(*to);
    return out;
  }
  case dg::DatagramKind::Voice:
    return out;
  }
  return out;
}

} // namespace tarvi_test_server
