#include "client/src/app/accessible_items.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qaccessiblequickview_p.h>
#include <QtQuick/private/qquickitem_p.h>

namespace tarvi_client::app {
namespace {

// The accessible items below `item` that are shown: a hidden item takes everything below it
// out of the tree; an item that is not accessible itself hands on its children.
void shown_children(QQuickItem* item, QList<QQuickItem*>& out) {
  for (QQuickItem* child : item->childItems()) {
    if (!child->isVisible())
      continue;
    if (QQuickItemPrivate::get(child)->isAccessible)
      out.push_back(child);
    else
      shown_children(child, out);
  }
}

QList<QQuickItem*> shown_children(QQuickItem* item) {
  QList<QQuickItem*> out;
  if (item)
    shown_children(item, out);
  return out;
}

QAccessibleInterface* child_at(const QList<QQuickItem*>& children, int index) {
  if (index < 0 || index >= children.size())
    return nullptr;
  return QAccessible::queryAccessibleInterface(children.at(index));
}

int index_in(const QList<QQuickItem*>& children, const QAccessibleInterface* iface) {
  if (!iface)
    return -1;
  auto* item = qobject_cast<QQuickItem*>(iface->object());
  return item ? static_cast<int>(children.indexOf(item)) : -1;
}

class Item final : public QAccessibleQuickItem {
public:
  using QAccessibleQuickItem::QAccessibleQuickItem;

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleQuickItem::state();
    if (!item()->isEnabled()) {
      s.disabled = true;
      s.focusable = false;
    }
    return s;
  }

  // Each action once, and the one that activates the item first: assistive technology takes
  // the first as the default.
  QStringList actionNames() const override {
    QStringList names = QAccessibleQuickItem::actionNames();
    names.removeDuplicates();
    const QString press = QAccessibleActionInterface::pressAction();
    if (names.removeAll(press) > 0)
      names.prepend(press);
    return names;
  }

  int childCount() const override { return static_cast<int>(shown_children(item()).size()); }
  QAccessibleInterface* child(int index) const override {
    return child_at(shown_children(item()), index);
  }
  int indexOfChild(const QAccessibleInterface* iface) const override {
    return index_in(shown_children(item()), iface);
  }
};

class Window final : public QAccessibleQuickWindow {
public:
  using QAccessibleQuickWindow::QAccessibleQuickWindow;

  int childCount() const override { return static_cast<int>(roots().size()); }
  QAccessibleInterface* child(int index) const override { return child_at(roots(), index); }
  int indexOfChild(const QAccessibleInterface* iface) const override {
    return index_in(roots(), iface);
  }

private:
  QList<QQuickItem*> roots() const {
    return shown_children(static_cast<QQuickWindow*>(object())->contentItem());
  }
};

// Answers for the most derived class name, so it comes before the toolkit's own factory,
// which answers only for the base classes.
QAccessibleInterface* make_interface(const QString& class_name, QObject* object) {
  if (!object || class_name != QLatin1String(object->metaObject()->className()))
    return nullptr;
  if (auto* window = qobject_cast<QQuickWindow*>(object))
    return new Window(window);
  if (auto* item = qobject_cast<QQuickItem*>(object)) {
    if (!QQuickItemPrivate::get(item)->isAccessible)
      return nullptr;
    return new Item(item);
  }
  return nullptr;
}

} // namespace

void install_accessible_items() {
  static const bool installed = (QAccessible::installFactory(make_interface), true);
  (void)installed;
}

} // namespace tarvi_client::app
