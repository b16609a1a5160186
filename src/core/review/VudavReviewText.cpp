/*
 * Builds the review screen's wording from plain values and decides where a comment sits and what
 * blocks a pull request. Nothing here keeps state: each function works from its arguments, apart
 * from the locale and time zone that the capture line reads. Shortened hashes go through one list
 * of grapheme boundaries, so a cut never lands inside a visible character. The row labels build on
 * each other, the split row joining the labels of its two sides.
 */
#include "core/review/VudavReviewText.h"

#include "core/command/VudavCommandText.h"

#include <QtCore/QLocale>
#include <QtCore/QTextBoundaryFinder>

namespace corvel {

namespace {

// Grapheme boundaries of text, both ends included.
QList<qsizetype> reviewTextGraphemeBounds(const QString &text)
{
    // The list holds one entry more than the text has characters: "abc" gives 0, 1, 2, 3 and an
    // empty text gives only 0. Callers rely on this when they take size() - 1 as the character
    // count.
    QList<qsizetype> bounds{ 0 };
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() > 0)
        bounds.append(finder.position());
    if (bounds.last() != text.size())
        bounds.append(text.size());
    return bounds;
}

// The first n user-perceived characters.
QString reviewTextFirst(const QString &text, qsizetype n)
{
    const auto bounds = reviewTextGraphemeBounds(text);
    // Entry n is the offset at which the first n characters end. The clamp to the last entry
    // returns a shorter text whole.
    return text.left(bounds[std::min(n, bounds.size() - 1)]);
}

bool reviewTextIsTrimmable(QChar c)
{
    return c.isSpace() || c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
}

QString reviewTextTrimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && reviewTextIsTrimmable(text[begin]))
        ++begin;
    while (end > begin && reviewTextIsTrimmable(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

namespace VudavReviewText {

QString statsLine(qint64 added, qint64 removed)
{
    QString line = QLatin1Char('+') + QString::number(added);
    // With nothing removed the second half is left out: 3 and 0 give "+3", while 3 and 2 add a
    // space, the minus sign U+2212 and "2".
    if (removed >= 1)
        line += QStringLiteral(" \u2212") + QString::number(removed);
    return line;
}

QString capturedLine(const QDateTime &date, const QString &baseline, qint64 files, qint64 added, qint64 removed)
{
    // Converted to local time before the date is dropped, so the clock time is the reader's own;
    // the default locale picks its format.
    const QString time = QLocale().toString(date.toLocalTime().time(), QLocale::ShortFormat);
    const QString against = baseline.isEmpty() ? QStringLiteral("working tree")
                                               : QStringLiteral("baseline ") + reviewTextFirst(baseline, 7);
    return QStringLiteral("Captured ") + time + QStringLiteral(" \u00b7 vs ") + against + QStringLiteral(" \u00b7 ")
           + QString::number(files) + (files == 1 ? QStringLiteral(" file") : QStringLiteral(" files"))
           + QStringLiteral(" \u00b7 ") + statsLine(added, removed);
}

QString partialDiffTitle()
{
    return QStringLiteral("Partial diff \u2014 this file hit the review size cap. Only the beginning is shown.");
}

QString showMoreLabel(qint64 chunk, qint64 hidden)
{
    QString label = QStringLiteral("Show ") + QString::number(chunk)
                    + (chunk == 1 ? QStringLiteral(" more line") : QStringLiteral(" more lines"));
    // The total is added only when lines stay hidden after this step: 200 of 450 reads "Show 200
    // more lines (450 hidden)", and the last 50 of 50 reads "Show 50 more lines".
    if (chunk < hidden)
        label += QStringLiteral(" (") + QString::number(hidden) + QStringLiteral(" hidden)");
    return label;
}

QString rowAccessibilityLabel(const VudavDiffLine &line)
{
    using Kind = VudavDiffLine::Kind;
    // An empty line gets a spoken word, as the label would otherwise end after its colon. Info
    // lines return their own text below and never use it.
    const QString content = line.text.isEmpty() ? QStringLiteral("blank") : line.text;
    std::optional<qint64> number;
    QString word;
    switch (line.kind) {
    case Kind::Context:
        number = line.newNumber;
        word = QStringLiteral("unchanged");
        break;
    case Kind::Added:
        number = line.newNumber;
        word = QStringLiteral("added");
        break;
    case Kind::Removed:
        // A removed line exists only on the old side, so its number comes from there.
        number = line.oldNumber;
        word = QStringLiteral("removed");
        break;
    case Kind::Info:
        return line.text;
    }
    if (number)
        return QStringLiteral("Line ") + QString::number(*number) + QStringLiteral(", ") + word + QStringLiteral(": ") + content;
    // Without a number the word opens the label and takes a capital, as in "Added: x". Each kind
    // that gets here has set a word, so index 0 exists.
    word[0] = word[0].toUpper();
    return word + QStringLiteral(": ") + content;
}

QString splitRowAccessibilityLabel(const VudavSplitRow &row)
{
    // The comparison covers kind, both numbers and text, so a context line standing on both sides
    // is read once, without "Before" and "After". A row with neither side gives an empty label.
    if (row.old && row.new_ && *row.old == *row.new_)
        return rowAccessibilityLabel(*row.old);
    QStringList parts;
    if (row.old)
        parts.append(QStringLiteral("Before, ") + rowAccessibilityLabel(*row.old));
    if (row.new_)
        parts.append(QStringLiteral("After, ") + rowAccessibilityLabel(*row.new_));
    return parts.join(QStringLiteral(". "));
}

QString addressCommentPrompt(const QString &file, std::optional<qint64> line, const QString &body)
{
    QString prompt = QStringLiteral("Review comment on ") + file;
    if (line)
        prompt += QStringLiteral(" line ") + QString::number(*line);
    return prompt + QStringLiteral(": ") + body + QStringLiteral(" Please address it.");
}

QString changesRequestPrompt(const QString &snapshotShort, const QString &note)
{
    QString trimmed = reviewTextTrimmed(note);
    // A note of nothing but whitespace counts as no note and gets the standard request.
    if (trimmed.isEmpty())
        trimmed = QStringLiteral("please address the review feedback, then recapture.");
    return QStringLiteral("Changes requested on snapshot ") + snapshotShort + QStringLiteral(": ") + trimmed;
}

QString fixVerificationPrompt(const QString &command, const std::optional<QString> &detail)
{
    if (detail && !detail->isEmpty())
        return QStringLiteral("Verification `") + command + QStringLiteral("` failed (") + *detail
               + QStringLiteral("). Please diagnose and fix it, then re-run the checks.");
    return QStringLiteral("Verification `") + command + QStringLiteral("` failed. Please diagnose and fix it, then re-run the checks.");
}

std::optional<QString> checkChangedTreeLine(const VerificationRun &run)
{
    if (!run.treeChangedDuringRun)
        return std::nullopt;
    // The tree can be marked as changed without any file being named, so the sentence must work
    // without a list.
    if (run.changedFiles.isEmpty())
        return QStringLiteral("the check changed files while it ran");
    // Named as the review names files: with their hidden characters as marks.
    QStringList shown;
    for (const QString &path : run.changedFiles.mid(0, 3))
        shown.append(VudavCommandText::visibleName(path));
    QString line = QStringLiteral("the check changed files: ") + shown.join(QStringLiteral(", "));
    // Five files give three names followed by " and 2 more"; exactly three give no suffix.
    if (run.changedFiles.size() > 3)
        line += QStringLiteral(" and %1 more").arg(run.changedFiles.size() - 3);
    return line;
}

QString verificationStatusPrompt(const QString &snapshotShort)
{
    return QStringLiteral("Summarize the verification status for snapshot ") + snapshotShort
           + QStringLiteral(" \u2014 what is green, and what should I look at before approving?");
}

QString shortHash(const QString &hash)
{
    return reviewTextFirst(hash, 7);
}

QString hashBookends(const QString &hash)
{
    const auto bounds = reviewTextGraphemeBounds(hash);
    const qsizetype characters = bounds.size() - 1;
    // The short form keeps 7 characters in front and 4 at the end. At 11 these would cover the
    // whole hash and the ellipsis would hide nothing; 12 is the first length at which one is left
    // out. This bound also keeps both indexes below inside the list.
    if (characters < 12)
        return hash;
    return hash.left(bounds[7]) + QChar(0x2026) + hash.mid(bounds[characters - 4]);
}

QString kindLetter(ChangeKind kind)
{
    switch (kind) {
    case ChangeKind::Added: return QStringLiteral("A");
    case ChangeKind::Modified: return QStringLiteral("M");
    case ChangeKind::Deleted: return QStringLiteral("D");
    case ChangeKind::Renamed: return QStringLiteral("R");
    case ChangeKind::Untracked: return QStringLiteral("U");
    case ChangeKind::ModeChange: return QStringLiteral("X");
    }
    return {};
}

QString fileName(const QString &path)
{
    QStringView view(path);
    // Trailing slashes go first, so "src/core/" gives "core" and not an empty name. The loop stops
    // at one character, which keeps the root path "/" recognisable.
    while (view.size() > 1 && view.endsWith(QLatin1Char('/')))
        view.chop(1);
    if (view == u"/")
        return path.isEmpty() ? QString() : QStringLiteral("/");
    // Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole name is kept.
    return view.mid(view.lastIndexOf(QLatin1Char('/')) + 1).toString();
}

} // namespace VudavReviewText

namespace VudavReviewComments {

void setResolved(const Uuid &id, bool resolved, QList<VudavReviewComment> &comments)
{
    for (auto &comment : comments) {
        if (comment.id == id) {
            comment.resolved = resolved;
            return;
        }
    }
}

QString placeText(const VudavReviewComment &comment)
{
    return comment.line ? QStringLiteral("line ") + QString::number(*comment.line) : QStringLiteral("this file");
}

qsizetype hunkIndex(const VudavReviewComment &comment, const QList<VudavDiffHunk> &hunks)
{
    if (hunks.isEmpty() || !comment.line)
        return 0;
    for (qsizetype h = 0; h < hunks.size(); ++h)
        if (hunks[h].contains(*comment.line))
            return h;
    // The list is known to be non-empty here, so the fallback is a valid index and never -1.
    return hunks.size() - 1;
}

} // namespace VudavReviewComments

namespace VudavShipGate {

// Collects all blockers instead of stopping at the first, and the order of the tests is the order
// of the list. The tests on run results don't exclude each other: two failed runs and a stale one
// give both "2 checks are failing." and the stale message.
QStringList blockers(bool approved, const QList<VerificationResult> &runResults, bool hasTitle, bool hasWorktree,
                     bool hasRemote, bool hasGh)
{
    QStringList blockers;
    if (!approved)
        blockers.append(QStringLiteral("Snapshot is not approved yet."));
    // An empty list gets its own message, since none of the tests in the other branch would match
    // and missing runs would pass as no blocker.
    if (runResults.isEmpty()) {
        blockers.append(QStringLiteral("No verification runs yet \u2014 Re-run the checks."));
    } else {
        const qsizetype failed = runResults.count(VerificationResult::Failed);
        if (failed > 0)
            blockers.append(QString::number(failed) + (failed == 1 ? QStringLiteral(" check is") : QStringLiteral(" checks are"))
                            + QStringLiteral(" failing."));
        if (runResults.contains(VerificationResult::Stale))
            blockers.append(QStringLiteral("Checks are stale \u2014 Re-run them."));
        // These three outcomes share one line, however many runs have them.
        if (runResults.contains(VerificationResult::Skipped) || runResults.contains(VerificationResult::Interrupted)
            || runResults.contains(VerificationResult::Unknown))
            blockers.append(QStringLiteral("Checks are not green yet."));
    }
    if (!hasTitle)
        blockers.append(QStringLiteral("Add a PR title."));
    if (!hasWorktree)
        blockers.append(QStringLiteral("Current checkout is not a task worktree."));
    if (!hasRemote)
        blockers.append(QStringLiteral("Add an origin remote to push this branch."));
    if (!hasGh)
        blockers.append(QStringLiteral("Install GitHub CLI to open a PR."));
    return blockers;
}

} // namespace VudavShipGate

} // namespace corvel
