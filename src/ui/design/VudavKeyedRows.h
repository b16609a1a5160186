#pragma once

#include "model/VariantRowList.h"

#include <QtQml/qqmlregistration.h>

namespace corvel {

/**
 * A plain list a view-model hands out, shown through a Repeater whose
 * delegates live as long as their row's key: a row that changes updates its
 * delegate's `modelData` in place, so the focus and whatever a person had
 * begun in it stay.
 *
 *   Repeater {
 *       model: VudavKeyedRows { keyField: "choiceId"; rows: card.choices }
 *       delegate: VudavButton { required property var modelData; ... }
 *   }
 */
class VudavKeyedRows : public VariantRowList
{
    Q_OBJECT
    QML_ELEMENT
    /** @brief The field (of a map) or property (of an object) that names a row. */
    Q_PROPERTY(QString keyField READ keyField WRITE setKeyFieldFromQml NOTIFY keyFieldChanged)
    /** @brief The rows as the view-model words them. */
    Q_PROPERTY(QVariantList rows READ rows WRITE setRowsFromQml NOTIFY rowsChanged)
    /**
     * @brief How many delegates one step may make; 0 makes them all at once.
     * A long list of heavy delegates shows its first rows in the next frame
     * and the rest a step a turn of the event loop after.
     */
    Q_PROPERTY(int rowsPerStep READ rowsPerStep WRITE setRowsPerStepFromQml NOTIFY rowsPerStepChanged)

public:
    explicit VudavKeyedRows(QObject *parent = nullptr) : VariantRowList(QString(), parent) {}

    QVariantList rows() const { return m_rows; }
    void setRowsFromQml(const QVariantList &rows);
    void setKeyFieldFromQml(const QString &field);
    void setRowsPerStepFromQml(int rows);

Q_SIGNALS:
    void keyFieldChanged();
    void rowsChanged();
    void rowsPerStepChanged();

private:
    QVariantList m_rows;
};

} // namespace corvel
