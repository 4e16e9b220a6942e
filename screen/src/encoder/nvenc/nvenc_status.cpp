/*
 * Turns an NVENC status number into a readable error: zero gives an empty success, any other value
 * a failure made of the call's name, the status text and, given a session, its last error text.
 */
#include "screen/src/encoder/nvenc/nvenc_status.h"

#include <array>

namespace tarvi_screen::encoder {

std::string nvenc_status_text(uint32_t status) {
  // The position in the table is the status value, so the order carries meaning: 8 gives
  // NV_ENC_ERR_INVALID_PARAM.
  static constexpr std::array<const char*, 27> names = {
      "SUCCESS",
      "ERR_NO_ENCODE_DEVICE",
      "ERR_UNSUPPORTED_DEVICE",
      "ERR_INVALID_ENCODERDEVICE",
      "ERR_INVALID_DEVICE",
      "ERR_DEVICE_NOT_EXIST",
      "ERR_INVALID_PTR",
      "ERR_INVALID_EVENT",
      "ERR_INVALID_PARAM",
      "ERR_INVALID_CALL",
      "ERR_OUT_OF_MEMORY",
      "ERR_ENCODER_NOT_INITIALIZED",
      "ERR_UNSUPPORTED_PARAM",
      "ERR_LOCK_BUSY",
      "ERR_NOT_ENOUGH_BUFFER",
      "ERR_INVALID_VERSION",
      "ERR_MAP_FAILED",
      "ERR_NEED_MORE_INPUT",
      "ERR_ENCODER_BUSY",
      "ERR_EVENT_NOT_REGISTERD",
      "ERR_GENERIC",
      "ERR_INCOMPATIBLE_CLIENT_KEY",
      "ERR_UNIMPLEMENTED",
      "ERR_RESOURCE_REGISTER_FAILED",
      "ERR_RESOURCE_NOT_REGISTERED",
      "ERR_RESOURCE_NOT_MAPPED",
      "ERR_NEED_MORE_OUTPUT",
  };
  // Values past the table keep their number, so 27 becomes "NVENC status 27".
  if (status < names.size())
    return std::string("NV_ENC_") + names[status];
  return "NVENC status " + std::to_string(status);
}

tarvi::Result<> check_nvenc(const tarvi::encoder::nvenc::Session* session, uint32_t status,
                            const char* call) {
  if (status == 0)
    return {};
  std::string text = std::string(call) + " failed: " + nvenc_status_text(status);
  // A null session is allowed and leaves just the call and the status in the text.
  if (session)
    if (std::string last = session->last_error(); !last.empty())
      text += " (" + last + ")";
  return tarvi::fail(std::move(text));
}

} // namespace tarvi_screen::encoder
