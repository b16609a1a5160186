#include "ui/task/InlineTextFormatter.h"

#include "core/markdown/MessageMarkdown.h"
#include "ui/design/VudavTextInView.h"

#include <algorithm>

#include <QtGui/QTextCharFormat>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickTextDocument>

namespace corvel {

namespace {

int runStart(const QVariant &run)
{
    return run.toMap().value(QStringLiteral("start")).toInt();
}

// Where each line feed that follows a carriage return stands. A text cursor
// writes the pair as one line break, so the document holds one character
// fewer for each, and whatever follows a pair sits that much further back
// in the document than in the text.
QList<int> pairedLineFeeds(const QString &text)
{
    QList<int> feeds;
    for (qsizetype k = text.indexOf(u'\r'); k >= 0 && k + 1 < text.size(); k = text.indexOf(u'\r', k + 1))
        if (text[k + 1] == u'\n')
            feeds.append(int(k + 1));
    return feeds;
}

} // namespace

void InlineTextFormatter::setDocument(QQuickTextDocument *document)
{
    if (m_document == document)
        return;
    m_document = document;
    refresh(true);
    Q_EMIT changed();
}

void InlineTextFormatter::setContent(const QVariantMap &content)
{
    if (m_content == content && !m_content.isEmpty())
        return;
    m_content = content;
    refresh(false);
    Q_EMIT changed();
}

void InlineTextFormatter::setLinkColor(const QColor &color)
{
    if (m_linkColor == color)
        return;
    m_linkColor = color;
    refresh(true);
    Q_EMIT changed();
}

void InlineTextFormatter::setMonoFamily(const QString &family)
{
    if (m_monoFamily == family)
        return;
    m_monoFamily = family;
    refresh(true);
    Q_EMIT changed();
}

void InlineTextFormatter::classBegin()
{
    m_completing = true;
}

void InlineTextFormatter::componentComplete()
{
    m_completing = false;
    // The text edit gives its document a base URL when it completes after
    // us, and a new URL lays the whole text out again. Given it first, while
    // the document is empty, the text is laid out once.
    if (QTextDocument *document = m_document ? m_document->textDocument() : nullptr)
        if (auto *edit = qobject_cast<QQuickItem *>(m_document->parent()))
            if (QQmlContext *context = qmlContext(edit))
                document->setBaseUrl(context->resolvedUrl(edit->property("baseUrl").toUrl()));
    refresh(true);
}

void InlineTextFormatter::refresh(bool whole)
{
    if (m_completing)
        return;
    QTextDocument *document = m_document ? m_document->textDocument() : nullptr;
    if (!document)
        return;
    const QString text = m_content.value(QStringLiteral("text")).toString();
    const QVariantList runs = m_content.value(QStringLiteral("runs")).toList();
    // Anything but our own last write in the document means starting over.
    const bool known = m_shown && !whole
            && document->characterCount() == m_shownText.size() - pairedLineFeeds(m_shownText).size() + m_shownCuts + 1;
    const int from = known ? firstDifference(m_shownText, m_shownRuns, text, runs) : 0;
    m_shownCuts = apply(document, text, runs, m_linkColor, m_monoFamily, from);
    // The text edit that owns the document never has its text set.
    if (auto *edit = qobject_cast<QQuickItem *>(m_document->parent()))
        VudavTextInView::follow(edit, text.size());
    m_shownText = text;
    m_shownRuns = runs;
    m_shown = true;
}

int InlineTextFormatter::firstDifference(const QString &shownText, const QVariantList &shownRuns, const QString &text,
                                         const QVariantList &runs)
{
    const qsizetype common = std::min(shownText.size(), text.size());
    int from = 0;
    while (from < common && shownText[from] == text[from])
        ++from;
    // A pair of surrogates is written whole.
    if (from > 0 && from < text.size() && text[from].isLowSurrogate())
        --from;
    if (from == shownText.size() && from == text.size() && shownRuns == runs)
        return from;
    // Runs alike in order keep their formats; from the first that differs,
    // every run on either side may have changed what it covers.
    qsizetype same = 0;
    while (same < shownRuns.size() && same < runs.size() && shownRuns[same] == runs[same])
        ++same;
    for (qsizetype k = same; k < shownRuns.size(); ++k)
        from = std::min(from, runStart(shownRuns[k]));
    for (qsizetype k = same; k < runs.size(); ++k)
        from = std::min(from, runStart(runs[k]));
    // A long line cut elsewhere is written again from its first cut that moved.
    const QList<int> shownCuts = VudavTextInView::lineCuts(shownText);
    const QList<int> cuts = VudavTextInView::lineCuts(text);
    const auto [shownCut, cut] = std::mismatch(shownCuts.begin(), shownCuts.end(), cuts.begin(), cuts.end());
    if (shownCut != shownCuts.end())
        from = std::min(from, *shownCut);
    if (cut != cuts.end())
        from = std::min(from, *cut);
    return std::max(from, 0);
}

int InlineTextFormatter::apply(QTextDocument *document, const QString &text, const QVariantList &runs,
                               const QColor &linkColor, const QString &monoFamily, int from)
{
    const int length = int(text.size());
    from = std::clamp(from, 0, length);
    // A carriage return is written again with what follows it, which may make
    // it one half of a pair.
    if (from > 0 && text[from - 1] == u'\r')
        --from;
    // Each cut of a long line is one more block separator in the document,
    // each CR LF pair one character fewer: how far a position of the text
    // lies from its place in the document.
    const QList<int> cuts = VudavTextInView::lineCuts(text);
    const QList<int> pairs = pairedLineFeeds(text);
    const auto countBefore = [](const QList<int> &list, int position) {
        return int(std::lower_bound(list.begin(), list.end(), position) - list.begin());
    };
    const auto offsetBefore = [&](int position) { return countBefore(cuts, position) - countBefore(pairs, position); };
    const auto offsetUpTo = [&](int position) {
        return int(std::upper_bound(cuts.begin(), cuts.end(), position) - cuts.begin()) - countBefore(pairs, position);
    };
    // One edit block, so the document is laid out once for the text and all
    // its runs: a merge outside a block lays the whole paragraph out again,
    // which made a long streamed paragraph cost seconds per delta.
    document->setUndoRedoEnabled(false);
    // A text edit gives its document its width only once it lays itself out,
    // after this first write: until then the document wraps at a width of 0,
    // a line for every word, and a long message took seconds, past about
    // four million characters minutes, before the window drew again. Written
    // unwrapped, the text is laid out once as it stands, and again at the
    // edit's width when the edit gives it.
    if (document->textWidth() == 0)
        document->setTextWidth(-1);
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.setPosition(from + offsetBefore(from));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    QTextBlockFormat continued;
    VudavTextInView::setContinuesLine(continued);
    const auto write = [&cursor](QStringView piece) {
        // A line break inside a piece starts a plain block, not one that
        // would take the mark of the piece it breaks.
        qsizetype lineEnd = 0;
        while (lineEnd < piece.size() && !VudavTextInView::breaksLine(piece[lineEnd]))
            ++lineEnd;
        cursor.insertText(piece.left(lineEnd).toString(), QTextCharFormat());
        if (lineEnd < piece.size()) {
            const bool pair = piece[lineEnd] == u'\r' && lineEnd + 1 < piece.size() && piece[lineEnd + 1] == u'\n';
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
            cursor.insertText(piece.mid(lineEnd + (pair ? 2 : 1)).toString(), QTextCharFormat());
        }
    };
    int written = from;
    for (auto cut = std::lower_bound(cuts.begin(), cuts.end(), from); cut != cuts.end(); ++cut) {
        write(QStringView(text).mid(written, *cut - written));
        cursor.insertBlock(continued, QTextCharFormat());
        written = *cut;
    }
    write(QStringView(text).mid(written));
    for (const QVariant &value : runs) {
        const QVariantMap run = value.toMap();
        const int runFrom = run.value(QStringLiteral("start")).toInt();
        const int runTo = runFrom + run.value(QStringLiteral("length")).toInt();
        if (runFrom < 0 || runTo > length || runTo <= runFrom || runTo <= from)
            continue;
        const int start = std::max(runFrom + offsetUpTo(runFrom), from + offsetBefore(from));
        const int end = runTo + offsetBefore(runTo);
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
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(format);
    }
    cursor.endEditBlock();
    return int(cuts.size());
}

} // namespace corvel
