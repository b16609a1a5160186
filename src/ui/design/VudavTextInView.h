#pragma once

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickItem>

namespace corvel {

/**
 * Has a long text field draw only the lines in view. Qt's text edit builds
 * scene nodes for every line of its document, unless it holds more than
 * 10,000 characters, and it decides that only when its `text` property is
 * set. A field filled by typing or pasting never is: a 3.7 MB log pasted into
 * the composer stalled the window for 20 s and grew the process by 5 GB,
 * where the same text set as `text` drew in a third of a second. This applies
 * Qt's rule after every change of the text. Once on, it stays on while the
 * text shortens (drawing only what shows suits a short text as well) until
 * `text` is set again and Qt decides afresh.
 *
 *   T.TextArea { id: root; VudavTextInView { field: root } }
 *
 * What fills a text edit's document itself (InlineTextFormatter) calls
 * `follow` after each write.
 */
class VudavTextInView : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /** @brief The text edit (a TextEdit or TextArea) whose lines are drawn. */
    Q_PROPERTY(QQuickItem *field READ field WRITE setField NOTIFY fieldChanged)

public:
    // Qt's own bound, above which a text set as a whole draws only what shows.
    static constexpr int longTextLength = 10000;

    explicit VudavTextInView(QObject *parent = nullptr);

    QQuickItem *field() const { return m_field; }
    void setField(QQuickItem *field);

    // Has `field` draw only the lines in view once it holds more than
    // longTextLength characters.
    static void follow(QQuickItem *field, qsizetype length);

Q_SIGNALS:
    void fieldChanged();

private Q_SLOTS:
    void textChanged();

private:
    QPointer<QQuickItem> m_field;
    QMetaObject::Connection m_textChanged;
};

} // namespace corvel
