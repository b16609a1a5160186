#include "ui/design/VudavReadOnlyTextKeys.h"

#include "ui/design/VudavTextInView.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtQuick/QQuickWindow>

namespace corvel {

void VudavReadOnlyTextKeys::install(QQuickWindow *window)
{
    // The window asks its focused item whether a key is a shortcut, and so
    // does a key sent to the item directly: the question is heard on its
    // way to the item, wherever it comes from.
    if (window && QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(new VudavReadOnlyTextKeys(window));
}

bool VudavReadOnlyTextKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
        return false;
    // The text edit's class is not public API: it is known by name.
    if (!watched->inherits("QQuickTextEdit") || !watched->property("readOnly").toBool())
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    // A long line drawn in pieces is copied whole, as it reads.
    if (event->type() == QEvent::KeyPress)
        return key->matches(QKeySequence::Copy) && VudavTextInView::copySelection(qobject_cast<QQuickItem *>(watched));
    if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll))
        return false;
    event->ignore();
    return true;
}

} // namespace corvel
