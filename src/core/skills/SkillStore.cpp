/*
 * Keeps a library of skill revisions: records in skills.json, and the files of each in a folder
 * under skills named by its digest. The constructor decodes the file, refuses a newer schema, then
 * finishes or undoes folder moves that were cut short, guided by the decoded state. After that a
 * change takes m_lock, copies m_state, edits it and calls saveLocked, and puts the copy back if
 * anything throws. Queries answer from m_state under the same lock. directoryDigest hashes a
 * folder on disk, and recovery uses it to test staged files.
 */
#include "core/skills/SkillStore.h"

#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "core/util/Sha256.h"
#include "core/util/Uuid.h"

#include <QtCore/QFile>

#include <algorithm>
#include <memory>
#include <vector>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel {

namespace {

// Names the objects in the encoding whose keys are data rather than fixed field names: digests
// under revisions, skill names under history, project IDs under enabled and, through the last
// pattern, skill names within one project.
const JSONPreservation::MapPatterns &skillLibraryMaps()
{
    static const JSONPreservation::MapPatterns maps{ "revisions", "history", "enabled", "enabled.*" };
    return maps;
}

QString skillStoreCaseName(SkillStoreError::Kind kind)
{
    using K = SkillStoreError::Kind;
    switch (kind) {
    case K::CorruptLibrary: return QStringLiteral("corruptLibrary");
    case K::UnknownSkill: return QStringLiteral("unknownSkill");
    case K::UnknownRevision: return QStringLiteral("unknownRevision");
    case K::InvalidDigest: return QStringLiteral("invalidDigest");
    case K::UntrustedSkill: return QStringLiteral("untrustedSkill");
    case K::MismatchedRevision: return QStringLiteral("mismatchedRevision");
    case K::NewerSchema: return QStringLiteral("newerSchema");
    }
    return {};
}

// MismatchedRevision has two values to show and is worded apart. The other kinds give the case and
// its text: UnknownSkill with the text pdf becomes unknownSkill(pdf).
QString skillStoreDescription(SkillStoreError::Kind kind, const QString &text, const QString &digest)
{
    if (kind == SkillStoreError::Kind::MismatchedRevision)
        return QStringLiteral("mismatchedRevision(name: %1, digest: %2)").arg(text, digest);
    return skillStoreCaseName(kind) + u'(' + text + u')';
}

QStringList skillStoreStringArray(const Json &v, std::string_view what)
{
    if (!v.is_array())
        throw DecodingError(QStringLiteral("%1: expected an array").arg(QString::fromUtf8(what.data(), qsizetype(what.size()))));
    QStringList list;
    for (const Json &e : v) {
        if (!e.is_string())
            throw DecodingError(QStringLiteral("%1: expected strings").arg(QString::fromUtf8(what.data(), qsizetype(what.size()))));
        list << QString::fromStdString(e.get<std::string>());
    }
    return list;
}

// Decodes project ID to skill name to pin. In the older form the value of a skill is the digest
// string itself; in the newer it is an object with a digest and an optional trustAtEnable. One
// call reads one form, so a document that mixes the two throws either way, and an empty object
// decodes in both.
QMap<QString, QMap<QString, SkillStore::SkillPin>> decodeSkillPins(const Json &enabled, bool olderForm)
{
    if (!enabled.is_object())
        throw DecodingError(QStringLiteral("enabled: expected an object"));
    QMap<QString, QMap<QString, SkillStore::SkillPin>> result;
    for (auto project = enabled.begin(); project != enabled.end(); ++project) {
        if (!project.value().is_object())
            throw DecodingError(QStringLiteral("enabled: expected objects"));
        QMap<QString, SkillStore::SkillPin> pins;
        for (auto pin = project.value().begin(); pin != project.value().end(); ++pin) {
            SkillStore::SkillPin p;
            if (olderForm) {
                if (!pin.value().is_string())
                    throw DecodingError(QStringLiteral("enabled: expected a digest"));
                p.digest = QString::fromStdString(pin.value().get<std::string>());
            } else {
                if (!pin.value().is_object())
                    throw DecodingError(QStringLiteral("enabled: expected a pin"));
                const Json &d = json::require(pin.value(), "digest");
                if (!d.is_string())
                    throw DecodingError(QStringLiteral("digest: expected a string"));
                p.digest = QString::fromStdString(d.get<std::string>());
                auto t = pin.value().find("trustAtEnable");
                // Missing or null leaves the trust unset, just as a pin in the older form does; an
                // unknown text throws instead of passing for unset.
                if (t != pin.value().end() && !t->is_null()) {
                    if (!t->is_string())
                        throw DecodingError(QStringLiteral("trustAtEnable: expected a string"));
                    p.trustAtEnable = skillTrustFromText(QString::fromStdString(t->get<std::string>()));
                    if (!p.trustAtEnable)
                        throw DecodingError(QStringLiteral("trustAtEnable: unknown value"));
                }
            }
            pins.insert(QString::fromStdString(pin.key()), p);
        }
        result.insert(QString::fromStdString(project.key()), pins);
    }
    return result;
}

// The names in a folder, sorted. Throws PosixError.
QStringList skillFolderEntries(const QString &folder)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        throw PosixError(errno, QStringLiteral("list %1").arg(folder));
    QStringList names;
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before the loop and saved before closedir can change it.
    errno = 0;
    while (dirent *e = ::readdir(dir)) {
        const QByteArray raw(e->d_name);
        if (raw != "." && raw != "..")
            names << QFile::decodeName(raw);
    }
    const int error = errno;
    ::closedir(dir);
    if (error)
        throw PosixError(error, QStringLiteral("list %1").arg(folder));
    names.sort();
    return names;
}

// Follows links, so a link whose target is gone counts as absent, as does a path that stat fails
// on for another reason.
bool skillPathExistsFollowing(const QString &path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

// Looks at the entry itself, so it also finds a dangling link, which skillPathExistsFollowing
// reports as absent.
bool skillPathIsLink(const QString &path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// True for empty text: the length is for the caller to check first, as both parsers below do.
bool isLowerHex(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

// ".replaced-" + R-S-U or ".removing-" + R-U, exactly; anything else is not ours.
struct SkillSetAsideName
{
    QString digest;
    QString stagedDigest;
    QString rest;
};

// The two digests take positions 0 to 63 and 65 to 128, with dashes at 64 and 129, and the UUID
// starts at 130. At least 131 characters are therefore needed, and the size test must come first
// because it guards the indexing after it.
std::optional<SkillSetAsideName> parseReplacedName(const QString &name)
{
    const QString prefix = QStringLiteral(".replaced-");
    if (!name.startsWith(prefix))
        return std::nullopt;
    const QString rest = name.mid(prefix.size());
    if (rest.size() < 131 || rest[64] != u'-' || rest[129] != u'-')
        return std::nullopt;
    const QString r = rest.left(64), s = rest.mid(65, 64);
    if (!isLowerHex(r) || !isLowerHex(s) || !Uuid::parse(QStringView(rest).mid(130)))
        return std::nullopt;
    return SkillSetAsideName{ r, s, rest };
}

// One digest, a dash at 64 and the UUID from 65, hence at least 66 characters. The staged digest
// stays empty, since a removal has no replacement.
std::optional<SkillSetAsideName> parseRemovingName(const QString &name)
{
    const QString prefix = QStringLiteral(".removing-");
    if (!name.startsWith(prefix))
        return std::nullopt;
    const QString rest = name.mid(prefix.size());
    if (rest.size() < 66 || rest[64] != u'-')
        return std::nullopt;
    const QString r = rest.left(64);
    if (!isLowerHex(r) || !Uuid::parse(QStringView(rest).mid(65)))
        return std::nullopt;
    return SkillSetAsideName{ r, {}, rest };
}

struct SkillDigestWalk
{
    // One line for each file or link: its relative path, a NUL, then the hash of the content or
    // the link's target. A path cannot contain NUL, so the two parts cannot run together.
    QList<QByteArray> lines;
    qint64 total = 0;
    // Once set, the walk stops and directoryDigest gives none, whatever lines were gathered.
    bool failed = false;
    // One read buffer for the whole walk, not one per folder level.
    QByteArray buffer = QByteArray(65536, Qt::Uninitialized);
};

// One folder of the digest walk: its descriptor, its sorted entries and how
// far through them the walk is.
struct SkillDigestLevel
{
    int fd = -1;
    // False for the root, whose descriptor belongs to directoryDigest; true for subfolders, which
    // the destructor closes.
    bool owned = false;
    // Path from the root of the walk, empty for the root itself.
    QByteArray rel;
    QList<QByteArray> names;
    qsizetype next = 0;
    SkillDigestLevel(int descriptor, bool owns, QByteArray relPrefix) : fd(descriptor), owned(owns), rel(std::move(relPrefix)) { }
    SkillDigestLevel(const SkillDigestLevel &) = delete;
    SkillDigestLevel &operator=(const SkillDigestLevel &) = delete;
    ~SkillDigestLevel()
    {
        if (owned && fd >= 0)
            ::close(fd);
    }
};

bool listSkillDigestFolder(SkillDigestLevel &level)
{
    // closedir also closes the descriptor given to fdopendir, so the listing works on a duplicate
    // and level.fd stays open for the fstatat and openat calls of the walk.
    const int copy = ::fcntl(level.fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    DIR *dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return false;
    }
    while (dirent *e = ::readdir(dir)) {
        const QByteArray raw(e->d_name);
        if (raw != "." && raw != "..")
            level.names << raw;
    }
    ::closedir(dir);
    std::sort(level.names.begin(), level.names.end());
    return true;
}

// The walk keeps its own stack of folders rather than recursing: the host's
// copy of a skill may nest folders deeper than a thread's stack has room for
// frames. A folder is walked whole before the entry after it, as in a
// recursive walk.
void walkSkillDigest(SkillDigestWalk &walk, int rootfd)
{
    // A level closes its descriptor when destroyed and cannot be copied, so the vector holds
    // pointers and can grow without touching the levels.
    std::vector<std::unique_ptr<SkillDigestLevel>> levels;
    levels.push_back(std::make_unique<SkillDigestLevel>(rootfd, false, QByteArray()));
    if (!listSkillDigestFolder(*levels.back())) {
        walk.failed = true;
        return;
    }
    while (!levels.empty() && !walk.failed) {
        SkillDigestLevel &level = *levels.back();
        // Popping destroys the level and closes its folder, and the walk goes on in the parent at
        // the entry after it, because next was advanced before the descent.
        if (level.next == level.names.size()) {
            levels.pop_back();
            continue;
        }
        const QByteArray name = level.names[level.next++];
        const int dirfd = level.fd;
        const QByteArray rel = level.rel.isEmpty() ? name : level.rel + '/' + name;
        struct stat st{};
        const bool statted = ::fstatat(dirfd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        // Files and links with these names are left out of the digest. A folder with such a name
        // is still entered, and what it holds is judged by its own names.
        const bool junk = name == ".DS_Store" || name.startsWith("._");
        if (statted && S_ISDIR(st.st_mode)) {
            // Folders add no line, yet meeting one when 1000 lines are already held fails the
            // walk. Exactly 1000 files and links pass; one more does not.
            if (!junk && walk.lines.size() >= 1000) {
                walk.failed = true;
                return;
            }
            const int sub = ::openat(dirfd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0)
                continue;
            levels.push_back(std::make_unique<SkillDigestLevel>(sub, true, rel));
            if (!listSkillDigestFolder(*levels.back())) {
                walk.failed = true;
                return;
            }
            continue;
        }
        if (junk)
            continue;
        if (walk.lines.size() >= 1000) {
            walk.failed = true;
            return;
        }
        if (!statted)
            continue;
        if (S_ISLNK(st.st_mode)) {
            // The read buffer can be borrowed here because no file is being read, and the target
            // is copied out at once. A link that cannot be read still gets a line, with a question
            // mark as its target.
            char *target = walk.buffer.data();
            const ssize_t n = ::readlinkat(dirfd, name.constData(), target, size_t(walk.buffer.size()));
            const QByteArray dest = n < 0 ? QByteArray("?") : QByteArray(target, int(n));
            walk.lines << rel + '\0' + "link:" + dest;
            continue;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        // The entry may have changed since fstatat: O_NOFOLLOW refuses a link put in its place,
        // and O_NONBLOCK keeps the open from waiting on a pipe that has no writer.
        const int fd = ::openat(dirfd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            walk.failed = true;
            return;
        }
        Sha256 sha;
        char *chunk = walk.buffer.data();
        for (;;) {
            const ssize_t n = ::read(fd, chunk, size_t(walk.buffer.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                walk.failed = true;
                break;
            }
            if (n == 0)
                break;
            walk.total += n;
            // The total runs over the whole walk, not one file. 10000000 bytes in all still pass;
            // the next one fails the digest.
            if (walk.total > 10000000) {
                walk.failed = true;
                break;
            }
            sha.addData(QByteArrayView(chunk, n));
        }
        ::close(fd);
        if (walk.failed)
            return;
        walk.lines << rel + '\0' + sha.result().toHex();
    }
}

} // namespace

// The base class is initialised first, so the description is made from text and digest before they
// are moved into the members.
SkillStoreError::SkillStoreError(Kind kind, QString text, QString digest)
    : Error(skillStoreDescription(kind, text, digest)), m_kind(kind), m_text(std::move(text)), m_digest(std::move(digest))
{
}

SkillStoreError SkillStoreError::mismatched(const QString &name, const QString &digest)
{
    return SkillStoreError(Kind::MismatchedRevision, name, digest);
}

// Puts both versions into the text, so found 3 with supported 2 reads newerSchema(found: 3,
// supported: 2), and keeps the found number as a value too.
SkillStoreError SkillStoreError::newerSchema(qint64 found, qint64 supported)
{
    SkillStoreError e(Kind::NewerSchema, QStringLiteral("found: %1, supported: %2").arg(found).arg(supported));
    e.m_found = found;
    return e;
}

// Builds a complete state or throws; the caller never sees part of one. A missing or null
// schemaVersion counts as 0, while revisions, history and enabled are required. The version is not
// judged here but in the constructor.
SkillStore::State decodeSkillLibrary(const Json &document)
{
    json::requireObject(document, "skills.json");
    SkillStore::State state;
    state.schemaVersion = 0;
    auto version = document.find("schemaVersion");
    if (version != document.end() && !version->is_null()) {
        if (!version->is_number_integer())
            throw DecodingError(QStringLiteral("schemaVersion: expected an integer"));
        state.schemaVersion = version->get<qint64>();
    }
    const Json &revisions = json::require(document, "revisions");
    if (!revisions.is_object())
        throw DecodingError(QStringLiteral("revisions: expected an object"));
    for (auto it = revisions.begin(); it != revisions.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        // Keys become folder names under "skills": nothing but a digest may pass.
        if (!isSkillDigest(key))
            throw DecodingError(QStringLiteral("revisions: \"%1\" is not a digest").arg(key));
        state.revisions.insert(key, SkillRevision::fromJson(it.value()));
    }
    const Json &history = json::require(document, "history");
    if (!history.is_object())
        throw DecodingError(QStringLiteral("history: expected an object"));
    for (auto it = history.begin(); it != history.end(); ++it)
        state.history.insert(QString::fromStdString(it.key()), skillStoreStringArray(it.value(), "history"));
    const Json &enabled = json::require(document, "enabled");
    // The form of the pins is found by trying, not from schemaVersion. If neither form fits, the
    // error that leaves is the one from the older form.
    try {
        state.enabled = decodeSkillPins(enabled, false);
    } catch (const DecodingError &) {
        state.enabled = decodeSkillPins(enabled, true);
    }
    return state;
}

// Writes pins in the newer form whatever form they were read in, and leaves trustAtEnable out when
// it is unset. The constructor also uses this encoding as the typed side when it captures m_carry.
Json encodeSkillLibrary(const SkillStore::State &state)
{
    Json doc = Json::object();
    doc["schemaVersion"] = state.schemaVersion;
    Json revisions = Json::object();
    for (auto it = state.revisions.begin(); it != state.revisions.end(); ++it)
        revisions[it.key().toStdString()] = it.value().toJson();
    doc["revisions"] = std::move(revisions);
    Json history = Json::object();
    for (auto it = state.history.begin(); it != state.history.end(); ++it) {
        Json list = Json::array();
        for (const QString &d : it.value())
            list.push_back(d.toStdString());
        history[it.key().toStdString()] = std::move(list);
    }
    doc["history"] = std::move(history);
    Json enabled = Json::object();
    for (auto p = state.enabled.begin(); p != state.enabled.end(); ++p) {
        Json pins = Json::object();
        for (auto it = p.value().begin(); it != p.value().end(); ++it) {
            Json pin = Json::object();
            pin["digest"] = it.value().digest.toStdString();
            if (it.value().trustAtEnable)
                pin["trustAtEnable"] = skillTrustText(*it.value().trustAtEnable).toStdString();
            pins[it.key().toStdString()] = std::move(pin);
        }
        enabled[p.key().toStdString()] = std::move(pins);
    }
    doc["enabled"] = std::move(enabled);
    return doc;
}

// With no skills.json the state stays at its defaults and no file is written until the first save.
// A file that cannot be read or decoded throws CorruptLibrary and is left as it is, never replaced
// by an empty library.
SkillStore::SkillStore(const QString &directory, Clock &clock)
    : m_directory(directory), m_clock(clock)
{
    files::makeDirectories(m_directory);
    const QString path = files::joinPath(m_directory, QStringLiteral("skills.json"));
    std::optional<QByteArray> bytes;
    try {
        bytes = files::readRegularFileIfPresent(path);
    } catch (const PosixError &) {
        throw SkillStoreError(SkillStoreError::Kind::CorruptLibrary, path);
    }
    if (bytes) {
        try {
            m_state = decodeSkillLibrary(json::parse(*bytes));
        } catch (const std::exception &) {
            throw SkillStoreError(SkillStoreError::Kind::CorruptLibrary, path);
        }
        // Stands outside the try, or the catch there would turn it into CorruptLibrary. It also
        // comes before any save, so a file of a newer schema is not rewritten.
        if (m_state.schemaVersion > currentSchemaVersion)
            throw SkillStoreError::newerSchema(m_state.schemaVersion, currentSchemaVersion);
        // Must come before the save below: once m_readFromFile is set, saveLocked merges through
        // m_carry.
        m_carry = JSONPreservation::KeyCarry::capture(*bytes, encodeSkillLibrary(m_state), skillLibraryMaps());
        m_readFromFile = true;
        if (m_state.schemaVersion < currentSchemaVersion)
            saveLocked();
    }
    // Both recoveries ask m_state which digests are recorded, so they can run only after the file
    // is decoded.
    recoverInterruptedReplacements();
    recoverInterruptedRemovals();
}

SkillStore::~SkillStore()
{
    // A temporary library is this store's alone; nothing reopens its folder.
    if (m_temporary)
        files::removeAll(m_directory);
}

// The UUID gives each temporary library a folder of its own, which the destructor deletes because
// m_temporary is set. On failure qFatal ends the process, so there is no null result to check for.
std::unique_ptr<SkillStore> SkillStore::nonThrowingTemporary(Clock &clock)
{
    try {
        const QString folder = files::joinPath(PrivateTemp::base(), QStringLiteral("corvel-skills-") + Uuid::create().text());
        auto store = std::make_unique<SkillStore>(folder, clock);
        store->m_temporary = true;
        return store;
    } catch (const std::exception &e) {
        qFatal("Cannot create temporary skill library: %s", e.what());
    }
}

QString SkillStore::skillsFolder() const
{
    return files::joinPath(m_directory, QStringLiteral("skills"));
}

// The changing methods call this with m_lock held; the constructor calls it before the store is in
// use elsewhere. It does not restore m_state when it throws, which is why those callers keep a
// copy.
void SkillStore::saveLocked()
{
    m_state.schemaVersion = currentSchemaVersion;
    const Json typed = encodeSkillLibrary(m_state);
    QByteArray bytes;
    // A library read from a file is written as the typed state merged with what m_carry captured
    // from that file; one that began without a file has nothing to merge.
    if (m_readFromFile) {
        const Json merged = m_carry.applied(typed);
        if (!merged.is_object())
            throw SkillStoreError(SkillStoreError::Kind::CorruptLibrary, QStringLiteral("state encoding is not a JSON object"));
        bytes = QByteArray::fromStdString(json::encodeSorted(merged));
    } else {
        bytes = json::encodeBytes(typed);
    }
    files::writeAtomically(files::joinPath(m_directory, QStringLiteral("skills.json")), bytes);
}

// Settles replacements that stopped halfway. A set-aside folder .replaced-R-S-U has a staged twin
// .importing-R-S-U, and R names the target. If the target is in place, both leftovers go; if not,
// the twin is checked and moved in. Names that do not parse and digests without a record are left
// alone.
void SkillStore::recoverInterruptedReplacements()
{
    const QString skills = skillsFolder();
    if (!files::exists(skills))
        return;
    const QStringList entries = skillFolderEntries(skills);
    for (const QString &entry : entries) {
        const auto parsed = parseReplacedName(entry);
        if (!parsed || !m_state.revisions.contains(parsed->digest))
            continue;
        const QString target = files::joinPath(skills, parsed->digest);
        const QString setAside = files::joinPath(skills, entry);
        const QString twin = files::joinPath(skills, QStringLiteral(".importing-") + parsed->rest);
        const bool link = skillPathIsLink(target);
        // A link never counts as the revision's folder, even when it leads to one.
        if (!link && skillPathExistsFollowing(target)) {
            files::removeAll(setAside);
            files::removeAll(twin);
            continue;
        }
        // Nothing has been changed on disk for this entry yet, so a twin that is missing or does
        // not hash to S leaves the set-aside folder where it was. A failed digest is none, which
        // differs from any text.
        if (directoryDigest(twin) != parsed->stagedDigest)
            throw SkillStoreError(SkillStoreError::Kind::CorruptLibrary,
                                  QStringLiteral("interrupted import for %1 has no valid staged bytes").arg(parsed->digest));
        // rename cannot put a folder over a link, so the link has to go first.
        if (link && ::unlink(QFile::encodeName(target).constData()) != 0)
            throw PosixError(errno, QStringLiteral("unlink %1").arg(target));
        if (::rename(QFile::encodeName(twin).constData(), QFile::encodeName(target).constData()) != 0)
            throw PosixError(errno, QStringLiteral("rename %1").arg(twin));
        // Deleted only after the twin is in place. A stop between the two steps leaves a present
        // target, which the next opening handles in the branch above.
        files::removeAll(setAside);
    }
}

// removeRevision moves the folder aside before it saves, so the record tells how far it came.
// Still recorded with no folder in place: the removal was not saved, and the folder moves back. No
// longer recorded: the removal holds, and the leftover is deleted.
void SkillStore::recoverInterruptedRemovals()
{
    const QString skills = skillsFolder();
    if (!files::exists(skills))
        return;
    const QStringList entries = skillFolderEntries(skills);
    for (const QString &entry : entries) {
        const auto parsed = parseRemovingName(entry);
        if (!parsed)
            continue;
        const QString target = files::joinPath(skills, parsed->digest);
        const QString setAside = files::joinPath(skills, entry);
        if (!m_state.revisions.contains(parsed->digest) || skillPathExistsFollowing(target)) {
            // A leftover that cannot be deleted does not keep the library from opening; its name
            // stays and the next opening tries again.
            try {
                files::removeAll(setAside);
            } catch (...) {
            }
            continue;
        }
        if (::rename(QFile::encodeName(setAside).constData(), QFile::encodeName(target).constData()) != 0)
            throw PosixError(errno, QStringLiteral("rename %1").arg(setAside));
    }
}

// Gives none when the folder cannot be opened or the walk fails. A folder with nothing to count is
// not a failure: it gives the hash of empty input.
std::optional<QString> SkillStore::directoryDigest(const QString &folder)
{
    const int root = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return std::nullopt;
    SkillDigestWalk walk;
    walkSkillDigest(walk, root);
    ::close(root);
    if (walk.failed)
        return std::nullopt;
    // The walk sorts names folder by folder, which is not the order of full paths, so the lines
    // are sorted once more to fix the order that is hashed.
    std::sort(walk.lines.begin(), walk.lines.end());
    QByteArray joined;
    for (qsizetype i = 0; i < walk.lines.size(); ++i) {
        if (i)
            joined += '\n';
        joined += walk.lines[i];
    }
    return Sha256::hex(joined);
}

// The files are imported before the record is saved, so a saved record refers to a folder that was
// already written. The lock is held throughout, so no other change comes between the import and
// its record.
SkillRevision SkillStore::importSkill(const QString &sourceDir)
{
    std::lock_guard lock(m_lock);
    SkillRevision revision = m_importer.importSkill(sourceDir, m_directory, m_clock.now());
    // The same content imported again returns the stored record, with its earlier trust and date,
    // and history keeps its order.
    if (auto it = m_state.revisions.constFind(revision.revisionDigest); it != m_state.revisions.constEnd())
        return *it;
    // The newest revision of a name is the last one imported, and lists find
    // it by importedAt: with the clock set back since the name's last import,
    // the new revision is dated just after it instead, or it would read as
    // the older one.
    for (const QString &digest : m_state.history.value(revision.name)) {
        const auto it = m_state.revisions.constFind(digest);
        if (it != m_state.revisions.constEnd() && it->importedAt >= revision.importedAt)
            revision.importedAt = it->importedAt.addingSeconds(0.001);
    }
    // A cheap copy, as Qt containers share their data until one side is changed.
    const State before = m_state;
    try {
        m_state.revisions.insert(revision.revisionDigest, revision);
        m_state.history[revision.name].append(revision.revisionDigest);
        saveLocked();
    } catch (...) {
        m_state = before;
        throw;
    }
    return revision;
}

// Returns the projects whose pin was dropped, which happens only for Untrusted. The other values
// change the revision alone, and pins keep the trust they were made with.
QStringList SkillStore::setTrust(const QString &name, const QString &digest, SkillTrust trust)
{
    std::lock_guard lock(m_lock);
    auto it = m_state.revisions.find(digest);
    if (it == m_state.revisions.end())
        throw SkillStoreError(SkillStoreError::Kind::UnknownRevision, digest);
    if (it->name != name)
        throw SkillStoreError::mismatched(name, digest);
    const State before = m_state;
    QStringList revoked;
    try {
        // Looked up again on purpose: after the copy above, the iterator points into data shared
        // with before, and writing through it would change the rollback copy too. operator[]
        // detaches first.
        m_state.revisions[digest].trust = trust;
        if (trust == SkillTrust::Untrusted) {
            for (auto p = m_state.enabled.begin(); p != m_state.enabled.end(); ++p) {
                auto pin = p->find(name);
                // A project that pins another revision of the same skill keeps its pin.
                if (pin != p->end() && pin->digest == digest) {
                    p->erase(pin);
                    revoked << p.key();
                }
            }
        }
        saveLocked();
    } catch (...) {
        m_state = before;
        throw;
    }
    return revoked;
}

// Pins one revision for a project and replaces an earlier pin of that skill. Without a digest the
// last one in history is taken. Unreviewed revisions are allowed; only Untrusted is refused.
void SkillStore::enable(const QString &projectID, const QString &name, const std::optional<QString> &digest)
{
    std::lock_guard lock(m_lock);
    const QStringList history = m_state.history.value(name);
    if (history.isEmpty())
        throw SkillStoreError(SkillStoreError::Kind::UnknownSkill, name);
    // The argument of value_or is evaluated even when a digest is given, so last() relies on the
    // check for an empty history above.
    const QString chosen = digest.value_or(history.last());
    auto it = m_state.revisions.constFind(chosen);
    if (it == m_state.revisions.constEnd())
        throw SkillStoreError(SkillStoreError::Kind::UnknownRevision, chosen);
    if (it->name != name)
        throw SkillStoreError::mismatched(name, chosen);
    if (it->trust == SkillTrust::Untrusted)
        throw SkillStoreError(SkillStoreError::Kind::UntrustedSkill, name);
    const State before = m_state;
    try {
        // The trust is stored as it stands now, so pinnedRevision can later show what it was when
        // the skill was enabled.
        m_state.enabled[projectID].insert(name, SkillPin{ chosen, it->trust });
        saveLocked();
    } catch (...) {
        m_state = before;
        throw;
    }
}

// Returns the digest that was pinned, or none if there was no pin. The state is saved in both
// cases, so a failed write throws either way.
std::optional<QString> SkillStore::disable(const QString &projectID, const QString &name)
{
    std::lock_guard lock(m_lock);
    const State before = m_state;
    std::optional<QString> removed;
    try {
        auto p = m_state.enabled.find(projectID);
        if (p != m_state.enabled.end()) {
            auto pin = p->find(name);
            if (pin != p->end()) {
                removed = pin->digest;
                p->erase(pin);
            }
        }
        saveLocked();
    } catch (...) {
        m_state = before;
        throw;
    }
    return removed;
}

// Moves the folder aside, saves the state without the record, then deletes the folder. Until the
// save succeeds the move can be undone, here or by recoverInterruptedRemovals. Pins are not
// touched, so a project may go on pinning a digest that has no revision.
void SkillStore::removeRevision(const QString &digest)
{
    std::lock_guard lock(m_lock);
    auto it = m_state.revisions.constFind(digest);
    if (it == m_state.revisions.constEnd())
        throw SkillStoreError(SkillStoreError::Kind::UnknownRevision, digest);
    if (!isSkillDigest(digest))
        throw SkillStoreError(SkillStoreError::Kind::InvalidDigest, digest);
    // Copied now, because removing the record below ends the iterator's use.
    const QString name = it->name;
    const QString folder = files::joinPath(skillsFolder(), digest);
    const QString setAside = files::joinPath(skillsFolder(), QStringLiteral(".removing-") + digest + u'-' + Uuid::create().text());
    bool moved = false;
    // The second test catches a dangling link, which would otherwise stay behind under the
    // digest's name.
    if (skillPathExistsFollowing(folder) || skillPathIsLink(folder)) {
        if (::rename(QFile::encodeName(folder).constData(), QFile::encodeName(setAside).constData()) != 0)
            throw PosixError(errno, QStringLiteral("rename %1").arg(folder));
        moved = true;
    }
    const State before = m_state;
    try {
        m_state.revisions.remove(digest);
        if (auto h = m_state.history.find(name); h != m_state.history.end())
            h->removeAll(digest);
        saveLocked();
    } catch (...) {
        m_state = before;
        // If the move back fails too, its PosixError leaves in place of the save's error, and the
        // folder waits under its .removing- name for the next opening.
        if (moved) {
            if (::rename(QFile::encodeName(setAside).constData(), QFile::encodeName(folder).constData()) != 0)
                throw PosixError(errno, QStringLiteral("rename %1").arg(setAside));
        }
        throw;
    }
    if (moved) {
        // By now the removal is saved. If the delete throws, the next opening finds no record for
        // the name and tries the delete again.
        files::removeAll(setAside);
    }
}

// Oldest first; the stable sort keeps revisions with equal dates in the order the container gave
// them.
QList<SkillRevision> SkillStore::allRevisions() const
{
    std::lock_guard lock(m_lock);
    QList<SkillRevision> list = m_state.revisions.values();
    std::stable_sort(list.begin(), list.end(), [](const SkillRevision &a, const SkillRevision &b) { return a.importedAt < b.importedAt; });
    return list;
}

// In order of import, oldest first. A digest without a record is skipped, and an unknown name
// gives an empty list.
QList<SkillRevision> SkillStore::history(const QString &name) const
{
    std::lock_guard lock(m_lock);
    QList<SkillRevision> list;
    for (const QString &d : m_state.history.value(name))
        if (auto it = m_state.revisions.constFind(d); it != m_state.revisions.constEnd())
            list << *it;
    return list;
}

// Leaves out pins whose revision was removed or is now Untrusted, so the list can be shorter than
// the project's pins. pinnedRevision still reports such pins.
QList<SkillRevision> SkillStore::enabledSkills(const QString &projectID) const
{
    std::lock_guard lock(m_lock);
    QList<SkillRevision> list;
    const auto pins = m_state.enabled.value(projectID);
    for (const SkillPin &pin : pins)
        if (auto it = m_state.revisions.constFind(pin.digest); it != m_state.revisions.constEnd() && it->trust != SkillTrust::Untrusted)
            list << *it;
    return list;
}

std::optional<SkillStore::PinnedRevision> SkillStore::pinnedRevision(const QString &projectID, const QString &name) const
{
    std::lock_guard lock(m_lock);
    auto p = m_state.enabled.constFind(projectID);
    if (p == m_state.enabled.constEnd())
        return std::nullopt;
    auto pin = p->constFind(name);
    if (pin == p->constEnd())
        return std::nullopt;
    // The middle value is true when the pin has outlived its revision, as it can after
    // removeRevision.
    return PinnedRevision{ pin->digest, !m_state.revisions.contains(pin->digest), pin->trustAtEnable };
}

// The last digest in history, the same one enable takes by default. Removing every revision leaves
// an empty history, which gives none like an unknown name.
std::optional<QString> SkillStore::latestDigest(const QString &name) const
{
    std::lock_guard lock(m_lock);
    const QStringList h = m_state.history.value(name);
    if (h.isEmpty())
        return std::nullopt;
    return h.last();
}

// Answers from the records alone: a known digest gives its path without a look at the disk, and an
// unknown one never becomes a path.
std::optional<QString> SkillStore::revisionDirectory(const QString &digest) const
{
    std::lock_guard lock(m_lock);
    if (!m_state.revisions.contains(digest))
        return std::nullopt;
    return files::joinPath(skillsFolder(), digest);
}

} // namespace corvel
