#pragma once

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickItem>

#include <optional>

class QTextBlock;
class QTextBlockFormat;
class QTextCursor;
class QTextDocument;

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
 *
 * Qt draws a block (a line of the document) whole as soon as any of it is in
 * view: one line of 400 KB (minified JSON, base64, a log line) in a reply
 * kept 660 MB and seconds of the processor. What fills a read-only document
 * therefore cuts each line longer than longTextLength into pieces of about
 * linePieceLength characters (`lineCuts`), writes each piece as a block
 * marked `setContinuesLine`, and so only the pieces in view are drawn. A
 * block starts a row of its own, so the filler then moves each cut to where
 * the line wraps at the document's width (InlineTextFormatter::alignCuts)
 * and the pieces read as the line would; the text is unchanged, and
 * `copySelection` copies it without the cuts.
 *
 * A field the person edits is cut the same way after each change, since Qt
 * lays out a whole block at every keystroke: with 200 KB of minified JSON
 * pasted into the composer each key took 190 ms. Its cuts too go where the
 * line wraps: a paste measures where it cuts, and after each change (or at
 * another width) the cuts it moved are moved again, in the same undo step.
 * Its `text` is then what was typed, with the pieces joined again: the
 * field's owner reads and binds it in place of the field's own text. A new
 * block made inside a piece (a Return, a paste of several lines) copies the
 * piece's mark, so each cut is marked with an id of its own and a later block
 * with the same id is the person's line.
 * Backspace and Delete at a cut take the character beyond it, and Ctrl+C and
 * Ctrl+X copy the pieces joined.
 */
class VudavTextInView : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /** @brief The text edit (a TextEdit or TextArea) whose lines are drawn. */
    Q_PROPERTY(QQuickItem *field READ field WRITE setField NOTIFY fieldChanged)
    /** @brief What the field holds as typed: a line drawn in pieces is one line. */
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    // Qt's own bound, above which a text set as a whole draws only what shows.
    static constexpr int longTextLength = 10000;

    explicit VudavTextInView(QObject *parent = nullptr);

    QQuickItem *field() const { return m_field; }
    void setField(QQuickItem *field);
    QString text() const;
    // Sets the field's text, unless it holds that text as typed already.
    void setText(const QString &text);
    // Starts the field's undo and redo afresh, its text as it is: Qt's own
    // field does so only when its text is set to a different one.
    Q_INVOKABLE void forgetEdits();
    // Makes the field's text `text` by one edit, which one undo takes back:
    // what differs between the two is replaced.
    Q_INVOKABLE void editTo(const QString &text);
    // Whether the field holds `other` as typed. Compared here: QML hashes
    // both texts whole at each comparison, and its owner compares a draft of
    // a megabyte several times at every key.
    Q_INVOKABLE bool holds(const QString &other) const { return text() == other; }

    // Has `field` draw only the lines in view once it holds more than
    // longTextLength characters.
    static void follow(QQuickItem *field, qsizetype length);

    static constexpr int linePieceLength = 2000;
    // The positions of `text` before which a piece of a long line starts,
    // ascending. Text appended later leaves the cuts before it as they were.
    static QList<int> lineCuts(const QString &text);
    static bool breaksLine(QChar c);
    static void setContinuesLine(QTextBlockFormat &format);
    static bool continuesLine(const QTextBlock &block);
    // The text from `from` to `to` in document, as Qt's copy reads it but
    // with the pieces of a long line joined again.
    static QString plainText(const QTextDocument *document, int from, int to);
    // Puts the selection of a text edit whose document holds a cut line on
    // the clipboard, joined again, and says so; false leaves the copy to Qt.
    static bool copySelection(QQuickItem *edit);

Q_SIGNALS:
    void fieldChanged();
    void textChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Applies `follow` to the field's document as it is now.
    void followLength();
    void documentChange(int from, int removed, int added);
    // Keeps the text as typed up to date with one change of the document.
    void followChange(int from, int removed, int added);
    void documentChanged();
    // Keeps the lines from `from` to `to` cut, after the person's edit there.
    void cutEditedLines(int from, int to);
    // Moves the cuts of the long lines from the block at `from` up to `to`,
    // and any after them that an earlier one's move shifts, to where the
    // line wraps; `edit` is called before the first move.
    template<typename Edit>
    void wrapCuts(QTextCursor &cursor, int from, int to, Edit edit);
    void widthMaybeChanged();
    // Writes the clipboard's text in place of the selection, already in its
    // pieces, and says so; false leaves a paste with no long line to Qt.
    bool pasteInPieces();

    QPointer<QQuickItem> m_field;
    QPointer<QTextDocument> m_document;
    QList<QMetaObject::Connection> m_connections;
    int m_changeFrom = -1;
    int m_changeTo = -1;
    bool m_cutting = false;
    bool m_everCut = false;
    // The width the cuts were placed for: another one places them all again.
    qreal m_wrappedWidth = 0;
    bool m_wrapQueued = false;
    // Where a paste has placed its cuts itself, until they are moved.
    int m_wrappedFrom = -1;
    int m_wrappedTo = -1;
    // Read several times a keystroke by its owner, and as long as the text.
    mutable QString m_text;
    mutable bool m_textKnown = false;
    // A change was followed since the document last said it changed: a
    // second one would be applied to a document that holds both, so it has
    // the text read again.
    mutable bool m_changedSinceRead = false;
    // A text set before the field was.
    std::optional<QString> m_textToSet;
};

} // namespace corvel
