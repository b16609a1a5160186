#include "ui/design/VudavTextInView.h"

namespace corvel {

VudavTextInView::VudavTextInView(QObject *parent) : QObject(parent) { }

void VudavTextInView::setField(QQuickItem *field)
{
    if (m_field == field)
        return;
    QObject::disconnect(m_textChanged);
    m_field = field;
    if (m_field) {
        m_textChanged = connect(m_field, SIGNAL(textChanged()), this, SLOT(textChanged()));
        textChanged();
    }
    Q_EMIT fieldChanged();
}

void VudavTextInView::textChanged()
{
    if (m_field)
        follow(m_field, m_field->property("length").toInt());
}

void VudavTextInView::follow(QQuickItem *field, qsizetype length)
{
    if (length > longTextLength)
        field->setFlag(QQuickItem::ItemObservesViewport);
}

} // namespace corvel
