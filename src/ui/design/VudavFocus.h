#pragma once

#include <QtCore/QObject>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickItem>

namespace corvel {

/**
 * Where the keyboard's focus is, asked of a place: the screens hand the
 * focus on when a control that holds it hides or goes, and first ask
 * whether the focus is still in that place, or has only fallen back to
 * what holds it.
 *
 *   if (VudavFocus.holds(signInBlock, Window.activeFocusItem)) nextField.forceActiveFocus()
 */
class VudavFocus : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Whether item is container itself or lies inside it; false when either is null.
    Q_INVOKABLE bool holds(QQuickItem *container, QQuickItem *item) const;
    // A row whose button hides as it acts (Complete, Run now) hands the
    // focus to the control that now carries the work on: when the focus has
    // fallen inside place (onto a control that hid, or onto place itself),
    // the first of candidates shown and enabled takes it. True when one did.
    Q_INVOKABLE bool handOn(QQuickItem *place, const QVariantList &candidates) const;
    // Gives the focus to the first of candidates shown and enabled; true
    // when one took it.
    Q_INVOKABLE bool focusFirst(const QVariantList &candidates) const;
    // Gives the focus to the control after `from` in Tab order, as Tab
    // would; with `within`, only to one inside it. The control that took
    // it, or null.
    Q_INVOKABLE QQuickItem *focusNext(QQuickItem *from, QQuickItem *within = nullptr) const;
    // Whether the keyboard lost its place in place: the window's focus is
    // nowhere, on a control that hid or went disabled, or fell back to place
    // itself, to what holds it, or to a focus scope inside it (as it does
    // when the focused control goes).
    Q_INVOKABLE bool fellBack(QQuickItem *place) const;
};

} // namespace corvel
