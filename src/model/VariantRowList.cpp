#include "model/VariantRowList.h"

#include <QtCore/QObject>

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

} // namespace corvel
