#pragma once
// The server's accounts: names with salted password hashes, kept in a file of the state folder
// so that they outlive a restart.
#include "common/src/wire/messages.h"
#include "platform/src/error.h"
#include "tests/server/password_hash.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvi_test_server {

struct StoredAccount {
  int64_t id = 0;
  std::string name;
  PasswordHash password;
};

class AccountStore {
public:
  // Accounts read from file, or none when it does not exist yet; no file keeps them in memory.
  static tarvi::Result<AccountStore> open(std::optional<std::filesystem::path> file,
                                          uint32_t iterations = HASH_ITERATIONS);

  // A new account; names are compared without regard to case.
  std::expected<tarvi_common::wire::Account, tarvi_common::wire::Refusal>
  create(std::string_view name, std::string_view password);

  // The account whose name and password match, or WrongLogIn.
  std::expected<tarvi_common::wire::Account, tarvi_common::wire::Refusal>
  check(std::string_view name, std::string_view password) const;

  size_t size() const { return accounts_.size(); }

private:
  const StoredAccount* find(std::string_view name) const;
  tarvi::Result<> save() const;

  std::optional<std::filesystem::path> file_;
  uint32_t iterations_ = HASH_ITERATIONS;
  std::vector<StoredAccount> accounts_;
};

} // namespace tarvi_test_server
