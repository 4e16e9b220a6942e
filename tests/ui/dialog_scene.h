// Helpers for the dialogs on the real main window: items inside one dialog by object name,
// the item that has the keyboard focus, and the accessibility node of an item.
#pragma once

#include "tests/ui/main_window_scene.h"

#include <QAccessible>
#include <string>

namespace tarvi_test {

// The first item named `name` below `item` (depth first), or nullptr.
inline QQuickItem* child(QQuickItem* item, const char* name) {
  if (!item)
    return nullptr;
  for (auto* c : item->childItems()) {
    if (c->objectName() == name)
      return c;
    if (auto* found = child(c, name))
      return found;
  }
  return nullptr;
}

// The text input inside a TextField.
inline QQuickItem* input_of(QQuickItem* field) {
  return child(field, "input");
}

inline std::string text_of(QQuickItem* item) {
  return item ? item->property("text").toString().toStdString() : std::string("<none>");
}

inline bool enabled(QAccessibleInterface* node) {
  return node && !node->state().disabled;
}

} // namespace tarvi_test
