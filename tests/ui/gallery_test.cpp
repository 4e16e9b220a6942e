// Pictures of every shared control and row in each of its states, saved under the build folder
// (artifacts/screenshots) for a person to look at, with probes of the colours that matter.
#include "tests/ui/qml_scene.h"

namespace {

using tarvi_test::QmlTest;
using tarvi_test::Scene;

// The colour of a pixel of an item, in item coordinates.
QColor probe(Scene& scene, const QImage& image, const char* item, QPointF at) {
  // A missing item yields an invalid colour, whose channels read as 0, so it fails against the
  // colours that EXPECT_COLOUR asks for here.
  auto* found = scene.find(item);
  if (!found)
    return {};
  // The scene position is used directly as a pixel position, which holds while one unit of the
  // scene is one pixel of the image. toPoint() rounds to the nearest pixel.
  return image.pixelColor(found->mapToScene(at).toPoint());
}

// The colour of `top` at `alpha` over the window's background, as the renderer blends it.
QColor over_background(QColor top) {
  // The window's background in the dark look. Over the sidebar this function gives the wrong
  // answer, so the rows test blends by itself there.
  const QColor bottom("#15161c");
  // Adding 127 before the integer division rounds to about the nearest value. For #ff7b7b at alpha
  // 0x24 (36), red is (255 * 36 + 21 * 219 + 127) / 255 = 54, and the whole colour comes out as
  // (54, 36, 41).
  auto mix = [&](int t, int b) { return (t * top.alpha() + b * (255 - top.alpha()) + 127) / 255; };
  return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()),
                mix(top.blue(), bottom.blue()));
}

// Whether some pixel of a small region of an item has the colour: for thin lines, whose exact
// pixel row depends on rounding.
bool somewhere_near(Scene& scene, const QImage& image, const char* item, QRectF region,
                    QColor want);

// Compares channel by channel and ignores alpha. The default tolerance of 2 absorbs rounding in
// the blending: 54 against 56 passes, 54 against 57 does not. A tint that is checked this way must
// differ from its background by more than that in some channel.
bool near(QColor a, QColor b, int tolerance = 2) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

bool somewhere_near(Scene& scene, const QImage& image, const char* item, QRectF region,
                    QColor want) {
  auto* found = scene.find(item);
  if (!found)
    return false;
  // toAlignedRect() widens the region to the whole pixels it touches, so a strip 3 high that
  // starts between two pixel rows covers 4 of them.
  QRect pixels = found->mapRectToScene(region).toAlignedRect();
  // bottom() and right() of a QRect are the last pixels inside it, hence <= in both loops.
  for (int y = pixels.top(); y <= pixels.bottom(); ++y)
    for (int x = pixels.left(); x <= pixels.right(); ++x)
      if (near(image.pixelColor(x, y), want))
        return true;
  return false;
}

// Reads the label's colour property instead of a pixel, because the edges of glyphs are blended
// with what lies behind them. Without a label the colour is invalid.
QColor colour_of_label(QQuickItem* button) {
  auto* label = button->findChild<QQuickItem*>("label");
  return label ? label->property("color").value<QColor>() : QColor();
}

// A macro, so that a failure is reported at the line of the caller. When the check fails, both
// arguments are evaluated a second time for the message, so they must have no side effects.
#define EXPECT_COLOUR(got, want)                                                                   \
  EXPECT_TRUE(near(got, want)) << "got " << (got).name().toStdString() << " want "                 \
                               << (want).name().toStdString()

// The stock controls are imported under a prefix, so that plain Button, CheckBox and TextField
// mean the project's own. The items with an objectName are the ones probed below; the others are
// there for the picture. One button takes the focus on completion, which gives the first grab a
// focus border to look for.
const char* const controls = R"(
import QtQuick.Controls as Stock
Item {
  width: 880; height: 600
  Component.onCompleted: Look.apply_dark(palette)
  Column {
    x: 20; y: 20; spacing: 14
    Row {
      spacing: 16
      Button { objectName: 'close'; text: '×'; label: 'Close' }
      ActionButton { objectName: 'action'; width: 90; text: 'Log out' }
      ActionButton { objectName: 'action_focused'; width: 140; text: 'It\'s the right one'
        Component.onCompleted: forceActiveFocus() }
      BarButton { objectName: 'leave'; label: 'Leave the voice channel'
        icon: 'M10 4 h-5 v16 h5 M14 8 l4 4 l-4 4 M18 12 h-9' }
      BarButton { objectName: 'stop'; label: 'Stop sharing'; crossed: true
        icon: 'M3 5 h18 v11 h-18 z M8 20 h8 M12 16 v4'; icon_color: Look.problem
        rest_background: Look.with_alpha(Look.problem, 0.16)
        hover_background: Look.with_alpha(Look.problem, 0.24) }
      LiveBadge { objectName: 'badge'; y: 4 }
      CheckBox { text: 'With its sound'; checked: true }
      CheckBox { text: 'Remove background noise' }
    }
    Row {
      spacing: 12
      Repeater {
        model: ['M3 5 h18 v11 h-18 z M8 20 h8 M12 16 v4', 'M4 9 v6 h4 l5 4 v-14 l-5 4 z M16.5 9 a4.5 4.5 0 0 1 0 6',
                'M12 3 a3 3 0 0 1 3 3 v5 a3 3 0 0 1 -6 0 v-5 a3 3 0 0 1 3 -3 z M6 11 a6 6 0 0 0 12 0 M12 17 v4',
                'M4 17 v-5 a8 8 0 0 1 16 0 v5 M4 14 h3 v6 h-1 a2 2 0 0 1 -2 -2 z M20 14 h-3 v6 h1 a2 2 0 0 0 2 -2 z',
                'M4 5 h16 v11 h-8 l-4 4 v-4 h-4 z',
                'M4 8 h9 M17 8 h3 M13 8 a2 2 0 1 0 4 0 a2 2 0 1 0 -4 0 M4 16 h3 M11 16 h9 M7 16 a2 2 0 1 0 4 0 a2 2 0 1 0 -4 0']
        Row {
          required property string modelData
          spacing: 4
          LineIcon { icon: modelData }
          LineIcon { icon: modelData; crossed: true; color: Look.problem }
          LineIcon { icon: modelData; width: 26; height: 26; color: Look.bright }
        }
      }
      LineIcon { objectName: 'slash'; crossed: true; color: Look.bright }
      LineIcon { objectName: 'edge'; width: 22; height: 22; icon: 'M0 12 h24'; color: Look.bright }
    }
    Row {
      spacing: 16
      TextField { width: 220; label: 'Server'; placeholder: 'example.org' }
      TextField { objectName: 'focused_field'; width: 220; label: 'Name'; text: 'ana' }
      TextField { width: 220; label: 'Password'; password: true; text: 'secret' }
    }
    Row {
      spacing: 16
      TextField { width: 220; label: 'Sign-up password'; enabled: false; text: 'locked' }
      SectionHeading { width: 200; text: 'Channels' }
      MessageListPlaceholder { y: 30; loaded: false }
      FocusRing { width: 120; height: 30; radius: 3 }
    }
    Rectangle {
      width: 560; height: 44; color: '#1f2129'
      Row { x: 7; y: 7; spacing: 16
        ChoiceRow { objectName: 'size'; width: implicitWidth; label: 'Size at most'; selected: 1
          choices: ['Original', '1080p', '720p', '480p'] }
        ChoiceRow { width: implicitWidth + 60; label: 'Pictures per second'; selected: -1
          choices: ['All fps', '30 fps', '15 fps'] }
      }
    }
    Notice { objectName: 'notice'; width: 480; text: 'You can\'t join. The room is full.' }
    Notice { width: 480; text: 'Your message wasn\'t sent. The server refused it because it was far too long for anyone to read in one go, which it says in many words.' }
  }
}
)";

class GalleryTest : public QmlTest {};

// A grabbed image is a snapshot, so each change of focus or hover needs a new grab before pixels
// are read. The resting colours are therefore probed first, from one image, and the pointer is not
// moved until they are done.
TEST_F(GalleryTest, Controls) {
  Scene scene({880, 600});
  ASSERT_TRUE(scene.load(controls));
  QImage image = scene.grab();
  scene.save("controls");

  // Solid fills read back exactly where no text or edge antialiasing falls.
  EXPECT_COLOUR(probe(scene, image, "badge", {3, 8}), QColor("#ff7b7b"));
  // The row's child items may include more than its options. Those without is_selected yield an
  // invalid value, which counts as false, so the loop passes them by.
  auto* size = scene.find("size");
  auto options = size->childItems();
  QQuickItem* chosen = nullptr;
  for (auto* option : options)
    if (option->property("is_selected").toBool())
      chosen = option;
  // The next line uses the item without a check.
  ASSERT_TRUE(chosen);
  // (3, 12) lies at the left edge of the option, clear of its text.
  EXPECT_COLOUR(image.pixelColor(chosen->mapToScene({3, 12}).toPoint()), QColor("#282b37"));
  // The strip has a background of its own: it stands on a #1f2129 rectangle but reads #15161c.
  // That is why over_background also fits the hovered option further down.
  EXPECT_COLOUR(probe(scene, image, "size", {1.5, 15}), QColor("#15161c"));
  // The notice is the problem colour at alpha 0x24 over the window, which makes about (54, 36,
  // 41).
  EXPECT_COLOUR(probe(scene, image, "notice", {6, 6}),
                over_background(QColor(0xff, 0x7b, 0x7b, 0x24)));
  // The focus border.
  EXPECT_TRUE(somewhere_near(scene, image, "action_focused", {70, -1, 1, 3}, QColor("#7c8cff")));
  // The counterpart without focus: the same strip over the top edge at half the width, 45 of 90
  // here and 70 of 140 above. It shows that the accent comes from the focus and is not always
  // drawn.
  EXPECT_FALSE(somewhere_near(scene, image, "action", {45, -1, 1, 3}, QColor("#7c8cff")));
  // The slash of a crossed icon alone runs through the middle of its box.
  EXPECT_COLOUR(probe(scene, image, "slash", {9, 9}), QColor("#e7e9f0"));
  // This point lies well off the slash, so the window's background must still show. The icon has
  // no path of its own that could cover it.
  EXPECT_COLOUR(probe(scene, image, "slash", {15, 3}), QColor("#15161c"));
  // A line to the edge of the box keeps its round cap beyond it: nothing clips the icon.
  EXPECT_FALSE(near(probe(scene, image, "edge", {-0.6, 10.6}), QColor("#15161c"), 20));

  // A focused field: accent border.
  auto* field = scene.find("focused_field");
  // take_focus is a function of the QML item, so it is called by name. It moves the focus away
  // from the button that took it at the start.
  QMetaObject::invokeMethod(field, "take_focus");
  image = scene.grab();
  scene.save("controls_field_focused");
  auto* box = field->findChild<QQuickItem*>("box");
  // A strip one unit wide and three high across the top edge, at half of the field's 220. The
  // border is thin and its exact row depends on rounding, so a single row with the accent is
  // enough.
  QRect top = box->mapRectToScene(QRectF(110, -1, 1, 3)).toAlignedRect();
  bool accent = false;
  for (int y = top.top(); y <= top.bottom(); ++y)
    accent = accent || near(image.pixelColor(top.left(), y), QColor("#7c8cff"));
  EXPECT_TRUE(accent);

  // The button rests at an alpha of 0.16, and 0.16 * 255 = 40.8 rounds to 41, which is 0x29.
  EXPECT_COLOUR(probe(scene, image, "stop", {3, 16}),
                over_background(QColor(0xff, 0x7b, 0x7b, 0x29)));

  // Hover states, one at a time.
  scene.hover(scene.find("leave"));
  image = scene.grab();
  scene.save("controls_bar_button_hovered");
  // The hover colour is solid here, so it is compared directly and not blended.
  EXPECT_COLOUR(probe(scene, image, "leave", {3, 16}), QColor("#282b37"));
  scene.hover(scene.find("action"));
  image = scene.grab();
  scene.save("controls_action_button_hovered");
  // The hover shows in the text of this button, so the label's colour is read instead of a pixel
  // of the image.
  EXPECT_COLOUR(colour_of_label(scene.find("action")), QColor("#e7e9f0"));
  scene.hover(scene.find("close"));
  image = scene.grab();
  scene.save("controls_button_hovered");
  EXPECT_COLOUR(probe(scene, image, "close", {4, 12}), QColor("#282b37"));
  // This option is not the selected one, whose fill is the solid #282b37. Its hover tint is the
  // same colour at about half strength, which comes to (30, 32, 41) over the strip.
  scene.hover(options.at(2));
  image = scene.grab();
  scene.save("controls_choice_hovered");
  // #282b377f over the strip's #15161c.
  EXPECT_COLOUR(image.pixelColor(options.at(2)->mapToScene({3, 12}).toPoint()),
                over_background(QColor(0x28, 0x2b, 0x37, 0x7f)));
}

// The lists hold one case for each look: a selected, an unread and a quiet channel, members who
// talk, share, are muted or deafened, and messages with and without a header. The delegates are
// named by their index, which is how the test finds them. Channels and voice rooms lie on the
// #1b1d25 sidebar and messages on the window's background, so their tints blend to different
// colours.
const char* const rows = R"(
Item {
  width: 820; height: 640
  ListModel { id: channels
    ListElement { name: 'general'; unread: false }
    ListElement { name: 'random'; unread: true }
    ListElement { name: 'a-channel-with-a-name-much-too-long-for-the-list'; unread: true }
    ListElement { name: 'quiet'; unread: false } }
  ListModel { id: rooms
    ListElement { name: 'Lounge'; joined: true; members: [
      ListElement { initials: 'A'; name: 'ana'; color: '#7c8cff'; peer: 1; deafened: false;
        muted: false; sharing: true; talking: true; watched: true },
      ListElement { initials: 'B'; name: 'bo'; color: '#4fc3a1'; peer: 2; deafened: false;
        muted: true; sharing: true; talking: false; watched: false },
      ListElement { initials: 'CY'; name: 'cy'; color: '#f2a65a'; peer: 3; deafened: true;
        muted: true; sharing: false; talking: false; watched: false },
      ListElement { initials: 'D'; name: 'dee'; color: '#e77fb3'; peer: 4; deafened: false;
        muted: false; sharing: false; talking: false; watched: false } ] }
    ListElement { name: 'Games'; joined: false; members: [] } }
  ListModel { id: messages
    ListElement { author: 'ana'; day: 'Monday, March 2, 2026'; initial: 'A'; time: '09:41';
      author_color: '#7c8cff'; header: true; text: '<p>Good morning! The notes are at <a href="https://example.org/notes">example.org/notes</a>.</p>' }
    ListElement { author: 'ana'; day: ''; initial: 'A'; time: '09:42'; author_color: '#7c8cff';
      header: false; text: '<p>A <b>continuation</b> with <i>emphasis</i> and <code>code</code>.</p>' }
    ListElement { author: 'bo'; day: ''; initial: 'B'; time: '09:50'; author_color: '#4fc3a1';
      header: true; text: '<p>A longer message that wraps onto a second line because it goes on and on about nothing in particular, as chat does.</p>' }
    ListElement { author: ''; day: ''; initial: ''; time: '10:02'; author_color: '#f2a65a';
      header: true; text: '<p>From an author without a name.</p>' } }
  Rectangle { width: 248; height: parent.height; color: '#1b1d25' }
  Column {
    objectName: 'channel_list'; x: 10; y: 10; width: 228
    SectionHeading { width: 228; text: 'Channels' }
    Repeater { model: channels
      ChannelRow { objectName: 'channel' + index; width: 228; selected_channel: 0 } }
    SectionHeading { width: 228; text: 'Voice' }
    Repeater { model: rooms
      VoiceChannelRow { objectName: 'room' + index; width: 228 } }
  }
  Column {
    x: 248; y: 10; width: 572
    Repeater { model: messages
      MessageRow { objectName: 'message' + index; width: 572 } }
  }
  MessageListPlaceholder { x: 470; y: 560; text: 'Nothing here yet. Say hello!'; loaded: true }
}
)";

// Follows the same order as the controls test: resting colours from the first image, then one
// hover at a time with a new grab after each.
TEST_F(GalleryTest, Rows) {
  Scene scene({820, 640});
  ASSERT_TRUE(scene.load(rows));
  QImage image = scene.grab();
  scene.save("rows");

  // Channel 0 is the selected one and has the solid fill. Channel 3 is neither selected nor
  // unread, so the bare sidebar shows through it.
  EXPECT_COLOUR(probe(scene, image, "channel0", {4, 17}), QColor("#282b37"));
  EXPECT_COLOUR(probe(scene, image, "channel3", {4, 17}), QColor("#1b1d25"));
  auto* unread = scene.find("channel1");
  auto* dot = unread->findChild<QQuickItem*>("unread_dot");
  ASSERT_TRUE(dot);
  EXPECT_COLOUR(image.pixelColor(dot->mapToScene({4, 17}).toPoint()), QColor("#7c8cff"));

  // The watched, talking member: solid row fill and a green ring around the avatar.
  auto* room = scene.find("room0");
  // Member rows have no objectName to look for, so they are told apart by their peer number among
  // the room's direct children. A child without that property reads as 0 and cannot match.
  QQuickItem* ana = nullptr;
  for (auto* child : room->childItems())
    if (child->property("peer").toInt() == 1)
      ana = child;
  ASSERT_TRUE(ana);
  auto* avatar = ana->findChild<QQuickItem*>("avatar");
  // Being watched gives the row its solid fill without any hover.
  EXPECT_COLOUR(image.pixelColor(ana->mapToScene({4, 15}).toPoint()), QColor("#282b37"));
  // Half a unit inside the avatar's left edge and halfway down, where the ring of a talking member
  // runs.
  EXPECT_COLOUR(image.pixelColor(avatar->mapToScene({0.5, 12}).toPoint()), QColor("#4fd18b"));

  // Hovering a continuation shows its time and tints it.
  auto* continuation = scene.find("message1");
  // Message 1 is the one with header: false. The point is near its top edge, away from the pixel
  // that is probed below.
  scene.hover(continuation->mapToScene({300, 4}).toPoint());
  image = scene.grab();
  scene.save("rows_message_hovered");
  // The tint is faint: #1b1d25 at alpha 0x99 over the window gives (25, 26, 33) against a bare
  // (21, 22, 28). That is 4 to 5 per channel, just enough to stand clear of the tolerance of 2.
  EXPECT_COLOUR(image.pixelColor(continuation->mapToScene({4, 4}).toPoint()),
                over_background(QColor(0x1b, 0x1d, 0x25, 0x99)));

  // A sharing member under the pointer, and a voice channel's header.
  QQuickItem* bo = nullptr;
  // Peer 2 shares but is not watched, so the row has no solid fill that would hide the hover tint.
  for (auto* child : room->childItems())
    if (child->property("peer").toInt() == 2)
      bo = child;
  ASSERT_TRUE(bo);
  scene.hover(bo);
  image = scene.grab();
  scene.save("rows_member_hovered");
  // over_background assumes the window's background, so the blend over the sidebar is worked out
  // here with alpha 127: red is (40 * 127 + 27 * 128 + 127) / 255 = 33, and the whole colour is
  // (33, 36, 46).
  const QColor hovered_on_sidebar = [] {
    // #282b377f over the sidebar's #1b1d25.
    auto mix = [](int t, int b) { return (t * 127 + b * 128 + 127) / 255; };
    return QColor(mix(0x28, 0x1b), mix(0x2b, 0x1d), mix(0x37, 0x25));
  }();
  EXPECT_COLOUR(image.pixelColor(bo->mapToScene({4, 15}).toPoint()), hovered_on_sidebar);
  auto* games = scene.find("room1");
  // Aims at a point in the header row by position; the probe below reads the same height further
  // to the left.
  scene.hover(games->mapToScene({100, 17}).toPoint());
  image = scene.grab();
  scene.save("rows_voice_channel_hovered");
  EXPECT_COLOUR(image.pixelColor(games->mapToScene({4, 17}).toPoint()), hovered_on_sidebar);

  // The same channel read as bare sidebar in the first image, so the tint found now is due to the
  // pointer.
  scene.hover(scene.find("channel3"));
  image = scene.grab();
  scene.save("rows_channel_hovered");
  EXPECT_COLOUR(probe(scene, image, "channel3", {4, 17}), [] {
    // #282b377f over the sidebar's #1b1d25.
    auto mix = [](int t, int b) { return (t * 127 + b * 128 + 127) / 255; };
    // Gives (33, 36, 46) again, the blend that the hovered member and voice channel show.
    return QColor(mix(0x28, 0x1b), mix(0x2b, 0x1d), mix(0x37, 0x25));
  }());
}

} // namespace
