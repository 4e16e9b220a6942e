// The viewer's reassembly. The first byte picks one of two runs:
// - shards from a hostile sharer: whatever arrives, the byte account stays exact, within its
//   limit but for the picture being filled, every record holds only indices its counts allow,
//   and only pictures that fit the counts go out;
// - pictures of our own packetizer, with the losses, duplicates and order the fuzzer chooses:
//   a picture of which any `originals` distinct shards arrived is rebuilt byte for byte, and
//   one with fewer never comes out.
#include "common/src/datagram/datagram_link.h"
#include "common/src/video/packetizer.h"
#include "common/src/video/shard_collector.h"
#include "common/src/video/shard_layout.h"
#include "fuzz/fuzz_input.h"

#include <cstdint>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <set>

using namespace tarvi_common::video;
using tarvi_common::datagram::PREFIX_BYTES;

namespace {

// What any record may hold, whatever arrived: counts that fit 16 bits together, shard indices
// below them (below 65,534 while the picture was still being coded), originals below the
// originals' count, and tallies that match the slots.
void check_record(const PictureRecord& r) {
  if (r.placeholder)
    return;
  const size_t total = r.originals != 0 ? size_t{r.originals} + r.recoveries : 65534;
  FUZZ_CHECK(total <= 65535);
  FUZZ_CHECK(r.originals != 0 || r.recoveries == 0);
  FUZZ_CHECK(r.max_index < total);
  FUZZ_CHECK(r.originals == 0 || r.original_slots <= r.originals);
  if (r.complete)
    return; // its shards are given up once the picture is whole
  FUZZ_CHECK(r.originals_received + r.recoveries_received == r.shards.slots());
  for (size_t k = 0; k < r.shards.slots(); ++k) {
    FUZZ_CHECK(r.shards.index_at(k) < total);
    FUZZ_CHECK(r.shards.index_at(k) <= r.max_index);
  }
}

void check_records(const PictureQueue& q) {
  for (size_t k = 0; k < q.size(); ++k)
    check_record(q.at(k));
}

void hostile_shards(const uint8_t* data, size_t size) {
  constexpr size_t limit = 64 * SHARD_BYTES;
  ShardCollector c(std::chrono::steady_clock::now(), limit);
  int64_t t = 0;
  // Each record: 2 bytes of length, 2 bytes of time step, then the bytes after the prefix.
  while (size >= 4) {
    size_t len = data[0] | data[1] << 8;
    t += data[2] | data[3] << 8;
    data += 4;
    size -= 4;
    len = std::min(len, size);
    c.handle_shard(t, {data, len});
    data += len;
    size -= len;

    size_t held = 0, largest = 0;
    for (size_t k = 0; k < c.queue.size(); ++k) {
      held += c.queue.at(k).held_bytes();
      largest = std::max(largest, c.queue.at(k).held_bytes());
    }
    FUZZ_CHECK(held == c.queue.held_bytes());
    FUZZ_CHECK(held <= limit + largest);
    FUZZ_CHECK(c.queue.size() <= QUEUE_POSITIONS);
    check_records(c.queue);
    if (auto p = c.queue.next_decodable())
      FUZZ_CHECK(p->bytes.size() < PICTURE_LIMIT);
  }
}

class KeepLink : public tarvi_common::datagram::DatagramLink {
public:
  void send(std::span<const uint8_t> d) override { sent.emplace_back(d.begin(), d.end()); }
  std::chrono::microseconds rtt() const override { return std::chrono::milliseconds(20); }
  std::vector<std::vector<uint8_t>> sent;
};

void own_pictures(FuzzedDataProvider& fdp) {
  auto link = std::make_shared<KeepLink>();
  auto audience = std::make_shared<Audience>(make_wake_event());
  Viewer v;
  v.peer = 9;
  v.loss = fdp.ConsumeFloatingPointInRange<float>(0.0f, 0.5f);
  v.clean_shards = fdp.ConsumeIntegralInRange<uint64_t>(0, 100'000);
  audience->viewers.push_back(v);
  Packetizer packetizer(0, 7, audience, std::make_shared<Broadcast>(7, link, nullptr));
  packetizer.viewers.push_back(9);
  ShardCollector c(std::chrono::steady_clock::now());
  int64_t t = 0;

  for (int pictures = fdp.ConsumeIntegralInRange(1, 4); pictures > 0; --pictures) {
    std::vector<uint8_t> picture(fdp.ConsumeIntegralInRange<size_t>(0, 24 * SHARD_BYTES + 10));
    const auto chosen = fdp.ConsumeBytes<uint8_t>(picture.size());
    std::copy(chosen.begin(), chosen.end(), picture.begin());
    for (size_t k = chosen.size(); k < picture.size(); ++k)
      picture[k] = static_cast<uint8_t>(k * 131 + 7); // past the input: any fixed bytes
    link->sent.clear();
    FUZZ_CHECK(packetizer.finish_picture(picture, 0));
    auto datagrams = std::move(link->sent);
    const size_t originals = picture.size() / SHARD_BYTES + 1;

    // Each datagram lost, delivered, or delivered twice; then swapped about.
    std::vector<const std::vector<uint8_t>*> order;
    std::set<size_t> distinct;
    for (size_t k = 0; k < datagrams.size(); ++k) {
      const int fate = fdp.ConsumeIntegralInRange(0, 3);
      if (fate == 0)
        continue;
      distinct.insert(k);
      order.push_back(&datagrams[k]);
      if (fate == 3)
        order.push_back(&datagrams[k]);
    }
    for (int swaps = fdp.ConsumeIntegralInRange(0, 16); swaps > 0 && order.size() > 1; --swaps)
      std::swap(order[fdp.ConsumeIntegralInRange<size_t>(0, order.size() - 1)],
                order[fdp.ConsumeIntegralInRange<size_t>(0, order.size() - 1)]);
    for (const auto* d : order) {
      c.handle_shard(t += 50, std::span(*d).subspan(PREFIX_BYTES));
      check_records(c.queue);
    }

    auto got = c.queue.next_decodable();
    if (distinct.size() >= originals) {
      FUZZ_CHECK(got);
      FUZZ_CHECK(got->bytes == picture);
      FUZZ_CHECK(got->number == packetizer.next_number() - 1);
    } else {
      FUZZ_CHECK(!got);
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  if (data[0] & 1) {
    hostile_shards(data + 1, size - 1);
    return 0;
  }
  FuzzedDataProvider fdp(data + 1, size - 1);
  own_pictures(fdp);
  return 0;
}
