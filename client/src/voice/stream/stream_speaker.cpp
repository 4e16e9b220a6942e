/*
 * Turns numbered packets that arrive unevenly into a continuous stereo signal. insert_stream
 * measures arrival times, derives the wanted delay from them and files packets by unwrapped
 * sequence; play_stream draws frames from output_ and calls produce for 480 more when fewer than
 * four are left. produce decodes the next packet or makes up a replacement, and waits again after
 * a long gap. Both sides share the buffer, next_ and the stream clock, and none of these methods
 * takes the lock itself, so the caller must hold it.
 */
#include "client/src/voice/stream/stream_speaker.h"

#include "client/src/voice/listen/conceal.h"
#include "client/src/voice/listen/speaker.h"

#include <algorithm>
#include <cmath>

namespace tarvi_client::voice {
namespace {

constexpr std::size_t HISTORY = 1920;
constexpr std::int64_t PACKET = 480; // frames per 10 ms packet
constexpr std::size_t OFFSETS = 500;
constexpr std::size_t LATENESS = 100;
constexpr std::size_t BUFFERED = 100;

} // namespace

StreamSpeaker::StreamSpeaker() : decoder_(make_decoder(2)) {
  history_[0].assign(HISTORY, 0.0f);
  history_[1].assign(HISTORY, 0.0f);
  output_.push_back({0.0f, 0.0f});
}

void StreamSpeaker::insert_stream(std::uint16_t raw, std::span<const std::uint8_t> packet,
                                  std::span<const std::uint8_t> previous) {
  const std::int64_t s = unwrap_sequence(last_sequence_, raw);
  last_sequence_ = s;

  // A steady stream gives a constant offset, and a late packet a larger one. Packet 10 at clock
  // 5000 gives 200 and packet 11 at 5900 gives 620, a spread of 420 frames; the clamp below raises
  // that to 1920 (40 ms) while there are fewer than 200 offsets.
  const std::int64_t offset = static_cast<std::int64_t>(stream_clock_) - s * PACKET;
  if (!arrival_offsets_.empty() && std::llabs(offset - arrival_offsets_.back()) >= 48001)
    arrival_offsets_.clear();
  push_bounded(arrival_offsets_, offset, OFFSETS);
  std::vector<std::int64_t> sorted(arrival_offsets_.begin(), arrival_offsets_.end());
  std::sort(sorted.begin(), sorted.end());
  const auto at = static_cast<std::size_t>(std::ceil((sorted.size() - 1) * 0.998));
  const std::int64_t low = sorted.size() < 200 ? 1920 : 480;
  delay_target_ = std::clamp<std::int64_t>(sorted[at] - sorted.front(), low, 12000);

  std::int64_t ref = state_ == State::Playing ? next_ : played_up_to_;
  if (sequence_distance(ref, s) >= 101) {
    buffer_.clear();
    state_ = State::Waiting;
    // The minimum lets offer accept any number after the jump, even one below those already
    // played.
    played_up_to_ = std::numeric_limits<std::int64_t>::min();
  } else if (state_ == State::Playing) {
    // Frames left to play before this packet is due: three packets ahead with 100 frames queued
    // gives 1540.
    push_bounded(lateness_, (s - next_) * PACKET + static_cast<std::int64_t>(output_.size()),
                 LATENESS);
  }
  ref = state_ == State::Playing ? next_ : played_up_to_;
  // The repeat fills the slot of a lost packet; if that one did arrive, or its turn has passed,
  // offer ignores the repeat.
  offer(s - 1, previous, ref);
  offer(s, packet, ref);
  while (buffer_.size() > BUFFERED)
    buffer_.erase(buffer_.begin());
}

void StreamSpeaker::offer(std::int64_t sequence, std::span<const std::uint8_t> packet,
                          std::int64_t ref) {
  if (packet.empty() || sequence < ref || buffer_.contains(sequence))
    return;
  buffer_.emplace(sequence,
                  Buffered{stream_clock_, std::vector<std::uint8_t>(packet.begin(), packet.end())});
}

double StreamSpeaker::drift_correction() const {
  if (lateness_.size() != LATENESS)
    return 0.0;
  // Positive means more is buffered than the delay target asks for, so playback speeds up. A
  // maximum of 4000 against a target of 1920 leaves 1600, which gives 0.005.
  const std::int64_t e =
      *std::max_element(lateness_.begin(), lateness_.end()) - delay_target_ - 480;
  if (e > 1920)
    return 0.01;
  if (e > 480)
    return 0.005;
  if (e < -1920)
    return -0.01;
  if (e < -480)
    return -0.005;
  return 0.0;
}

void StreamSpeaker::crossfade_stereo(std::vector<Frame> frames, bool after_made_up) {
  const std::size_t k = frames.size();
  for (int ch = 0; ch < 2; ++ch) {
    std::vector<float>& h = history_[static_cast<std::size_t>(ch)];
    // Over the first 240 frames the new sound takes over from a continuation of the old, which
    // hides the seam. The tail must be computed before the history is shifted below.
    if (after_made_up) {
      std::vector<float> tail = conceal_samples(h, 240);
      for (std::size_t i = 0; i < 240 && i < k; ++i) {
        float w = static_cast<float>(i) / 240.0f;
        frames[i][ch] = w * frames[i][ch] + (1.0f - w) * tail[i];
      }
    }
    if (k >= HISTORY) {
      for (std::size_t i = 0; i < HISTORY; ++i)
        h[i] = frames[k - HISTORY + i][ch];
    } else {
      std::move(h.begin() + static_cast<std::ptrdiff_t>(k), h.end(), h.begin());
      for (std::size_t i = 0; i < k; ++i)
        h[HISTORY - k + i] = frames[i][ch];
    }
  }
  output_.insert(output_.end(), frames.begin(), frames.end());
}

bool StreamSpeaker::produce() {
  if (state_ == State::Waiting) {
    if (buffer_.empty())
      return false;
    const std::int64_t f = buffer_.begin()->first;
    std::int64_t largest = std::numeric_limits<std::int64_t>::min();
    // Playback starts once some packet's waiting time plus its distance from the first reaches the
    // target: one three packets on that came 480 frames ago counts 480 + 1440 = 1920.
    for (const auto& [k, b] : buffer_)
      largest = std::max(largest,
                         static_cast<std::int64_t>(stream_clock_ - b.arrived) + (k - f) * PACKET);
    if (largest < delay_target_)
      return false;
    lateness_.clear();
    std::fill(history_[0].begin(), history_[0].end(), 0.0f);
    std::fill(history_[1].begin(), history_[1].end(), 0.0f);
    state_ = State::Playing;
    next_ = f;
    concealed_ = 1; // the first decoded packet fades in from silence
  }

  const std::int64_t n = next_;
  next_ = n + 1;
  if (auto it = buffer_.find(n); it != buffer_.end()) {
    std::vector<std::uint8_t> packet = std::move(it->second.packet);
    buffer_.erase(it);
    std::vector<float> pcm = decode_packet(decoder_.get(), packet, false, 480, 2);
    if (!pcm.empty()) {
      std::vector<Frame> frames(480);
      for (std::size_t i = 0; i < 480; ++i)
        frames[i] = {pcm[2 * i], pcm[2 * i + 1]};
      crossfade_stereo(std::move(frames), concealed_ > 0);
      concealed_ = 0;
      return true;
    }
  }
  // Reached also when the packet was there but decoded to nothing.
  if ((!buffer_.empty() && buffer_.begin()->first - n > 100) ||
      (buffer_.empty() && concealed_ > 2)) {
    state_ = State::Waiting;
    // This is the first number that was made up, so late originals are still accepted: with 10 to
    // 12 concealed and n at 13, it becomes 10.
    played_up_to_ = n - concealed_;
    return false;
  }
  // The first three made-up blocks fade to about 2/3, 1/2 and 0 of their own starting level; later
  // ones are plain silence.
  const std::int64_t f = std::max<std::int64_t>(3 - concealed_, 0);
  concealed_ += 1;
  std::vector<Frame> frames(480, Frame{0.0f, 0.0f});
  if (f > 0) {
    for (int ch = 0; ch < 2; ++ch) {
      std::vector<float> c = conceal_samples(history_[static_cast<std::size_t>(ch)], 480);
      for (std::size_t i = 0; i < 480; ++i)
        frames[i][ch] =
            c[i] * std::max(1.0f - static_cast<float>(i) / static_cast<float>(480 * f), 0.0f);
    }
  }
  crossfade_stereo(std::move(frames), false);
  return true;
}

void StreamSpeaker::play_stream(std::span<Frame> stereo) {
  const double c = drift_correction();
  for (Frame& out : stereo) {
    bool starved = false;
    // The interpolation runs between the second and third frames and needs a neighbour on either
    // side, hence four.
    while (output_.size() <= 3) {
      if (!produce()) {
        starved = output_.size() < 4;
        break;
      }
    }
    if (starved)
      break;
    gain_ += (volume_ - gain_) * 0.001f;
    const Frame& q0 = output_[0];
    const Frame& q1 = output_[1];
    const Frame& q2 = output_[2];
    const Frame& q3 = output_[3];
    const double t = position_;
    for (int ch = 0; ch < 2; ++ch) {
      double s = q1[ch];
      // At a whole position the sample passes through unchanged; otherwise a Catmull-Rom cubic is
      // evaluated.
      if (t != 0.0)
        s = q1[ch] + t * (0.5 * (q2[ch] - q0[ch])) +
            t * t * (q0[ch] - 2.5 * q1[ch] + 2.0 * q2[ch] - 0.5 * q3[ch]) +
            t * t * t * (1.5 * (q1[ch] - q2[ch]) + 0.5 * (q3[ch] - q0[ch]));
      out[ch] += static_cast<float>(s) * gain_;
    }
    // Once the correction ends, a leftover fraction is worked off at 1.005 until it lands just
    // past a whole frame and snaps to 0. From 0.998 the step gives 2.003: two frames are dropped
    // and 0.003 becomes 0.
    double step = c != 0.0 ? 1.0 + c : (position_ > 0.0 ? 1.005 : 1.0);
    double p = position_ + step;
    while (p >= 1.0) {
      if (!output_.empty())
        output_.pop_front();
      p -= 1.0;
    }
    position_ = (c == 0.0 && p < 0.005) ? 0.0 : p;
  }
  // Advances by the full length even when the loop stopped early, since arrival times are measured
  // against it.
  stream_clock_ += stereo.size();
}

} // namespace tarvi_client::voice
