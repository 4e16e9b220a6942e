#pragma once
// The texts of NVENC statuses and the error of a failed NVENC call.
#include "platform/src/encoder/nvenc_interface.h"
#include "platform/src/error.h"

#include <string>

namespace tarvi_screen::encoder {

using tarvi::encoder::nvenc::Status;

// "NV_ENC_SUCCESS" … "NV_ENC_ERR_NEED_MORE_OUTPUT" for 0 to 26, else "NVENC status {}".
std::string nvenc_status_text(uint32_t status);

// Nothing for success; else "{call} failed: {status}" with the driver's last error text in
// parentheses when it gives one.
tarvi::Result<> check_nvenc(const tarvi::encoder::nvenc::Session* session, uint32_t status,
                            const char* call);

} // namespace tarvi_screen::encoder
