#pragma once
#include "core/skills/SkillRecords.h"
#include "core/util/Errors.h"
#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <functional>
#include <utility>

namespace corvel {

// Why a folder could not become a skill revision. Its description is the
// case and its text, "invalidName(PDF)"; the user's sentence is made from it.
class SkillImportError : public Error
{
public:
    enum class Kind {
        Unreadable,
        MalformedFrontmatter,
        InvalidName,
        DisallowedCharacters,
        PathTraversal,
        SymlinkEscape,
        Oversized,
        MissingName,
    };
    SkillImportError(Kind kind, QString text = {});
    Kind kind() const noexcept { return m_kind; }
    const QString &text() const noexcept { return m_text; }
    friend bool operator==(const SkillImportError &a, const SkillImportError &b)
    {
        return a.m_kind == b.m_kind && a.m_text == b.m_text;
    }

private:
    Kind m_kind;
    QString m_text;
};

struct SkillFrontmatter
{
    QMap<QString, QString> fields;
    QString body;
};

// Reads a skill folder into a revision of the library under fixed limits.
// Every check and read goes through descriptors opened relative to the
// folder already checked, without following links, so an item swapped for a
// link or a pipe between the check and the read is refused, never followed.
class SkillImport
{
public:
    static constexpr qint64 maxSkillBytes = 1000000;
    static constexpr qint64 maxSingleFileBytes = 200000;
    static constexpr int maxFiles = 200;

    using Cleanup = std::function<void(const QString &path)>;

    SkillImport();
    explicit SkillImport(Cleanup postSwapCleanup) : m_postSwapCleanup(std::move(postSwapCleanup)) { }

    // Imports sourceDir into storeRoot/skills/<digest>; the record's trust is
    // unreviewed and importedAt is now (from the given clock reading).
    SkillRevision importSkill(const QString &sourceDir, const QString &storeRoot, Date now) const;

    static bool acceptsName(const QString &name);
    static void checkName(const QString &name);
    static void checkCharacters(const QString &text);
    static bool hasDisallowedCharacter(char32_t scalar);
    static QString stripInlineComment(const QString &value);
    static SkillFrontmatter parseFrontmatter(const QString &text);

    // The files a source folder would import, as (relative path, bytes) in
    // ascending path order, and the revision digest over them. A file's
    // permission bits go with it into the library, not into the digest.
    struct ReadFile
    {
        QString path;
        QByteArray bytes;
        unsigned permissions = 0666;
    };
    static QList<ReadFile> readSource(const QString &sourceDir, qint64 *totalBytes = nullptr);
    static QString revisionDigest(const QList<ReadFile> &files);

    // The SKILL.md of a new skill: the description trimmed, its line ends
    // made line feeds, on one quoted front matter line and as the body. The
    // text is read back with parseFrontmatter before it is returned, so a
    // description the reader would cut or change is refused here.
    static QByteArray newSkillFile(const QString &name, const QString &description);

private:
    Cleanup m_postSwapCleanup;
};

} // namespace corvel
