#include "ui/design/VudavTabOrder.h"

#include <QtCore/QTimer>

#include <algorithm>

namespace corvel {

void VudavTabOrder::setRows(QQuickItem *rows)
{
    if (rows == m_rows)
        return;
    if (m_rows) {
        disconnect(m_childrenWatch);
        for (QQuickItem *child : m_rows->childItems())
            disconnect(child, nullptr, this, nullptr);
    }
    m_rows = rows;
    if (m_rows) {
        m_childrenWatch = connect(m_rows, &QQuickItem::childrenChanged, this, [this] {
            watchChildren();
            schedule();
        });
        watchChildren();
        schedule();
    }
    Q_EMIT rowsChanged();
}

void VudavTabOrder::watchChildren()
{
    // Rows keep their delegates as others come and go above them: a row
    // moves without being made again.
    for (QQuickItem *child : m_rows->childItems()) {
        connect(child, &QQuickItem::yChanged, this, &VudavTabOrder::schedule, Qt::UniqueConnection);
        connect(child, &QQuickItem::xChanged, this, &VudavTabOrder::schedule, Qt::UniqueConnection);
    }
}

void VudavTabOrder::schedule()
{
    // Once for all the rows a change moved, after the view has placed them.
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] {
        m_pending = false;
        reorder();
    });
}

void VudavTabOrder::reorder()
{
    if (!m_rows)
        return;
    const QList<QQuickItem *> children = m_rows->childItems();
    QList<QQuickItem *> shown = children;
    std::stable_sort(shown.begin(), shown.end(), [](const QQuickItem *a, const QQuickItem *b) {
        return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
    if (shown == children)
        return;
    for (qsizetype i = 1; i < shown.size(); ++i)
        shown[i]->stackAfter(shown[i - 1]);
}

} // namespace corvel
