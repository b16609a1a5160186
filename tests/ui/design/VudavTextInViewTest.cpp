// A line too long for Qt to lay out at every keystroke, typed or pasted into
// a field, is held in pieces: what the field's owner reads is the line as
// typed, and the keys at a cut do what they do anywhere else in the line.

#include "ui/design/VudavTextInView.h"

#include "support/QuickWindowSteps.h"

#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>

#include <random>

using namespace corvel;

namespace {

constexpr char fieldScene[] = R"(
import QtQuick
import Corvel.Ui
Item {
    width: 400; height: 300
    property string draft: ""
    property int draftWrites: 0
    VudavTextArea {
        objectName: "field"
        width: 400; height: 300
        wrapMode: TextEdit.Wrap
        // Bound both ways, as the field's owners bind it.
        typedText: parent.draft
        onTypedTextChanged: if (typedText !== parent.draft) { parent.draft = typedText; parent.draftWrites++ }
    }
}
)";

// A piece may end a row later than where the line is cut, to end where it wraps.
constexpr int aRow = 200;

// Minified JSON: no space to cut after, as a pasted blob has.
QString minified(int size)
{
    QString text;
    for (int i = 0; text.size() < size; ++i)
        text += QStringLiteral("{\"id\":%1,\"name\":\"item%1\",\"tags\":[\"a\",\"b\"]},").arg(i);
    return text.left(size);
}

class VudavTextInViewTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root) << scene.warnings.join(u'\n').toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&scene.window));
        field = root->findChild<QQuickItem *>(QStringLiteral("field"));
        ASSERT_TRUE(field);
        document = test::textDocumentOf(field);
        ASSERT_TRUE(document);
        field->forceActiveFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(field->hasActiveFocus());
    }

    QString typed() const { return field->property("typedText").toString(); }
    QString draft() const { return root->property("draft").toString(); }
    int cursor() const { return field->property("cursorPosition").toInt(); }
    // Where the cursor is in what was typed: the cuts before it were not.
    int typedCursor() const
    {
        int cuts = 0;
        for (QTextBlock b = document->begin(); b.isValid() && b.position() <= cursor(); b = b.next())
            cuts += VudavTextInView::continuesLine(b) ? 1 : 0;
        return cursor() - cuts;
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(&scene.window, key, modifiers);
    }
    void type(const QString &text)
    {
        for (QChar c : text)
            QTest::keyClick(&scene.window, c.toLatin1());
    }
    void paste(const QString &text)
    {
        QGuiApplication::clipboard()->setText(text);
        press(Qt::Key_V, Qt::ControlModifier);
    }
    // The n-th block that goes on with the line before it.
    QTextBlock piece(int n) const
    {
        for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
            if (VudavTextInView::continuesLine(b) && n-- == 0)
                return b;
        return {};
    }
    int longestBlock() const
    {
        int longest = 0;
        for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
            longest = std::max(longest, b.length() - 1);
        return longest;
    }

    // Where a piece starts in mid-row: a place of its line, as typed, where
    // the line laid out whole in one block would not start a row.
    QStringList cutsInMidRow() const
    {
        QStringList found;
        for (QTextBlock b = document->begin(); b.isValid();) {
            QString line = b.text();
            QList<int> cuts;
            for (b = b.next(); b.isValid() && VudavTextInView::continuesLine(b); b = b.next()) {
                cuts << int(line.size());
                line += b.text();
            }
            if (cuts.isEmpty())
                continue;
            QTextDocument whole;
            whole.setDefaultFont(document->defaultFont());
            whole.setDefaultTextOption(document->defaultTextOption());
            whole.setDocumentMargin(document->documentMargin());
            whole.setTextWidth(document->textWidth());
            whole.setPlainText(line);
            whole.documentLayout()->blockBoundingRect(whole.begin());
            const QTextLayout *layout = whole.begin().layout();
            QSet<int> rows;
            for (int k = 0; k < layout->lineCount(); ++k)
                rows << layout->lineAt(k).textStart();
            for (const int cut : std::as_const(cuts))
                if (!rows.contains(cut))
                    found << QString::number(cut);
        }
        return found;
    }
    // Waits for the field to be laid out at its width, its pieces placed.
    ::testing::AssertionResult wrapsAsWhole() const
    {
        QStringList found;
        const bool wrapped = test::spinEventsUntil([&] {
            if (document->textWidth() != field->width() - field->property("leftPadding").toReal()
                        - field->property("rightPadding").toReal())
                return false;
            found = cutsInMidRow();
            return found.isEmpty();
        });
        if (wrapped)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "pieces start in mid-row at " << found.join(u' ').toStdString();
    }

    test::QmlWindowScene scene{ fieldScene, QStringLiteral("file:///textinview/Scene.qml") };
    std::unique_ptr<QQuickItem> &root = scene.root;
    QQuickItem *field = nullptr;
    QTextDocument *document = nullptr;
};

} // namespace

TEST_F(VudavTextInViewTest, ALongLinePastedIsHeldInPiecesAndReadsAsTyped)
{
    type(QStringLiteral("see: "));
    const QString blob = minified(30000);
    paste(blob);
    EXPECT_TRUE(test::drawnInPieces(field, 15)) << longestBlock();
    EXPECT_EQ(typed(), QStringLiteral("see: ") + blob);
    EXPECT_EQ(draft(), typed());
    type(QStringLiteral(" ok"));
    EXPECT_EQ(draft(), QStringLiteral("see: ") + blob + QStringLiteral(" ok"));

    // Text typed into a piece until it is long again is cut again.
    // Four cuts come before a place in the fourth piece.
    const int at = piece(3).position() + 10 - 4;
    QMetaObject::invokeMethod(field, "insert", Q_ARG(int, piece(3).position() + 10),
                              Q_ARG(QString, QString(VudavTextInView::longTextLength, u'y')));
    EXPECT_LE(longestBlock(), VudavTextInView::linePieceLength + aRow);
    QString grown = QStringLiteral("see: ") + blob + QStringLiteral(" ok");
    EXPECT_EQ(draft(), grown.insert(at, QString(VudavTextInView::longTextLength, u'y')));

    // A short text is left whole, and reads as Qt's own text.
    field->setProperty("text", QStringLiteral("two\nlines"));
    EXPECT_EQ(document->blockCount(), 2);
    EXPECT_EQ(typed(), QStringLiteral("two\nlines"));
}

// A long line of letters each written with marks, or of emoji made of
// several code points, is cut between the characters a person sees, never
// inside one: a piece starting with a mark drew it alone, and the letter
// before the cut without it.
TEST_F(VudavTextInViewTest, ALongLineIsCutBetweenCharactersNeverInsideOne)
{
    const auto repeated = [](const QString &piece, int size) {
        QString text;
        while (text.size() < size)
            text += piece;
        return text;
    };
    const struct
    {
        const char *name;
        QString line;
    } cases[] = {
        { "letters with combining marks", repeated(QStringLiteral("e\u0301"), 30000) },
        { "letters with two marks each", repeated(QStringLiteral("a\u0323\u0302"), 30000) },
        { "families joined by ZWJ", repeated(QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"), 30000) },
        { "emoji with skin tones", repeated(QStringLiteral("\U0001F44D\U0001F3FD"), 30000) },
        { "flags", repeated(QStringLiteral("\U0001F1EB\U0001F1F7"), 30000) },
        { "Hangul written in jamo", repeated(QStringLiteral("\u1112\u1161\u11AB"), 30000) },
        { "right-to-left with marks", repeated(QStringLiteral("\u05E9\u05C1\u05B8"), 30000) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        field->setProperty("text", QString());
        paste(c.line);
        ASSERT_EQ(typed(), c.line);
        EXPECT_TRUE(test::drawnInPieces(field, 10)) << longestBlock();
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, c.line);
        int at = 0;
        for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
            graphemes.setPosition(at);
            EXPECT_TRUE(graphemes.isAtBoundary()) << "a piece starts inside a character at " << at;
            at += b.length() - 1;
        }
        // Typed on at its end, the line keeps being cut only between characters.
        QMetaObject::invokeMethod(field, "insert", Q_ARG(int, field->property("length").toInt()), Q_ARG(QString, c.line));
        const QString twice = c.line + c.line;
        ASSERT_EQ(typed(), twice);
        QTextBoundaryFinder again(QTextBoundaryFinder::Grapheme, twice);
        at = 0;
        for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
            again.setPosition(at);
            EXPECT_TRUE(again.isAtBoundary()) << "a piece starts inside a character at " << at;
            at += b.length() - 1;
        }
    }
}

// A pasted line with nowhere to wrap goes in already cut: Qt never lays out
// the line whole, which costs it time that grows with the square of the
// line's length. The paste replaces the selection, reads as Qt's own paste
// would, leaves the cursor after it, and undo takes it back.
TEST_F(VudavTextInViewTest, ALongPasteGoesInAlreadyInPieces)
{
    type(QStringLiteral("before after"));
    QMetaObject::invokeMethod(field, "select", Q_ARG(int, 7), Q_ARG(int, 12));
    int longestSeen = 0;
    const QMetaObject::Connection watching = QObject::connect(document, &QTextDocument::contentsChange, [&] {
        longestSeen = std::max(longestSeen, longestBlock());
    });
    const QString blob = QString(3 * VudavTextInView::longTextLength, u'x') + QStringLiteral("\nnext line");
    paste(blob);
    QObject::disconnect(watching);
    const QString expected = QStringLiteral("before ") + blob;
    EXPECT_LE(longestSeen, VudavTextInView::linePieceLength + aRow);
    EXPECT_TRUE(test::drawnInPieces(field, 15)) << longestBlock();
    EXPECT_EQ(typed(), expected);
    EXPECT_EQ(draft(), expected);
    EXPECT_EQ(VudavTextInView::plainText(document, 0, cursor()), expected);
    type(QStringLiteral("!"));
    EXPECT_EQ(draft(), expected + QStringLiteral("!"));
    // As after Qt's own paste, what is typed straight after it goes with it.
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(draft(), QStringLiteral("before after"));

    // A paste with no long line is Qt's own.
    paste(QStringLiteral("short\r\nlines"));
    EXPECT_EQ(typed(), document->toPlainText());
}

// What the owner sets is cut as what is typed is, and a text that already
// holds a long line when the field is made is too.
TEST_F(VudavTextInViewTest, ALongLineSetAsAWholeIsHeldInPieces)
{
    // The owner hears of a text it set with that text, and what it holds
    // is shown.
    field->setProperty("text", QStringLiteral("short"));
    EXPECT_EQ(draft(), QStringLiteral("short"));
    field->setProperty("text", QString());
    EXPECT_EQ(draft(), QString());
    root->setProperty("draft", QStringLiteral("held"));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("held"));

    const QString text = QStringLiteral("first line\n") + minified(25000) + QStringLiteral("\nlast line");
    field->setProperty("text", text);
    EXPECT_TRUE(test::drawnInPieces(field, 12));
    EXPECT_EQ(typed(), text);
    EXPECT_EQ(draft(), text);

    VudavTextInView later;
    later.setField(field);
    EXPECT_EQ(later.text(), text);
}

// A file opened in a field (a memory, the project's notes) is written back
// from what the field holds: a no-break space read as a plain one changed
// the file where nobody had touched it.
TEST_F(VudavTextInViewTest, NoBreakSpacesReadAsTheyAreHeld)
{
    const QString notes = QStringLiteral("Prix\u00a0: 10\u00a0\u20ac\nnext line");
    root->setProperty("draft", notes);
    EXPECT_EQ(typed(), notes);
    EXPECT_EQ(draft(), notes);
    EXPECT_EQ(root->property("draftWrites").toInt(), 0);
    field->setProperty("cursorPosition", 4);
    type(QStringLiteral("x"));
    EXPECT_EQ(draft(), QStringLiteral("Prixx\u00a0: 10\u00a0\u20ac\nnext line"));

    // So in a long line held in pieces.
    const QString held = minified(25000) + QStringLiteral("\u00a0end");
    root->setProperty("draft", held);
    EXPECT_TRUE(test::drawnInPieces(field, 12));
    EXPECT_EQ(typed(), held);
    EXPECT_EQ(draft(), held);
}

// Each step is pressed at a cut, and the line reads as if it had none.
TEST_F(VudavTextInViewTest, TheKeysAtACutDoWhatTheyDoInTheLine)
{
    QString expected = minified(20000);
    paste(expected);
    ASSERT_EQ(typed(), expected);
    // Where the n-th piece starts, in what was typed: each cut before it is
    // a block's end that was never typed.
    const auto typedAt = [&](int n) { return piece(n).position() - (n + 1); };

    int at = typedAt(2);
    const int cutAt = piece(2).position();
    field->setProperty("cursorPosition", cutAt);
    press(Qt::Key_Backspace);
    expected.remove(at - 1, 1);
    EXPECT_EQ(typed(), expected) << "Backspace at the start of a piece";
    // The owner's binding leaves the field as it was: a text set afresh
    // would have taken the cursor away and the undo steps with it.
    EXPECT_EQ(typedCursor(), at - 1);
    EXPECT_TRUE(field->property("canUndo").toBool());

    // The arrows move past a cut as past any place in the line.
    field->setProperty("cursorPosition", piece(3).position());
    press(Qt::Key_Left);
    EXPECT_EQ(cursor(), piece(3).position() - 2);
    press(Qt::Key_Right);
    EXPECT_EQ(cursor(), piece(3).position() - 1);
    press(Qt::Key_Right);
    EXPECT_EQ(cursor(), piece(3).position() + 1);

    at = typedAt(4);
    field->setProperty("cursorPosition", piece(4).position() - 1);
    press(Qt::Key_Delete);
    expected.remove(at, 1);
    EXPECT_EQ(typed(), expected) << "Delete at the end of a piece";

    at = typedAt(1) + 7;
    field->setProperty("cursorPosition", piece(1).position() + 7);
    press(Qt::Key_Return);
    expected.insert(at, u'\n');
    EXPECT_EQ(typed(), expected) << "a line broken inside a piece";

    at = typedAt(5);
    field->setProperty("cursorPosition", piece(5).position());
    paste(QStringLiteral("one\ntwo\n"));
    expected.insert(at, QStringLiteral("one\ntwo\n"));
    EXPECT_EQ(typed(), expected) << "lines pasted at a cut";

    // A selection across a cut, typed over: two characters, the cut and
    // three more.
    at = typedAt(6) - 2;
    const int sixth = piece(6).position();
    QMetaObject::invokeMethod(field, "select", Q_ARG(int, sixth - 3), Q_ARG(int, sixth + 3));
    type(QStringLiteral("Z"));
    expected.replace(at, 5, QStringLiteral("Z"));
    EXPECT_EQ(typed(), expected) << "a selection across a cut typed over";

    // A piece emptied is no line of its own.
    const QTextBlock seventh = piece(7);
    at = typedAt(7);
    const int length = seventh.length() - 1;
    const QString beforeEmptying = expected;
    QMetaObject::invokeMethod(field, "select", Q_ARG(int, seventh.position()), Q_ARG(int, seventh.position() + length));
    press(Qt::Key_Delete);
    expected.remove(at, length);
    EXPECT_EQ(typed(), expected) << "a piece emptied";
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
        EXPECT_FALSE(VudavTextInView::continuesLine(b) && (b.length() == 1 || b.previous().length() == 1))
                << "an empty line at " << b.position();
    EXPECT_LE(longestBlock(), VudavTextInView::longTextLength);
    EXPECT_EQ(draft(), expected);

    // Undo takes back the steps, cuts and all, and redo does them again.
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(typed(), beforeEmptying);
    press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(typed(), expected);
}

TEST_F(VudavTextInViewTest, CopyAndCutAcrossACutTakeTheLineAsTyped)
{
    QString expected = minified(20000);
    paste(expected);
    const int from = piece(3).position() - 10;
    const int to = piece(4).position() + 10;
    const int typedFrom = from - 3;
    const int typedLength = (to - 5) - typedFrom;

    QMetaObject::invokeMethod(field, "select", Q_ARG(int, from), Q_ARG(int, to));
    QGuiApplication::clipboard()->clear();
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected.mid(typedFrom, typedLength));
    EXPECT_EQ(typed(), expected);

    QGuiApplication::clipboard()->clear();
    press(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected.mid(typedFrom, typedLength));
    expected.remove(typedFrom, typedLength);
    EXPECT_EQ(typed(), expected);
    EXPECT_EQ(draft(), expected);
}

// What the owner reads is kept up to date with each change, not read whole
// again: every kind of edit, in a random order from a fixed seed, must leave
// it as the document holds it.
TEST_F(VudavTextInViewTest, EveryKindOfEditReadsAsTheDocumentHoldsIt)
{
    std::mt19937 random(20261230);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const QStringList pieces{ QStringLiteral("word"),
                              QStringLiteral("two\nlines"),
                              QStringLiteral("\n"),
                              QStringLiteral("\n\nafter blank lines\n"),
                              QStringLiteral("tab\tand é, 😀 and a\u00a0space"),
                              QStringLiteral("a\u2028line separator"),
                              QString(300, u'x') + QStringLiteral("\nend") };
    const auto position = [&] { return pick(int(document->characterCount())); };
    const auto step = [&](int kind) {
        switch (kind) {
        case 0:
            type(QStringLiteral("ab c"));
            break;
        case 1:
            press(pick(2) ? Qt::Key_Return : Qt::Key_Backspace);
            break;
        case 2:
            press(pick(2) ? Qt::Key_Delete : Qt::Key_Backspace, pick(3) ? Qt::NoModifier : Qt::ControlModifier);
            break;
        case 3:
            field->setProperty("cursorPosition", position());
            break;
        case 4: {
            const int a = position();
            const int b = position();
            QMetaObject::invokeMethod(field, "select", Q_ARG(int, a), Q_ARG(int, b));
            if (pick(2))
                type(QStringLiteral("z"));
            else
                press(Qt::Key_Delete);
            break;
        }
        case 5:
            paste(pieces[pick(int(pieces.size()))]);
            break;
        case 6: {
            const int at = position();
            const QString &piece = pieces[pick(int(pieces.size()))];
            QMetaObject::invokeMethod(field, "insert", Q_ARG(int, at), Q_ARG(QString, piece));
            break;
        }
        case 7: {
            const int from = position();
            const int to = std::min(from + pick(40), int(document->characterCount()) - 1);
            QMetaObject::invokeMethod(field, "remove", Q_ARG(int, from), Q_ARG(int, to));
            break;
        }
        case 8:
            press(Qt::Key_Z, pick(2) ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
            break;
        case 9:
            if (pick(2))
                field->setProperty("text", pieces[pick(int(pieces.size()))]);
            else
                root->setProperty("draft", QStringLiteral("set by the owner\n") + pieces[pick(int(pieces.size()))]);
            break;
        }
    };
    for (int n = 0; n < 600; ++n) {
        const int kind = pick(30) == 0 ? 9 : pick(9);
        step(kind);
        // Qt's plain text, but for the no-break spaces it would make plain.
        QString held = document->toRawText();
        held.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
        ASSERT_EQ(typed().toStdString(), held.toStdString()) << "after step " << n << " of kind " << kind;
        ASSERT_EQ(draft().toStdString(), held.toStdString()) << "after step " << n << " of kind " << kind;
    }
}

// A long line typed or pasted is held in pieces, and each piece starts a row
// of its own: one that ended where its row was not full broke the line in
// mid-row, as if the person had typed a line break there. Each piece now
// goes on where the line would wrap, after a paste, after typing inside a
// piece and after the width changes, while what the field holds stays
// exactly what was typed, for undo and redo too.
TEST_F(VudavTextInViewTest, ALongLineTypedOrPastedWrapsAsIfItWereWhole)
{
    QString words;
    for (int k = 0; words.size() < 30000; ++k)
        words += QStringLiteral("w%1%2 ").arg(QString(k % 7 + 1, u'x')).arg(k);
    // Letters with nowhere to wrap but anywhere.
    std::mt19937 random(11);
    QString letters;
    while (letters.size() < 30000)
        letters += QChar(u'a' + int(random() % 26u));
    const struct
    {
        const char *name;
        QString line;
    } cases[] = { { "prose", words }, { "minified", minified(30000) }, { "letters", letters } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        field->setWidth(400);
        field->setProperty("text", QString());
        type(QStringLiteral("see: "));
        paste(c.line);
        QString expected = QStringLiteral("see: ") + c.line;
        ASSERT_EQ(typed(), expected);
        EXPECT_TRUE(test::drawnInPieces(field, 12)) << longestBlock();
        EXPECT_TRUE(wrapsAsWhole()) << "after the paste";

        // Typed inside a piece, near its end and near its start.
        const QString atEnd = QStringLiteral("more words typed here ");
        const int endAt = piece(3).position() - 6;
        field->setProperty("cursorPosition", endAt);
        type(atEnd);
        expected.insert(endAt - 3, atEnd);
        ASSERT_EQ(typed(), expected);
        EXPECT_EQ(typedCursor(), endAt - 3 + atEnd.size());
        EXPECT_TRUE(wrapsAsWhole()) << "after typing near a piece's end";
        const int startAt = piece(6).position() + 2;
        field->setProperty("cursorPosition", startAt);
        press(Qt::Key_Backspace);
        press(Qt::Key_Backspace);
        expected.remove(startAt - 7 - 2, 2);
        ASSERT_EQ(typed(), expected);
        EXPECT_TRUE(wrapsAsWhole()) << "after deleting near a piece's start";
        EXPECT_EQ(draft(), expected);

        for (const qreal width : { 310.0, 520.0, 400.0 }) {
            SCOPED_TRACE(width);
            field->setWidth(width);
            EXPECT_TRUE(wrapsAsWhole());
            EXPECT_EQ(typed(), expected);
            EXPECT_TRUE(test::drawnInPieces(field, 12)) << longestBlock();
        }

        // Undo and redo go back through what was typed, and no further.
        const QString pasted = QStringLiteral("see: ") + c.line;
        for (int k = 0; k < 60 && typed() != pasted; ++k)
            press(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(typed(), pasted);
        for (int k = 0; k < 60 && typed() != expected; ++k)
            press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(typed(), expected);
        EXPECT_EQ(draft(), expected);
    }
}
