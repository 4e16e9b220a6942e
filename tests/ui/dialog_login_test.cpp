// The log-in page on the real main window: its states, the Return chain and Tab order of the
// form, that nothing is sent while connecting, and the trust question.
#include "tests/ui/dialog_scene.h"

#include <QTextLayout>

namespace {

using namespace tarvi_test;

// The fixture adds nothing to QmlTest. Each test builds its scene as a local, so core, log and
// window start afresh.
class LoginPage : public QmlTest {};

// Sixteen groups of four joined by dashes, 79 characters without a blank. The wrapping test needs
// it to be too long for one line of 312.
constexpr const char* FINGERPRINT =
    "0a1b-2c3d-4e5f-6071-8293-a4b5-c6d7-e8f9-0011-2233-4455-6677-8899-aabb-ccdd-eeff";

// One scene runs through the whole table, so a row also checks the change from the row before it.
// That is why each pass writes all four inputs, even the empty ones: a value left out would carry
// over.
TEST_F(LoginPage, StatesShowTheirSubtitlesButtonsAndFields) {
  struct Case {
    bool connecting;
    bool signing_up;
    const char* fingerprint;
    const char* error;
    const char* subtitle;
    const char* login_button; // "" where the trust question stands instead of the form
    const char* mode_button;
    bool fields_enabled;
  };
  const Case cases[] = {
      {false, false, "", "", "Welcome back", "Log in", "I'm new here", true},
      {false, true, "", "", "Make an account", "Make the account", "I have an account", true},
      {true, false, "", "", "Welcome back", "Connecting\u2026", "Cancel", false},
      {true, true, "", "", "Make an account", "Connecting\u2026", "Cancel", false},
      {true, true, FINGERPRINT, "", "Is this the right server?", "", "", false},
      // Blanks are not empty: the question and the error line both show.
      {true, false, " ", "", "Is this the right server?", "", "", false},
      {false, false, "", "Which server? Its address is missing.", "Welcome back", "Log in",
       "I'm new here", true},
      {false, true, "", " ", "Make an account", "Make the account", "I have an account", true},
  };
  MainWindowScene scene;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.subtitle) + " / " + c.login_button + " / " + c.error);
    scene.core.write_connecting(c.connecting);
    scene.core.write_pending_fingerprint(c.fingerprint);
    scene.core.write_login_error(c.error);
    QQuickItem* page = scene.find("login_page");
    // The mode belongs to the page and not to the core, so it is set as a property of the item.
    page->setProperty("signing_up", c.signing_up);
    scene.settle(30);
    EXPECT_EQ(text_of(child(page, "subtitle")), c.subtitle);
    EXPECT_EQ(text_of(child(page, "heading")), "tarvi");
    // Compared as std::string, because comparing the bare pointers would compare addresses. " "
    // makes this true, "" makes it false.
    const bool question = std::string(c.fingerprint) != "";
    EXPECT_EQ(child(page, "trust_dialog") != nullptr, question);
    // Looked up again in each pass, since the form leaves the item tree while the question stands
    // there.
    QQuickItem* form = child(page, "server_form");
    // An assertion that ends the test, because the lines after the question rows use the form
    // without a check.
    ASSERT_EQ(form != nullptr, !question);
    if (question)
      continue;
    EXPECT_EQ(text_of(child(form, "login_button")), c.login_button);
    EXPECT_EQ(text_of(child(form, "mode_button")), c.mode_button);
    EXPECT_EQ(child(form, "sign_up_field") != nullptr, c.signing_up);
    QQuickItem* error = child(form, "error_line");
    // The error line exists exactly when the text is not empty: the row with " " has one, the row
    // with "" has none.
    ASSERT_EQ(error != nullptr, std::string(c.error) != "");
    if (error) {
      EXPECT_EQ(text_of(error), c.error);
    }
    // "sign_up_field" is absent outside sign-up mode, hence the null check. The state is read from
    // the inner input, the item that takes the focus.
    for (const char* name : {"server_field", "name_field", "password_field", "sign_up_field"}) {
      QQuickItem* field = child(form, name);
      if (field) {
        EXPECT_EQ(input_of(field)->isEnabled(), c.fields_enabled) << name;
      }
    }
    QQuickItem* button = child(form, "login_button");
    EXPECT_EQ(button->isEnabled(), c.fields_enabled);
    EXPECT_EQ(accessible(button)->text(QAccessible::Name).toStdString(), c.login_button);
  }
}

TEST_F(LoginPage, CardIsCentredAndGrowsWithAWrappedError) {
  MainWindowScene scene;
  QQuickItem* card = scene.find("login_card");
  QRectF r = scene.rect(card);
  EXPECT_EQ(r.width(), 400);
  // The scene opens 1180 by 760, so the card starts at x = 390.
  EXPECT_EQ(r.x(), (1180 - 400) / 2.0);
  EXPECT_EQ(r.y(), (760 - r.height()) / 2);
  // The column inside the card is 64 narrower than the card: 400 - 64 = 336. The narrow page at
  // the end of the file keeps the same 64.
  EXPECT_EQ(scene.find("server_field")->width(), 336);
  // Measured before the error is written, so that the growth below can be laid to the error line
  // alone.
  const qreal without = card->height();
  scene.core.write_login_error("the settings are broken; see /home/someone/.config/tarvi/"
                               "client.toml, which could not be read as TOML at line 3");
  scene.settle(50);
  QQuickItem* error = scene.find("error_line");
  // Makes sure the text really wrapped; with one line the height check would say nothing about
  // wrapping.
  EXPECT_GE(error->property("lineCount").toInt(), 2);
  EXPECT_EQ(card->height(), without + error->height() + 16);
  // A window lower than the card: the card sticks out equally above and below.
  scene.core.write_pending_fingerprint(FINGERPRINT);
  scene.resize(640, 620);
  scene.settle(30);
  r = scene.rect(card);
  // The height is read back from the window rather than taken as 620. A card 660 high in a window
  // of 620 belongs at y = -20, so a negative top is right here.
  EXPECT_EQ(r.y(), (scene.window()->height() - r.height()) / 2);
}

// The log records the calls made on the core, and take() hands them over and empties it, so each
// expectation covers the steps since the last take(). The recorded connect does not set
// connecting, which is why the form can be sent again and the mode button still switches.
TEST_F(LoginPage, ReturnMovesThroughTheFieldsAndSendsTheForm) {
  MainWindowScene scene;
  QQuickItem* form = scene.find("server_form");
  scene.click(input_of(child(form, "server_field")));
  scene.type("chat.example.org");
  scene.key(Qt::Key_Return);
  EXPECT_EQ(scene.window()->activeFocusItem(), input_of(child(form, "name_field")));
  scene.type("ada");
  scene.key(Qt::Key_Return);
  EXPECT_EQ(scene.window()->activeFocusItem(), input_of(child(form, "password_field")));
  scene.type("secret");
  // Taken before the last Return, to show that moving from field to field sends nothing.
  EXPECT_EQ(scene.log.take(), std::vector<std::string>{});
  scene.key(Qt::Key_Return);
  EXPECT_EQ(scene.log.take(), std::vector<std::string>{"connect(false)"});
  // What was typed is the core's.
  EXPECT_EQ(scene.core.server_address(), "chat.example.org");
  EXPECT_EQ(scene.core.user_name(), "ada");
  EXPECT_EQ(scene.core.password(), "secret");

  // In sign-up mode Return in "Password" sends at once, with the flag, sign-up password or not.
  scene.click(scene.find("mode_button"));
  // Switching the mode is the page's own affair and calls nothing on the core.
  EXPECT_EQ(scene.log.take(), std::vector<std::string>{});
  scene.click(input_of(child(form, "password_field")));
  scene.key(Qt::Key_Return);
  // The click is needed: Return in the password field sends the form and does not move on to this
  // field.
  scene.click(input_of(child(form, "sign_up_field")));
  scene.type("letmein");
  scene.key(Qt::Key_Return);
  // The outer parentheses keep the comma between the braces from splitting the macro's arguments.
  EXPECT_EQ(scene.log.take(), (std::vector<std::string>{"connect(true)", "connect(true)"}));
  EXPECT_EQ(scene.core.sign_up_password(), "letmein");
  // Switching back and forth keeps every text; the hidden field's text stays in the core.
  scene.click(scene.find("mode_button"));
  // The field is gone from the item tree, not just invisible.
  EXPECT_FALSE(child(form, "sign_up_field"));
  scene.click(scene.find("mode_button"));
  // Looked up anew after the switches, so the text must have come back from the core.
  EXPECT_EQ(text_of(input_of(child(form, "sign_up_field"))), "letmein");
  EXPECT_EQ(text_of(input_of(child(form, "server_field"))), "chat.example.org");
}

TEST_F(LoginPage, TabFollowsTheFormFromTopToBottom) {
  MainWindowScene scene;
  // Sign-up mode comes first, because the fourth stop of the Tab order exists only there.
  scene.find("login_page")->setProperty("signing_up", true);
  scene.settle(30);
  QQuickItem* form = scene.find("server_form");
  // These are the items that really take the focus: the inner inputs, and the "action" button
  // inside mode_button.
  const std::vector<QQuickItem*> order = {input_of(child(form, "server_field")),
                                          input_of(child(form, "name_field")),
                                          input_of(child(form, "password_field")),
                                          input_of(child(form, "sign_up_field")),
                                          child(form, "login_button"),
                                          child(child(form, "mode_button"), "action")};
  // The click puts the focus on entry 0, so after the i-th Tab it must be on entry i.
  scene.click(order[0]);
  for (std::size_t i = 1; i < order.size(); ++i) {
    scene.key(Qt::Key_Tab);
    EXPECT_EQ(scene.window()->activeFocusItem(), order[i]) << "step " << i;
  }
  // Return and Space on the focused log-in button send the form; other keys pass on.
  scene.key(Qt::Key_Backtab);
  // The loop ended on the mode button, and Backtab has just stepped back to the log-in button.
  scene.key(Qt::Key_Space);
  scene.key(Qt::Key_Return);
  scene.key(Qt::Key_A);
  // Space and Return give one entry each; a third would mean that the letter key sent the form
  // too.
  EXPECT_EQ(scene.log.take(), (std::vector<std::string>{"connect(true)", "connect(true)"}));
}

TEST_F(LoginPage, NothingIsSentWhileConnectingAndCancelLogsOut) {
  MainWindowScene scene;
  QQuickItem* form = scene.find("server_form");
  QQuickItem* button = child(form, "login_button");
  // The focus is placed before connecting begins, so the Return below comes from a field that
  // would otherwise send.
  scene.click(input_of(child(form, "password_field")));
  scene.core.write_connecting(true);
  scene.settle(30);
  // Four ways to send are tried: Return in the field, a click, Space and the accessible press. The
  // log must stay empty after them.
  scene.key(Qt::Key_Return);
  scene.click(button);
  scene.key(Qt::Key_Space);
  press(accessible(button));
  EXPECT_EQ(scene.log.take(), std::vector<std::string>{});
  // The disabled button keeps its grey under the pointer.
  QTest::mouseMove(scene.window(), scene.centre(button));
  // A longer wait than after the other steps, so that a hover colour arriving late would still be
  // caught.
  scene.settle(150);
  EXPECT_EQ(button->property("color").value<QColor>(), QColor("#282b37"));
  // The second button cancels and never flips the mode then.
  scene.click(scene.find("mode_button"));
  EXPECT_EQ(scene.log.take(), std::vector<std::string>{"log_out"});
  // The mode is still log-in, which is why the sends below carry false.
  EXPECT_FALSE(scene.find("login_page")->property("signing_up").toBool());
  // Once the attempt has ended the button works again, by click and by its accessible action.
  scene.core.write_connecting(false);
  scene.settle(30);
  scene.click(button);
  press(accessible(button));
  EXPECT_EQ(scene.log.take(), (std::vector<std::string>{"connect(false)", "connect(false)"}));
}

TEST_F(LoginPage, TrustQuestionWrapsTheFingerprintAtItsDashesAndAnswers) {
  MainWindowScene scene;
  scene.core.write_server_address("https://chat.example.org/");
  scene.core.write_connecting(true);
  // A fingerprint that is not empty is what replaces the form with the question.
  scene.core.write_pending_fingerprint(FINGERPRINT);
  scene.settle(30);
  QQuickItem* dialog = scene.find("trust_dialog");
  // The address as typed, scheme and slash included.
  EXPECT_EQ(text_of(child(dialog, "question")),
            "You haven't been at https://chat.example.org/ before. Compare its fingerprint with "
            "the one its owner sees when the server starts:");
  EXPECT_EQ(text_of(child(dialog, "note")),
            "Your password is only sent if you go on. You won't be asked again: if the "
            "fingerprint ever changes, tarvi refuses to connect.");

  QQuickItem* text = child(dialog, "fingerprint");
  // 312: the column of 336 less 24 for the box, the same 24 that the box adds to the text's
  // height.
  EXPECT_EQ(text->width(), 336 - 24);
  EXPECT_EQ(child(dialog, "fingerprint_box")->height(), text->height() + 24);
  // The shown text carries zero-width spaces as break marks; the accessible name must be the plain
  // fingerprint without them.
  EXPECT_EQ(accessible(text)->text(QAccessible::Name).toStdString(), FINGERPRINT);
  // Lay the shown text out as the item does: every line but the last ends with a dash, so no
  // group of four is cut.
  QTextLayout layout(text->property("text").toString(), text->property("font").value<QFont>());
  layout.beginLayout();
  std::vector<QString> lines;
  // createLine returns an invalid line once the text is used up. Each line needs its width before
  // the next one is created, because the width decides where the next one starts.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(text->width());
    lines.push_back(layout.text().mid(line.textStart(), line.textLength()));
  }
  layout.endLayout();
  // With a single line the loop below would check nothing and still pass.
  ASSERT_GE(lines.size(), 2u);
  // The item must count as many lines as this layout, or the layout would not mirror what is
  // shown.
  EXPECT_EQ(text->property("lineCount").toInt(), int(lines.size()));
  // The last line ends with "eeff" and is left out. remove() edits the line in place, dropping the
  // break mark that may follow the dash.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    EXPECT_TRUE(lines[i].remove(QChar(0x200b)).endsWith('-')) << lines[i].toStdString();

  QQuickItem* trust = child(dialog, "trust_button");
  EXPECT_TRUE(trust->isEnabled());
  scene.click(trust);
  EXPECT_EQ(scene.window()->activeFocusItem(), trust);
  scene.key(Qt::Key_Return);
  scene.key(Qt::Key_Space);
  press(accessible(trust));
  // Click, Return, Space and accessible press make four. The question stays up meanwhile, because
  // answering does not clear the fingerprint by itself.
  EXPECT_EQ(scene.log.take(), std::vector<std::string>(4, "trust_server"));
  scene.click(child(dialog, "cancel_button"));
  EXPECT_EQ(scene.log.take(), std::vector<std::string>{"log_out"});

  // Answered: the form comes back, still connecting, in the mode chosen before.
  scene.find("login_page")->setProperty("signing_up", true);
  // Clearing the fingerprint brings the form back; connecting is still true from the start of the
  // test.
  scene.core.write_pending_fingerprint("");
  scene.settle(30);
  EXPECT_EQ(text_of(scene.find("subtitle")), "Make an account");
  EXPECT_EQ(text_of(scene.find("login_button")), "Connecting\u2026");
}

// Checks nothing itself. The states build on each other: the second picture keeps the address and
// name of the first, and the trust question comes up with sign-up mode and the error still set.
TEST_F(LoginPage, Pictures) {
  MainWindowScene scene(QSize(900, 700));
  scene.core.write_server_address("chat.example.org");
  scene.core.write_user_name("ada");
  scene.save("dialog_login");
  scene.find("login_page")->setProperty("signing_up", true);
  scene.core.write_login_error(
      "The sign-up password is missing. Ask whoever runs the server for it.");
  scene.save("dialog_sign_up_with_error");
  scene.core.write_connecting(true);
  scene.core.write_pending_fingerprint(FINGERPRINT);
  scene.save("dialog_trust");
}

} // namespace

namespace {

// The page alone in a window narrower than the main window allows, on a stand-in core.
TEST_F(LoginPage, NarrowPageShrinksTheCardAndLetsAWideButtonStartAtTheLeft) {
  Scene scene(QSize(300, 700));
  // The fake core declares the properties and functions that the page uses, with empty bodies, so
  // the page can run without the main window.
  QQuickItem* root = scene.load(R"(
    Item {
      width: 300; height: 700
      QtObject {
        id: fake
        property string server_address: ""
        property string user_name: ""
        property string password: ""
        property string sign_up_password: ""
        property bool connecting: false
        property string login_error: ""
        property string pending_fingerprint: ""
        function connect(sign_up) {}
        function log_out() {}
        function trust_server() {}
      }
      LoginPage { core: fake }
    })");
  ASSERT_TRUE(root);
  scene.settle(30);
  QQuickItem* card = scene.find("login_card");
  // 300 less a margin of 16 on each side, where the main window gives the card 400.
  EXPECT_EQ(card->width(), 268);
  EXPECT_EQ(card->x(), 16);
  QQuickItem* form = scene.find("server_form");
  // 268 - 64 = 204, the column that the wide button below has to outgrow.
  EXPECT_EQ(form->width(), 204);
  EXPECT_EQ(scene.find("server_field")->width(), 204);
  // A label wider than the column: the button keeps its label width + 16, flush left.
  QQuickItem* mode = child(scene.find("mode_button"), "action");
  // The mode goes first, because the button's label depends on it and a later switch could replace
  // the long text.
  scene.find("login_page")->setProperty("signing_up", true);
  mode->setProperty("text", "I have an account and I would like to use it now");
  scene.settle(30);
  const qreal label = mode->property("label_width").toReal();
  // The label's width depends on the font, so it is checked that the text really is too wide for
  // the column.
  ASSERT_GT(label + 16, 204);
  EXPECT_EQ(mode->width(), label + 16);
  // Centring would push the start out of the column: a button of 316 in 204 would begin at -56.
  EXPECT_EQ(mode->x(), 0);
}

} // namespace
