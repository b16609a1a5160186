#pragma once

#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickItem>

class QWindow;

namespace corvel {

/**
 * An invisible item behind the window's root that makes the window itself
 * refuse to become smaller than the minimum content size, whenever the item
 * is in a window: at once, and again from the event loop, so a window the
 * item joins after its first update is reached too. On a screen whose free
 * area is smaller than that size the minimum is the free area, and it follows
 * the window to another screen and the screen's free area as it changes.
 */
class WorkspaceWindowMinSize : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

public:
    explicit WorkspaceWindowMinSize(QQuickItem *parent = nullptr);

    // Does nothing without a window.
    static void enforceMinSize(QWindow *window);
    // The least content size of the window on its screen.
    static QSize leastSize(const QWindow *window);

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;

private:
    void enforceNowAndQueued();
    void followScreen(QWindow *shown);

    QMetaObject::Connection m_windowScreen;
    QMetaObject::Connection m_screenArea;
};

} // namespace corvel
