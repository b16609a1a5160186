#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtGui/QColor>
#include <QtQml/qqmlregistration.h>

#include <QtQuick/QQuickTextDocument>

class QTextDocument;

namespace corvel {

/**
 * Puts rendered inline markdown into a text edit's document as plain text
 * with character formats: italic, bold, monospaced, struck out and links.
 * No markup language is involved, so nothing in the text is read as HTML
 * and no image is ever loaded. Links keep their destination as the anchor;
 * the text edit reports a click through its linkActivated signal.
 */
class InlineTextFormatter : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY changed)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    Q_PROPERTY(QVariantList runs READ runs WRITE setRuns NOTIFY changed)
    Q_PROPERTY(QColor linkColor READ linkColor WRITE setLinkColor NOTIFY changed)
    Q_PROPERTY(QString monoFamily READ monoFamily WRITE setMonoFamily NOTIFY changed)

public:
    using QObject::QObject;

    QQuickTextDocument *document() const { return m_document; }
    void setDocument(QQuickTextDocument *document);
    QString text() const { return m_text; }
    void setText(const QString &text);
    QVariantList runs() const { return m_runs; }
    void setRuns(const QVariantList &runs);
    QColor linkColor() const { return m_linkColor; }
    void setLinkColor(const QColor &color);
    QString monoFamily() const { return m_monoFamily; }
    void setMonoFamily(const QString &family);

    // The text and its runs ({start, length, styles, href}) into document.
    static void apply(QTextDocument *document, const QString &text, const QVariantList &runs, const QColor &linkColor,
                      const QString &monoFamily);

Q_SIGNALS:
    void changed();

private:
    void refresh();

    QPointer<QQuickTextDocument> m_document;
    QString m_text;
    QVariantList m_runs;
    QColor m_linkColor = QColor(0x0a, 0x84, 0xff);
    QString m_monoFamily;
};

} // namespace corvel
