/*
 * Keeps accounts in a list in memory and, when a path is given, mirrors them to a text file.
 * Opening fills the list from that file; afterwards lookups read memory alone, and each new
 * account causes the whole file to be written again. Creating and checking share one lookup that
 * ignores case, so names differing only in case count as the same account. No lock is taken here,
 * so calls that add accounts must not overlap others.
 */
#include "tests/server/account_store.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace tarvi_test_server {
namespace {

using tarvi_common::wire::Account;
using tarvi_common::wire::Refusal;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// High half first, so 0x3E becomes "3e". The digits must stay lower case, because from_hex refuses
// capitals.
std::string to_hex(const std::vector<uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::optional<std::vector<uint8_t>> from_hex(std::string_view text) {
  if (text.size() % 2)
    return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    return -1;
  };
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0)
      return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

// One account a line: id, name, iterations, salt and hash in hex, separated by spaces. Names
// hold no spaces (they are checked before an account is made).
std::optional<StoredAccount> parse_line(const std::string& line) {
  std::istringstream in(line);
  StoredAccount account;
  std::string salt, hash;
  if (!(in >> account.id >> account.name >> account.password.iterations >> salt >> hash))
    return std::nullopt;
  auto salt_bytes = from_hex(salt);
  auto hash_bytes = from_hex(hash);
  if (!salt_bytes || !hash_bytes)
    return std::nullopt;
  account.password.salt = std::move(*salt_bytes);
  account.password.hash = std::move(*hash_bytes);
  return account;
}

} // namespace

// No path or no file yet gives an empty store, not an error. One bad line fails the whole opening:
// skipping it would lose that account at the next save, which writes only what is in memory.
tarvi::Result<AccountStore> AccountStore::open(std::optional<std::filesystem::path> file,
                                               uint32_t iterations) {
  AccountStore store;
  store.file_ = std::move(file);
  store.iterations_ = iterations;
  if (!store.file_ || !std::filesystem::exists(*store.file_))
    return store;
  std::ifstream in(*store.file_);
  if (!in)
    return tarvi::fail("can't read " + store.file_->string());
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    // Blank lines count too, so the number in the error matches the file.
    ++number;
    if (line.empty())
      continue;
    auto account = parse_line(line);
    if (!account)
      return tarvi::fail(store.file_->string() + " line " + std::to_string(number) +
                         " is not an account");
    store.accounts_.push_back(std::move(*account));
  }
  return store;
}

// The pointer leads into accounts_, so it must not be kept across a create, which may move the
// elements.
const StoredAccount* AccountStore::find(std::string_view name) const {
  std::string key = lower(name);
  auto it = std::find_if(accounts_.begin(), accounts_.end(),
                         [&](const StoredAccount& a) { return lower(a.name) == key; });
  return it == accounts_.end() ? nullptr : &*it;
}

std::expected<Account, Refusal> AccountStore::create(std::string_view name,
                                                     std::string_view password) {
  if (find(name))
    return std::unexpected(Refusal::NameTaken);
  auto hash = make_password_hash(password, iterations_);
  if (!hash)
    return std::unexpected(Refusal::ServerError);
  // One above the highest id, starting at 1: with ids 1 and 4 the next is 5, and gaps stay unused.
  int64_t id = 1;
  for (const auto& a : accounts_)
    id = std::max(id, a.id + 1);
  accounts_.push_back({id, std::string(name), std::move(*hash)});
  // A failed save takes the account back out, so nobody can log in to an account that would vanish
  // on restart.
  if (!save()) {
    accounts_.pop_back();
    return std::unexpected(Refusal::ServerError);
  }
  return Account{id, std::string(name)};
}

std::expected<Account, Refusal> AccountStore::check(std::string_view name,
                                                    std::string_view password) const {
  const StoredAccount* account = find(name);
  // An unknown name and a wrong password give the same refusal. The null test must come first.
  if (!account || !password_matches(account->password, password))
    return std::unexpected(Refusal::WrongLogIn);
  // Returns the stored spelling: "ANN" logs in as "Ann" if it was created so.
  return Account{account->id, account->name};
}

tarvi::Result<> AccountStore::save() const {
  if (!file_)
    return {};
  // Written whole beside the old file and moved over it, so a crash leaves one or the other.
  std::filesystem::path fresh = *file_;
  fresh += ".new";
  {
    std::ofstream out(fresh, std::ios::trunc);
    // Salted hashes are still worth guarding: only the server's user may read them.
    std::error_code ignored;
    std::filesystem::permissions(
        fresh, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ignored);
    for (const auto& a : accounts_)
      out << a.id << ' ' << a.name << ' ' << a.password.iterations << ' ' << to_hex(a.password.salt)
          << ' ' << to_hex(a.password.hash) << '\n';
    // Flushing here brings out write errors such as a full disk before the old file is replaced.
    if (!out.flush())
      return tarvi::fail("can't write " + fresh.string());
  }
  std::error_code error;
  std::filesystem::rename(fresh, *file_, error);
  if (error)
    return tarvi::fail("can't replace " + file_->string() + ": " + error.message());
  return {};
}

} // namespace tarvi_test_server
