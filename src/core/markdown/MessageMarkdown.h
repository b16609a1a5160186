#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace corvel {

/**
 * The parsed form of a chat message: prose runs and fenced code blocks, each
 * prose run cut into a small line-based markdown dialect (headings, quotes,
 * lists, separators, paragraphs). Values compare by content so views can
 * skip rebuilding what did not change while a reply streams.
 *
 * A CR LF pair or a lone carriage return ends a line as a line feed does,
 * and the texts of segments and blocks join their lines with line feeds.
 *
 * All functions are pure and may run on any thread.
 */
struct MessageSegment
{
    enum class Kind { prose, code };

    Kind kind = Kind::prose;
    // The prose run's lines as written, or the code between the fences.
    QString text;
    // The fence's info text; absent for prose and for a bare fence.
    std::optional<QString> language;

    static MessageSegment prose(QString text) { return { Kind::prose, std::move(text), std::nullopt }; }
    static MessageSegment code(std::optional<QString> language, QString code)
    {
        return { Kind::code, std::move(code), std::move(language) };
    }
    friend bool operator==(const MessageSegment &, const MessageSegment &) = default;
};

struct MessageListItem
{
    qint64 depth = 0;                // 0 to 4 inside its list
    std::optional<qint64> number;    // as written; absent for bullets
    QString text;

    friend bool operator==(const MessageListItem &, const MessageListItem &) = default;
};

struct MessageBlock
{
    enum class Kind { heading, paragraph, list, quote, separator };

    Kind kind = Kind::paragraph;
    qint64 level = 0;                // headings: 1 to 6
    QString text;                    // heading, paragraph and quote text
    bool ordered = false;            // lists
    QList<MessageListItem> items;    // lists: at least one

    static MessageBlock heading(qint64 level, QString text) { return { Kind::heading, level, std::move(text), false, {} }; }
    static MessageBlock paragraph(QString text) { return { Kind::paragraph, 0, std::move(text), false, {} }; }
    static MessageBlock quote(QString text) { return { Kind::quote, 0, std::move(text), false, {} }; }
    static MessageBlock separator() { return { Kind::separator, 0, {}, false, {} }; }
    static MessageBlock list(bool ordered, QList<MessageListItem> items)
    {
        return { Kind::list, 0, {}, ordered, std::move(items) };
    }
    friend bool operator==(const MessageBlock &, const MessageBlock &) = default;
};

// One styled stretch of inline text. Styles combine (strong code inside a link).
struct InlineRun
{
    enum Style : quint8 { emphasis = 1, strong = 2, code = 4, strikethrough = 8, link = 16 };

    qsizetype start = 0;
    qsizetype length = 0;
    quint8 styles = 0;
    QString href;                    // links only: the destination as written

    friend bool operator==(const InlineRun &, const InlineRun &) = default;
};

// Text with its inline markup taken out and recorded as runs.
struct InlineText
{
    QString text;
    QList<InlineRun> runs;           // in text order, never overlapping

    friend bool operator==(const InlineText &, const InlineText &) = default;
};

// Prose runs and fenced code blocks, in text order; empty for a blank text.
QList<MessageSegment> parseMessageSegments(const QString &text);
// The blocks of one prose run, in text order; empty when it holds none.
QList<MessageBlock> parseMarkdownBlocks(const QString &prose);
// Inline markdown only: emphasis, strong, code spans, strikethrough and
// links. Every space, tab and line feed of the input is kept, no block
// syntax is read, HTML stays text and images show their description only.
// Falls back to the text unstyled when the parser fails.
InlineText renderedInlineMarkdown(const QString &text);

} // namespace corvel
