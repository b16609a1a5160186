#pragma once

#include <QtCore/QObject>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace corvel {

/**
 * Page Up and Page Down for what scrolls: Qt Quick's lists and scroll views
 * leave them unanswered. A page is what the view shows, less a little kept
 * in sight of the page before; a view pages no further than its ends.
 *
 *   Keys.onPressed: (event) => {
 *       const pages = VudavPageKeys.pages(event.key, event.modifiers)
 *       if (pages !== 0)
 *           event.accepted = VudavPageKeys.scroll(list, pages)
 *   }
 */
class VudavPageKeys : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // What stays in sight of the page before.
    static constexpr double kept = 40;

    using QObject::QObject;

    // 1 for a plain Page Down, -1 for a plain Page Up, else 0: with Ctrl or
    // Alt they are the window's. A field that selects with Shift passes the
    // modifiers without it.
    Q_INVOKABLE static int pages(int key, int modifiers);
    // Scrolls a Flickable (a list, a scroll view's content item) by `pages`
    // pages; false, and nothing moved, when it has nothing to scroll.
    Q_INVOKABLE static bool scroll(QQuickItem *flickable, int pages);
    // Where a view whose position may run from least to most, showing
    // `shown`, lands `pages` pages on from `position`.
    static double pagedPosition(double position, double shown, double least, double most, int pages);
};

} // namespace corvel
