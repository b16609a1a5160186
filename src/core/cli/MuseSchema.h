#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace corvel {

// The CLI builds this release was tested against, and how the protocol
// schema of the CLI in use compares with theirs. Fingerprints are opaque
// texts reported by the CLI; nothing here hashes anything.
namespace MuseSchema {

struct QualifiedProtocol
{
    QString cliVersion;
    QString fingerprint;

    friend bool operator==(const QualifiedProtocol &, const QualifiedProtocol &) = default;
};

// The export's arguments; the caller appends the folder to write into.
QStringList exportArguments();
// The tested builds, oldest first.
const QList<QualifiedProtocol> &qualified();

// The manifest's "fingerprint": at most 65,536 bytes of JSON whose top level
// is an object and whose "fingerprint" is a non-empty string, returned as is.
std::optional<QString> fingerprintInManifest(const QByteArray &manifest);
std::optional<QualifiedProtocol> qualifiedProtocol(const QString &fingerprint);

constexpr qsizetype kMaxManifestBytes = 65536;

} // namespace MuseSchema

struct MuseSchemaCompatibility
{
    enum class Kind { matches, differs, unchecked };

    Kind kind = Kind::unchecked;
    // matches: the running CLI's fingerprint; differs: the host's.
    QString host;
    // differs: the tested fingerprints, in the order of the tested builds.
    QStringList tested;

    static MuseSchemaCompatibility of(const std::optional<QString> &host);

    bool isMismatch() const { return kind == Kind::differs; }
    std::optional<QString> hostFingerprint() const;
    std::optional<QString> warning() const;

    friend bool operator==(const MuseSchemaCompatibility &, const MuseSchemaCompatibility &) = default;
};

} // namespace corvel
