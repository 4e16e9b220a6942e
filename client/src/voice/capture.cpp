#include "client/src/voice/capture.h"

#include "common/src/datagram/voice_datagram.h"

#include <algorithm>
#include <utility>

// A quiet room on a silent device (a muted input, a null device) gives digital silence at both
// ends, block after block. The echo canceller and the two speech detectors (three audio
// processors at 48 kHz, most of the microphone's CPU) then only turn zeros into zeros and
// probabilities of 0: once they have done so for a block, they are not run again until either
// end carries a sample, and the block goes on as they would have made it.
namespace tarvi_client::voice {
namespace {

bool silent(std::span<const float> samples) {
  return std::ranges::all_of(samples, [](float x) { return x == 0.0f; });
}

void feed_silent_far(TalkState& t, std::size_t blocks) {
  const float zeros[BLOCK] = {};
  for (std::size_t i = 0; i < blocks; ++i)
    t.echo_processor.far_end(zeros);
}

// `quiet`: the far end was silent over the callback; `skip`: the processors are not run.
void run_block(SoundShared& shared, CaptureState& state, TalkState& t, bool quiet, bool skip) {
  const std::size_t n = t.device_rate / 100;
  float clean[BLOCK] = {};
  float p_device = 0.0f, p_clean = 0.0f;
  if (!skip) {
    if (t.device_rate >= 8000 && t.device_rate <= 384000)
      t.echo_processor.process(t.block, clean);
    p_device = t.device_detector.probability(t.block);
    p_clean = t.clean_detector.probability(std::span<const float>(clean, BLOCK));
    const bool settled = quiet && silent(t.block) && silent(std::span<const float>(clean, BLOCK)) &&
                         p_device == 0.0f && p_clean == 0.0f;
    state.settled = settled ? &t : nullptr;
  }
  t.frame.insert(t.frame.end(), clean, clean + BLOCK);

  const float level = level_db(t.block.data(), n);
  const float clean_level = level_db(clean, BLOCK);
  const std::uint8_t cls = t.classifier.classify(level, clean_level, p_device, p_clean);
  t.frame_class = std::max(t.frame_class, cls);
  t.block.clear();

  if (t.frame.size() >= 960) {
    std::vector<float> frame = std::move(t.frame);
    t.frame = std::vector<float>();
    t.frame.reserve(960);
    const std::uint8_t frame_class = t.frame_class;
    t.frame_class = 0;
    t.gate.frame(frame_class, std::move(frame),
                 [&](const GateFrame& f) { send_voice_frame(shared, t, f); });
  }
}

} // namespace

void send_voice_frame(SoundShared& shared, TalkState& t, const GateFrame& f) {
  std::vector<float>& samples = *f.samples;
  t.gain_processor.process(std::span<float>(samples.data(), BLOCK));
  t.gain_processor.process(std::span<float>(samples.data() + BLOCK, BLOCK));
  std::vector<std::uint8_t> packet = encode(t.encoder.get(), samples, 960, VOICE_PACKET_CAPACITY);
  if (!shared.may_send.load(std::memory_order_relaxed))
    return;
  shared.connection->send_unless_full(tarvi_common::datagram::write_voice_datagram(
      packet, f.sequence, f.end, f.held_back, shared.own_peer));
}

void end_burst_for_closing(SoundShared& shared, TalkState& t) {
  t.block.clear();
  t.frame.clear();
  t.gate.clear();
  t.frame_class = 0;
  if (t.gate.in_burst) {
    t.gate.in_burst = false;
    shared.connection->send_unless_full(tarvi_common::datagram::write_voice_datagram(
        {}, t.gate.sequence, true, false, shared.own_peer));
  }
}

void on_capture_data(CaptureState& state, std::span<const float> data) {
  SoundShared& shared = *state.shared;
  std::lock_guard talk_lock(shared.talk_lock);
  if (!shared.talk)
    return;
  TalkState& t = *shared.talk;
  // Silent far-end blocks are kept back until it is known whether this data is silent too:
  // with settled processors and both ends silent, the canceller needs none of them.
  bool quiet = true;
  std::size_t silent_far = 0;
  std::size_t far_blocks = 0;
  while (auto far = shared.echo.take(BLOCK)) {
    ++far_blocks;
    if (quiet && silent(*far)) {
      ++silent_far;
      continue;
    }
    quiet = false;
    feed_silent_far(t, std::exchange(silent_far, 0));
    t.echo_processor.far_end(*far);
  }
  const std::size_t channels = std::max<std::size_t>(state.channels, 1);
  const std::size_t n = t.device_rate / 100;
  // Resting speakers play silence without writing it: the canceller hears it block by block,
  // as it would from playing speakers.
  const std::size_t blocks_due = n > 0 ? data.size() / channels / n : 0;
  if (far_blocks < blocks_due && shared.echo.resting())
    silent_far += blocks_due - far_blocks;
  const bool skip = quiet && state.settled == &t && silent(data) && silent(t.block);
  if (!skip)
    feed_silent_far(t, silent_far);

  for (std::size_t i = 0; i + channels <= data.size(); i += channels) {
    float sum = 0;
    for (std::size_t c = 0; c < channels; ++c)
      sum += data[i + c];
    t.block.push_back(sum / static_cast<float>(channels));
    if (n > 0 && t.block.size() >= n)
      run_block(shared, state, t, quiet, skip);
  }

  if (t.gate.in_burst != state.reported_talking) {
    state.reported_talking = t.gate.in_burst;
    shared.events->talking(shared.own_peer, t.gate.in_burst);
  }
}

} // namespace tarvi_client::voice
