/*
 * Lists, switches, installs and imports the skills that the muse executable manages itself, as
 * opposed to the model's own skill library. A change first resolves the executable and takes a
 * snapshot of the saved secrets, then runs the command as gated work and lists the host's skills
 * again. The listing is kept in the model with the workspace it was made for, and importing,
 * looking up by name and the staleness check read that kept state instead of asking the host. The
 * snapshot travels with each command, so that failure texts and listed output can be checked for
 * secrets.
 */
#include "model/CorvelModel.h"
#include "model/CorvelModelGate.h"

#include "agent/HostSkillsCommand.h"
#include "agent/MCPAuthError.h"
#include "agent/RuntimeService.h"
#include "core/secrets/SecretReference.h"
#include "core/skills/SkillImport.h"
#include "core/prefs/PreferenceStore.h"
#include "core/skills/SkillStore.h"
#include "model/review/ReviewErrors.h"

#include <QtCore/QDir>

#include <algorithm>

namespace corvel {

namespace {
// Preference read by resolveHostMuse when the caller names no executable; a path saved under this
// key goes unread if the key is renamed.
const QString kHostSkillsMuseExecutable = QStringLiteral("corvel.museExecutable");

// An empty setting means the home folder of the running user; a configured one is returned as it
// is, without a check that it exists.
QString hostSkillsHome(const QString &configured)
{
    return configured.isEmpty() ? QDir::homePath() : configured;
}

// The user's sentence of a failure, redacted, for texts built from the CLI.
QString redactedHostSentence(std::exception_ptr error, const QList<NamedSecret> &secrets)
{
    return SecretReference::redacted(VudavUserMessage::describe(error), secrets);
}

// A change the host's skills command makes; its failure is told without a
// saved secret in it.
QCoro::Task<void> runHostSkillsChange(QString executable, QStringList arguments, QList<NamedSecret> secrets,
                                      std::stop_token stop)
{
    // Whatever is thrown leaves as HostSkillsError of kind CommandFailed, so callers cannot tell a
    // stopped command from a failed one by type, only by its sentence. The parameters are taken by
    // value because the coroutine still needs them after it suspends. The command's output is
    // dropped: finishing without an exception is the whole result.
    try {
        HostSkillsCommand command = HostSkillsCommand::forMuse(executable, arguments);
        command.hiddenValues = secrets;
        command.stop = stop;
        auto running = command.runBytes();
        co_await running;
    } catch (...) {
        throw HostSkillsError(HostSkillsError::Kind::CommandFailed,
                              redactedHostSentence(std::current_exception(), secrets));
    }
}
} // namespace

// The first source that has a value wins: the argument, then the stored preference, then the
// runtime's own search. An empty string counts as a value there and ends in none: with the
// argument "" and "/opt/muse" stored, the result is none, not "/opt/muse".
std::optional<QString> CorvelModel::resolveHostMuse(const std::optional<QString> &argument) const
{
    std::optional<QString> resolved;
    if (argument)
        resolved = argument;
    else if (auto stored = m_preferences->string(kHostSkillsMuseExecutable))
        resolved = stored;
    else
        resolved = RuntimeService::resolveExecutable();
    if (!resolved || resolved->isEmpty())
        return std::nullopt;
    return resolved;
}

// Runs the list command for the selected project and replaces the kept listing only when the whole
// answer was accepted. When the command or its answer fails, the earlier skills, their workspace
// and the fetched flag stay, and only the error text changes.
QCoro::Task<void> CorvelModel::refreshHostSkills(std::optional<QString> museExecutable)
{
    // One listing at a time: a call made while another runs returns at once, without waiting for
    // that one's result.
    if (hostSkillsWorking())
        co_return;
    const std::optional<QString> muse = resolveHostMuse(museExecutable);
    if (!muse) {
        setHostSkillsError(QStringLiteral("Could not list host skills: muse not found."));
        co_return;
    }
    // Set before the first suspension, so that a second call arriving during the wait is turned
    // away by the check above.
    setHostSkillsWorking(true);
    auto snapshotTask = redactionSnapshot();
    const std::optional<QList<NamedSecret>> snapshot = co_await std::move(snapshotTask);
    // Without the secrets the output could not be checked for them, so nothing is listed at all.
    if (!snapshot) {
        setHostSkillsError(SafeRedactionError::unavailable().description());
        setHostSkillsWorking(false);
        co_return;
    }
    // The project is read after the wait for the snapshot, and its root is kept for the whole run:
    // it is the command's argument, the value compared afterwards and the workspace stored with
    // the result.
    const std::optional<ProjectRecord> project = selected();
    const std::optional<QString> workspace = project ? std::optional<QString>(project->canonicalRoot) : std::nullopt;
    const auto selectedWorkspace = [this] {
        const std::optional<ProjectRecord> now = selected();
        return now ? std::optional<QString>(now->canonicalRoot) : std::nullopt;
    };
    bool listAgain = false;
    QByteArray bytes;
    // Carried out of the first try block and thrown again in the second, so that a failed command
    // and a bad answer get their sentence in one place.
    std::exception_ptr failure;
    try {
        HostSkillsCommand command = HostSkillsCommand::forMuse(*muse, HostSkillArguments::list(workspace));
        command.hiddenValues = *snapshot;
        command.stop = m_checksStop.get_token();
        auto running = command.runBytes();
        bytes = co_await running;
        // Activation is the workspace's: another project opened meanwhile
        // is listed for itself, not shown this one's answer.
        listAgain = selectedWorkspace() != workspace;
    } catch (...) {
        failure = std::current_exception();
    }
    if (listAgain) {
        // Cleared before the nested call, which would otherwise return at its own working check
        // and leave the new project unlisted.
        setHostSkillsWorking(false);
        auto again = refreshHostSkills(museExecutable);
        co_await std::move(again);
        co_return;
    }
    try {
        if (failure)
            std::rethrow_exception(failure);
        const QString text = QString::fromUtf8(bytes);
        // Redaction serves as a test here: if it changes the text, a saved secret is in it, and
        // the listing is refused as a whole instead of being shown with gaps.
        if (SecretReference::redacted(text, *snapshot) != text)
            throw HostSkillsError(HostSkillsError::Kind::BadOutput, QStringLiteral("contains a saved credential"));
        // Invalid bytes decode to the replacement character, which encodes differently: a lone FF
        // comes back as EF BF BD, so the comparison fails and the answer is refused.
        if (text.toUtf8() != bytes)
            throw HostSkillsError(HostSkillsError::Kind::BadOutput, QStringLiteral("non-UTF8"));
        HostSkillList skills = decodeHostSkillsList(bytes);
        // Skills of the same name keep the host's order. The comparison is by character code, so
        // "Zeta" comes before "alpha".
        std::stable_sort(skills.begin(), skills.end(), [](const HostSkill &a, const HostSkill &b) { return a.name < b.name; });
        setHostSkills(skills);
        setHostSkillsWorkspace(workspace);
        setHostSkillsError(std::nullopt);
        setHostSkillsFetched(true);
    } catch (...) {
        // The final full stop goes because the sentence is set in brackets: "Exit code 2." becomes
        // "Could not list host skills (Exit code 2)."
        const QString sentence = VudavUserMessage::withoutFinalFullStop(VudavUserMessage::describe(std::current_exception()));
        setHostSkillsError(QStringLiteral("Could not list host skills (") + SecretReference::redacted(sentence, *snapshot) + QStringLiteral(")."));
    }
    setHostSkillsWorking(false);
}

// Two absent values compare equal, so a listing made without a project counts for as long as no
// project is selected.
bool CorvelModel::hostSkillsListedForSelection() const
{
    if (!hostSkillsFetched())
        return false;
    const std::optional<ProjectRecord> project = selected();
    return hostSkillsWorkspace() == (project ? std::optional<QString>(project->canonicalRoot) : std::nullopt);
}

// A missing executable or unreadable secrets throw before the action reaches the gate. If the
// gated change throws, the listing that follows is skipped and the kept one stays.
QCoro::Task<void> CorvelModel::setHostSkillEnabled(QString id, QString scope, bool enabled, CommandOrigin origin, Uuid commandID,
                                                   std::optional<QString> museExecutable)
{
    const std::optional<QString> muse = resolveHostMuse(museExecutable);
    if (!muse)
        throw MCPAuthError::museNotFound();
    auto snapshotTask = redactionSnapshot();
    const std::optional<QList<NamedSecret>> snapshot = co_await std::move(snapshotTask);
    if (!snapshot)
        throw SafeRedactionError::unavailable();
    // Read once, with the arguments, so that the command and the action agree.
    const std::optional<ProjectRecord> project = selected();
    const QStringList arguments =
        HostSkillArguments::enable(id, scope, enabled, project ? std::optional<QString>(project->canonicalRoot) : std::nullopt);
    const QList<NamedSecret> secrets = *snapshot;
    const QString executable = *muse;
    // This lambda is no coroutine itself: it hands its captures to runHostSkillsChange, which
    // copies them into its own frame.
    auto pending = gated<void>(action::SetHostSkillEnabled{ id, enabled }, origin, commandID,
                               [executable, arguments, secrets, stop = m_checksStop.get_token()] {
                                   return runHostSkillsChange(executable, arguments, secrets, stop);
                               });
    co_await pending;
    // A failed list command is stored as the listing's error text, not thrown, so the change still
    // counts as done.
    auto listing = refreshHostSkills(museExecutable);
    co_await listing;
}

// Gives the host the library's folder of one revision. The revision is looked up twice, before the
// gate and again inside it, because it may be removed or lose its trust while the gate is awaited.
QCoro::Task<void> CorvelModel::installSkillToHost(QString digest, CommandOrigin origin, Uuid commandID, std::optional<QString> museExecutable)
{
    const std::optional<QString> muse = resolveHostMuse(museExecutable);
    if (!muse)
        throw MCPAuthError::museNotFound();
    auto snapshotTask = redactionSnapshot();
    const std::optional<QList<NamedSecret>> snapshot = co_await std::move(snapshotTask);
    if (!snapshot)
        throw SafeRedactionError::unavailable();
    // Returns a copy, since the list it searches ends with the call. Only the trust value
    // Untrusted is refused.
    auto lookUp = [this, digest]() {
        const QList<SkillRevision> all = skillStore().allRevisions();
        auto it = std::find_if(all.begin(), all.end(), [&](const SkillRevision &r) { return r.revisionDigest == digest; });
        if (it == all.end())
            throw SkillStoreError(SkillStoreError::Kind::UnknownRevision, digest);
        if (it->trust == SkillTrust::Untrusted)
            throw SkillStoreError(SkillStoreError::Kind::UntrustedSkill, it->name);
        return *it;
    };
    // Called for its exceptions alone, so that an unknown or untrusted revision is refused before
    // the gate sees an action.
    lookUp();
    const std::optional<QString> folder = skillStore().revisionDirectory(digest);
    if (!folder)
        throw SkillStoreError(SkillStoreError::Kind::UnknownRevision, digest);
    const QList<NamedSecret> secrets = *snapshot;
    const QString executable = *muse;
    const QString folderPath = *folder;
    auto pending = gated<void>(action::InstallSkillToHost{ digest }, origin, commandID,
                               [lookUp, executable, folderPath, secrets,
                                stop = m_checksStop.get_token()]() -> QCoro::Task<void> {
                                   // The name passed to the host comes from this second look, not
                                   // from the one before the gate.
                                   const SkillRevision revision = lookUp();
                                   auto installing = runHostSkillsChange(
                                           executable, HostSkillArguments::install(folderPath, revision.name), secrets, stop);
                                   co_await installing;
                               });
    co_await pending;
    auto listing = refreshHostSkills(museExecutable);
    co_await listing;
}

// Finds the id in the listing the model already holds; before a listing has been stored, or for a
// skill added on the host since, it throws UnknownSkill. The import itself is the library's
// ordinary one, with the skill's folder as its path.
QCoro::Task<SkillRevision> CorvelModel::importHostSkill(QString id, CommandOrigin origin, Uuid commandID)
{
    const HostSkillList listed = hostSkills();
    auto it = std::find_if(listed.begin(), listed.end(), [&](const HostSkill &s) { return s.id == id; });
    if (it == listed.end())
        throw HostSkillsError(HostSkillsError::Kind::UnknownSkill, id);
    // The same folder that reconciliation compares: the listed path's folder
    // when it names a file, the path itself when it names a folder.
    const std::optional<QString> folder = HostSkill::skillFolder(it->path, hostSkillsHome(skillsHomeDirectory));
    if (!folder)
        throw SkillImportError(SkillImportError::Kind::MalformedFrontmatter, QStringLiteral("missing SKILL.md"));
    auto running = runSkillImport(*folder, origin, commandID, action::ImportSkill{ *folder });
    co_return co_await running;
}

// Names are compared exactly, including case. Several entries can share one name, so the result is
// a list, empty when there is no match.
HostSkillList CorvelModel::hostSkillsFor(const QString &name) const
{
    HostSkillList found;
    for (const HostSkill &s : hostSkills())
        if (s.name == name)
            found << s;
    return found;
}

// The digest argument only finds the library's folder; both folders are then digested by the same
// function, so like is compared with like. A side that cannot be found or digested gives Unknown,
// so Differs means that two digests were really computed. Both folders are digested again on each
// call.
SkillReconciliation CorvelModel::reconcileHostSkill(const HostSkill &skill, const QString &revisionDigest) const
{
    const std::optional<QString> library = skillStore().revisionDirectory(revisionDigest);
    if (!library)
        return SkillReconciliation::Unknown;
    const std::optional<QString> libraryDigest = SkillStore::directoryDigest(*library);
    if (!libraryDigest)
        return SkillReconciliation::Unknown;
    const std::optional<QString> folder = HostSkill::skillFolder(skill.path, hostSkillsHome(skillsHomeDirectory));
    if (!folder)
        return SkillReconciliation::Unknown;
    const std::optional<QString> hostDigest = SkillStore::directoryDigest(*folder);
    if (!hostDigest)
        return SkillReconciliation::Unknown;
    return *hostDigest == *libraryDigest ? SkillReconciliation::Matches : SkillReconciliation::Differs;
}

// Only the exact texts "project" and "user" are recognised. Another one, even "User", is quoted
// back with a request to confirm, so no reach is promised for a scope this code does not know.
QString CorvelModel::hostChangeScopeNote(const QString &scope) const
{
    if (scope == QStringLiteral("project")) {
        if (const std::optional<ProjectRecord> project = selected())
            return QStringLiteral("Project scope \u2014 this workspace only (") + project->canonicalRoot
                 + QStringLiteral("). Other projects are unaffected.");
        return QStringLiteral("Project scope. Other projects are unaffected.");
    }
    if (scope == QStringLiteral("user"))
        return QStringLiteral("User scope \u2014 this changes Muse behavior for EVERY project on this computer.");
    return QStringLiteral("Scope \u201C") + scope + QStringLiteral("\u201D \u2014 confirm what this affects before proceeding.");
}

} // namespace corvel
