#pragma once

#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickItem>

namespace corvel {

/**
 * Says `due` once before the window draws its next frame, however often it
 * was asked in between: in the frame's polish, ahead of the items that asked
 * for polish before it. A call queued for later (Qt.callLater) runs only
 * after the frame whenever that frame was due already, so a list moved that
 * way draws one frame where it was before it moves.
 *
 *   VudavBeforeFrame { id: keeper; onDue: list.toEnd() }
 *   keeper.ask()
 */
class VudavBeforeFrame : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

public:
    using QQuickItem::QQuickItem;

    Q_INVOKABLE void ask() { polish(); }

Q_SIGNALS:
    void due();

protected:
    void updatePolish() override { Q_EMIT due(); }
};

} // namespace corvel
