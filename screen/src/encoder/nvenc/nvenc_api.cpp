/*
 * Turns the system's NVENC interface into one checked result, kept in a function static and shared
 * by all callers, with the reason for a refusal written into the error text.
 */
#include "screen/src/encoder/nvenc/nvenc_api.h"

#include <spdlog/fmt/fmt.h>

namespace tarvi_screen::encoder {

namespace {
// The major version sits above the low four bits, so 12.1 is 193 and a plain comparison orders
// versions: 12.0 is 192 and is refused.
constexpr uint32_t REQUIRED_VERSION = (12u << 4) | 1u;

tarvi::Error unavailable(const std::string& why) {
  return tarvi::Error(
      fmt::format("NVENC unavailable ({}); an NVIDIA GPU and driver are required", why));
}
} // namespace

tarvi::Result<NvencApi> check_nvenc_api(NvencApi api) {
  if (!api)
    return std::unexpected(unavailable("the NVENC library can't be loaded"));
  uint32_t version = 0;
  if (api->max_supported_version(version) != 0)
    return std::unexpected(unavailable("NvEncodeAPIGetMaxSupportedVersion failed"));
  if (version < REQUIRED_VERSION)
    return std::unexpected(unavailable(fmt::format(
        "the NVIDIA driver supports NVENC API {}.{} but {}.{} is required; update the driver",
        version >> 4, version & 0xF, 12, 1)));
  return api;
}

const tarvi::Result<NvencApi>& load_nvenc() {
  static const tarvi::Result<NvencApi> loaded =
      check_nvenc_api(tarvi::encoder::nvenc::system_api());
  return loaded;
}

} // namespace tarvi_screen::encoder
