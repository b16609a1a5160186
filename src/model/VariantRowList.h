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
 *
 * With rowsPerStep set, a set of rows holding many more than are shown goes
 * in a step at a time, the next step a turn of the event loop later, so a
 * window shows its first rows within a frame or two instead of waiting for
 * all of them: a Repeater of 300 cards a couple of milliseconds each held the
 * window for half a second. A set that adds no more than a step shows at
 * once, as before; so does every change once all the rows are shown.
 */
class VariantRowList : public RecordListModel<QVariant, QString>
{
public:
    explicit VariantRowList(const QString &keyField, QObject *parent = nullptr);

    void setRows(const QVariantList &rows);
    // How many rows one step may add; 0, the default, adds them all at once.
    int rowsPerStep() const { return m_rowsPerStep; }
    void setRowsPerStep(int rows);

protected:
    QString keyField() const { return m_keyField; }
    // Takes effect from the next set of rows.
    void setKeyField(const QString &field) { m_keyField = field; }

private:
    QString m_keyField;
    // The whole set last given; the rows shown are the first of them.
    QVariantList m_all;
    int m_rowsPerStep = 0;
    qsizetype m_shownLimit = 0;
    bool m_stepQueued = false;
};

} // namespace corvel
