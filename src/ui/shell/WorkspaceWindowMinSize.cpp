#include "ui/shell/WorkspaceWindowMinSize.h"

#include "ui/shell/MainWindowLayout.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QWindow>
#include <QtQuick/QQuickWindow>

namespace corvel {

WorkspaceWindowMinSize::WorkspaceWindowMinSize(QQuickItem *parent) : QQuickItem(parent)
{
    setSize(QSizeF(0, 0));
}

void WorkspaceWindowMinSize::enforceMinSize(QWindow *window)
{
    if (!window)
        return;
    // A QWindow's minimum size is its content size; the frame comes on top.
    const QSize minimum(int(MainWindowLayout::minWidth), int(MainWindowLayout::minHeight));
    if (window->minimumSize() != minimum)
        window->setMinimumSize(minimum);
}

void WorkspaceWindowMinSize::enforceNowAndQueued()
{
    enforceMinSize(window());
    QPointer<WorkspaceWindowMinSize> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            enforceMinSize(self->window());
    });
}

void WorkspaceWindowMinSize::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange || change == ItemParentHasChanged || change == ItemVisibleHasChanged)
        enforceNowAndQueued();
}

} // namespace corvel
