#pragma once
// Structured logging: one spdlog logger per target ("tarvi_client::voice"), filtered by the
// process-wide filter. Fields go after the message as name=value:
//   log::target("tarvi_client::app")->warn("can't save the settings: {}", text);
//   log->info("connected {}", log::field("address", address));
// Until install() runs, every target writes info and above to standard output without
// colours; install() sets the filter and the writer for loggers made before and after it.
#include "platform/src/error.h"
#include "platform/src/log_filter.h"

#include <memory>
#include <spdlog/fmt/fmt.h>
#include <spdlog/spdlog.h>
#include <string_view>

namespace tarvi::log {

// The logger of a target; made on first use with the level the filter gives that target.
std::shared_ptr<spdlog::logger> target(std::string_view name);

// Makes `filter` and `sink` the process's logging, for every logger made before or after,
// and for spdlog's default logger (target "tarvi"). Once per process: a second call fails
// with "Unable to install global subscriber".
Result<void> install(Filter filter, spdlog::sink_ptr sink);

// Writes out whatever the writer holds; for the end of the process.
void flush();

template <typename T> struct Field {
  std::string_view name;
  const T& value;
};

template <typename T> Field<T> field(std::string_view name, const T& value) {
  return Field<T>{name, value};
}

} // namespace tarvi::log

template <typename T>
struct fmt::formatter<tarvi::log::Field<T>> : fmt::formatter<std::string_view> {
  template <typename Context> auto format(const tarvi::log::Field<T>& f, Context& ctx) const {
    return fmt::format_to(ctx.out(), "{}={}", f.name, f.value);
  }
};
