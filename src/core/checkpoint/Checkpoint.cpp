/*
 * Builds checkpoint records, puts their paths in one fixed order, digests them and converts them
 * to and from JSON. Making a checkpoint sorts its files and then hashes path, digest and kind of
 * each, so the same set of files gives the same manifest digest whatever order they arrived in.
 * Loading takes the stored order and digest as they are and recomputes neither.
 */
#include "core/checkpoint/Checkpoint.h"

#include "core/git/ReviewRecords.h"
#include "core/util/Text.h"


#include "core/util/Sha256.h"

#include <algorithm>

namespace corvel {

namespace {

// These texts are both written to records and hashed into manifest digests; changing one makes
// older records undecodable and alters the digest of the same files.
constexpr auto kKinds = json::enumTable<CheckpointFile::Kind>(std::pair{ CheckpointFile::Kind::File, std::string_view("file") },
                                                              std::pair{ CheckpointFile::Kind::Link, std::string_view("link") },
                                                              std::pair{ CheckpointFile::Kind::Absent, std::string_view("absent") });

// Comparing UTF-8 bytes gives code point order, which comparing UTF-16 units would not: U+FF21
// sorts before U+1F600 here, though the latter's first surrogate, 0xD83D, is the smaller unit.
QByteArray sortKey(const QString &path)
{
    // ASCII needs no composition; everything else compares composed, by code point.
    for (QChar c : path)
        if (c.unicode() >= 0x80)
            return text::nfc(path).toUtf8();
    return path.toUtf8();
}

} // namespace

CheckpointFile CheckpointFile::absent(const QString &path)
{
    CheckpointFile f;
    f.path = path;
    f.kind = Kind::Absent;
    f.digest = QStringLiteral("absent");
    return f;
}

CheckpointFile CheckpointFile::link(const QString &path, const QString &target)
{
    CheckpointFile f;
    f.path = path;
    f.kind = Kind::Link;
    f.digest = QStringLiteral("link:") + target;
    // Counts bytes, not characters: "../é" with a composed é has four characters and size 5.
    f.size = target.toUtf8().size();
    f.linkTarget = target;
    return f;
}

QString kindText(CheckpointFile::Kind kind)
{
    const auto t = kKinds.text(kind);
    return QString::fromLatin1(t.data(), qsizetype(t.size()));
}

Checkpoint Checkpoint::make(Uuid id, ProjectID projectID, QString label, Date createdAt, QList<CheckpointFile> files,
                            QString baselineCommit)
{
    Checkpoint c;
    c.id = id;
    c.projectID = projectID;
    c.label = std::move(label);
    c.createdAt = createdAt;
    checkpoint::sortByPath(files);
    // The digest works on its own copy, so it must be computed before the list is moved into the
    // record.
    c.manifestDigest = checkpoint::manifestDigest(files);
    c.files = std::move(files);
    c.baselineCommit = std::move(baselineCommit);
    return c;
}

namespace checkpoint {

bool pathLess(const QString &a, const QString &b)
{
    return sortKey(a) < sortKey(b);
}

void sortByPath(QStringList &paths)
{
    std::stable_sort(paths.begin(), paths.end(), pathLess);
}

void sortByPath(QList<CheckpointFile> &files)
{
    // Two spellings that compose to the same text compare equal, and the stable sort keeps them in
    // the order given.
    std::stable_sort(files.begin(), files.end(),
                     [](const CheckpointFile &a, const CheckpointFile &b) { return pathLess(a.path, b.path); });
}

// Size, execute flag and permissions are not hashed, so a change of mode alone leaves the digest
// as it was. A link's target counts through its "link:" digest. The path enters as spelled, not
// composed.
QString manifestDigest(QList<CheckpointFile> files)
{
    sortByPath(files);
    QByteArray text;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (i > 0)
            text.append('\n');
        text.append(files[i].path.toUtf8());
        text.append('\0');
        text.append(files[i].digest.toUtf8());
        text.append('\0');
        text.append(kindText(files[i].kind).toUtf8());
    }
    return sha256Hex(text);
}

QString contentDigest(const QByteArray &bytes)
{
    return Sha256::hex(bytes);
}

} // namespace checkpoint

void to_json(Json &j, const CheckpointFile &f)
{
    j = Json::object();
    j["path"] = f.path;
    j["kind"] = kindText(f.kind);
    j["digest"] = f.digest;
    j["size"] = f.size;
    json::putOptional(j, "linkTarget", f.linkTarget);
    j["executable"] = f.executable;
    json::putOptional(j, "permissions", f.permissions);
}

void from_json(const Json &j, CheckpointFile &f)
{
    json::requireObject(j, "file");
    f.path = json::get<QString>(j, "path");
    f.kind = kKinds.decode(json::require(j, "kind"), "kind");
    f.digest = json::get<QString>(j, "digest");
    f.size = json::get<qint64>(j, "size");
    f.linkTarget = json::getOptional<QString>(j, "linkTarget");
    f.executable = json::getOptional<bool>(j, "executable").value_or(false);
    f.permissions = json::getOptional<unsigned>(j, "permissions");
    // Keeps only the read, write and execute bits: a stored 04755 becomes 0755, so a record cannot
    // bring in set-user-ID or similar bits.
    if (f.permissions)
        *f.permissions &= 0777;
}

void to_json(Json &j, const Checkpoint &c)
{
    j = Json::object();
    j["id"] = c.id;
    j["projectID"] = c.projectID;
    j["label"] = c.label;
    j["createdAt"] = c.createdAt;
    j["files"] = json::encodeArray(c.files);
    j["manifestDigest"] = c.manifestDigest;
    j["baselineCommit"] = c.baselineCommit;
}

void from_json(const Json &j, Checkpoint &c)
{
    json::requireObject(j, "checkpoint");
    c.id = json::get<Uuid>(j, "id");
    c.projectID = json::get<ProjectID>(j, "projectID");
    c.label = json::get<QString>(j, "label");
    c.createdAt = json::get<Date>(j, "createdAt");
    c.files = json::decodeArray<CheckpointFile>(j, "files");
    c.manifestDigest = json::get<QString>(j, "manifestDigest");
    // The one field a checkpoint record may lack; a missing value reads as empty, while the others
    // are required.
    c.baselineCommit = json::getOptional<QString>(j, "baselineCommit").value_or(QString());
}

} // namespace corvel
