#include "platform/src/folders.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace tarvi::platform {
namespace {

std::optional<std::filesystem::path> absolute_from(const char* value) {
  if (!value || !*value)
    return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute())
    return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> home_folder() {
  if (auto home = absolute_from(std::getenv("HOME")))
    return home;
  // Without HOME, the account's entry names the home folder.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? size_t(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  return absolute_from(found->pw_dir);
}

} // namespace

std::optional<std::filesystem::path> roaming_app_data_folder() {
  // Relative values are to be ignored, as the XDG base directory rules say.
  if (auto config = absolute_from(std::getenv("XDG_CONFIG_HOME")))
    return config;
  if (auto home = home_folder())
    return *home / ".config";
  return std::nullopt;
}

} // namespace tarvi::platform
