#pragma once
// The accessibility tree of the QML items as assistive technology should see it. Qt's own
// interfaces for Qt Quick items leave out what the window means:
// - a disabled item is reported enabled;
// - an item with both a role that implies an action and a handler of it lists the action
//   twice, and a tab lists "SetFocus" before the action that activates it, so the default
//   action only focuses;
// - items that are hidden (a page behind another, the stage while nothing is watched) stay
//   in the tree, where they can be found and pressed.
// These interfaces keep Qt's and mend the three.
namespace tarvi_client::app {

// Installs the interfaces for every Qt Quick item and window made from now on. Idempotent.
void install_accessible_items();

} // namespace tarvi_client::app
