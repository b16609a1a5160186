#include "ui/shell/WorkspaceWindowMinSize.h"

#include "ui/shell/MainWindowLayout.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtQuick/QQuickWindow>

namespace corvel {

WorkspaceWindowMinSize::WorkspaceWindowMinSize(QQuickItem *parent) : QQuickItem(parent)
{
    setSize(QSizeF(0, 0));
}

QSize WorkspaceWindowMinSize::leastSize(const QWindow *window)
{
    const QScreen *screen = window ? window->screen() : nullptr;
    if (!screen)
        return QSize(int(MainWindowLayout::minWidth), int(MainWindowLayout::minHeight));
    // A QWindow's minimum size is its content size; the frame, where the
    // window knows it, comes on top and has to fit the free area too.
    const QRect free = screen->availableGeometry();
    const QMargins frame = window->frameMargins();
    const MainWindowLayout::Size least = MainWindowLayout::leastSize(
            free.width() - frame.left() - frame.right(), free.height() - frame.top() - frame.bottom());
    return QSize(int(least.width), int(least.height));
}

void WorkspaceWindowMinSize::enforceMinSize(QWindow *window)
{
    if (!window)
        return;
    const QSize minimum = leastSize(window);
    if (window->minimumSize() != minimum)
        window->setMinimumSize(minimum);
}

// Moved to another screen, or its screen's free area changed (a panel
// added, the resolution or scale changed), the window's least size is
// judged again.
void WorkspaceWindowMinSize::followScreen(QWindow *shown)
{
    disconnect(m_windowScreen);
    disconnect(m_screenArea);
    if (!shown)
        return;
    m_windowScreen = connect(shown, &QWindow::screenChanged, this, [this, shown] {
        followScreen(shown);
        enforceMinSize(shown);
    });
    if (QScreen *screen = shown->screen())
        m_screenArea = connect(screen, &QScreen::availableGeometryChanged, this, [this] { enforceMinSize(window()); });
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
    if (change == ItemSceneChange)
        followScreen(data.window);
    if (change == ItemSceneChange || change == ItemParentHasChanged || change == ItemVisibleHasChanged)
        enforceNowAndQueued();
}

} // namespace corvel
