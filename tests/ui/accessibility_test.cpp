// What assistive technology reads of the real main window through Qt's accessibility
// interface: disabled controls say so, a channel row's default action opens it, no action is
// listed twice, the focus leaves the hidden server page on log-out, and hidden pages are not
// in the tree.
#include "tests/ui/dialog_scene.h"

#include <set>

namespace {

using namespace tarvi_test;

class Accessibility : public QmlTest {};

// Every node of the window's tree.
std::vector<QAccessibleInterface*> window_tree(MainWindowScene& scene) {
  std::vector<QAccessibleInterface*> all;
  collect(QAccessible::queryAccessibleInterface(scene.window()), all);
  return all;
}

std::vector<std::string> names_in_tree(MainWindowScene& scene) {
  std::vector<std::string> names;
  for (auto* node : window_tree(scene))
    names.push_back(node->text(QAccessible::Name).toStdString());
  return names;
}

bool in_tree(MainWindowScene& scene, const std::string& name) {
  auto names = names_in_tree(scene);
  return std::find(names.begin(), names.end(), name) != names.end();
}

QAccessibleInterface* node_of(QQuickItem* item) {
  return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
}

TEST_F(Accessibility, TheFormIsDisabledWhileConnecting) {
  MainWindowScene scene;
  auto form_nodes = [&] {
    std::vector<QAccessibleInterface*> nodes{node_of(scene.find("login_button"))};
    for (const char* field : {"server_field", "name_field"})
      nodes.push_back(node_of(input_of(scene.find(field))));
    // The password field is read through its stand-in, which hides the clear text.
    nodes.push_back(node_of(child(scene.find("password_field"), "password_input")));
    return nodes;
  };
  for (bool connecting : {true, false}) {
    SCOPED_TRACE(connecting);
    scene.core.write_connecting(connecting);
    scene.settle();
    for (auto* node : form_nodes()) {
      ASSERT_TRUE(node);
      EXPECT_EQ(bool(node->state().disabled), connecting)
          << node->text(QAccessible::Name).toStdString();
      EXPECT_EQ(bool(node->state().focusable), !connecting);
    }
  }
  // The second button turns into "Cancel" and stays usable.
  scene.core.write_connecting(true);
  scene.settle();
  EXPECT_TRUE(enabled(node_of(child(scene.find("mode_button"), "action"))));
}

TEST_F(Accessibility, AChannelRowsDefaultActionOpensIt) {
  MainWindowScene scene;
  scene.log_in();
  std::vector<QAccessibleInterface*> tabs;
  for (auto* node : window_tree(scene))
    if (node->role() == QAccessible::PageTab)
      tabs.push_back(node);
  ASSERT_EQ(tabs.size(), 3u);
  QAccessibleActionInterface* actions = tabs[1]->actionInterface();
  ASSERT_TRUE(actions);
  ASSERT_FALSE(actions->actionNames().isEmpty());
  EXPECT_EQ(actions->actionNames().first(), QAccessibleActionInterface::pressAction());
  actions->doAction(actions->actionNames().first());
  scene.settle();
  EXPECT_EQ(scene.log.take(), std::vector<std::string>{"select_room(1)"});
}

TEST_F(Accessibility, NoNodeListsAnActionTwice) {
  // The log-in page, and the server page with a voice room, a share and a watched stage.
  MainWindowScene scene;
  auto check = [&](const char* state) {
    SCOPED_TRACE(state);
    int buttons = 0;
    for (auto* node : window_tree(scene)) {
      auto* actions = node->actionInterface();
      if (!actions)
        continue;
      const QStringList names = actions->actionNames();
      const std::set<QString> once(names.begin(), names.end());
      EXPECT_EQ(once.size(), std::size_t(names.size()))
          << node->text(QAccessible::Name).toStdString() << ": " << names.join(",").toStdString();
      if (node->role() == QAccessible::Button) {
        ++buttons;
        EXPECT_EQ(names.value(0), QAccessibleActionInterface::pressAction())
            << node->text(QAccessible::Name).toStdString();
      }
    }
    EXPECT_GT(buttons, 1);
  };
  check("logged out");
  scene.log_in();
  scene.add_voice_rooms(true);
  scene.core.write_share_title("Screen 1");
  scene.core.write_sharing(true);
  scene.core.write_watched_name("bob");
  scene.core.write_watched_has_sound(true);
  scene.core.write_watching(true);
  scene.settle();
  check("watching");
}

TEST_F(Accessibility, LoggingOutGivesTheFocusToTheLoginPage) {
  MainWindowScene scene;
  scene.log_in();
  QQuickItem* log_out = scene.find("log_out_button");
  log_out->forceActiveFocus();
  scene.settle();
  ASSERT_TRUE(log_out->hasActiveFocus());

  scene.core.write_logged_in(false);
  scene.settle();
  QQuickItem* focused = scene.window()->activeFocusItem();
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused, input_of(scene.find("server_field")));
  EXPECT_TRUE(focused->isVisible());
  // Keys now reach the form, not the hidden button.
  scene.type("x");
  EXPECT_TRUE(scene.log.take().empty());
  EXPECT_TRUE(scene.core.server_address().endsWith("x"));
}

TEST_F(Accessibility, HiddenPagesAreNotInTheTree) {
  MainWindowScene scene;
  scene.log_in();
  scene.add_voice_rooms(true);
  EXPECT_TRUE(in_tree(scene, "Message #general"));
  EXPECT_FALSE(in_tree(scene, "Stop watching"));
  EXPECT_FALSE(in_tree(scene, "Log in"));

  scene.core.write_watched_name("bob");
  scene.core.write_watching(true);
  scene.settle();
  EXPECT_TRUE(in_tree(scene, "Stop watching"));

  // Logged out: the server page lives on behind the log-in page, out of every reader's reach.
  scene.core.write_logged_in(false);
  scene.settle();
  EXPECT_TRUE(in_tree(scene, "Log in"));
  for (const char* stale : {"Message #general", "Stop watching", "Log out", "general", "Lounge"})
    EXPECT_FALSE(in_tree(scene, stale)) << stale;
  // Every node reached from the window is one a person can see.
  for (auto* node : window_tree(scene))
    EXPECT_FALSE(node->state().invisible) << node->text(QAccessible::Name).toStdString();
}

} // namespace
