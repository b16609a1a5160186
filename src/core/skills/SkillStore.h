#pragma once
#include "core/json/JSONPreservation.h"
#include "core/skills/SkillImport.h"
#include "core/skills/SkillRecords.h"
#include "core/util/Clock.h"
#include "core/util/Errors.h"
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <mutex>
#include <optional>

namespace corvel {

class SkillStoreError : public Error
{
public:
    enum class Kind {
        CorruptLibrary,
        UnknownSkill,
        UnknownRevision,
        InvalidDigest,
        UntrustedSkill,
        MismatchedRevision,
        NewerSchema,
    };
    SkillStoreError(Kind kind, QString text = {}, QString digest = {});
    static SkillStoreError mismatched(const QString &name, const QString &digest);
    static SkillStoreError newerSchema(qint64 found, qint64 supported);
    Kind kind() const noexcept { return m_kind; }
    // The payload: a path, a name or a digest; for mismatchedRevision the name.
    const QString &text() const noexcept { return m_text; }
    const QString &digest() const noexcept { return m_digest; }
    qint64 found() const noexcept { return m_found; }
    friend bool operator==(const SkillStoreError &a, const SkillStoreError &b)
    {
        return a.m_kind == b.m_kind && a.m_text == b.m_text && a.m_digest == b.m_digest && a.m_found == b.m_found;
    }

private:
    Kind m_kind;
    QString m_text;
    QString m_digest;
    qint64 m_found = 0;
};

// The skill library: skills.json and one folder per revision under "skills",
// in one folder. Every operation holds the library's lock for its whole run,
// folder work and save included, so an import on a background thread and a
// query on the main thread never interleave inside it.
class SkillStore
{
public:
    static constexpr qint64 currentSchemaVersion = 1;

    struct SkillPin
    {
        QString digest;
        std::optional<SkillTrust> trustAtEnable;
        friend bool operator==(const SkillPin &, const SkillPin &) = default;
    };

    struct State
    {
        qint64 schemaVersion = currentSchemaVersion;
        QMap<QString, SkillRevision> revisions;
        QMap<QString, QStringList> history;
        QMap<QString, QMap<QString, SkillPin>> enabled;
    };

    struct PinnedRevision
    {
        QString digest;
        bool stale = false;
        std::optional<SkillTrust> trustAtEnable;
    };

    // Opens (or starts) the library in directory, finishing or undoing
    // folder moves an earlier process left half done. Throws SkillStoreError,
    // PosixError or the save's error.
    explicit SkillStore(const QString &directory, Clock &clock = Clock::system());
    ~SkillStore();
    SkillStore(const SkillStore &) = delete;
    SkillStore &operator=(const SkillStore &) = delete;

    // An empty library in a new private temporary folder, removed with the
    // store. Aborts with "Cannot create temporary skill library: …" when even
    // that fails, since no library can be handed out then.
    static std::unique_ptr<SkillStore> nonThrowingTemporary(Clock &clock = Clock::system());

    // Content digest of a folder's whole tree (hidden files included, links
    // as their stored destination); none when it is no readable folder or
    // exceeds 1000 entries or 10,000,000 bytes.
    static std::optional<QString> directoryDigest(const QString &folder);

    const QString &directory() const { return m_directory; }

    SkillRevision importSkill(const QString &sourceDir);
    QStringList setTrust(const QString &name, const QString &digest, SkillTrust trust);
    void enable(const QString &projectID, const QString &name, const std::optional<QString> &digest = std::nullopt);
    std::optional<QString> disable(const QString &projectID, const QString &name);
    void removeRevision(const QString &digest);

    QList<SkillRevision> allRevisions() const;
    QList<SkillRevision> history(const QString &name) const;
    QList<SkillRevision> enabledSkills(const QString &projectID) const;
    std::optional<PinnedRevision> pinnedRevision(const QString &projectID, const QString &name) const;
    std::optional<QString> latestDigest(const QString &name) const;
    std::optional<QString> revisionDirectory(const QString &digest) const;

private:
    void saveLocked();
    void recoverInterruptedReplacements();
    void recoverInterruptedRemovals();
    QString skillsFolder() const;

    QString m_directory;
    Clock &m_clock;
    mutable std::mutex m_lock;
    State m_state;
    JSONPreservation::KeyCarry m_carry;
    bool m_readFromFile = false;
    SkillImport m_importer;
    bool m_temporary = false;
};

// Decoding and encoding of skills.json, exposed for tests.
SkillStore::State decodeSkillLibrary(const Json &document);
Json encodeSkillLibrary(const SkillStore::State &state);

} // namespace corvel
