#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

// The parsed diff of one changed file, as the review screen draws it. The
// parser reads any text and never fails: what it cannot read becomes notes.
// All records are plain values, safe to build on one thread and hand over.

namespace corvel {

struct VudavDiffLine
{
    enum class Kind { Context, Added, Removed, Info };

    Kind kind = Kind::Context;
    std::optional<qint64> oldNumber;
    std::optional<qint64> newNumber;
    // The content without its marker character; an info line keeps the marker.
    QString text;

    static QString rawValue(Kind kind);
    static std::optional<Kind> kindFromRaw(const QString &raw);

    bool operator==(const VudavDiffLine &) const = default;
};

size_t qHash(const VudavDiffLine &line, size_t seed = 0);

// The ranges of a hunk header and the text after its closing "@@".
struct VudavHunkHeader
{
    qint64 oldStart = 0;
    qint64 oldCount = 0;
    qint64 newStart = 0;
    qint64 newCount = 0;
    QString context;

    bool operator==(const VudavHunkHeader &) const = default;
};

struct VudavDiffHunk : VudavHunkHeader
{
    QList<VudavDiffLine> lines;

    // Both counts are always written, also where the header left one out.
    QString headerLine() const;
    // A hunk with a new count of 0 still claims its start line.
    bool contains(qint64 newLine) const;

    bool operator==(const VudavDiffHunk &) const = default;
};

struct VudavDiffFile
{
    QList<VudavDiffHunk> hunks;
    QStringList notes;
    bool truncated = false;

    bool isEmpty() const { return hunks.isEmpty() && notes.isEmpty(); }
    qint64 addedCount() const;
    qint64 removedCount() const;
    // Cut off, binary, a link, refused or unavailable: the reviewer did not
    // see the whole file.
    bool isPartiallyShown() const;

    bool operator==(const VudavDiffFile &) const = default;
};

// One side-by-side row; a context or info line stands on both sides.
struct VudavSplitRow
{
    std::optional<VudavDiffLine> old;
    std::optional<VudavDiffLine> new_; // "new" is reserved in C++

    bool operator==(const VudavSplitRow &) const = default;
};

namespace VudavDiffParser {

VudavDiffFile parse(const QString &text);
// The form of a file that is new to the baseline: every line prefixed "+".
std::optional<VudavDiffFile> parseUntracked(const QList<QStringView> &lines);
std::optional<VudavHunkHeader> parseHunkHeader(QStringView line);
// One "-start,count" or "+start,count" range. A range whose end would pass
// the 64-bit range is refused: nothing downstream has to guard its sums.
std::optional<std::pair<qint64, qint64>> parseRange(QStringView text);
bool isTruncationMarker(QStringView line);
// The marker that ends a whole diff text, when its last line is one.
std::optional<QString> truncationMarker(const QString &text);
bool isPartiallyShown(const QString &text);

} // namespace VudavDiffParser

namespace VudavSplitPairing {

QList<VudavSplitRow> rows(const VudavDiffHunk &hunk);

} // namespace VudavSplitPairing

// The parse of the text last seen and the side-by-side rows of its hunks, so
// that a redraw neither parses nor pairs again. Texts above the inline limit
// are parsed elsewhere (off the GUI thread) and handed in with store().
// One per diff view; GUI thread only.
class VudavDiffParseCache
{
public:
    static constexpr qint64 inlineParseLimit = 65536;

    // The parse of text, or none when it is too large to parse now.
    std::optional<VudavDiffFile> file(const QString &text);
    void store(VudavDiffFile file, const QString &text);
    QList<VudavSplitRow> splitRows(qint64 index);

    qint64 parseCount() const { return m_parseCount; }
    const std::optional<QString> &key() const { return m_key; }
    const VudavDiffFile &heldFile() const { return m_file; }
    bool hasSplitRows(qint64 index) const { return m_split.contains(index); }

private:
    qint64 m_parseCount = 0;
    std::optional<QString> m_key;
    VudavDiffFile m_file;
    QHash<qint64, QList<VudavSplitRow>> m_split;
};

// The length of text in UTF-8, counted without encoding it; a lone surrogate
// counts as the one byte Qt's encoder writes for it. Stops counting
// once past `stopAbove`.
qint64 utf8Length(QStringView text, qint64 stopAbove);

} // namespace corvel
