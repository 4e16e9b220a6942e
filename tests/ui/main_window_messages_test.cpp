// The message list: it follows new messages while the user is at its bottom, stays put once
// the user has scrolled up, keeps the rows in view in place when older ones are put in front,
// reveals a row on request and asks for older history near its top.
#include "tests/ui/main_window_scene.h"

#include <QDesktopServices>
#include <QMetaObject>
#include <QUrl>

namespace {

using tarvi_test::MainWindowScene;
using tarvi_test::message;
using tarvi_test::QmlTest;
namespace rooms = tarvi_client::rooms;

class MainWindowMessages : public QmlTest {};

std::vector<rooms::MessageItem> numbered(int from, int to) {
  std::vector<rooms::MessageItem> out;
  for (int i = from; i < to; ++i)
    out.push_back(message("ada", QString("message %1").arg(i), i % 3 == 0));
  return out;
}

struct List {
  QQuickItem* view;
  qreal get(const char* name) const { return view->property(name).toReal(); }
  // Content beyond the view's bottom edge.
  qreal below() const {
    return get("contentHeight") + get("originY") - get("contentY") - view->height();
  }
  void scroll_to(qreal y) { view->setProperty("contentY", get("originY") + y); }
  // The window y of the row that shows a text, or -1 while it is not made.
  qreal row_y(MainWindowScene& scene, const QString& text) {
    for (QQuickItem* row : view->property("contentItem").value<QQuickItem*>()->childItems())
      if (row->property("text").toString() == text)
        return scene.rect(row).y();
    return -1;
  }
};

TEST_F(MainWindowMessages, FollowsNewMessagesOnlyWhileAtTheBottom) {
  MainWindowScene scene;
  scene.log_in();
  List list{scene.find("message_list")};
  scene.core.messages()->replace_all(numbered(0, 60));
  scene.core.scroll_messages_to_bottom();
  scene.settle();
  EXPECT_NEAR(list.below(), 0, 1);
  EXPECT_TRUE(scene.core.stick_to_bottom());

  scene.core.messages()->append(message("bob", "a new one", true));
  scene.core.keep_messages_at_bottom();
  scene.settle();
  EXPECT_NEAR(list.below(), 0, 1);
  EXPECT_GT(list.row_y(scene, "a new one"), 0);

  // 2 px short of the end still sticks; 3 px does not, and new messages leave the view alone.
  list.scroll_to(list.get("contentY") - list.get("originY") - 2);
  scene.settle();
  EXPECT_TRUE(scene.core.stick_to_bottom());
  scene.settle();
  list.scroll_to(list.get("contentY") - list.get("originY") - 3);
  scene.settle();
  EXPECT_FALSE(scene.core.stick_to_bottom());
  const qreal y = list.get("contentY");
  scene.core.messages()->append(message("bob", "another", true));
  scene.core.keep_messages_at_bottom();
  scene.settle();
  EXPECT_EQ(list.get("contentY"), y);
  EXPECT_GT(list.below(), 3);
  // The core reads the offset, 0 at the top and negative below, and the content height.
  EXPECT_DOUBLE_EQ(scene.core.message_list_offset(), list.get("originY") - y);
  EXPECT_DOUBLE_EQ(scene.core.message_list_height(), list.get("contentHeight"));
  // A value written from outside does not move the list; it is answered with the real one.
  scene.core.write_message_list_offset(-5);
  scene.settle();
  EXPECT_EQ(list.get("contentY"), y);
  EXPECT_DOUBLE_EQ(scene.core.message_list_offset(), list.get("originY") - y);

  // A message of the user's own brings the list back to the bottom when it arrives.
  scene.type("mine");
  scene.key(Qt::Key_Return);
  scene.core.messages()->append(message("ada", "mine", true));
  scene.core.keep_messages_at_bottom();
  scene.settle();
  EXPECT_NEAR(list.below(), 0, 1);
}

TEST_F(MainWindowMessages, OlderRowsInFrontKeepTheRowsInViewInPlace) {
  MainWindowScene scene;
  scene.log_in();
  List list{scene.find("message_list")};
  scene.core.messages()->replace_all(numbered(100, 160));
  scene.core.scroll_messages_to_bottom();
  scene.settle();
  list.scroll_to(600);
  scene.settle();
  ASSERT_FALSE(scene.core.stick_to_bottom());
  const QString watched = "message 140";
  list.scroll_to(600);
  const qreal before = list.row_y(scene, watched);
  ASSERT_GE(before, 0) << "the row is not in view";
  for (int i = 0; i < 20; ++i)
    scene.core.messages()->insert(static_cast<std::size_t>(i), numbered(80 + i, 81 + i)[0]);
  scene.settle();
  EXPECT_EQ(list.row_y(scene, watched), before);
}

TEST_F(MainWindowMessages, AsksForOlderHistoryNearTheTop) {
  MainWindowScene scene;
  scene.log_in();
  List list{scene.find("message_list")};
  scene.core.write_has_older_messages(true);
  // A history shorter than the view asks at once, and again as it grows.
  scene.core.messages()->replace_all(numbered(0, 3));
  scene.settle();
  auto fetches = [&] {
    int n = 0;
    for (auto& call : scene.log.take())
      n += call == "fetch_older_messages";
    return n;
  };
  EXPECT_GE(fetches(), 1);
  scene.core.messages()->replace_all(numbered(0, 80));
  scene.core.scroll_messages_to_bottom();
  scene.settle();
  fetches();
  // Far from the top nothing is asked; within one view height of it, it is.
  list.scroll_to(list.get("contentY") - list.get("originY") - 100);
  scene.settle();
  EXPECT_EQ(fetches(), 0);
  list.scroll_to(scene.find("message_list")->height() / 2);
  scene.settle();
  EXPECT_GE(fetches(), 1);
  // With no older history left nothing is asked, even at the very top.
  scene.core.write_has_older_messages(false);
  list.scroll_to(0);
  scene.settle();
  EXPECT_EQ(fetches(), 0);
}

TEST_F(MainWindowMessages, RevealsARowOnRequest) {
  MainWindowScene scene;
  scene.log_in();
  List list{scene.find("message_list")};
  scene.core.messages()->replace_all(numbered(0, 80));
  scene.core.scroll_messages_to_bottom();
  scene.settle();
  list.scroll_to(0);
  scene.settle();
  const qreal top = list.get("contentY");
  scene.core.scroll_message_into_view(80);
  scene.core.scroll_message_into_view(-1);
  scene.settle();
  EXPECT_EQ(list.get("contentY"), top);

  scene.core.scroll_message_into_view(50);
  scene.settle();
  const qreal y = list.row_y(scene, "message 50");
  const QRectF view = scene.rect(list.view);
  EXPECT_GE(y, view.top());
  EXPECT_LE(y, view.bottom());
  EXPECT_FALSE(scene.core.stick_to_bottom());
}

TEST_F(MainWindowMessages, PlaceholderShowsUntilTheFirstMessage) {
  MainWindowScene scene;
  scene.core.write_messages_loaded(false);
  scene.log_in();
  scene.core.write_messages_loaded(false);
  scene.settle();
  EXPECT_EQ(scene.find("message_placeholder")->property("text").toString(),
            QString::fromUtf8("Loading\u2026"));
  scene.core.write_messages_loaded(true);
  scene.settle();
  EXPECT_EQ(scene.find("message_placeholder")->property("text").toString(),
            "Nothing here yet. Say hello!");
  scene.core.messages()->append(message("ada", "first", true));
  scene.settle();
  EXPECT_FALSE(scene.exists("message_placeholder"));
}

// Stands in for the system's browser.
class Browser : public QObject {
  Q_OBJECT
public:
  std::vector<QString> opened;
public slots:
  void open(const QUrl& url) { opened.push_back(url.toString()); }
};

TEST_F(MainWindowMessages, OpensOnlyWhatTheCoreCallsAWebLink) {
  Browser browser;
  QDesktopServices::setUrlHandler("https", &browser, "open");
  QDesktopServices::setUrlHandler("file", &browser, "open");
  MainWindowScene scene;
  scene.log_in();
  scene.core.messages()->append(
      message("ada", "see <a href=\"https://example.org\">this</a>", true));
  scene.settle();
  QQuickItem* body = nullptr;
  for (QQuickItem* item : tarvi_test::descendants(scene.find("message_list")))
    if (item->property("text").toString().contains("href"))
      body = item;
  ASSERT_TRUE(body);
  for (const char* link : {"https://example.org", "file:///etc/passwd"})
    QMetaObject::invokeMethod(body, "linkActivated", Q_ARG(QString, link));
  scene.settle();
  EXPECT_EQ(scene.log.take(), (std::vector<std::string>{"is_link(https://example.org)",
                                                        "is_link(file:///etc/passwd)"}));
  EXPECT_EQ(browser.opened, std::vector<QString>{"https://example.org"});
  QDesktopServices::unsetUrlHandler("https");
  QDesktopServices::unsetUrlHandler("file");
}

} // namespace

#include "main_window_messages_test.moc"
