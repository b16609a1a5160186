#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickItem>

class QQuickWindow;

namespace corvel {

/**
 * Keeps the keyboard focus in sight inside one vertically scrolling view.
 * When the window's active focus moves to an item inside the view's content
 * (Tab, a shortcut, a field that takes the focus), the view scrolls just far
 * enough to show that item with a small margin; an item already in sight
 * leaves the view where it is. Without it, Tab walks on to controls below
 * the view's edge and the person loses track of where the focus went.
 *
 * VudavScrollView holds one for its own flickable; a screen with a plain
 * Flickable or ListView of focusable rows places one beside it:
 *
 *   VudavFocusFollower { flickable: list }
 *
 * `reveal(item)` scrolls the same way on request, for an item that should
 * show without taking the focus (the open chat of a long list).
 */
class VudavFocusFollower : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /** @brief The Flickable (or ListView, or a ScrollView's flickable) that scrolls. */
    Q_PROPERTY(QQuickItem *flickable READ flickable WRITE setFlickable NOTIFY flickableChanged)
    /** @brief The room kept between a revealed item and the view's edge. */
    Q_PROPERTY(qreal margin READ margin WRITE setMargin NOTIFY marginChanged)

public:
    explicit VudavFocusFollower(QObject *parent = nullptr);

    QQuickItem *flickable() const { return m_flickable; }
    void setFlickable(QQuickItem *flickable);
    qreal margin() const { return m_margin; }
    void setMargin(qreal margin);

    // Scrolls the flickable so `item`, inside its content, shows; false when
    // the item is not inside it. An item inside a nested scrolling view
    // brings that inner view's part of it into sight.
    Q_INVOKABLE bool reveal(QQuickItem *item);

    // The content position that shows the span [top, bottom] (content
    // coordinates) in a viewport `viewport` tall now at `position`, within
    // [minimum, maximum]. Only as far as needed: a span in sight keeps the
    // position; a span taller than the viewport shows its top.
    static qreal revealedPosition(qreal position, qreal viewport, qreal top, qreal bottom, qreal minimum,
                                  qreal maximum, qreal margin);

Q_SIGNALS:
    void flickableChanged();
    void marginChanged();

private:
    void followWindow();
    void focusMoved();
    bool bringIntoSight(QQuickItem *item, bool settleLayouts);

    QPointer<QQuickItem> m_flickable;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_windowConnection;
    QMetaObject::Connection m_focusConnection;
    // Where the focus was, to tell a move to another item from the focus
    // falling back to a container when its item went disabled or away.
    QPointer<QQuickItem> m_lastFocus;
    qreal m_margin = 8;
};

} // namespace corvel
