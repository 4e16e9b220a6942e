// What client.toml holds after the user trusts a server, chooses devices and changes the
// noise option: the real settings file, written by the real writer.
#include "client/src/app/device_choices.h"
#include "client/src/app/event_applier.h"
#include "client/src/app/settings_file.h"
#include "client/src/app/window_wiring.h"
#include "tests/client/qt_app.h"

#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

namespace app = tarvi_client::app;
using tarvi_common::net::Fingerprint;

// The tests dereference what Fingerprint::parse makes of this text and also search the file for
// it, so it must be valid and spelled exactly as the writer spells it.
const char* const FINGERPRINT =
    "0011-2233-4455-6677-8899-aabb-ccdd-eeff-0011-2233-4455-6677-8899-aabb-ccdd-eeff";

class SettingsFile : public ::testing::Test {
protected:
  // The "tarvi" folder does not exist yet, so the first load finds no file and the first save has
  // to make the folder too. The loader and the wiring get the same path, which lets a test read
  // back what a click wrote.
  SettingsFile() {
    tarvi_test::qt_app();
    path = std::filesystem::path(folder.path().toStdString()) / "tarvi" / "client.toml";
    auto [sender, receiver] = app::make_queue<app::Command>();
    commands.emplace(std::move(receiver));
    auto loaded = app::load_settings(path);
    cell = app::wire_window(window, std::move(sender),
                            {std::move(loaded.settings), std::move(loaded.notice), path,
                             app::settings_writer(loaded.keep_old_file)});
  }

  // A file that is not there yet gives an empty string, so the search in the calling test fails
  // and not the read.
  std::string file() const {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Declared first and so destroyed last: the directory goes away after the window and the cell.
  QTemporaryDir folder;
  std::filesystem::path path;
  app::WindowState window;
  std::optional<app::CommandReceiver> commands;
  std::shared_ptr<app::AppCell> cell;
};

TEST_F(SettingsFile, HoldsTheTrustedServerUnderItsLowerCasedAddress) {
  window.write_server_address("https://Chat.Example.org:54288/");
  // The log-in has to come before FirstVisit: the event is given a fingerprint and no address, so
  // the key in the file comes from the address typed here, without scheme and closing slash but
  // with its port.
  window.connect(false);
  app::apply_net_event(*cell->borrow(), app::Event::FirstVisit{*Fingerprint::parse(FINGERPRINT)});
  window.trust_server();
  const std::string text = file();
  EXPECT_NE(text.find(std::string("\"chat.example.org:54288\" = \"") + FINGERPRINT + "\"\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(app::load_settings(path).settings.servers.at("chat.example.org:54288"), FINGERPRINT);
}

TEST_F(SettingsFile, HoldsTheChosenDevicesAndTheNoiseOption) {
  // Entry 0 of each shown list is the system's choice, so index 1 below picks the first device
  // given here.
  app::show_device_lists(*cell->borrow(), {{{"pulse:mic", "Mic"}}, {{"pulse:out", "Out"}}});
  window.choose_microphone(1);
  window.choose_speakers(1);
  app::Settings read = app::load_settings(path).settings;
  EXPECT_EQ(read.audio.microphone, "pulse:mic");
  EXPECT_EQ(read.audio.speakers, "pulse:out");
  EXPECT_FALSE(read.audio.keep_noise);

  window.set_keep_noise(true);
  window.choose_speakers(0);
  read = app::load_settings(path).settings;
  EXPECT_TRUE(read.audio.keep_noise);
  EXPECT_FALSE(read.audio.speakers);
  const std::string text = file();
  // The two lines must be neighbours: going back to the system's choice leaves no speakers line
  // between them, not one with an empty value.
  EXPECT_NE(text.find("[audio]\nmicrophone = \"pulse:mic\"\nkeep_noise = true\n"),
            std::string::npos)
      << text;
}

TEST_F(SettingsFile, KeepsTheUsersEditsToTheStoredFingerprints) {
  const std::string other =
      "ffff-2233-4455-6677-8899-aabb-ccdd-eeff-0011-2233-4455-6677-8899-aabb-ccdd-eeff";
  // One whole visit: log in, be asked about the server, trust it, lose the connection. Ended
  // closes the visit so that the next call can log in to another address.
  auto trust = [&](const char* address, const std::string& fingerprint) {
    window.write_server_address(address);
    window.write_user_name("ada");
    window.connect(false);
    app::apply_net_event(*cell->borrow(), app::Event::FirstVisit{*Fingerprint::parse(fingerprint)});
    window.trust_server();
    app::apply_net_event(*cell->borrow(), app::Event::Ended{"gone"});
  };
  trust("a.example", FINGERPRINT);
  trust("b.example", FINGERPRINT);

  // While the program runs, the user deletes a.example's line and changes b.example's.
  std::string text = file();
  // The count runs from the key's opening quote to just past the line's end: with the key at 10
  // and the newline at 100 it is 91, so no blank line stays behind.
  text.erase(text.find("\"a.example\""),
             text.find('\n', text.find("\"a.example\"")) + 1 - text.find("\"a.example\""));
  // This relies on the deletion above: both servers were stored with the same fingerprint, and
  // with a.example's line gone the first match is b.example's.
  text.replace(text.find(FINGERPRINT), std::string(FINGERPRINT).size(), other);
  // The unnamed stream is closed at the end of the statement, so the edit is in the file before
  // the next save reads it.
  std::ofstream(path) << text;

  // A later save keeps both edits, and a log-in sees what the file holds now.
  window.set_keep_noise(true);
  auto read = app::load_settings(path).settings;
  EXPECT_FALSE(read.servers.contains("a.example")) << file();
  EXPECT_EQ(read.servers["b.example"], other) << file();
  EXPECT_TRUE(read.audio.keep_noise);
  // The visits above left their commands in the queue. They are taken out first so that the next
  // one received is the log-in below.
  while (!std::holds_alternative<app::CommandReceiver::Empty>(commands->try_receive())) {
  }
  window.write_server_address("a.example");
  window.connect(false);
  auto polled = commands->try_receive();
  auto* command = std::get_if<0>(&polled);
  ASSERT_TRUE(command);
  auto* connect = std::get_if<app::Command::Connect>(&command->value);
  ASSERT_TRUE(connect);
  EXPECT_FALSE(connect->request.known) << "the deleted line asks about the server again";

  // Trusting it again writes its line back, and the user's other edit stays.
  app::apply_net_event(*cell->borrow(), app::Event::FirstVisit{*Fingerprint::parse(other)});
  window.trust_server();
  read = app::load_settings(path).settings;
  EXPECT_EQ(read.servers["a.example"], other) << file();
  EXPECT_EQ(read.servers["b.example"], other);
}

// An entry counts as the program's own change when held differs from read; otherwise the file
// decides, even by lacking it. With a=1 read, a=2 held and no line in the file, a=2 is kept; with
// a=1 held, it is gone.
TEST(MergeServers, TheFileWinsWhereTheProgramChangedNothing) {
  using S = app::StoredServers;
  struct Case {
    const char* what;
    S read, held, file, kept;
  };
  const Case cases[] = {
      {"deleted in the file", {{"a", "1"}}, {{"a", "1"}}, {}, {}},
      {"changed in the file", {{"a", "1"}}, {{"a", "1"}}, {{"a", "2"}}, {{"a", "2"}}},
      {"added in the file", {}, {}, {{"a", "1"}}, {{"a", "1"}}},
      {"trusted here meanwhile", {}, {{"b", "1"}}, {{"a", "1"}}, {{"a", "1"}, {"b", "1"}}},
      {"replaced here, deleted there", {{"a", "1"}}, {{"a", "2"}}, {}, {{"a", "2"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::merge_servers(c.read, c.held, c.file), c.kept) << c.what;
}

} // namespace
