#pragma once

#include "core/json/Json.h"
#include "core/util/Date.h"
#include "core/util/Errors.h"
#include "core/util/Uuid.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

// The records of a change review: a captured working-tree state with its
// per-file digests, a reviewer's approval bound to it, and a check run made
// against it. Plain values; the snapshot store is the only place that writes
// them to or reads them from JSON.
namespace corvel {

// Lowercase hexadecimal SHA-256 of bytes: the one digest form of the review records.
QString sha256Hex(const QByteArray &bytes);

enum class ChangeKind { Added, Modified, Deleted, Renamed, Untracked, ModeChange };

inline constexpr auto changeKindTexts = json::enumTable<ChangeKind>(
        std::pair{ ChangeKind::Added, std::string_view("added") },
        std::pair{ ChangeKind::Modified, std::string_view("modified") },
        std::pair{ ChangeKind::Deleted, std::string_view("deleted") },
        std::pair{ ChangeKind::Renamed, std::string_view("renamed") },
        std::pair{ ChangeKind::Untracked, std::string_view("untracked") },
        std::pair{ ChangeKind::ModeChange, std::string_view("modeChange") });

// Whether a writer (an agent turn, a terminal, a restore) may be changing the
// project's files at the moment of capture. Not stored.
enum class ReviewBoundaryState { Stable, WriterActive };

inline constexpr auto reviewBoundaryStateTexts = json::enumTable<ReviewBoundaryState>(
        std::pair{ ReviewBoundaryState::Stable, std::string_view("stable") },
        std::pair{ ReviewBoundaryState::WriterActive, std::string_view("writerActive") });

enum class VerificationResult { Passed, Failed, Skipped, Interrupted, Stale, Unknown };

inline constexpr auto verificationResultTexts = json::enumTable<VerificationResult>(
        std::pair{ VerificationResult::Passed, std::string_view("passed") },
        std::pair{ VerificationResult::Failed, std::string_view("failed") },
        std::pair{ VerificationResult::Skipped, std::string_view("skipped") },
        std::pair{ VerificationResult::Interrupted, std::string_view("interrupted") },
        std::pair{ VerificationResult::Stale, std::string_view("stale") },
        std::pair{ VerificationResult::Unknown, std::string_view("unknown") });

// The error of snapshot construction and capture.
class SnapshotError : public Error
{
public:
    enum class Kind { WriterActiveMustStopFirst, ProjectChangedDuringCapture };

    explicit SnapshotError(Kind kind);
    Kind kind() const { return m_kind; }
    friend bool operator==(const SnapshotError &a, const SnapshotError &b) { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};

// One changed file of a snapshot.
struct FileDigest
{
    QString path;          // repository-relative, as git reports it
    QString digest;        // identifies the content at capture
    ChangeKind kind = ChangeKind::Modified;
    qint64 addedLines = 0;
    qint64 removedLines = 0;
    bool executable = false;

    friend bool operator==(const FileDigest &, const FileDigest &) = default;
};

// One captured state of a project's working tree. Identified by id; the
// manifest digest names its file set. Built with make(), which sorts the
// files by path and computes the digest; decoding keeps both as stored.
struct ChangeSnapshot
{
    Uuid id;
    ProjectID projectID;
    QString baselineCommit;
    QString manifestDigest;
    Date createdAt;
    QList<FileDigest> files; // ascending by path

    // Throws SnapshotError(WriterActiveMustStopFirst) while a writer is active.
    static ChangeSnapshot make(Uuid id, ProjectID projectID, QString baselineCommit, QList<FileDigest> files,
                               ReviewBoundaryState boundary, Date createdAt);

    // Digest of the files' paths, digests, kinds and executable bits, in path
    // order; line counts take no part.
    static QString manifestDigestOf(QList<FileDigest> files);
    // Stable sort by path, comparing the canonical forms scalar by scalar.
    static void sortByPath(QList<FileDigest> &files);

    friend bool operator==(const ChangeSnapshot &, const ChangeSnapshot &) = default;
};

// A reviewer's approval, bound to a snapshot's project, baseline and manifest
// digest rather than to its id, so it follows any snapshot with the same files.
struct ReviewApproval
{
    Uuid id;
    ProjectID projectID;
    QString baselineCommit;
    QString snapshotDigest;
    QString reviewer;
    Date decidedAt;

    static ReviewApproval make(Uuid id, ProjectID projectID, QString baselineCommit, const ChangeSnapshot &snapshot,
                               QString reviewer, Date decidedAt);
    bool isValid(const ChangeSnapshot &snapshot) const;

    friend bool operator==(const ReviewApproval &, const ReviewApproval &) = default;
};

// One run of a project's check recipe against a snapshot.
struct VerificationRun
{
    Uuid id;
    std::optional<ProjectID> projectID;
    QString baselineCommit;
    QString snapshotDigest;
    Date startedAt;
    VerificationResult result = VerificationResult::Unknown;

    QString recipeRevision;          // names the recipe as run
    QString repoRoot;
    QString executable;              // as recorded
    QStringList argv;                // as recorded
    QString workingDirectory;
    std::optional<Date> endedAt;
    std::optional<qint32> exitCode;
    bool treeChangedDuringRun = false;
    // Paths whose state in the tree the check itself changed (its caches and
    // build output among them), as far as git's status tells; empty when it
    // changed nothing git lists or nobody could tell.
    QStringList changedFiles;
    bool candidateUnverifiable = false;
    QString output;
    bool outputTruncated = false;
    std::optional<QString> testSummary;
    QString resolvedExecutable;

    // Whether this run still speaks for the current snapshot: its own result,
    // or Stale when anything it ran against has moved on.
    VerificationResult freshness(const QString &currentRecipeRevision, const ChangeSnapshot &currentSnapshot,
                                 const QString &currentRepoRoot) const;

    friend bool operator==(const VerificationRun &, const VerificationRun &) = default;
};

void to_json(Json &j, ChangeKind k);
void from_json(const Json &j, ChangeKind &k);
void to_json(Json &j, VerificationResult r);
void from_json(const Json &j, VerificationResult &r);
void to_json(Json &j, const FileDigest &f);
void from_json(const Json &j, FileDigest &f);
void to_json(Json &j, const ChangeSnapshot &s);
void from_json(const Json &j, ChangeSnapshot &s);
void to_json(Json &j, const ReviewApproval &a);
void from_json(const Json &j, ReviewApproval &a);
void to_json(Json &j, const VerificationRun &r);
void from_json(const Json &j, VerificationRun &r);

} // namespace corvel
