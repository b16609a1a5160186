#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickItem>

namespace corvel {

/**
 * Tab follows the order in which an item's children were made, and a list
 * view makes its rows as they come: a row inserted at the top, moved up, or
 * made as the list scrolls back, is reached after the rows below it. Given
 * the list's content item, this keeps the children in the order they show,
 * top to bottom and then left to right, so Tab walks the rows as they read.
 *
 *   VudavTabOrder { rows: rowList.contentItem }
 */
class VudavTabOrder : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *rows READ rows WRITE setRows NOTIFY rowsChanged)

public:
    using QObject::QObject;

    QQuickItem *rows() const { return m_rows; }
    void setRows(QQuickItem *rows);

Q_SIGNALS:
    void rowsChanged();

private:
    void watchChildren();
    void schedule();
    void reorder();

    QPointer<QQuickItem> m_rows;
    QMetaObject::Connection m_childrenWatch;
    bool m_pending = false;
};

} // namespace corvel
