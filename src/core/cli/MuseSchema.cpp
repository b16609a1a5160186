/*
 * Tells whether the protocol of an installed CLI is one of those tested. The fingerprint is read
 * from a schema manifest, looked up among the qualified builds, and the result is a compatibility
 * value that carries a warning only when the fingerprint is known and not in the list.
 */
#include "core/cli/MuseSchema.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonParseError>

namespace corvel {

QStringList MuseSchema::exportArguments()
{
    return { QStringLiteral("schema"), QStringLiteral("generate-json-schema"), QStringLiteral("--out") };
}

const QList<MuseSchema::QualifiedProtocol> &MuseSchema::qualified()
{
    // Static because callers get a reference; the list is built once, on the first call.
    static const QList<QualifiedProtocol> builds = {
        { QStringLiteral("1.3.0-R3401.1"),
          QStringLiteral("sha256:6ab72ab54e12fd77560745072eff9e1d2e2b25434f375f050164f03e0ca25201") },
        { QStringLiteral("1.4.0-R4161.1"),
          QStringLiteral("sha256:5896bc010b319ca4359560628d36326612aa4e1a77b71ee9ca06590c14990ac8") },
    };
    return builds;
}

std::optional<QString> MuseSchema::fingerprintInManifest(const QByteArray &manifest)
{
    // The size is tested first so that an oversized manifest is never parsed.
    if (manifest.size() > kMaxManifestBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(manifest, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue value = document.object().value(QStringLiteral("fingerprint"));
    // A missing key yields an undefined value, which is not a string, so it ends here along with
    // numbers and empty text.
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

std::optional<MuseSchema::QualifiedProtocol> MuseSchema::qualifiedProtocol(const QString &fingerprint)
{
    for (const QualifiedProtocol &build : qualified())
        if (build.fingerprint == fingerprint)
            return build;
    return std::nullopt;
}

MuseSchemaCompatibility MuseSchemaCompatibility::of(const std::optional<QString> &host)
{
    // No fingerprint is not a difference: it gives the default value rather than a warning.
    if (!host || host->isEmpty())
        return {};
    if (MuseSchema::qualifiedProtocol(*host))
        return { Kind::matches, *host, {} };
    QStringList tested;
    // Only a differing result lists the tested fingerprints, for comparison with the host's.
    for (const MuseSchema::QualifiedProtocol &build : MuseSchema::qualified())
        tested.append(build.fingerprint);
    return { Kind::differs, *host, tested };
}

std::optional<QString> MuseSchemaCompatibility::hostFingerprint() const
{
    if (kind == Kind::unchecked)
        return std::nullopt;
    return host;
}

std::optional<QString> MuseSchemaCompatibility::warning() const
{
    if (kind != Kind::differs)
        return std::nullopt;
    return QStringLiteral("This Muse build speaks a protocol version Corvel wasn't tested with — turns may behave "
                          "unexpectedly.");
}

} // namespace corvel
