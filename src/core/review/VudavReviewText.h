#pragma once

#include "core/git/ReviewRecords.h"
#include "core/review/VudavDiff.h"
#include "core/util/Uuid.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

// The review screen's shared labels, spoken labels and chat prompts, the
// in-memory line comment, and what still blocks shipping a pull request.
// Pure functions, so every card's wording is checked without a view.

namespace corvel {

namespace VudavReviewText {

QString statsLine(qint64 added, qint64 removed);
QString capturedLine(const QDateTime &date, const QString &baseline, qint64 files, qint64 added, qint64 removed);
QString partialDiffTitle();
QString showMoreLabel(qint64 chunk, qint64 hidden);
QString rowAccessibilityLabel(const VudavDiffLine &line);
QString splitRowAccessibilityLabel(const VudavSplitRow &row);
QString addressCommentPrompt(const QString &file, std::optional<qint64> line, const QString &body);
QString changesRequestPrompt(const QString &snapshotShort, const QString &note);
QString fixVerificationPrompt(const QString &command, const std::optional<QString> &detail);
QString verificationStatusPrompt(const QString &snapshotShort);
// Why a check's own run left its result out of date: "the check changed
// files: " and the first three paths; none when the tree kept still.
std::optional<QString> checkChangedTreeLine(const VerificationRun &run);
QString shortHash(const QString &hash);
QString hashBookends(const QString &hash);
QString kindLetter(ChangeKind kind);
QString fileName(const QString &path);

} // namespace VudavReviewText

struct VudavReviewComment
{
    Uuid id;
    QString initials;
    QString author;
    std::optional<qint64> line;
    QString age;
    QString body;
    bool resolved = false;

    bool operator==(const VudavReviewComment &) const = default;
};

namespace VudavReviewComments {

// The first comment with that id; an unknown id changes nothing.
void setResolved(const Uuid &id, bool resolved, QList<VudavReviewComment> &comments);
// "this file" for a comment on the whole file, else "line " and the number.
QString placeText(const VudavReviewComment &comment);
// The hunk after which a comment shows: the first hunk whose new side holds
// its line, the last hunk for a line outside every hunk, and the first one
// for a whole-file comment (0 also when there are no hunks).
qsizetype hunkIndex(const VudavReviewComment &comment, const QList<VudavDiffHunk> &hunks);

} // namespace VudavReviewComments

namespace VudavShipGate {

// Everything that still blocks opening a pull request, in the order shown;
// empty when shipping may proceed.
QStringList blockers(bool approved, const QList<VerificationResult> &runResults, bool hasTitle, bool hasWorktree,
                     bool hasRemote, bool hasGh);

} // namespace VudavShipGate

} // namespace corvel
