/*
 * Creates, compares and serialises the records of a review. A snapshot's files are put into one
 * canonical order and hashed into a manifest digest. Approvals and verification runs carry such a
 * digest, and isValid and freshness later compare it, together with project and baseline commit,
 * with a given snapshot. The JSON functions at the end write and read the same records field by
 * field, with strict helpers for the optional numbers and flags.
 */
#include "core/git/ReviewRecords.h"

#include "core/util/Text.h"

#include "core/util/Sha256.h"

#include <algorithm>
#include <numeric>

namespace corvel {

QString sha256Hex(const QByteArray &bytes)
{
    return Sha256::hex(bytes);
}

namespace {

QString snapshotErrorText(SnapshotError::Kind kind)
{
    switch (kind) {
    case SnapshotError::Kind::WriterActiveMustStopFirst:
        return QStringLiteral("a writer is active (agent turn, terminal, or restore) \u2014 stop it first, then capture");
    case SnapshotError::Kind::ProjectChangedDuringCapture:
        return QStringLiteral("project changed while closing its shell \u2014 no snapshot was captured; "
                              "return to that project and capture again");
    }
    // Reached only with a value outside the enumeration. Leaving out a default label lets the
    // compiler warn when a new kind has no text.
    return {};
}

// Strict readers: a number where a flag belongs, or a fraction where a count
// belongs, is a wrong type rather than something to convert.
qint64 optionalInteger(const Json &j, std::string_view key)
{
    // A missing key and an explicit null both count as 0; only a value of the wrong type throws.
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return 0;
    // The parser holds 3.0 as a floating-point number, so it is refused just like 3.5.
    if (!it->is_number_integer())
        throw DecodingError(QStringLiteral("%1: expected an integer").arg(QLatin1String(key.data(), qsizetype(key.size()))));
    return it->get<qint64>();
}

bool optionalFlag(const Json &j, std::string_view key)
{
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return false;
    if (!it->is_boolean())
        throw DecodingError(QStringLiteral("%1: expected true or false").arg(QLatin1String(key.data(), qsizetype(key.size()))));
    return it->get<bool>();
}

// An absent field becomes empty text. For baselineCommit and repoRoot that matters later, since
// freshness treats an empty one as stale.
QString optionalText(const Json &j, std::string_view key)
{
    return json::getOptional<QString>(j, key).value_or(QString());
}

} // namespace

SnapshotError::SnapshotError(Kind kind) : Error(snapshotErrorText(kind)), m_kind(kind) { }

// Sorts a list of indices against keys computed once per file, so paths are not normalised again
// at every comparison, then moves the files into that order.
void ChangeSnapshot::sortByPath(QList<FileDigest> &files)
{
    // UTF-8 bytes of the canonical form order exactly as Unicode scalars do.
    QList<QByteArray> keys;
    keys.reserve(files.size());
    for (const FileDigest &f : files)
        keys.append(text::nfc(f.path).toUtf8());
    QList<qsizetype> order(files.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable, because two paths can share a key: a composed and a decomposed "é" normalise alike,
    // and such files keep the order they came in.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return keys[a] < keys[b]; });
    QList<FileDigest> sorted;
    sorted.reserve(files.size());
    // Each index occurs exactly once in the order, so no file is moved from twice.
    for (qsizetype i : order)
        sorted.append(std::move(files[i]));
    files = std::move(sorted);
}

// Takes the list by value, so sorting here leaves the caller's order alone and the digest does not
// depend on the order in which files with distinct keys were listed. An empty list gives the hash
// of no bytes.
QString ChangeSnapshot::manifestDigestOf(QList<FileDigest> files)
{
    sortByPath(files);
    QByteArray manifest;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const FileDigest &f = files[i];
        if (i > 0)
            manifest.append('\n');
        // Each file is one record: path, NUL, digest, NUL, kind, NUL, then 'x' or '-'. The NULs
        // keep neighbouring fields apart, so path "ab" with digest "c" cannot hash like path "a"
        // with digest "bc". The path goes in as spelled, not in its normalised form. Line counts
        // are left out, so they alone never change the digest.
        manifest.append(f.path.toUtf8());
        manifest.append('\0');
        manifest.append(f.digest.toUtf8());
        manifest.append('\0');
        const auto kind = changeKindTexts.text(f.kind);
        manifest.append(kind.data(), qsizetype(kind.size()));
        manifest.append('\0');
        manifest.append(f.executable ? 'x' : '-');
    }
    return sha256Hex(manifest);
}

ChangeSnapshot ChangeSnapshot::make(Uuid id, ProjectID projectID, QString baselineCommit, QList<FileDigest> files,
                                    ReviewBoundaryState boundary, Date createdAt)
{
    // Refused before anything is sorted or hashed, so no snapshot exists for a tree that is still
    // being written.
    if (boundary == ReviewBoundaryState::WriterActive)
        throw SnapshotError(SnapshotError::Kind::WriterActiveMustStopFirst);
    sortByPath(files);
    ChangeSnapshot s;
    s.id = id;
    s.projectID = projectID;
    s.baselineCommit = std::move(baselineCommit);
    // Has to run before the list is moved into the snapshot, or it would hash an emptied list.
    s.manifestDigest = manifestDigestOf(files);
    s.createdAt = createdAt;
    s.files = std::move(files);
    return s;
}

ReviewApproval ReviewApproval::make(Uuid id, ProjectID projectID, QString baselineCommit, const ChangeSnapshot &snapshot,
                                    QString reviewer, Date decidedAt)
{
    // Of the snapshot only the manifest digest is kept, not its id, so the approval also holds for
    // a later snapshot with the same content. Project and baseline come from the arguments; if
    // they differ from the snapshot's, isValid returns false for it.
    return ReviewApproval{ id, projectID, std::move(baselineCommit), snapshot.manifestDigest, std::move(reviewer), decidedAt };
}

bool ReviewApproval::isValid(const ChangeSnapshot &snapshot) const
{
    return snapshot.projectID == projectID && snapshot.baselineCommit == baselineCommit
           && snapshot.manifestDigest == snapshotDigest;
}

// Works out the result to show now and leaves the stored one unchanged. Every check must pass for
// a pass or failure to stand; the first mismatch gives Stale.
VerificationResult VerificationRun::freshness(const QString &currentRecipeRevision, const ChangeSnapshot &currentSnapshot,
                                              const QString &currentRepoRoot) const
{
    // Only a finished pass or failure can go stale; any other result is returned as it is,
    // whatever the tree looks like now.
    if (result != VerificationResult::Passed && result != VerificationResult::Failed)
        return result;
    if (treeChangedDuringRun || candidateUnverifiable)
        return VerificationResult::Stale;
    if (recipeRevision != currentRecipeRevision)
        return VerificationResult::Stale;
    // A run recorded without a project cannot be tied to the current one, so it counts as stale.
    if (!projectID || *projectID != currentSnapshot.projectID)
        return VerificationResult::Stale;
    // The test for empty comes first so that two unknown baselines do not count as a match; the
    // repository root below follows the same rule.
    if (baselineCommit.isEmpty() || baselineCommit != currentSnapshot.baselineCommit)
        return VerificationResult::Stale;
    if (repoRoot.isEmpty() || repoRoot != currentRepoRoot)
        return VerificationResult::Stale;
    // A run that passed on digest D1 reads Stale once an edit makes the digest D2, and Passed
    // again if the edit is undone and the digest returns to D1.
    return snapshotDigest == currentSnapshot.manifestDigest ? result : VerificationResult::Stale;
}

void to_json(Json &j, ChangeKind k)
{
    j = std::string(changeKindTexts.text(k));
}

void from_json(const Json &j, ChangeKind &k)
{
    k = changeKindTexts.decode(j, "kind");
}

void to_json(Json &j, VerificationResult r)
{
    j = std::string(verificationResultTexts.text(r));
}

void from_json(const Json &j, VerificationResult &r)
{
    r = verificationResultTexts.decode(j, "result");
}

void to_json(Json &j, const FileDigest &f)
{
    j = Json::object();
    j["path"] = f.path;
    j["digest"] = f.digest;
    j["kind"] = f.kind;
    j["addedLines"] = f.addedLines;
    j["removedLines"] = f.removedLines;
    j["executable"] = f.executable;
}

void from_json(const Json &j, FileDigest &f)
{
    json::requireObject(j, "file");
    f.path = json::get<QString>(j, "path");
    f.digest = json::get<QString>(j, "digest");
    f.kind = json::get<ChangeKind>(j, "kind");
    // Line counts and the executable flag may be missing and then read as 0 and false, while path,
    // digest and kind are read as required fields.
    f.addedLines = optionalInteger(j, "addedLines");
    f.removedLines = optionalInteger(j, "removedLines");
    f.executable = optionalFlag(j, "executable");
}

void to_json(Json &j, const ChangeSnapshot &s)
{
    j = Json::object();
    j["id"] = s.id;
    j["projectID"] = s.projectID;
    j["baselineCommit"] = s.baselineCommit;
    j["files"] = json::encodeArray(s.files);
    j["manifestDigest"] = s.manifestDigest;
    j["createdAt"] = s.createdAt;
}

void from_json(const Json &j, ChangeSnapshot &s)
{
    json::requireObject(j, "snapshot");
    s.id = json::get<Uuid>(j, "id");
    s.projectID = json::get<ProjectID>(j, "projectID");
    s.baselineCommit = json::get<QString>(j, "baselineCommit");
    s.files = json::decodeArray<FileDigest>(j, "files");
    // Taken as stored: the digest is not computed again from the files, nor are the files sorted
    // again.
    s.manifestDigest = json::get<QString>(j, "manifestDigest");
    s.createdAt = json::get<Date>(j, "createdAt");
}

void to_json(Json &j, const ReviewApproval &a)
{
    j = Json::object();
    j["id"] = a.id;
    j["projectID"] = a.projectID;
    j["baselineCommit"] = a.baselineCommit;
    j["snapshotDigest"] = a.snapshotDigest;
    j["reviewer"] = a.reviewer;
    j["decidedAt"] = a.decidedAt;
}

void from_json(const Json &j, ReviewApproval &a)
{
    json::requireObject(j, "approval");
    a.id = json::get<Uuid>(j, "id");
    a.projectID = json::get<ProjectID>(j, "projectID");
    a.baselineCommit = json::get<QString>(j, "baselineCommit");
    a.snapshotDigest = json::get<QString>(j, "snapshotDigest");
    a.reviewer = json::get<QString>(j, "reviewer");
    a.decidedAt = json::get<Date>(j, "decidedAt");
}

void to_json(Json &j, const VerificationRun &r)
{
    j = Json::object();
    j["id"] = r.id;
    j["recipeRevision"] = r.recipeRevision;
    j["snapshotDigest"] = r.snapshotDigest;
    j["executable"] = r.executable;
    j["argv"] = r.argv;
    j["workingDirectory"] = r.workingDirectory;
    j["startedAt"] = r.startedAt;
    json::putOptional(j, "endedAt", r.endedAt);
    json::putOptional(j, "exitCode", r.exitCode);
    j["result"] = r.result;
    j["treeChangedDuringRun"] = r.treeChangedDuringRun;
    // Left out when empty; from_json turns the missing key back into an empty list, so the round
    // trip loses nothing.
    if (!r.changedFiles.isEmpty())
        j["changedFiles"] = r.changedFiles;
    j["candidateUnverifiable"] = r.candidateUnverifiable;
    j["output"] = r.output;
    j["outputTruncated"] = r.outputTruncated;
    json::putOptional(j, "testSummary", r.testSummary);
    j["resolvedExecutable"] = r.resolvedExecutable;
    json::putOptional(j, "projectID", r.projectID);
    j["baselineCommit"] = r.baselineCommit;
    j["repoRoot"] = r.repoRoot;
}

void from_json(const Json &j, VerificationRun &r)
{
    json::requireObject(j, "run");
    r.id = json::get<Uuid>(j, "id");
    r.recipeRevision = json::get<QString>(j, "recipeRevision");
    r.snapshotDigest = json::get<QString>(j, "snapshotDigest");
    r.projectID = json::getOptional<ProjectID>(j, "projectID");
    r.baselineCommit = optionalText(j, "baselineCommit");
    r.repoRoot = optionalText(j, "repoRoot");
    r.executable = json::get<QString>(j, "executable");
    r.argv = json::get<QStringList>(j, "argv");
    r.workingDirectory = json::get<QString>(j, "workingDirectory");
    r.startedAt = json::get<Date>(j, "startedAt");
    r.endedAt = json::getOptional<Date>(j, "endedAt");
    if (auto it = j.find("exitCode"); it != j.end() && !it->is_null()) {
        // The range is checked on the 64-bit value before narrowing. Without that, 4294967296
        // would be cut down to 0 and read as a successful exit.
        if (!it->is_number_integer() || it->get<qint64>() < INT32_MIN || it->get<qint64>() > INT32_MAX)
            throw DecodingError(QStringLiteral("exitCode: expected a 32-bit integer"));
        r.exitCode = qint32(it->get<qint64>());
    } else {
        // Clears what the object may already hold, so decoding into a used run does not keep its
        // old exit code.
        r.exitCode.reset();
    }
    r.result = json::get<VerificationResult>(j, "result");
    r.treeChangedDuringRun = optionalFlag(j, "treeChangedDuringRun");
    r.changedFiles = json::getOptional<QStringList>(j, "changedFiles").value_or(QStringList());
    r.candidateUnverifiable = optionalFlag(j, "candidateUnverifiable");
    r.output = optionalText(j, "output");
    r.outputTruncated = optionalFlag(j, "outputTruncated");
    r.testSummary = json::getOptional<QString>(j, "testSummary");
    r.resolvedExecutable = optionalText(j, "resolvedExecutable");
}

} // namespace corvel
