#pragma once
// Owned Opus encoders and decoders at 48,000 Hz.
#include <cstdint>
#include <memory>
#include <opus/opus.h>
#include <span>
#include <vector>

namespace tarvi_client::voice {

struct OpusEncoderFree {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
struct OpusDecoderFree {
  void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};
using OpusEncoderPtr = std::unique_ptr<OpusEncoder, OpusEncoderFree>;
using OpusDecoderPtr = std::unique_ptr<OpusDecoder, OpusDecoderFree>;

// The microphone's coder: VoIP, 48 kbit/s, complexity 10, in-band FEC for 10 % loss, voice.
OpusEncoderPtr make_voice_encoder();
// The share sound's coder: two channels, audio, 128 kbit/s, the rest at the codec's defaults.
OpusEncoderPtr make_share_encoder();
// A decoder; the program cannot go on without one, so a refusal ends it.
OpusDecoderPtr make_decoder(int channels);

// Codes one frame of `frames` frames into at most `capacity` bytes; empty on failure.
std::vector<std::uint8_t> encode(OpusEncoder* encoder, std::span<const float> samples, int frames,
                                 std::size_t capacity);

} // namespace tarvi_client::voice
