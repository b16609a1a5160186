#include "ui/design/VudavFocusRing.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QRectF>
#include <QtQuick/QQuickWindow>

namespace corvel {

namespace {

// The ring's room outside the control.
constexpr qreal ringGap = 3;

// Buttons, which draw no focus of their own. Fields and text areas, pickers
// and segmented controls mark theirs with a border and are no buttons; check
// boxes and radio buttons mark it on their box, menu items with their
// highlight.
bool ringable(const QQuickItem *item)
{
    return item->inherits("QQuickAbstractButton") && !item->inherits("QQuickMenuItem")
            && !item->inherits("QQuickCheckBox") && !item->inherits("QQuickRadioButton");
}

QRectF rectIn(const QQuickItem *to, const QQuickItem *item)
{
    return to->mapRectFromItem(item, QRectF(0, 0, item->width(), item->height()));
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

void VudavFocusRing::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange)
        followWindow(value.window);
}

// Watched on the application, not the window: a modal popup's own filter on
// the window takes the presses made inside it before a filter set earlier.
bool VudavFocusRing::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
        m_onKeyboard = true;
        break;
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        m_onKeyboard = false;
        if (m_targetFromKeyboard) {
            m_targetFromKeyboard = false;
            polish();
        }
        break;
    default:
        break;
    }
    return false;
}

void VudavFocusRing::followWindow(QQuickWindow *window)
{
    if (window == m_window)
        return;
    if (m_focusConnection)
        disconnect(m_focusConnection);
    forget();
    m_window = window;
    m_onKeyboard = false;
    if (!m_window)
        return;
    QCoreApplication::instance()->installEventFilter(this);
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
        m_targetFromKeyboard = false;
        if (item && ringable(item)) {
            watch(item);
            m_targetFromKeyboard = m_onKeyboard;
        }
    }
    polish();
}

void VudavFocusRing::watch(QQuickItem *item)
{
    m_target = item;
    // A click on the focused button takes its keyboard look away.
    m_watching << connect(item, SIGNAL(visualFocusChanged()), this, SLOT(schedule()));
    for (QQuickItem *link = item; link && link != parentItem(); link = link->parentItem()) {
        m_watching << connect(link, &QQuickItem::xChanged, this, &VudavFocusRing::schedule);
        m_watching << connect(link, &QQuickItem::yChanged, this, &VudavFocusRing::schedule);
        m_watching << connect(link, &QQuickItem::widthChanged, this, &VudavFocusRing::schedule);
        m_watching << connect(link, &QQuickItem::heightChanged, this, &VudavFocusRing::schedule);
        m_watching << connect(link, &QQuickItem::visibleChanged, this, &VudavFocusRing::schedule);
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
    QQuickItem *layer = parentItem();
    const bool focused = item && m_window && layer && item->isVisible() && item == m_window->activeFocusItem()
            && (item->property("visualFocus").toBool() || m_targetFromKeyboard);
    const QRectF place = focused ? rectIn(layer, item) : QRectF();
    // A button scrolled out of its list's viewport is not ringed where it
    // lies hidden, over whatever the window shows there.
    QRectF seen = place;
    for (QQuickItem *ancestor = focused ? item->parentItem() : nullptr; ancestor && ancestor != layer;
         ancestor = ancestor->parentItem())
        if (ancestor->clip())
            seen &= rectIn(layer, ancestor);
    const bool shown = focused && !seen.isEmpty();
    if (shown) {
        // The window's popups sit in an overlay made with the first of them.
        for (QQuickItem *sibling : layer->childItems())
            if (sibling != this && sibling->inherits("QQuickOverlay") && sibling->z() >= z())
                setZ(sibling->z() + 1);
        setPosition(place.topLeft() - QPointF(ringGap, ringGap));
        setSize(place.size() + QSizeF(2 * ringGap, 2 * ringGap));
        const auto *background = item->property("background").value<QQuickItem *>();
        const qreal radius = (background ? background->property("radius").toReal() : 0) + ringGap;
        if (!qFuzzyCompare(radius, m_radius)) {
            m_radius = radius;
            Q_EMIT radiusChanged();
        }
    }
    setVisible(shown);
}

} // namespace corvel
