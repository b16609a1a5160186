#include "ui/design/VudavFocusRing.h"

#include <QtCore/QRectF>
#include <QtQuick/QQuickWindow>

namespace corvel {

namespace {

// Controls that mark their own focus: fields and text areas (a border),
// pickers and segmented controls (a border), check boxes and radio buttons
// (their box), and menu items (their highlight).
bool marksItsOwnFocus(const QQuickItem *item)
{
    return item->inherits("QQuickMenuItem") || item->inherits("QQuickCheckBox") || item->inherits("QQuickRadioButton");
}

} // namespace

VudavFocusRing::VudavFocusRing(QQuickItem *parent) : QQuickItem(parent)
{
    setVisible(false);
    setEnabled(false);
    setAcceptedMouseButtons(Qt::NoButton);
}

VudavFocusRing::~VudavFocusRing()
{
    forget();
}

void VudavFocusRing::setGap(qreal gap)
{
    if (qFuzzyCompare(m_gap, gap))
        return;
    m_gap = gap;
    polish();
    Q_EMIT gapChanged();
}

bool VudavFocusRing::marks(const QQuickItem *item)
{
    return item && item->inherits("QQuickAbstractButton") && !marksItsOwnFocus(item)
            && item->property("visualFocus").toBool();
}

void VudavFocusRing::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange)
        followWindow(value.window);
}

void VudavFocusRing::followWindow(QQuickWindow *window)
{
    if (window == m_window)
        return;
    if (m_focusConnection)
        disconnect(m_focusConnection);
    forget();
    m_window = window;
    if (!m_window)
        return;
    m_focusConnection = connect(m_window, &QQuickWindow::activeFocusItemChanged, this, &VudavFocusRing::focusMoved);
    // Above the screens and above the popups, which are drawn over them.
    if (parentItem() != m_window->contentItem())
        setParentItem(m_window->contentItem());
    focusMoved();
}

void VudavFocusRing::focusMoved()
{
    QQuickItem *item = m_window ? m_window->activeFocusItem() : nullptr;
    if (item != m_target) {
        forget();
        if (item && item->inherits("QQuickAbstractButton") && !marksItsOwnFocus(item))
            watch(item);
    }
    polish();
}

void VudavFocusRing::watch(QQuickItem *item)
{
    m_target = item;
    const auto moved = [this] { polish(); };
    // A click on the focused button takes its keyboard look away.
    m_watching << connect(item, SIGNAL(visualFocusChanged()), this, SLOT(schedule()));
    for (QQuickItem *link = item; link && link != parentItem(); link = link->parentItem()) {
        m_watching << connect(link, &QQuickItem::xChanged, this, moved);
        m_watching << connect(link, &QQuickItem::yChanged, this, moved);
        m_watching << connect(link, &QQuickItem::widthChanged, this, moved);
        m_watching << connect(link, &QQuickItem::heightChanged, this, moved);
        m_watching << connect(link, &QQuickItem::visibleChanged, this, moved);
        // Moved elsewhere in the tree: the chain is another one.
        m_watching << connect(link, &QQuickItem::parentChanged, this, [this] {
            QQuickItem *item = m_target;
            forget();
            if (item)
                watch(item);
            polish();
        });
    }
}

void VudavFocusRing::forget()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_watching))
        disconnect(connection);
    m_watching.clear();
    m_target.clear();
}

void VudavFocusRing::updatePolish()
{
    QQuickItem *item = m_target;
    bool shown = item && m_window && parentItem() && item->isVisible() && marks(item)
            && item == m_window->activeFocusItem();
    // A button scrolled out of its list's viewport is not ringed where it
    // lies hidden, over whatever the window shows there.
    if (shown) {
        QRectF seen = parentItem()->mapRectFromItem(item, QRectF(0, 0, item->width(), item->height()));
        for (QQuickItem *ancestor = item->parentItem(); ancestor && ancestor != parentItem(); ancestor = ancestor->parentItem())
            if (ancestor->clip())
                seen &= parentItem()->mapRectFromItem(ancestor, QRectF(0, 0, ancestor->width(), ancestor->height()));
        shown = !seen.isEmpty();
    }
    if (shown) {
        // The window's popups sit in an overlay made with the first of them.
        for (QQuickItem *sibling : parentItem()->childItems())
            if (sibling != this && sibling->inherits("QQuickOverlay") && sibling->z() >= z())
                setZ(sibling->z() + 1);
        const QRectF place = parentItem()->mapRectFromItem(item, QRectF(0, 0, item->width(), item->height()));
        setPosition(place.topLeft() - QPointF(m_gap, m_gap));
        setSize(place.size() + QSizeF(2 * m_gap, 2 * m_gap));
        const auto *background = item->property("background").value<QQuickItem *>();
        const qreal own = background ? background->property("radius").toReal() : 0;
        const qreal radius = own + m_gap;
        if (!qFuzzyCompare(radius, m_radius)) {
            m_radius = radius;
            Q_EMIT radiusChanged();
        }
    }
    const bool changed = shown != m_shown;
    m_shown = shown;
    setVisible(shown);
    if (changed)
        Q_EMIT targetChanged();
}

} // namespace corvel
