#pragma once

#include "model/RecordListModel.h"

#include <QtCore/QVariant>

namespace corvel {

/**
 * Rows a view-model words as maps (or hands out as objects), kept as a list
 * whose delegates live as long as their row's key does.
 *
 * A QML Repeater given a plain list makes every delegate again each time the
 * list is read anew, and with them goes whatever a person was doing in one:
 * the focus, the text half typed into a field, a delegate's own state. This
 * list compares each new set of rows with the shown one by key (a map's
 * `keyField`, or an object's property of that name): a changed row updates its
 * delegate's `modelData` in place, and only rows whose key came or went are
 * made or removed.
 */
class VariantRowList : public RecordListModel<QVariant, QString>
{
public:
    explicit VariantRowList(const QString &keyField, QObject *parent = nullptr);

    void setRows(const QVariantList &rows) { setRecords(rows); }

protected:
    QString keyField() const { return m_keyField; }
    // Takes effect from the next set of rows.
    void setKeyField(const QString &field) { m_keyField = field; }

private:
    QString m_keyField;
};

} // namespace corvel
