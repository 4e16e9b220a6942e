/*
 * Turns each coded picture into shard datagrams and queues them on the broadcast. begin_picture
 * numbers the picture and fills header_, shards_from_picture may then send complete originals
 * while coding goes on, and finish_picture sends what is left, the closing original and the
 * recovery shards. finish_picture begins the picture itself when nothing was sent early. sent_
 * carries the progress between these calls, so no original is sent twice, while open_ and failed_
 * tell whether a picture is under way and still consistent. Viewer state is touched only under the
 * audience mutex, which is not held while datagrams are queued.
 */
#include "common/src/video/packetizer.h"

#include "common/src/video/recovery_plan.h"
#include "common/src/video/shard_layout.h"
#include "platform/src/log.h"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>

namespace tarvi_common::video {

namespace {

// Complete originals that shards_from_picture may send: the last index 65,534 is kept for the
// closing original, whose counts are only known at the end.
constexpr size_t MAX_EARLY_ORIGINALS = 65534;

// Compares before adding, so the sum stays at the maximum instead of wrapping round to a small
// count.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Never returns, so finish_picture needs no failure path after an encoder call.
[[noreturn]] void code_refused(const tarvi::Error& e) {
  tarvi::log::target("tarvi_common::video")
      ->critical("there can be so many, and the sizes are right: {}", e.text());
  std::abort();
}

} // namespace

std::string PictureTooLarge::text() const {
  return fmt::format("a picture of {} bytes is too large to send", size);
}

// The audience may be null, in which case no viewer state is read or written; the broadcast must
// not be, since it is dereferenced without a check.
Packetizer::Packetizer(uint8_t layer, uint16_t own_peer, std::shared_ptr<Audience> audience,
                       std::shared_ptr<Broadcast> broadcast)
    : layer_(layer), own_peer_(own_peer), audience_(std::move(audience)),
      broadcast_(std::move(broadcast)) {}

void Packetizer::begin_picture(uint8_t distance) {
  const uint32_t number = counter_++;
  const auto now = std::chrono::steady_clock::now();
  began_ = now;
  if (distance == 0) {
    key_sent_at = now;
    key_pending = false;
    if (audience_) {
      std::lock_guard lock(audience_->mutex);
      for (uint16_t peer : viewers) {
        if (Viewer* v = audience_->find(peer)) {
          v->wants_key = false;
          v->undecodable.reset();
          v->handled_through = number;
          v->key_number = number;
          v->key_time = now;
        }
      }
    }
  }
  // A creation time later than now would give a negative span, which counts as 0.
  const auto since = now - broadcast_->created;
  const auto us =
      since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  // Starting from a fresh header also drops the counts that finish_picture wrote for the picture
  // before.
  header_ = datagram::ShardHeader{};
  header_.peer = own_peer_;
  header_.layer = layer_;
  header_.distance = distance;
  header_.picture = number;
  // Only the low 32 bits of the microseconds are kept, so the time wraps after about 71.6 minutes.
  header_.time = static_cast<uint32_t>(us);
  sent_ = 0;
}

// The number of the dropped picture is not given back: counter_ has moved on, and the next picture
// takes a new one.
bool Packetizer::forget_picture() {
  const bool had = open_.has_value();
  open_.reset();
  failed_ = false;
  abandoned_ = false;
  return had;
}

void Packetizer::send_one(uint16_t index, std::span<const uint8_t> payload) {
  std::vector<uint8_t> d;
  datagram::write_video_datagram(d, header_, index, payload);
  queue_datagram(*broadcast_, SharedBytes(std::move(d)));
}

// Sends originals sent_ .. end - 1 (each SHARD_BYTES) from one buffer split into datagrams.
void Packetizer::send_originals(std::span<const uint8_t> picture, size_t end) {
  // Nothing new to send; this also keeps end - sent_ below from wrapping.
  if (end <= sent_)
    return;
  constexpr size_t each = datagram::SHARD_HEADER_BYTES + SHARD_BYTES;
  auto buffer = std::make_shared<std::vector<uint8_t>>();
  buffer->reserve((end - sent_) * each);
  for (size_t i = sent_; i < end; ++i)
    datagram::write_video_datagram(*buffer, header_, static_cast<uint16_t>(i),
                                   picture.subspan(i * SHARD_BYTES, SHARD_BYTES));
  std::shared_ptr<const std::vector<uint8_t>> shared = std::move(buffer);
  // All datagrams here have the same length, so offsets follow from the index: with sent_ = 3 and
  // end = 5, originals 3 and 4 lie at 0 and at each.
  for (size_t i = sent_; i < end; ++i)
    queue_datagram(*broadcast_, SharedBytes(shared, (i - sent_) * each, each));
  sent_ = end;
}

// so_far must start at the first byte of the picture, not at the newest piece, because originals
// are cut at absolute offsets. After a change of distance further calls do nothing until
// finish_picture or forget_picture clears failed_.
void Packetizer::shards_from_picture(uint8_t distance, std::span<const uint8_t> so_far) {
  if (failed_)
    return;
  if (!open_) {
    begin_picture(distance);
    open_ = OpenPicture{distance, std::chrono::steady_clock::now()};
  } else if (open_->distance != distance) {
    failed_ = true;
    return;
  }
  send_originals(so_far, std::min(so_far.size() / SHARD_BYTES, MAX_EARLY_ORIGINALS));
}

std::expected<void, PictureTooLarge> Packetizer::finish_picture(std::span<const uint8_t> picture,
                                                                uint8_t distance) {
  // The state is copied and cleared first, so that every return below leaves the packetizer ready
  // for the next picture.
  const std::optional<OpenPicture> open = open_;
  const bool failed = failed_;
  open_.reset();
  failed_ = false;
  abandoned_ = false;
  if (!open) {
    begin_picture(distance);
  } else if (open->distance != distance || failed) {
    // This returns success although the picture is incomplete; callers learn of it from
    // picture_abandoned().
    abandoned_ = true;
    return {};
  }

  const size_t s = picture.size();
  if (s >= PICTURE_LIMIT)
    return std::unexpected(PictureTooLarge{s});
  // One original more than the full ones, so the end marker always has room: an empty picture
  // gives n = 1, and one of exactly 2 * SHARD_BYTES gives n = 3, the last holding the marker
  // alone.
  const uint32_t n = static_cast<uint32_t>(s / SHARD_BYTES + 1);

  uint32_t wanted = 0;
  if (audience_) {
    std::lock_guard lock(audience_->mutex);
    for (uint16_t peer : viewers)
      if (const Viewer* v = audience_->find(peer))
        wanted = std::max(wanted, plan_recovery_shards(v->clean_shards, v->loss, n));
  }
  const uint32_t r = clamp_recovery_shards(n, wanted);
  header_.originals = static_cast<uint16_t>(n);
  header_.recoveries = static_cast<uint16_t>(r);

  // Originals sent early carried counts 0; an early run cannot pass the last original.
  sent_ = std::min<size_t>(sent_, n - 1);
  send_originals(picture, n - 1);
  const auto rest = picture.subspan((n - 1) * SHARD_BYTES);
  // The rest is shorter than SHARD_BYTES, so it still fits one shard with the marker added. It is
  // sent unpadded.
  last_.assign(rest.begin(), rest.end());
  last_.push_back(END_MARKER);
  send_one(static_cast<uint16_t>(n - 1), last_);

  if (r > 0) {
    // All shards in the code share one length b. A picture smaller than a shard uses its size plus
    // the marker, rounded up to even because the code works on 16-bit elements: s = 4 and s = 5
    // both give 6.
    const size_t b = s >= SHARD_BYTES ? SHARD_BYTES : (s + 1 + 1) / 2 * 2;
    if (!encoder_)
      encoder_.emplace();
    if (auto ok = encoder_->reset(n, r, b); !ok)
      code_refused(ok.error());
    for (uint32_t i = 0; i + 1 < n; ++i)
      if (auto ok = encoder_->add_original(picture.subspan(i * SHARD_BYTES, SHARD_BYTES)); !ok)
        code_refused(ok.error());
    // Padded with zeros just as ShardStore::put pads on arrival, so both sides code over the same
    // bytes.
    last_.resize(b, 0);
    if (auto ok = encoder_->add_original(last_); !ok)
      code_refused(ok.error());
    if (auto ok = encoder_->encode(); !ok)
      code_refused(ok.error());
    constexpr size_t header = datagram::SHARD_HEADER_BYTES;
    auto buffer = std::make_shared<std::vector<uint8_t>>();
    buffer->reserve(r * (header + b));
    // Recovery indexes continue after the originals: n = 10 and r = 3 give 10, 11 and 12.
    for (uint32_t k = 0; k < r; ++k)
      datagram::write_video_datagram(*buffer, header_, static_cast<uint16_t>(n + k),
                                     encoder_->recovery(k));
    std::shared_ptr<const std::vector<uint8_t>> shared = std::move(buffer);
    for (uint32_t k = 0; k < r; ++k)
      queue_datagram(*broadcast_, SharedBytes(shared, k * (header + b), header + b));
  }

  // Viewers are looked up again because the lock was released in between. Each is charged n plus
  // its own planned recovery shards, not the r sent: with n = 10, a plan of 2 and r = 4, it adds
  // 12.
  if (audience_) {
    std::lock_guard lock(audience_->mutex);
    for (uint16_t peer : viewers)
      if (Viewer* v = audience_->find(peer))
        v->unreported_shards = saturating_add(
            v->unreported_shards, n + uint64_t{plan_recovery_shards(v->clean_shards, v->loss, n)});
  }
  return {};
}

} // namespace tarvi_common::video
