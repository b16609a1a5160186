#include "ui/design/VudavTextInView.h"

#include <algorithm>
#include <utility>

#include <QtCore/QSet>
#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QKeyEvent>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextDocumentFragment>
#include <QtGui/QTextLayout>
#include <QtQuick/QQuickTextDocument>

namespace corvel {

namespace {

// Marks a block that goes on with the line of the block before it.
constexpr int continuesLineProperty = QTextFormat::UserProperty + 1;

// Each cut is marked with an id of its own (see the class's comment).
int nextCutId()
{
    static int lastCut = 0;
    return ++lastCut;
}

QTextDocument *documentOf(const QQuickItem *edit)
{
    auto *holder = edit ? edit->property("textDocument").value<QQuickTextDocument *>() : nullptr;
    return holder ? holder->textDocument() : nullptr;
}

// The line breaks a text edit holds, as line feeds: a block's end, and the
// line separator Shift+Return types.
QString withLineFeeds(QString text)
{
    for (QChar &c : text)
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == QChar(0xfdd0) || c == QChar(0xfdd1))
            c = u'\n';
    return text;
}

// The text from `from` to `to` in document, with the pieces of a long line
// joined again. Unlike Qt's plain text it keeps each no-break space: what a
// field's owner reads is written back, to a memory or the project's notes,
// and would otherwise change where nobody touched it.
QString heldText(const QTextDocument *document, int from, int to)
{
    QString text;
    for (QTextBlock block = document->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        if (block.position() > from && !VudavTextInView::continuesLine(block))
            text += u'\n';
        const int start = std::max(from - block.position(), 0);
        const int end = std::min(to - block.position(), block.length() - 1);
        if (end > start)
            text += QStringView(block.text()).mid(start, end - start);
    }
    return withLineFeeds(std::move(text));
}

// How the rows of a field's document are laid out, to lay a piece out as
// the document would.
struct RowLayout
{
    explicit RowLayout(const QTextDocument *document)
        : width(document->textWidth() - 2 * document->documentMargin()),
          font(document->defaultFont()),
          option(document->defaultTextOption())
    {
    }

    // Where the row nearest to `cut` starts when `piece` starts a row and
    // `next` follows it, no later than `longest` unless no row but the first
    // starts before it: always the row before, a piece would shrink by a row
    // at each key typed into it. `cut` when it starts one already; -1 when
    // all of `piece` and `next` share one row. `shownFirst` characters of
    // `next` are laid out first; `rows`, if given, learns how many rows
    // start before `cut`.
    int wrapNear(QStringView piece, int cut, QStringView next, int longest, qsizetype shownFirst = nextShown,
                 int *rows = nullptr) const
    {
        int rowBefore = 0;
        int rowAfter = -1;
        int rowsBefore = 0;
        // A row wider than what follows is laid out again with more of it.
        for (qsizetype shown = shownFirst; rowAfter < 0; shown *= 4) {
            QString text = piece.left(cut).toString();
            text += next.left(shown);
            QTextLayout layout(text, font);
            layout.setTextOption(option);
            layout.beginLayout();
            rowBefore = 0;
            rowsBefore = 0;
            for (QTextLine row = layout.createLine(); row.isValid() && rowAfter < 0; row = layout.createLine()) {
                row.setLineWidth(width);
                if (row.textStart() <= cut) {
                    rowBefore = row.textStart();
                    ++rowsBefore;
                } else {
                    rowAfter = row.textStart();
                }
            }
            layout.endLayout();
            if (rowBefore == cut || shown >= next.size())
                break;
        }
        if (rows)
            *rows = rowsBefore;
        if (rowBefore == cut)
            return cut;
        if (rowAfter > 0 && (rowBefore == 0 || (rowAfter - cut < cut - rowBefore && rowAfter <= longest)))
            return rowAfter;
        if (rowBefore > 0)
            return rowBefore;
        return rowAfter < 0 ? -1 : cut;
    }

    // Where the rows of `text` start, laid out from its start.
    QList<int> rowStarts(QStringView text) const
    {
        QList<int> starts;
        QTextLayout layout(text.toString(), font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
            row.setLineWidth(width);
            starts << row.textStart();
        }
        layout.endLayout();
        return starts;
    }

    // As wrapNear(piece, piece.size(), next, piece.size(), shownFirst, rows)
    // for a piece with nowhere to wrap but anywhere, laid out `window`
    // characters at a time: at each row Qt looks for a place to wrap up to
    // the end of what it lays out, which in such a piece, laid out whole,
    // took longer than all else in a paste. A row that ends well before a
    // window's end wraps as it does in the whole piece: what lies beyond
    // the window could only have made it wider.
    int wrapAtEnd(QStringView piece, QStringView next, qsizetype shownFirst, int *rows, int window) const
    {
        constexpr int guard = 32;
        const int cut = int(piece.size());
        int start = 0;
        int rowsBefore = 0;
        while (cut - start > 2 * window) {
            const QList<int> starts = rowStarts(piece.mid(start, window));
            int last = 0;
            int count = 0;
            for (int k = 1; k < starts.size() && starts[k] <= window - guard; ++k) {
                last = starts[k];
                count = k;
            }
            if (last <= 0)
                break;
            start += last;
            rowsBefore += count;
        }
        int rowsAfter = 0;
        const int place = wrapNear(piece.mid(start), cut - start, next, cut - start, shownFirst, &rowsAfter);
        if (rows)
            *rows = rowsBefore + rowsAfter;
        if (start == 0)
            return place;
        // No row starts between the last window's and the cut.
        if (place < 0 || place > cut - start)
            return start;
        return start + place;
    }

    // How much of the next piece is laid out first: more than a row, most often.
    static constexpr int nextShown = 300;
    qreal width;
    QFont font;
    QTextOption option;
};

// Whether `text` can wrap only between any two characters, at no space
// nor any other place a line may break.
bool anywhereOnly(QStringView text)
{
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    return breaks.toNextBoundary() == text.size();
}

} // namespace

VudavTextInView::VudavTextInView(QObject *parent) : QObject(parent) { }

void VudavTextInView::setField(QQuickItem *field)
{
    if (m_field == field)
        return;
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        QObject::disconnect(connection);
    m_connections.clear();
    if (m_field)
        m_field->removeEventFilter(this);
    m_field = field;
    m_document = documentOf(field);
    m_textKnown = false;
    if (m_field)
        m_field->installEventFilter(this);
    // Connected after the text edit's own, so that the edit has taken in a
    // change before a cut made here is a change of its own.
    if (m_document) {
        m_connections << connect(m_document, &QTextDocument::contentsChange, this, &VudavTextInView::documentChange)
                      << connect(m_document, &QTextDocument::contentsChanged, this,
                                 &VudavTextInView::documentChanged)
                      << connect(m_document->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                                 &VudavTextInView::widthMaybeChanged);
    }
    m_wrappedWidth = 0;
    if (m_field && m_textToSet) {
        m_field->setProperty("text", *std::exchange(m_textToSet, std::nullopt));
        m_textKnown = false;
    }
    if (m_field) {
        if (m_document && m_document->characterCount() > 1)
            cutEditedLines(0, m_document->characterCount() - 1);
        followLength();
        for (QTextBlock block = m_document ? m_document->begin() : QTextBlock(); block.isValid() && !m_everCut;
             block = block.next())
            m_everCut = continuesLine(block);
    }
    Q_EMIT fieldChanged();
    // An empty text here is a field not yet given its own: its owner must
    // not take that for the person emptying it.
    if (!text().isEmpty())
        Q_EMIT textChanged();
}

QString VudavTextInView::text() const
{
    if (!m_field)
        return {};
    // From the document, not the field's `text`: the field learns of a text
    // set as a whole only after the document has told this of it.
    if (!m_document)
        return m_field->property("text").toString();
    if (!m_textKnown) {
        m_text = m_everCut ? heldText(m_document, 0, m_document->characterCount() - 1)
                           : withLineFeeds(m_document->toRawText());
        m_textKnown = true;
        m_changedSinceRead = false;
    }
    return m_text;
}

void VudavTextInView::setText(const QString &text)
{
    if (!m_field)
        m_textToSet = text;
    else if (text != this->text())
        m_field->setProperty("text", text);
}

void VudavTextInView::forgetEdits()
{
    if (m_document)
        m_document->clearUndoRedoStacks();
}

void VudavTextInView::editTo(const QString &text)
{
    const QString now = this->text();
    // A line held in pieces counts its positions otherwise.
    if (!m_document || !m_field || m_everCut || now.size() != m_document->characterCount() - 1) {
        setText(text);
        return;
    }
    const qsizetype shorter = std::min(now.size(), text.size());
    qsizetype prefix = 0;
    while (prefix < shorter && now.at(prefix) == text.at(prefix))
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && now.at(now.size() - 1 - suffix) == text.at(text.size() - 1 - suffix))
        ++suffix;
    QTextCursor cursor(m_document);
    cursor.setPosition(int(prefix));
    cursor.setPosition(int(now.size() - suffix), QTextCursor::KeepAnchor);
    // A step of its own, not merged with the keys typed before or after.
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    cursor.insertText(text.mid(prefix, text.size() - prefix - suffix));
    cursor.endEditBlock();
}

void VudavTextInView::followLength()
{
    if (m_field && m_document)
        follow(m_field, m_document->characterCount() - 1);
}

void VudavTextInView::documentChange(int from, int removed, int added)
{
    followChange(from, removed, added);
    if (m_cutting)
        return;
    if (m_changeFrom < 0) {
        m_changeFrom = from;
        m_changeTo = from + added;
    } else {
        m_changeFrom = std::min(m_changeFrom, from);
        m_changeTo = std::max(m_changeTo, from + added);
    }
}

void VudavTextInView::followChange(int from, int removed, int added)
{
    // Read whole again at each key, the text of a 5 MB log took most of
    // the 18 ms a key cost; so a change to a text with no cut is applied to
    // the text read before it. What the document reports is not always
    // what changed (a document's first change takes in its last block's
    // end): a change that does not fit the text as read has it read again.
    const bool fits = m_textKnown && !m_everCut && !m_changedSinceRead && from >= 0 && removed >= 0 && added >= 0
            && from + removed <= m_text.size()
            && m_text.size() - removed + added == m_document->characterCount() - 1;
    m_changedSinceRead = true;
    if (!fits) {
        m_textKnown = false;
        return;
    }
    m_text.replace(from, removed, heldText(m_document, from, from + added));
}

void VudavTextInView::documentChanged()
{
    m_changedSinceRead = false;
    if (m_cutting)
        return;
    const int from = m_changeFrom;
    const int to = m_changeTo;
    m_changeFrom = m_changeTo = -1;
    if (from >= 0)
        cutEditedLines(from, to);
    followLength();
    Q_EMIT textChanged();
}

void VudavTextInView::cutEditedLines(int from, int to)
{
    // What fills a read-only text cuts it as it writes.
    if (!m_document || !m_field || m_field->property("readOnly").toBool())
        return;
    QTextDocument *document = m_document;
    QTextCursor cursor(document);
    bool editing = false;
    const auto edit = [&] {
        if (editing)
            return;
        // One step with the person's own change, for undo and redo alike.
        editing = m_cutting = true;
        cursor.joinPreviousEditBlock();
    };

    // The block after the change too: its mark may now follow a block
    // emptied by it.
    const int end = std::min(to, document->characterCount() - 1);
    // What follows the change keeps its distance from the document's end.
    const int after = document->characterCount() - 1 - end;
    QTextBlock first = document->findBlock(from);
    QTextBlock last = document->findBlock(end);
    if (last.next().isValid())
        last = last.next();

    // A block made within a piece copied the piece's mark: it is the
    // person's own line.
    QSet<int> cutsSeen;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        const int cut = block.blockFormat().intProperty(continuesLineProperty);
        if (cut != 0 && cutsSeen.contains(cut)) {
            edit();
            QTextBlockFormat format = block.blockFormat();
            format.clearProperty(continuesLineProperty);
            cursor.setPosition(block.position());
            cursor.setBlockFormat(format);
        } else if (cut != 0) {
            cutsSeen.insert(cut);
        }
        if (block == last)
            break;
    }

    // A piece left empty, or following an empty block, would show as a
    // line of its own: it joins the block before it. Backwards, so that
    // the positions still to visit stay where they are.
    const int firstPosition = first.position();
    for (QTextBlock block = last; block.isValid() && block.position() > 0 && block.position() >= firstPosition;) {
        const QTextBlock before = block.previous();
        if (continuesLine(block) && (block.length() == 1 || before.length() == 1)) {
            edit();
            cursor.setPosition(block.position() - 1);
            cursor.deleteChar();
        }
        block = before;
    }

    // Then each block longer than Qt's bound is cut into pieces, the last
    // cut first, so that the earlier ones keep their places.
    int lastPosition = document->findBlock(std::min(end, document->characterCount() - 1)).position();
    for (QTextBlock block = document->findBlock(std::max(firstPosition - 1, 0));
         block.isValid() && block.position() <= lastPosition;) {
        const QTextBlock next = block.next();
        const QList<int> cuts = block.length() - 1 > longTextLength ? lineCuts(block.text()) : QList<int>();
        if (!cuts.isEmpty()) {
            edit();
            m_everCut = true;
            const int position = block.position();
            for (auto cut = cuts.crbegin(); cut != cuts.crend(); ++cut) {
                QTextBlockFormat format = block.blockFormat();
                format.setProperty(continuesLineProperty, nextCutId());
                cursor.setPosition(position + *cut);
                cursor.insertBlock(format);
            }
            lastPosition += int(cuts.size());
        }
        block = next;
    }

    wrapCuts(cursor, firstPosition, document->characterCount() - 1 - after, edit);
    m_wrappedFrom = m_wrappedTo = -1;

    if (editing) {
        cursor.endEditBlock();
        m_cutting = false;
    }
}

template<typename Edit>
void VudavTextInView::wrapCuts(QTextCursor &cursor, int from, int to, Edit edit)
{
    QTextDocument *document = m_document;
    // Unwrapped there is nowhere to wrap; and a move made after an undo
    // would take the person's redo away. What an undo brings back may have
    // been placed for another width: all are placed again once it is gone.
    if (!m_everCut || document->textWidth() <= 0 || document->isRedoAvailable()) {
        if (document->isRedoAvailable())
            m_wrappedWidth = 0;
        return;
    }
    if (document->textWidth() != m_wrappedWidth) {
        from = 0;
        to = document->characterCount() - 1;
    }
    m_wrappedWidth = document->textWidth();
    const RowLayout rows(document);
    QTextBlock block = document->findBlock(from);
    // An edit at a piece's start may change where the piece before it wraps.
    if (continuesLine(block))
        block = block.previous();
    // A line that wraps alike wherever it starts (one character repeated)
    // moves every cut after an edit: those far beyond it wait for the next
    // width, so that a key stays quick.
    constexpr int movesBeyond = 16;
    int movedBeyond = 0;
    while (block.isValid()) {
        const QTextBlock next = block.next();
        if (!continuesLine(next)) {
            if (!next.isValid() || next.position() > to)
                break;
            block = next;
            continue;
        }
        const QString piece = block.text();
        const QString nextText = next.text();
        const int end = int(piece.size());
        // A paste placed its own cuts.
        const bool placed = next.position() > m_wrappedFrom && next.position() <= m_wrappedTo;
        int place = placed ? end : rows.wrapNear(piece, end, nextText, linePieceLength);
        if (place < 0 && end + nextText.size() > longTextLength)
            place = end;
        const int at = block.position();
        const int separator = next.position() - 1;
        if (place == end) {
            // Nothing after it moved: the rest of its line wraps as it did.
            block = next;
            if (next.position() > to)
                while (continuesLine(block.next()))
                    block = block.next();
            continue;
        }
        if (next.position() > to && ++movedBeyond > movesBeyond)
            break;
        edit();
        if (place < 0) {
            cursor.setPosition(separator);
            cursor.deleteChar();
            block = document->findBlock(at);
            continue;
        }
        // Moving a separator keeps the length, so every other stays in place.
        const QTextBlockFormat format = next.blockFormat();
        cursor.setPosition(place < end ? at + place : at + place + 1);
        cursor.insertBlock(format);
        cursor.setPosition(place < end ? separator + 1 : separator);
        cursor.deleteChar();
        block = document->findBlock(at + place + 1);
    }
}

void VudavTextInView::widthMaybeChanged()
{
    if (m_wrapQueued || !m_everCut || !m_document || !m_field || m_field->property("readOnly").toBool()
        || m_document->textWidth() <= 0
        || m_document->textWidth() == m_wrappedWidth)
        return;
    // Not while the document lays itself out: once it is done.
    m_wrapQueued = true;
    QMetaObject::invokeMethod(
            this,
            [this] {
                m_wrapQueued = false;
                if (!m_document || m_document->textWidth() == m_wrappedWidth)
                    return;
                // With no step to undo, none is made of the moves alone.
                const bool unrecorded = m_document->isUndoRedoEnabled() && !m_document->isUndoAvailable()
                        && !m_document->isRedoAvailable();
                if (unrecorded)
                    m_document->setUndoRedoEnabled(false);
                cutEditedLines(0, m_document->characterCount() - 1);
                if (unrecorded)
                    m_document->setUndoRedoEnabled(true);
            },
            Qt::QueuedConnection);
}

bool VudavTextInView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || watched != m_field || !m_document
        || m_field->property("readOnly").toBool())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->matches(QKeySequence::Paste))
        return pasteInPieces();
    if (!m_everCut)
        return false;
    const int start = m_field->property("selectionStart").toInt();
    const int end = m_field->property("selectionEnd").toInt();
    if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut)) {
        if (start == end || !copySelection(m_field))
            return false;
        if (key->matches(QKeySequence::Cut))
            QMetaObject::invokeMethod(m_field, "remove", Q_ARG(int, start), Q_ARG(int, end));
        return true;
    }
    if (start != end)
        return false;
    // At a cut, the character the person means is the one beyond it, to
    // delete or to move past.
    const QTextBlock block = m_document->findBlock(start);
    const bool plain = !(key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
    const bool backwards = key->matches(QKeySequence::DeleteStartOfWord)
            || ((key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Left) && plain);
    const bool forwards = key->matches(QKeySequence::Delete) || key->matches(QKeySequence::DeleteEndOfWord)
            || (key->key() == Qt::Key_Right && plain);
    if (backwards && start == block.position() && start > 0 && continuesLine(block))
        m_field->setProperty("cursorPosition", start - 1);
    else if (forwards && start == block.position() + block.length() - 1 && continuesLine(block.next()))
        m_field->setProperty("cursorPosition", start + 1);
    return false;
}

bool VudavTextInView::pasteInPieces()
{
    // Qt lays a pasted line out whole before a cut made here can follow it,
    // and a line with nowhere to wrap (base64, minified code, one character
    // repeated) costs it time that grows with the square of its length: a
    // paste of 2.5 MB held the window for a minute and a half. So a paste
    // with a long line is written here, cut as it goes in, in one step that
    // one undo takes back. Each piece is read from plain text as Qt's own
    // paste reads it, and a cut never falls at a line's end, so the text is
    // what Qt's paste would have made.
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QString pasted = clipboard ? clipboard->text() : QString();
    if (lineCuts(pasted).isEmpty())
        return false;
    const int start = m_field->property("selectionStart").toInt();
    // Cut as the block it goes into would be: its pieces count from the
    // block's start, not the paste's.
    const QTextBlock block = m_document->findBlock(start);
    const QString before = block.text().left(start - block.position());
    QTextCursor cursor(m_document);
    cursor.setPosition(start);
    cursor.setPosition(m_field->property("selectionEnd").toInt(), QTextCursor::KeepAnchor);
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    // Each cut goes where the line wraps, as the cuts of a change are moved
    // there (wrapCuts), measured here so that none has to move.
    const QString whole = before + pasted;
    const bool wrapped = m_document->textWidth() > 0;
    const RowLayout rows(m_document);
    // What follows a piece is laid out only as far as its row needs, about
    // two rows: the usual 300 characters made each piece's layout a sixth
    // longer than the document's own of it.
    qsizetype shown = RowLayout::nextShown;
    int pieceStart = 0;
    int written = 0;
    for (const int textCut : lineCuts(whole)) {
        if (textCut - int(before.size()) < written)
            continue;
        for (int k = textCut - 1; k >= pieceStart; --k) {
            if (breaksLine(whole[k])) {
                pieceStart = k + 1;
                break;
            }
        }
        // What follows the cut on its line, as far as a row could reach.
        int lineEnd = textCut;
        while (lineEnd < whole.size() && lineEnd - textCut <= 16 * RowLayout::nextShown && !breaksLine(whole[lineEnd]))
            ++lineEnd;
        const QStringView piece = QStringView(whole).mid(pieceStart, textCut - pieceStart);
        const QStringView next = QStringView(whole).mid(textCut, lineEnd - textCut);
        int rowCount = 0;
        int place = int(piece.size());
        if (wrapped && anywhereOnly(piece.mid(piece.size() / 2)))
            place = rows.wrapAtEnd(piece, next, shown, &rowCount, int(std::max<qsizetype>(4 * shown, 512)));
        else if (wrapped)
            place = rows.wrapNear(piece, int(piece.size()), next, int(piece.size()), shown, &rowCount);
        if (rowCount > 2)
            shown = std::max<qsizetype>(2 * place / (rowCount - 1), 16);
        // A row that would start before the paste leaves the text's own cut.
        const int wrap = pieceStart + place - int(before.size());
        const int cut = place > 0 && wrap > written ? wrap : textCut - int(before.size());
        cursor.insertFragment(QTextDocumentFragment::fromPlainText(pasted.mid(written, cut - written)));
        QTextBlockFormat format = cursor.blockFormat();
        format.setProperty(continuesLineProperty, nextCutId());
        cursor.insertBlock(format);
        written = cut;
        pieceStart = cut + int(before.size());
    }
    cursor.insertFragment(QTextDocumentFragment::fromPlainText(pasted.mid(written)));
    m_everCut = true;
    m_wrappedFrom = start;
    m_wrappedTo = cursor.position();
    cursor.endEditBlock();
    m_field->setProperty("cursorPosition", cursor.position());
    return true;
}

void VudavTextInView::follow(QQuickItem *field, qsizetype length)
{
    if (length > longTextLength)
        field->setFlag(QQuickItem::ItemObservesViewport);
}

bool VudavTextInView::breaksLine(QChar c)
{
    // What a text cursor's insertText turns into a new block.
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xfdd0) || c == QChar(0xfdd1);
}

QList<int> VudavTextInView::lineCuts(const QString &text)
{
    QList<int> cuts;
    const int size = int(text.size());
    if (size <= longTextLength)
        return cuts;
    for (int lineStart = 0; lineStart < size;) {
        int lineEnd = lineStart;
        while (lineEnd < size && !breaksLine(text[lineEnd]))
            ++lineEnd;
        if (lineEnd - lineStart > longTextLength) {
            // Only the text before a cut places it, so a line that grows at
            // its end keeps the cuts it has.
            for (int piece = lineStart; lineEnd - piece > linePieceLength;) {
                int cut = piece + linePieceLength;
                // After a space in the piece's second half, so that prose
                // still wraps between words.
                const int half = piece + linePieceLength / 2;
                bool placed = false;
                for (int k = cut; k > half && !placed; --k) {
                    if (text[k - 1].isSpace()) {
                        cut = k;
                        placed = true;
                    }
                }
                // Else where Qt's wrapping could break the line (after a
                // comma or a brace of minified code), so that the cut shows
                // as a wrap does. The text looked at is all there once a cut
                // is due, so a growing line still keeps its cuts.
                if (!placed) {
                    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, QStringView(text).mid(half, cut + 1 - half));
                    breaks.setPosition(cut - half);
                    const qsizetype before = breaks.toPreviousBoundary();
                    if (before > 0) {
                        cut = half + int(before);
                    } else {
                        // Nowhere to wrap (letters with marks, one script's
                        // run with no space): between two characters as
                        // they show, so that a mark stays with its letter.
                        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme,
                                                       QStringView(text).mid(piece, cut + 1 - piece));
                        characters.setPosition(cut - piece);
                        const qsizetype start = characters.isAtBoundary() ? cut - piece : characters.toPreviousBoundary();
                        if (start > 0)
                            cut = piece + int(start);
                        else if (text[cut].isLowSurrogate())
                            --cut;
                    }
                }
                cuts.append(cut);
                piece = cut;
            }
        }
        lineStart = lineEnd + 1;
    }
    return cuts;
}

void VudavTextInView::setContinuesLine(QTextBlockFormat &format)
{
    format.setProperty(continuesLineProperty, true);
}

bool VudavTextInView::continuesLine(const QTextBlock &block)
{
    return block.isValid() && block.blockFormat().hasProperty(continuesLineProperty);
}

QString VudavTextInView::plainText(const QTextDocument *document, int from, int to)
{
    // As QTextDocumentFragment::toPlainText reads them.
    return heldText(document, from, to).replace(QChar::Nbsp, u' ');
}

bool VudavTextInView::copySelection(QQuickItem *edit)
{
    const QTextDocument *document = documentOf(edit);
    if (!document)
        return false;
    const int from = edit->property("selectionStart").toInt();
    const int to = edit->property("selectionEnd").toInt();
    bool cut = false;
    for (QTextBlock block = document->findBlock(from); block.isValid() && block.position() <= to && !cut;
         block = block.next())
        cut = block.position() > from && continuesLine(block);
    if (!cut)
        return false;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(plainText(document, from, to));
    return true;
}

} // namespace corvel
