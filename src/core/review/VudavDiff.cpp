/*
 * Turns diff text into hunks of numbered lines, and those into side-by-side rows.
 * VudavDiffParser::parse first tries the text as a plain list of added lines and otherwise feeds
 * it line by line to DiffWalk, which holds the open hunk and its counters and keeps other telling
 * lines as notes. isPartiallyShown later reads the truncated flag and those notes.
 * VudavDiffParseCache keeps the last stored text with its result, and builds split rows per hunk
 * on first request.
 */
#include "core/review/VudavDiff.h"

#include <limits>

namespace corvel {

namespace {

constexpr qint64 kMaxCount = std::numeric_limits<qint64>::max();

// Tab and the Unicode space separators, never a line break.
bool isSpaceOrTab(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

bool isCombining(QChar c)
{
    const auto cat = c.category();
    return cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing
           || c.unicode() == 0x200D;
}

// The first user-perceived character of a line when it is the single ASCII
// character `marker`: "+" followed by a combining mark is another character.
bool beginsWithMarker(QStringView line, char16_t marker)
{
    return !line.isEmpty() && line[0] == QChar(marker) && (line.size() == 1 || !isCombining(line[1]));
}

bool isGitHeaderLine(QStringView line)
{
    return line.startsWith(u"diff --git ") || line.startsWith(u"index ") || line.startsWith(u"--- ")
           || line.startsWith(u"+++ ");
}

bool isBlank(QStringView line)
{
    for (QChar c : line)
        if (!isSpaceOrTab(c))
            return false;
    return true;
}

QString trimmedSpacesAndTabs(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text[begin]))
        ++begin;
    while (end > begin && isSpaceOrTab(text[end - 1]))
        --end;
    return text.mid(begin, end - begin).toString();
}

// A non-empty, non-negative base-10 integer with an optional sign.
std::optional<qint64> nonNegativeInteger(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Tested before multiplying, as signed overflow is undefined. At 922337203685477580 a
        // further 7 just reaches the largest 64-bit value and passes, while an 8 is refused.
        if (value > (kMaxCount - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (negative && value != 0)
        return std::nullopt;
    return value;
}

// A hunk may hold more lines than its header counts, so a counter can reach the limit; there it
// stays instead of overflowing.
qint64 saturatingIncrement(qint64 value)
{
    return value == kMaxCount ? value : value + 1;
}

// The views point into text, which must outlive them. Only the empty piece after a final line feed
// is dropped: "a\n\n" gives "a" and an empty line, and empty text gives no lines.
QList<QStringView> splitLines(const QString &text)
{
    QList<QStringView> pieces;
    const QStringView view(text);
    qsizetype start = 0;
    for (;;) {
        const qsizetype lf = view.indexOf(QLatin1Char('\n'), start);
        if (lf < 0) {
            pieces.append(view.mid(start));
            break;
        }
        pieces.append(view.mid(start, lf - start));
        start = lf + 1;
    }
    if (!pieces.isEmpty() && pieces.last().isEmpty())
        pieces.removeLast();
    return pieces;
}

bool holdsVisibleText(const QString &text)
{
    for (QChar c : text)
        if (!isSpaceOrTab(c) && !isLineBreak(c))
            return true;
    return false;
}

// The walk of a git diff: counters and remainders of the open hunk.
struct DiffWalk
{
    VudavDiffFile file;
    // Absent until the first hunk header and after close; bodyLine dereferences it, so line checks
    // it first.
    std::optional<VudavDiffHunk> open;
    qint64 oldCounter = 0;
    qint64 newCounter = 0;
    // Lines the header still promises on each side; they fall below zero when the hunk runs
    // longer, hence the <= 0 tests.
    qint64 oldRemainder = 0;
    qint64 newRemainder = 0;

    void close()
    {
        if (open)
            file.hunks.append(std::move(*open));
        // Moving the hunk out leaves the optional engaged, so without the reset a second close
        // would append the emptied hunk again.
        open.reset();
    }

    // For "@@ -10,3 +12,4 @@" the counters start at 10 and 12 and the remainders at 3 and 4. The
    // previous hunk has to be closed first or it would be overwritten.
    void openHunk(VudavHunkHeader header)
    {
        close();
        open = VudavDiffHunk{ header, {} };
        oldCounter = header.oldStart;
        newCounter = header.newStart;
        oldRemainder = header.oldCount;
        newRemainder = header.newCount;
    }

    void bodyLine(QStringView line)
    {
        using Kind = VudavDiffLine::Kind;
        // An empty line is taken as a blank context line without its leading space; min keeps the
        // cut inside it. From counters 10 and 12, a context line, a removed line and an added line
        // get 10/12, 11 and 13.
        if (line.isEmpty() || beginsWithMarker(line, u' ')) {
            open->lines.append({ Kind::Context, oldCounter, newCounter, line.mid(std::min<qsizetype>(1, line.size())).toString() });
            oldCounter = saturatingIncrement(oldCounter);
            newCounter = saturatingIncrement(newCounter);
            --oldRemainder;
            --newRemainder;
        } else if (beginsWithMarker(line, u'-')) {
            open->lines.append({ Kind::Removed, oldCounter, std::nullopt, line.mid(1).toString() });
            oldCounter = saturatingIncrement(oldCounter);
            --oldRemainder;
        } else if (beginsWithMarker(line, u'+')) {
            open->lines.append({ Kind::Added, std::nullopt, newCounter, line.mid(1).toString() });
            newCounter = saturatingIncrement(newCounter);
            --newRemainder;
        } else {
            open->lines.append({ Kind::Info, std::nullopt, std::nullopt, line.toString() });
        }
    }

    void line(QStringView line)
    {
        // Tested first, because inside an open hunk the marker would otherwise become an Info line
        // and truncated would stay unset.
        if (VudavDiffParser::isTruncationMarker(line)) {
            file.notes.append(line.toString());
            file.truncated = true;
            return;
        }
        if (auto header = VudavDiffParser::parseHunkHeader(line)) {
            openHunk(std::move(*header));
            return;
        }
        if (open) {
            if (beginsWithMarker(line, u'\\')) {
                open->lines.append({ VudavDiffLine::Kind::Info, std::nullopt, std::nullopt, line.toString() });
                return;
            }
            // While the hunk still expects lines, "--- x" is a removed "-- x".
            if (oldRemainder <= 0 && newRemainder <= 0 && isGitHeaderLine(line))
                return;
            bodyLine(line);
            return;
        }
        if (isGitHeaderLine(line) || isBlank(line))
            return;
        // Lines such as "Binary files a/x and b/x differ" land here, where isPartiallyShown finds
        // them.
        file.notes.append(line.toString());
    }
};

} // namespace

QString VudavDiffLine::rawValue(Kind kind)
{
    switch (kind) {
    case Kind::Context: return QStringLiteral("context");
    case Kind::Added: return QStringLiteral("added");
    case Kind::Removed: return QStringLiteral("removed");
    case Kind::Info: return QStringLiteral("info");
    }
    return {};
}

// Inverts rawValue by trying each kind, so the texts live in one place; a new kind must be added
// to this list as well as to that switch.
std::optional<VudavDiffLine::Kind> VudavDiffLine::kindFromRaw(const QString &raw)
{
    for (Kind kind : { Kind::Context, Kind::Added, Kind::Removed, Kind::Info })
        if (rawValue(kind) == raw)
            return kind;
    return std::nullopt;
}

size_t qHash(const VudavDiffLine &line, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, VudavDiffLine::rawValue(line.kind));
    seed = combine(seed, line.oldNumber.has_value());
    seed = combine(seed, line.oldNumber.value_or(0));
    seed = combine(seed, line.newNumber.has_value());
    seed = combine(seed, line.newNumber.value_or(0));
    return combine(seed, line.text);
}

QString VudavDiffHunk::headerLine() const
{
    QString header = QStringLiteral("@@ -%1,%2 +%3,%4 @@").arg(oldStart).arg(oldCount).arg(newStart).arg(newCount);
    if (!context.isEmpty())
        header += QLatin1Char(' ') + context;
    return header;
}

// With newStart 12 and newCount 4 this covers 12 to 15. A hunk with newCount 0, a pure removal,
// still covers newStart itself.
bool VudavDiffHunk::contains(qint64 newLine) const
{
    // Compared as a distance so a start near the 64-bit end cannot overflow.
    return newLine >= newStart && newLine - newStart < std::max<qint64>(newCount, 1);
}

qint64 VudavDiffFile::addedCount() const
{
    qint64 n = 0;
    for (const auto &hunk : hunks)
        for (const auto &line : hunk.lines)
            n += line.kind == VudavDiffLine::Kind::Added;
    return n;
}

qint64 VudavDiffFile::removedCount() const
{
    qint64 n = 0;
    for (const auto &hunk : hunks)
        for (const auto &line : hunk.lines)
            n += line.kind == VudavDiffLine::Kind::Removed;
    return n;
}

// Truncation counts even when hunks are present; otherwise one hunk is enough to call the file
// shown, and the notes are read only when there is none.
bool VudavDiffFile::isPartiallyShown() const
{
    if (truncated)
        return true;
    if (!hunks.isEmpty())
        return false;
    // The last prefix matches the note parse adds itself, so the two texts must change together.
    static const QStringList prefixes{
        QStringLiteral("Binary files "),       QStringLiteral("GIT binary patch"),
        QStringLiteral("(binary file"),        QStringLiteral("Symbolic link -> "),
        QStringLiteral("(refused"),            QStringLiteral("(no diff available"),
        QStringLiteral("(diff unavailable"),   QStringLiteral("(diff has no displayable hunks"),
    };
    for (const QString &note : notes)
        for (const QString &prefix : prefixes)
            if (note.startsWith(prefix))
                return true;
    return false;
}

namespace VudavDiffParser {

bool isTruncationMarker(QStringView line)
{
    return line.startsWith(u"\u2026(") && line.contains(u"truncated");
}

std::optional<QString> truncationMarker(const QString &text)
{
    QStringView view(text);
    while (view.endsWith(QLatin1Char('\n')))
        view.chop(1);
    const QStringView last = view.mid(view.lastIndexOf(QLatin1Char('\n')) + 1);
    if (isTruncationMarker(last))
        return last.toString();
    return std::nullopt;
}

// Reads "-10,3" as 10 and 3, and "+7" as 7 and 1, since a missing count means one line. The sign
// is skipped unread; parseHunkHeader has checked it.
std::optional<std::pair<qint64, qint64>> parseRange(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QStringView rest = text.mid(1);
    const qsizetype comma = rest.indexOf(QLatin1Char(','));
    const auto start = nonNegativeInteger(comma < 0 ? rest : rest.left(comma));
    if (!start)
        return std::nullopt;
    qint64 count = 1;
    if (comma >= 0) {
        const auto parsed = nonNegativeInteger(rest.mid(comma + 1));
        if (!parsed)
            return std::nullopt;
        count = *parsed;
    }
    if (*start > kMaxCount - count)
        return std::nullopt;
    return std::pair{ *start, count };
}

// "@@ -10,3 +12,4 @@ void f()" gives 10, 3, 12, 4 and "void f()".
std::optional<VudavHunkHeader> parseHunkHeader(QStringView line)
{
    if (!line.startsWith(u"@@ ") || line.startsWith(u"@@@"))
        return std::nullopt;
    const QStringView rest = line.mid(2);
    const qsizetype close = rest.indexOf(u" @@");
    if (close < 0)
        return std::nullopt;
    QStringView ranges[2];
    int count = 0;
    for (QStringView piece : rest.left(close).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (count == 2)
            return std::nullopt;
        ranges[count++] = piece;
    }
    if (count != 2 || !ranges[0].startsWith(QLatin1Char('-')) || !ranges[1].startsWith(QLatin1Char('+')))
        return std::nullopt;
    const auto old = parseRange(ranges[0]);
    const auto fresh = parseRange(ranges[1]);
    if (!old || !fresh)
        return std::nullopt;
    return VudavHunkHeader{ old->first, old->second, fresh->first, fresh->second,
                            trimmedSpacesAndTabs(rest.mid(close + 3)) };
}

// All or nothing: one line that is neither added nor a truncation marker, such as "diff --git",
// rejects the text and leaves it to DiffWalk. The lines "+a", "+b" and "+" become two lines under
// the ranges -0,0 +1,2.
std::optional<VudavDiffFile> parseUntracked(const QList<QStringView> &lines)
{
    VudavDiffFile file;
    QList<QStringView> added;
    for (QStringView piece : lines) {
        if (isTruncationMarker(piece))
            file.notes.append(piece.toString());
        else if (beginsWithMarker(piece, u'+'))
            added.append(piece);
        else
            return std::nullopt;
    }
    if (added.isEmpty())
        return std::nullopt;
    // The empty line after the file's final line feed.
    if (added.size() > 1 && added.last() == u"+")
        added.removeLast();
    VudavDiffHunk hunk{ { 0, 0, 1, qint64(added.size()), QStringLiteral("new file") }, {} };
    hunk.lines.reserve(added.size());
    qint64 number = 1;
    for (QStringView piece : added)
        hunk.lines.append({ VudavDiffLine::Kind::Added, std::nullopt, number++, piece.mid(1).toString() });
    file.hunks.append(std::move(hunk));
    file.truncated = !file.notes.isEmpty();
    return file;
}

VudavDiffFile parse(const QString &text)
{
    const QList<QStringView> pieces = splitLines(text);
    // Tried first, because without a hunk header DiffWalk would turn added lines into notes.
    if (auto untracked = parseUntracked(pieces))
        return std::move(*untracked);
    DiffWalk walk;
    for (QStringView line : pieces)
        walk.line(line);
    walk.close();
    // Text that yields nothing, such as git headers alone, gets a note so that it counts as
    // partially shown; blank text stays empty.
    if (walk.file.isEmpty() && holdsVisibleText(text))
        walk.file.notes.append(QStringLiteral("(diff has no displayable hunks)"));
    return std::move(walk.file);
}

bool isPartiallyShown(const QString &text)
{
    return parse(text).isPartiallyShown();
}

} // namespace VudavDiffParser

namespace VudavSplitPairing {

// Pairs a run of removed lines with the run of added lines right after it, by position: 2 removed
// and 3 added make three rows, the last with no old side. An added run followed by removed lines
// is not paired.
QList<VudavSplitRow> rows(const VudavDiffHunk &hunk)
{
    using Kind = VudavDiffLine::Kind;
    QList<VudavSplitRow> rows;
    const auto &lines = hunk.lines;
    qsizetype i = 0;
    while (i < lines.size()) {
        const VudavDiffLine &line = lines[i];
        if (line.kind == Kind::Context || line.kind == Kind::Info) {
            rows.append({ line, line });
            ++i;
            continue;
        }
        const qsizetype removedBegin = i;
        while (i < lines.size() && lines[i].kind == Kind::Removed)
            ++i;
        const qsizetype addedBegin = i;
        while (i < lines.size() && lines[i].kind == Kind::Added)
            ++i;
        const qsizetype removed = addedBegin - removedBegin;
        const qsizetype added = i - addedBegin;
        for (qsizetype j = 0; j < std::max(removed, added); ++j) {
            VudavSplitRow row;
            if (j < removed)
                row.old = lines[removedBegin + j];
            if (j < added)
                row.new_ = lines[addedBegin + j];
            rows.append(std::move(row));
        }
    }
    return rows;
}

} // namespace VudavSplitPairing

// Stops soon after passing stopAbove, so a long text is not walked to its end; a result above the
// limit says only that it was passed.
qint64 utf8Length(QStringView text, qint64 stopAbove)
{
    qint64 bytes = 0;
    for (qsizetype i = 0; i < text.size() && bytes <= stopAbove; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            bytes += 4;
            ++i;
        } else if (QChar::isSurrogate(c)) {
            bytes += 1;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

// Absent means the text is over inlineParseLimit and not cached; once a result for it has been
// handed to store, the same text is found here whatever its length.
std::optional<VudavDiffFile> VudavDiffParseCache::file(const QString &text)
{
    if (m_key && *m_key == text)
        return m_file;
    if (utf8Length(text, inlineParseLimit) > inlineParseLimit)
        return std::nullopt;
    store(VudavDiffParser::parse(text), text);
    return m_file;
}

void VudavDiffParseCache::store(VudavDiffFile file, const QString &text)
{
    m_key = text;
    m_file = std::move(file);
    // Rows are keyed by hunk index alone, so without this those of the previous text would be
    // returned for the new one.
    m_split.clear();
    ++m_parseCount;
}

// Rows are built once per hunk and kept until the next store. An index outside the hunks gives no
// rows and is not remembered.
QList<VudavSplitRow> VudavDiffParseCache::splitRows(qint64 index)
{
    if (const auto found = m_split.constFind(index); found != m_split.constEnd())
        return *found;
    if (index < 0 || index >= m_file.hunks.size())
        return {};
    return *m_split.insert(index, VudavSplitPairing::rows(m_file.hunks[index]));
}

} // namespace corvel
