/*
 * Turns one member's unevenly arriving Opus packets into a continuous run of samples. insert_voice
 * gives the packets 64-bit numbers, learns from their arrival times how much delay is needed, and
 * buffers them in order. play_into pulls samples through step, which waits out that delay before a
 * burst and then fills one frame at a time: from the packet due, from the packet after it, or from
 * recent history. next_ ties both sides together: step moves it forward, and insert_voice may move
 * it back for a packet whose place was just filled.
 */
#include "client/src/voice/listen/speaker.h"

#include "client/src/voice/listen/conceal.h"

#include <algorithm>
#include <cmath>

namespace tarvi_client::voice {
namespace {

constexpr std::size_t HISTORY = 1920;
constexpr std::size_t ARRIVAL_OFFSETS = 250;
constexpr std::size_t LATENESS = 50;
constexpr std::size_t BUFFERED_FRAMES = 100;
// VOICE_FRAME, signed for the arithmetic on sequence numbers and sample clocks.
constexpr auto FRAME = static_cast<std::int64_t>(VOICE_FRAME);

} // namespace

std::int64_t sequence_distance(std::int64_t a, std::int64_t b) {
  std::int64_t d = 0;
  if (__builtin_sub_overflow(a, b, &d))
    return a < b ? std::numeric_limits<std::int64_t>::min()
                 : std::numeric_limits<std::int64_t>::max();
  return d;
}

void push_bounded(std::deque<std::int64_t>& ring, std::int64_t v, std::size_t bound) {
  if (ring.size() >= bound)
    ring.pop_front();
  ring.push_back(v);
}

std::int64_t unwrap_sequence(std::optional<std::int64_t> last, std::uint16_t raw) {
  if (!last)
    return raw;
  // The signed 16-bit difference finds the nearest number across a wrap in either direction: after
  // 65535, raw 2 gives +3 and so 65538; after 65538, raw 65535 gives -3 and so 65535.
  auto diff = static_cast<std::int16_t>(
      static_cast<std::uint16_t>(raw - static_cast<std::uint16_t>(*last)));
  return *last + diff;
}

std::vector<float> decode_packet(OpusDecoder* decoder, std::span<const std::uint8_t> packet,
                                 bool fec, int frames, int channels) {
  // libopus takes an empty payload for a lost packet and would make up sound for it.
  if (packet.empty())
    return {};
  std::vector<float> out(static_cast<std::size_t>(frames * channels));
  int n = opus_decode_float(decoder, packet.data(), static_cast<opus_int32>(packet.size()),
                            out.data(), frames, fec ? 1 : 0);
  if (n != frames)
    return {};
  return out;
}

Speaker::Speaker() : decoder_(make_decoder(1)), history_(HISTORY, 0.0f) {}

void Speaker::insert_voice(std::uint16_t raw, bool end, bool held_back,
                           std::span<const std::uint8_t> packet, std::uint64_t clock) {
  const std::int64_t s = unwrap_sequence(last_sequence_, raw);
  last_sequence_ = s;

  // Frames held back by the sender left it later than they were recorded: they would make the
  // network look slower than it is.
  if (!held_back) {
    // Evenly spaced arrivals give equal offsets, so their spread is the jitter in samples. After a
    // jump of more than a second the older offsets no longer compare.
    const std::int64_t offset = static_cast<std::int64_t>(clock) - s * FRAME;
    if (!arrival_offsets_.empty() && std::llabs(offset - arrival_offsets_.back()) >= 48001)
      arrival_offsets_.clear();
    push_bounded(arrival_offsets_, offset, ARRIVAL_OFFSETS);
    std::vector<std::int64_t> sorted(arrival_offsets_.begin(), arrival_offsets_.end());
    std::sort(sorted.begin(), sorted.end());
    // The 98th percentile leaves out rare stragglers: with 250 offsets the index is ceil(249 *
    // 0.98) = 245, so the four latest don't count. The target is kept between 10 and 250 ms.
    const auto at = static_cast<std::size_t>(std::ceil((sorted.size() - 1) * 0.98));
    std::int64_t d = sorted[at] - sorted.front();
    if (loss_ > 0.01f)
      d += FRAME;
    delay_target_ = std::clamp<std::int64_t>(d, 480, 12000);
  }

  if (state_ == State::Playing) {
    // How far this frame lies behind the one due. More than 50 frames is taken as a new numbering:
    // the old buffer goes, and this frame starts a fresh wait.
    std::int64_t d2 = sequence_distance(next_, s);
    if (d2 > 50) {
      buffer_.clear();
      state_ = State::Idle;
    } else if (d2 > 0 && d2 <= static_cast<std::int64_t>(rewindable_)) {
      // Made-up frames took the place of this one while nothing was buffered: play it instead.
      next_ = s;
      // rewindable_ is at most concealed_, so neither wraps below zero. With next_ at 105 and two
      // rewindable frames, number 103 sets next_ to 103 and lowers both by 2.
      concealed_ -= static_cast<std::uint32_t>(d2);
      rewindable_ -= static_cast<std::uint32_t>(d2);
      push_bounded(lateness_, static_cast<std::int64_t>(output_.size()), LATENESS);
    } else if (d2 > 0) {
      return; // too late
    } else {
      // The samples still to be played before this frame's turn: the lead that step compares with
      // the delay target.
      push_bounded(lateness_, (s - next_) * FRAME + static_cast<std::int64_t>(output_.size()),
                   LATENESS);
    }
  } else {
    std::int64_t behind = sequence_distance(played_up_to_, s);
    if (behind >= 1 && behind <= 50)
      return;
  }

  buffer_[s] = BufferedFrame{clock, std::vector<std::uint8_t>(packet.begin(), packet.end()), end};
  while (buffer_.size() > BUFFERED_FRAMES)
    buffer_.erase(buffer_.begin());
}

void Speaker::append(std::span<const float> frame) {
  output_.insert(output_.end(), frame.begin(), frame.end());
  if (frame.size() >= HISTORY) {
    std::copy(frame.end() - HISTORY, frame.end(), history_.begin());
  } else {
    std::move(history_.begin() + static_cast<std::ptrdiff_t>(frame.size()), history_.end(),
              history_.begin());
    std::copy(frame.begin(), frame.end(),
              history_.end() - static_cast<std::ptrdiff_t>(frame.size()));
  }
}

void Speaker::make_up(std::vector<float> frame) {
  append(frame);
  loss_ += (1.0f - loss_) * 0.01f;
  concealed_ += 1;
  next_ += 1;
}

void Speaker::conceal_next() {
  std::vector<float> frame(VOICE_FRAME, 0.0f);
  if (concealed_ <= 4) {
    frame = conceal_samples(history_, VOICE_FRAME);
    // history_ already holds the faded frames, so the gains multiply to a straight fade over five
    // in a row: frames end at 4/5, 3/4, 2/3, 1/2 and 0 of their start, which is 0.8, 0.6, 0.4, 0.2
    // and 0 overall.
    const float span = static_cast<float>(VOICE_FRAME * (5 - concealed_));
    for (std::size_t i = 0; i < VOICE_FRAME; ++i)
      frame[i] *= 1.0f - static_cast<float>(i) / span;
  }
  make_up(std::move(frame));
}

void Speaker::stop_playing() {
  // Frames made up over an empty buffer don't count as played, so insert_voice still accepts their
  // packets afterwards.
  played_up_to_ = next_ - rewindable_;
  state_ = State::Idle;
}

bool Speaker::step(std::uint64_t clock) {
  if (state_ == State::Idle) {
    if (buffer_.empty())
      return false;
    state_ = State::Waiting;
  }
  if (state_ == State::Waiting) {
    if (buffer_.empty()) {
      state_ = State::Idle;
      return false;
    }
    const std::int64_t f = buffer_.begin()->first;
    std::vector<std::int64_t> x;
    x.reserve(buffer_.size());
    // The lead each frame would have if playing began now: its age plus its distance from the
    // first. Frame f + 2 that arrived 480 samples ago gives 480 + 1920 = 2400.
    for (const auto& [k, frame] : buffer_)
      x.push_back(static_cast<std::int64_t>(clock - frame.arrived) + (k - f) * FRAME);
    if (*std::max_element(x.begin(), x.end()) < delay_target_)
      return false;
    lateness_.clear();
    for (std::size_t i = x.size() > LATENESS ? x.size() - LATENESS : 0; i < x.size(); ++i)
      lateness_.push_back(x[i]);
    std::fill(history_.begin(), history_.end(), 0.0f);
    state_ = State::Playing;
    concealed_ = rewindable_ = 0;
    next_ = f;
  }

  // Playing.
  if (auto it = buffer_.find(next_); it != buffer_.end()) {
    BufferedFrame frame = std::move(it->second);
    buffer_.erase(it);
    played_up_to_ = next_ + 1;
    next_ += 1;
    const std::uint32_t was_concealed = concealed_;
    concealed_ = rewindable_ = 0;
    if (frame.end)
      state_ = State::Idle;
    loss_ *= 0.99f;
    if (frame.packet.empty())
      return false;
    std::vector<float> w = decode_packet(decoder_.get(), frame.packet, false, VOICE_FRAME, 1);
    if (w.empty())
      w.assign(VOICE_FRAME, 0.0f);
    if (was_concealed > 0)
      crossfade_tail(history_, w);
    // The lead exceeds the target by 15 ms or more. What splice_frame returns is taken off the
    // recorded leads, so that the same excess isn't acted on again.
    if (!lateness_.empty() && w.size() == VOICE_FRAME &&
        *std::max_element(lateness_.begin(), lateness_.end()) - delay_target_ >= 720) {
      const auto t = static_cast<std::int64_t>(splice_frame(w));
      for (auto& l : lateness_)
        l -= t;
    }
    append(w);
    return true;
  }

  if (buffer_.empty()) {
    if (concealed_ >= 5) {
      stop_playing();
      return false;
    }
    conceal_next();
    rewindable_ += 1;
    return true;
  }

  if (buffer_.begin()->first - next_ >= 51) {
    stop_playing();
    return false;
  }
  bool rebuilt = false;
  if (auto following = buffer_.find(next_ + 1); following != buffer_.end()) {
    // The packet after the missing one may carry FEC data for it. It stays buffered, because the
    // next step decodes its own frame from it.
    std::vector<float> w =
        decode_packet(decoder_.get(), following->second.packet, true, VOICE_FRAME, 1);
    if (!w.empty()) {
      if (concealed_ > 0)
        crossfade_tail(history_, w);
      make_up(std::move(w));
      rebuilt = true;
    }
  }
  if (!rebuilt)
    conceal_next();
  // A later frame is waiting, so this gap is final: insert_voice drops a packet that still comes
  // for it.
  rewindable_ = 0;
  return true;
}

void Speaker::play_into(std::span<float> mix, std::uint64_t clock) {
  while (output_.size() < mix.size())
    if (!step(clock))
      break;
  const std::size_t n = std::min(mix.size(), output_.size());
  for (std::size_t i = 0; i < n; ++i)
    mix[i] += output_[i];
  output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(n));
}

} // namespace tarvi_client::voice
