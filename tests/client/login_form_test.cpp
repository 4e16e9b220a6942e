/*
 * Runs tables of typed input through the login form checks and the chat text helpers, and compares
 * the results with exact expected values. Addresses go through two steps: the cleaned form is what
 * gets sent, and the server key is computed from that cleaned form. Form checks return either a
 * wire message or an error text, so the tests cover both the wording of refusals and the fields of
 * accepted messages. The chat tests cover clean-up, the length limit and which texts count as
 * links. Tests share only constants and a string builder, so they can run in any order.
 */
#include "client/src/app/chat_text.h"
#include "client/src/app/login_form.h"

#include <gtest/gtest.h>
#include <string>

namespace {

namespace app = tarvi_client::app;
namespace wire = tarvi_common::wire;

// Compared whole with the form's error, so a change of wording there must be repeated here.
const std::string NAME_TEXT = "Names have 2 to 32 letters, digits, dots, dashes or underscores.";
const std::string PASSWORD_TEXT = "Passwords have at least 8 characters (and at most 256).";
const std::string MISSING_SIGN_UP =
    "The sign-up password is missing. Ask whoever runs the server for it.";

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

TEST(LoginForm, AddressCleanUpAndServerKey) {
  struct Case {
    const char* typed;
    const char* sent;
    const char* key;
  };
  const Case cases[] = {
      {"  https://chat.example.org///  ", "chat.example.org", "chat.example.org"},
      {"https://", "", ""},
      {"HTTPS://chat.example.org", "HTTPS://chat.example.org", "https://chat.example.org"},
      {"Https://x", "Https://x", "https://x"},
      {"http://chat.example.org/", "http://chat.example.org", "http://chat.example.org"},
      {"Chat.Example.ORG:54288", "Chat.Example.ORG:54288", "chat.example.org:54288"},
      {"\u00a0host/ /", "host/ ", "host/"}, // only trailing "/" go, so the space stays
      {"https://https://x", "https://x", "https://x"},
      {"\u0130stanbul.example", "\u0130stanbul.example", "i\u0307stanbul.example"},
  };
  for (const Case& c : cases) {
    // The key is taken from the cleaned address, not from the typed one. For "host/ " it also
    // drops the trailing space that cleaning left behind.
    const std::string sent = app::clean_address(c.typed);
    EXPECT_EQ(sent, c.sent) << c.typed;
    EXPECT_EQ(app::server_key(sent), c.key) << c.typed;
  }
}

TEST(LoginForm, ChecksInOrderWithTheirTexts) {
  struct Case {
    const char* what;
    app::LoginForm form;
    bool sign_up;
    std::string error; // empty: passes
  };
  const std::string ok_password = "12345678";
  // A log-in needs only an address here; the name and password rules apply to sign-up. Length
  // limits count characters: 256 two-byte characters are 512 bytes and pass, while 257 plain
  // letters fail. The last two rows have several bad fields at once and so fix which error is
  // reported first.
  const Case cases[] = {
      {"no address",
       {" https:// ", "ada", ok_password, "x"},
       true,
       "Which server? Its address is missing."},
      {"log-in with nothing else", {"host", "", "", ""}, false, ""},
      {"name of 1", {"host", "a", ok_password, "x"}, true, NAME_TEXT},
      {"name of 2", {"host", "ab", ok_password, "x"}, true, ""},
      {"name of 32", {"host", repeat("a", 32), ok_password, "x"}, true, ""},
      {"name of 33", {"host", repeat("a", 33), ok_password, "x"}, true, NAME_TEXT},
      {"name with a space", {"host", "ada l", ok_password, "x"}, true, NAME_TEXT},
      {"name with an at sign", {"host", "ada@x", ok_password, "x"}, true, NAME_TEXT},
      {"name trimmed first", {"host", "  ada  ", ok_password, "x"}, true, ""},
      {"non-Latin letters and digits",
       {"host", "\u0416\u0435\u043d\u044f_\u0663.-", ok_password, "x"},
       true,
       ""},
      {"password of 7", {"host", "ada", "1234567", "x"}, true, PASSWORD_TEXT},
      {"password of 8", {"host", "ada", ok_password, "x"}, true, ""},
      {"200 two-byte characters", {"host", "ada", repeat("\u00e9", 200), "x"}, true, ""},
      {"256 two-byte characters", {"host", "ada", repeat("\u00e9", 256), "x"}, true, ""},
      {"257 characters", {"host", "ada", repeat("a", 257), "x"}, true, PASSWORD_TEXT},
      {"sign-up password of spaces", {"host", "ada", ok_password, "  \t "}, true, MISSING_SIGN_UP},
      {"the address is checked first",
       {"", "a", "", ""},
       true,
       "Which server? Its address is missing."},
      {"then the password", {"host", "ada", "short", ""}, true, PASSWORD_TEXT},
  };
  for (const Case& c : cases) {
    const auto hello = app::check_login_form(c.form, c.sign_up);
    // An accepted form has no error to read, so both branches test hello before calling error().
    // When a refusal was expected, acceptance shows up as an empty string that differs from
    // c.error.
    if (c.error.empty())
      EXPECT_TRUE(hello.has_value()) << c.what << ": " << (hello ? std::string() : hello.error());
    else
      EXPECT_EQ((hello ? std::string() : hello.error()), c.error) << c.what;
  }
}

TEST(LoginForm, HelloCarriesTrimmedNameAndUntrimmedPassword) {
  // Spaces may be part of a password, so they must reach the server unchanged, while the name and
  // the sign-up word lose theirs.
  const auto log_in = app::check_login_form({"host", " ada ", " secret ", ""}, false);
  ASSERT_TRUE(log_in);
  EXPECT_EQ(*log_in, wire::ClientMessage(wire::ClientMessage::LogIn{"ada", " secret "}));
  const auto sign_up = app::check_login_form({"host", " ada ", " secret1 ", " word "}, true);
  ASSERT_TRUE(sign_up);
  EXPECT_EQ(*sign_up, wire::ClientMessage(wire::ClientMessage::SignUp{"ada", " secret1 ", "word"}));
}

TEST(ChatText, CleansTrimsAndCounts) {
  struct Case {
    std::string typed;
    std::optional<std::string> sent;
  };
  // Control characters go, except tab and newline, and "\r\n" becomes "\n". Trimming covers
  // Unicode spaces at the ends but keeps inner ones. If nothing is left, the result is nullopt.
  // The limit of 4000 characters applies after trimming: 4004 typed characters with four outer
  // spaces still pass. The explicit length 3 keeps the embedded NUL, which would otherwise end the
  // literal.
  const Case cases[] = {
      {"hello", "hello"},
      {"  \n hi \n ", "hi"},
      {" \n\n ", std::nullopt},
      {"\x1b", std::nullopt},
      {"\r", std::nullopt},
      {"one\r\ntwo", "one\ntwo"},
      {"a\tb\nc", "a\tb\nc"},
      {"a\x7f\u0085\u009fb", "ab"},
      {"\u00a0x\u00a0y\u00a0", "x\u00a0y"},
      {"\u3000x\u2029", "x"},
      {std::string("a\0b", 3), "ab"},
      {repeat("\u00e9", 4000), repeat("\u00e9", 4000)},
      {"  " + repeat("a", 4000) + "  ", repeat("a", 4000)},
      {repeat("a", 4001), std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::clean_chat_text(c.typed), c.sent) << c.typed;
}

TEST(ChatText, OnlyWebLinksOpen) {
  struct Case {
    const char* text;
    bool link;
  };
  const Case cases[] = {
      {"https://example.org", true},
      {"HTTP://example.org", true},
      {"HtTpS://x", true},
      {"https://", true},
      {"https:/example.org", false},
      {"ftp://example.org", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {" https://x", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::is_link(c.text), c.link) << c.text;
}

} // namespace
