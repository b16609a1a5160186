#pragma once
#include "core/json/Json.h"
#include "core/records/SkillTrust.h"
#include "core/util/Date.h"
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

namespace corvel {

QString skillTrustText(SkillTrust trust);
// Exactly "unreviewed", "trusted" or "untrusted"; anything else gives none.
std::optional<SkillTrust> skillTrustFromText(const QString &text);

// One content-addressed revision of a skill in the library. Identity is the
// digest; the record has no equality of its own on purpose, callers compare
// the fields they mean.
struct SkillRevision
{
    QString name;
    QString description;
    std::optional<QString> version;
    std::optional<QString> author;
    std::optional<QString> license;
    QString revisionDigest;
    std::optional<QString> sourcePath;
    qint64 fileCount = 0;
    qint64 totalBytes = 0;
    SkillTrust trust = SkillTrust::Unreviewed;
    Date importedAt;
    QStringList reviewFlags;

    Json toJson() const;
    // Throws DecodingError for a missing required key, a wrong type or an
    // unknown trust text; the caller treats the whole file as unreadable.
    static SkillRevision fromJson(const Json &j);
};

struct SkillIdentity
{
    QString name;
    QString revisionDigest;
    friend bool operator==(const SkillIdentity &, const SkillIdentity &) = default;
    Json toJson() const;
    static SkillIdentity fromJson(const Json &j);
};

inline size_t qHash(const SkillIdentity &id, size_t seed = 0)
{
    return qHashMulti(seed, id.name, id.revisionDigest);
}

// 64 lower-case hexadecimal digits: the only form a digest may take before it
// is used as a folder name.
bool isSkillDigest(const QString &text);

} // namespace corvel
