/*
 * Turns a message's Markdown into data for display in three separate steps: cutting text into
 * prose and fenced code, cutting prose into blocks, and turning one stretch of text into plain
 * text with styled runs. The first two go line by line and hold at most one unfinished piece,
 * which is flushed to the result as soon as a line does not belong to it. Inline markup is left to
 * md4c, whose callbacks feed a builder that copies from the source by offset. Segments and blocks
 * are read with all line breaks as line feeds, while the inline step keeps the breaks it is given.
 */
#include "core/markdown/MessageMarkdown.h"

#include <md4c.h>

#include <unicode/uchar.h>

#include <limits>
#include <vector>

namespace corvel {

namespace {

// --- Characters ------------------------------------------------------------------------
//
// The dialect compares whole user-perceived characters: a backtick followed by
// a combining accent is not a backtick. Text is nearly always ASCII, so a unit
// below U+0300 after the one at hand settles it; only then is the Unicode
// cluster break property asked.

char32_t mdCodePointAt(QStringView s, qsizetype i)
{
    // The index must lie inside the text. A surrogate without its partner comes back as its own
    // value rather than as an error.
    const QChar c = s[i];
    if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(c, s[i + 1]);
    return c.unicode();
}

bool mdExtendsPrevious(QStringView s, qsizetype i)
{
    // An index at or past the end is answered with false, so callers may ask about the unit after
    // the last one.
    if (i >= s.size() || s[i].unicode() < 0x300)
        return false;
    const auto kind = u_getIntPropertyValue(UChar32(mdCodePointAt(s, i)), UCHAR_GRAPHEME_CLUSTER_BREAK);
    return kind == U_GCB_EXTEND || kind == U_GCB_ZWJ || kind == U_GCB_SPACING_MARK;
}

// The mirror case: a prepending character, such as an Arabic number sign, forms one user-perceived
// character with what follows it. No such character lies below U+0600, and -1 is accepted so that
// callers may ask about the unit before the first.
bool mdJoinsNext(QStringView s, qsizetype i)
{
    if (i < 0 || s[i].unicode() < 0x600)
        return false;
    // On the second half of a surrogate pair the property has to be asked of the whole code point,
    // which starts one unit earlier.
    qsizetype start = i;
    if (s[i].isLowSurrogate() && i > 0 && s[i - 1].isHighSurrogate())
        start = i - 1;
    return u_getIntPropertyValue(UChar32(mdCodePointAt(s, start)), UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_PREPEND;
}

// Whether the single unit at i is a whole character of its own.
bool mdWholeAt(QStringView s, qsizetype i)
{
    return !mdExtendsPrevious(s, i + 1) && !mdJoinsNext(s, i - 1);
}

bool mdIsUnit(QStringView s, qsizetype i, char16_t c)
{
    return i < s.size() && s[i].unicode() == c && mdWholeAt(s, i);
}

// Spaces and tabs: Unicode space separators and the tab.
bool mdIsSpaceOrTab(char16_t c)
{
    if (c < 0x80)
        return c == u' ' || c == u'\t';
    return QChar::category(c) == QChar::Separator_Space;
}

// Spaces, tabs and line breaks.
bool mdIsSpaceOrNewline(char16_t c)
{
    if (c < 0x80)
        return c == u' ' || (c >= u'\t' && c <= u'\r');
    // The next line control and the line and paragraph separators are not in the space separator
    // category, so they are named one by one.
    return c == 0x85 || c == 0x2028 || c == 0x2029 || QChar::category(c) == QChar::Separator_Space;
}

// Returns a view into the same text, so it lives no longer than that text does. A space carrying a
// combining mark is not whole and stops the trimming. Text that is all white space gives an empty
// view, as the second loop never passes the start.
template <typename Pred>
QStringView mdTrimmed(QStringView s, Pred pred)
{
    qsizetype start = 0;
    qsizetype end = s.size();
    while (start < end && pred(s[start].unicode()) && mdWholeAt(s, start))
        ++start;
    while (end > start && pred(s[end - 1].unicode()) && mdWholeAt(s, end - 1))
        --end;
    return s.sliced(start, end - start);
}

QStringView mdTrimmedAll(QStringView s) { return mdTrimmed(s, mdIsSpaceOrNewline); }
QStringView mdTrimmedSpaces(QStringView s) { return mdTrimmed(s, mdIsSpaceOrTab); }

// Tabs do not count, so an indent measured here is a plain number of U+0020 units.
qsizetype mdLeadingSpaces(QStringView line)
{
    qsizetype n = 0;
    while (n < line.size() && line[n] == u' ' && mdWholeAt(line, n))
        ++n;
    return n;
}

// Agents on some hosts end their lines with CR LF, and a lone carriage return
// breaks the line wherever text is shown. Both are read as one line feed, so
// such a text parses, and shows, as it would with line feeds: no line keeps a
// carriage return that would turn into one more, empty, line.
QString mdWithLineFeeds(const QString &text)
{
    if (!text.contains(u'\r'))
        return text;
    QString out = text;
    // Pairs go first: were lone carriage returns replaced before them, "a\r\nb" would become "a",
    // an empty line and "b".
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(u'\r', u'\n');
    return out;
}

// Lines split at every line feed and nowhere else; an empty text is one empty line.
template <typename F>
void mdForEachLine(QStringView text, F &&f)
{
    // The callback gets each line without its line feed, and its offset in the text. "a\n" gives
    // "a" at 0 and then an empty line at 2.
    qsizetype start = 0;
    for (;;) {
        const qsizetype lf = text.indexOf(u'\n', start);
        if (lf < 0) {
            f(text.sliced(start), start);
            return;
        }
        f(text.sliced(start, lf - start), start);
        start = lf + 1;
    }
}

// --- Segments --------------------------------------------------------------------------

struct MdFence
{
    char16_t character = u'`';
    qsizetype length = 0;
    // Holds the whole trimmed info string, not just its first word; none when nothing follows the
    // fence.
    std::optional<QString> language;
};

// Reads a line as the start of a fenced code block: any indent, then at least three backticks or
// tildes. "  ```cpp " gives a backtick fence of length 3 with the language "cpp".
std::optional<MdFence> mdOpener(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t') && mdWholeAt(line, i))
        ++i;
    if (i >= line.size())
        return std::nullopt;
    const char16_t c = line[i].unicode();
    if ((c != u'`' && c != u'~'))
        return std::nullopt;
    qsizetype run = 0;
    while (mdIsUnit(line, i + run, c))
        ++run;
    if (run < 3)
        return std::nullopt;
    const QStringView info = mdTrimmedAll(line.sliced(i + run));
    // A backtick later in the line means that the run opens inline code, as in "```a``` text", so
    // the line stays prose. Tilde fences have no such limit.
    if (c == u'`') {
        for (qsizetype k = 0; k < info.size(); ++k) {
            if (info[k] == u'`' && mdWholeAt(info, k))
                return std::nullopt;
        }
    }
    MdFence fence;
    fence.character = c;
    fence.length = run;
    if (!info.isEmpty())
        fence.language = info.toString();
    return fence;
}

// The closing line may be longer than the opener but not shorter, and may hold nothing else but
// white space around it. After "```" a line of "````" closes the block, while "```cpp" is one more
// line of code.
bool mdCloses(QStringView line, const MdFence &fence)
{
    const QStringView t = mdTrimmedAll(line);
    if (t.size() < fence.length)
        return false;
    for (const QChar c : t) {
        if (c.unicode() != fence.character)
            return false;
    }
    return true;
}

// --- Blocks ----------------------------------------------------------------------------

struct MdMarker
{
    qsizetype indent = 0;
    bool ordered = false;
    // Set for ordered items only.
    std::optional<qint64> number;
    QStringView text;
};

// Wider than the digits a list number may use: a run with other numeric characters is read to its
// end, then refused by the caller's ASCII check.
bool mdIsNumeric(char32_t cp)
{
    if (cp < 0x80)
        return cp >= '0' && cp <= '9';
    return u_getIntPropertyValue(UChar32(cp), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Recognises "-", "*" or "+", or ASCII digits with "." or ")", followed by a space or tab. For
// "12) x" the run is 2, the number builds up as 1 and then 12, and the text starts at 4, giving
// "x". The returned text is a view into the line.
std::optional<MdMarker> mdListMarker(QStringView line)
{
    const qsizetype indent = mdLeadingSpaces(line);
    const QStringView body = line.sliced(indent);
    if (body.isEmpty() || body[0] == u'\t')
        return std::nullopt;
    for (const char16_t bullet : { u'-', u'*', u'+' }) {
        if (!mdIsUnit(body, 0, bullet))
            continue;
        // A bullet alone on its line is an empty item. A number alone, such as "1.", is refused
        // further down and stays ordinary text.
        if (body.size() == 1)
            return MdMarker { indent, false, std::nullopt, body.sliced(1) };
        // The space is what tells a bullet from emphasis: "**bold**" has a second asterisk here
        // and so is no list item.
        if ((body[1] == u' ' || body[1] == u'\t') && mdWholeAt(body, 1))
            return MdMarker { indent, false, std::nullopt, body.sliced(2) };
    }
    // The run of numeric characters, by code point.
    qsizetype run = 0;
    bool asciiOnly = true;
    while (run < body.size()) {
        const char32_t cp = mdCodePointAt(body, run);
        if (!mdIsNumeric(cp))
            break;
        if (cp >= 0x80)
            asciiOnly = false;
        // A code point above U+FFFF takes two UTF-16 units, so the run stays a unit index into the
        // body.
        run += cp > 0xFFFF ? 2 : 1;
    }
    if (run == 0 || run >= body.size())
        return std::nullopt;
    const char16_t delimiter = body[run].unicode();
    if ((delimiter != u'.' && delimiter != u')') || !mdWholeAt(body, run) || !asciiOnly)
        return std::nullopt;
    qint64 number = 0;
    for (qsizetype k = 0; k < run; ++k) {
        const int digit = body[k].unicode() - u'0';
        // Tested before multiplying, since signed overflow is undefined. A number too large for 64
        // bits makes the line ordinary text instead of an item with a wrong number.
        if (number > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        number = number * 10 + digit;
    }
    if (run + 1 >= body.size())
        return std::nullopt;
    const char16_t after = body[run + 1].unicode();
    if ((after != u' ' && after != u'\t') || !mdWholeAt(body, run + 1))
        return std::nullopt;
    return MdMarker { indent, true, number, body.sliced(run + 2) };
}

// Three or more of one of "-", "*" and "_", with spaces or tabs anywhere between them. "- - -"
// passes, "--*" does not, and a blank line fails on the count.
bool mdIsSeparator(QStringView line)
{
    char16_t first = 0;
    qsizetype count = 0;
    for (const QChar ch : line) {
        const char16_t c = ch.unicode();
        if (c == u' ' || c == u'\t')
            continue;
        if (count == 0) {
            if (c != u'-' && c != u'*' && c != u'_')
                return false;
            first = c;
        } else if (c != first) {
            return false;
        }
        ++count;
    }
    return count >= 3;
}

// One to six hashes, white space, then some text. "## Title ##" gives level 2 with "Title ##", as
// closing hashes are not removed; "#tag", seven hashes and a bare "#" give none.
std::optional<MessageBlock> mdHeading(QStringView line)
{
    qsizetype i = mdLeadingSpaces(line);
    qsizetype hashes = 0;
    while (mdIsUnit(line, i + hashes, u'#'))
        ++hashes;
    if (hashes < 1 || hashes > 6)
        return std::nullopt;
    i += hashes;
    if (i >= line.size() || !(line[i] == u' ' || line[i] == u'\t') || !mdWholeAt(line, i))
        return std::nullopt;
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t') && mdWholeAt(line, i))
        ++i;
    if (i >= line.size())
        return std::nullopt;
    return MessageBlock::heading(hashes, line.sliced(i).toString());
}

// An empty view means a quote line with no text, which differs from no quote at all. One mark and
// one space are taken off, so "> > a" gives "> a".
std::optional<QStringView> mdQuoteText(QStringView line)
{
    const qsizetype i = mdLeadingSpaces(line);
    if (!mdIsUnit(line, i, u'>'))
        return std::nullopt;
    QStringView rest = line.sliced(i + 1);
    if (mdIsUnit(rest, 0, u' '))
        rest = rest.sliced(1);
    return rest;
}

QString mdJoined(const QList<QStringView> &lines)
{
    // Counts one line feed between each two lines, so the text is reserved at its exact size.
    qsizetype size = lines.isEmpty() ? 0 : lines.size() - 1;
    for (const QStringView l : lines)
        size += l.size();
    QString out;
    out.reserve(size);
    for (qsizetype k = 0; k < lines.size(); ++k) {
        if (k)
            out.append(u'\n');
        out.append(lines[k]);
    }
    return out;
}

// Holds at most one open paragraph, quote or list; each kind of line closes the others before it
// adds its own, which keeps the blocks in source order. The text must outlive the parser, as lines
// are kept as views or offsets. Meant for a single run, which moves the result out.
class MdBlockParser
{
public:
    explicit MdBlockParser(QStringView text) : m_text(text) { }

    QList<MessageBlock> run()
    {
        mdForEachLine(m_text, [this](QStringView line, qsizetype offset) { take(line, offset); });
        // The last block has no following line to close it, so whatever is still open is flushed
        // here. The order of the three does not matter, as at most one holds anything.
        flushParagraph();
        flushQuote();
        closeList();
        return std::move(m_result);
    }

private:
    void take(QStringView line, qsizetype offset)
    {
        if (mdTrimmedSpaces(line).isEmpty()) {
            flushParagraph();
            flushQuote();
            closeList();
            return;
        }
        // Must come before the list test, or "- - -" and "* * *" would be read as bullets. As it
        // also comes before the paragraph case, "---" under a line of text is a separator and does
        // not make that line a heading.
        if (mdIsSeparator(line)) {
            flushParagraph();
            flushQuote();
            closeList();
            m_result.append(MessageBlock::separator());
            return;
        }
        if (auto heading = mdHeading(line)) {
            flushParagraph();
            flushQuote();
            closeList();
            m_result.append(std::move(*heading));
            return;
        }
        if (const auto quoted = mdQuoteText(line)) {
            flushParagraph();
            closeList();
            m_quoting = true;
            m_quote.append(*quoted);
            return;
        }
        flushQuote();
        const auto marker = mdListMarker(line);
        if (!marker) {
            // A line without a marker, indented deeper than the list's first item, continues the
            // last item: "- a" followed by "  b" gives one item "a\nb". An open list has at least
            // one item, since both places that append set or require the open flag, so taking the
            // last one is valid.
            if (m_listOpen && mdLeadingSpaces(line) > m_listBase) {
                QString &last = m_items.last().text;
                last.append(u'\n');
                last.append(mdTrimmedSpaces(line));
                return;
            }
            closeList();
            if (m_paragraphLines == 0)
                m_paragraphStart = offset;
            ++m_paragraphLines;
            m_paragraphEnd = offset + line.size();
            return;
        }
        // A list may follow a paragraph directly, with no blank line between them.
        flushParagraph();
        // A marker of the other kind, or one left of the first item, starts a new list, even when
        // it is indented under an item of the current one.
        if (m_listOpen && m_listOrdered == marker->ordered && marker->indent >= m_listBase) {
            // Two spaces make a level, capped at 4 before the list's own level is taken off. With
            // base 0 an indent of 4 gives 2 and one of 12 gives 4; with base 2 an indent of 6
            // gives 3 - 1 = 2. With base 10 the cap leaves 4 - 5 = -1, which the lower bound turns
            // into 0.
            const qint64 depth = std::max<qint64>(0, std::min<qint64>(marker->indent / 2, 4) - m_listBase / 2);
            m_items.append({ depth, marker->number, marker->text.toString() });
            return;
        }
        closeList();
        m_listOpen = true;
        m_listOrdered = marker->ordered;
        m_listBase = marker->indent;
        m_items.append({ 0, marker->number, marker->text.toString() });
    }

    // Paragraph lines are consecutive lines of the text, so their join is
    // the stretch of text they cover.
    void flushParagraph()
    {
        if (m_paragraphLines == 0)
            return;
        const QStringView joined = m_text.sliced(m_paragraphStart, m_paragraphEnd - m_paragraphStart);
        // A line can pass the blank test and still hold only white space, such as a form feed, as
        // that test knows just spaces and tabs. Such a paragraph is dropped.
        if (!mdTrimmedAll(joined).isEmpty())
            m_result.append(MessageBlock::paragraph(joined.toString()));
        m_paragraphLines = 0;
    }

    void flushQuote()
    {
        if (!m_quoting)
            return;
        QString joined = mdJoined(m_quote);
        // A quote made of bare ">" lines produces no block.
        if (!mdTrimmedAll(joined).isEmpty())
            m_result.append(MessageBlock::quote(std::move(joined)));
        m_quote.clear();
        m_quoting = false;
    }

    void closeList()
    {
        if (m_listOpen && !m_items.isEmpty())
            m_result.append(MessageBlock::list(m_listOrdered, std::move(m_items)));
        // The items may just have been moved from; clearing gives them a known state for the next
        // list. With no list open the whole call changes nothing, so callers need not check.
        m_items.clear();
        m_listOpen = false;
        m_listOrdered = false;
        m_listBase = 0;
    }

    QStringView m_text;
    QList<MessageBlock> m_result;
    qsizetype m_paragraphLines = 0;
    qsizetype m_paragraphStart = 0;
    // End of the last line taken, without its line feed.
    qsizetype m_paragraphEnd = 0;
    bool m_quoting = false;
    QList<QStringView> m_quote;
    bool m_listOpen = false;
    bool m_listOrdered = false;
    // Indent in spaces of the open list's first item, which later depths and continuation lines
    // are measured against.
    qsizetype m_listBase = 0;
    QList<MessageListItem> m_items;
};

// --- Inline ----------------------------------------------------------------------------
//
// md4c reads block syntax too, so it is handed the text as one line (line
// breaks become spaces, byte for byte) behind a no-break space, which starts
// a paragraph without indenting it and counts as white space for emphasis
// rules just like a line start. Every text it reports points into that
// buffer, so the output is copied from the original bytes: what md4c does
// not report is markup and is dropped, except the white space at either end
// that a paragraph would trim.

constexpr char kMdGuard[] = "\xC2\xA0";
// Written out because sizeof on the array would count its terminating null as well.
constexpr qsizetype kMdGuardSize = 2;

// An unknown name gives none, and callers then keep the entity as written. A numeric reference
// always gives text: "&#x41;" is read in base 16 as 65, "A", while zero, a surrogate, a value
// above U+10FFFF or one that does not parse gives U+FFFD.
std::optional<QString> mdDecodeEntity(QByteArrayView entity)
{
    if (entity.size() < 3 || entity.front() != '&' || entity.back() != ';')
        return std::nullopt;
    const QByteArrayView name = entity.sliced(1, entity.size() - 2);
    if (name.startsWith('#')) {
        bool ok = false;
        const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
        const uint cp = QByteArray(name.sliced(hex ? 2 : 1).data(), name.size() - (hex ? 2 : 1)).toUInt(&ok, hex ? 16 : 10);
        if (!ok || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return QString(QChar(0xFFFD));
        const char32_t c = cp;
        return QString::fromUcs4(&c, 1);
    }
    static const std::pair<const char *, char16_t> named[] = {
        { "amp", u'&' },    { "lt", u'<' },      { "gt", u'>' },      { "quot", u'"' },
        { "apos", u'\'' },  { "nbsp", 0x00A0 }, { "copy", 0x00A9 }, { "reg", 0x00AE },
        { "hellip", 0x2026 }, { "mdash", 0x2014 }, { "ndash", 0x2013 },
    };
    for (const auto &[n, c] : named) {
        if (name == QByteArrayView(n))
            return QString(QChar(c));
    }
    return std::nullopt;
}

// One buffer for each thread, so two builders must not be in use on the same thread at once: the
// second would overwrite the bytes that the first one's offsets and views refer to.
QByteArray &mdScratchBuffer()
{
    static thread_local QByteArray buffer;
    return buffer;
}

// Collects text and styles from md4c's callbacks. For "a **b**" the first text covers the guard
// and "a ", which is emitted without the guard; the "**" before "b" is skipped as a gap, and "b"
// goes out at 2 with a strong run of length 1. The closing "**" is dropped at the end, leaving "a
// b". The source must outlive the builder, and one run uses it up.
class MdInlineBuilder
{
public:
    explicit MdInlineBuilder(const QString &source) : m_source(source), m_buffer(mdScratchBuffer())
    {
        // ASCII text (nearly all of it) is copied byte for byte, and md4c's
        // offsets are then offsets into the source itself.
        const qsizetype n = source.size();
        m_buffer.resize(n + kMdGuardSize);
        char *data = m_buffer.data();
        data[0] = kMdGuard[0];
        data[1] = kMdGuard[1];
        const char16_t *units = reinterpret_cast<const char16_t *>(source.utf16());
        for (qsizetype k = 0; k < n; ++k) {
            const char16_t c = units[k];
            if (c >= 0x80) {
                m_ascii = false;
                break;
            }
            data[k + kMdGuardSize] = (c == u'\n' || c == u'\r') ? ' ' : char(c);
        }
        if (!m_ascii) {
            m_utf8 = source.toUtf8();
            // The copy made so far is cut back to the guard and replaced by the whole text in
            // UTF-8. Appending may reallocate, so the data pointer is taken again afterwards.
            m_buffer.resize(kMdGuardSize);
            m_buffer.append(m_utf8);
            data = m_buffer.data();
            for (qsizetype k = kMdGuardSize; k < m_buffer.size(); ++k) {
                // One byte replaces one byte, so offsets into the buffer still fit the untouched
                // UTF-8 copy, from which the real line breaks are output.
                if (data[k] == '\n' || data[k] == '\r')
                    data[k] = ' ';
            }
        }
        m_out.reserve(n);
    }

    std::optional<InlineText> run()
    {
        MD_PARSER parser {};
        parser.abi_version = 0;
        parser.flags = MD_FLAG_NOHTML | MD_FLAG_STRIKETHROUGH | MD_FLAG_NOINDENTEDCODEBLOCKS;
        // Zero tells md4c to go on; any other value would abort the parse. Blocks need no
        // handling, as the input is built to be a single paragraph.
        parser.enter_block = [](MD_BLOCKTYPE, void *, void *) { return 0; };
        parser.leave_block = [](MD_BLOCKTYPE, void *, void *) { return 0; };
        parser.enter_span = [](MD_SPANTYPE type, void *detail, void *self) {
            return static_cast<MdInlineBuilder *>(self)->enterSpan(type, detail);
        };
        parser.leave_span = [](MD_SPANTYPE type, void *, void *self) {
            return static_cast<MdInlineBuilder *>(self)->leaveSpan(type);
        };
        parser.text = [](MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *self) {
            return static_cast<MdInlineBuilder *>(self)->text(type, text, size);
        };
        if (md_parse(m_buffer.constData(), MD_SIZE(m_buffer.size()), &parser, this) != 0)
            return std::nullopt;
        // What a paragraph trims at its end is kept.
        keepGap(m_buffer.size() - kMdGuardSize, true);
        return InlineText { std::move(m_out), std::move(m_runs) };
    }

private:
    // Styles are counted rather than flagged, so leaving an inner span does not end the same style
    // of an outer one. Links form a stack whose top is the target of the text that follows.
    int enterSpan(MD_SPANTYPE type, void *detail)
    {
        switch (type) {
        case MD_SPAN_EM: ++m_emphasis; break;
        case MD_SPAN_STRONG: ++m_strong; break;
        case MD_SPAN_CODE: ++m_code; break;
        case MD_SPAN_DEL: ++m_strike; break;
        case MD_SPAN_A: {
            const auto *a = static_cast<const MD_SPAN_A_DETAIL *>(detail);
            QString href = attribute(a->href);
            // An e-mail autolink names the address alone.
            if (href.contains(u'@') && !href.contains(u':') && !href.contains(u'/'))
                href.prepend(QStringLiteral("mailto:"));
            m_links.push_back(std::move(href));
            break;
        }
        default: break;    // images show their description as plain text
        }
        return 0;
    }

    int leaveSpan(MD_SPANTYPE type)
    {
        switch (type) {
        case MD_SPAN_EM: --m_emphasis; break;
        case MD_SPAN_STRONG: --m_strong; break;
        case MD_SPAN_CODE: --m_code; break;
        case MD_SPAN_DEL: --m_strike; break;
        case MD_SPAN_A:
            if (!m_links.empty())
                m_links.pop_back();
            break;
        default: break;
        }
        return 0;
    }

    int text(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size)
    {
        const char *base = m_buffer.constData();
        // Offsets mean something only for pointers into the buffer, so text from elsewhere has to
        // be told apart before any are computed.
        const bool inside = text >= base && text + size <= base + m_buffer.size();
        if (!inside) {
            // Text md4c made up itself (line breaks): the original bytes already
            // hold whatever white space stood there.
            if (type == MD_TEXT_NULLCHAR)
                emit(QString(QChar(0xFFFD)));
            return 0;
        }
        qsizetype from = (text - base) - kMdGuardSize;
        qsizetype to = from + qsizetype(size);
        // The guard alone, or part of it, is not source text. A piece that starts in the guard and
        // runs on, from -2 to 5 say, is clipped to 0 to 5.
        if (to <= 0)
            return 0;
        from = std::max<qsizetype>(from, 0);
        // Has to precede the output of this piece, so that white space kept from the gap lands
        // before it.
        keepGap(from, false);
        if (type == MD_TEXT_ENTITY) {
            if (const auto decoded = mdDecodeEntity(bytesAt(from, to)))
                emit(*decoded);
            else
                emitOriginal(from, to);
        } else if (type == MD_TEXT_NULLCHAR) {
            emit(QString(QChar(0xFFFD)));
        } else {
            emitOriginal(from, to);
        }
        m_consumed = std::max(m_consumed, to);
        return 0;
    }

    // Bytes between what md4c reported: markup, dropped, but the white space
    // a paragraph trims at the start and the end of the text stays.
    void keepGap(qsizetype upTo, bool atEnd)
    {
        if (upTo <= m_consumed)
            return;
        const QByteArrayView gap = bytesAt(m_consumed, upTo);
        qsizetype keepFrom = gap.size();
        qsizetype keepTo = gap.size();
        // Nothing has been consumed yet, so white space here stands at the very start of the text.
        if (m_consumed == 0) {
            qsizetype k = 0;
            while (k < gap.size() && isAsciiSpace(gap[k]))
                ++k;
            if (k > 0) {
                emitPlain(m_consumed, m_consumed + k);
                // The gap is white space from end to end. Without returning, the end case would
                // output the same bytes a second time, as for a source of three spaces.
                if (k == gap.size()) {
                    m_consumed = upTo;
                    return;
                }
            }
        }
        // For "**a** " the last gap is "** ": the scan back stops at 2, the marks are dropped and
        // the final space is kept.
        if (atEnd) {
            keepFrom = gap.size();
            while (keepFrom > 0 && isAsciiSpace(gap[keepFrom - 1]))
                --keepFrom;
            if (keepFrom < keepTo)
                emitPlain(m_consumed + keepFrom, m_consumed + keepTo);
        }
        m_consumed = upTo;
    }

    static bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

    // Bytes of the source text between two offsets md4c gave.
    QByteArrayView bytesAt(qsizetype from, qsizetype to) const
    {
        // Line breaks appear as spaces in this view, so it serves for checking and for decoding
        // entities, while output comes from the source or its UTF-8 copy.
        return QByteArrayView(m_buffer.constData() + kMdGuardSize + from, to - from);
    }

    QString originalAt(qsizetype from, qsizetype to) const
    {
        // Offsets count UTF-8 bytes, which do not match UTF-16 indices outside ASCII, hence the
        // decoding. For ASCII text it returns nothing; both callers check that first and slice the
        // source directly.
        return m_ascii ? QString() : QString::fromUtf8(m_utf8.constData() + from, to - from);
    }

    // Adds text without a style run, for white space that lies outside the reported text.
    void emitPlain(qsizetype from, qsizetype to)
    {
        if (m_ascii)
            m_out.append(QStringView(m_source).sliced(from, to - from));
        else
            m_out.append(originalAt(from, to));
    }

    void emitOriginal(qsizetype from, qsizetype to)
    {
        if (m_ascii)
            emit(QStringView(m_source).sliced(from, to - from));
        else
            emit(originalAt(from, to));
    }

    // Appends the text in any case, but records a run only where a style or link applies. Runs are
    // measured in UTF-16 units of the output, not of the source.
    void emit(QStringView piece)
    {
        const qsizetype start = m_out.size();
        m_out.append(piece);
        quint8 styles = 0;
        if (m_emphasis > 0) styles |= InlineRun::emphasis;
        if (m_strong > 0) styles |= InlineRun::strong;
        if (m_code > 0) styles |= InlineRun::code;
        if (m_strike > 0) styles |= InlineRun::strikethrough;
        if (!m_links.empty()) styles |= InlineRun::link;
        if (styles == 0 || piece.isEmpty())
            return;
        static const QString noHref;
        const QString &href = m_links.empty() ? noHref : m_links.back();
        if (!m_runs.isEmpty()) {
            InlineRun &last = m_runs.last();
            // md4c reports one span in several pieces, for instance around an entity: a strong
            // "a&amp;b" comes as "a", "&" and "b" and ends as one run of length 3. Pieces join
            // only when they touch and share both styles and target.
            if (last.start + last.length == start && last.styles == styles && last.href == href) {
                last.length += piece.size();
                return;
            }
        }
        m_runs.append(InlineRun { start, piece.size(), styles, href });
    }

    // Puts a link target together from its pieces, decoding entities: "?a=1&amp;b=2" becomes
    // "?a=1&b=2". The offsets array ends with an entry equal to the size, which stops the loop and
    // makes reading the entry at k + 1 valid.
    QString attribute(const MD_ATTRIBUTE &attr) const
    {
        QString out;
        if (!attr.text || attr.size == 0)
            return out;
        for (int k = 0; attr.substr_offsets[k] < attr.size; ++k) {
            const MD_OFFSET off = attr.substr_offsets[k];
            const MD_OFFSET end = attr.substr_offsets[k + 1];
            const QByteArrayView piece(attr.text + off, end - off);
            switch (attr.substr_types[k]) {
            case MD_TEXT_ENTITY:
                out.append(mdDecodeEntity(piece).value_or(QString::fromUtf8(piece)));
                break;
            case MD_TEXT_NULLCHAR: out.append(QChar(0xFFFD)); break;
            default: out.append(QString::fromUtf8(piece)); break;
            }
        }
        return out;
    }

    const QString &m_source;
    bool m_ascii = true;
    QByteArray m_utf8;    // the source as UTF-8 when it is not ASCII
    QByteArray &m_buffer;    // md4c's input; kept per thread so blocks reuse it
    QString m_out;
    QList<InlineRun> m_runs;
    // Source offset up to which everything has been output or dropped, in bytes. It never moves
    // back, so no stretch is handled as a gap twice.
    qsizetype m_consumed = 0;
    int m_emphasis = 0;
    int m_strong = 0;
    int m_code = 0;
    int m_strike = 0;
    std::vector<QString> m_links;
};

} // namespace

// Splits a message at its fences, in order. "x", "```cpp", "int a;", "```" and "y" on lines of
// their own give prose "x", code "int a;" with the language "cpp", and prose "y". The pieces are
// copied out, as the line views end with the local text.
QList<MessageSegment> parseMessageSegments(const QString &written)
{
    QList<MessageSegment> result;
    const QString text = mdWithLineFeeds(written);
    const QStringView all(text);
    // Below zero means that no prose is pending; zero is a valid start.
    qsizetype proseStart = -1;
    qsizetype proseEnd = 0;
    auto flushProse = [&] {
        if (proseStart < 0)
            return;
        const QStringView joined = all.sliced(proseStart, proseEnd - proseStart);
        if (!mdTrimmedAll(joined).isEmpty())
            result.append(MessageSegment::prose(joined.toString()));
        proseStart = -1;
    };

    std::optional<MdFence> open;
    qsizetype codeStart = -1;
    qsizetype codeEnd = 0;
    auto flushCode = [&] {
        // A fence with no lines inside still gives a segment, with empty code. Otherwise the code
        // is the stretch from the first line to the last as written, without the final line feed.
        const QString code = codeStart < 0 ? QString() : all.sliced(codeStart, codeEnd - codeStart).toString();
        result.append(MessageSegment::code(open->language, code));
        open.reset();
        codeStart = -1;
    };

    mdForEachLine(all, [&](QStringView line, qsizetype offset) {
        if (open) {
            // Inside a fence nothing but its closing line is looked for, so Markdown and other
            // fences there stay code.
            if (mdCloses(line, *open)) {
                flushCode();
                return;
            }
            if (codeStart < 0)
                codeStart = offset;
            codeEnd = offset + line.size();
            return;
        }
        if (auto fence = mdOpener(line)) {
            // Prose before the fence goes out first, which keeps the segments in source order.
            flushProse();
            open = std::move(fence);
            return;
        }
        if (proseStart < 0)
            proseStart = offset;
        proseEnd = offset + line.size();
    });
    // A fence that is never closed runs to the end of the text and still counts as code.
    if (open)
        flushCode();
    flushProse();
    return result;
}

QList<MessageBlock> parseMarkdownBlocks(const QString &prose)
{
    // Kept in a named variable because the parser holds views into it until the run is over.
    // Fences are not known at this level: a "```" line here becomes paragraph text.
    const QString text = mdWithLineFeeds(prose);
    return MdBlockParser(text).run();
}

InlineText renderedInlineMarkdown(const QString &text)
{
    if (auto rendered = MdInlineBuilder(text).run())
        return std::move(*rendered);
    // Where md4c gives up, the text is shown as written, markup included and without styles.
    return InlineText { text, {} };
}

} // namespace corvel
