#include "ui/task/InlineTextFormatter.h"

#include "core/markdown/MessageMarkdown.h"
#include "ui/design/VudavTextInView.h"

#include <algorithm>

#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCharFormat>
#include <QtGui/QTextLayout>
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
    QObject::disconnect(m_layoutWatch);
    m_alignedWidth = 0;
    if (QTextDocument *text = document ? document->textDocument() : nullptr)
        m_layoutWatch = connect(text->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                                &InlineTextFormatter::widthMaybeChanged);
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
            && document->characterCount()
                    == m_shownText.size() - pairedLineFeeds(m_shownText).size() + m_shownCuts.size() + 1;
    int from = known ? firstDifference(m_shownText, m_shownRuns, text, runs) : 0;
    // A cut placed at a wrap, up to a line before where the text cuts, goes
    // with its place: written again from it when that is rewritten.
    for (qsizetype k = 0; known && m_shownPlaces.size() == m_shownCuts.size() && k < m_shownPlaces.size(); ++k) {
        if (m_shownCuts[k] < from && m_shownPlaces[k] >= from) {
            from = m_shownCuts[k];
            break;
        }
    }
    m_shownCuts = applyAfterCuts(document, text, runs, m_linkColor, m_monoFamily, from,
                                 known ? m_shownCuts : QList<int>(), &m_shownPlaces);
    // The text edit that owns the document never has its text set.
    if (auto *edit = qobject_cast<QQuickItem *>(m_document->parent()))
        VudavTextInView::follow(edit, text.size());
    m_shownText = text;
    m_shownRuns = runs;
    m_shown = true;
    align(from);
}

void InlineTextFormatter::align(int from)
{
    QTextDocument *document = m_document ? m_document->textDocument() : nullptr;
    // Unwrapped, before the edit gives its width, there is nowhere to wrap.
    if (!document || document->textWidth() <= 0)
        return;
    if (document->textWidth() != m_alignedWidth)
        from = 0;
    m_alignedWidth = document->textWidth();
    if (!m_shownCuts.isEmpty())
        alignCuts(document, m_shownCuts, m_shownPlaces, from);
}

void InlineTextFormatter::widthMaybeChanged()
{
    const QTextDocument *document = m_document ? m_document->textDocument() : nullptr;
    if (m_alignQueued || !document || m_shownCuts.isEmpty() || document->textWidth() <= 0
        || document->textWidth() == m_alignedWidth)
        return;
    // Not while the document lays itself out: once it is done.
    m_alignQueued = true;
    QMetaObject::invokeMethod(
            this,
            [this] {
                m_alignQueued = false;
                align(0);
            },
            Qt::QueuedConnection);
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
    return int(applyAfterCuts(document, text, runs, linkColor, monoFamily, from, VudavTextInView::lineCuts(text))
                       .size());
}

QList<int> InlineTextFormatter::applyAfterCuts(QTextDocument *document, const QString &text, const QVariantList &runs,
                                               const QColor &linkColor, const QString &monoFamily, int from,
                                               const QList<int> &shownCuts, QList<int> *places)
{
    const int length = int(text.size());
    from = std::clamp(from, 0, length);
    // A carriage return is written again with what follows it, which may make
    // it one half of a pair.
    if (from > 0 && text[from - 1] == u'\r')
        --from;
    // The pieces before `from` stay as they are; after it the text's own cuts follow.
    QList<int> cuts;
    for (const int cut : shownCuts)
        if (cut < from)
            cuts.append(cut);
    const QList<int> textCuts = VudavTextInView::lineCuts(text);
    for (const int cut : textCuts)
        if (cut >= from)
            cuts.append(cut);
    if (places)
        *places = textCuts;
    // Each cut of a long line is one more block separator in the document,
    // each CR LF pair one character fewer: how far a position of the text
    // lies from its place in the document.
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
    return cuts;
}

void InlineTextFormatter::alignCuts(QTextDocument *document, QList<int> &cuts, const QList<int> &places, int from)
{
    if (document->textWidth() <= 0 || cuts.isEmpty())
        return;
    // The piece that holds `from` ends at this cut; from it on each is placed afresh.
    const qsizetype first = std::lower_bound(cuts.begin(), cuts.end(), from) - cuts.begin();
    const bool measured = places.size() == cuts.size();
    // Each piece is laid out here as the document lays out a block, from its
    // start up to where the text itself cuts, and its cut goes to the start
    // of its last row. Moved in the document one by one, each cut laid the
    // pieces out again: seconds for a reply of a few megabytes.
    const qreal width = document->textWidth() - 2 * document->documentMargin();
    const QFont font = document->defaultFont();
    const QTextOption option = document->defaultTextOption();
    struct Move
    {
        int separator;    // where the cut's separator is in the document
        int by;           // how far it goes
        QTextBlockFormat format;
    };
    QList<Move> moves;
    // One long line as its blocks hold it from the first piece to place on,
    // where that starts in the text, and where its cuts' separators are.
    QString line;
    QList<QTextLayout::FormatRange> formats;
    int lineStart = 0;
    int lineBase = -1;    // -1: the line's start, not known until its first cut
    QList<std::pair<qsizetype, QTextBlock>> lineCuts;
    const auto placeLine = [&] {
        int pieceStart = lineStart;
        for (const auto &[index, block] : std::as_const(lineCuts)) {
            if (index >= first) {
                const int place = std::clamp(measured ? places[index] : cuts[index], pieceStart + 1,
                                             std::max(pieceStart + 1, lineBase + int(line.size())));
                const int from = pieceStart - lineBase;
                const int length = place - pieceStart;
                QList<QTextLayout::FormatRange> ranges;
                for (QTextLayout::FormatRange range : std::as_const(formats)) {
                    const int rangeEnd = std::min(range.start + range.length, from + length);
                    range.start = std::max(range.start, from);
                    if (rangeEnd <= range.start)
                        continue;
                    range.length = rangeEnd - range.start;
                    range.start -= from;
                    ranges << range;
                }
                QTextLayout layout(line.mid(from, length), font);
                layout.setTextOption(option);
                layout.setFormats(ranges);
                layout.beginLayout();
                int lastRow = 0;
                for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
                    row.setLineWidth(width);
                    lastRow = row.textStart();
                }
                layout.endLayout();
                const int placed = lastRow > 0 ? pieceStart + lastRow : place;
                if (placed != cuts[index])
                    moves << Move { block.position() - 1, placed - cuts[index], block.blockFormat() };
                cuts[index] = placed;
            }
            pieceStart = cuts[index];
        }
        lineCuts.clear();
    };
    // Positions of the text come from the cuts: a CR LF pair before a line
    // is one separator in the document and two characters in the text.
    bool gathering = false;
    qsizetype k = 0;
    for (QTextBlock block = document->begin(); block.isValid() && (k < cuts.size() || !lineCuts.isEmpty());
         block = block.next()) {
        const bool continues = VudavTextInView::continuesLine(block);
        if (!continues) {
            placeLine();
            line.clear();
            formats.clear();
            gathering = false;
        } else {
            if (lineCuts.isEmpty())
                lineStart = cuts[k] - (block.previous().length() - 1);
            lineCuts.append({ k++, block });
        }
        // A piece before the first to place is laid out by nobody: a reply
        // streaming at its end gathers only its last pieces.
        if (k < first)
            continue;
        if (!gathering) {
            gathering = true;
            lineBase = continues ? cuts[k - 1] : -1;
        }
        if (lineBase < 0 && continues)
            lineBase = lineStart;
        const int offset = int(line.size());
        line += block.text();
        for (QTextLayout::FormatRange range : block.textFormats()) {
            range.start += offset;
            formats << range;
        }
    }
    placeLine();
    if (moves.isEmpty())
        return;
    // Moving a separator keeps the length, so every other stays in place.
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    for (const Move &move : std::as_const(moves)) {
        cursor.setPosition(move.by < 0 ? move.separator + move.by : move.separator + 1 + move.by);
        cursor.insertBlock(move.format, QTextCharFormat());
        cursor.setPosition(move.by < 0 ? move.separator + 1 : move.separator);
        cursor.deleteChar();
    }
    cursor.endEditBlock();
}

} // namespace corvel
