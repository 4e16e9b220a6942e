#pragma once
// The user's words for every way connecting can fail and a session can end. Each is an error
// value whose text is what the log-in page shows.
#include "common/src/net/close_reason.h"
#include "common/src/net/fingerprint.h"
#include "platform/src/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvi_client::net {

tarvi::Error name_not_found_error(std::string_view address, std::string cause);
tarvi::Error no_addresses_error(std::string_view address);
tarvi::Error network_unusable_error(std::string cause);
tarvi::Error no_certificate_error();
tarvi::Error no_answer_error(std::string_view address);
tarvi::Error cannot_connect_error(std::string_view address, std::string cause);
tarvi::Error other_version_error();

// The server is not the one whose fingerprint the settings keep.
tarvi::Error posing_error(std::string_view address, const tarvi_common::net::Fingerprint& now);
// The stream ended cleanly between two messages.
tarvi::Error server_ended_error();
// The server sent what the reader could not take (its display text).
tarvi::Error no_sense_error(std::string_view wire_error);

// The text for a connection that the transport ended, from the reason recorded on it; none
// means it has not been closed.
tarvi::Error connection_end_text(const std::optional<tarvi_common::net::CloseReason>& reason);

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

} // namespace tarvi_client::net
