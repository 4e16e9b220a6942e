#pragma once
// Loading the NVENC interface: once per process, the first time a session is opened; the
// outcome, good or bad, is kept for every later session.
#include "platform/src/encoder/nvenc_interface.h"
#include "platform/src/error.h"

#include <memory>

namespace tarvi_screen::encoder {

using NvencApi = std::shared_ptr<tarvi::encoder::nvenc::Api>;

// Checks the driver's version of `api` (12.1 at least); a failure reads
// "NVENC unavailable ({}); an NVIDIA GPU and driver are required".
tarvi::Result<NvencApi> check_nvenc_api(NvencApi api);
// The system's interface, checked once per process.
const tarvi::Result<NvencApi>& load_nvenc();

} // namespace tarvi_screen::encoder
