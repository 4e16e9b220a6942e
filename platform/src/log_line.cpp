/*
 * Writes each log message as one line: UTC time to the microsecond, level, logger name and text,
 * with terminal colours if asked for. make_line_formatter gives callers the formatter without
 * showing its class.
 */
#include "platform/src/log_line.h"

#include <chrono>
#include <ctime>
#include <spdlog/details/log_msg.h>
#include <spdlog/fmt/fmt.h>
#include <string_view>

namespace tarvi::log {
namespace {

// Labels are padded to five characters so that the names after them line up. Critical messages
// take the default and read ERROR.
std::string_view label(spdlog::level::level_enum level) {
  switch (level) {
  case spdlog::level::trace:
    return "TRACE";
  case spdlog::level::debug:
    return "DEBUG";
  case spdlog::level::info:
    return " INFO";
  case spdlog::level::warn:
    return " WARN";
  default:
    return "ERROR";
  }
}

std::string_view colour(spdlog::level::level_enum level) {
  switch (level) {
  case spdlog::level::trace:
    return "\x1b[35m";
  case spdlog::level::debug:
    return "\x1b[34m";
  case spdlog::level::info:
    return "\x1b[32m";
  case spdlog::level::warn:
    return "\x1b[33m";
  default:
    return "\x1b[31m";
  }
}

constexpr std::string_view ANSI_DIM = "\x1b[2m";
constexpr std::string_view ANSI_RESET = "\x1b[0m";

class LineFormatter final : public spdlog::formatter {
public:
  explicit LineFormatter(bool colours) : colours_(colours) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    using namespace std::chrono;
    auto since_epoch = msg.time.time_since_epoch();
    auto secs = duration_cast<seconds>(since_epoch);
    auto micros = duration_cast<microseconds>(since_epoch - secs).count();
    // duration_cast rounds towards zero, so 0.25 s before 1970 gives 0 seconds and -250000
    // microseconds; borrowing makes that -1 and 750000.
    if (micros < 0) { // before 1970: borrow a second
      secs -= seconds(1);
      micros += 1'000'000;
    }
    std::time_t t = secs.count();
    std::tm utc{};
    // gmtime_r fills the caller's own struct, whereas gmtime shares one buffer between threads.
    gmtime_r(&t, &utc);
    auto out = std::back_inserter(dest);
    if (colours_)
      fmt::format_to(out, "{}", ANSI_DIM);
    fmt::format_to(out, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900,
                   utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, micros);
    // The time and the name are dim and the level has its own colour, so each change needs a reset
    // first. Without colours a line reads "1970-01-01T00:00:01.500000Z  INFO tarvi: text".
    if (colours_)
      fmt::format_to(out, "{} {}{}{} {}", ANSI_RESET, colour(msg.level), label(msg.level),
                     ANSI_RESET, ANSI_DIM);
    else
      fmt::format_to(out, " {} ", label(msg.level));
    fmt::format_to(out, "{}:", std::string_view(msg.logger_name.data(), msg.logger_name.size()));
    if (colours_)
      fmt::format_to(out, "{}", ANSI_RESET);
    // Sinks write the buffer as it stands, so the line break has to be added here.
    fmt::format_to(out, " {}\n", std::string_view(msg.payload.data(), msg.payload.size()));
  }

  // spdlog clones a formatter when several sinks need one; the copy must keep the colour choice.
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>(colours_);
  }

private:
  bool colours_;
};

} // namespace

std::unique_ptr<spdlog::formatter> make_line_formatter(bool colours) {
  return std::make_unique<LineFormatter>(colours);
}

} // namespace tarvi::log
