#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickItem>

#include <optional>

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
 * show without taking the focus (the open chat of a long list), and
 * `focusInPlace(item)` gives an item the focus without scrolling.
 *
 * With `followsLayout`, the focus is also kept in sight when the content's
 * layout moves it: text above the field being written in grows, and the
 * field would slide below the view's edge. Only a focus that was in sight
 * is followed, so a person who scrolled away from it is not pulled back.
 * A list that places its own rows (the chat) leaves it off.
 */
class VudavFocusFollower : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /** @brief The Flickable (or ListView, or a ScrollView's flickable) that scrolls. */
    Q_PROPERTY(QQuickItem *flickable READ flickable WRITE setFlickable NOTIFY flickableChanged)
    /** @brief The room kept between a revealed item and the view's edge. */
    Q_PROPERTY(qreal margin READ margin WRITE setMargin NOTIFY marginChanged)
    /** @brief Whether a focus the content's layout moves is kept in sight too. */
    Q_PROPERTY(bool followsLayout READ followsLayout WRITE setFollowsLayout NOTIFY followsLayoutChanged)

public:
    explicit VudavFocusFollower(QObject *parent = nullptr);

    QQuickItem *flickable() const { return m_flickable; }
    void setFlickable(QQuickItem *flickable);
    qreal margin() const { return m_margin; }
    void setMargin(qreal margin);
    bool followsLayout() const { return m_followsLayout; }
    void setFollowsLayout(bool follows);

    // Scrolls the flickable so `item`, inside its content, shows; false when
    // the item is not inside it. An item inside a nested scrolling view
    // brings that inner view's part of it into sight.
    Q_INVOKABLE bool reveal(QQuickItem *item);

    // Gives `item` the keyboard and leaves the view where it is: a control
    // that takes the focus as it arrives, which may be out of the part the
    // person reads, does not pull the view to itself.
    Q_INVOKABLE void focusInPlace(QQuickItem *item);

    // The content position that shows the span [top, bottom] (content
    // coordinates) in a viewport `viewport` tall now at `position`, within
    // [minimum, maximum]. Only as far as needed: a span in sight keeps the
    // position, and so does one taller than the viewport that fills a
    // quarter of it; any other span taller than the viewport shows its top.
    static qreal revealedPosition(qreal position, qreal viewport, qreal top, qreal bottom, qreal minimum,
                                  qreal maximum, qreal margin);

Q_SIGNALS:
    void flickableChanged();
    void marginChanged();
    void followsLayoutChanged();

private Q_SLOTS:
    void contentResized();
    void contentScrolled();

private:
    // A span of the content, in its coordinates.
    struct Span
    {
        qreal top = 0;
        qreal bottom = 0;
    };

    void followWindow();
    void focusMoved();
    bool bringIntoSight(QQuickItem *item, bool settle);
    void settleLayouts(QQuickItem *item) const;
    std::optional<Span> spanOf(QQuickItem *item) const;
    bool wholeInSight(const Span &span) const;
    qreal endPosition() const;
    void watch(QQuickItem *item);
    void keepWatchedInSight();

    QPointer<QQuickItem> m_flickable;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_windowConnection;
    QMetaObject::Connection m_focusConnection;
    QMetaObject::Connection m_resizeConnection;
    QMetaObject::Connection m_scrollConnection;
    // Where the focus was, to tell a move to another item from the focus
    // falling back to a container when its item went disabled or away.
    QPointer<QQuickItem> m_lastFocus;
    // The focus the layout may move (or the control it fell back from), its
    // top when last seen, and whether it was whole in sight then.
    QPointer<QQuickItem> m_watched;
    qreal m_watchedTop = 0;
    bool m_watchedInSight = false;
    bool m_keepPending = false;
    bool m_inPlace = false;
    qreal m_margin = 8;
    bool m_followsLayout = false;
};

} // namespace corvel
