// Log-in, trust on first use, log-out and the end of a session, through the window's callbacks.
#include "tests/client/app_fixture.h"

namespace {

using namespace tarvi_test;
using tarvi_common::net::Fingerprint;

// Sixteen groups of four lower-case digits, the spelling the client itself shows and saves. Tests
// compare against it character by character, so a change of grouping or case here fails them even
// where the fingerprint is the same.
const char* const FINGERPRINT_TEXT =
    "0011-2233-4455-6677-8899-aabb-ccdd-eeff-0011-2233-4455-6677-8899-aabb-ccdd-eeff";

// The parse result is dereferenced unchecked, so the text above has to stay one that parses.
Fingerprint fingerprint() {
  return *Fingerprint::parse(FINGERPRINT_TEXT);
}

// The key has to be given in lower case, since the look-up lower-cases the typed address. The
// microphone is set so that a test can see the sound settings travel with the connect request.
app::Settings with_server(std::string key, std::string value) {
  app::Settings settings;
  settings.servers[std::move(key)] = std::move(value);
  settings.audio.microphone = "pulse:mic";
  return settings;
}

class LogIn : public AppFixture {};

TEST_F(LogIn, ConnectSendsTheCleanedAddressAndTheHello) {
  window.write_server_address("  https://Chat.Example.org// ");
  window.write_user_name(" ada ");
  window.write_password(" pw ");
  window.write_login_error("old text");
  window.connect(false);

  // The local variable hides the method of the same name, even in its own initializer, hence
  // "this->". The call also empties the queue.
  auto commands = this->commands();
  ASSERT_EQ(commands.size(), 1u);
  auto* connect = std::get_if<Command::Connect>(&commands[0].value);
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->request.address, "Chat.Example.org");
  // The name loses its surrounding spaces, but the password keeps them: they may be part of it.
  EXPECT_EQ(connect->request.hello, wire::ClientMessage(wire::ClientMessage::LogIn{"ada", " pw "}));
  EXPECT_FALSE(connect->request.known);
  EXPECT_TRUE(window.connecting());
  EXPECT_EQ(window.login_error(), "");
  EXPECT_EQ(state().login->address, "Chat.Example.org");
  EXPECT_EQ(state().login->name, "ada");
}

TEST_F(LogIn, AFailedCheckSendsNothingAndSaysWhy) {
  // Nothing but a scheme: once that is cut off, no address is left.
  window.write_server_address("https://");
  window.connect(false);
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(window.login_error(), "Which server? Its address is missing.");
  EXPECT_FALSE(window.connecting());

  window.write_server_address("host");
  // One letter is below the minimum of two. The check belongs to signing up, which is what
  // connect(true) asks for; other tests here log in with connect(false) without writing a name.
  window.write_user_name("a");
  window.connect(true);
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(window.login_error(),
            "Names have 2 to 32 letters, digits, dots, dashes or underscores.");
  EXPECT_FALSE(state().login);
}

// A broken text is one that does not parse as a fingerprint. It must stop the connection instead
// of passing for a server never seen before.
struct StoredCase {
  const char* stored;
  bool broken;
};

// The settings have to be there before the window is wired, so they go in through the fixture's
// constructor. GoogleTest sets the parameter before it builds the fixture, which makes GetParam()
// usable there.
class StoredFingerprint : public AppFixture, public ::testing::WithParamInterface<StoredCase> {
public:
  StoredFingerprint() : AppFixture(with_server("chat.example.org", GetParam().stored)) {}
};

TEST_P(StoredFingerprint, IsFoundUnderTheLowerCasedAddress) {
  window.write_server_address("Chat.EXAMPLE.org");
  window.connect(false);
  auto commands = this->commands();
  if (GetParam().broken) {
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(window.login_error().toStdString(),
              std::string("the settings have a broken fingerprint for Chat.EXAMPLE.org: ") +
                  GetParam().stored + ".");
    // The broken entry stays as it was, neither removed nor overwritten.
    EXPECT_EQ(state().settings.servers.at("chat.example.org"), GetParam().stored);
    return;
  }
  ASSERT_EQ(commands.size(), 1u);
  auto* connect = std::get_if<Command::Connect>(&commands[0].value);
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->request.known, fingerprint());
  // Only the look-up key is lower-cased; the request carries the address as typed.
  EXPECT_EQ(connect->request.address, "Chat.EXAMPLE.org");
  EXPECT_EQ(connect->request.audio.microphone, "pulse:mic");
}

// Dashes may stand anywhere or be missing, and upper case is accepted, as long as 64 digits
// remain. Refused are 16 digits, no digits at all, 64 digits with a space among them, and one
// digit too few or too many (63 and 65).
INSTANTIATE_TEST_SUITE_P(
    Texts, StoredFingerprint,
    ::testing::Values(
        StoredCase{FINGERPRINT_TEXT, false},
        StoredCase{"00112233-4455-6677-8899-AABBCCDDEEFF-0011-2233-4455-6677-8899-AABB-CCDD-EEFF",
                   false},
        StoredCase{"--0011223344556677--8899aabbccddeeff00112233445566778899aabbccddeeff-", false},
        StoredCase{"0011223344556677", true}, StoredCase{"", true}, StoredCase{"---", true},
        StoredCase{"0011223344556677 8899aabbccddeeff00112233445566778899aabbccddeeff", true},
        StoredCase{"0011223344556677889aabbccddeeff00112233445566778899aabbccddeeff", true},
        StoredCase{"0011223344556677889aabbccddeeff00112233445566778899aabbccddeeff00", true}));

TEST_F(LogIn, FirstVisitIsTrustedStoredAndSaved) {
  window.write_server_address("Chat.Example.org");
  window.connect(true); // sign-up checks fail: still no log-in, events are dropped
  apply(Event::FirstVisit{fingerprint()});
  EXPECT_EQ(window.pending_fingerprint(), "");

  window.write_user_name("ada");
  window.write_password("long enough");
  window.write_sign_up_password("invite");
  window.connect(true);
  // Takes the Connect out of the queue, so that the single command counted below can only be the
  // Trust.
  commands();
  apply(Event::FirstVisit{fingerprint()});
  EXPECT_EQ(window.pending_fingerprint(), FINGERPRINT_TEXT);
  // The attempt stays open while the user is being asked.
  EXPECT_TRUE(window.connecting());

  window.trust_server();
  EXPECT_EQ(window.pending_fingerprint(), "");
  ASSERT_EQ(saved.size(), 1u);
  // Stored under the lower-cased address although it was typed with capitals, so any later
  // spelling finds it.
  EXPECT_EQ(saved[0].servers.at("chat.example.org"), FINGERPRINT_TEXT);
  auto commands = this->commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Command::Trust>(commands[0].value));

  // Nothing is waiting any more: a second answer does nothing.
  window.trust_server();
  EXPECT_EQ(saved.size(), 1u);
  EXPECT_TRUE(this->commands().empty());
}

TEST_F(LogIn, AFingerprintThatCannotBeSavedIsKeptForThisRunAndTheUserIsTold) {
  // The writer still records what it was given, then answers with an error.
  fail_saves = true;
  window.write_server_address("host");
  window.connect(false);
  apply(Event::FirstVisit{fingerprint()});
  window.trust_server();
  EXPECT_TRUE(window.login_error().contains("the disk is full"))
      << window.login_error().toStdString();
  EXPECT_EQ(window.pending_fingerprint(), "");
  ASSERT_EQ(commands().size(), 2u); // Connect, Trust

  // The next attempt in this run knows the fingerprint.
  window.log_out();
  window.connect(false);
  auto commands = this->commands();
  ASSERT_EQ(commands.size(), 2u); // LogOut, Connect
  auto* connect = std::get_if<Command::Connect>(&commands[1].value);
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->request.known, fingerprint());
}

// Both passwords are written before log_in, which leaves those fields alone, so finding them empty
// afterwards shows that the welcome cleared them.
TEST_F(LogIn, WelcomeLogsInAndRemembersTheServer) {
  window.write_password("pw");
  window.write_sign_up_password("invite");
  log_in({text_room(1, "Lobby"), voice_room(2, "Chat"), text_room(3, "Dev")});
  EXPECT_TRUE(window.logged_in());
  EXPECT_FALSE(window.connecting());
  EXPECT_EQ(window.server_name(), "host");
  EXPECT_EQ(window.account_name(), "ada");
  EXPECT_EQ(window.password(), "");
  EXPECT_EQ(window.sign_up_password(), "");
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.back().address, "host");
  EXPECT_EQ(saved.back().name, "ada");
  // The log-in in progress is over once the welcome is applied; the session's model takes its
  // place.
  EXPECT_FALSE(state().login);

  // A second welcome finds no log-in in progress and changes nothing.
  const QAbstractItemModel* channels = window.channels_model();
  server(wire::ServerMessage::Welcome{{10, "ada"}, 1, {text_room(9, "Other")}, {}});
  EXPECT_EQ(window.channels_model(), channels);
}

// Idle means neither a log-in in progress nor a session. Even a welcome must not log anyone in
// then.
TEST_F(LogIn, EventsWhileIdleAreDropped) {
  apply(Event::SoundProblem{"the microphone is gone"});
  apply(Event::FirstVisit{fingerprint()});
  server(wire::ServerMessage::Welcome{{10, "ada"}, 1, {text_room(1, "Lobby")}, {}});
  apply(Event::Ended{"Can't connect."});
  EXPECT_EQ(window.sound_problem(), "");
  EXPECT_EQ(window.pending_fingerprint(), "");
  EXPECT_FALSE(window.logged_in());
  EXPECT_EQ(window.login_error(), "");

  // The counterpart: the same sound problem is shown as soon as an attempt is under way.
  window.write_server_address("host");
  window.connect(false);
  apply(Event::SoundProblem{"the microphone is gone"});
  EXPECT_EQ(window.sound_problem(), "the microphone is gone");
}

TEST_F(LogIn, EndedReturnsToTheLogInPageWithItsText) {
  log_in({text_room(1, "Lobby")});
  // Mute, draft and open settings are set up first, to tell what the end of a session resets from
  // what it keeps.
  window.toggle_mute();
  window.write_composer_text("draft");
  window.write_sound_settings_open(true);
  apply(Event::Ended{"The server closed the session."});
  EXPECT_FALSE(window.logged_in());
  EXPECT_EQ(window.login_error(), "The server closed the session.");
  EXPECT_EQ(window.composer_text(), "");
  EXPECT_FALSE(window.sound_settings_open());
  EXPECT_FALSE(state().model);
  EXPECT_TRUE(state().muted); // the voice flags stay
  EXPECT_EQ(window.server_address(), "host");
}

TEST_F(LogIn, LogOutSendsLogOutAndClearsTheSession) {
  log_in({text_room(1, "Lobby")});
  // Drops what logging in queued, leaving only the LogOut to be counted.
  commands();
  window.log_out();
  auto commands = this->commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Command::LogOut>(commands[0].value));
  // The window leaves the session at once, without waiting for an Ended event, and shows no error
  // since the user chose this.
  EXPECT_FALSE(window.logged_in());
  EXPECT_EQ(window.login_error(), "");
}

} // namespace
