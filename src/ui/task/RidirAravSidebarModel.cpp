/*
 * Turns the projects, chats and live turn of the bound model into two row lists, one of projects
 * with their chats and one of pinned chats, and carries out the actions on those rows. Model
 * changes, filter edits and folds all end in refresh, which computes both lists anew. An action
 * finds its record by text id, starts a coroutine through startTask and awaits the model's work
 * inside reported, which turns an exception into the error line. Rename and delete keep a copy of
 * the record until they are confirmed or cancelled. Coroutines that touch this object after an
 * await first check a QPointer to it.
 */
#include "ui/task/RidirAravSidebarModel.h"

#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"
#include "core/util/Text.h"
#include "model/AppNotifications.h"
#include "model/CorvelModel.h"
#include "model/projects/ProjectHealthErrors.h"
#include "core/platform/FileOpener.h"
#include "model/ModelRebind.h"
#include "model/VudavUserMessage.h"
#include "ui/task/RidirArav.h"
#include "ui/design/VudavIdentity.h"
#include "ui/design/VudavStatus.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include <algorithm>

namespace corvel {

namespace {

QString sidebarDescribed(std::exception_ptr error)
{
    return VudavUserMessage::describe(error);
}

// A chat is listed once under its project and may be pinned too: the kind
// keeps the two rows apart.
QString sidebarRowKey(const SidebarRow &row)
{
    // A pinned chat gives the keys "chat:" and "pinned:" followed by the same id.
    return row.kind + QLatin1Char(':') + row.id;
}

QList<SidebarRowList::Role> sidebarRowRoles()
{
    using L = SidebarRowList;
    // Both lists use the same roles, so a field that a kind of row does not fill, such as the
    // emoji of a chat, still reads as the default of SidebarRow.
    return { L::field("kind", &SidebarRow::kind),
             L::field("id", &SidebarRow::id),
             L::field("title", &SidebarRow::title),
             L::field("emoji", &SidebarRow::emoji),
             L::field("colorIndex", &SidebarRow::colorIndex),
             L::field("expanded", &SidebarRow::expanded),
             L::field("folderMissing", &SidebarRow::folderMissing),
             L::field("revealable", &SidebarRow::revealable),
             L::field("subtitle", &SidebarRow::subtitle),
             L::field("selected", &SidebarRow::selected),
             L::field("pinned", &SidebarRow::pinned),
             L::field("status", &SidebarRow::status),
             L::field("lastActivity", &SidebarRow::lastActivity),
             L::field("projectName", &SidebarRow::projectName),
             L::field("accessibleName", &SidebarRow::accessibleName) };
}

} // namespace

// Both lists are children of this object and are deleted with it.
RidirAravSidebarModel::RidirAravSidebarModel(QObject *parent)
    : QObject(parent),
      m_rows(new SidebarRowList(sidebarRowKey, sidebarRowRoles(), this)),
      m_pinnedRows(new SidebarRowList(sidebarRowKey, sidebarRowRoles(), this))
{
}

QObject *RidirAravSidebarModel::modelObject() const
{
    return m_model;
}

void RidirAravSidebarModel::setModelObject(QObject *object)
{
    // The signals listed are those of the model state that the rows are computed from. A further
    // model field read in computeRows or computePinnedRows needs its signal here, or the rows go
    // stale until something else refreshes them. The selected id is left out because it has its
    // own connection below.
    if (!rebindModel(this, m_model, object,
                     { &CorvelModel::projectsChanged, &CorvelModel::pinnedChatsChanged,
                       &CorvelModel::sidebarThreadsChanged, &CorvelModel::chatThreadsChanged,
                       &CorvelModel::activeChatIDChanged, &CorvelModel::objectivesChanged,
                       &CorvelModel::liveTurnIdChanged, &CorvelModel::liveTurnOriginChanged,
                       &CorvelModel::pendingApprovalsChanged, &CorvelModel::chatHistoryLoadingChanged,
                       &CorvelModel::selectedFolderTurnsChanged },
                     &RidirAravSidebarModel::refresh))
        return;
    if (m_model) {
        // A new sidebar starts with the selected project open, and every
        // later selection opens its project too.
        const auto expandSelected = [this] {
            // Selecting only adds to the set: projects opened earlier stay open.
            if (const auto id = m_model->selectedID())
                m_expanded.insert(*id);
        };
        expandSelected();
        // The project is opened before refresh, so the rows computed for the new selection already
        // include its chats.
        connect(m_model, &CorvelModel::selectedIDChanged, this, [this, expandSelected] {
            expandSelected();
            refresh();
        });
    }
    Q_EMIT modelChanged();
    // Once, for the new model with its selected project open.
    refresh();
}

// Recomputes everything, then works out what happened to the selected chat by comparing with the
// row and id kept from the last pass. The two facts are told apart: selectedChatRowChanged says
// that the index moved, selectedChatArrived that a different chat is selected or that the chat has
// a row again.
void RidirAravSidebarModel::refresh()
{
    const QList<SidebarRow> rows = computeRows();
    int selectedChat = -1;
    // Project rows carry a selected flag too, so the kind is checked. The index counts all rows: a
    // project followed by two chats, the second selected, gives 2.
    for (qsizetype i = 0; i < rows.size() && selectedChat < 0; ++i)
        if (rows[i].selected && rows[i].kind == QLatin1String("chat"))
            selectedChat = int(i);
    const QString selectedChatID = selectedChat >= 0 ? rows[selectedChat].id : QString();
    // Must be worked out before the kept id and row are overwritten. A chat pushed from row 2 to 3
    // by a new one above it has not arrived; one whose project was folded, leaving the row at -1,
    // arrives again on unfolding.
    const bool arrived = selectedChat >= 0 && (m_selectedChatRow < 0 || selectedChatID != m_selectedChatID);
    m_selectedChatID = selectedChatID;
    // The lists are filled before any signal is sent, so a listener that looks up the new index
    // finds the matching row.
    m_rows->setRecords(rows);
    m_pinnedRows->setRecords(computePinnedRows());
    if (selectedChat != m_selectedChatRow) {
        m_selectedChatRow = selectedChat;
        Q_EMIT selectedChatRowChanged();
    }
    if (arrived)
        Q_EMIT selectedChatArrived();
    Q_EMIT changed();
}

QObject *RidirAravSidebarModel::notificationsObject() const
{
    return m_center;
}

// Null or an object of another type clears the centre; the actions that post then fall back to the
// default centre.
void RidirAravSidebarModel::setNotificationsObject(QObject *object)
{
    setNotificationCenter(qobject_cast<AppNotificationCenter *>(object));
}

void RidirAravSidebarModel::setNotificationCenter(AppNotificationCenter *center)
{
    if (center == m_center)
        return;
    m_center = center;
    Q_EMIT modelChanged();
}

void RidirAravSidebarModel::setFilter(const QString &text)
{
    if (text == m_filter)
        return;
    m_filter = text;
    refresh();
}

void RidirAravSidebarModel::setFilterFocused(bool focused)
{
    // The request goes out before the equality check: asking again while the flag is already true
    // must still move the keyboard there.
    if (focused)
        Q_EMIT filterFocusRequested();
    if (focused == m_filterFocused)
        return;
    m_filterFocused = focused;
    Q_EMIT changed();
}

void RidirAravSidebarModel::setError(const std::optional<QString> &text)
{
    // An equal text sends no signal. Actions that clear the error before they start therefore make
    // the same failure heard again.
    if (text == m_error)
        return;
    m_error = text;
    Q_EMIT errorChanged();
}

// --- What the column shows ------------------------------------------------------

bool RidirAravSidebarModel::hasProjects() const
{
    return m_model && !m_model->projects().isEmpty();
}

// Blank text counts as no filter, so typing only spaces neither hides projects nor forces them
// open.
bool RidirAravSidebarModel::isFiltering() const
{
    return !m_filter.trimmed().isEmpty();
}

QList<ProjectRecord> RidirAravSidebarModel::visibleProjects() const
{
    if (!m_model)
        return {};
    if (!isFiltering())
        return m_model->projects();
    QList<ProjectRecord> shown;
    // A project stays if it matches itself or if one of its chats does. Passing a list of one
    // reuses the model's own matching rule instead of repeating it here.
    for (const ProjectRecord &p : m_model->projects())
        if (!CorvelModel::filterProjects({ p }, m_filter).isEmpty()
            || !CorvelModel::filterThreads(allThreads(p), m_filter).isEmpty())
            shown.append(p);
    return shown;
}

// Needs a bound model; visibleProjects and computeRows return early without one.
QList<ChatThread> RidirAravSidebarModel::allThreads(const ProjectRecord &project) const
{
    const SidebarThreads &byProject = m_model->sidebarThreads();
    // An entry in the model's map wins even when its list is empty; the store is asked only for a
    // project that has no entry at all.
    if (const auto it = byProject.constFind(project.id); it != byProject.cend())
        return *it;
    return m_model->conversationStore() ? m_model->conversationStore()->threads(project.id.text()) : QList<ChatThread>();
}

// A project that matches the filter itself keeps all its chats. One shown only because two of its
// five chats match lists just those two.
QList<ChatThread> RidirAravSidebarModel::threadsFor(const ProjectRecord &project) const
{
    const QList<ChatThread> all = allThreads(project);
    if (!isFiltering() || !CorvelModel::filterProjects({ project }, m_filter).isEmpty())
        return all;
    return CorvelModel::filterThreads(all, m_filter);
}

bool RidirAravSidebarModel::isExpanded(const ProjectRecord &project) const
{
    // Filtering opens each project without touching m_expanded, so clearing the filter brings the
    // folds back.
    return isFiltering() || m_expanded.contains(project.id);
}

QList<ChatThread> RidirAravSidebarModel::pinnedThreads() const
{
    return m_model ? CorvelModel::filterThreads(m_model->pinnedChats(), m_filter) : QList<ChatThread>();
}

bool RidirAravSidebarModel::loadingChats() const
{
    return m_model && m_model->chatHistoryLoading();
}

bool RidirAravSidebarModel::showsNoMatches() const
{
    // Unread chats may still match.
    return !loadingChats() && hasProjects() && isFiltering() && visibleProjects().isEmpty() && pinnedThreads().isEmpty();
}

QString RidirAravSidebarModel::noMatchesText(const QString &query)
{
    return QStringLiteral("No projects or chats match \u201C") + query.trimmed() + QStringLiteral("\u201D");
}

QList<SidebarRow> RidirAravSidebarModel::computePinnedRows() const
{
    QList<SidebarRow> rows;
    // Read only: a list shared with the model, iterated as it came, would
    // be copied whole (so too in computeRows).
    const QList<ChatThread> pinned = pinnedThreads();
    // Without a model pinnedThreads is empty, so the body, which uses m_model, does not run.
    for (const ChatThread &t : pinned) {
        // Stays as the name when the chat's project is not among the model's projects.
        QString projectName = QStringLiteral("Project");
        for (const ProjectRecord &p : m_model->projects())
            if (p.id.text() == t.projectID) {
                projectName = p.displayName;
                break;
            }
        SidebarRow row;
        row.kind = QStringLiteral("pinned");
        row.id = t.id.text();
        // A title may hold a tab or a line break (the agent's, or an
        // imported one): the row shows one line.
        row.title = text::onOneLine(t.title);
        row.projectName = projectName;
        row.selected = m_model->activeChatID() == t.id;
        row.pinned = true;
        row.accessibleName = QStringLiteral("Pinned chat ") + row.title + QStringLiteral(" in ") + projectName;
        rows.append(std::move(row));
    }
    return rows;
}

// Finds the chat whose live turn waits for an approval. It needs a pending approval, a live turn
// and a known origin of that turn; if one is missing, no chat is marked as waiting. With live turn
// "b", an approval naming "a" does not count, while one naming "b" or none does.
std::optional<Uuid> RidirAravSidebarModel::approvalThreadID() const
{
    if (!m_model || m_model->pendingApprovals().isEmpty())
        return std::nullopt;
    const std::optional<QString> liveTurn = m_model->liveTurnId();
    if (!liveTurn)
        return std::nullopt;
    // An approval that names no turn belongs to the live one.
    const bool waits = std::any_of(m_model->pendingApprovals().cbegin(), m_model->pendingApprovals().cend(),
                                   [&](const ApprovalRequest &r) { return !r.turnId || *r.turnId == *liveTurn; });
    if (!waits || !m_model->liveTurnOrigin())
        return std::nullopt;
    return m_model->liveTurnOrigin()->threadID;
}

// Builds one flat list in display order: each visible project's row, directly followed by its
// chats when it is open.
QList<SidebarRow> RidirAravSidebarModel::computeRows() const
{
    QList<SidebarRow> rows;
    if (!m_model)
        return rows;
    const auto selectedID = m_model->selectedID();
    const auto activeChat = m_model->activeChatID();
    const auto liveThread = m_model->liveTurnOrigin() ? std::optional<Uuid>(m_model->liveTurnOrigin()->threadID)
                                                      : std::nullopt;
    const bool liveActive = m_model->liveTurnId().has_value();
    const auto waitingThread = approvalThreadID();
    // Read once, so that all chats in this pass are measured against the same moment.
    const Date now = m_model->clock().now();
    // Read only: a shared list iterated as it came would be copied whole.
    const QList<ProjectRecord> projects = visibleProjects();
    for (const ProjectRecord &p : projects) {
        const bool expanded = isExpanded(p);
        const bool missing = !folderPresent(p.canonicalRoot);
        // The model holds the selected project's objectives only, so only
        // that row can have a subtitle.
        std::optional<QString> subtitle;
        // A missing folder leaves the subtitle unset, so neither the row nor its label shows one.
        if (!missing) {
            QList<Objective> own;
            for (const Objective &o : m_model->objectives())
                if (o.projectID == p.id)
                    own.append(o);
            subtitle = RidirArav::projectSubtitle(own);
        }
        // Parts are added in a fixed order, as in "Notes, collapsed, folder missing".
        QString label = p.displayName + QStringLiteral(", ")
            + (expanded ? QStringLiteral("expanded") : QStringLiteral("collapsed"));
        if (missing)
            label += QStringLiteral(", folder missing");
        if (subtitle)
            label += QStringLiteral(", ") + *subtitle;
        SidebarRow row;
        row.kind = QStringLiteral("project");
        row.id = p.id.text();
        row.title = p.displayName;
        row.emoji = p.emoji.value_or(QString());
        row.colorIndex = p.colorIndex;
        row.expanded = expanded;
        row.folderMissing = missing;
        row.revealable = !missing;
        row.subtitle = subtitle.value_or(QString());
        row.selected = selectedID == p.id;
        row.accessibleName = label;
        rows.append(std::move(row));
        // A folded project adds no chat rows. If the active chat is in it, refresh finds no
        // selected chat row.
        if (!expanded)
            continue;
        const QList<ChatThread> threads = threadsFor(p);
        for (const ChatThread &t : threads) {
            const std::optional<VudavStatus> status = RidirArav::threadStatus(t.id, liveThread, liveActive, waitingThread);
            // The flattened title goes into both the row and its accessible name, so the two
            // agree.
            const QString title = text::onOneLine(t.title);
            QString chatLabel = QStringLiteral("Chat ") + title;
            if (status)
                chatLabel += QStringLiteral(", ") + VudavStatuses::label(*status);
            SidebarRow chat;
            chat.kind = QStringLiteral("chat");
            chat.id = t.id.text();
            chat.title = title;
            chat.pinned = t.pinned;
            // The active chat is marked only under the selected project; while another project is
            // selected, no chat row here is.
            chat.selected = activeChat == t.id && selectedID == p.id;
            // Status and last activity exclude each other: a chat with a status leaves the time
            // empty, and the other way round.
            chat.status = status ? VudavStatuses::rawValue(*status) : QString();
            chat.lastActivity = status ? QString() : RidirArav::relativeLastActivity(t.updatedAt, now);
            chat.projectName = p.displayName;
            chat.accessibleName = chatLabel;
            rows.append(std::move(chat));
        }
    }
    return rows;
}

// Empty while no deletion is pending.
QString RidirAravSidebarModel::deleteMessage() const
{
    if (!m_deletingThread)
        return {};
    return QStringLiteral("\u201C") + m_deletingThread->title
        + QStringLiteral("\u201D and its messages are removed from this computer. This cannot be undone.");
}

// A pending project takes precedence here, in renameCurrentName and in runRename. These three must
// keep the same order, or the heading would name one thing and the rename change another.
QString RidirAravSidebarModel::renameHeading() const
{
    return m_renamingProject ? QStringLiteral("Rename project") : QStringLiteral("Rename chat");
}

QString RidirAravSidebarModel::renameCurrentName() const
{
    if (m_renamingProject)
        return m_renamingProject->displayName;
    return m_renamingThread ? m_renamingThread->title : QString();
}

void RidirAravSidebarModel::setRenameDraft(const QString &text)
{
    if (text == m_renameDraft)
        return;
    m_renameDraft = text;
    Q_EMIT changed();
}

QStringList RidirAravSidebarModel::emojiChoices()
{
    // The last entry is written as escapes because it is two code points: U+26A1 and the variation
    // selector U+FE0F, which asks for the emoji form.
    return { QStringLiteral("🌱"), QStringLiteral("🔧"), QStringLiteral("📦"), QStringLiteral("🚀"), QStringLiteral("🧪"),
             QStringLiteral("📝"), QStringLiteral("🎨"), QStringLiteral("🔍"), QStringLiteral("🏠"),
             QStringLiteral("\u26A1\uFE0F") };
}

QStringList RidirAravSidebarModel::colourNames()
{
    static const QStringList names = { QStringLiteral("Mint"), QStringLiteral("Sky"), QStringLiteral("Blue"),
                                       QStringLiteral("Coral"), QStringLiteral("Violet"), QStringLiteral("Amber") };
    // Cut to the palette's length: with four colours only Mint, Sky, Blue and Coral are returned.
    // A longer palette still yields six names, since mid stops at the end of the list.
    return names.mid(0, qsizetype(VudavIdentity::palette().size()));
}

// --- Lookups and task plumbing ----------------------------------------------------

std::optional<ProjectRecord> RidirAravSidebarModel::project(const QString &id) const
{
    // Returns a copy, so the caller can keep it while the model's list changes. No model and an
    // unknown id both give an empty result, which is why callers that got a record may use
    // m_model.
    if (m_model)
        for (const ProjectRecord &p : m_model->projects())
            if (p.id.text() == id)
                return p;
    return std::nullopt;
}

std::optional<ChatThread> RidirAravSidebarModel::thread(const QString &id) const
{
    // Text that is not a valid id gives an empty result, as does a model without a conversation
    // store.
    const auto uuid = Uuid::parse(id);
    if (!m_model || !uuid || !m_model->conversationStore())
        return std::nullopt;
    return m_model->conversationStore()->thread(*uuid);
}

void RidirAravSidebarModel::startTask(QCoro::Task<void> task)
{
    startViewWork(m_model, std::move(task));
}

// Awaits the work and returns whether it succeeded, so callers branch on a bool and no exception
// leaves the task. A failure shows as the lead-in, a colon and the described error. True says
// nothing about whether the sidebar still exists; callers check their own pointer for that.
QCoro::Task<bool> RidirAravSidebarModel::reported(QCoro::Task<void> work, QString leadIn)
{
    // Taken before the first suspension: it becomes null if the sidebar is deleted while the work
    // runs, and setError must then not be called.
    QPointer<RidirAravSidebarModel> self(this);
    std::exception_ptr failure;
    try {
        co_await std::move(work);
    } catch (...) {
        // Only stored here; the text is made after the handler, once self has been checked.
        failure = std::current_exception();
    }
    if (failure && self)
        self->setError(leadIn + QStringLiteral(": ") + sidebarDescribed(failure));
    co_return !failure;
}

void RidirAravSidebarModel::notifyNavigated()
{
    Q_EMIT navigated();
}

// --- Actions -------------------------------------------------------------------------

void RidirAravSidebarModel::openProjectFolder()
{
    (m_center ? *m_center : AppNotificationCenter::defaultCenter()).post(AppNotification::corvelOpenProject);
}

void RidirAravSidebarModel::clearSearch()
{
    // The filter is emptied first, then focus is requested; setFilterFocused sends that request
    // even if the field already has the focus.
    setFilter(QString());
    setFilterFocused(true);
}

void RidirAravSidebarModel::clickProject(const QString &projectID)
{
    const auto p = project(projectID);
    if (!p)
        return;
    // Clicking the project that is already selected only folds or unfolds it.
    if (m_model->selectedID() != p->id)
        startTask(runSelect(*p));
    // remove tells whether the id was in the set, so an open project is closed by this call alone
    // and a closed one is opened by the insert.
    if (!m_expanded.remove(p->id))
        m_expanded.insert(p->id);
    refresh();
}

// The record is taken by value: a coroutine's parameters live in its own frame, so it stays valid
// across the await. Navigation is announced only after success.
QCoro::Task<void> RidirAravSidebarModel::runSelect(ProjectRecord project)
{
    QPointer<RidirAravSidebarModel> self(this);
    setError(std::nullopt);
    auto selecting = reported(m_model->select(project.id, CommandOrigin::Sidebar, Uuid::create()),
                              QStringLiteral("Could not select project"));
    if (co_await selecting && self)
        notifyNavigated();
}

void RidirAravSidebarModel::newChat(const QString &projectID)
{
    if (const auto p = project(projectID))
        startTask(runNewChat(*p));
}

// Selects the project first if needed, then makes the chat, with one lead-in for both steps.
// Sidebar and model are watched separately, since either may be gone after an await.
QCoro::Task<void> RidirAravSidebarModel::runNewChat(ProjectRecord project)
{
    QPointer<RidirAravSidebarModel> self(this);
    QPointer<CorvelModel> model(m_model);
    setError(std::nullopt);
    const QString leadIn = QStringLiteral("New chat refused");
    if (model->selectedID() != project.id) {
        auto selecting = reported(model->select(project.id, CommandOrigin::Sidebar, Uuid::create()), leadIn);
        // Going on after a failed selection would make the chat while another project is selected.
        if (!co_await selecting || !self || !model)
            co_return;
    }
    // The wrapper gives reported the Task<void> it takes. The model is passed as a parameter, not
    // captured: the lambda object is a temporary, and captures would die with it while the
    // coroutine still runs.
    auto creating = reported(
            [](QPointer<CorvelModel> model) -> QCoro::Task<void> {
                auto making = model->newChat(CommandOrigin::Sidebar, Uuid::create());
                co_await making;
            }(model),
            leadIn);
    if (!co_await creating || !self)
        co_return;
    // The selected project may have been folded by hand; without this the new chat would have no
    // visible row.
    m_expanded.insert(project.id);
    refresh();
    notifyNavigated();
    // A new chat is opened to be written in.
    if (model)
        model->requestTaskCommand(WorkspaceCommandID::focusComposer);
}

void RidirAravSidebarModel::openChat(const QString &threadID)
{
    if (const auto t = thread(threadID))
        startTask(runOpenChat(*t));
}

// Passes the whole chat record to the model and, unlike runNewChat, makes no separate selection of
// the project first.
QCoro::Task<void> RidirAravSidebarModel::runOpenChat(ChatThread thread)
{
    QPointer<RidirAravSidebarModel> self(this);
    setError(std::nullopt);
    auto opening = reported(m_model->openThread(thread, CommandOrigin::Sidebar), QStringLiteral("Could not open chat"));
    if (co_await opening && self)
        notifyNavigated();
}

void RidirAravSidebarModel::setPinned(const QString &threadID, bool pinned)
{
    // Only the form of the id is checked here; the chat is not looked up in the store as in
    // thread().
    if (const auto uuid = Uuid::parse(threadID); uuid && m_model)
        startTask(runPin(*uuid, pinned));
}

QCoro::Task<void> RidirAravSidebarModel::runPin(Uuid id, bool pinned)
{
    setError(std::nullopt);
    auto pinning = reported(m_model->setChatPin(id, pinned, CommandOrigin::Sidebar, Uuid::create()),
                            QStringLiteral("Could not change pin"));
    co_await pinning;
}

void RidirAravSidebarModel::askToDelete(const QString &threadID)
{
    // An id that finds no chat empties the pending deletion, also one asked for before.
    m_deletingThread = thread(threadID);
    Q_EMIT changed();
}

void RidirAravSidebarModel::confirmDelete()
{
    // Copied before cancelDelete empties the member. A second confirmation finds nothing pending
    // and starts no task.
    const auto chat = m_deletingThread;
    cancelDelete();
    if (chat)
        startTask(runDelete(*chat));
}

void RidirAravSidebarModel::cancelDelete()
{
    if (!m_deletingThread)
        return;
    m_deletingThread.reset();
    Q_EMIT changed();
}

// The chat is taken by value because the pending record has already been cleared when this starts.
QCoro::Task<void> RidirAravSidebarModel::runDelete(ChatThread thread)
{
    setError(std::nullopt);
    auto deleting = reported(m_model->deleteChat(thread.id, CommandOrigin::Sidebar, Uuid::create()),
                             QStringLiteral("Could not delete chat"));
    co_await deleting;
}

void RidirAravSidebarModel::renameProject(const QString &projectID)
{
    if (const auto p = project(projectID)) {
        // The draft starts as the present name, so the field opens with text to edit.
        m_renameDraft = p->displayName;
        m_renamingProject = p;
        Q_EMIT changed();
    }
}

void RidirAravSidebarModel::renameChat(const QString &threadID)
{
    if (const auto t = thread(threadID)) {
        m_renameDraft = t->title;
        m_renamingThread = t;
        Q_EMIT changed();
    }
}

// Used for cancelling and by commitRename; it drops both records and the draft together, so none
// is left over for the next rename.
void RidirAravSidebarModel::clearRename()
{
    m_renamingProject.reset();
    m_renamingThread.reset();
    m_renameDraft.clear();
    Q_EMIT changed();
}

void RidirAravSidebarModel::commitRename()
{
    // A name of only spaces becomes empty: nothing is sent and the rename stays open with its
    // draft.
    const QString name = m_renameDraft.trimmed();
    if (name.isEmpty())
        return;
    // Both records are copied before clearRename resets them; the task then works on its own
    // copies while another rename may already begin.
    const auto projectTaken = m_renamingProject;
    const auto threadTaken = m_renamingThread;
    clearRename();
    startTask(runRename(projectTaken, threadTaken, name));
}

QCoro::Task<void> RidirAravSidebarModel::runRename(std::optional<ProjectRecord> project, std::optional<ChatThread> thread,
                                                   QString name)
{
    const QString leadIn = QStringLiteral("Rename refused");
    // The project wins if both are set; with neither, the task ends without doing anything.
    if (project) {
        auto renaming = reported(m_model->renameProject(project->id, name, CommandOrigin::Sidebar, Uuid::create()), leadIn);
        co_await renaming;
    } else if (thread) {
        auto renaming = reported(m_model->renameChat(thread->id, name, CommandOrigin::Sidebar, Uuid::create()), leadIn);
        co_await renaming;
    }
}

// --- The project menu ------------------------------------------------------------------

void RidirAravSidebarModel::setAppearance(const ProjectRecord &project, std::optional<std::optional<QString>> emoji,
                                          std::optional<std::optional<qint64>> colorIndex)
{
    // An absent argument keeps what the record holds; a present one replaces it.
    startTask(runAppearance(project.id, emoji ? *emoji : project.emoji, colorIndex ? *colorIndex : project.colorIndex));
}

QCoro::Task<void> RidirAravSidebarModel::runAppearance(ProjectID id, std::optional<QString> emoji,
                                                       std::optional<qint64> colorIndex)
{
    // The model takes emoji and colour in one call, which is why setAppearance fills the untouched
    // one from the record.
    auto storing = reported(m_model->setProjectAppearance(id, emoji, colorIndex), QStringLiteral("Appearance refused"));
    co_await storing;
}

void RidirAravSidebarModel::setEmoji(const QString &projectID, const QString &emoji)
{
    // An empty text becomes a present argument that holds no value, which removes the emoji. The
    // plain nullopt for the colour means absent and keeps the colour.
    if (const auto p = project(projectID))
        setAppearance(*p, std::optional<QString>(emoji.isEmpty() ? std::nullopt : std::optional<QString>(emoji)),
                      std::nullopt);
}

void RidirAravSidebarModel::setColour(const QString &projectID, int index)
{
    // A negative index removes the colour: -1 passes a present argument without a value, while 0
    // is an ordinary index and is stored.
    if (const auto p = project(projectID))
        setAppearance(*p, std::nullopt,
                      std::optional<std::optional<qint64>>(index < 0 ? std::nullopt : std::optional<qint64>(index)));
}

void RidirAravSidebarModel::copyPath(const QString &projectID)
{
    if (const auto p = project(projectID)) {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(p->canonicalRoot);
    }
}

void RidirAravSidebarModel::showInFileManager(const QString &projectID)
{
    // A folder that is gone disables the item; what is left to report is
    // the desktop's own failure.
    const auto p = project(projectID);
    if (!p || !folderPresent(p->canonicalRoot))
        return;
    const FileOpener::RevealResult result = FileOpener().reveal(p->canonicalRoot, false);
    // Missing can still come back if the folder disappears after the check above; it stays silent,
    // like the early return.
    if (result != FileOpener::RevealResult::Shown && result != FileOpener::RevealResult::Missing)
        setError(QStringLiteral("Could not show ") + p->displayName + QStringLiteral(" in the file manager \u2014 ")
                 + FileOpener::revealProblem(result) + QLatin1Char('.'));
}

void RidirAravSidebarModel::openTerminalHere(const QString &projectID)
{
    const auto p = project(projectID);
    if (!p || !m_model)
        return;
    // This call reports failure by its return value, not by an exception, so the error is set here
    // and not through reported.
    if (!m_model->openTerminalHere(p->id))
        setError(QStringLiteral("Could not open the terminal for ") + p->displayName
                 + QStringLiteral(". Check that the folder exists and the terminal can run shell scripts."));
}

void RidirAravSidebarModel::copyTranscript(const QString &threadID)
{
    // Does nothing for an unknown chat, so the clipboard keeps its content.
    if (const auto t = thread(threadID); t && m_model) {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(m_model->chatTranscriptText(t->id));
    }
}

void RidirAravSidebarModel::locateFolder(const QString &projectID)
{
    if (const auto p = project(projectID))
        startTask(runLocate(*p));
}

QCoro::Task<void> RidirAravSidebarModel::runLocate(ProjectRecord project)
{
    setError(std::nullopt);
    auto locating = reported(m_model->locateProjectFolder(project), QStringLiteral("Could not locate the folder"));
    co_await locating;
}

void RidirAravSidebarModel::removeProject(const QString &projectID)
{
    if (const auto p = project(projectID))
        startTask(runRemove(*p));
}

QCoro::Task<void> RidirAravSidebarModel::runRemove(ProjectRecord project)
{
    // The model asks before anything ends: Cancel leaves the project's shell running.
    setError(std::nullopt);
    auto removing = reported(m_model->confirmAndRemoveProject(project), QStringLiteral("Could not remove the project"));
    co_await removing;
}

void RidirAravSidebarModel::openProjectMemory(const QString &projectID)
{
    if (const auto p = project(projectID))
        startTask(runOpenMemory(*p));
}

// Settings open only after the project is selected; a failed selection shows its error and leaves
// the current screen in place.
QCoro::Task<void> RidirAravSidebarModel::runOpenMemory(ProjectRecord project)
{
    QPointer<RidirAravSidebarModel> self(this);
    QPointer<CorvelModel> model(m_model);
    if (model->selectedID() != project.id) {
        auto selecting = reported(model->select(project.id, CommandOrigin::Sidebar, Uuid::create()),
                                  QStringLiteral("Could not open project"));
        // Both pointers are checked because the code below reads m_center from this object and the
        // preferences from the model.
        if (!co_await selecting || !self || !model)
            co_return;
    }
    // Stored before the notification is posted, so a settings screen that reads the category as it
    // opens finds this one.
    model->preferences().setString(QStringLiteral("corvel.settings.category"), QStringLiteral("memoryRules"));
    (m_center ? *m_center : AppNotificationCenter::defaultCenter())
            .post(AppNotification::corvelShowScreen, QStringLiteral("settings"));
}

} // namespace corvel
