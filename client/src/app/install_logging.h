#pragma once
// The program's logging: filter from TARVI_LOG, lines on standard output, colours unless
// NO_COLOR is set, Qt's own messages under the target "qt".
#include "platform/src/log_filter.h"

#include <optional>
#include <string_view>

namespace tarvi_client::app {

struct LoggingSetup {
  tarvi::log::Filter filter;
  bool colours = true;
};

// What the two environment values ask for (absent when unset): "info" when the filter value
// is absent, not UTF-8 or holds a piece that is no directive; no directives when it is empty;
// colours unless NO_COLOR is set to a non-empty UTF-8 value.
LoggingSetup logging_setup(std::optional<std::string_view> filter,
                           std::optional<std::string_view> no_color);

// Installs the process-wide logging from the environment. A second installation is a fatal
// error: "Unable to install global subscriber".
void install_logging();

} // namespace tarvi_client::app
