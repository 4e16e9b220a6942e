/*
 * Loads the settings from a TOML file and replaces that file whole on each save, so that a file
 * the user wrote is set aside and not lost when it can't be used. load_settings either moves a bad
 * file away itself or returns a flag, which settings_writer takes to do the move before its first
 * save. Saves go to a neighbouring temporary file that is then renamed over the real one.
 * read_stored_servers and merge_servers bring in edits made to the file while the program runs.
 */
#include "client/src/app/settings_file.h"

#include "client/src/app/settings_text.h"
#include "common/src/wire/body_reader.h"
#include "platform/src/log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <span>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tarvi_client::app {
namespace {

namespace fs = std::filesystem;

std::string system_text(int error) {
  return std::generic_category().message(error);
}

// Closes a file descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0)
      ::close(fd);
  }
};

struct ReadFailure {
  int error = 0; // errno, or 0 for bad UTF-8
};

// Reads to end of file in blocks of 16384 bytes, then checks the text as a whole, since a
// character of several bytes may be split between two blocks.
std::expected<std::string, ReadFailure> read_whole(const fs::path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0)
    return std::unexpected(ReadFailure{errno});
  std::string bytes;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    // A signal interrupted the call before it read anything, so it is simply repeated.
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::unexpected(ReadFailure{errno});
    if (n == 0)
      break;
    bytes.append(buffer, size_t(n));
  }
  if (!tarvi_common::wire::is_valid_utf8(
          std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())))
    return std::unexpected(ReadFailure{0});
  return bytes;
}

// The second half of a notice, for the cases where the file stays in place and the move is left to
// settings_writer.
std::string kept_text(const fs::path& path) {
  return fmt::format("{} is kept and will be moved to {} before the settings are saved",
                     path.string(), broken_path(path).string());
}

// A single write may take only part of the text, so the part taken is cut off the front and the
// rest is written in the next round.
tarvi::Result<> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return tarvi::fail(system_text(errno));
    if (n == 0)
      return tarvi::fail("failed to write whole buffer");
    text.remove_prefix(size_t(n));
  }
  return {};
}

tarvi::Result<> write_settings(const fs::path& path, const Settings& settings) {
  std::error_code error;
  // A bare file name has no parent, and create_directories would be given an empty path.
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), error);
    if (error)
      return tarvi::fail(error.message());
  }
  // The temporary file stands in the same directory, so the rename stays within one file system
  // and replaces the old file in one step. If a step before it fails, the old file is untouched.
  auto temporary = new_path(path);
  {
    Fd file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (file.fd < 0)
      return tarvi::fail(system_text(errno));
    TRY_VOID(write_all(file.fd, settings_text(settings)));
    // On disk before the rename, so that a crash never leaves an empty client.toml behind.
    if (::fsync(file.fd) != 0)
      return tarvi::fail(system_text(errno));
    // Takes the descriptor out of the guard, so that close can be checked for an error here and
    // isn't called a second time by the destructor.
    int fd = std::exchange(file.fd, -1);
    if (::close(fd) != 0)
      return tarvi::fail(system_text(errno));
  }
  fs::rename(temporary, path, error);
  if (error)
    return tarvi::fail(error.message());
  return {};
}

} // namespace

// The last extension is replaced, not added to: client.toml gives client.toml.broken, and a file
// named client.conf would give the same name.
fs::path broken_path(const fs::path& path) {
  auto out = path;
  out.replace_extension(".toml.broken");
  return out;
}

fs::path new_path(const fs::path& path) {
  auto out = path;
  out.replace_extension(".toml.new");
  return out;
}

LoadedSettings load_settings(const std::optional<fs::path>& path) {
  if (!path)
    return {};
  auto bytes = read_whole(*path);
  if (!bytes) {
    // No file is the normal first start: defaults, without a notice.
    if (bytes.error().error == ENOENT)
      return {};
    auto cause = bytes.error().error == 0 ? std::string("stream did not contain valid UTF-8")
                                          : system_text(bytes.error().error);
    // Left in place, as the user may mend it; the first save moves it aside.
    return {Settings{},
            fmt::format("can't read {}: {}; {}", path->string(), cause, kept_text(*path)), true};
  }
  auto settings = read_settings_text(*bytes);
  if (settings)
    return {std::move(*settings), std::nullopt, false};

  auto broken = broken_path(*path);
  std::error_code error;
  // The text was readable but is no valid settings file. Once it is moved, the path is free and
  // the first save needs no move of its own; if the move fails, the flag passes that duty on.
  fs::rename(*path, broken, error);
  if (error)
    return {Settings{}, fmt::format("{}; {}", error.message(), kept_text(*path)), true};
  return {
      Settings{},
      fmt::format("the settings are broken; see {}: {}", broken.string(), settings.error().text()),
      false};
}

tarvi::Result<> save_settings(const fs::path& path, const Settings& settings) {
  auto written = write_settings(path, settings);
  if (!written)
    tarvi::log::target("tarvi_client::app")
        ->warn("can't save the settings: {} {}", written.error().text(),
               tarvi::log::field("path", path.string()));
  return written;
}

std::optional<StoredServers> read_stored_servers(const fs::path& path) {
  auto bytes = read_whole(path);
  if (!bytes)
    return std::nullopt;
  auto settings = read_settings_text(*bytes);
  if (!settings)
    return std::nullopt;
  return std::move(settings->servers);
}

// A three-way merge, key by key. If read has A=1, held has A=2 and file has A=3, the program
// changed the entry, so 2 wins; if held still has A=1, the file's 3 stands. An entry the program
// removed is erased, and one only the file has is kept.
StoredServers merge_servers(const StoredServers& read, const StoredServers& held,
                            const StoredServers& file) {
  auto at = [](const StoredServers& m, const std::string& key) -> const std::string* {
    auto found = m.find(key);
    return found == m.end() ? nullptr : &found->second;
  };
  // Two null pointers are equal too: the key is absent on both sides.
  auto same = [](const std::string* a, const std::string* b) {
    return a == b || (a && b && *a == *b);
  };
  StoredServers out = file;
  auto ours = [&](const std::string& key) {
    const std::string* now = at(held, key);
    if (same(at(read, key), now))
      return; // unchanged here: the file's entry stands
    if (now)
      out.insert_or_assign(key, *now);
    else
      out.erase(key);
  };
  for (const auto& [key, value] : held)
    ours(key);
  // The second pass finds keys the program removed, which held no longer has. Keys in both tables
  // are handled twice, with the same outcome.
  for (const auto& [key, value] : read)
    ours(key);
  return out;
}

std::function<tarvi::Result<>(const fs::path&, const Settings&)>
settings_writer(bool keep_old_file) {
  // Shared, because copies of a std::function copy the closure: after one copy has moved the file,
  // the others must not move the newly written one.
  auto keep = std::make_shared<bool>(keep_old_file);
  return [keep](const fs::path& path, const Settings& settings) -> tarvi::Result<> {
    if (*keep) {
      auto broken = broken_path(path);
      std::error_code error;
      fs::rename(path, broken, error);
      // A file that is already gone needs no move. After any other error the flag stays set, so
      // the next save tries again.
      if (error && error != std::errc::no_such_file_or_directory) {
        auto text = fmt::format("can't move {} aside: {}", path.string(), error.message());
        tarvi::log::target("tarvi_client::app")->warn("can't save the settings: {}", text);
        return tarvi::fail(text);
      }
      if (!error)
        tarvi::log::target("tarvi_client::app")
            ->info("moved the settings file that could not be used to {}", broken.string());
      *keep = false;
    }
    return save_settings(path, settings);
  };
}

} // namespace tarvi_client::app
