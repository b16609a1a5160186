#include "ui/design/VudavFocusFollower.h"

#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtCore/QScopedValueRollback>
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <algorithm>
#include <cmath>
#include <utility>

namespace corvel {

namespace {

bool isFlickableItem(const QQuickItem *item)
{
    return item && item->inherits("QQuickFlickable");
}

qreal flickableMeasure(const QObject *object, const char *name)
{
    return object->property(name).toReal();
}

} // namespace

VudavFocusFollower::VudavFocusFollower(QObject *parent) : QObject(parent) {}

void VudavFocusFollower::setFlickable(QQuickItem *flickable)
{
    if (m_flickable == flickable)
        return;
    for (QMetaObject::Connection *connection : { &m_windowConnection, &m_resizeConnection, &m_scrollConnection })
        if (*connection)
            disconnect(*connection);
    m_flickable = flickable;
    m_watched = nullptr;
    if (m_flickable) {
        m_windowConnection = connect(m_flickable, &QQuickItem::windowChanged, this, &VudavFocusFollower::followWindow);
        // Flickable's class is not public API: its signals are reached by name.
        m_resizeConnection = connect(m_flickable, SIGNAL(contentHeightChanged()), this, SLOT(contentResized()));
        m_scrollConnection = connect(m_flickable, SIGNAL(contentYChanged()), this, SLOT(contentScrolled()));
    }
    followWindow();
    Q_EMIT flickableChanged();
}

void VudavFocusFollower::setMargin(qreal margin)
{
    if (qFuzzyCompare(m_margin, margin))
        return;
    m_margin = margin;
    Q_EMIT marginChanged();
}

void VudavFocusFollower::setFollowsLayout(bool follows)
{
    if (m_followsLayout == follows)
        return;
    m_followsLayout = follows;
    if (!follows)
        m_watched = nullptr;
    Q_EMIT followsLayoutChanged();
}

void VudavFocusFollower::followWindow()
{
    QQuickWindow *window = m_flickable ? m_flickable->window() : nullptr;
    if (window == m_window)
        return;
    if (m_focusConnection)
        disconnect(m_focusConnection);
    m_window = window;
    if (m_window)
        m_focusConnection = connect(m_window, &QQuickWindow::activeFocusItemChanged, this, &VudavFocusFollower::focusMoved);
}

void VudavFocusFollower::focusMoved()
{
    if (!m_window)
        return;
    QQuickItem *item = m_window->activeFocusItem();
    const QPointer<QQuickItem> last = std::exchange(m_lastFocus, item);
    // The focus given back to what holds the item that had it (a button gone
    // disabled while it works) is no move of the user's: the place stays,
    // and the control it fell from still marks it.
    if (item && last && item->isAncestorOf(last))
        return;
    // A press gives the focus to what lies under the pointer, in sight
    // already: moved, the text pressed (a selection begun at the last lines
    // of a long block) would slide away under the drag.
    if (QGuiApplication::mouseButtons() == Qt::NoButton && !m_inPlace) {
        // An item that takes the focus has been laid out already.
        bringIntoSight(item, false);
    }
    watch(item);
}

void VudavFocusFollower::watch(QQuickItem *item)
{
    const std::optional<Span> span = m_followsLayout && item ? spanOf(item) : std::nullopt;
    m_watched = span ? item : nullptr;
    if (span) {
        m_watchedTop = span->top;
        m_watchedInSight = wholeInSight(*span);
    }
}

void VudavFocusFollower::contentResized()
{
    if (!m_watched || m_keepPending)
        return;
    // The layout that changed the content's height places its items at
    // the next polish; the look waits for the event loop's next turn.
    m_keepPending = true;
    QMetaObject::invokeMethod(this, &VudavFocusFollower::keepWatchedInSight, Qt::QueuedConnection);
}

void VudavFocusFollower::contentScrolled()
{
    if (!m_watched)
        return;
    const std::optional<Span> span = spanOf(m_watched);
    if (!span)
        return;
    // A watched item that moved in the content was moved by its layout. The
    // flickable then puts its position back at its end as its content
    // shrinks, which is no scroll past the item: that is judged once the
    // layout has settled. Any other scroll is the person's, even one landing
    // before the view has looked, and what they now see is what counts.
    const bool moved = std::abs(span->top - m_watchedTop) > 0.5;
    if (moved && std::abs(flickableMeasure(m_flickable, "contentY") - endPosition()) <= 0.5) {
        contentResized();
    } else {
        m_watchedTop = span->top;
        m_watchedInSight = wholeInSight(*span);
    }
}

void VudavFocusFollower::keepWatchedInSight()
{
    m_keepPending = false;
    if (!m_watched || !m_flickable)
        return;
    settleLayouts(m_watched);
    // A person flicking the view is where they chose to be.
    if (m_watchedInSight && m_watched->isVisible() && !m_flickable->property("moving").toBool()) {
        // Where the layout put it now: the scroll that follows is a scroll.
        if (const std::optional<Span> span = spanOf(m_watched))
            m_watchedTop = span->top;
        bringIntoSight(m_watched, false);
    }
    watch(m_watched);
}

bool VudavFocusFollower::reveal(QQuickItem *item)
{
    return bringIntoSight(item, true);
}

void VudavFocusFollower::focusInPlace(QQuickItem *item)
{
    if (!item)
        return;
    const QScopedValueRollback<bool> inPlace(m_inPlace, true);
    item->forceActiveFocus();
}

// Layouts place their items at the next polish: an item made a moment ago
// (a row of a list that just loaded) is placed now, outermost first, so it
// is measured where it will be drawn.
void VudavFocusFollower::settleLayouts(QQuickItem *item) const
{
    QList<QQuickItem *> chain;
    for (QQuickItem *ancestor = item; ancestor && ancestor != m_flickable; ancestor = ancestor->parentItem())
        chain.prepend(ancestor);
    for (QQuickItem *link : std::as_const(chain))
        link->ensurePolished();
}

bool VudavFocusFollower::bringIntoSight(QQuickItem *item, bool settle)
{
    if (!m_flickable || !item || !m_flickable->isVisible())
        return false;

    if (settle)
        settleLayouts(item);
    const std::optional<Span> span = spanOf(item);
    if (!span)
        return false;
    const qreal viewport = m_flickable->height();
    const qreal minimum = flickableMeasure(m_flickable, "originY") - flickableMeasure(m_flickable, "topMargin");
    const qreal maximum = endPosition();
    const qreal position = flickableMeasure(m_flickable, "contentY");
    const qreal wanted = revealedPosition(position, viewport, span->top, span->bottom, minimum, maximum, m_margin);
    if (!qFuzzyCompare(wanted, position))
        m_flickable->setProperty("contentY", wanted);
    return true;
}

std::optional<VudavFocusFollower::Span> VudavFocusFollower::spanOf(QQuickItem *item) const
{
    QQuickItem *content = m_flickable ? m_flickable->property("contentItem").value<QQuickItem *>() : nullptr;
    if (!content)
        return std::nullopt;

    // The part to show, in the content's coordinates: the item, cut to the
    // viewport of any scrolling view between it and this one, which keeps
    // the rest of the item in reach itself.
    const QRectF itemRect = content->mapRectFromItem(item, QRectF(0, 0, item->width(), item->height()));
    qreal top = itemRect.top();
    qreal bottom = itemRect.bottom();
    QQuickItem *ancestor = item->parentItem();
    while (ancestor && ancestor != content) {
        if (isFlickableItem(ancestor)) {
            const QRectF inner = content->mapRectFromItem(ancestor, QRectF(0, 0, ancestor->width(), ancestor->height()));
            top = std::clamp(top, inner.top(), inner.bottom());
            bottom = std::clamp(bottom, top, inner.bottom());
        }
        ancestor = ancestor->parentItem();
    }
    if (ancestor != content)
        return std::nullopt;
    return Span{ top, bottom };
}

// The position that shows the content's end.
qreal VudavFocusFollower::endPosition() const
{
    return flickableMeasure(m_flickable, "originY") + flickableMeasure(m_flickable, "contentHeight")
            + flickableMeasure(m_flickable, "bottomMargin") - m_flickable->height();
}

// Seen whole, or, for a span taller than the view, from its top.
bool VudavFocusFollower::wholeInSight(const Span &span) const
{
    const qreal position = flickableMeasure(m_flickable, "contentY");
    const qreal viewport = m_flickable->height();
    if (span.top < position - 0.5 || span.top > position + viewport)
        return false;
    return span.bottom <= position + viewport + 0.5 || span.bottom - span.top > viewport;
}

qreal VudavFocusFollower::revealedPosition(qreal position, qreal viewport, qreal top, qreal bottom, qreal minimum,
                                           qreal maximum, qreal margin)
{
    if (viewport <= 0)
        return position;
    // A span taller than the view that fills a good part of it already is
    // being read (a long code block the focus lands in): it stays, as a short
    // one in sight does. Moved to show its top, it jumped away from the place
    // read.
    const qreal shown = std::min(bottom, position + viewport) - std::max(top, position);
    if (bottom - top > viewport && shown >= viewport / 4)
        return std::clamp(position, minimum, std::max(minimum, maximum));
    // Near an edge the margin would not fit beside a tall item: keep what fits.
    const qreal room = std::max<qreal>(0, std::min(margin, (viewport - (bottom - top)) / 2));
    qreal wanted = position;
    if (bottom - top + 2 * room > viewport || top - room < position)
        wanted = top - room;
    else if (bottom + room > position + viewport)
        wanted = bottom + room - viewport;
    return std::clamp(wanted, minimum, std::max(minimum, maximum));
}

} // namespace corvel
