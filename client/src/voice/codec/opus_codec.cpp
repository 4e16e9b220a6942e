/*
 * Makes Opus coders that free themselves and codes single frames with them. A coder that can't be
 * set up is logged and aborts the process, whereas a frame that can't be coded only gives an empty
 * packet.
 */
#include "client/src/voice/codec/opus_codec.h"

#include "platform/src/log.h"

#include <cstdlib>

namespace tarvi_client::voice {
namespace {

[[noreturn]] void fatal(const char* what) {
  tarvi::log::target("tarvi_client::voice")->critical("{}", what);
  std::abort();
}

} // namespace

OpusEncoderPtr make_voice_encoder() {
  int err = 0;
  OpusEncoderPtr e(opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err));
  // The order matters: the creation error and the null pointer are tested first, so that no
  // setting is applied to a missing encoder.
  if (err != OPUS_OK || !e || opus_encoder_ctl(e.get(), OPUS_SET_BITRATE(48000)) != OPUS_OK ||
      opus_encoder_ctl(e.get(), OPUS_SET_COMPLEXITY(10)) != OPUS_OK ||
      opus_encoder_ctl(e.get(), OPUS_SET_PACKET_LOSS_PERC(10)) != OPUS_OK ||
      opus_encoder_ctl(e.get(), OPUS_SET_INBAND_FEC(1)) != OPUS_OK ||
      opus_encoder_ctl(e.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)) != OPUS_OK)
    fatal("these settings go together");
  return e;
}

OpusEncoderPtr make_share_encoder() {
  int err = 0;
  OpusEncoderPtr e(opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err));
  if (err != OPUS_OK || !e || opus_encoder_ctl(e.get(), OPUS_SET_BITRATE(128000)) != OPUS_OK)
    fatal("these settings go together");
  return e;
}

// Opus takes one or two channels; with another count creation fails and the process ends.
OpusDecoderPtr make_decoder(int channels) {
  int err = 0;
  OpusDecoderPtr d(opus_decoder_create(48000, channels, &err));
  if (err != OPUS_OK || !d)
    fatal("Opus has this rate");
  return d;
}

// `frames` counts samples per channel, so `samples` must hold that many times the encoder's
// channels: 960 means 960 floats for the voice encoder and 1920 for the share encoder.
std::vector<std::uint8_t> encode(OpusEncoder* encoder, std::span<const float> samples, int frames,
                                 std::size_t capacity) {
  std::vector<std::uint8_t> out(capacity);
  opus_int32 n = opus_encode_float(encoder, samples.data(), frames, out.data(),
                                   static_cast<opus_int32>(capacity));
  // Negative results are Opus error codes; others are the packet's length in bytes, to which the
  // buffer is cut.
  if (n < 0)
    return {};
  out.resize(static_cast<std::size_t>(n));
  return out;
}

} // namespace tarvi_client::voice
