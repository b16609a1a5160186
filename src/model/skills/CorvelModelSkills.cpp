/*
 * Keeps the model's view of the skill library in step with the store behind it. Changes go through
 * the gate with an action that describes them, act on the store inside the gated work, and then
 * call refreshSkills to publish the store's revisions again. If the gated work throws, that
 * refresh is skipped and the error goes to the caller. Imports from a path, a foreign skill or a
 * newly written one share runSkillImport, while the filters work only on the lists they are given.
 */
#include "model/CorvelModel.h"
#include "model/CorvelModelGate.h"
#include "model/skills/LatestByName.h"

#include "core/skills/ForeignSkillImport.h"
#include "core/store/ProjectStore.h"
#include "core/skills/SkillStore.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "core/util/Text.h"
#include "core/util/Log.h"
#include "core/process/BlockingPool.h"

#include <QtCore/QFileInfo>

#include <algorithm>

namespace corvel {

namespace {
// Having no selection is reported with the same error kind as an unknown project, with
// "none-selected" as its detail.
ProjectStore::StoreError skillNoProjectSelected()
{
    return ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject, QStringLiteral("none-selected"));
}
} // namespace

// Tries the folder itself, then the salvage folder inside it, then a temporary library, so the
// caller gets a store even when the disk refuses both. The notice must point to a real object: it
// is written when the first attempt fails and left alone when that succeeds.
std::shared_ptr<SkillStore> CorvelModel::openSkillLibrary(const QString &directory, Clock &clock, OptText *notice)
{
    try {
        return std::make_shared<SkillStore>(directory, clock);
    } catch (...) {
        *notice = QStringLiteral("Skill library unreadable (")
            + VudavUserMessage::withoutFinalFullStop(VudavUserMessage::describe(std::current_exception()))
            + QStringLiteral("); using a clean library.");
    }
    // The unreadable library stays as it is, for a later version or the user.
    const QString salvage = files::joinPath(directory, QStringLiteral("skills-salvage"));
    // A failure to make the folder is passed over because opening the store there, just below,
    // decides whether salvage works.
    try {
        files::makeDirectories(salvage);
    } catch (const std::exception &) {
    }
    try {
        return std::make_shared<SkillStore>(salvage, clock);
    } catch (const std::exception &e) {
        qCWarning(Log::store()) << "skill salvage library unreadable:" << e.what();
    }
    return SkillStore::nonThrowingTemporary(clock);
}

// Creates the store on first use although the method is const, which is why the member is mutable.
// The reference belongs to the shared pointer; work that may outlast the model should hold the
// pointer, as runSkillImport does.
SkillStore &CorvelModel::skillStore() const
{
    if (!m_skillStore)
        m_skillStore = SkillStore::nonThrowingTemporary(*m_clock);
    return *m_skillStore;
}

// Works on the published list, so it shows what the last refreshSkills saw. The comparison is
// strict: of two "lint" revisions imported at 10 and 20 the second is kept, but if both were
// imported at 20 the one listed first stays.
QList<SkillRevision> CorvelModel::latestSkillRevisions() const
{
    return latestByName(
            skillRevisions(), [](const SkillRevision &r) -> const QString & { return r.name; },
            [](const SkillRevision &later, const SkillRevision &kept) { return later.importedAt > kept.importedAt; });
}

// Asks the store directly, unlike latestSkillRevisions; without a selected project the answer is
// empty, not an error.
QList<SkillRevision> CorvelModel::enabledSkillsForSelected() const
{
    if (!selectedID())
        return {};
    return skillStore().enabledSkills(selectedID()->text());
}

void CorvelModel::refreshSkills()
{
    setSkillRevisions(skillStore().allRevisions());
}

QCoro::Task<void> CorvelModel::enableSkill(QString name, std::optional<QString> digest, CommandOrigin origin, Uuid commandID)
{
    // The project is read once: a selection change while the command is
    // recorded must not pin the skill to another project than the action names.
    const std::optional<ProjectID> project = selectedID();
    if (!project)
        throw skillNoProjectSelected();
    // The work captures the project read above instead of asking for the selection again, so the
    // action and the store name the same one.
    auto pending = gated<void>(action::EnableSkill{ *project, name, digest }, origin, commandID,
                               [this, project, name, digest]() -> QCoro::Task<void> {
                                   skillStore().enable(project->text(), name, digest);
                                   // Makes the lambda a coroutine, so that it returns a task
                                   // although the store call itself is synchronous.
                                   co_return;
                               });
    co_await pending;
    refreshSkills();
}

QCoro::Task<std::optional<QString>> CorvelModel::disableSkill(QString name, CommandOrigin origin, Uuid commandID)
{
    const std::optional<ProjectID> project = selectedID();
    if (!project)
        throw skillNoProjectSelected();
    auto pending = gated<std::optional<QString>>(action::DisableSkill{ *project, name }, origin, commandID,
                                                 [this, project, name]() -> QCoro::Task<std::optional<QString>> {
                                                     co_return skillStore().disable(project->text(), name);
                                                 });
    // The store's answer, which may be none, is held across the refresh and handed on unchanged.
    std::optional<QString> removed = co_await pending;
    refreshSkills();
    co_return removed;
}

QCoro::Task<SkillRevision> CorvelModel::runSkillImport(QString path, CommandOrigin origin, Uuid commandID, AppAction action)
{
    // Called for its side effect: it fills m_skillStore if that is still empty, so the pointer
    // copied next is not null.
    skillStore();
    // The worker shares ownership, so the store stays alive for the import even if the model goes
    // or is given another store meanwhile.
    std::shared_ptr<SkillStore> store = m_skillStore;
    // The import runs on the blocking pool, which keeps its file work off the calling thread. The
    // path and the pointer are captured by value because the work runs later.
    auto pending = gated<SkillRevision>(std::move(action), origin, commandID, [store, path]() -> QCoro::Task<SkillRevision> {
        // The import's typed error reaches the caller as thrown, for its own sentence.
        QFuture<SkillRevision> importing = runBlockingTask([store, path] { return store->importSkill(path); });
        co_return co_await importing;
    });
    SkillRevision revision = co_await pending;
    refreshSkills();
    co_return revision;
}

QCoro::Task<SkillRevision> CorvelModel::importSkill(QString path, CommandOrigin origin, Uuid commandID)
{
    auto running = runSkillImport(path, origin, commandID, action::ImportSkill{ path });
    co_return co_await running;
}

QCoro::Task<SkillRevision> CorvelModel::importForeignSkill(ForeignSkill skill, CommandOrigin origin, Uuid commandID)
{
    const QString staged = ForeignSkillImport::stage(skill);
    // The folder above the staged one: "/t/a/lint" gives "/t/a", and removing that takes the skill
    // and its wrapper together.
    const QString stagingRoot = QFileInfo(staged).path();
    std::exception_ptr failure;
    std::optional<SkillRevision> revision;
    try {
        auto running = runSkillImport(staged, origin, commandID, action::ImportSkill{ staged });
        revision = co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after success and failure alike, and only once the import has ended, since the
    // import reads from this folder.
    files::removeAll(stagingRoot);
    if (failure)
        std::rethrow_exception(failure);
    // Holds a value here: the import either set it or left an exception that has just been thrown
    // again.
    co_return *revision;
}

QCoro::Task<SkillRevision> CorvelModel::createSkill(QString name, QString description, CommandOrigin origin, Uuid commandID)
{
    const QByteArray file = SkillImport::newSkillFile(name, description);
    // The unique parent keeps two new skills of one name apart, while the last folder still bears
    // the skill's name: "lint" gives corvel-new-skill-, an id, then /lint/SKILL.md.
    const QString folder = files::joinPath(files::joinPath(PrivateTemp::base(), QStringLiteral("corvel-new-skill-") + Uuid::create().text()), name);
    files::writeAtomically(files::joinPath(folder, QStringLiteral("SKILL.md")), file);
    auto running = importSkill(folder, origin, commandID);
    co_return co_await running;
}

QCoro::Task<QStringList> CorvelModel::setSkillTrust(QString name, QString digest, SkillTrust trust, CommandOrigin origin, Uuid commandID)
{
    auto pending = gated<QStringList>(action::SetSkillTrust{ name, digest, trust }, origin, commandID,
                                      [this, name, digest, trust]() -> QCoro::Task<QStringList> {
                                          co_return skillStore().setTrust(name, digest, trust);
                                      });
    QStringList revoked = co_await pending;
    refreshSkills();
    co_return revoked;
}

QCoro::Task<void> CorvelModel::removeSkillRevision(QString digest, CommandOrigin origin, Uuid commandID)
{
    auto pending = gated<void>(action::RemoveSkillRevision{ digest }, origin, commandID, [this, digest]() -> QCoro::Task<void> {
        skillStore().removeRevision(digest);
        co_return;
    });
    co_await pending;
    refreshSkills();
}

// The query is trimmed and matched as one piece anywhere in the name or description: "  lint "
// keeps "eslint-rules", while "code review" needs those words side by side. A blank query keeps
// everything, and the order does not change.
QList<SkillRevision> CorvelModel::filterSkillRevisions(const QList<SkillRevision> &revisions, const QString &query)
{
    const QString q = text::lowerComposed(query.trimmed());
    if (q.isEmpty())
        return revisions;
    QList<SkillRevision> kept;
    for (const SkillRevision &r : revisions)
        if (text::lowerComposed(r.name).contains(q) || text::lowerComposed(r.description).contains(q))
            kept << r;
    return kept;
}

// The scope is searched as well, so "user" also finds skills whose name and description lack the
// word. A blank query matches every skill.
bool CorvelModel::hostSkillMatches(const HostSkill &skill, const QString &query)
{
    const QString q = text::lowerComposed(query.trimmed());
    return q.isEmpty() || text::lowerComposed(skill.name).contains(q) || text::lowerComposed(skill.description).contains(q)
           || text::lowerComposed(skill.scope).contains(q);
}

HostSkillList CorvelModel::filterHostSkills(const HostSkillList &skills, const QString &query)
{
    // hostSkillMatches would accept each skill for a blank query anyway; returning here spares the
    // walk.
    if (query.trimmed().isEmpty())
        return skills;
    HostSkillList kept;
    for (const HostSkill &s : skills)
        if (hostSkillMatches(s, query))
            kept << s;
    return kept;
}

} // namespace corvel
