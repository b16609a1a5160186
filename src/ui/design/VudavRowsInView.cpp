#include "ui/design/VudavRowsInView.h"

#include <algorithm>
#include <utility>

#include <QtCore/QMetaProperty>
#include <QtCore/QSortFilterProxyModel>
#include <QtQuick/QQuickWindow>

namespace corvel {

// The rows [first, last) of its source, kept in step as the source changes.
class VudavRowsInView::RowRange : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setRange(int first, int last)
    {
        m_first = first;
        m_last = last;
        // Rows inserted or removed before the range move the rows it holds,
        // so the filter is asked again even when the bounds stay.
        invalidateRowsFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &) const override { return row >= m_first && row < m_last; }

private:
    int m_first = 0;
    int m_last = 0;
};

VudavRowsInView::VudavRowsInView(QQuickItem *parent) : QQuickItem(parent), m_shown(new RowRange(this))
{
    // viewportItem() then names the nearest flickable, not the window.
    setFlag(ItemObservesViewport);
}

VudavRowsInView::~VudavRowsInView() = default;

QAbstractItemModel *VudavRowsInView::shown() const
{
    return m_shown;
}

void VudavRowsInView::setModel(QAbstractItemModel *model)
{
    if (m_model == model)
        return;
    for (const QMetaObject::Connection &connection : std::as_const(m_modelConnections))
        QObject::disconnect(connection);
    m_modelConnections.clear();
    m_model = model;
    m_shown->setRange(0, 0);
    m_shown->setSourceModel(model);
    if (model) {
        m_modelConnections = {
            connect(model, &QAbstractItemModel::rowsInserted, this,
                    [this](const QModelIndex &, int first, int last) { rowsInserted(first, last); }),
            connect(model, &QAbstractItemModel::rowsRemoved, this,
                    [this](const QModelIndex &, int first, int last) { rowsRemoved(first, last); }),
            connect(model, &QAbstractItemModel::modelReset, this, &VudavRowsInView::reset),
            connect(model, &QAbstractItemModel::layoutChanged, this, &VudavRowsInView::reset),
            connect(model, &QAbstractItemModel::rowsMoved, this,
                    [this](const QModelIndex &, int first, int last, const QModelIndex &, int to) {
                        rowsMoved(first, last, to);
                    }),
            connect(model, &QAbstractItemModel::dataChanged, this,
                    [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                        // A row not made keeps the height it had as its guess.
                        for (int row = topLeft.row(); row <= bottomRight.row() && row < m_heights.size(); ++row)
                            m_heights[row].current = false;
                        relayOut();
                    }),
        };
    }
    reset();
    Q_EMIT modelChanged();
}

void VudavRowsInView::setSpacing(qreal spacing)
{
    if (m_spacing == spacing)
        return;
    m_spacing = spacing;
    relayOut();
    Q_EMIT spacingChanged();
}

void VudavRowsInView::reset()
{
    m_heights = QList<Height>(m_model ? m_model->rowCount() : 0);
    m_first = 0;
    m_last = 0;
    m_shown->setRange(0, 0);
    makeAllIfFew();
    if (m_heights.size() > eagerRows)
        setImplicitHeight(rowTops().constLast());
    relayOut();
}

void VudavRowsInView::makeAllIfFew()
{
    // As a Column's Repeater does: at once, not in the next frame.
    const int count = int(m_heights.size());
    if (count > eagerRows || (m_first == 0 && m_last == count && m_shown->rowCount() == count))
        return;
    m_first = 0;
    m_last = count;
    m_shown->setRange(0, count);
}

void VudavRowsInView::rowsInserted(int first, int last)
{
    m_heights.insert(first, last - first + 1, Height {});
    if (first < m_first) {
        m_first += last - first + 1;
        m_last += last - first + 1;
    } else if (first < m_last) {
        m_last += last - first + 1;
    }
    makeAllIfFew();
    relayOut();
}

void VudavRowsInView::rowsRemoved(int first, int last)
{
    const int count = last - first + 1;
    m_heights.remove(first, std::min<qsizetype>(count, m_heights.size() - first));
    const auto shift = [&](int position) { return position <= first ? position : std::max(first, position - count); };
    m_first = shift(m_first);
    m_last = shift(m_last);
    makeAllIfFew();
    relayOut();
}

void VudavRowsInView::rowsMoved(int first, int last, int to)
{
    // The heights go with their rows; which rows are made is chosen afresh.
    const QList<Height> moving = m_heights.mid(first, last - first + 1);
    m_heights.remove(first, moving.size());
    const int at = to > last ? to - int(moving.size()) : to;
    for (qsizetype k = 0; k < moving.size(); ++k)
        m_heights.insert(at + k, moving[k]);
    m_rangeStale = true;
    relayOut();
}

qreal VudavRowsInView::heightOf(int row) const
{
    const Height &height = m_heights[row];
    if (height.value >= 0)
        return height.value;
    // Not the average of the rows made: each row made would then change the
    // height of every row never made, and a list view that had placed this
    // column already saw it grow by thousands of points at once.
    return standInRowHeight;
}

QList<QQuickItem *> VudavRowsInView::rowItems() const
{
    QList<QQuickItem *> rows;
    const QList<QQuickItem *> children = childItems();
    rows.reserve(children.size());
    // The Repeater that makes the rows stands among them; its rows follow
    // the order of its model.
    for (QQuickItem *child : children) {
        if (!child->inherits("QQuickRepeater"))
            rows.append(child);
    }
    return rows;
}

void VudavRowsInView::watchAncestors()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_ancestorConnections))
        QObject::disconnect(connection);
    m_ancestorConnections.clear();
    QQuickItem *viewport = window() ? viewportItem() : nullptr;
    // A flickable scrolls by moving its content item, and a list view places
    // its rows; either moves this item within the view.
    for (QQuickItem *item = parentItem(); item && item != viewport; item = item->parentItem())
        m_ancestorConnections.append(connect(item, &QQuickItem::yChanged, this, &VudavRowsInView::relayOut));
    if (viewport) {
        m_ancestorConnections.append(connect(viewport, &QQuickItem::heightChanged, this, &VudavRowsInView::relayOut));
        const QMetaProperty moving = viewport->metaObject()->property(viewport->metaObject()->indexOfProperty("moving"));
        if (moving.hasNotifySignal())
            m_ancestorConnections.append(connect(viewport, moving.notifySignal(), this,
                                                 staticMetaObject.method(staticMetaObject.indexOfSlot("relayOut()"))));
    }
}

void VudavRowsInView::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        QObject::disconnect(m_afterAnimating);
        if (value.window)
            m_afterAnimating = connect(value.window, &QQuickWindow::afterAnimating, this, &VudavRowsInView::movePending);
    }
    if (change == ItemSceneChange || change == ItemParentHasChanged) {
        watchAncestors();
        relayOut();
    } else if (change == ItemChildAddedChange) {
        // A row made: laid out again whenever its height changes.
        connect(value.item, &QQuickItem::heightChanged, this, &VudavRowsInView::relayOut, Qt::UniqueConnection);
        relayOut();
    } else if (change == ItemChildRemovedChange) {
        disconnect(value.item, &QQuickItem::heightChanged, this, &VudavRowsInView::relayOut);
        relayOut();
    }
}

void VudavRowsInView::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width()) {
        // Rows wrap anew: the heights kept are guesses now.
        for (Height &height : m_heights)
            height.current = false;
    }
    relayOut();
}

void VudavRowsInView::componentComplete()
{
    QQuickItem::componentComplete();
    watchAncestors();
    // As a positioner does: a row of a list view, say, has its height when
    // it is made. Many rows wait for the view, and stand in until then.
    if (m_heights.size() <= eagerRows)
        updatePolish();
    else
        setImplicitHeight(rowTops().constLast());
    relayOut();
}

QList<qreal> VudavRowsInView::rowTops() const
{
    const int count = int(m_heights.size());
    QList<qreal> tops(count + 1);
    qreal y = 0;
    for (int row = 0; row < count; ++row) {
        tops[row] = y;
        y += heightOf(row) + m_spacing;
    }
    // The last is where the last row ends.
    tops[count] = count > 0 ? y - m_spacing : 0;
    return tops;
}

bool VudavRowsInView::measureMade()
{
    const QList<QQuickItem *> rows = rowItems();
    if (rows.size() != m_last - m_first)
        return false;
    bool changed = false;
    for (int k = 0; k < rows.size(); ++k) {
        Height &height = m_heights[m_first + k];
        const qreal measured = rows[k]->height();
        if (height.current && height.value == measured)
            continue;
        height = { measured, true };
        changed = true;
    }
    return changed;
}

bool VudavRowsInView::withinManyRows(QQuickItem *viewport) const
{
    for (QQuickItem *item = parentItem(); item && item != viewport; item = item->parentItem()) {
        if (const auto *rows = qobject_cast<const VudavRowsInView *>(item); rows && rows->m_heights.size() > eagerRows)
            return true;
    }
    return false;
}


namespace {

// The move a flickable is due once the frame is laid out, from every column
// in it: a column within another lays out for where the view will be.
constexpr char pendingMoveName[] = "vudavRowsPendingMove";

qreal pendingMove(QObject *viewport)
{
    return viewport->property(pendingMoveName).toReal();
}

} // namespace

void VudavRowsInView::movePending()
{
    QQuickItem *viewport = window() ? viewportItem() : nullptr;
    const qreal move = viewport ? pendingMove(viewport) : 0;
    if (move == 0)
        return;
    viewport->setProperty(pendingMoveName, 0.0);
    const QVariant contentY = viewport->property("contentY");
    if (contentY.isValid())
        viewport->setProperty("contentY", contentY.toReal() + move);
}

void VudavRowsInView::updatePolish()
{
    const int count = int(m_heights.size());
    QQuickItem *viewport = window() ? viewportItem() : nullptr;
    const bool lazy = count > eagerRows;
    // The view as the rows stand without the offset.
    const QRectF view = viewport ? mapRectFromItem(viewport, viewport->clipRect()).translated(0, pendingMove(viewport) - m_offset)
                                 : QRectF();
    const qreal margin = std::max<qreal>(view.height(), 200);

    QList<qreal> tops;
    const auto layOut = [&] { tops = rowTops(); };

    // What shows stays where it is, as in a list view: the edge of the row
    // at the view's top (its bottom while it is being made, else its top),
    // or the column's end once the column is above the view. Rows above
    // change their heights, and those never made their guesses, as rows
    // are made.
    layOut();
    int anchor = -1;
    bool keepBottom = false;
    if (lazy && view.top() > 0) {
        if (view.top() >= tops[count]) {
            // A column of many rows around this one keeps its own row's place.
            if (!withinManyRows(viewport))
                anchor = count;
        } else {
            anchor = int(std::upper_bound(tops.begin(), tops.begin() + count, view.top()) - tops.begin()) - 1;
            keepBottom = tops[anchor] < view.top() && !m_heights[anchor].current;
        }
    }
    const auto anchorEdge = [&] {
        return anchor == count ? tops[count] : keepBottom ? tops[anchor] + heightOf(anchor) : tops[anchor];
    };
    const qreal edgeBefore = anchor >= 0 ? anchorEdge() : 0;

    // The rows made are measured before choosing those to make, since one
    // can change its height in the frame (a column inside it laid out).
    // Making rows measures them, which can change which rows are near the
    // view; a few rounds settle it.
    for (int round = 0; round < 4; ++round) {
        measureMade();
        layOut();
        int first = 0;
        int last = count;
        if (lazy) {
            const qreal from = view.top() - margin;
            const qreal to = view.bottom() + margin;
            first = int(std::upper_bound(tops.begin(), tops.begin() + count, from) - tops.begin()) - 1;
            first = std::clamp(first, 0, count);
            last = int(std::lower_bound(tops.begin(), tops.begin() + count, to) - tops.begin());
            last = std::max(first, last);
            if (view.isEmpty() || tops[count] < from || to < 0)
                first = last = 0;
        }
        if (first == m_first && last == m_last && m_shown->rowCount() == last - first && !m_rangeStale)
            break;
        m_rangeStale = false;
        m_first = first;
        m_last = last;
        m_shown->setRange(first, last);
    }
    if (measureMade())
        layOut();

    const qreal moved = anchor >= 0 ? anchorEdge() - edgeBefore : 0;
    const QVariant contentY = viewport ? viewport->property("contentY") : QVariant();
    // A view at its end is left to whatever keeps it there (a transcript
    // following its replies): moved as well, it would go past the end.
    if (!contentY.isValid() || !lazy || viewport->property("atYEnd").toBool()) {
        m_offset = 0;
    } else if (moved != 0 || m_offset != 0) {
        // Under a moving view the rows take it up, unless the first row
        // would then show out of place.
        const qreal offset = m_offset - moved;
        const bool moving = viewport->property("moving").toBool();
        if (moving && view.top() + m_offset - margin > std::max<qreal>(0, offset)) {
            m_offset = offset;
        } else {
            viewport->setProperty(pendingMoveName, pendingMove(viewport) + moved - m_offset);
            m_offset = 0;
        }
    }

    const QList<QQuickItem *> rows = rowItems();
    qreal width = 0;
    for (int k = 0; k < rows.size(); ++k) {
        const int row = std::min(m_first + k, count - 1);
        if (row >= 0)
            rows[k]->setY(m_offset + tops[row]);
        width = std::max(width, rows[k]->x() + rows[k]->width());
    }
    setImplicitSize(width, m_offset + tops[count]);
}

} // namespace corvel
