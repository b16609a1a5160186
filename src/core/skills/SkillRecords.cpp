/*
 * Turns skill records into JSON and back and holds the rules for trust texts and digests. Reading
 * goes through small typed getters that throw DecodingError with the key in the message, so a bad
 * field ends the whole decode and no half-filled record is returned. Writing and reading of trust
 * share one table, which keeps the texts the same in both directions.
 */
#include "core/skills/SkillRecords.h"

namespace corvel {

namespace {
constexpr const auto &skillTrustTable = skillTrustTexts;

QString skillRecordText(const Json &object, std::string_view key)
{
    const Json &v = json::require(object, key);
    if (!v.is_string())
        throw DecodingError(QStringLiteral("%1: expected a string").arg(QString::fromUtf8(key.data(), qsizetype(key.size()))));
    return QString::fromStdString(v.get<std::string>());
}

// A missing key and an explicit null both give none, while a value of another type still throws,
// so a damaged field is not taken for an absent one.
std::optional<QString> skillRecordOptionalText(const Json &object, std::string_view key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw DecodingError(QStringLiteral("%1: expected a string").arg(QString::fromUtf8(key.data(), qsizetype(key.size()))));
    return QString::fromStdString(it->get<std::string>());
}

// The test is on the JSON type, not the value: 3 is accepted, but 3.0 is a floating-point number
// and throws.
qint64 skillRecordInteger(const Json &object, std::string_view key)
{
    const Json &v = json::require(object, key);
    if (!v.is_number_integer())
        throw DecodingError(QStringLiteral("%1: expected an integer").arg(QString::fromUtf8(key.data(), qsizetype(key.size()))));
    return v.get<qint64>();
}
} // namespace

QString skillTrustText(SkillTrust trust)
{
    const auto t = skillTrustTable.text(trust);
    return QString::fromLatin1(t.data(), qsizetype(t.size()));
}

std::optional<SkillTrust> skillTrustFromText(const QString &text)
{
    return skillTrustTable.value(text.toStdString());
}

// Upper-case digits are refused as well, so one digest has one spelling and therefore one folder
// name and one map key.
bool isSkillDigest(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

// Unset optional fields are left out rather than written as null. A key renamed here must be
// renamed in fromJson too, which requires all the others.
Json SkillRevision::toJson() const
{
    Json j = Json::object();
    j["name"] = name.toStdString();
    j["description"] = description.toStdString();
    if (version)
        j["version"] = version->toStdString();
    if (author)
        j["author"] = author->toStdString();
    if (license)
        j["license"] = license->toStdString();
    j["revisionDigest"] = revisionDigest.toStdString();
    if (sourcePath)
        j["sourcePath"] = sourcePath->toStdString();
    j["fileCount"] = fileCount;
    j["totalBytes"] = totalBytes;
    j["trust"] = skillTrustTable.text(trust);
    j["importedAt"] = importedAt;
    Json flags = Json::array();
    for (const QString &f : reviewFlags)
        flags.push_back(f.toStdString());
    j["reviewFlags"] = std::move(flags);
    return j;
}

SkillRevision SkillRevision::fromJson(const Json &j)
{
    json::requireObject(j, "revision");
    SkillRevision r;
    r.name = skillRecordText(j, "name");
    r.description = skillRecordText(j, "description");
    r.version = skillRecordOptionalText(j, "version");
    r.author = skillRecordOptionalText(j, "author");
    r.license = skillRecordOptionalText(j, "license");
    r.revisionDigest = skillRecordText(j, "revisionDigest");
    r.sourcePath = skillRecordOptionalText(j, "sourcePath");
    r.fileCount = skillRecordInteger(j, "fileCount");
    r.totalBytes = skillRecordInteger(j, "totalBytes");
    r.trust = skillTrustTable.decode(json::require(j, "trust"), "trust");
    // Unlike the counts, this may be a whole or a fractional number; it is read as seconds from
    // Date's reference point.
    const Json &at = json::require(j, "importedAt");
    if (!at.is_number())
        throw DecodingError(QStringLiteral("importedAt: expected a number"));
    r.importedAt = Date::fromReferenceSeconds(at.get<double>());
    const Json &flags = json::require(j, "reviewFlags");
    if (!flags.is_array())
        throw DecodingError(QStringLiteral("reviewFlags: expected an array"));
    for (const Json &f : flags) {
        if (!f.is_string())
            throw DecodingError(QStringLiteral("reviewFlags: expected strings"));
        r.reviewFlags << QString::fromStdString(f.get<std::string>());
    }
    return r;
}

Json SkillIdentity::toJson() const
{
    return Json{ { "name", name.toStdString() }, { "revisionDigest", revisionDigest.toStdString() } };
}

SkillIdentity SkillIdentity::fromJson(const Json &j)
{
    json::requireObject(j, "skill identity");
    return { skillRecordText(j, "name"), skillRecordText(j, "revisionDigest") };
}

} // namespace corvel
