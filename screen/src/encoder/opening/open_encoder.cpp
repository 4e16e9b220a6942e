/*
 * Picks the encoder by the adapter's vendor flag and hands either kind back as a plain Encoder,
 * passing on the error when opening fails.
 */
#include "screen/src/encoder/opening/open_encoder.h"

#include "screen/src/encoder/mf/mf_encoder.h"
#include "screen/src/encoder/nvenc/nvenc_session.h"

namespace tarvi_screen::encoder {

tarvi::Result<std::unique_ptr<Encoder>> open_encoder(const EncoderRequest::Open& r) {
  const uint32_t fps = std::max(r.target.fps, 1u);
  if (r.gpu.is_nvidia) {
    const auto& api = load_nvenc();
    if (!api)
      return std::unexpected(api.error());
    // The rates swap places between the two calls: bitrate before fps here, fps before bitrate
    // below.
    TRY(session, open_nvenc(*api, r.gpu.device, r.texture, r.target.width, r.target.height,
                            r.target.bitrate, fps));
    return std::unique_ptr<Encoder>(std::move(session));
  }
  TRY(encoder,
      open_mf_encoder(r.gpu, r.texture, r.target.width, r.target.height, fps, r.target.bitrate));
  return std::unique_ptr<Encoder>(std::move(encoder));
}

} // namespace tarvi_screen::encoder
