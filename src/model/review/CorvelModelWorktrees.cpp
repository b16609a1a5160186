// Task worktrees of the selected project and the publication of a
// worktree's branch as a pull request.
//
// Publication writes a receipt and saves it before every remote step, so an
// attempt cut short leaves a true record and a retry looks for an open pull
// request before it ever creates a second one.

#include "model/CorvelModelGate.h"
#include "model/projects/ProjectHealthErrors.h"

#include "core/command/VudavCommandText.h"
#include "core/git/CancelledError.h"
#include "core/git/SnapshotService.h"
#include "core/pr/PRPublicationError.h"
#include "core/process/BlockingPool.h"
#include "core/store/ProjectStore.h"

#include <QCoro/QCoroFuture>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace corvel {

namespace {

// Shared by the commands below for the case where no project is selected, so each refuses with the
// same store error before it starts any git work.
ProjectStore::StoreError worktreeWithoutProject()
{
    return ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject, QStringLiteral("none-selected"));
}

// Built anew on every call, within the work that runs on the blocking pool, so no service object
// is shared between that work and the model.
WorktreeService worktreeGit()
{
    WorktreeService service;
    // Git calls made through this service are limited to 30 seconds. The push in openPullRequest
    // builds its own service and sets the same limit there.
    service.git.timeoutSeconds = 30;
    return service;
}

// The path with links resolved where it exists; the standardised text otherwise.
QString resolvedWorktreePath(const QString &path)
{
    // canonicalFilePath answers with an empty string for a path that does not exist, so a deleted
    // checkout falls back to its standardised text. Callers can therefore still compare it after
    // the folder is gone.
    const QString standard = WorktreeService::standardized(path);
    const QString canonical = QFileInfo(standard).canonicalFilePath();
    return canonical.isEmpty() ? standard : canonical;
}

// Whether the checkout at `resolved` is gone for good: no folder there, and
// no record of it left in git (a locked one keeps its record).
bool checkoutGone(const QString &root, const QString &resolved)
{
    // exists follows links, so a link whose target is missing counts as absent there; the
    // isSymLink test still finds the link itself. Either one means something remains at the path.
    if (QFileInfo::exists(resolved) || QFileInfo(resolved).isSymLink())
        return false;
    try {
        for (const GitWorktree &entry : worktreeGit().git.worktreeList(root))
            if (resolvedWorktreePath(entry.path) == resolved)
                return false;
    } catch (const SnapshotService::ServiceError &) {
        // When git cannot be asked, the checkout is not declared gone. removeWorktree then reports
        // an unknown worktree rather than a removal nobody confirmed.
        return false;
    }
    return true;
}

} // namespace

// None without a store directory. The list is then emptied by refreshWorktreeList, and
// createWorktree refuses outright.
std::optional<QString> CorvelModel::worktreesFolder() const
{
    if (!m_storeDirectory)
        return std::nullopt;
    return *m_storeDirectory + QStringLiteral("/worktrees");
}

// Rebuilds m_worktrees from git for the selected project. The project's id and root are copied
// before the wait and compared after it, because the selection may change while git runs. A
// project without a git root, with its folder missing, or without a store directory gets an empty
// list and no error.
QCoro::Task<void> CorvelModel::refreshWorktreeList()
{
    setWorktreeError(std::nullopt);
    const auto project = m_selectedID ? selected() : std::nullopt;
    const auto folder = worktreesFolder();
    if (!project || !project->gitRoot || !folderPresent(project->canonicalRoot) || !folder) {
        setWorktrees({});
        co_return;
    }
    const ProjectID id = project->id;
    const QString root = project->canonicalRoot;
    // The roots of all known projects are copied into plain text here, so the pool's work reads no
    // model state.
    QStringList projectFolders;
    for (const ProjectRecord &p : std::as_const(m_projects))
        projectFolders.append(p.canonicalRoot);
    QFuture<QList<TaskWorktree>> listing = runBlockingTask(
            [root, folder = *folder, projectFolders] { return worktreeGit().list(root, folder, projectFolders); });
    std::optional<QList<TaskWorktree>> listed;
    std::exception_ptr failure;
    try {
        listed = co_await listing;
    } catch (...) {
        // The failure is kept rather than handled at once, so the selection check below covers a
        // failed listing as well as a good one.
        failure = std::current_exception();
    }
    // A result for a project that is no longer the one asked about is dropped, error included;
    // otherwise it would replace the list of the project now shown.
    if (!projectKeyUnchanged(id, root))
        co_return;
    if (listed) {
        setWorktrees(*listed);
        co_return;
    }
    // A failed listing also clears the old rows, so they are not left looking current beside the
    // error.
    setWorktrees({});
    setWorktreeError(QStringLiteral("Could not list worktrees (")
                     + VudavUserMessage::withoutFinalFullStop(VudavUserMessage::describe(failure)) + QStringLiteral(")."));
}

QCoro::Task<TaskWorktree> CorvelModel::createWorktree(std::optional<QString> slug, std::optional<QString> base,
                                                      CommandOrigin origin, Uuid commandID)
{
    const auto project = m_selectedID ? selected() : std::nullopt;
    if (!project)
        throw worktreeWithoutProject();
    // A folder moved or renamed away is named as such, not as git's failure to start there.
    requireSelectedFolder();
    if (!project->gitRoot)
        throw SnapshotService::ServiceError::notAGitRepository(project->canonicalRoot);
    if (!m_storeDirectory)
        throw WorktreeError::noStoreDirectory();
    const QString given = slug.value_or(m_worktreeSlugDraft);
    // The normalised name is what is validated and used, while the error quotes the text as it was
    // given. Without an argument the text comes from the slug draft.
    const QString name = WorktreeService::normalizeSlug(given);
    if (!WorktreeService::isValidSlug(name))
        throw WorktreeError::invalidSlug(given);
    const QString root = project->canonicalRoot;
    const QString store = *m_storeDirectory;
    // Taken before the first wait, so the final notice can be tied to the place where the command
    // began even if the selection has moved by then.
    const PRDraftKey madeIn = currentDraftKey();
    QString from = base ? base->trimmed() : QString();
    // What git is handed: the current branch by its full name, since a tag
    // of the same name (a release's, often) is what git reads a bare name as.
    QString start = from;
    // A blank base counts as none. On branch v2, for example, `from` becomes v2 for the action and
    // the notice while `start` becomes refs/heads/v2 for git. Without a branch name both are HEAD.
    // A base the caller names is passed on trimmed but otherwise as it stands.
    if (from.isEmpty()) {
        QFuture<QString> reading = runBlockingTask([root] { return worktreeGit().git.currentBranch(root); });
        from = co_await reading;
        if (from.isEmpty())
            from = QStringLiteral("HEAD");
        start = from == QLatin1String("HEAD") ? from : QStringLiteral("refs/heads/") + from;
    }
    // Named first: a lambda inside a co_await operand is destroyed twice by g++ 12.
    auto pending = gated<TaskWorktree>(action::CreateWorktree{ project->id, name, from }, origin, commandID,
                                       [root, store, name, start]() -> QCoro::Task<TaskWorktree> {
                                           QFuture<TaskWorktree> creating = runBlockingTask(
                                                   [root, store, name, start] { return worktreeGit().create(root, store, name, start); });
                                           co_return co_await creating;
                                       });
    std::optional<TaskWorktree> made;
    std::exception_ptr failure;
    try {
        made = co_await pending;
    } catch (...) {
        // C++ does not allow co_await inside a catch handler, so the exception is stored and the
        // refresh below runs after the handler has ended.
        failure = std::current_exception();
    }
    if (failure) {
        // git answers with the failure of the person's post-checkout hook (or
        // is stopped while it runs) after the worktree and its branch are
        // made: the list shows what is there, so the branch that refuses a
        // second try is one the person can see and remove.
        co_await refreshWorktrees();
        std::rethrow_exception(failure);
    }
    const TaskWorktree created = *made;
    // The draft is emptied only once the worktree exists; a failed attempt leaves the typed name
    // for another try.
    setWorktreeSlugDraft(QString());
    reportWorktreeDone(madeIn, QStringLiteral("Worktree ") + created.branch + QStringLiteral(" ready — committed ")
                                       + QStringLiteral("state of ") + from + QStringLiteral(" only; uncommitted changes stayed ")
                                       + QStringLiteral("in ") + root + QStringLiteral(". Choose Open task here on its ")
                                       + QStringLiteral("row to work in it; Push + open PR is in that task's Review."));
    co_await refreshWorktrees();
    co_return created;
}

// Removes a worktree found by its resolved path in a freshly read list. Without force, a path that
// is the root of any stored project is refused; with force that check is skipped, and the flag is
// also handed to the git removal. The branch is left alone.
QCoro::Task<void> CorvelModel::removeWorktree(QString path, bool force, CommandOrigin origin, Uuid commandID)
{
    const auto project = m_selectedID ? selected() : std::nullopt;
    if (!project)
        throw worktreeWithoutProject();
    // Both sides of the comparisons below are resolved, so a path reached through a link matches
    // the listed one.
    const QString resolved = resolvedWorktreePath(path);
    const PRDraftKey askedIn = currentDraftKey();
    if (!force) {
        // The store is asked instead of m_projects, so the check rests on what is stored at this
        // moment.
        const QList<ProjectRecord> all = co_await m_stores.store->allProjects();
        for (const ProjectRecord &p : all)
            if (p.canonicalRoot == resolved)
                throw WorktreeError::taskBound(path);
    }
    // Only a task worktree of this project, as the fresh list names it, is
    // ever handed to git: never the user's own worktrees, never an option.
    co_await refreshWorktrees();
    std::optional<TaskWorktree> listed;
    for (const TaskWorktree &w : m_worktrees)
        if (resolvedWorktreePath(w.path) == resolved)
            listed = w;
    const QString root = project->canonicalRoot;
    if (!listed) {
        // A task worktree whose folder was deleted by hand has had its record
        // dropped by the refresh: what was asked for is done, and calling it
        // a failure would also stop a removal of every clean one halfway.
        bool gone = false;
        // The added slash keeps the match to whole folder names: with /s/worktrees as the folder,
        // /s/worktrees/a matches but /s/worktrees-old/a does not. A path outside the folder stays
        // an unknown worktree even when nothing exists there.
        if (const auto folder = worktreesFolder(); folder && resolved.startsWith(resolvedWorktreePath(*folder) + u'/')) {
            QFuture<bool> checking = runBlockingTask([root, resolved] { return checkoutGone(root, resolved); });
            gone = co_await checking;
        }
        if (!gone)
            throw WorktreeError::unknownWorktree(path);
    }
    // Git gets the path as the list spells it, not the caller's text. None means the checkout is
    // already gone: the command still passes through gated, but its body returns without calling
    // git.
    const std::optional<QString> target = listed ? std::optional<QString>(listed->path) : std::nullopt;
    // Named first: a lambda inside a co_await operand is destroyed twice by g++ 12.
    auto pending = gated<void>(action::RemoveWorktree{ path }, origin, commandID, [root, target, force]() -> QCoro::Task<void> {
        if (!target)
            co_return;
        QFuture<void> removing = runBlockingTask([root, target = *target, force] { worktreeGit().remove(root, target, force); });
        co_await removing;
    });
    co_await pending;
    reportWorktreeDone(askedIn, QStringLiteral("Worktree removed. Its branch is kept — delete it with git branch -D when done."));
    co_await refreshWorktrees();
}

// Example: a command begins in project P without a chat, and chat X is opened while it runs. Its
// report then goes to {P, X}. If another project is selected by the end, the report stays under
// the key it began with and does not appear in the wrong project.
PRDraftKey CorvelModel::worktreeReportKey(const PRDraftKey &began) const
{
    // Within the project it began in, the report goes where it is shown now
    // (a first chat made meanwhile takes over the project's messages).
    return began.projectID == m_selectedID ? currentDraftKey() : began;
}

// No text removes the entry, so a key present in the map means there is an error to show.
void CorvelModel::setWorktreeError(const std::optional<QString> &text, const PRDraftKey &began)
{
    const PRDraftKey key = worktreeReportKey(began);
    modifyWorktreeErrors([&](PRKeyedTexts &map) {
        if (text)
            map.insert(key, *text);
        else
            map.remove(key);
    });
}

// A success takes away an earlier error under the same key, so the two are not shown together.
void CorvelModel::reportWorktreeDone(const PRDraftKey &began, const QString &notice)
{
    const PRDraftKey key = worktreeReportKey(began);
    if (m_worktreeErrors.contains(key))
        modifyWorktreeErrors([&](PRKeyedTexts &map) { map.remove(key); });
    modifyWorktreeNotices([&](PRKeyedTexts &map) { map.insert(key, notice); });
}

// Turns a worktree into a project of its own and selects it. If its root is already registered,
// the existing project is selected instead, so opening the same worktree twice does not fail.
QCoro::Task<ProjectRecord> CorvelModel::openWorktreeTask(QString path, CommandOrigin origin, Uuid commandID)
{
    co_await refreshWorktrees();
    const QString standard = WorktreeService::standardized(path);
    std::optional<TaskWorktree> found;
    for (const TaskWorktree &w : m_worktrees)
        if (WorktreeService::standardized(w.path) == standard) {
            found = w;
            break;
        }
    if (!found)
        throw WorktreeError::unknownWorktree(path);
    const auto current = m_selectedID ? selected() : std::nullopt;
    // The parts are joined as, for example, "Shop · fix-login"; "Task" stands in for the project
    // name when nothing is selected.
    const QString name = (current ? current->displayName : QStringLiteral("Task")) + QStringLiteral(" · ") + found->branch;

    std::optional<ProjectRecord> project;
    std::optional<QString> takenRoot;
    try {
        auto adding = addProject(name, found->path, origin, commandID);
        project = co_await std::move(adding);
    } catch (const ProjectStore::StoreError &e) {
        // Only a duplicate root is recovered from; other store errors go to the caller unchanged.
        // The payload names the root that is taken, and the lookup by it waits until after the
        // handler, where co_await is allowed.
        if (e.kind() != ProjectStore::StoreError::Kind::DuplicateRoot)
            throw;
        takenRoot = e.payload();
    }
    if (!project) {
        const QList<ProjectRecord> all = co_await m_stores.store->allProjects();
        for (const ProjectRecord &p : all)
            if (p.canonicalRoot == *takenRoot) {
                project = p;
                break;
            }
        // The project that held the root may have been removed between the refusal and this
        // lookup, so finding none is possible.
        if (!project)
            throw WorktreeError::unknownWorktree(path);
    }
    // Selecting is a second command with an id of its own, since commandID was already used to add
    // the project.
    auto selecting = select(project->id, origin, Uuid::create());
    co_await std::move(selecting);
    setWorktreeError(std::nullopt);
    setWorktreeNotice(QStringLiteral("Task bound to ") + found->branch + QStringLiteral(" — agent, ")
                      + QStringLiteral("terminal, diff, checkpoints and review all use ") + found->path + QStringLiteral("."));
    co_return *project;
}

// --- Receipts and publications running --------------------------------------

std::optional<PRPublishReceipt> CorvelModel::prPublishReceipt(const QString &path) const
{
    const OptProjectID &selection = selectedID();
    if (!selection)
        return std::nullopt;
    // The key includes the active chat, so the same worktree can have a different receipt in each
    // chat. The path is standardised just as openPullRequest does it, or the lookup would miss.
    const PRPublishReceiptKey key{ *selection, activeChatID(), WorktreeService::standardized(path) };
    const auto it = prPublishReceipts().constFind(key);
    return it == prPublishReceipts().cend() ? std::nullopt : std::optional<PRPublishReceipt>(*it);
}

// Puts a receipt's phase into words, from the most certain to the least: an open pull request, a
// pushed branch, and otherwise an unknown outcome.
QString CorvelModel::receiptMessage(const PRPublishReceipt &receipt)
{
    if (const auto *open = std::get_if<PRPublishPhase::PullRequestOpen>(&receipt.phase.value)) {
        QString text = (open->preexisting ? QStringLiteral("PR already open: ") : QStringLiteral("PR opened: ")) + open->url;
        // An open receipt carries a pending request while a later attempt for the same branch has
        // not been confirmed. The known address is still shown, with the doubt added after it.
        if (receipt.pendingRequest)
            text += QStringLiteral(" A newer publication attempt is unconfirmed. Retry its saved request to check the "
                                   "remote result.");
        return text;
    }
    if (std::holds_alternative<PRPublishPhase::BranchPushed>(receipt.phase.value))
        // The agent may name the branch: a right-to-left override in it
        // would turn the rest of the notice around.
        return QStringLiteral("Branch ") + VudavCommandText::visibleName(receipt.branch)
                + QStringLiteral(" pushed. The PR has not been ")
                + QStringLiteral("confirmed; return to this task and retry opening it.");
    return QStringLiteral("PR publication was prepared, but its remote outcome is unknown. Retry checks for an existing "
                          "PR before creating one.");
}

// A publication is found in one of two places: the count for the chat it began in, or the
// project's operations without a chat, once one of them has been adopted by this chat.
bool CorvelModel::isPublishingPR(const Uuid &chat) const
{
    if (chatPRPublishesInFlight().value(chat) > 0)
        return true;
    for (const auto &operations : noChatPRInflight())
        for (const NoChatPROperation &op : operations)
            if (op.adoptedChatID == chat)
                return true;
    return false;
}

// Moves what was kept under the project alone (running publications, draft, notices, errors and
// receipts) to its first chat. This applies only while the project has exactly one chat.
void CorvelModel::carryPRDraftIntoFirstChat(const Uuid &chat)
{
    if (!m_selectedID)
        return;
    const ProjectID project = *m_selectedID;
    if (m_chatThreads.size() != 1)
        return;
    if (m_noChatPRInflight.contains(project))
        modifyNoChatPRInflight([&](NoChatPRInflight &all) {
            // Operations that already have a chat keep it. receiptKey in openPullRequest reads
            // this field, so the later writes of a running publication follow its receipt to the
            // chat.
            for (NoChatPROperation &op : all[project])
                if (!op.adoptedChatID && op.sourceGeneration <= m_chatSelectionGeneration)
                    op.adoptedChatID = chat;
        });
    const PRDraftKey projectKey{ project, std::nullopt }, chatKey{ project, chat };
    // A draft the chat already has wins, and the project's draft then stays where it was.
    if (m_prDrafts.contains(projectKey) && !m_prDrafts.contains(chatKey))
        modifyPrDrafts([&](PRDraftMap &m) { m.insert(chatKey, m.take(projectKey)); });
    const auto carryText = [&](const PRKeyedTexts &texts, auto modify) {
        if (texts.contains(projectKey) && !texts.contains(chatKey))
            modify([&](PRKeyedTexts &m) { m.insert(chatKey, m.take(projectKey)); });
    };
    carryText(m_worktreeNotices, [this](auto f) { modifyWorktreeNotices(f); });
    carryText(m_worktreeErrors, [this](auto f) { modifyWorktreeErrors(f); });
    // The loop walks a copy because its body inserts into and removes from the member map, which
    // would disturb iterators into it.
    const PRReceiptMap receipts = m_prPublishReceipts;
    for (auto it = receipts.cbegin(); it != receipts.cend(); ++it) {
        if (it.key().projectID != project || it.key().chatID)
            continue;
        const PRPublishReceiptKey moved{ project, chat, it.key().path };
        modifyPrPublishReceipts([&](PRReceiptMap &m) {
            // An existing receipt of the chat is kept, but the project's entry is removed either
            // way. Drafts and texts differ: theirs stay behind when the chat has its own.
            if (!m.contains(moved))
                m.insert(moved, it.value());
            m.remove(it.key());
        });
    }
    schedulePRDraftSave();
}

// --- Publishing -------------------------------------------------------------

QCoro::Task<QString> CorvelModel::openPullRequest(QString path, std::optional<QString> title, std::optional<QString> body,
                                                  std::optional<QString> expectedBranch, CommandOrigin origin,
                                                  Uuid commandID, std::function<bool()> mayDispatch)
{
    // Publishes in the order save receipt, push, save, look for an open pull request, create,
    // save. The checks up to the target's registration throw before anything is registered, so
    // they have nothing to undo; later failures inside the try go through the shared clean-up at
    // the end.
    const auto project = m_selectedID ? selected() : std::nullopt;
    if (!project)
        throw worktreeWithoutProject();
    if (m_isQuitting)
        throw CancelledError();
    if (!m_prPendingErasures.isEmpty())
        throw PRPublicationError(PRPublicationError::Kind::erasureRecoveryPending);
    const ProjectID p = project->id;
    ensureProjectNotBeingRemoved(p);
    const std::optional<Uuid> c = m_activeChatID;
    // The removal under way is what blocks; naming a publication would mislead.
    if (prStateIsBeingErased(p, c))
        throw PRPublicationError(PRPublicationError::Kind::stateBeingErased);
    // An id alone would look unchanged after switching away and back, so the selection counters
    // are remembered and compared with it.
    const quint64 projectGeneration = m_projectSelectionGeneration;
    const quint64 chatGeneration = m_chatSelectionGeneration;
    const std::optional<Uuid> snapshot = m_currentSnapshotID;
    const quint64 snapshotGeneration = m_snapshotSelectionGeneration;
    const QString s = WorktreeService::standardized(path);
    const PRPublicationTarget target{ p, s };
    if (m_prPublicationTargets.contains(target))
        throw PRPublicationError(PRPublicationError::Kind::alreadyRunning);
    // No wait lies between the test above and this insertion, so two calls for the same project
    // and path cannot both get through. The entry is taken out near the end, on success and
    // failure alike.
    modifyPrPublicationTargets([&](PRTargetSet &set) { set.insert(target); });
    // Only a publication without a chat needs an id, by which a later first chat can adopt it.
    const std::optional<Uuid> operation = c ? std::nullopt : std::optional<Uuid>(Uuid::create());

    // The captured copies are compared with the members as they stand at each call. An empty
    // mayDispatch adds no condition.
    const auto contextHolds = [=, this] {
        if (m_isQuitting || m_selectedID != p || m_projectSelectionGeneration != projectGeneration || m_activeChatID != c
            || m_chatSelectionGeneration != chatGeneration || m_currentSnapshotID != snapshot
            || m_snapshotSelectionGeneration != snapshotGeneration)
            return false;
        return !mayDispatch || mayDispatch();
    };
    const auto checkContext = [contextHolds] {
        if (!contextHolds())
            throw WorktreeError::contextChanged();
    };
    // The chat the receipt belongs to, worked out at every write: a first
    // chat may adopt a publication that began with none.
    const auto receiptKey = [=, this] {
        // Begun without a chat, the key is {p, none, s}; once chat X adopts the operation it is
        // {p, X, s}. This needs the operation's entry to stay in m_noChatPRInflight until the last
        // receipt has been written.
        std::optional<Uuid> r = c;
        if (!r)
            r = m_noChatPRInflight.value(p).value(*operation).adoptedChatID;
        return PRPublishReceiptKey{ p, r, s };
    };

    // Tells the clean-up whether the running count or operation was recorded. If the first context
    // check throws, nothing was, and lowering the count would take away another publication's
    // share.
    bool counted = false;
    std::optional<QString> url;
    std::exception_ptr failure;
    try {
        checkContext();
        if (c) {
            modifyChatPRPublishesInFlight([&](ChatCounts &counts) { counts[*c] = counts.value(*c) + 1; });
        } else {
            modifyNoChatPRInflight([&](NoChatPRInflight &all) { all[p].insert(*operation, NoChatPROperation{ chatGeneration, {} }); });
        }
        counted = true;
        // Title and body are fixed here, before the waits, so later edits to the drafts do not
        // alter what is sent. An empty title is refused; an empty body is not.
        const QString t = title.value_or(prTitleDraft()).trimmed();
        if (t.isEmpty())
            throw WorktreeError::emptyTitle();
        const QString b = body.value_or(prBodyDraft()).trimmed();

        co_await refreshWorktrees();
        // The context is checked again after a wait, because the person may have moved to another
        // task meanwhile.
        checkContext();
        std::optional<TaskWorktree> worktree;
        for (const TaskWorktree &w : m_worktrees)
            if (WorktreeService::standardized(w.path) == s) {
                worktree = w;
                break;
            }
        if (!worktree)
            throw WorktreeError::unknownWorktree(path);
        const QString branch = worktree->branch;
        // A caller that saw one branch is refused if the worktree has since moved to another,
        // before anything is pushed.
        if (expectedBranch && *expectedBranch != branch)
            throw WorktreeError::branchChanged(*expectedBranch, branch);

        const auto isOpenOfBranch = [branch](const PRPublishReceipt &r) {
            return r.branch == branch && std::holds_alternative<PRPublishPhase::PullRequestOpen>(r.phase.value);
        };
        GhClient gh = m_ghClient;
        // Named first: a lambda inside a co_await operand is destroyed twice by g++ 12.
        auto publish = [this, path, branch, t, b, gh, checkContext, receiptKey,
                        isOpenOfBranch]() -> QCoro::Task<std::pair<QString, bool>> {
            checkContext();
            {
                const PRPublishReceiptKey k = receiptKey();
                modifyPrPublishReceipts([&](PRReceiptMap &m) {
                    auto it = m.find(k);
                    // An open pull request of this branch keeps its address, and the new title and
                    // body are noted as pending. A receipt for another branch, or one not yet
                    // open, is replaced by an unknown outcome.
                    if (it != m.end() && isOpenOfBranch(*it))
                        it->pendingRequest = PRDraft{ t, b };
                    else
                        m.insert(k, PRPublishReceipt{ branch, t, b, PRPublishPhase{ PRPublishPhase::OutcomeUnknown{} }, {} });
                });
            }
            co_await persistPRPublicationState();
            checkContext();
            QFuture<void> pushing = runBlockingTask([path, branch] {
                SnapshotService git;
                git.timeoutSeconds = 30;
                git.pushBranch(path, branch, QStringLiteral("origin"));
            });
            co_await pushing;
            {
                const PRPublishReceiptKey k = receiptKey();
                modifyPrPublishReceipts([&](PRReceiptMap &m) {
                    auto it = m.find(k);
                    // An open receipt is not lowered to "pushed", which would lose the address
                    // already known.
                    if (it == m.end() || !isOpenOfBranch(*it))
                        m.insert(k, PRPublishReceipt{ branch, t, b, PRPublishPhase{ PRPublishPhase::BranchPushed{} }, {} });
                });
            }
            co_await persistPRPublicationState();
            checkContext();
            QFuture<std::optional<QString>> lookingUp = runBlockingTask([gh, path, branch] { return gh.existingPRURL(path, branch); });
            const std::optional<QString> existing = co_await lookingUp;
            // With a pull request already open, nothing is created and the new title and body are
            // not sent. The receipt takes the found address and drops its pending request.
            if (existing) {
                modifyPrPublishReceipts([&](PRReceiptMap &m) {
                    auto it = m.find(receiptKey());
                    if (it != m.end())
                        it->phase = PRPublishPhase{ PRPublishPhase::PullRequestOpen{ *existing, true } };
                });
                modifyPrPublishReceipts([&](PRReceiptMap &m) {
                    auto it = m.find(receiptKey());
                    if (it != m.end())
                        it->pendingRequest.reset();
                });
                co_await persistPRPublicationState();
                co_return std::pair{ *existing, true };
            }
            // The last point at which a changed context can stop the creation. Afterwards the
            // result is recorded without a check, since the pull request then exists whatever is
            // selected.
            checkContext();
            QFuture<QString> creating = runBlockingTask([gh, path, t, b, branch] { return gh.createPR(path, t, b, branch); });
            const QString created = co_await creating;
            modifyPrPublishReceipts([&](PRReceiptMap &m) {
                m.insert(receiptKey(),
                         PRPublishReceipt{ branch, t, b, PRPublishPhase{ PRPublishPhase::PullRequestOpen{ created, false } }, {} });
            });
            co_await persistPRPublicationState();
            co_return std::pair{ created, false };
        };
        auto pending = gated<std::pair<QString, bool>>(action::OpenPullRequest{ path }, origin, commandID, std::move(publish));
        const auto [address, preexisting] = co_await pending;

        // Notices and drafts belong to what is on screen, so they are touched only if the context
        // still holds. The receipt has been saved regardless.
        if (contextHolds()) {
            setWorktreeError(std::nullopt);
            if (preexisting) {
                setWorktreeNotice(QStringLiteral("PR already open: ") + address);
            } else {
                // The drafts are cleared only if they still match what was published, so text
                // typed during the waits is kept. When the pull request was already open they are
                // left as they are.
                if (prTitleDraft().trimmed() == t && prBodyDraft().trimmed() == b) {
                    setPrTitleDraft(QString());
                    setPrBodyDraft(QString());
                }
                setWorktreeNotice(QStringLiteral("PR opened: ") + address);
            }
        }
        co_await persistPRPublicationState();
        url = address;
    } catch (...) {
        failure = std::current_exception();
    }

    if (counted) {
        if (c) {
            modifyChatPRPublishesInFlight([&](ChatCounts &counts) {
                // Two running publications leave a count of 1; the last one removes the entry, so
                // no zero counts stay in the map.
                const int left = counts.value(*c, 1) - 1;
                if (left <= 0)
                    counts.remove(*c);
                else
                    counts[*c] = left;
            });
        } else {
            modifyNoChatPRInflight([&](NoChatPRInflight &all) {
                all[p].remove(*operation);
                // Removing the empty project entry also covers the case where all[p] had only just
                // created it.
                if (all[p].isEmpty())
                    all.remove(p);
            });
        }
    }
    modifyPrPublicationTargets([&](PRTargetSet &set) { set.remove(target); });
    if (failure)
        std::rethrow_exception(failure);
    // Reached only without a failure, and the try block sets url as its last step, so it holds a
    // value here.
    co_return *url;
}

} // namespace corvel
