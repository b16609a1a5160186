#include "model/VariantRowList.h"

#include <QtCore/QObject>
#include <QtCore/QTimer>

namespace corvel {

namespace {

QString keyOf(const QVariant &row, const QString &field)
{
    if (QObject *object = row.value<QObject *>())
        return object->property(field.toUtf8().constData()).toString();
    return row.toMap().value(field).toString();
}

} // namespace

VariantRowList::VariantRowList(const QString &keyField, QObject *parent)
    : RecordListModel<QVariant, QString>(
              [this](const QVariant &row) { return keyOf(row, m_keyField); },
              { Role{ "modelData", [](const QVariant &row) { return row; },
                      [](const QVariant &a, const QVariant &b) { return a == b; } } },
              parent),
      m_keyField(keyField)
{
}

void VariantRowList::setRows(const QVariantList &rows)
{
    m_all = rows;
    if (m_rowsPerStep <= 0) {
        setRecords(rows);
        return;
    }
    // A set given between two steps waits for the next one, so a view-model
    // that gives its rows often adds no more than a step per turn of the
    // event loop, and the window paints between steps.
    if (!m_stepQueued)
        m_shownLimit = qsizetype(rowCount()) + m_rowsPerStep;
    if (rows.size() <= m_shownLimit) {
        setRecords(rows);
        return;
    }
    // The first rows, with the shown ones among them; the rest follow. A
    // shown row the new set puts past them goes until a step reaches it.
    setRecords(rows.mid(0, m_shownLimit));
    if (std::exchange(m_stepQueued, true))
        return;
    QTimer::singleShot(0, this, [this] {
        m_stepQueued = false;
        setRows(m_all);
    });
}

void VariantRowList::setRowsPerStep(int rows)
{
    m_rowsPerStep = std::max(0, rows);
}

} // namespace corvel
