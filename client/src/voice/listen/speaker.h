#pragma once
// The playback record of one remote member's voice: its jitter buffer, decoder and repair state.
// Inserted into on the "network" thread and stepped on the speakers' device thread, always under
// the lock of SoundShared::speakers.
#include "client/src/voice/codec/opus_codec.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace tarvi_client::voice {

inline constexpr std::int64_t SPEAKER_DELAY_TARGET = 1920; // 40 ms before playing starts
inline constexpr std::size_t VOICE_FRAME = 960;            // 20 ms at 48,000 Hz

struct BufferedFrame {
  std::uint64_t arrived = 0; // playout clock at insertion
  std::vector<std::uint8_t> packet;
  bool end = false; // last frame of a talk burst
};

class Speaker {
public:
  enum class State : std::uint8_t { Idle, Waiting, Playing };

  static Speaker new_voice() { return Speaker(); }

  void insert_voice(std::uint16_t sequence, bool end, bool held_back,
                    std::span<const std::uint8_t> packet, std::uint64_t clock);

  // Takes steps until `frames` samples are queued or a step makes nothing, then moves up to
  // `frames` samples into the front of `mix`.
  void play_into(std::span<float> mix, std::uint64_t clock);

  // One step of playout: true when it appended samples to `output`.
  bool step(std::uint64_t clock);

  // Read by tests and benchmarks.
  State state() const { return state_; }
  std::int64_t delay_target() const { return delay_target_; }
  std::int64_t next() const { return next_; }
  std::uint32_t concealed() const { return concealed_; }
  std::uint32_t rewindable() const { return rewindable_; }
  std::size_t buffered() const { return buffer_.size(); }
  std::size_t queued() const { return output_.size(); }
  float loss() const { return loss_; }
  const std::deque<std::int64_t>& lateness() const { return lateness_; }

private:
  Speaker();

  void append(std::span<const float> frame);
  void make_up(std::vector<float> frame); // a frame made up or rebuilt in place of `next`
  void conceal_next();
  void stop_playing();

  std::optional<std::int64_t> last_sequence_;
  OpusDecoderPtr decoder_;
  std::deque<float> output_;
  std::vector<float> history_; // exactly 1,920 samples
  std::deque<std::int64_t> arrival_offsets_;
  std::deque<std::int64_t> lateness_;
  State state_ = State::Idle;
  std::uint32_t concealed_ = 0;
  std::uint32_t rewindable_ = 0;
  std::int64_t next_ = 0;
  std::map<std::int64_t, BufferedFrame> buffer_;
  std::int64_t played_up_to_ = std::numeric_limits<std::int64_t>::min();
  std::int64_t delay_target_ = SPEAKER_DELAY_TARGET;
  float loss_ = 0.0f;
};

// Unwraps a 16-bit sequence number next to the last unwrapped one.
std::int64_t unwrap_sequence(std::optional<std::int64_t> last, std::uint16_t raw);

// a - b without overflow, saturated to the 64-bit range: "played up to" starts at the lowest
// 64-bit value, and nothing heard yet must still count as far away from it.
std::int64_t sequence_distance(std::int64_t a, std::int64_t b);

// Appends to a window of recent values, dropping the oldest once it holds `bound`.
void push_bounded(std::deque<std::int64_t>& ring, std::int64_t v, std::size_t bound);

// Decodes one 20 ms frame, from the packet itself or from its in-band FEC data (the frame
// before it); empty on failure or when the decoder gives anything but 960 samples per channel.
std::vector<float> decode_packet(OpusDecoder* decoder, std::span<const std::uint8_t> packet,
                                 bool fec, int frames, int channels);

} // namespace tarvi_client::voice
