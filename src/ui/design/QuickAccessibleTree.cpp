/*
 * Finds accessibility information by walking Qt Quick's object trees: texts come from an attached
 * object among an item's direct children, and the accessible parent from climbing the visual
 * parents.
 */
#include "ui/design/QuickAccessibleTree.h"

#include <QtGui/QAccessible>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <cstring>

namespace corvel::QuickAccessibleTree {

QObject *accessibleAttached(const QObject *item)
{
    // The class name must match exactly, and grandchildren are not searched.
    for (QObject *child : item->children())
        if (std::strcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child;
    return nullptr;
}

QString attachedText(const QObject *item, QAccessible::Text text)
{
    const QObject *attached = accessibleAttached(item);
    if (!attached)
        return QString();
    switch (text) {
    case QAccessible::Name:
        return attached->property("name").toString();
    case QAccessible::Description:
        return attached->property("description").toString();
    default:
        return QString();
    }
}

QAccessibleInterface *parentOf(const QQuickItem *item, bool (*counts)(const QQuickItem *))
{
    // Outside a window there is no content item, so the climb ends at the topmost parent and
    // yields null unless an ancestor counts.
    QQuickWindow *shownIn = item->window();
    QQuickItem *content = shownIn ? shownIn->contentItem() : nullptr;
    for (QQuickItem *up = item->parentItem(); up; up = up->parentItem()) {
        // Tested before `counts`, so the predicate is never asked about the content item.
        if (up == content)
            return QAccessible::queryAccessibleInterface(shownIn);
        if (counts(up))
            return QAccessible::queryAccessibleInterface(up);
    }
    return nullptr;
}

} // namespace corvel::QuickAccessibleTree
