#include "ui/task/InlineTextFormatter.h"

#include "core/markdown/MessageMarkdown.h"

#include <QtGui/QTextCharFormat>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtQuick/QQuickTextDocument>

namespace corvel {

void InlineTextFormatter::setDocument(QQuickTextDocument *document)
{
    if (m_document == document)
        return;
    m_document = document;
    refresh();
    Q_EMIT changed();
}

void InlineTextFormatter::setText(const QString &text)
{
    if (m_text == text && !m_text.isNull())
        return;
    m_text = text;
    refresh();
    Q_EMIT changed();
}

void InlineTextFormatter::setRuns(const QVariantList &runs)
{
    if (m_runs == runs)
        return;
    m_runs = runs;
    refresh();
    Q_EMIT changed();
}

void InlineTextFormatter::setLinkColor(const QColor &color)
{
    if (m_linkColor == color)
        return;
    m_linkColor = color;
    refresh();
    Q_EMIT changed();
}

void InlineTextFormatter::setMonoFamily(const QString &family)
{
    if (m_monoFamily == family)
        return;
    m_monoFamily = family;
    refresh();
    Q_EMIT changed();
}

void InlineTextFormatter::refresh()
{
    if (m_document && m_document->textDocument())
        apply(m_document->textDocument(), m_text, m_runs, m_linkColor, m_monoFamily);
}

void InlineTextFormatter::apply(QTextDocument *document, const QString &text, const QVariantList &runs,
                                const QColor &linkColor, const QString &monoFamily)
{
    document->setPlainText(text);
    const int length = int(text.size());
    for (const QVariant &value : runs) {
        const QVariantMap run = value.toMap();
        const int start = run.value(QStringLiteral("start")).toInt();
        const int end = start + run.value(QStringLiteral("length")).toInt();
        if (start < 0 || end > length || end <= start)
            continue;
        const int styles = run.value(QStringLiteral("styles")).toInt();
        QTextCharFormat format;
        if (styles & InlineRun::emphasis)
            format.setFontItalic(true);
        if (styles & InlineRun::strong)
            format.setFontWeight(QFont::Bold);
        if (styles & InlineRun::code) {
            if (!monoFamily.isEmpty())
                format.setFontFamilies({ monoFamily });
            format.setFontFixedPitch(true);
        }
        if (styles & InlineRun::strikethrough)
            format.setFontStrikeOut(true);
        if (styles & InlineRun::link) {
            format.setAnchor(true);
            format.setAnchorHref(run.value(QStringLiteral("href")).toString());
            format.setFontUnderline(true);
            format.setForeground(linkColor);
        }
        QTextCursor cursor(document);
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(format);
    }
}

} // namespace corvel
