/*
 * Sets up process-wide logging on standard output and routes Qt's messages into it.
 * install_logging reads two environment variables, logging_setup decides from their values alone
 * on filter and colours, and forward_qt_message passes Qt's messages to the "qt" logger. Qt's
 * handler is set last, once the log it writes to is installed.
 */
#include "client/src/app/install_logging.h"

#include "common/src/wire/body_reader.h"
#include "platform/src/log.h"
#include "platform/src/log_line.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <spdlog/sinks/stdout_sinks.h>

namespace tarvi_client::app {
namespace {

bool is_utf8(std::string_view text) {
  return tarvi_common::wire::is_valid_utf8(
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::optional<std::string_view> environment(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable gives nullopt, one set to nothing an empty view. The view points into the
  // environment itself, so it holds only until the variable is changed.
  if (!value)
    return std::nullopt;
  return std::string_view(value);
}

spdlog::level::level_enum level_of(QtMsgType type) {
  switch (type) {
  case QtDebugMsg:
    return spdlog::level::debug;
  case QtInfoMsg:
    return spdlog::level::info;
  case QtWarningMsg:
    return spdlog::level::warn;
  // QtCriticalMsg ends up here; QtFatalMsg is dealt with before level_of is called.
  default:
    return spdlog::level::err;
  }
}

// Qt's messages (QML warnings among them) go through the same filter and writer.
void forward_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  static const auto logger = tarvi::log::target("qt");
  if (type == QtFatalMsg) {
    // Qt gives up, as when no platform back end can be started: the program ends as after
    // any failed start-up.
    auto message = text.toStdString();
    // Log and standard output are flushed by hand before standard error is written, because _Exit
    // runs no destructors and can't be relied on to write out buffered text.
    logger->error("{}", message);
    tarvi::log::flush();
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  auto level = level_of(type);
  // Asked before the text is converted, so a message the filter drops costs no string.
  if (!logger->should_log(level))
    return;
  auto message = text.toStdString();
  if (context.category && std::string_view(context.category) != "default")
    logger->log(level, "{} {}", message, tarvi::log::field("category", context.category));
  else
    logger->log(level, "{}", message);
}

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "fatal: %s\n", text.c_str());
  std::fflush(stderr);
  std::abort();
}

} // namespace

LoggingSetup logging_setup(std::optional<std::string_view> filter,
                           std::optional<std::string_view> no_color) {
  LoggingSetup setup;
  setup.filter = tarvi::log::Filter::info();
  if (filter && is_utf8(*filter)) {
    if (auto parsed = tarvi::log::Filter::parse(*filter))
      setup.filter = std::move(*parsed);
  }
  // NO_COLOR=1 turns colours off; unset or empty, it leaves them on.
  setup.colours = !(no_color && !no_color->empty() && is_utf8(*no_color));
  return setup;
}

void install_logging() {
  auto setup = logging_setup(environment("TARVI_LOG"), environment("NO_COLOR"));
  // The _mt sink locks around each line, so lines from different threads don't mix.
  auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  sink->set_formatter(tarvi::log::make_line_formatter(setup.colours));
  if (auto installed = tarvi::log::install(std::move(setup.filter), std::move(sink)); !installed)
    fatal(installed.error().text());
  // Qt always reports a previous handler (its own default), so only ours above can clash.
  qInstallMessageHandler(forward_qt_message);
}

} // namespace tarvi_client::app
