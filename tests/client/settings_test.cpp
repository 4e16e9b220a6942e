// client.toml: what each kind of file loads as, the exact text that is written, and that a
// file the program can't use is never lost.
#include "client/src/app/settings_file.h"
#include "client/src/app/settings_text.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tarvi_client::app;

// A fresh folder per test, removed afterwards.
class SettingsFolder : public ::testing::Test {
protected:
  // The process id and the test's name keep tests that run at the same time apart. A leftover
  // folder of the same name is cleared first, and the "tarvi" folder is made here because write()
  // makes none.
  void SetUp() override {
    auto name = std::string("tarvi-settings-") + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    folder = fs::temp_directory_path() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    path = folder / "tarvi" / "client.toml";
    fs::create_directories(path.parent_path());
  }
  void TearDown() override { fs::remove_all(folder); }

  // The stream is a temporary, so the file is flushed and closed by the end of the statement and
  // can be read at once.
  void write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  }
  // Returns nothing when the file can't be opened, which keeps a missing file distinct from an
  // empty one. The result can be compared directly with Case::bytes.
  static std::optional<std::string> contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
      return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder;
  fs::path path;
};

// The values differ from the defaults, so a key that is dropped on writing or loading shows up as
// an unequal Settings.
Settings every_key() {
  Settings s;
  s.address = "chat.example.org:4433";
  s.name = "Ada";
  s.audio.microphone = "pulse:alsa_input.usb";
  s.audio.speakers = "pulse:alsa_output.hdmi";
  s.audio.keep_noise = true;
  // In order: fps, mbps, sound, volume. The defaults are 60, 20, true and 1.0.
  s.screen = {30, 5, false, 0.5f};
  s.servers = {{"chat.example.org:4433", "0123-4567"}, {"local", "89ab-cdef"}};
  return s;
}

// Runs each file through load_settings() and checks three things together: the settings, the
// notice, and where the file's bytes are afterwards. A file that doesn't parse gives plain
// defaults and is moved to broken_path(). One that isn't valid UTF-8 also gives defaults but stays
// in place.
TEST_F(SettingsFolder, EachKindOfFileLoadsAsExpected) {
  // These three are defaults with one field changed, so keys that a file leaves out must keep
  // their defaults.
  Settings only_fps;
  only_fps.screen.fps = 30;
  Settings volume_one;
  volume_one.screen.volume = 1.0f;
  Settings named;
  named.name = "Ada";

  struct Case {
    const char* what;
    std::optional<std::string> bytes; // nothing: no file
    Settings loaded;
    // Only the start is compared, so most cases leave the parser's own wording open.
    std::optional<std::string> notice_start; // nothing: no notice
    bool moved_aside = false;
  };
  const std::string broken = "the settings are broken; see " + broken_path(path).string() + ": ";
  const std::string unreadable = "can't read " + path.string() + ": ";
  // Numbers are strict in one direction: volume accepts the integer 1, but fps refuses the float
  // 30.0. 4294967296 is 2 to the power of 32, one more than 32 unsigned bits hold. Unknown keys
  // and tables are skipped without a notice.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, {}, std::nullopt},
      {"empty", "", {}, std::nullopt},
      {"the defaults as written", settings_text(Settings{}), {}, std::nullopt},
      {"every key", settings_text(every_key()), every_key(), std::nullopt},
      {"every key, hand-written",
       "name = \"Ada\"\naddress = 'chat.example.org:4433'\n"
       "audio = { keep_noise = true, microphone = \"pulse:alsa_input.usb\", speakers = "
       "\"pulse:alsa_output.hdmi\" }\n[screen]\nvolume = 0.5\nsound = false\nmbps = 5\nfps = 30\n"
       "[servers]\nlocal = \"89ab-cdef\"\n\"chat.example.org:4433\" = \"0123-4567\"\n",
       every_key(), std::nullopt},
      {"only screen.fps", "[screen]\nfps = 30\n", only_fps, std::nullopt},
      {"an integer volume", "[screen]\nvolume = 1\n", volume_one, std::nullopt},
      {"unknown keys",
       "name = \"Ada\"\ncolour = [1, 2]\n[audio]\nloud = true\n[screen]\nx = {}\n"
       "[theme]\ndark = true\n",
       named, std::nullopt},
      {"address of the wrong type", "address = 1\n", {}, broken, true},
      {"audio of the wrong type",
       "audio = 3\n",
       {},
       broken + "invalid type: integer `3`, expected struct Audio",
       true},
      {"keep_noise of the wrong type", "[audio]\nkeep_noise = \"yes\"\n", {}, broken, true},
      {"negative fps", "[screen]\nfps = -1\n", {}, broken, true},
      {"fps too large", "[screen]\nfps = 4294967296\n", {}, broken, true},
      {"fps as a float", "[screen]\nfps = 30.0\n", {}, broken, true},
      {"volume as text", "[screen]\nvolume = \"loud\"\n", {}, broken, true},
      {"a fingerprint that is no text", "[servers]\nlocal = 1\n", {}, broken, true},
      {"what was read before the failure is not used",
       "name = \"Ada\"\n[screen]\nfps = true\n",
       {},
       broken,
       true},
      {"bad syntax", "address = \n", {}, broken, true},
      {"a key given twice", "name = \"a\"\nname = \"b\"\n", {}, broken, true},
      {"a table defined twice", "[audio]\n[audio]\n", {}, broken, true},
      {"bytes that are not UTF-8",
       "name = \"\xff\"\n",
       {},
       unreadable + "stream did not contain valid UTF-8; " + path.string() + " is kept",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one path, so both files of the case before must go. A broken file left
    // behind could otherwise satisfy the checks of a later case.
    fs::remove(path);
    fs::remove(broken_path(path));
    if (c.bytes)
      write(path, *c.bytes);
    auto loaded = load_settings(path);
    EXPECT_EQ(loaded.settings, c.loaded);
    // Stops the test on a mismatch, because the notice is dereferenced just below.
    ASSERT_EQ(loaded.notice.has_value(), c.notice_start.has_value()) << loaded.notice.value_or("");
    if (c.notice_start) {
      EXPECT_TRUE(loaded.notice->starts_with(*c.notice_start)) << *loaded.notice;
    }
    // Moving must keep the bytes exactly, so that the user can still repair the file by hand.
    if (c.moved_aside) {
      EXPECT_FALSE(fs::exists(path));
      EXPECT_EQ(contents(broken_path(path)), c.bytes);
    } else if (c.bytes) {
      EXPECT_EQ(contents(path), c.bytes) << "the file stays where it is";
    }
  }
  // With no path at all, loading still gives the defaults.
  EXPECT_EQ(load_settings(std::nullopt).settings, Settings{});
}

TEST_F(SettingsFolder, WritesTheExactLayout) {
  Settings s = every_key();
  // These keys cover the ways of quoting. Letters, digits, "_" and "-" stay bare, while the dots
  // and colon of an address need quotes. A key with double quotes goes into single quotes, and a
  // tab is escaped. The entries come out sorted by key.
  s.servers["plain_host-1"] = "aaaa";
  s.servers["say \"hi\""] = "bbbb";
  s.servers["tab\there"] = "cccc";
  ASSERT_TRUE(save_settings(path, s));
  EXPECT_EQ(contents(path), "address = \"chat.example.org:4433\"\n"
                            "name = \"Ada\"\n"
                            "\n"
                            "[audio]\n"
                            "microphone = \"pulse:alsa_input.usb\"\n"
                            "speakers = \"pulse:alsa_output.hdmi\"\n"
                            "keep_noise = true\n"
                            "\n"
                            "[screen]\n"
                            "fps = 30\n"
                            "mbps = 5\n"
                            "sound = false\n"
                            "volume = 0.5\n"
                            "\n"
                            "[servers]\n"
                            "\"chat.example.org:4433\" = \"0123-4567\"\n"
                            "local = \"89ab-cdef\"\n"
                            "plain_host-1 = \"aaaa\"\n"
                            "'say \"hi\"' = \"bbbb\"\n"
                            "\"tab\\there\" = \"cccc\"\n");
  // A finished save leaves nothing at new_path().
  EXPECT_FALSE(fs::exists(new_path(path)));

  // The second save replaces the longer file entirely. Unset microphone and speakers are left out,
  // while the other keys are written even at their defaults, and [servers] keeps its header with
  // no entries.
  ASSERT_TRUE(save_settings(path, Settings{}));
  EXPECT_EQ(contents(path), "address = \"\"\nname = \"\"\n\n[audio]\nkeep_noise = false\n\n"
                            "[screen]\nfps = 60\nmbps = 20\nsound = true\nvolume = 1.0\n\n"
                            "[servers]\n");
}

// Checks the written form where it is fixed, and in every case that reading it back gives an equal
// value. The round trip is what matters: a name or address that changed on the way would no longer
// match.
TEST(SettingsText, ValuesAreWrittenInAFormThatReadsBackTheSame) {
  struct Case {
    std::string text;
    std::string written; // empty: any form that reads back
  };
  // Double quotes are the usual form. Text with a double quote or a backslash goes into single
  // quotes, where nothing needs escaping. Text with both kinds of quote can't use that form, so
  // its spelling is left open.
  const std::vector<Case> texts = {
      {"", "\"\""},
      {"Ada Lovelace", "\"Ada Lovelace\""},
      {"https://chat.example.org:443/x_y-z", "\"https://chat.example.org:443/x_y-z\""},
      {"Jörg", "\"Jörg\""},
      {"a\tb", "\"a\\tb\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"C:\\Users", "'C:\\Users'"},
      {"it's \"x\"", ""},
      {"two\nlines", ""},
      {"bell\x07 and del\x7f", ""},
  };
  for (const auto& c : texts) {
    SCOPED_TRACE(c.text);
    if (!c.written.empty()) {
      EXPECT_EQ(toml_text(c.text), c.written);
    }
    Settings s;
    // The same text serves as a value and as a key, since the two are written by different rules:
    // a key may be bare, a value may not.
    s.name = c.text;
    s.servers[c.text] = c.text;
    auto back = read_settings_text(settings_text(s));
    ASSERT_TRUE(back) << back.error().text() << "\n" << settings_text(s);
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(toml_key("bell\x07"), "\"bell\\u0007\"");

  struct Volume {
    float value;
    const char* written;
  };
  // The form has a decimal point and no exponent: 2 becomes "2.0" and 1e-7 becomes "0.0000001".
  // The digits are just enough to give the same float again, so 0.1f is "0.1" and not a longer
  // expansion.
  for (auto [value, written] :
       {Volume{1.0f, "1.0"}, Volume{0.5f, "0.5"}, Volume{2.0f, "2.0"}, Volume{0.1f, "0.1"},
        Volume{0.0f, "0.0"}, Volume{1e-7f, "0.0000001"}, Volume{1.2345678f, "1.2345678"},
        Volume{3e10f, "30000000000.0"}, Volume{-0.25f, "-0.25"}, Volume{-0.0f, "-0.0"},
        Volume{123.5f, "123.5"}}) {
    // The sign of -0.0 is checked only here, because the comparison after reading back treats -0.0
    // and 0.0 as equal.
    EXPECT_EQ(toml_float(value), written);
    Settings s;
    s.screen.volume = value;
    auto back = read_settings_text(settings_text(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->screen.volume, value) << written;
  }
}

// There is one place for a broken file, and the newest takes it.
TEST_F(SettingsFolder, AnOlderBrokenFileIsReplacedByTheNewerOne) {
  write(broken_path(path), "older");
  write(path, "newer = ");
  auto loaded = load_settings(path);
  ASSERT_TRUE(loaded.notice);
  // Empty because loading has already moved the file, so a later save has nothing left to keep.
  EXPECT_FALSE(loaded.keep_old_file);
  EXPECT_EQ(contents(broken_path(path)), "newer = ");
}

// Here the move is put off: loading leaves the file where it is, and keep_old_file tells the
// writer to move it before it first writes to that path.
TEST_F(SettingsFolder, AFileThatCannotBeReadIsMovedAsideBeforeTheFirstSave) {
  const std::string bytes = "name = \"\xfe\"\n";
  write(path, bytes);
  auto loaded = load_settings(path);
  ASSERT_TRUE(loaded.keep_old_file);
  EXPECT_NE(loaded.notice->find("is kept and will be moved to " + broken_path(path).string()),
            std::string::npos)
      << *loaded.notice;

  // The same writer must serve both saves, as it remembers whether the old file has been moved. If
  // it moved a file on each save, the second would put the settings just saved in place of the
  // kept bytes.
  auto save = settings_writer(loaded.keep_old_file);
  Settings changed;
  changed.name = "Ada";
  ASSERT_TRUE(save(path, changed));
  EXPECT_EQ(contents(broken_path(path)), bytes);
  EXPECT_EQ(load_settings(path).settings, changed);

  // Later saves replace client.toml as usual and leave the kept file alone.
  changed.name = "Grace";
  ASSERT_TRUE(save(path, changed));
  EXPECT_EQ(contents(broken_path(path)), bytes);
  EXPECT_EQ(load_settings(path).settings, changed);
}

// Loading fails to move the file, so the duty passes to the writer through keep_old_file. As long
// as the move can't be done, a save must fail and leave client.toml as it was.
TEST_F(SettingsFolder, ABrokenFileThatCannotBeMovedIsNeverOverwritten) {
  // A folder of that name, not empty, makes both renames fail.
  fs::create_directories(broken_path(path) / "in-the-way");
  const std::string bytes = "fps = = 3\n";
  write(path, bytes);
  auto loaded = load_settings(path);
  ASSERT_TRUE(loaded.notice);
  EXPECT_TRUE(loaded.keep_old_file);
  EXPECT_EQ(loaded.settings, Settings{});
  EXPECT_NE(loaded.notice->find(path.string() + " is kept"), std::string::npos) << *loaded.notice;
  EXPECT_EQ(contents(path), bytes);

  auto save = settings_writer(loaded.keep_old_file);
  // The failed save must not count the move as done. The same writer is used again below, once the
  // folder is out of the way, and then has to move the old file before writing.
  EXPECT_FALSE(save(path, every_key()));
  EXPECT_EQ(contents(path), bytes) << "a save that can't keep the old file writes nothing";

  fs::remove_all(broken_path(path));
  ASSERT_TRUE(save(path, every_key()));
  EXPECT_EQ(contents(broken_path(path)), bytes);
  EXPECT_EQ(load_settings(path).settings, every_key());
}

TEST_F(SettingsFolder, ASaveThatFailsChangesNothing) {
  // The settings folder's place is taken by a file.
  auto blocked = folder / "blocked" / "client.toml";
  // With a plain file where the folder should be, client.toml's parent can't be created, so the
  // save fails before there is anything to write to.
  write(folder / "blocked", "a file");
  auto saved = save_settings(blocked, every_key());
  EXPECT_FALSE(saved);
  EXPECT_EQ(contents(folder / "blocked"), "a file");

  // The folders above a settings file are made as needed.
  auto deep = folder / "a" / "b" / "tarvi" / "client.toml";
  // None of "a", "b" and "tarvi" exists yet, so this save has to make all three.
  ASSERT_TRUE(save_settings(deep, every_key()));
  EXPECT_EQ(load_settings(deep).settings, every_key());
}

} // namespace
