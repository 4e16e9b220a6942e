#include "platform/src/log.h"

#include "platform/src/log_line.h"

#include <mutex>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <string>
#include <unordered_map>

namespace tarvi::log {
namespace {

// The process-wide logging: every logger writes through `output`, whose one sink install()
// replaces, so loggers made early follow the installed writer too.
struct Registry {
  std::mutex lock; // guards the fields below; the sinks lock for themselves
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
  Filter filter = Filter::info();
  bool installed = false;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> output;

  Registry() : output(std::make_shared<spdlog::sinks::dist_sink_mt>()) {
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    out->set_formatter(make_line_formatter(false));
    output->add_sink(out);
  }
};

// Made on first use and never destroyed: the "network" thread is never joined and may still
// log while the process runs its exit handlers.
Registry& registry() {
  static Registry& instance = *new Registry;
  return instance;
}

std::shared_ptr<spdlog::logger> make_logger(Registry& r, const std::string& name) {
  auto logger = std::make_shared<spdlog::logger>(name, r.output);
  logger->set_level(r.filter.level_for(name));
  // Line by line, so that a reader of a pipe sees each event as it happens.
  logger->flush_on(spdlog::level::trace);
  return logger;
}

} // namespace

std::shared_ptr<spdlog::logger> target(std::string_view name) {
  auto& r = registry();
  std::lock_guard guard(r.lock);
  auto& slot = r.loggers[std::string(name)];
  if (!slot)
    slot = make_logger(r, std::string(name));
  return slot;
}

Result<void> install(Filter filter, spdlog::sink_ptr sink) {
  auto& r = registry();
  std::shared_ptr<spdlog::logger> facade;
  {
    std::lock_guard guard(r.lock);
    if (r.installed)
      return fail("Unable to install global subscriber");
    r.installed = true;
    r.filter = std::move(filter);
    r.output->set_sinks({std::move(sink)});
    for (auto& [name, logger] : r.loggers)
      logger->set_level(r.filter.level_for(name));
    auto& slot = r.loggers["tarvi"];
    if (!slot)
      slot = make_logger(r, "tarvi");
    facade = slot;
  }
  spdlog::set_default_logger(std::move(facade));
  return {};
}

void flush() {
  registry().output->flush();
}

} // namespace tarvi::log
