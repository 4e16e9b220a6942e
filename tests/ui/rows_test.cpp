// The rows of the channel, voice and message lists: geometry, states, the texts assistive
// technology reads, and the clicks they raise.
#include "tests/ui/qml_scene.h"

#include <QQuickTextDocument>
#include <QTextCursor>
#include <QTextDocument>

namespace {

using tarvi_test::accessible;
using tarvi_test::colour_of;
using tarvi_test::outline;
using tarvi_test::press;
using tarvi_test::QmlTest;
using tarvi_test::role_label;
using tarvi_test::Scene;

// Loads rows from small pieces of QML text and checks them from outside, by colour, position,
// accessibility outline and the signals they raise. The text helpers also declare a counter or a
// list that the signal handlers add to, so a click can be read back as a property of the loaded
// root. Tests then move the pointer or set properties on the live row and read again, settling the
// scene first where layout, loaded parts or animations have to catch up. These three colours are
// shared between the tests.
const QColor transparent(0, 0, 0, 0);
const QColor chosen("#282b37");
// The same red, green and blue as chosen, at alpha 127 of 255. The comparisons include alpha, so a
// hovered row and a selected one cannot be mistaken for each other.
const QColor hovered_row(0x28, 0x2b, 0x37, 0x7f);

class ChannelRowTest : public QmlTest {};

// The row's index is fixed at 2, and selection comes from selected_channel matching it: 2 selects
// the row, 0 does not. The name goes between single quotes unescaped, so it must not contain an
// apostrophe.
QString channel_row(bool selected, bool unread, const char* name = "general") {
  return QString("ChannelRow { x: 10; y: 10; width: 228; name: '%1'; index: 2;"
                 "  unread: %2; selected_channel: %3;"
                 "  property int activations: 0; onActivate: activations++ }")
      .arg(name)
      .arg(unread ? "true" : "false")
      .arg(selected ? 2 : 0);
}

TEST_F(ChannelRowTest, StateTable) {
  // The inputs come first, then the looks expected of them. Selection beats hover for the
  // background, either selection or unread makes the name bright, and unread alone decides the
  // weight: selected, hovered and unread together give chosen, bright and 600.
  struct Case {
    bool selected, hovered, unread;
    QColor background, name;
    int weight;
  };
  const QColor bright("#e7e9f0"), normal("#a2a8ba");
  const Case cases[] = {
      {false, false, false, transparent, normal, 400},
      {false, true, false, hovered_row, normal, 400},
      {false, false, true, transparent, bright, 600},
      {false, true, true, hovered_row, bright, 600},
      {true, false, false, chosen, bright, 400},
      {true, true, false, chosen, bright, 400},
      {true, true, true, chosen, bright, 600},
  };
  for (const auto& c : cases) {
    Scene scene;
    auto* row = scene.load(channel_row(c.selected, c.unread));
    ASSERT_TRUE(row);
    // The row covers x 10 to 238 and y 10 to 44 of the 400 by 200 window, so (390, 190) is inside
    // the window but off the row.
    scene.hover(c.hovered ? scene.centre(row) : QPoint(390, 190));
    auto* name = scene.find("name");
    const auto where = testing::Message() << "selected " << c.selected << " hovered " << c.hovered
                                          << " unread " << c.unread;
    EXPECT_EQ(colour_of(row), c.background) << where;
    EXPECT_EQ(colour_of(name), c.name) << where;
    EXPECT_EQ(name->property("font").value<QFont>().weight(), c.weight) << where;
    // unread_dot is found whether or not the row is unread; its item property is null while no dot
    // is loaded, so that is what tells them apart.
    EXPECT_EQ(bool(scene.find("unread_dot")->property("item").value<QObject*>()), c.unread)
        << where;
    EXPECT_EQ(row->height(), 34);
  }
}

TEST_F(ChannelRowTest, ActivationAndAccessibility) {
  Scene scene;
  auto* row = scene.load(channel_row(true, false));
  ASSERT_TRUE(row);
  // The selected row activates again when clicked; it takes no keyboard focus.
  scene.click(row);
  EXPECT_EQ(row->property("activations").toInt(), 1);
  EXPECT_FALSE(row->hasActiveFocus());
  // Without keyboard focus neither key may reach the row, so the count has to stay at the 1 from
  // the click.
  scene.key(Qt::Key_Return);
  scene.key(Qt::Key_Space);
  EXPECT_EQ(row->property("activations").toInt(), 1);

  EXPECT_EQ(outline(row),
            (std::vector<std::string>{role_label(QAccessible::PageTab, "general"),
                                      role_label(QAccessible::StaticText, "#"),
                                      role_label(QAccessible::StaticText, "general")}));
  auto* node = accessible(row);
  EXPECT_TRUE(node->state().selectable);
  EXPECT_TRUE(node->state().selected);
  // The accessibility press raises the same signal as a click and takes the count from 1 to 2.
  EXPECT_TRUE(press(node));
  EXPECT_EQ(row->property("activations").toInt(), 2);
  row->setProperty("selected_channel", 0);
  EXPECT_FALSE(accessible(row)->state().selected);
}

TEST_F(ChannelRowTest, LongNamesElideAndTheDotTakesItsCell) {
  Scene scene;
  auto* row = scene.load(channel_row(false, false, "a-very-long-channel-name-that-does-not-fit"));
  ASSERT_TRUE(row);
  auto* name = scene.find("name");
  EXPECT_TRUE(name->property("truncated").toBool());
  const double x = name->x();
  // The name runs to 10 before the right edge, at 218. An unread dot takes 16 of that: the name
  // then ends at 202, and the 8 wide dot starts at 210 after a gap of 8.
  EXPECT_DOUBLE_EQ(name->width(), 228 - x - 10);
  row->setProperty("unread", true);
  scene.settle();
  EXPECT_DOUBLE_EQ(name->width(), 228 - x - 10 - 16);
  auto* dot = scene.find("unread_dot");
  EXPECT_DOUBLE_EQ(dot->x() + 8, 228 - 10);

  // Narrower still, the name stops at the width of "…" and the row overflows.
  row->setWidth(40);
  scene.settle();
  EXPECT_GT(name->width(), 0);
  EXPECT_LT(name->width(), 20);
  EXPECT_GT(dot->x() + 8, 40 - 10);
}

TEST_F(ChannelRowTest, FollowsItsModelRow) {
  Scene scene({300, 200});
  auto* root = scene.load("Column {"
                          "  width: 248; property var log: [];"
                          "  Repeater {"
                          "    model: ListModel { id: channels;"
                          "      ListElement { name: 'general'; unread: false }"
                          "      ListElement { name: 'random'; unread: false } }"
                          "    ChannelRow { width: 228; selected_channel: 1;"
                          "      onActivate: log.push(index) }"
                          "  }"
                          "  function mark(i) { channels.setProperty(i, 'unread', true) }"
                          "}");
  ASSERT_TRUE(root);
  std::vector<QQuickItem*> rows;
  // The Repeater is itself a child item of the Column, so rows are told apart by having a selected
  // property.
  for (auto* child : root->childItems())
    if (child->property("selected").isValid())
      rows.push_back(child);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[0]->property("selected").toBool());
  EXPECT_TRUE(rows[1]->property("selected").toBool());
  EXPECT_EQ(rows[1]->property("name").toString(), "random");
  QMetaObject::invokeMethod(root, "mark", Q_ARG(QVariant, 0));
  scene.settle();
  EXPECT_TRUE(rows[0]->property("unread").toBool());
  // The logged 0 shows that each row takes its index from the model, not from its name or from
  // selected_channel.
  scene.click(rows[0]);
  EXPECT_EQ(root->property("log").toList(), (QVariantList{0}));
}

class VoiceChannelRowTest : public QmlTest {};

// A room whose member model starts empty; add appends one member with the given peer and sharing
// flag. The joins list collects the room's index, which is 3, and watches collects the peer ids of
// clicked members, so the two kinds of click can be told apart.
const char* const voice_room =
    "Item {"
    "  width: 248; height: 300; property var joins: []; property var watches: [];"
    "  property alias row: row; property alias members: members;"
    "  ListModel { id: members }"
    "  VoiceChannelRow { id: row; objectName: 'room'; x: 10; width: 228; name: 'Lounge';"
    "    members: members; joined: false; index: 3;"
    "    onClicked: joins.push(index); onMember_clicked: peer => watches.push(peer) }"
    "  function add(name, peer, sharing) {"
    "    members.append({ initials: name[0].toUpperCase(), name: name, color: '#7c8cff',"
    "      peer: peer, deafened: false, muted: false, sharing: sharing, talking: false,"
    "      watched: false }) }"
    "}";

// Picks the member rows out of the room's children by their summary property, which leaves the
// header out. They keep the child order, and callers index them as first, second and third member.
std::vector<QQuickItem*> member_rows(QQuickItem* room) {
  std::vector<QQuickItem*> out;
  for (auto* child : room->childItems())
    if (child->property("summary").isValid())
      out.push_back(child);
  return out;
}

TEST_F(VoiceChannelRowTest, HeightFollowsTheMembers) {
  Scene scene({300, 300});
  auto* root = scene.load(voice_room);
  ASSERT_TRUE(root);
  auto* room = scene.find("room");
  EXPECT_EQ(room->height(), 34);
  // The first pair fixes the type for the two braced ones after it. Only peer 9 is added as
  // sharing, so of the clicks below on ana and bo, just the second may be reported.
  for (auto [name, peer] : {std::pair{"ana", 7}, {"bo", 9}, {"cy", 12}})
    QMetaObject::invokeMethod(root, "add", Q_ARG(QVariant, name), Q_ARG(QVariant, peer),
                              Q_ARG(QVariant, peer == 9));
  scene.settle();
  EXPECT_EQ(room->height(), 34 + 3 * 30);
  auto rows = member_rows(room);
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Members stack under the 34 high header in steps of 30: y is 34, 64 and 94, and the room ends
    // at 124.
    EXPECT_EQ(rows[i]->y(), 34 + 30 * double(i));
    EXPECT_EQ(rows[i]->width(), 228);
    EXPECT_EQ(rows[i]->height(), 30);
  }

  // Only a sharing member is clickable, and it reports its peer id.
  scene.click(rows[0]);
  scene.click(rows[1]);
  EXPECT_EQ(root->property("watches").toList(), (QVariantList{9}));
  EXPECT_EQ(root->property("joins").toList(), QVariantList{});
}

TEST_F(VoiceChannelRowTest, JoinedHeaderLooksAndLabels) {
  Scene scene({300, 300});
  auto* root = scene.load(voice_room);
  ASSERT_TRUE(root);
  auto* room = scene.find("room");
  auto* header = scene.find("header");
  auto* speaker = scene.find("speaker");
  // No members are added in this test, so this finds the header's label and not the name inside a
  // member row.
  auto* name = scene.find("name");

  EXPECT_EQ(outline(room),
            (std::vector<std::string>{role_label(QAccessible::Button, "Join voice channel Lounge"),
                                      role_label(QAccessible::StaticText, "Lounge")}));
  scene.hover(header);
  EXPECT_EQ(colour_of(header), hovered_row);
  EXPECT_EQ(colour_of(speaker), QColor("#7b8196"));
  EXPECT_EQ(colour_of(name), QColor("#a2a8ba"));
  // The pointer shape is read from the header's first child, so this depends on the order of the
  // header's children.
  auto* area = header->childItems().at(0);
  EXPECT_EQ(area->cursor().shape(), Qt::PointingHandCursor);
  scene.click(header);

  room->setProperty("joined", true);
  scene.settle(150);
  // The pointer still rests on the header from the click above, so this also shows that a joined
  // header has no hover tint.
  EXPECT_EQ(colour_of(header), transparent);
  EXPECT_EQ(colour_of(speaker), QColor("#4fd18b"));
  EXPECT_EQ(colour_of(name), QColor("#e7e9f0"));
  EXPECT_EQ(area->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(outline(room),
            (std::vector<std::string>{role_label(QAccessible::Button, "In voice channel Lounge"),
                                      role_label(QAccessible::StaticText, "Lounge")}));
  // Joining again is for the core to refuse: the click still goes out with the row's index.
  scene.click(header);
  EXPECT_TRUE(press(accessible(header)));
  // One entry each from the click before joining, the click after it and the accessibility press.
  EXPECT_EQ(root->property("joins").toList(), (QVariantList{3, 3, 3}));
  EXPECT_EQ(header->height(), 34);
}

class VoiceMemberRowTest : public QmlTest {};

// The flags are pasted in as QML text, so they must be complete property assignments such as those
// in quiet. The clicks counter goes up with each clicked signal.
QString member(const char* flags, const char* name = "Ana") {
  return QString("VoiceMemberRow { x: 10; width: 228; initials: 'A'; name: '%1';"
                 "  color: '#4fc3a1'; peer: 21; index: 0; %2;"
                 "  property int clicks: 0; onClicked: clicks++ }")
      .arg(name)
      .arg(flags);
}

const char* const quiet = "deafened: false; muted: false; sharing: false; talking: false; "
                          "watched: false";

// Works on its own copy of the text, so quiet is never changed and calls can be nested. It matches
// the exact spelling "name: false"; a flag that is not found that way leaves the text as it was,
// without an error.
QString with(QString flags, const char* on) {
  return flags.replace(QString(on) + ": false", QString(on) + ": true");
}

TEST_F(VoiceMemberRowTest, SummaryTable) {
  struct Case {
    std::vector<const char*> on;
    const char* summary;
  };
  // At most one of the first three states is named, with deafened before muted before talking, and
  // sharing is added after it. So deafened, muted and sharing give "Ana, can't hear, shares their
  // screen".
  const Case cases[] = {
      {{}, "Ana"},
      {{"talking"}, "Ana, talking"},
      {{"muted", "talking"}, "Ana, muted"},
      {{"deafened", "muted", "talking"}, "Ana, can't hear"},
      {{"deafened"}, "Ana, can't hear"},
      {{"sharing"}, "Ana, shares their screen"},
      {{"deafened", "muted", "sharing"}, "Ana, can't hear, shares their screen"},
      {{"talking", "sharing"}, "Ana, talking, shares their screen"},
  };
  for (const auto& c : cases) {
    QString flags = quiet;
    for (const char* on : c.on)
      flags = with(flags, on);
    Scene scene;
    auto* row = scene.load(member(flags.toUtf8().constData()));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->property("summary").toString().toStdString(), c.summary);
    EXPECT_EQ(accessible(row)->text(QAccessible::Name).toStdString(), c.summary);
  }
  Scene scene;
  // An empty name is not replaced by anything, so the summary starts with the comma.
  auto* nameless = scene.load(member(with(quiet, "muted").toUtf8().constData(), ""));
  EXPECT_EQ(nameless->property("summary").toString(), ", muted");
}

TEST_F(VoiceMemberRowTest, IconsBadgeAndNameCells) {
  Scene scene;
  auto* row = scene.load(member(with(with(quiet, "muted"), "sharing").toUtf8().constData()));
  ASSERT_TRUE(row);
  auto* name = scene.find("name");
  auto* mute = scene.find("mute_icon");
  auto* live = scene.find("live_badge");
  // The cells fill the row from the right. It is 228 wide: the 34 wide badge ends at 218 and
  // starts at 184, the 14 wide icon starts at 162, and the name gets 58 to 154, each with a gap of
  // 8.
  EXPECT_DOUBLE_EQ(name->x(), 58);
  EXPECT_DOUBLE_EQ(mute->x(), name->x() + name->width() + 8);
  EXPECT_DOUBLE_EQ(live->x(), mute->x() + 14 + 8);
  EXPECT_DOUBLE_EQ(live->x() + 34, 228 - 10);
  auto* icon = mute->property("item").value<QQuickItem*>()->childItems().at(0);
  EXPECT_TRUE(icon->property("crossed").toBool());
  EXPECT_TRUE(icon->property("icon").toString().startsWith("M12 3"));
  // Muted is still true, so deafened takes precedence for the icon, as it does in the summary. The
  // item stays the same one, which is why the pointer can be used again.
  row->setProperty("deafened", true);
  EXPECT_TRUE(icon->property("icon").toString().startsWith("M4 17"));

  // Neither muted nor sharing: the name reaches to 10 before the right edge.
  row->setProperty("muted", false);
  row->setProperty("sharing", false);
  scene.settle();
  EXPECT_DOUBLE_EQ(name->x() + name->width(), 228 - 10);
  // Deafened is still true here: it chooses the icon's shape but does not keep the icon loaded
  // once muted is off.
  EXPECT_FALSE(mute->property("item").value<QObject*>());
  EXPECT_FALSE(live->property("item").value<QObject*>());
}

TEST_F(VoiceMemberRowTest, ClickHoverRingAndAccessibility) {
  Scene scene;
  auto* row = scene.load(member(quiet));
  ASSERT_TRUE(row);
  auto* background = scene.find("background");
  auto* avatar = scene.find("avatar");
  scene.hover(row);
  EXPECT_EQ(colour_of(background), transparent);
  scene.click(row);
  // The press action exists even on a member who is not sharing, so press returns true while the
  // count stays at 0.
  EXPECT_TRUE(press(accessible(row)));
  EXPECT_EQ(row->property("clicks").toInt(), 0);
  EXPECT_EQ(outline(row), (std::vector<std::string>{role_label(QAccessible::ListItem, "Ana"),
                                                    role_label(QAccessible::StaticText, "A"),
                                                    role_label(QAccessible::StaticText, "Ana")}));

  row->setProperty("sharing", true);
  // Leaving and coming back gives the row a fresh hover after sharing was switched on.
  scene.hover(QPoint(390, 190));
  scene.hover(row);
  EXPECT_EQ(colour_of(background), hovered_row);
  scene.click(row);
  EXPECT_TRUE(press(accessible(row)));
  EXPECT_EQ(row->property("clicks").toInt(), 2);
  EXPECT_EQ(outline(row),
            (std::vector<std::string>{role_label(QAccessible::ListItem, "Ana, shares their screen"),
                                      role_label(QAccessible::StaticText, "A"),
                                      role_label(QAccessible::StaticText, "Ana"),
                                      role_label(QAccessible::StaticText, "LIVE")}));

  // The watched row stays solid under the pointer and off it.
  row->setProperty("watched", true);
  EXPECT_EQ(colour_of(background), chosen);
  scene.hover(QPoint(390, 190));
  EXPECT_EQ(colour_of(background), chosen);

  // Reads the border colour anew at each call, because talking changes it further down.
  auto ring = [&] {
    return avatar->property("border").value<QObject*>()->property("color").value<QColor>();
  };
  EXPECT_EQ(ring().alpha(), 0);
  EXPECT_EQ(colour_of(avatar), QColor(0x4f, 0xc3, 0xa1, 56));
  row->setProperty("talking", true);
  scene.settle(150);
  EXPECT_EQ(ring(), QColor("#4fd18b"));
  EXPECT_EQ(colour_of(scene.find("name")), QColor("#e7e9f0"));
}

class MessageRowTest : public QmlTest {};

// An empty day means no divider above the message. The text sits between single quotes, so it may
// hold HTML with double quotes but no apostrophe.
QString message_row(bool header, const char* day, const char* text) {
  return QString("MessageRow { width: 500; author: 'ana'; initial: 'A'; time: '09:41';"
                 "  author_color: '#e77fb3'; header: %1; day: '%2'; text: '%3'; index: 0;"
                 "  property var links: []; onLink_clicked: link => links.push(link) }")
      .arg(header ? "true" : "false")
      .arg(day)
      .arg(text);
}

TEST_F(MessageRowTest, HeaderAndContinuationGeometry) {
  Scene scene({600, 300});
  auto* row = scene.load(message_row(true, "", "Hello there"));
  ASSERT_TRUE(row);
  auto* message = scene.find("message");
  auto* body = scene.find("body");
  auto* header_line = scene.find("header_line");
  // Text heights depend on the font, so they are measured here and the expected sizes are built
  // from them.
  const double text_height = message->height();
  const double line_height = header_line->height();
  EXPECT_DOUBLE_EQ(body->y(), 0);
  // The content is at least 38 high, and the 12 added is 10 above and 2 below; the y of the
  // message further down confirms the 10.
  EXPECT_DOUBLE_EQ(row->height(), std::max(38.0, line_height + 2 + text_height) + 12);
  EXPECT_DOUBLE_EQ(message->mapToItem(row, QPointF()).x(), 72);
  EXPECT_DOUBLE_EQ(message->mapToItem(row, QPointF()).y(), 10 + line_height + 2);
  // The text column starts at 72 and leaves 28 free on the right, 100 together. The row narrowed
  // to 150 below therefore leaves 50.
  EXPECT_DOUBLE_EQ(message->width(), 500 - 100);
  auto* avatar = scene.find("avatar")->property("item").value<QQuickItem*>();
  ASSERT_TRUE(avatar);
  EXPECT_EQ(avatar->mapToItem(row, QPointF()), QPointF(20, 10));
  EXPECT_EQ(colour_of(avatar), QColor(0xe7, 0x7f, 0xb3, 56));
  EXPECT_FALSE(scene.find("hover_time")->property("item").value<QObject*>());

  // Only the header flag changes: the hover time replaces avatar and name, the padding is 2.
  row->setProperty("header", false);
  scene.settle();
  EXPECT_FALSE(header_line->property("item").value<QObject*>());
  // A continuation has 2 above and 2 below, and at least 22 between them. With the long text
  // further down the minimum no longer matters, so the height is simply the text plus 4.
  EXPECT_DOUBLE_EQ(row->height(), std::max(22.0, text_height) + 4);
  EXPECT_DOUBLE_EQ(message->mapToItem(row, QPointF()).y(), 2);

  // Long text wraps within the column and the row grows; the margins stay.
  row->setProperty("text", QString("word ").repeated(80));
  scene.settle();
  EXPECT_GT(message->height(), 3 * text_height);
  EXPECT_DOUBLE_EQ(row->height(), message->height() + 4);
  row->setWidth(150);
  scene.settle();
  EXPECT_DOUBLE_EQ(message->width(), 50);
  EXPECT_DOUBLE_EQ(message->mapToItem(row, QPointF()).x(), 72);
}

TEST_F(MessageRowTest, HoverShowsTheTimeOfAContinuationOnly) {
  Scene scene({600, 300});
  auto* row = scene.load(message_row(false, "Monday, March 2, 2026", "Hello there"));
  ASSERT_TRUE(row);
  auto* body = scene.find("body");
  auto* time = scene.find("hover_time")->property("item").value<QQuickItem*>();
  auto* divider = scene.find("day_divider");
  ASSERT_TRUE(time);
  EXPECT_DOUBLE_EQ(body->y(), divider->height());
  // The time item is loaded for a continuation from the start and merely has no text until the
  // body is hovered.
  EXPECT_EQ(time->property("text").toString(), "");
  // Over the divider: no tint, no time.
  scene.hover(divider->mapToScene(QPointF(10, 5)).toPoint());
  EXPECT_EQ(colour_of(body), transparent);
  EXPECT_EQ(time->property("text").toString(), "");

  scene.hover(body->mapToScene(QPointF(10, body->height() / 2)).toPoint());
  EXPECT_EQ(colour_of(body), QColor(0x1b, 0x1d, 0x25, 0x99));
  EXPECT_EQ(time->property("text").toString(), "09:41");
  EXPECT_EQ(time->property("horizontalAlignment").toInt(), int(Qt::AlignRight));
  EXPECT_EQ(time->width(), 38);
  EXPECT_EQ(time->mapToItem(row, QPointF()), QPointF(20, divider->height() + 2));
  EXPECT_EQ(outline(row),
            (std::vector<std::string>{role_label(QAccessible::StaticText, "Monday, March 2, 2026"),
                                      role_label(QAccessible::StaticText, "09:41")}));
  // The row is 500 wide in a 600 wide window, so x 590 is to the right of it.
  scene.hover(QPoint(590, 290));
  EXPECT_EQ(colour_of(body), transparent);
  EXPECT_EQ(time->property("text").toString(), "");
}

TEST_F(MessageRowTest, DayDividerLinesSitBesideTheDay) {
  Scene scene({600, 300});
  auto* row = scene.load(message_row(true, "Monday, March 2, 2026", "Hi"));
  ASSERT_TRUE(row);
  auto* divider = scene.find("day_divider")->property("item").value<QQuickItem*>();
  ASSERT_TRUE(divider);
  auto children = divider->childItems();
  ASSERT_EQ(children.size(), 3);
  // Relies on the divider's child order: line, day, line.
  auto *left = children[0], *day = children[1], *right = children[2];
  // The 26 is 20 above the day, as the next check shows, and 6 below it.
  EXPECT_DOUBLE_EQ(divider->height(), day->height() + 26);
  EXPECT_DOUBLE_EQ(day->y(), 20);
  EXPECT_DOUBLE_EQ(left->x(), 20);
  EXPECT_DOUBLE_EQ(left->x() + left->width() + 12, day->x());
  EXPECT_DOUBLE_EQ(day->x() + day->width() + 12, right->x());
  EXPECT_DOUBLE_EQ(right->x() + right->width(), 500 - 20);
  EXPECT_DOUBLE_EQ(left->height(), 1);
  // The line is 1 high, so its middle is half a unit below its top; the tolerance allows for
  // rounding in the centring.
  EXPECT_NEAR(left->y() + 0.5, day->y() + day->height() / 2, 0.01);
  EXPECT_EQ(outline(row),
            (std::vector<std::string>{role_label(QAccessible::StaticText, "Monday, March 2, 2026"),
                                      role_label(QAccessible::StaticText, "A"),
                                      role_label(QAccessible::StaticText, "ana"),
                                      role_label(QAccessible::StaticText, "09:41")}));
}

TEST_F(MessageRowTest, LinksAreForwardedOnceAndTextIsSelectable) {
  Scene scene({600, 300});
  auto* row = scene.load(message_row(
      true, "", "<p><a href=\"https://example.org/a\">example</a> and some plain words after</p>"));
  ASSERT_TRUE(row);
  auto* message = scene.find("message");
  auto* document = message->property("textDocument").value<QQuickTextDocument*>();
  ASSERT_TRUE(document);
  QTextCursor cursor(document->textDocument());
  // Position 2 falls inside "example", so the format read here is that of the link.
  cursor.setPosition(2);
  EXPECT_EQ(cursor.charFormat().foreground().color(), QColor("#7c8cff"));

  QRectF first;
  QMetaObject::invokeMethod(message, "positionToRectangle", Q_RETURN_ARG(QRectF, first),
                            Q_ARG(int, 2));
  scene.click(message->mapToScene(first.center()).toPoint());
  EXPECT_EQ(row->property("links").toList(), (QVariantList{"https://example.org/a"}));
  QRectF plain;
  // Counted in the plain text without tags, "example" takes 0 to 6 and position 16 is the space
  // after "some", well clear of the link. The list must therefore still hold one entry after the
  // click.
  QMetaObject::invokeMethod(message, "positionToRectangle", Q_RETURN_ARG(QRectF, plain),
                            Q_ARG(int, 16));
  scene.click(message->mapToScene(plain.center()).toPoint());
  EXPECT_EQ(row->property("links").toList(), (QVariantList{"https://example.org/a"}));

  // Dragging over the plain words selects them.
  QRectF end;
  QMetaObject::invokeMethod(message, "positionToRectangle", Q_RETURN_ARG(QRectF, end),
                            Q_ARG(int, 26));
  auto from = message->mapToScene(plain.center()).toPoint();
  auto to = message->mapToScene(end.center()).toPoint();
  QTest::mousePress(scene.window(), Qt::LeftButton, {}, from);
  // Moving by way of the midpoint gives the drag more than one step between press and release.
  QTest::mouseMove(scene.window(), (from + to) / 2);
  QTest::mouseMove(scene.window(), to);
  QTest::mouseRelease(scene.window(), Qt::LeftButton, {}, to);
  scene.settle();
  EXPECT_FALSE(message->property("selectedText").toString().isEmpty());
  // Where the selection begins and ends depends on the font, so any part of the plain words is
  // accepted; one that took in the link's text would fail.
  EXPECT_TRUE(
      QString("and some plain words after").contains(message->property("selectedText").toString()));
}

class PlaceholderTest : public QmlTest {};

TEST_F(PlaceholderTest, TextFollowsLoadedAndStaysCentred) {
  Scene scene({600, 400});
  auto* line = scene.load("MessageListPlaceholder { area_width: 500; area_height: 300 }");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->property("text").toString(), QString::fromUtf8("Loading\u2026"));
  // Seven letters and the single ellipsis character, which takes three bytes in UTF-8.
  EXPECT_EQ(line->property("text").toString().toUtf8().size(), 10);
  const double loading_width = line->width();
  // Twice the offset plus the width equals the area only when both margins are equal, so centring
  // is checked without knowing how wide the text is. The same sum has to hold after the text grows
  // and after the area shrinks.
  EXPECT_DOUBLE_EQ(line->x() * 2 + line->width(), 500);
  EXPECT_DOUBLE_EQ(line->y() * 2 + line->height(), 300);
  line->setProperty("loaded", true);
  EXPECT_EQ(line->property("text").toString(), "Nothing here yet. Say hello!");
  EXPECT_GT(line->width(), loading_width);
  EXPECT_DOUBLE_EQ(line->x() * 2 + line->width(), 500);
  line->setProperty("area_width", 320);
  EXPECT_DOUBLE_EQ(line->x() * 2 + line->width(), 320);
  EXPECT_EQ(outline(line), (std::vector<std::string>{role_label(QAccessible::StaticText,
                                                                "Nothing here yet. Say hello!")}));
}

} // namespace
