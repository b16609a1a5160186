/*
 * Turns raw HTML into a title and plain lines of text, and checks the address a user typed before
 * it is fetched. Extraction is a chain of passes, each taking a whole string and returning a new
 * one, and their order matters because later passes rely on what earlier ones removed. The passes
 * share one pattern: copy the stretch before a match, skip or replace the match, and append the
 * remainder at the end. No state outlives a call.
 */
#include "core/web/WebResearch.h"

#include "core/util/Text.h"
#include "core/web/WebResearchError.h"

#include <QtCore/QUrl>

namespace corvel::WebResearch {

// The header's extern declarations give these constants external linkage; a const at namespace
// scope would otherwise be private to this source file.
const char braveEndpoint[] = "https://api.search.brave.com/res/v1/web/search";
const char braveKeySecretName[] = "mnpuy-dptlxq-yuu";

namespace {

// Each removal below scans once, left to right, and stops at the first start
// that finds no end: a later start could only find an end that the earlier
// one would have found too. This keeps thousands of unclosed "<script" or
// "<!--" in a hostile page linear instead of quadratic.

// Finds the next '>' at or after a position that only moves forward.
class NextClose
{
public:
    explicit NextClose(const QString &text) : m_text(text) { }
    qsizetype at(qsizetype from)
    {
        // Searches again only when the remembered result can't answer. -2 means nothing was
        // searched yet; -1 means no '>' exists from m_from on, which also holds for every later
        // position.
        if (m_found == -2 || (m_found >= 0 && m_found < from) || from < m_from) {
            m_found = m_text.indexOf(QLatin1Char('>'), from);
            m_from = from;
        }
        return m_found;
    }

private:
    // A reference, so the text must outlive this object and stay unchanged while it is in use.
    const QString &m_text;
    qsizetype m_found = -2;
    qsizetype m_from = 0;
};

bool startsWithAt(const QString &text, qsizetype at, QLatin1String word)
{
    return QStringView(text).mid(at).startsWith(word, Qt::CaseInsensitive);
}

// Removes every "<!--…-->".
QString withoutComments(const QString &text)
{
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    for (;;) {
        const qsizetype open = text.indexOf(QLatin1String("<!--"), pos);
        if (open < 0)
            break;
        // Searching from open + 4 keeps the opening dashes from serving as the closing ones, as in
        // "<!-->". For "a<!--x-->b", open is 1, close is 6 and pos becomes 9, which leaves "ab".
        const qsizetype close = text.indexOf(QLatin1String("-->"), open + 4);
        if (close < 0)
            break;
        out += QStringView(text).mid(pos, open - pos);
        pos = close + 3;
    }
    out += QStringView(text).mid(pos);
    return out;
}

// Half-open offsets into the searched text. For "<title>Hi</title>" they are 0, 7, 9 and 17, so
// begin to end covers both tags and contentBegin to contentEnd only "Hi".
struct ElementSpan
{
    qsizetype begin;
    qsizetype contentBegin;
    qsizetype contentEnd;
    qsizetype end;
};

// The first "<name…>…</name>" (case-insensitive, nearest closing tag) at or after from.
std::optional<ElementSpan> findElement(const QString &text, QLatin1String name, qsizetype from)
{
    const QString open = QLatin1Char('<') + name;
    const QString close = QStringLiteral("</") + name + QLatin1Char('>');
    const qsizetype begin = text.indexOf(open, from, Qt::CaseInsensitive);
    if (begin < 0)
        return std::nullopt;
    const qsizetype tagEnd = text.indexOf(QLatin1Char('>'), begin + open.size());
    if (tagEnd < 0)
        return std::nullopt;
    const qsizetype closing = text.indexOf(close, tagEnd + 1, Qt::CaseInsensitive);
    if (closing < 0)
        return std::nullopt;
    return ElementSpan{ begin, tagEnd + 1, closing, closing + close.size() };
}

// Drops the content along with the tags. An element that is never closed ends the loop, and the
// text from there on is kept.
QString withoutElements(const QString &text, QLatin1String name)
{
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    while (const auto span = findElement(text, name, pos)) {
        out += QStringView(text).mid(pos, span->begin - pos);
        pos = span->end;
    }
    out += QStringView(text).mid(pos);
    return out;
}

// Replaces every tag "<" "/"? <one of names> …">" (case-insensitive) by replacement.
template<typename NameTest>
QString replaceTags(const QString &text, NameTest matchesName, QStringView replacement)
{
    QString out;
    out.reserve(text.size());
    NextClose nextClose(text);
    // pos marks the first character not yet copied and scan where to look for the next '<'. A tag
    // that doesn't match moves only scan, so it is copied later with its surroundings: with
    // blockTagName, "<b>x<br/>y" becomes "<b>x", a line break and "y".
    qsizetype pos = 0;
    qsizetype scan = 0;
    for (;;) {
        const qsizetype lt = text.indexOf(QLatin1Char('<'), scan);
        if (lt < 0)
            break;
        qsizetype nameAt = lt + 1;
        if (nameAt < text.size() && text.at(nameAt) == QLatin1Char('/'))
            ++nameAt;
        const qsizetype nameLength = matchesName(text, nameAt);
        if (nameLength <= 0) {
            scan = lt + 1;
            continue;
        }
        const qsizetype gt = nextClose.at(nameAt + nameLength);
        if (gt < 0)
            break;
        out += QStringView(text).mid(pos, lt - pos);
        out += replacement;
        pos = scan = gt + 1;
    }
    out += QStringView(text).mid(pos);
    return out;
}

qsizetype blockTagName(const QString &text, qsizetype at)
{
    static const QLatin1String names[] = {
        QLatin1String("p"),       QLatin1String("div"),     QLatin1String("br"),     QLatin1String("li"),
        QLatin1String("tr"),      QLatin1String("section"), QLatin1String("article"), QLatin1String("header"),
        QLatin1String("footer"),  QLatin1String("nav"),     QLatin1String("main"),
    };
    for (const QLatin1String &name : names)
        if (startsWithAt(text, at, name))
            return name.size();
    // Headings h1 to h6 have a two-character name. "<hr>" fails the digit test and yields 0, so it
    // is left for withoutTags and makes no line break.
    if (at + 1 < text.size() && (text.at(at) == QLatin1Char('h') || text.at(at) == QLatin1Char('H'))
        && text.at(at + 1) >= QLatin1Char('1') && text.at(at + 1) <= QLatin1Char('6'))
        return 2;
    return 0;
}

// Removes every "<…>" with at least one character inside.
QString withoutTags(const QString &text)
{
    QString out;
    out.reserve(text.size());
    NextClose nextClose(text);
    qsizetype pos = 0;
    qsizetype scan = 0;
    for (;;) {
        const qsizetype lt = text.indexOf(QLatin1Char('<'), scan);
        if (lt < 0 || lt + 1 >= text.size())
            break;
        // An empty "<>" stays in the text; only scan moves past it.
        if (text.at(lt + 1) == QLatin1Char('>')) {
            scan = lt + 1;
            continue;
        }
        const qsizetype gt = nextClose.at(lt + 2);
        if (gt < 0)
            break;
        out += QStringView(text).mid(pos, lt - pos);
        pos = scan = gt + 1;
    }
    out += QStringView(text).mid(pos);
    return out;
}

bool isLineBreak(char32_t c)
{
    // CR and LF each count as a break, so a CR LF pair makes an extra empty line, which
    // joinedNonEmptyLines drops.
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isSpaceSeparatorOrTab(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// Trims both ends only; breaks inside the title stay. A title of nothing but white space becomes
// empty, which extractText reports as no title.
QString trimmedTitle(const QString &s)
{
    auto isWhite = [](QChar c) {
        return c == QLatin1Char('\t') || isLineBreak(c.unicode()) || c.category() == QChar::Separator_Space
            || c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
    };
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isWhite(s.at(begin)))
        ++begin;
    while (end > begin && isWhite(s.at(end - 1)))
        --end;
    return s.mid(begin, end - begin);
}

QString joinedNonEmptyLines(const QString &text)
{
    QString out;
    out.reserve(text.size());
    qsizetype start = 0;
    auto takeLine = [&](qsizetype end) {
        qsizetype b = start;
        qsizetype e = end;
        while (b < e && isSpaceSeparatorOrTab(text.at(b)))
            ++b;
        while (e > b && isSpaceSeparatorOrTab(text.at(e - 1)))
            --e;
        if (e > b) {
            // The separator is written before a line, and only once there is output, so the result
            // neither starts nor ends with a line break.
            if (!out.isEmpty())
                out += QLatin1Char('\n');
            out += QStringView(text).mid(b, e - b);
        }
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text.at(i).unicode())) {
            takeLine(i);
            start = i + 1;
        }
    }
    // The last line has no break after it, so the loop hasn't taken it yet.
    takeLine(text.size());
    return out;
}

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Returns -1 for a character that isn't a hex digit, which ends the digit loop in decodeEntities.
int hexValue(QChar c)
{
    if (isAsciiDigit(c))
        return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}

} // namespace

ExtractedText extractText(const QString &html)
{
    ExtractedText result;
    if (const auto span = findElement(html, QLatin1String("title"), 0)) {
        const QString whole = html.mid(span->begin, span->end - span->begin);
        // Matches the opening and the closing title tag alike, so both are stripped from the span;
        // other markup inside the title is kept.
        auto titleName = [](const QString &text, qsizetype at) -> qsizetype {
            return startsWithAt(text, at, QLatin1String("title")) ? 5 : 0;
        };
        const QString title = trimmedTitle(decodeEntities(replaceTags(whole, titleName, QStringView())));
        if (!title.isEmpty())
            result.title = title;
    }

    // Title, script and style go first with their content, because withoutTags removes only the
    // markup and would leave script code as readable text. Block tags must become line breaks
    // before withoutTags erases them. Entities are decoded after the tags are gone, so "&lt;b&gt;"
    // survives as a literal "<b>". Lines are joined last because a decoded "&#10;" or "&nbsp;" can
    // add breaks and spaces.
    QString text = withoutComments(html);
    text = withoutElements(text, QLatin1String("title"));
    text = withoutElements(text, QLatin1String("script"));
    text = withoutElements(text, QLatin1String("style"));
    text = replaceTags(text, blockTagName, u"\n");
    text = withoutTags(text);
    text = decodeEntities(text);
    result.text = joinedNonEmptyLines(text);
    return result;
}

// Scanning resumes after each replacement, so decoded output is never decoded again: "&amp;lt;"
// gives "&lt;", not "<". Names are case-sensitive and need their semicolon.
QString decodeEntities(const QString &text)
{
    static const std::pair<QLatin1String, QLatin1String> named[] = {
        { QLatin1String("amp;"), QLatin1String("&") },  { QLatin1String("lt;"), QLatin1String("<") },
        { QLatin1String("gt;"), QLatin1String(">") },   { QLatin1String("quot;"), QLatin1String("\"") },
        { QLatin1String("apos;"), QLatin1String("'") }, { QLatin1String("nbsp;"), QLatin1String(" ") },
    };
    if (!text.contains(QLatin1Char('&')))
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    qsizetype scan = 0;
    const QStringView view(text);
    for (;;) {
        const qsizetype amp = text.indexOf(QLatin1Char('&'), scan);
        if (amp < 0)
            break;
        QString replacement;
        qsizetype end = -1;
        for (const auto &[name, value] : named) {
            if (view.mid(amp + 1).startsWith(name)) {
                replacement = value;
                end = amp + 1 + name.size();
                break;
            }
        }
        if (end < 0 && amp + 1 < text.size() && text.at(amp + 1) == QLatin1Char('#')) {
            const bool hex = amp + 2 < text.size() && text.at(amp + 2) == QLatin1Char('x');
            qsizetype i = amp + (hex ? 3 : 2);
            const qsizetype digitsBegin = i;
            quint64 value = 0;
            bool overflow = false;
            // For "&#x41;" the value goes 4, then 4 * 16 + 1 = 65, which is "A".
            while (i < text.size() && (hex ? hexValue(text.at(i)) >= 0 : isAsciiDigit(text.at(i)))) {
                value = value * (hex ? 16 : 10) + quint64(hex ? hexValue(text.at(i)) : text.at(i).unicode() - '0');
                // Holding the value at 2^32 keeps any number of further digits from wrapping the
                // 64-bit integer back into the valid range; the flag remembers the overflow.
                if (value > 0xFFFFFFFFull)
                    overflow = true, value = 0x100000000ull;
                ++i;
            }
            if (i > digitsBegin && i < text.size() && text.at(i) == QLatin1Char(';')) {
                end = i + 1;
                // Surrogates and values above 0x10FFFF are not characters, so such a reference is
                // copied as written.
                const bool usable = !overflow && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
                if (usable) {
                    const char32_t code = char32_t(value);
                    replacement = QString::fromUcs4(&code, 1);
                } else {
                    replacement = text.mid(amp, end - amp);
                }
            }
        }
        if (end < 0) {
            // This ampersand starts no known reference. pos stays put, so it is copied as ordinary
            // text.
            scan = amp + 1;
            continue;
        }
        out += view.mid(pos, amp - pos);
        out += replacement;
        pos = scan = end;
    }
    out += view.mid(pos);
    return out;
}

QString validatedFetchURL(const QString &typed)
{
    const QString trimmed = text::trimmed(typed);
    if (trimmed.isEmpty())
        throw WebResearchError::invalidURL(typed);
    const QUrl first(trimmed);
    if (first.isValid() && !first.scheme().isEmpty()) {
        const QString scheme = first.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            throw WebResearchError::disallowedScheme(scheme);
    }
    const QString candidate = trimmed.contains(QLatin1String("://")) ? trimmed : QStringLiteral("https://") + trimmed;
    const QUrl url(candidate);
    const QString scheme = url.scheme().toLower();
    // Requires a host and refuses an embedded user name or password. The error carries the text as
    // typed, untrimmed.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty() || !url.userName().isEmpty() || !url.password().isEmpty())
        throw WebResearchError::invalidURL(typed);
    return candidate;
}

QByteArray normalizedLineEndings(const QByteArray &data)
{
    if (!data.contains('\r'))
        return data;
    QByteArray out;
    out.reserve(data.size());
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (data[i] == '\r') {
            out += '\n';
            // Skips the LF of a CR LF pair, so "a\r\nb\rc" becomes "a\nb\nc" with one break each.
            if (i + 1 < data.size() && data[i + 1] == '\n')
                ++i;
        } else {
            out += data[i];
        }
    }
    return out;
}

} // namespace corvel::WebResearch
