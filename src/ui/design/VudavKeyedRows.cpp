#include "ui/design/VudavKeyedRows.h"

namespace corvel {

void VudavKeyedRows::setRowsFromQml(const QVariantList &rows)
{
    m_rows = rows;
    setRows(rows);
    Q_EMIT rowsChanged();
}

void VudavKeyedRows::setKeyFieldFromQml(const QString &field)
{
    if (field == keyField())
        return;
    setKeyField(field);
    // Rows given before the field are matched again by it.
    setRows(m_rows);
    Q_EMIT keyFieldChanged();
}

void VudavKeyedRows::setRowsPerStepFromQml(int rows)
{
    if (rows == rowsPerStep())
        return;
    setRowsPerStep(rows);
    Q_EMIT rowsPerStepChanged();
}

} // namespace corvel
