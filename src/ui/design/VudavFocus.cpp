/*
 * Reads the window's active focus item and compares it with a place in the item tree, moving the
 * focus only to an item that passes the checks; no state is kept between calls.
 */
#include "ui/design/VudavFocus.h"

#include <QtQuick/QQuickWindow>

namespace corvel {

bool VudavFocus::holds(QQuickItem *container, QQuickItem *item) const
{
    // isAncestorOf is false for the item itself, so equality is tested apart.
    return container && item && (container == item || container->isAncestorOf(item));
}

bool VudavFocus::handOn(QQuickItem *place, const QVariantList &candidates) const
{
    QQuickItem *focused = place && place->window() ? place->window()->activeFocusItem() : nullptr;
    // With no focused item holds is false, so nothing is handed on. A visible control inside place
    // keeps the focus, even a disabled one, which fellBack counts as lost.
    if (!holds(place, focused) || (focused->isVisible() && focused != place))
        return false;
    return focusFirst(candidates);
}

bool VudavFocus::focusFirst(const QVariantList &candidates) const
{
    for (const QVariant &candidate : candidates) {
        // A candidate that holds no item converts to null and is skipped.
        auto *item = candidate.value<QQuickItem *>();
        if (item && item->isVisible() && item->isEnabled()) {
            item->forceActiveFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    return false;
}

QQuickItem *VudavFocus::focusNext(QQuickItem *from, QQuickItem *within) const
{
    QQuickItem *next = from ? from->nextItemInFocusChain(true) : nullptr;
    // The chain wraps round, so a lone control can come back as its own successor. From the last
    // control inside `within`, the next lies outside and the focus stays put.
    if (!next || next == from || (within && !holds(within, next)))
        return nullptr;
    next->forceActiveFocus(Qt::OtherFocusReason);
    return next;
}

bool VudavFocus::fellBack(QQuickItem *place) const
{
    if (!place || !place->window())
        return false;
    QQuickItem *focused = place->window()->activeFocusItem();
    // isVisible is also false when an ancestor is hidden.
    if (!focused || !focused->isVisible() || !focused->isEnabled())
        return true;
    if (focused == place || focused->isAncestorOf(place))
        return true;
    // A control that goes leaves the focus with the scope that held it; a
    // plain scope (a FocusScope, a Loader) is never where a person put the
    // keyboard.
    return (focused->inherits("QQuickFocusScope") || focused->inherits("QQuickLoader")) && place->isAncestorOf(focused);
}

} // namespace corvel
