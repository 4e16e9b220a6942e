/*
 * Supplies the server's certificate and key. With a state folder, a pair found there is read back,
 * and otherwise a new one is made and stored before it is returned; without a folder the new pair
 * stays in memory. Files are written under a temporary name and then renamed, so a write that
 * breaks off leaves no partial file under the real name.
 */
#include "tests/server/server_identity.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace tarvi_test_server {

namespace fs = std::filesystem;
using tarvi_common::net::ServerIdentity;

namespace {

tarvi::Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return tarvi::fail("can't read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

tarvi::Result<void> write_file(const fs::path& path, std::string_view bytes, fs::perms perms) {
  // Beside the target, because a rename can't cross file systems.
  const fs::path temporary = path.string() + ".new";
  {
    // The enclosing block closes the stream before the rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out)
      return tarvi::fail("can't write " + temporary.string());
    std::error_code error;
    // Done while the file is still empty: after the write, the key would have sat there for a
    // moment under the default permissions.
    fs::permissions(temporary, perms, error);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings a late write error, such as a full disk, into the check; the destructor
    // would swallow it.
    if (!out.flush())
      return tarvi::fail("can't write " + temporary.string());
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error)
    return tarvi::fail("can't write " + path.string() + ": " + error.message());
  return {};
}

} // namespace

tarvi::Result<ServerIdentity> load_or_make_identity(const std::optional<fs::path>& state) {
  if (!state)
    return tarvi_common::net::make_self_signed_identity();
  const fs::path certificate = *state / "certificate.der";
  const fs::path key = *state / "key.pem";
  std::error_code error;
  // Both files must be there. A key alone, as left by a run that ended between the two writes
  // below, leads to a new pair that replaces it.
  if (fs::exists(certificate, error) && fs::exists(key, error)) {
    TRY(der, read_file(certificate));
    TRY(pem, read_file(key));
    return ServerIdentity{{der.begin(), der.end()}, pem};
  }
  fs::create_directories(*state, error);
  if (error)
    return tarvi::fail("can't make " + state->string() + ": " + error.message());
  TRY(identity, tarvi_common::net::make_self_signed_identity());
  // The key first: a certificate without its key would be taken as a pair next time.
  TRY_VOID(write_file(key, identity.key_pem, fs::perms::owner_read | fs::perms::owner_write));
  TRY_VOID(
      write_file(certificate,
                 std::string_view(reinterpret_cast<const char*>(identity.certificate_der.data()),
                                  identity.certificate_der.size()),
                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                     fs::perms::others_read));
  return identity;
}

} // namespace tarvi_test_server
