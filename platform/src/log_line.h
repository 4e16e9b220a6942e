#pragma once
// The shape of a log line: UTC time in RFC 3339 with microseconds, a five-character level,
// the target, the message (which ends with the event's fields).
//   2026-12-21T03:19:03.123456Z  WARN tarvi_client::app: can't save the settings: ...
#include <memory>
#include <spdlog/formatter.h>

namespace tarvi::log {

// With colours, the time and target are dimmed and the level is coloured by its severity.
std::unique_ptr<spdlog::formatter> make_line_formatter(bool colours);

} // namespace tarvi::log
