// The shared controls: what they show in each state, which keys and clicks press them, and how
// assistive technology sees them.
#include "tests/ui/qml_scene.h"

#include <QAccessibleActionInterface>

namespace {

using tarvi_test::accessible;
using tarvi_test::colour_of;
using tarvi_test::outline;
using tarvi_test::press;
using tarvi_test::QmlTest;
using tarvi_test::role_label;
using tarvi_test::Scene;

// Adds nothing to QmlTest and serves as a suite name. Each test builds its own Scene, so pointer
// position, focus and counters start afresh.
class ButtonTest : public QmlTest {};

TEST_F(ButtonTest, ClickHoverAndAccessibleName) {
  Scene scene;
  // The snippet counts its own signal in a property, which C++ reads back by name. The mouse and
  // accessibility presses below both land in this one counter.
  auto* button = scene.load("Button { x: 20; y: 20; text: '×'; label: 'Dismiss';"
                            "  property int clicks: 0; onClicked: clicks++ }");
  ASSERT_TRUE(button);
  EXPECT_EQ(button->width(), 24);
  EXPECT_EQ(button->height(), 24);
  // At rest only the alpha is compared, since a fully transparent colour looks the same whatever
  // its red, green and blue are.
  EXPECT_EQ(colour_of(button).alpha(), 0);

  scene.hover(button);
  EXPECT_EQ(colour_of(button), QColor("#282b37"));
  // The button covers 20 to 44 on both axes, so this point is well clear of it and ends the hover.
  scene.hover(QPoint(300, 150));
  EXPECT_EQ(colour_of(button).alpha(), 0);

  scene.click(button);
  EXPECT_EQ(button->property("clicks").toInt(), 1);

  // Named by its label, with the glyph as a separate text node.
  EXPECT_EQ(outline(button), (std::vector<std::string>{role_label(QAccessible::Button, "Dismiss"),
                                                       role_label(QAccessible::StaticText, "×")}));
  // A press through the accessibility action has to raise the same signal as the mouse, taking the
  // count from 1 to 2.
  EXPECT_TRUE(press(accessible(button)));
  EXPECT_EQ(button->property("clicks").toInt(), 2);

  // It takes no keyboard focus.
  EXPECT_FALSE(button->hasActiveFocus());
}

TEST_F(ButtonTest, WideGlyphOverhangsEvenly) {
  Scene scene;
  auto* button = scene.load("Button { x: 40; y: 20; text: 'WWWWWW'; label: 'Close' }");
  ASSERT_TRUE(button);
  auto* glyph = scene.find("glyph");
  EXPECT_EQ(button->width(), 24);
  // A negative x shows that the glyph really is wider than the button. Without this check the
  // centring sum below would also pass for a narrow glyph.
  EXPECT_LT(glyph->x(), 0);
  // The left gap is x and the right gap is 24 - x - width; setting them equal gives this sum. A
  // glyph 40 wide would sit at -8, and -16 + 40 = 24.
  EXPECT_DOUBLE_EQ(glyph->x() * 2 + glyph->width(), 24);
}

class ActionButtonTest : public QmlTest {};

// Keys reach a focused button; those it does not take go on to its parent. The text button
// and the bars' icon button answer the same keys.
TEST_F(ActionButtonTest, KeyTable) {
  // One key press and the clicks it should cause. The count must be 0 or 1, because the number of
  // events expected at the parent is worked out as 1 - clicks.
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    int clicks;
  };
  // Keypad Enter carries KeypadModifier, so a button that insisted on no modifiers at all would
  // fail that row. Return with Control is the opposite case: the right key, but a modifier that
  // must stop the press.
  const Case cases[] = {
      {Qt::Key_Return, {}, 1},
      {Qt::Key_Enter, Qt::KeypadModifier, 1},
      {Qt::Key_Space, {}, 1},
      {Qt::Key_A, {}, 0},
      {Qt::Key_Escape, {}, 0},
      {Qt::Key_Backspace, {}, 0},
      {Qt::Key_Return, Qt::ControlModifier, 0},
  };
  // Both snippets leave their brace open. The template below adds the object name, position and
  // click counter to them and then closes it.
  for (const char* button_qml : {"ActionButton { width: 120; text: 'Log out'",
                                 "BarButton { label: 'Leave the voice channel'"}) {
    for (const auto& c : cases) {
      Scene scene;
      // Qt Quick hands a key event to the parent only when the focused item has not accepted it,
      // so `passed` counts what the button refused. Control's own press is left out; otherwise the
      // Control and Return row could count two events instead of one.
      auto* root = scene.load(QString("Item {"
                                      "  width: 300; height: 100; property int passed: 0;"
                                      "  Keys.onPressed: event => {"
                                      "    if (event.key !== Qt.Key_Control) passed++ }"
                                      "  %1; objectName: 'button'; x: 10; y: 10;"
                                      "    property int clicks: 0; onClicked: clicks++ }"
                                      "}")
                                  .arg(button_qml));
      ASSERT_TRUE(root);
      auto* button = scene.find("button");
      // Key events go to the item with active focus. Without this line neither counter would show
      // anything about the button.
      button->forceActiveFocus();
      scene.key(c.key, c.modifiers);
      // All rows fail on the same source lines, so the message names the control and the key, in
      // hex as Qt's key constants are written.
      const auto where = testing::Message() << button_qml << " key " << std::hex << c.key;
      EXPECT_EQ(button->property("clicks").toInt(), c.clicks) << where;
      // Each key ends up in exactly one place. Space gives 1 click and 0 passed on, Escape gives 0
      // clicks and 1 passed on; a button that both acted and let the event through would fail
      // here.
      EXPECT_EQ(root->property("passed").toInt(), 1 - c.clicks) << where;
    }
  }
}

TEST_F(ActionButtonTest, BarButtonLook) {
  Scene scene;
  auto* root = scene.load("Item {"
                          "  width: 300; height: 100;"
                          "  TextInput { objectName: 'before'; width: 50; height: 20 }"
                          "  BarButton { objectName: 'button'; x: 10; y: 40;"
                          "    label: 'Stop sharing'; icon: 'M3 5 h18 v11 h-18 z'; crossed: true;"
                          "    property int clicks: 0; onClicked: clicks++ }"
                          "}");
  ASSERT_TRUE(root);
  auto* button = scene.find("button");
  auto* icon = scene.find("icon");
  EXPECT_EQ(icon->x(), 7);
  EXPECT_EQ(icon->y(), 7);
  EXPECT_EQ(icon->width(), 18);
  // `crossed` appends to the icon's own path after one space: move to 4,4, then a line to 20,20.
  // Being part of the same path, the bar shares the icon's stroke and colour.
  EXPECT_EQ(icon->property("commands").toString(), "M3 5 h18 v11 h-18 z M4 4 L20 20");
  EXPECT_EQ(colour_of(icon), QColor("#a2a8ba"));
  scene.hover(button);
  EXPECT_EQ(colour_of(button), QColor("#282b37"));
  // The pointer is over the button, yet the icon has to change colour along with the background.
  EXPECT_EQ(colour_of(icon), QColor("#e7e9f0"));

  // Focus starts in the text input declared just before the button, so a single Tab reaching the
  // button proves that it takes part in the Tab order.
  scene.find("before")->forceActiveFocus();
  scene.key(Qt::Key_Tab);
  EXPECT_TRUE(button->hasActiveFocus());
  // `border` is a grouped QML property, which C++ receives as an object of its own; the width is
  // then read from that object.
  EXPECT_EQ(button->property("border").value<QObject*>()->property("width").toReal(), 1);
  // A single node is expected: the label names the button, and the icon adds no entry of its own.
  EXPECT_EQ(outline(button),
            (std::vector<std::string>{role_label(QAccessible::Button, "Stop sharing")}));
  EXPECT_TRUE(press(accessible(button)));
  scene.click(button);
  EXPECT_EQ(button->property("clicks").toInt(), 2);
}

TEST_F(ActionButtonTest, TabAndClickGiveFocusAndBorder) {
  Scene scene;
  // The doubled backslash leaves \' in the QML source, which keeps the apostrophe from ending the
  // single-quoted string there.
  auto* root = scene.load("Item {"
                          "  width: 300; height: 100;"
                          "  TextInput { objectName: 'before'; width: 50; height: 20; focus: true }"
                          "  ActionButton { objectName: 'button'; x: 10; y: 40; width: 120;"
                          "    text: 'It\\'s the right one'; property int clicks: 0;"
                          "    onClicked: clicks++ }"
                          "}");
  ASSERT_TRUE(root);
  auto* button = scene.find("button");
  auto* before = scene.find("before");
  before->forceActiveFocus();
  EXPECT_EQ(button->property("border").value<QObject*>()->property("width").toReal(), 0);
  scene.key(Qt::Key_Tab);
  EXPECT_TRUE(button->hasActiveFocus());
  EXPECT_EQ(button->property("border").value<QObject*>()->property("width").toReal(), 1);

  // Focus is moved away first. After the Tab above the button already had it, so the check after
  // the click would otherwise prove nothing.
  before->forceActiveFocus();
  scene.click(button);
  EXPECT_TRUE(button->hasActiveFocus());
  EXPECT_EQ(button->property("clicks").toInt(), 1);

  // The label brightens under the pointer and stays centred.
  auto* label = scene.find("label");
  // The pointer still rests on the button after the click, so the label is bright without a
  // separate hover.
  EXPECT_EQ(colour_of(label), QColor("#e7e9f0"));
  // The button spans 10 to 130 across and begins at y 40 with a height of 28, so this point lies
  // outside it.
  scene.hover(QPoint(290, 90));
  EXPECT_EQ(colour_of(label), QColor("#a2a8ba"));
  EXPECT_DOUBLE_EQ(label->x() * 2 + label->width(), 120);
  // Equal gaps above and below in a button 28 high: a label 16 high would sit at 6, and 12 + 16 =
  // 28.
  EXPECT_DOUBLE_EQ(label->y() * 2 + label->height(), 28);

  EXPECT_EQ(outline(button),
            (std::vector<std::string>{role_label(QAccessible::Button, "It's the right one"),
                                      role_label(QAccessible::StaticText, "It's the right one")}));
  EXPECT_TRUE(press(accessible(button)));
  EXPECT_EQ(button->property("clicks").toInt(), 2);
}

TEST_F(ActionButtonTest, ReportsItsMinimumEvenWhenGivenLess) {
  Scene scene;
  auto* button = scene.load("ActionButton { width: 10; text: 'Log out' }");
  ASSERT_TRUE(button);
  auto* label = scene.find("label");
  // The minimum comes from the label's natural width plus 16, whatever width the button was given.
  // A host can therefore read it even while the button is squeezed to 10.
  EXPECT_DOUBLE_EQ(button->property("minimum_width").toReal(), label->implicitWidth() + 16);
  // The label stays centred when it does not fit. One 40 wide would start at -15, overhanging by
  // the same amount on both sides.
  EXPECT_DOUBLE_EQ(label->x() * 2 + label->width(), 10);
}

class TextFieldTest : public QmlTest {};

TEST_F(TextFieldTest, PlaceholderFollowsTheText) {
  Scene scene;
  auto* field = scene.load("TextField { width: 300; label: 'Server'; placeholder: 'example.org';"
                           "  property int accepts: 0; onAccepted: accepts++ }");
  ASSERT_TRUE(field);
  auto* placeholder = scene.find("placeholder");
  auto* input = scene.find("input");
  // `item` holds the hint while one is shown and is null otherwise, so these tests use it to tell
  // whether the hint exists.
  EXPECT_TRUE(placeholder->property("item").value<QObject*>());

  scene.click(input);
  EXPECT_TRUE(input->hasActiveFocus());
  // Focus does not hide the hint.
  EXPECT_TRUE(placeholder->property("item").value<QObject*>());
  scene.key(Qt::Key_A);
  EXPECT_EQ(field->property("text").toString(), "a");
  EXPECT_FALSE(placeholder->property("item").value<QObject*>());
  scene.key(Qt::Key_Backspace);
  // The item was null while the field held text, so the hint has to be fetched again here; a
  // pointer taken before typing must not be reused.
  auto* hint = placeholder->property("item").value<QQuickItem*>();
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->property("text").toString(), "example.org");
  // The existing hint has to take on the new wording, which is why the pointer fetched above is
  // still used for the check.
  field->setProperty("placeholder", "other.example");
  EXPECT_EQ(hint->property("text").toString(), "other.example");
  EXPECT_DOUBLE_EQ(placeholder->x(), 13);
  // The hint is centred in the 42 high box: with a height of 18 it would sit at 12, and 24 + 18 =
  // 42.
  EXPECT_DOUBLE_EQ(placeholder->y() * 2 + hint->height(), 42);
}

TEST_F(TextFieldTest, ReturnAcceptsOncePerPress) {
  Scene scene;
  auto* field = scene.load("TextField { width: 300; label: 'Name';"
                           "  property int accepts: 0; onAccepted: accepts++ }");
  ASSERT_TRUE(field);
  auto* input = scene.find("input");
  input->forceActiveFocus();
  scene.key(Qt::Key_Return);
  EXPECT_EQ(field->property("accepts").toInt(), 1);
  // Keypad Enter is a different key code from Return and has to count as well, but by exactly one.
  // A field that reacted to both the key and the input's own signal would jump by two.
  scene.key(Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(field->property("accepts").toInt(), 2);
  scene.key(Qt::Key_B);
  EXPECT_EQ(field->property("accepts").toInt(), 2);
  // Return is no text of its own.
  EXPECT_EQ(field->property("text").toString(), "b");
}

TEST_F(TextFieldTest, FocusBorderGeometryAndDisabledLook) {
  Scene scene({400, 300});
  auto* field = scene.load("TextField { width: 300; height: 200; label: 'Server' }");
  ASSERT_TRUE(field);
  auto* box = scene.find("box");
  auto* caption = scene.find("caption");
  auto* input = scene.find("input");
  // Reads the colour anew on each call, because the test compares it before and after the input
  // gets the focus.
  auto border = [&] {
    return box->property("border").value<QObject*>()->property("color").value<QColor>();
  };
  EXPECT_EQ(border(), QColor("#2a2d39"));
  input->forceActiveFocus();
  EXPECT_EQ(border(), QColor("#7c8cff"));
  // However tall the field, the box stays 42 high, 6 below the caption.
  EXPECT_DOUBLE_EQ(box->height(), 42);
  EXPECT_DOUBLE_EQ(box->y(), caption->height() + 6);
  // The 48 is the gap of 6 plus the box of 42. The natural height ignores the 200 that the field
  // was given.
  EXPECT_DOUBLE_EQ(field->implicitHeight(), caption->implicitHeight() + 48);
  EXPECT_DOUBLE_EQ(input->x(), 13);
  // The input is inset by 13 on both sides of the box, which leaves 274 of the 300.
  EXPECT_DOUBLE_EQ(input->width(), 300 - 26);

  // Disabling the field while its input has the focus checks two things at once: the text dims,
  // and the focus is given up rather than kept by a control that cannot be used.
  field->setProperty("enabled", false);
  scene.settle();
  EXPECT_EQ(colour_of(input), QColor("#7b8196"));
  EXPECT_FALSE(input->hasActiveFocus());
  scene.click(input);
  EXPECT_FALSE(input->hasActiveFocus());
}

TEST_F(TextFieldTest, PasswordHidesTheTextOnlyFromScreenAndReaders) {
  Scene scene;
  auto* field = scene.load("TextField { width: 300; label: 'Password'; placeholder: 'secret hint';"
                           "  password: true }");
  ASSERT_TRUE(field);
  auto* input = scene.find("input");
  // Caption and hint read in clear.
  EXPECT_EQ(outline(field),
            (std::vector<std::string>{role_label(QAccessible::StaticText, "Password"),
                                      role_label(QAccessible::StaticText, "secret hint"),
                                      role_label(QAccessible::EditableText, "Password")}));
  input->forceActiveFocus();
  for (int key : {Qt::Key_S, Qt::Key_E, Qt::Key_C})
    scene.key(key);
  EXPECT_EQ(field->property("text").toString(), "sec");
  // `displayText` is what is drawn on screen, while the field's `text` above keeps the real
  // characters for the host.
  EXPECT_NE(input->property("displayText").toString(), "sec");

  // No node of the field gives away the typed text.
  for (auto* node : tarvi_test::tree(field)) {
    // The hint's own wording also starts with these letters, but typing has removed it by now, so
    // a match here could only come from the typed text.
    EXPECT_FALSE(node->text(QAccessible::Value).contains("sec"));
    // Assistive technology can read characters through the text interface as well as through the
    // value, so both routes are checked. Nodes without text return null here.
    if (auto* text = node->textInterface())
      EXPECT_FALSE(text->text(0, text->characterCount()).contains("sec"));
  }
  // In password mode the accessible node is looked up under `password_input`, not `input`. It must
  // still report the focus, although the keyboard focus was given to `input`.
  auto* node = accessible(scene.find("password_input"));
  ASSERT_TRUE(node);
  EXPECT_TRUE(node->state().focused);
  EXPECT_EQ(node->text(QAccessible::Value), "");

  // A plain field gives its text as the value.
  field->setProperty("password", false);
  scene.settle();
  // Switching the mode keeps the typed text, and from now on the node belongs to `input` itself.
  EXPECT_EQ(accessible(input)->text(QAccessible::Value), "sec");
  EXPECT_EQ(outline(field),
            (std::vector<std::string>{role_label(QAccessible::StaticText, "Password"),
                                      role_label(QAccessible::EditableText, "Password")}));
}

// Assistive technology can set the whole text, in both modes, and the hint follows.
TEST_F(TextFieldTest, AccessibleSetValue) {
  for (bool password : {false, true}) {
    Scene scene;
    auto* field = scene.load(QString("TextField { width: 300; label: 'Password'; password: %1 }")
                                 .arg(password ? "true" : "false"));
    ASSERT_TRUE(field);
    auto nodes = tarvi_test::tree(field);
    ASSERT_FALSE(nodes.empty());
    // The editable node comes last, after the caption and any hint. The role check below stops the
    // test if that order changes.
    auto* input = nodes.back();
    ASSERT_EQ(input->role(), QAccessible::EditableText);
    input->setText(QAccessible::Value, "hunter2");
    scene.settle();
    EXPECT_EQ(field->property("text").toString(), "hunter2") << password;
    EXPECT_FALSE(scene.find("placeholder")->property("item").value<QObject*>());
    // In password mode the value can be written but not read back: it stays empty right after
    // being set, although the field's text holds the new password.
    EXPECT_EQ(input->text(QAccessible::Value), password ? "" : "hunter2");
  }
}

class ChoiceRowTest : public QmlTest {};

// Shared source for the row. Tests insert a selection by replacing "label:", so that piece of text
// must occur just once in the string. `picked` records the reported indexes in order.
const char* const size_row = "ChoiceRow { x: 10; y: 10; height: 30; label: 'Size at most';"
                             "  choices: ['Original', '1080p', '720p', '480p'];"
                             "  property var picked: []; onChosen: index => picked.push(index) }";

// Finds the options at any depth by their `is_selected` property. isValid() asks whether the
// property exists, so options whose value is false are found too.
std::vector<QQuickItem*> options_of(QQuickItem* row) {
  std::vector<QQuickItem*> out;
  for (auto* child : tarvi_test::descendants(row)) {
    if (child->property("is_selected").isValid())
      out.push_back(child);
  }
  // Sorting from left to right makes position i in the result match choice i. Each x is relative
  // to the item's parent, so this relies on the options sharing one.
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
  return out;
}

TEST_F(ChoiceRowTest, SelectionIsTheHostsAndClicksReportTheIndex) {
  Scene scene;
  auto* row = scene.load(QString(size_row).replace("label:", "selected: 1; label:"));
  ASSERT_TRUE(row);
  // The snippet sets no width, so the test plays the host and gives the row its natural one before
  // looking at the options.
  row->setWidth(row->implicitWidth());
  scene.settle();
  auto options = options_of(row);
  ASSERT_EQ(options.size(), 4u);
  EXPECT_EQ(colour_of(options[1]), QColor("#282b37"));
  EXPECT_EQ(colour_of(options[0]).alpha(), 0);

  scene.hover(options[2]);
  // Hovering an option that is not selected shows the selection colour at alpha 0x7f, 127 of 255,
  // or about half strength.
  EXPECT_EQ(colour_of(options[2]), QColor(0x28, 0x2b, 0x37, 0x7f));
  scene.click(options[2]);
  scene.click(options[1]); // the selected one still reports
  EXPECT_EQ(row->property("picked").toList(), (QVariantList{2, 1}));
  // Two clicks were reported, yet the selection has not moved: the row only signals, and the host
  // decides whether to change `selected`.
  EXPECT_EQ(row->property("selected").toInt(), 1);

  // One group node, then a radio button and its text for each choice, which makes 1 + 4 * 2 = 9
  // entries in reading order.
  std::vector<std::string> expected{role_label(QAccessible::Grouping, "Size at most")};
  for (const char* text : {"Original", "1080p", "720p", "480p"}) {
    expected.push_back(role_label(QAccessible::RadioButton, text));
    expected.push_back(role_label(QAccessible::StaticText, text));
  }
  EXPECT_EQ(outline(row), expected);
  auto* second = accessible(options[1]);
  EXPECT_TRUE(second->state().checkable);
  EXPECT_TRUE(second->state().checked);
  EXPECT_FALSE(accessible(options[3])->state().checked);
  EXPECT_TRUE(press(accessible(options[3])));
  EXPECT_EQ(row->property("picked").toList(), (QVariantList{2, 1, 3}));

  // The host moves the highlight, weight and checked state at once.
  row->setProperty("selected", 3);
  scene.settle();
  EXPECT_FALSE(accessible(options[1])->state().checked);
  EXPECT_TRUE(accessible(options[3])->state().checked);
  // The pointer was last on option 1, so the full-strength colour on option 3 comes from the
  // selection and not from hovering.
  EXPECT_EQ(colour_of(options[3]), QColor("#282b37"));
}

TEST_F(ChoiceRowTest, OutOfRangeSelectsNothing) {
  // The valid indexes are 0 to 3, so these are the nearest values on either side of the range.
  for (int selected : {-1, 4}) {
    Scene scene;
    auto* row =
        scene.load(QString(size_row).replace("label:", "selected: %1; label:").arg(selected));
    ASSERT_TRUE(row);
    row->setWidth(row->implicitWidth());
    scene.settle();
    for (auto* option : options_of(row)) {
      EXPECT_FALSE(accessible(option)->state().checked) << selected;
      EXPECT_EQ(colour_of(option).alpha(), 0) << selected;
    }
  }
}

TEST_F(ChoiceRowTest, MinimumWidthAndSpareWidth) {
  Scene scene({600, 200});
  auto* row = scene.load(size_row);
  ASSERT_TRUE(row);
  row->setWidth(row->implicitWidth());
  scene.settle();
  auto options = options_of(row);
  ASSERT_EQ(options.size(), 4u);
  // The fixed part of the width: 3 of padding at each end makes 6, and the three gaps between four
  // options are 2 each, so 12 in all.
  double minimum = 6 + 2 * 3;
  for (auto* option : options) {
    auto* label = option->findChild<QQuickItem*>();
    for (auto* child : option->childItems())
      if (child->property("text").isValid())
        label = child;
    // Each option needs its label plus 18, which is 9 on either side. Four labels of 40 would give
    // 12 + 4 * 58 = 244.
    minimum += label->implicitWidth() + 18;
    EXPECT_DOUBLE_EQ(option->y(), 3);
    // With the 3 above, a height of 24 leaves another 3 below in a row 30 high.
    EXPECT_DOUBLE_EQ(option->height(), 24);
    EXPECT_DOUBLE_EQ(label->x() * 2 + label->width(), option->width());
  }
  EXPECT_DOUBLE_EQ(row->implicitWidth(), minimum);
  // An option's own x is relative to its parent, so the position is mapped to the row before it is
  // compared with the padding.
  EXPECT_DOUBLE_EQ(options[0]->mapToItem(row, QPointF()).x(), 3);

  // Spare width is spread over the options; the strip stays filled to 3 from its end.
  row->setWidth(minimum + 100);
  scene.settle();
  options = options_of(row);
  double right = options.back()->mapToItem(row, QPointF(options.back()->width(), 0)).x();
  // Sharing out the spare 100 may leave a fraction of a pixel, hence the tolerance of half a
  // pixel.
  EXPECT_NEAR(right, minimum + 100 - 3, 0.5);

  Scene empty;
  auto* none = empty.load("ChoiceRow { label: 'Empty' }");
  ASSERT_TRUE(none);
  // With no choices only the padding is left. The number of gaps must stop at zero: counting
  // options minus one would give -1 and a width of 4.
  EXPECT_DOUBLE_EQ(none->implicitWidth(), 6);
  EXPECT_EQ(outline(none), (std::vector<std::string>{role_label(QAccessible::Grouping, "Empty")}));
}

class SmallPiecesTest : public QmlTest {};

TEST_F(SmallPiecesTest, LiveBadgeIsOneCentredText) {
  Scene scene;
  auto* badge = scene.load("LiveBadge { x: 10; y: 7 }");
  ASSERT_TRUE(badge);
  EXPECT_EQ(badge->width(), 34);
  EXPECT_EQ(badge->height(), 16);
  auto* caption = badge->childItems().at(0);
  EXPECT_DOUBLE_EQ(caption->x() * 2 + caption->width(), 34);
  EXPECT_DOUBLE_EQ(caption->y() * 2 + caption->height(), 16);
  auto nodes = tarvi_test::tree(caption);
  EXPECT_EQ(outline(caption),
            (std::vector<std::string>{role_label(QAccessible::StaticText, "LIVE")}));
  // The red body itself is no node: its parent's children are only the caption.
  Scene host;
  // The badge is wrapped in a plain Item and listed from there, so a node of its own would show up
  // in the outline next to the caption.
  auto* holder = host.load("Item { LiveBadge { } }");
  EXPECT_EQ(outline(holder),
            (std::vector<std::string>{role_label(QAccessible::StaticText, "LIVE")}));
}

TEST_F(SmallPiecesTest, SectionHeadingShrinksWithoutEliding) {
  Scene scene;
  auto* heading = scene.load("SectionHeading { x: 10; width: 60; text: 'Channels and more' }");
  ASSERT_TRUE(heading);
  auto* label = heading->childItems().at(0);
  EXPECT_DOUBLE_EQ(label->x(), 10);
  // The label starts at 10 and gets what is left of the 60, although its text may need more.
  EXPECT_DOUBLE_EQ(label->width(), 50);
  EXPECT_EQ(heading->height(), 28);
  EXPECT_EQ(label->property("elide").toInt(), int(Qt::ElideNone));
  // The narrow width does not shorten what is read out: the accessible name is the whole text.
  EXPECT_EQ(outline(heading),
            (std::vector<std::string>{role_label(QAccessible::StaticText, "Channels and more")}));
}

TEST_F(SmallPiecesTest, NoticeGeometryAndDismissal) {
  Scene scene({500, 300});
  auto* notice = scene.load("Notice { x: 16; width: 368; text: 'You can\\'t join. No room.';"
                            "  property int dismissals: 0; onDismissed: dismissals++ }");
  ASSERT_TRUE(notice);
  auto* message = scene.find("message");
  auto* dismiss = scene.find("dismiss");
  EXPECT_DOUBLE_EQ(message->x(), 14);
  EXPECT_DOUBLE_EQ(message->y(), 10);
  EXPECT_DOUBLE_EQ(dismiss->x() + dismiss->width(), 368 - 10);
  EXPECT_DOUBLE_EQ(dismiss->y(), 10);
  EXPECT_DOUBLE_EQ(notice->height(), 44);
  // An alpha of 0x24 is 36 of 255, about 14 percent, so the notice tints what lies behind it.
  EXPECT_EQ(colour_of(notice), QColor(0xff, 0x7b, 0x7b, 0x24));

  EXPECT_EQ(outline(notice), (std::vector<std::string>{
                                 role_label(QAccessible::StaticText, "You can't join. No room."),
                                 role_label(QAccessible::Button, "Dismiss"),
                                 role_label(QAccessible::StaticText, "×")}));
  // Clicking the message must not dismiss the notice; only the button does.
  scene.click(message);
  EXPECT_EQ(notice->property("dismissals").toInt(), 0);
  scene.click(dismiss);
  EXPECT_EQ(notice->property("dismissals").toInt(), 1);
  EXPECT_TRUE(press(accessible(dismiss)));
  EXPECT_EQ(notice->property("dismissals").toInt(), 2);

  // A long message wraps and the notice grows; the button stays 10 below the top.
  notice->setProperty("text", QString("Your message wasn't sent. ").repeated(8));
  scene.settle();
  EXPECT_GT(notice->height(), 44 + 10);
  // The height is now the wrapped text plus 10 above and 10 below, so text 60 high would make the
  // notice 80.
  EXPECT_DOUBLE_EQ(notice->height(), message->implicitHeight() + 20);
  EXPECT_DOUBLE_EQ(dismiss->y(), 10);
}

TEST_F(SmallPiecesTest, LineIconPathAndStroke) {
  Scene scene;
  auto* icon = scene.load("LineIcon { icon: 'M3 5 h18 v11 h-18 z' }");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->property("commands").toString(), "M3 5 h18 v11 h-18 z");
  icon->setProperty("crossed", true);
  EXPECT_EQ(icon->property("commands").toString(), "M3 5 h18 v11 h-18 z M4 4 L20 20");
  icon->setProperty("icon", "");
  // The separating space stays even when there is no icon before it. Leading space has no meaning
  // in path data, so the bar is still drawn.
  EXPECT_EQ(icon->property("commands").toString(), " M4 4 L20 20");

  auto* path = scene.find("path");
  auto* shape_path = path->findChild<QObject*>("stroke");
  ASSERT_TRUE(shape_path);
  auto stroke = [&] { return shape_path->property("strokeWidth").toReal(); };
  // The stroke is the icon's width divided by 11, about 1.64 at the default width of 18, so line
  // weight grows in step with the icon.
  EXPECT_NEAR(stroke(), 18.0 / 11, 1e-6);
  icon->setWidth(36);
  EXPECT_NEAR(stroke(), 36.0 / 11, 1e-6);
  icon->setHeight(50);
  // Only the width drives the stroke: making the icon taller than it is wide leaves it at 36 / 11,
  // about 3.27.
  EXPECT_NEAR(stroke(), 36.0 / 11, 1e-6);
  EXPECT_EQ(colour_of(icon), QColor("#a2a8ba"));
  // With clipping off, line ends and thick strokes may reach past the item's edge without being
  // cut.
  EXPECT_FALSE(path->clip());
  // Not in the accessibility tree.
  Scene host;
  auto* holder = host.load("Item { LineIcon { icon: 'M4 9 v6' } }");
  // Neither the plain holder nor the icon gives a node, so a control that uses the icon has to
  // supply the name itself, as the bar button does with its label.
  EXPECT_EQ(outline(holder), std::vector<std::string>{});
}

} // namespace
