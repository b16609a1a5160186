#pragma once

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickItem>

class QAbstractItemModel;

namespace corvel {

/**
 * A column that makes only the rows near the view once it holds many. A
 * reply of 2,000 list items made 2,000 text edits at once, whether a person
 * scrolled to them or not: 290 MB and 2.5 s of the processor under Xvfb.
 * Here, a Repeater inside makes the rows of `shown`, which holds the rows of
 * `model` within a view's height of what shows in the nearest flickable;
 * this item stacks them `spacing` apart, as a Column would, and stands in
 * for the others with the height each had when last made, or
 * standInRowHeight.
 *
 *   VudavRowsInView {
 *       id: rows
 *       model: listModel
 *       Repeater { model: rows.shown; delegate: Row { ... } }
 *   }
 *
 * A column of at most eagerRows makes all of them, as a Column does. A row
 * made above the top of the view, or one already above it that changes its
 * height, moves the flickable by as much once the frame is laid out, so what
 * shows stays in place as it does when a list view makes a row above its
 * first one. Under a flick the rows above take up the difference instead
 * (moving the flickable would stop the flick) until it comes to rest; a view
 * at its end is left to whatever keeps it there.
 */
class VudavRowsInView : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    /** @brief The rows, one delegate each. */
    Q_PROPERTY(QAbstractItemModel *model READ model WRITE setModel NOTIFY modelChanged)
    /** @brief The rows to make now: the model of the Repeater inside. */
    Q_PROPERTY(QAbstractItemModel *shown READ shown CONSTANT)
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)

public:
    static constexpr int eagerRows = 100;
    // The height a row never made stands in with: a line of a list.
    static constexpr qreal standInRowHeight = 20;

    explicit VudavRowsInView(QQuickItem *parent = nullptr);
    ~VudavRowsInView() override;

    QAbstractItemModel *model() const { return m_model; }
    void setModel(QAbstractItemModel *model);
    QAbstractItemModel *shown() const;
    qreal spacing() const { return m_spacing; }
    void setSpacing(qreal spacing);

    // The rows made, as [first, last); for tests.
    int firstShown() const { return m_first; }
    int lastShown() const { return m_last; }

Q_SIGNALS:
    void modelChanged();
    void spacingChanged();

protected:
    void updatePolish() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void componentComplete() override;

private Q_SLOTS:
    // A polish asked for outside a window is never done, nor asked again
    // once the item is in one: it is asked for in a window only, and on
    // coming into one.
    void relayOut()
    {
        if (window())
            polish();
    }
    void movePending();

private:
    struct Height
    {
        qreal value = -1;    // < 0: never made
        bool current = false;    // measured at this width, with this content
    };
    qreal heightOf(int row) const;
    QList<QQuickItem *> rowItems() const;
    void watchAncestors();
    void rowsInserted(int first, int last);
    void rowsRemoved(int first, int last);
    void rowsMoved(int first, int last, int to);
    void reset();
    void makeAllIfFew();
    bool withinManyRows(QQuickItem *viewport) const;
    bool measureMade();
    // The top of each row, and where the last one ends.
    QList<qreal> rowTops() const;

    QPointer<QAbstractItemModel> m_model;
    class RowRange;
    RowRange *m_shown;
    qreal m_spacing = 0;
    QList<Height> m_heights;
    int m_first = 0;
    int m_last = 0;
    bool m_rangeStale = false;    // rows moved: the made rows are chosen again
    // Where the first row stands while the view moves: the flickable is not
    // moved under a moving flick, which would stop it, so the rows above what
    // shows take up the difference until the view comes to rest.
    qreal m_offset = 0;
    // The flickable is moved once the frame's layout is done: moved before
    // its rows take in a new height, a list view finds no row in view and
    // lets them all go.
    QMetaObject::Connection m_afterAnimating;
    QList<QMetaObject::Connection> m_modelConnections;
    QList<QMetaObject::Connection> m_ancestorConnections;
};

} // namespace corvel
