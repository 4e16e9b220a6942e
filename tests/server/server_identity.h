#pragma once
// The test server's certificate: kept in the state folder ("certificate.der", "key.pem") so that
// its fingerprint stays the same across restarts, or made fresh without one.
#include "common/src/net/tls_config.h"
#include "platform/src/error.h"

#include <filesystem>
#include <optional>

namespace tarvi_test_server {

tarvi::Result<tarvi_common::net::ServerIdentity>
load_or_make_identity(const std::optional<std::filesystem::path>& state);

} // namespace tarvi_test_server
