#pragma once
// Opens the encoder a request asks for: an NVENC session when its adapter is NVIDIA's, a
// Media Foundation encoder otherwise. A failure of the chosen kind is the answer; the other
// kind is not tried.
#include "screen/src/encoder/encoder.h"

namespace tarvi_screen::encoder {

tarvi::Result<std::unique_ptr<Encoder>> open_encoder(const EncoderRequest::Open& request);

} // namespace tarvi_screen::encoder
