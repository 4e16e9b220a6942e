#pragma once
// Structured logging: one spdlog logger per target ("tarvi_client::voice"), filtered by the
// log-filter variable once logging is installed. Fields go after the message as key=value.
#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace tarvi::log {

// The logger of a target; made on first use with the level the filter gives that target.
std::shared_ptr<spdlog::logger> target(std::string_view name);

}  // namespace tarvi::log
