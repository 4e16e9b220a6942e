#include "platform/src/log.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include <spdlog/sinks/stdout_sinks.h>

namespace tarvi::log {

// Simple registry until the filtered, formatted installation replaces it.
std::shared_ptr<spdlog::logger> target(std::string_view name) {
  static std::mutex lock;
  static std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
  std::lock_guard guard(lock);
  auto& slot = loggers[std::string(name)];
  if (!slot)
    slot = std::make_shared<spdlog::logger>(std::string(name),
                                            std::make_shared<spdlog::sinks::stdout_sink_mt>());
  return slot;
}

}  // namespace tarvi::log
