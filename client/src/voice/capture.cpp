#include "client/src/voice/capture.h"

#include "common/src/datagram/voice_datagram.h"

namespace tarvi_client::voice {
namespace {

void run_block(SoundShared& shared, TalkState& t) {
  const std::size_t n = t.device_rate / 100;
  float clean[BLOCK] = {};
  if (t.device_rate >= 8000 && t.device_rate <= 384000)
    t.echo_processor.process(t.block, clean);
  t.frame.insert(t.frame.end(), clean, clean + BLOCK);

  const float p_device = t.device_detector.probability(t.block);
  const float p_clean = t.clean_detector.probability(std::span<const float>(clean, BLOCK));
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
  while (auto far = shared.echo.take(BLOCK))
    t.echo_processor.far_end(*far);

  const std::size_t channels = std::max<std::size_t>(state.channels, 1);
  const std::size_t n = t.device_rate / 100;
  for (std::size_t i = 0; i + channels <= data.size(); i += channels) {
    float sum = 0;
    for (std::size_t c = 0; c < channels; ++c)
      sum += data[i + c];
    t.block.push_back(sum / static_cast<float>(channels));
    if (n > 0 && t.block.size() >= n)
      run_block(shared, t);
  }

  if (t.gate.in_burst != state.reported_talking) {
    state.reported_talking = t.gate.in_burst;
    shared.events->talking(shared.own_peer, t.gate.in_burst);
  }
}

} // namespace tarvi_client::voice
