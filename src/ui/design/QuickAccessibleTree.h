#pragma once

#include <QtGui/QAccessible>
#include <QtCore/QString>

class QAccessibleInterface;
class QObject;
class QQuickItem;

namespace corvel::QuickAccessibleTree {

// The item's attached Accessible object, or null: it is not public API, and
// is known by its class name and read through its properties and signals.
QObject *accessibleAttached(const QObject *item);

// The name or description QML gave the item; empty for any other text, or
// without an Accessible.
QString attachedText(const QObject *item, QAccessible::Text text);

// The accessible of the nearest enclosing item that `counts`, as Qt Quick
// finds a parent; the window stands for its content item.
QAccessibleInterface *parentOf(const QQuickItem *item, bool (*counts)(const QQuickItem *));

} // namespace corvel::QuickAccessibleTree
