// What the test server keeps: accounts with salted hashes across restarts, and its rooms file.
#include "tests/server/account_store.h"
#include "tests/server/rooms_config.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace tarvi_test_server {
namespace {

using tarvi_common::wire::Refusal;
using tarvi_common::wire::Room;
using tarvi_common::wire::RoomKind;

// Checks that accounts survive in a file and that room settings are parsed or refused. TempDir
// gives a test a directory named after the process id and the test, so runs side by side do not
// meet, and removes it at the end. It has to be built inside a running test, because
// current_test_info() is null outside one. The account test writes through one store, looks at the
// raw file and then opens a second store on it.
struct TempDir {
  TempDir() {
    path = std::filesystem::temp_directory_path() /
           ("tarvi-store-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed can leave its directory behind, and process ids come round again.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// The inner block destroys the first store before the file is read, so the later checks see only
// what reached the disk.
TEST(AccountStore, KeepsSaltedHashesAcrossReopening) {
  TempDir dir;
  auto file = dir.path / "accounts";
  {
    auto store = AccountStore::open(file, 10);
    ASSERT_TRUE(store);
    auto alice = store->create("alice", "correct horse");
    ASSERT_TRUE(alice);
    ASSERT_TRUE(store->create("bob", "correct horse"));
    // Names clash without regard to case, so "Alice" is refused while "alice" exists.
    EXPECT_EQ(store->create("Alice", "x"), std::unexpected(Refusal::NameTaken));
  }
  // The mask keeps the nine read, write and execute bits; of these only the owner's read and write
  // may be set.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  EXPECT_EQ(text.str().find("correct horse"), std::string::npos);
  // Two accounts with the same password get different salts and therefore different hashes.
  std::istringstream lines(text.str());
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  // Only the text from the last space on is compared, so the differing ids and names in front
  // cannot make the check pass.
  EXPECT_NE(first.substr(first.rfind(' ')), second.substr(second.rfind(' ')));

  auto reopened = AccountStore::open(file, 10);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->size(), 2u);
  // The lookup ignores case, but the account keeps the spelling it was created with.
  auto alice = reopened->check("ALICE", "correct horse");
  ASSERT_TRUE(alice);
  EXPECT_EQ(alice->name, "alice");
  EXPECT_EQ(reopened->check("alice", "correct horse!"), std::unexpected(Refusal::WrongLogIn));
  // alice and bob hold 1 and 2, so carol gets 3: numbering goes on from the file, and the refused
  // "Alice" used up no id.
  EXPECT_EQ(reopened->create("carol", "x")->id, 3);
}

TEST(AccountStore, BrokenFileIsAnError) {
  TempDir dir;
  auto file = dir.path / "accounts";
  std::ofstream(file) << "1 alice 10 zz 00\n";
  auto store = AccountStore::open(file);
  ASSERT_FALSE(store);
  // The error has to name the line, so that a bad entry can be found in a long file.
  EXPECT_NE(store.error().text().find("line 1"), std::string::npos);
}

TEST(RoomsConfig, ReadsRoomsAndRefusesBrokenOnes) {
  // A room without an id follows the one before it: general gets 1, Lounge 2, news sets 10 itself
  // and "after news" gets 11. A room without a kind is a text room.
  auto rooms = parse_rooms(R"(
    [[room]]
    name = "general"
    [[room]]
    name = "Lounge"
    kind = "voice"
    [[room]]
    name = "news"
    id = 10
    [[room]]
    name = "after news"
  )");
  ASSERT_TRUE(rooms) << rooms.error().text();
  EXPECT_EQ(*rooms, (std::vector<Room>{{1, "general", RoomKind::Text},
                                       {2, "Lounge", RoomKind::Voice},
                                       {10, "news", RoomKind::Text},
                                       {11, "after news", RoomKind::Text}}));

  struct Case {
    const char* text;
    const char* says;
  };
  // Each case pairs a broken text with a piece of the expected error. In the "another room" case
  // the first room was given id 1 automatically, and the second then claims it.
  for (const auto& c : std::vector<Case>{
           {"", "no [[room]]"},
           {"[[room]]\nkind = \"text\"", "no name"},
           {"[[room]]\nname = \"a\"\nkind = \"video\"", "text or voice"},
           {"[[room]]\nname = \"a\"\n[[room]]\nname = \"b\"\nid = 1", "another room"},
           {"[[room]\nname = ", ""},
       }) {
    auto broken = parse_rooms(c.text);
    ASSERT_FALSE(broken) << c.text;
    EXPECT_NE(broken.error().text().find(c.says), std::string::npos) << broken.error().text();
  }
  EXPECT_FALSE(read_rooms("/nonexistent/rooms.toml"));
}

} // namespace
} // namespace tarvi_test_server
