#pragma once
// The watched share's sound: a two-channel jitter buffer played continuously, with the playback
// speed nudged by up to 1 % (and the samples interpolated) to follow the sharer's clock.
#include "client/src/voice/codec/opus_codec.h"

#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace tarvi_client::voice {

class StreamSpeaker {
public:
  enum class State : std::uint8_t { Waiting, Playing };
  using Frame = std::array<float, 2>;

  StreamSpeaker();
  // One shared allocation: the session inserts, the playback plays.
  static std::shared_ptr<StreamSpeaker> new_stream() { return std::make_shared<StreamSpeaker>(); }

  void insert_stream(std::uint16_t sequence, std::span<const std::uint8_t> packet,
                     std::span<const std::uint8_t> previous);
  // Adds the share's sound into `stereo` and advances the stream clock by its length.
  void play_stream(std::span<Frame> stereo);

  void set_volume(float volume) { volume_ = volume; }

  State state() const { return state_; }
  std::int64_t delay_target() const { return delay_target_; }
  std::int64_t next() const { return next_; }
  std::size_t buffered() const { return buffer_.size(); }
  std::size_t queued() const { return output_.size(); }
  float gain() const { return gain_; }
  std::uint64_t stream_clock() const { return stream_clock_; }
  // The speed correction the next play_stream applies.
  double drift_correction() const;

  // Guards everything above: the "network" thread inserts and sets the volume, the speakers'
  // device thread plays.
  std::mutex lock;

private:
  struct Buffered {
    std::uint64_t arrived = 0;
    std::vector<std::uint8_t> packet;
  };

  bool produce();
  void crossfade_stereo(std::vector<Frame> frames, bool after_made_up);
  void offer(std::int64_t sequence, std::span<const std::uint8_t> packet, std::int64_t ref);

  std::optional<std::int64_t> last_sequence_;
  OpusDecoderPtr decoder_;
  std::deque<Frame> output_;
  std::array<std::vector<float>, 2> history_; // 1,920 samples each
  std::deque<std::int64_t> arrival_offsets_;
  std::deque<std::int64_t> lateness_;
  State state_ = State::Waiting;
  std::int64_t next_ = 0;
  std::map<std::int64_t, Buffered> buffer_;
  std::int64_t played_up_to_ = std::numeric_limits<std::int64_t>::min();
  std::int64_t concealed_ = 0;
  double position_ = 0.0;
  std::int64_t delay_target_ = 1920;
  std::uint64_t stream_clock_ = 0;
  float volume_ = 1.0f;
  float gain_ = 1.0f;
};

} // namespace tarvi_client::voice
