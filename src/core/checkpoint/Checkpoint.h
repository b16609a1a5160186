#pragma once

#include "core/json/Json.h"
#include "core/util/Date.h"
#include "core/util/Uuid.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace corvel {

// One captured path of a checkpoint.
struct CheckpointFile
{
    enum class Kind {
        File,   // a regular file; the store holds a copy of it
        Link,   // a symbolic link; only its target is recorded
        Absent, // nothing was at the path
    };

    // Repository-relative, "/"-separated, as the caller gave it.
    QString path;
    Kind kind = Kind::Absent;
    // File: SHA-256 of the copy; link: "link:" + target; absent: "absent".
    QString digest;
    // File: bytes copied; link: UTF-8 bytes of the target; absent: 0.
    qint64 size = 0;
    // Links only: the target as read (empty when reading it failed).
    std::optional<QString> linkTarget;
    // Files only: any of the three execute bits was set.
    bool executable = false;
    // Files only: the permission bits (0777) the file had when captured, so a
    // restore gives back a private file as private. Absent in records written
    // before the store kept them.
    std::optional<unsigned> permissions;

    static CheckpointFile absent(const QString &path);
    static CheckpointFile link(const QString &path, const QString &target);

    friend bool operator==(const CheckpointFile &, const CheckpointFile &) = default;
};

QString kindText(CheckpointFile::Kind kind);

// A rewind point: the chosen paths of a project as they were.
struct Checkpoint
{
    Uuid id;
    ProjectID projectID;
    QString label;
    Date createdAt;
    // Sorted by path, paths distinct (as the capture writes them; loading
    // does not re-check).
    QList<CheckpointFile> files;
    QString manifestDigest;
    // HEAD when the checkpoint was taken: a commit id, the unborn-HEAD
    // marker, or empty when git could not say (or the record predates it).
    QString baselineCommit;

    // Sorts the files and computes their manifest digest.
    static Checkpoint make(Uuid id, ProjectID projectID, QString label, Date createdAt, QList<CheckpointFile> files,
                           QString baselineCommit);

    friend bool operator==(const Checkpoint &, const Checkpoint &) = default;
};

namespace checkpoint {

// The order of paths everywhere in the store: code points of the composed
// text, which is byte order for ASCII paths.
bool pathLess(const QString &a, const QString &b);
void sortByPath(QStringList &paths);
void sortByPath(QList<CheckpointFile> &files);

// SHA-256 over one line per file (path NUL digest NUL kind), lines joined by
// "\n", as 64 lower-case hexadecimal digits. Sorts a copy first.
QString manifestDigest(QList<CheckpointFile> files);

// The SHA-256 of file content as 64 lower-case hexadecimal digits, computed
// at the processor's speed: a capture hashes up to 100 MB.
QString contentDigest(const QByteArray &bytes);

} // namespace checkpoint

void to_json(Json &j, const CheckpointFile &f);
void from_json(const Json &j, CheckpointFile &f);
void to_json(Json &j, const Checkpoint &c);
void from_json(const Json &j, Checkpoint &c);

} // namespace corvel
