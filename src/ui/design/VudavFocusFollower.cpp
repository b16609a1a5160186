#include "ui/design/VudavFocusFollower.h"

#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <algorithm>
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
    if (m_windowConnection)
        disconnect(m_windowConnection);
    m_flickable = flickable;
    if (m_flickable)
        m_windowConnection = connect(m_flickable, &QQuickItem::windowChanged, this, &VudavFocusFollower::followWindow);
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
    // disabled while it works) is no move of the user's: the place stays.
    if (item && last && item->isAncestorOf(last))
        return;
    // An item that takes the focus has been laid out already.
    bringIntoSight(item, false);
}

bool VudavFocusFollower::reveal(QQuickItem *item)
{
    return bringIntoSight(item, true);
}

bool VudavFocusFollower::bringIntoSight(QQuickItem *item, bool settleLayouts)
{
    if (!m_flickable || !item || !m_flickable->isVisible())
        return false;
    QQuickItem *content = m_flickable->property("contentItem").value<QQuickItem *>();
    if (!content)
        return false;

    // Layouts place their items at the next polish: an item made a moment
    // ago (a row of a list that just loaded) is placed now, outermost first,
    // so it is measured where it will be drawn.
    if (settleLayouts) {
        QList<QQuickItem *> chain;
        for (QQuickItem *ancestor = item; ancestor && ancestor != m_flickable; ancestor = ancestor->parentItem())
            chain.prepend(ancestor);
        for (QQuickItem *link : std::as_const(chain))
            link->ensurePolished();
    }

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
        return false;

    const qreal viewport = m_flickable->height();
    const qreal origin = flickableMeasure(m_flickable, "originY");
    const qreal minimum = origin - flickableMeasure(m_flickable, "topMargin");
    const qreal maximum = origin + flickableMeasure(m_flickable, "contentHeight")
            + flickableMeasure(m_flickable, "bottomMargin") - viewport;
    const qreal position = flickableMeasure(m_flickable, "contentY");
    const qreal wanted = revealedPosition(position, viewport, top, bottom, minimum, maximum, m_margin);
    if (!qFuzzyCompare(wanted, position))
        m_flickable->setProperty("contentY", wanted);
    return true;
}

qreal VudavFocusFollower::revealedPosition(qreal position, qreal viewport, qreal top, qreal bottom, qreal minimum,
                                           qreal maximum, qreal margin)
{
    if (viewport <= 0)
        return position;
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
