// The share dialog on the real main window: card and grid geometry at several window sizes,
// its keys (Escape closes, Return shares only a picked tile), the Share button without
// sources, the tiles and the choices.
#include "tests/ui/dialog_scene.h"

#include <cmath>

namespace {

using namespace tarvi_test;

class ShareDialog : public QmlTest {};

std::shared_ptr<rooms::ShareSourceListModel> sources(int count) {
  auto model = std::make_shared<rooms::ShareSourceListModel>();
  std::vector<rooms::ShareSourceItem> rows;
  for (int i = 0; i < count; ++i)
    rows.push_back({i == 0 ? QString("Screen 1")
                           : QString("A window with a rather long title, "
                                     "longer than any tile is wide %1")
                                 .arg(i),
                    i == 0 ? QString("1920 \u00d7 1080, main") : QString("800 \u00d7 600"),
                    QVariant()});
  model->replace_all(rows);
  return model;
}

struct Opened {
  explicit Opened(QSize size, int count) : scene(size) {
    scene.log_in();
    scene.core.write_share_sources(sources(count));
    scene.core.write_share_dialog_open(true);
    scene.settle(30);
    dialog = scene.find("share_dialog");
  }
  QQuickItem* tile(int i) { return child(dialog, ("source_tile_" + std::to_string(i)).c_str()); }
  MainWindowScene scene;
  QQuickItem* dialog = nullptr;
};

TEST_F(ShareDialog, CardAndGridFollowTheWindow) {
  struct Case {
    QSize window;
    QSizeF card;
    int columns;
    double tile_width;
  };
  const Case cases[] = {
      {{640, 620}, {592, 572}, 2, 270},
      {{800, 700}, {752, 620}, 3, (712.0 - 24) / 3},
      {{1180, 760}, {780, 620}, 3, (740.0 - 24) / 3},
      {{2000, 1000}, {780, 620}, 3, (740.0 - 24) / 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.window.width()));
    Opened o(c.window, 7);
    QRectF card = o.scene.rect(child(o.dialog, "share_card"));
    EXPECT_EQ(card.size(), c.card);
    EXPECT_EQ(card.topLeft(), QPointF((c.window.width() - c.card.width()) / 2,
                                      (c.window.height() - c.card.height()) / 2));
    EXPECT_EQ(o.dialog->property("columns").toInt(), c.columns);
    const double tile_height = c.tile_width * 9 / 16 + 48;
    for (int i : {0, 4, 6}) {
      QQuickItem* tile = o.tile(i);
      ASSERT_TRUE(tile);
      EXPECT_NEAR(tile->x(), (i % c.columns) * (c.tile_width + 12), 1e-3) << i;
      EXPECT_NEAR(tile->y(), (i / c.columns) * (tile_height + 12), 1e-3) << i;
      EXPECT_NEAR(tile->width(), c.tile_width, 1e-3);
      EXPECT_NEAR(tile->height(), tile_height, 1e-3);
    }
    auto* list = child(o.dialog, "source_list");
    const int rows = (7 + c.columns - 1) / c.columns;
    EXPECT_NEAR(list->property("contentHeight").toDouble(),
                std::max(list->height(), rows * (tile_height + 12) - 12), 1e-3);
    EXPECT_EQ(list->width(), c.card.width() - 40);
    // The options row stands at the card's bottom padding, the list fills what is left.
    QRectF options = o.scene.rect(child(o.dialog, "share_options"));
    EXPECT_EQ(options.bottom(), card.bottom() - 20);
    EXPECT_EQ(o.scene.rect(list).bottom(), options.top() - 14);
  }
}

TEST_F(ShareDialog, WithoutSourcesTheShareButtonAndReturnDoNothing) {
  Opened o({1180, 760}, 0);
  o.scene.core.write_looking_for_sources(true);
  o.scene.settle(30);
  QQuickItem* status = child(o.dialog, "source_status");
  ASSERT_TRUE(status);
  EXPECT_EQ(text_of(status), "Looking what there is\u2026");
  QQuickItem* list = child(o.dialog, "source_list");
  EXPECT_EQ(status->mapToItem(list, QPointF(status->width() / 2, status->height() / 2)),
            QPointF(list->width() / 2, list->height() / 2));
  o.scene.core.write_looking_for_sources(false);
  o.scene.settle(30);
  EXPECT_EQ(text_of(status), "There's nothing to share.");

  QQuickItem* share = child(o.dialog, "share_button");
  EXPECT_FALSE(share->isEnabled());
  EXPECT_EQ(share->property("color").value<QColor>(), QColor("#282b37"));
  EXPECT_EQ(child(share, "label")->property("color").value<QColor>(), QColor("#7b8196"));
  o.scene.click(share);
  press(accessible(share));
  o.scene.key(Qt::Key_Return);
  EXPECT_EQ(o.scene.log.take(), std::vector<std::string>{});
  // The first row brings the button to life and the status line goes.
  o.scene.core.share_sources()->replace_all({{"Screen 1", "1920 \u00d7 1080, main", {}}});
  o.scene.settle(30);
  EXPECT_FALSE(child(o.dialog, "source_status"));
  EXPECT_TRUE(share->isEnabled());
  o.scene.click(share);
  press(accessible(share));
  EXPECT_EQ(o.scene.log.take(), std::vector<std::string>(2, "start_share"));
}

TEST_F(ShareDialog, KeysCloseAndShareOnlyWhatWasPicked) {
  Opened o({1180, 760}, 3);
  // The dialog has the keys as soon as it opens.
  EXPECT_EQ(o.scene.window()->activeFocusItem(), o.dialog);
  o.scene.key(Qt::Key_Escape);
  EXPECT_EQ(o.scene.log.take(), std::vector<std::string>{"close_share_dialog"});
  // The core's guess of a row is no choice of the user's: Return leaves it alone.
  o.scene.key(Qt::Key_Return);
  EXPECT_EQ(o.scene.log.take(), std::vector<std::string>{});
  o.scene.click(o.tile(2));
  EXPECT_EQ(o.scene.core.chosen_source(), 2);
  EXPECT_TRUE(o.tile(2)->property("selected").toBool());
  EXPECT_FALSE(o.tile(0)->property("selected").toBool());
  o.scene.key(Qt::Key_Return);
  EXPECT_EQ(o.scene.log.take(), std::vector<std::string>{"start_share"});
  // The focused Share button takes Space and Return; Escape still reaches the dialog.
  QQuickItem* share = child(o.dialog, "share_button");
  share->forceActiveFocus(Qt::TabFocusReason);
  o.scene.key(Qt::Key_Space);
  o.scene.key(Qt::Key_Return);
  o.scene.key(Qt::Key_Escape);
  EXPECT_EQ(o.scene.log.take(),
            (std::vector<std::string>{"start_share", "start_share", "close_share_dialog"}));
  EXPECT_EQ(share->property("border").value<QObject*>()->property("width").toInt(), 2);
  // A double click picks the tile and shares it at once.
  QTest::mouseDClick(o.scene.window(), Qt::LeftButton, {}, o.scene.centre(o.tile(1)));
  o.scene.settle(30);
  EXPECT_EQ(o.scene.core.chosen_source(), 1);
  EXPECT_EQ(o.scene.log.take().back(), "start_share");
}

TEST_F(ShareDialog, ClicksInsideTheCardStayAndTheBackdropCloses) {
  Opened o({1180, 760}, 1);
  QRectF card = o.scene.rect(child(o.dialog, "share_card"));
  o.scene.click(QPoint(card.x() + 5, card.y() + card.height() / 2));
  o.scene.click(o.scene.centre(child(o.dialog, "share_title")));
  EXPECT_EQ(o.scene.log.take(), std::vector<std::string>{});
  o.scene.click(QPoint(card.x() - 5, card.y() + 5));
  o.scene.click(child(o.dialog, "share_close"));
  EXPECT_EQ(o.scene.log.take(), std::vector<std::string>(2, "close_share_dialog"));
}

TEST_F(ShareDialog, ChoicesGoToTheCoreAndShowWhatItSets) {
  Opened o({1180, 760}, 2);
  EXPECT_EQ(text_of(child(o.dialog, "share_title")), "Share your screen");
  o.scene.core.write_share_title("Screen 1");
  o.scene.core.write_sharing(true);
  o.scene.core.write_share_fps_choice(1);
  o.scene.core.write_share_mbps_choice(2);
  o.scene.settle(30);
  EXPECT_EQ(text_of(child(o.dialog, "share_title")), "Share something else");
  QQuickItem* fps = child(o.dialog, "fps_choice");
  QQuickItem* mbps = child(o.dialog, "mbps_choice");
  EXPECT_EQ(fps->property("selected").toInt(), 1);
  EXPECT_EQ(mbps->property("selected").toInt(), 2);
  // Options are the repeaters' rows: pick "120" and "40".
  std::vector<QQuickItem*> fps_options, mbps_options;
  for (auto* c : fps->childItems())
    if (c->property("is_selected").isValid())
      fps_options.push_back(c);
  for (auto* c : mbps->childItems())
    if (c->property("is_selected").isValid())
      mbps_options.push_back(c);
  ASSERT_EQ(fps_options.size(), 3u);
  ASSERT_EQ(mbps_options.size(), 4u);
  o.scene.click(fps_options[2]);
  o.scene.click(mbps_options[3]);
  QQuickItem* sound = child(o.dialog, "sound_box");
  o.scene.click(sound);
  EXPECT_EQ(o.scene.log.take(), (std::vector<std::string>{"set_share_fps(2)", "set_share_mbps(3)",
                                                          "set_share_sound(true)"}));
  // The box shows the core's setting, and keeps following it after the click.
  EXPECT_FALSE(sound->property("checked").toBool());
  o.scene.core.write_share_sound(true);
  o.scene.settle(30);
  EXPECT_TRUE(sound->property("checked").toBool());
  o.scene.click(sound);
  EXPECT_EQ(o.scene.log.take(), std::vector<std::string>{"set_share_sound(false)"});
  // The check box is at the bottom of the options row, the Share button at its right end.
  QRectF row = o.scene.rect(child(o.dialog, "share_options"));
  QRectF share = o.scene.rect(child(o.dialog, "share_button"));
  EXPECT_EQ(o.scene.rect(sound).bottom(), row.bottom());
  EXPECT_EQ(share.size(), QSizeF(120, 38));
  EXPECT_EQ(share.right(), row.right());
  EXPECT_EQ(share.bottom(), row.bottom());
  // A tile without a picture shows the monitor icon, centred in its frame, and a long title
  // is cut short inside the tile.
  QQuickItem* tile = child(o.dialog, "source_tile_1");
  QQuickItem* icon = child(tile, "source_icon");
  QQuickItem* frame = child(tile, "picture_frame");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->mapToItem(frame, QPointF(13, 13)),
            QPointF(frame->width() / 2, frame->height() / 2));
  QQuickItem* name = child(tile, "source_name");
  EXPECT_TRUE(name->property("truncated").toBool());
  EXPECT_EQ(name->width(), tile->width() - 16);
  EXPECT_EQ(accessible(tile)->text(QAccessible::Name).toStdString(),
            text_of(name) + ", 800 \u00d7 600");
  o.scene.save("dialog_share");
}

// A picture of one colour, as the core makes them from the listing's pixels.
QImage picture(QSize size, QColor colour) {
  QImage image(size, QImage::Format_RGBA8888);
  image.fill(colour);
  return image;
}

TEST_F(ShareDialog, TilesShowTheirPicturesWithRoundedCorners) {
  Opened o({1180, 760}, 3);
  QQuickItem* tile = o.tile(0);
  QQuickItem* frame = child(tile, "picture_frame");
  ASSERT_TRUE(tile && frame);
  ASSERT_TRUE(child(tile, "source_icon"));

  // A picture exactly as wide and high as the frame arrives for row 0, so that it reaches the
  // frame's corners, and a square one for row 1; row 2 keeps none.
  auto rows = o.scene.core.share_sources();
  auto set_picture = [&](int row, QImage image) {
    rooms::ShareSourceItem item = rows->row(row);
    item.picture = image;
    rows->set_row(row, item);
    o.scene.settle(30);
  };
  const QSize frame_size = QSizeF(frame->width(), frame->height()).toSize();
  set_picture(0, picture(frame_size, QColor("#e0a458")));
  set_picture(1, picture({100, 100}, QColor("#4fc3a1")));
  EXPECT_FALSE(child(tile, "source_icon"));
  EXPECT_TRUE(child(o.tile(2), "source_icon"));

  QImage shot = o.scene.window()->grabWindow();
  auto at = [&](QQuickItem* item, QPointF p) {
    const QPointF s = item->mapToScene(p);
    return shot.pixelColor(int(std::floor(s.x())), int(std::floor(s.y())));
  };
  const QPointF middle(frame->width() / 2, frame->height() / 2);
  EXPECT_EQ(at(frame, middle), QColor("#e0a458"));
  // The picture fills the frame, and its corners are rounded off in the tile's colour.
  EXPECT_EQ(at(frame, QPointF(1, middle.y())), QColor("#e0a458"));
  EXPECT_EQ(at(frame, QPointF(frame->width() - 2, middle.y())), QColor("#e0a458"));
  const double w = frame->width(), h = frame->height();
  for (QPointF corner :
       {QPointF(0.3, 0.3), QPointF(w - 0.3, 0.3), QPointF(0.3, h - 0.3), QPointF(w - 0.3, h - 0.3)})
    EXPECT_EQ(at(frame, corner), colour_of(tile)) << corner.x() << ", " << corner.y();
  // The square picture is letter-boxed: the frame's background beside it, the picture in the
  // middle.
  QQuickItem* frame1 = child(o.tile(1), "picture_frame");
  EXPECT_EQ(at(frame1, QPointF(frame1->width() / 2, frame1->height() / 2)), QColor("#4fc3a1"));
  EXPECT_EQ(at(frame1, QPointF(4, frame1->height() / 2)), QColor("#0c0d11"));
  o.scene.save("share_dialog_pictures");

  // A newer picture of the same row replaces the first.
  set_picture(0, picture(frame_size, QColor("#7c8cff")));
  shot = o.scene.window()->grabWindow();
  EXPECT_EQ(at(frame, middle), QColor("#7c8cff"));
}

} // namespace
