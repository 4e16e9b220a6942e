/*
 * Gathers samples of any length into 10 ms blocks, encodes them and hands them to the link as
 * numbered datagrams. The audience is asked once per push: with no listener the input is dropped,
 * otherwise its loss figure decides whether each datagram also carries the packet before it. Long
 * silence stops the sending but not the numbering.
 */
#include "client/src/voice/stream/share_sound_encoder.h"

#include "common/src/datagram/share_sound_datagram.h"

#include <cmath>

namespace tarvi_client::voice {
namespace {

constexpr std::size_t BLOCK_VALUES = 960;  // 480 frames of two channels
constexpr std::uint32_t SILENCE_SENT = 20; // silent blocks still sent after sound: 200 ms
constexpr float REPEAT_ABOVE_LOSS = 0.002f;

bool silent(std::span<const float> block) {
  for (float v : block)
    if (!(std::fabs(v) <= 0.00001f)) // NaN is not silent
      return false;
  return true;
}

} // namespace

ShareSoundEncoder::ShareSoundEncoder(std::weak_ptr<SoundAudience> share,
                                     std::shared_ptr<VoiceLink> connection, std::uint16_t own_peer)
    : encoder_(make_share_encoder()), share_(std::move(share)), connection_(std::move(connection)),
      own_peer_(own_peer) {
  values_.reserve(BLOCK_VALUES);
}

void ShareSoundEncoder::push(std::span<const float> input) {
  std::shared_ptr<SoundAudience> share = share_.lock();
  if (!share)
    return;
  std::optional<float> worst = share->worst_sound_loss();
  if (!worst)
    return; // nobody wants the sound: it is thrown away and the numbering waits
  const bool repeat = *worst > REPEAT_ABOVE_LOSS;

  while (!input.empty()) {
    // With 900 values held and 200 coming in, 60 complete the block and 140 begin the next.
    const std::size_t take = std::min(BLOCK_VALUES - values_.size(), input.size());
    values_.insert(values_.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(take));
    input = input.subspan(take);
    if (values_.size() < BLOCK_VALUES)
      break;
    const std::uint16_t n = sequence_;
    // Silent blocks that are not sent use up a number too, so the gap tells the receiver how much
    // time passed.
    sequence_ = static_cast<std::uint16_t>(n + 1);
    if (silent(values_)) {
      silent_blocks_ += 1;
      if (silent_blocks_ > SILENCE_SENT) {
        // The receiver files a repeat under the number just below, so a packet from before the gap
        // must not be repeated after it.
        last_packet_.clear();
        values_.clear();
        continue;
      }
    } else {
      silent_blocks_ = 0;
    }
    std::vector<std::uint8_t> packet = encode(encoder_.get(), values_, 480, 500);
    std::vector<std::uint8_t> old = std::move(last_packet_);
    last_packet_ = packet;
    if (!repeat)
      old.clear();
    values_.clear();
    if (connection_)
      connection_->send_unless_full(
          tarvi_common::datagram::write_share_sound_datagram(own_peer_, n, packet, old));
  }
}

} // namespace tarvi_client::voice
