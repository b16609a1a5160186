/*
 * Backs the classic window by turning the app model's projects, chats, attention items and layout
 * flags into rows and strings for the view, and by turning clicks, drops and menu notifications
 * into model commands. Changes in the model come in through one observation, which first handles
 * pending requests and the highlight and then emits `changed`. Most commands start a coroutine in
 * `m_work` that holds guarded pointers to this object and the model, waits for the model, and then
 * moves the highlight or sets the error message. Highlight and shown destination are separate
 * state, set together by `setSelectionAndDestination`. Until a model is set, the rows drawn from
 * it are empty and commands that need it do nothing or report an error.
 */
#include "classic/ClassicWindowModel.h"

#include "classic/ClassicText.h"
#include "core/conversation/ConversationStore.h"
#include "core/platform/FileOpener.h"
#include "core/util/Files.h"
#include "core/util/Log.h"
#include "model/AppNotifications.h"
#include "model/AwaitedFailure.h"
#include "model/CorvelModel.h"
#include "model/VudavUserMessage.h"
#include "model/live/LiveTurnError.h"
#include "ui/shell/MainWindowLayout.h"
#include "ui/home/VudavHomeText.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

namespace corvel {

namespace {

// An `exception_ptr` cannot be inspected in place, so the failure is thrown again to learn its
// type. A live turn error of another kind and an exception of another type both give false, which
// lets callers test kind after kind and end with general wording. The pointer must not be null;
// the callers check that there is a failure first.
bool classicIsLiveTurnError(std::exception_ptr failure, LiveTurnError::Kind kind)
{
    try {
        std::rethrow_exception(failure);
    } catch (const LiveTurnError &error) {
        return error.kind() == kind;
    } catch (...) {
        return false;
    }
}

// The match is exact and case-sensitive. An unknown name gives nothing instead of a default, so
// the choice of fallback stays with the caller; `activate` takes Sidebar.
std::optional<CommandOrigin> classicOriginFromName(const QString &name)
{
    if (name == QLatin1String("sidebar"))
        return CommandOrigin::Sidebar;
    if (name == QLatin1String("menu"))
        return CommandOrigin::Menu;
    if (name == QLatin1String("toolbar"))
        return CommandOrigin::Toolbar;
    return std::nullopt;
}

// Built on first use and kept for the life of the process. The delegating constructor copies it,
// so a window's own services can differ from these without changing them.
const ClassicWindowModel::Services &classicWindowDefaultServices()
{
    static const ClassicWindowModel::Services services{
        [](const QString &path, bool openParentWhenMissing) {
            // Only `Shown` counts as success. Any other result becomes false, and `revealProject`
            // then words an error for it.
            return FileOpener().reveal(path, openParentWhenMissing) == FileOpener::RevealResult::Shown;
        },
        [](const QString &text) {
            if (QClipboard *clipboard = QGuiApplication::clipboard()) {
                clipboard->clear();
                clipboard->setText(text);
            }
        },
        [] { return QDateTime::currentDateTime(); },
    };
    return services;
}

// Holds plain literals so that the table below can be `constexpr`; `destinationRows` converts them
// to `QString` when it builds the rows.
struct ClassicDestinationInfo
{
    SidebarDestination destination;
    const char *title;
    const char *symbol;
};

// The order here is the order of the sidebar's destination rows. A destination left out has no
// row, but a model request or a selection key can still lead to it.
constexpr ClassicDestinationInfo classicDestinations[] = {
    { SidebarDestination::home, "Home", "house" },
    { SidebarDestination::projects, "Projects", "folder" },
    { SidebarDestination::scheduled, "Saved Routines", "clock" },
    { SidebarDestination::sessions, "Sessions", "clock.arrow.circlepath" },
    { SidebarDestination::team, "Local Task Board", "person.3" },
    { SidebarDestination::skills, "Skills", "wand.and.stars" },
    { SidebarDestination::mcp, "MCP", "cable.connector" },
};

} // namespace

// The section titles double as the keys of the collapsed set, so a title must equal the one given
// to `setInspectorSection` to have an effect. The list is used twice: for a new window and again
// by `resetLayout`.
const QStringList ClassicWindowModel::defaultCollapsedSections = { QStringLiteral("Session"), QStringLiteral("Subagents"),
                                                                   QStringLiteral("Project"), QStringLiteral("Folder") };

// --- Selection keys ------------------------------------------------------------

QString ClassicSelection::key() const
{
    // The kind stands before the first slash and the value after it, the form that `fromKey` reads
    // back. The switch has no default, so a compiler can warn when a new kind is added without a
    // key; the empty return after it is for values outside the enum.
    switch (kind) {
    case Kind::destination: return QStringLiteral("destination/") + rawValue(destination);
    case Kind::project: return QStringLiteral("project/") + id.text();
    case Kind::thread: return QStringLiteral("thread/") + id.text();
    }
    return {};
}

// Reads a key made by `key()` and gives nothing for malformed text. "thread/abc" splits into
// "thread" and "abc", and since "abc" is no UUID the result is empty. A key without a slash is
// refused at once.
std::optional<ClassicSelection> ClassicSelection::fromKey(const QString &key)
{
    const qsizetype slash = key.indexOf(u'/');
    if (slash < 0)
        return std::nullopt;
    const QString head = key.left(slash);
    const QString rest = key.mid(slash + 1);
    if (head == QLatin1String("destination")) {
        if (const auto d = sidebarDestinationFromRaw(rest))
            return ClassicSelection::of(*d);
        return std::nullopt;
    }
    // Projects and chats share the id check, so the head is compared only after the id has parsed.
    // An unknown head is refused even with a valid id.
    const auto id = Uuid::parse(rest);
    if (!id)
        return std::nullopt;
    if (head == QLatin1String("project"))
        return ClassicSelection::project(*id);
    if (head == QLatin1String("thread"))
        return ClassicSelection::thread(*id);
    return std::nullopt;
}

// --- Life ----------------------------------------------------------------------

ClassicWindowModel::Services ClassicWindowModel::defaultServices()
{
    return classicWindowDefaultServices();
}

ClassicWindowModel::ClassicWindowModel(QObject *parent) : ClassicWindowModel(classicWindowDefaultServices(), parent)
{
}

// Lets the caller supply its own way to reveal folders, copy text and read the clock. The default
// collapsed sections hold until `applyRestoredNavigation` finds a remembered set.
ClassicWindowModel::ClassicWindowModel(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_collapsed(defaultCollapsedSections.cbegin(), defaultCollapsedSections.cend())
{
    // After a quit no loop runs that would resume the work, so it ends first.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &ClassicWindowModel::finishWork);
}

ClassicWindowModel::~ClassicWindowModel()
{
    // The observation and the menu connection are cut before the members go, so neither can call
    // into a half-destroyed object. Unlike `finishWork`, nothing is waited for here.
    m_observation.cancel();
    disconnect(m_menuConnection);
    // Deleted with its scene, this runs inside the window's destructor, after
    // the window has let go of its renderer: events run here would let the
    // half-deleted scene make textures that nothing frees any more. Work still
    // running resumes later on the application's loop, and every task checks
    // after each wait that this object still exists before it touches it.
}

// Runs when the application is about to quit. The two sources of new work are cut first, so the
// wait is not prolonged by commands that arrive meanwhile. The wait is bounded at five seconds;
// tasks left after that are logged and the quit goes on.
void ClassicWindowModel::finishWork()
{
    m_observation.cancel();
    disconnect(m_menuConnection);
    if (!m_work.drain(std::chrono::seconds(5)))
        qCWarning(Log::lifecycle()) << "classic window closed with" << m_work.running() << "tasks running";
}

QObject *ClassicWindowModel::modelObject() const
{
    return m_model;
}

// A null object and one of another type both cast to null, which detaches the current model.
// Setting the same model again returns early without signals, so the observation is not restarted.
// Selection, destination and search text are left as they are.
void ClassicWindowModel::setModelObject(QObject *object)
{
    auto *next = qobject_cast<CorvelModel *>(object);
    if (next == m_model)
        return;
    m_model = next;
    m_observation.cancel();
    if (m_model) {
        // The handlers act on changes after the window appeared, never on
        // the values found now.
        m_seenRoute = m_model->pendingNotificationRoute();
        m_seenDestinationRequest = m_model->pendingDestinationRequest();
        m_seenPinned.clear();
        for (const ChatThread &chat : m_model->pinnedChats())
            m_seenPinned.append(chat.id);
        observeModel();
    }
    Q_EMIT modelChanged();
    Q_EMIT changed();
}

// The first function is called for what it reads, not for its results, which are thrown away. A
// getter that the view uses must have its model reads covered here, or `changed` may not follow
// when they change. The live turn values are read directly because `chatDeletable` and
// `projectRemovable`, which use them, need an id and cannot be called here.
void ClassicWindowModel::observeModel()
{
    m_observation.start(
            this,
            [this] {
                (void)projectRows();
                (void)pinnedRows();
                (void)destinationRows();
                (void)newChatEnabled();
                (void)inspectorRuleShown();
                (void)sidebarHelp();
                (void)inspectorHelp();
                (void)restoreIssueDetail();
                (void)homeNeedsRows();
                (void)homeRecentRows();
                (void)homeProjectRows();
                (void)m_model->pendingNotificationRoute();
                (void)m_model->pendingDestinationRequest();
                (void)m_model->liveTurnStarting();
                (void)m_model->liveTurnOrigin();
                (void)m_model->liveTurnStartingContext();
            },
            [this] {
                // Pending requests and the highlight are dealt with first, so a listener that
                // reads the state on `changed` finds them already handled.
                noteModelChanges();
                Q_EMIT changed();
            },
            m_model);
}

// The observation does not tell which value changed, so each one is compared with the last one
// seen. The new value is stored before its handler runs, because the handlers clear the request in
// the model and reset the seen value to empty. Storing it afterwards would put the old request
// back and confuse the next comparison.
void ClassicWindowModel::noteModelChanges()
{
    const auto route = m_model->pendingNotificationRoute();
    if (route != m_seenRoute) {
        m_seenRoute = route;
        drainNotificationRoute(route);
    }
    const auto request = m_model->pendingDestinationRequest();
    if (request != m_seenDestinationRequest) {
        m_seenDestinationRequest = request;
        drainDestinationRequest(request);
    }
    // Ids are collected in order, so a mere reordering also counts as a change. The highlight
    // still stays put in that case if its chat is in the new list, and it also stays when the
    // model has no selected project to move it to.
    QList<Uuid> pinned;
    for (const ChatThread &chat : m_model->pinnedChats())
        pinned.append(chat.id);
    if (pinned != m_seenPinned) {
        m_seenPinned = pinned;
        // A chat that left the pinned set hands the highlight to its project.
        if (m_selection && m_selection->kind == ClassicSelection::Kind::thread && !pinned.contains(m_selection->id)) {
            if (const auto selected = m_model->selectedID()) {
                m_selection = ClassicSelection::project(*selected);
                Q_EMIT viewStateChanged();
            }
        }
    }
}

// The greeting, the date and the latest-chat lines all read the time here, so a supplied clock
// moves the three together. Without one the system clock is used.
QDateTime ClassicWindowModel::now() const
{
    return m_services.now ? m_services.now() : QDateTime::currentDateTime();
}

// --- View state --------------------------------------------------------------------

QString ClassicWindowModel::destinationName() const
{
    return rawValue(m_destination);
}

// An empty optional clears the message. Setting a text equal to the current one emits nothing, so
// a repeated failure signals again only after the first message was cleared or replaced.
void ClassicWindowModel::setErrorMessage(const std::optional<QString> &text)
{
    if (m_errorMessage == text)
        return;
    m_errorMessage = text;
    Q_EMIT viewStateChanged();
}

// Emits `changed` as well as `viewStateChanged`, because the width feeds `inspectorRuleShown`,
// which otherwise follows the model.
void ClassicWindowModel::setWindowWidth(double width)
{
    if (m_windowWidth == width)
        return;
    m_windowWidth = width;
    Q_EMIT viewStateChanged();
    Q_EMIT changed();
}

void ClassicWindowModel::setDropTargeted(bool on)
{
    if (m_dropTargeted == on)
        return;
    m_dropTargeted = on;
    Q_EMIT viewStateChanged();
}

void ClassicWindowModel::setShowingReview(bool on)
{
    if (m_showingReview == on)
        return;
    m_showingReview = on;
    Q_EMIT viewStateChanged();
}

void ClassicWindowModel::setShowingOnboarding(bool on)
{
    if (m_showingOnboarding == on)
        return;
    m_showingOnboarding = on;
    Q_EMIT viewStateChanged();
}

void ClassicWindowModel::setRenamingName(const QString &name)
{
    if (m_renamingName == name)
        return;
    m_renamingName = name;
    Q_EMIT viewStateChanged();
}

void ClassicWindowModel::setRenamingChatTitle(const QString &title)
{
    if (m_renamingChatTitle == title)
        return;
    m_renamingChatTitle = title;
    Q_EMIT viewStateChanged();
}

// The text filters the project, chat and pinned rows. These belong to the `changed` signal, so
// both signals are needed for the lists to follow the typing.
void ClassicWindowModel::setSidebarSearch(const QString &text)
{
    if (m_sidebarSearch == text)
        return;
    m_sidebarSearch = text;
    Q_EMIT viewStateChanged();
    Q_EMIT changed();
}

// The focus-search menu command sets this to true. While it is still true another such command
// emits nothing, so it has to return to false before the next request can be noticed.
void ClassicWindowModel::setSearchFocused(bool on)
{
    if (m_searchFocused == on)
        return;
    m_searchFocused = on;
    Q_EMIT viewStateChanged();
    Q_EMIT searchFocusedChanged();
}

// A `QSet` has no stable order. Sorting makes equal sets give equal lists, so the view does not
// see a change where there is none.
QStringList ClassicWindowModel::collapsedSections() const
{
    QStringList list(m_collapsed.cbegin(), m_collapsed.cend());
    list.sort();
    return list;
}

// The selection is stored first, so a listener on `destinationChanged` already finds the matching
// highlight. The signal at the end is needed because `setDestination` stays silent when the
// destination is the same, as when moving from one chat to another under projects.
void ClassicWindowModel::setSelectionAndDestination(const std::optional<ClassicSelection> &selection,
                                                    SidebarDestination destination)
{
    m_selection = selection;
    setDestination(destination);
    Q_EMIT viewStateChanged();
}

// A destination equal to the current one returns before anything is recorded or emitted. Without a
// model the destination still changes but is not remembered.
void ClassicWindowModel::setDestination(SidebarDestination destination)
{
    if (m_destination == destination)
        return;
    m_destination = destination;
    // Every change of destination, whatever its source, is remembered.
    if (m_model)
        m_model->recordNavigationDestination(destination);
    Q_EMIT viewStateChanged();
    Q_EMIT destinationChanged();
}

// Hands the whole set to the model, not the single change, so call it after `m_collapsed` has its
// final content.
void ClassicWindowModel::writeCollapsed()
{
    if (m_model)
        m_model->recordInspectorCollapsed(m_collapsed);
    Q_EMIT viewStateChanged();
}

void ClassicWindowModel::setInspectorSection(const QString &title, bool expanded)
{
    // The set holds collapsed titles, so `expanded` and `had` are opposites when nothing changes.
    // For a title not in the set, `had` is false; a call with `expanded` true then compares true
    // with true and returns without writing.
    const bool had = m_collapsed.contains(title);
    if (expanded == !had)
        return;
    if (expanded)
        m_collapsed.remove(title);
    else
        m_collapsed.insert(title);
    writeCollapsed();
}

QString ClassicWindowModel::icon(const QString &symbol) const
{
    return ClassicText::iconFor(symbol);
}

QString ClassicWindowModel::sectionAccessibleName(const QString &title) const
{
    return title + QStringLiteral(" section, ")
           + (m_collapsed.contains(title) ? QStringLiteral("collapsed") : QStringLiteral("expanded"));
}

// --- Lookups ----------------------------------------------------------------------------

std::optional<ProjectRecord> ClassicWindowModel::projectByKey(const QString &projectID) const
{
    // A result also proves that a model is set. `projectRemovable` and `openTerminalHere` rely on
    // this and use `m_model` without another test. The record is a copy, so it stays valid when
    // the project list changes.
    const auto id = Uuid::parse(projectID);
    if (!m_model || !id)
        return std::nullopt;
    for (const ProjectRecord &project : m_model->projects()) {
        if (project.id == *id)
            return project;
    }
    return std::nullopt;
}

// Looks through the sidebar's chats first and the pinned chats second, and returns a copy. A chat
// in neither gives nothing, so pinning and renaming do nothing for it, even if the conversation
// store that `chatListed` asks still has it.
std::optional<ChatThread> ClassicWindowModel::chatByKey(const QString &chatID) const
{
    const auto id = Uuid::parse(chatID);
    if (!m_model || !id)
        return std::nullopt;
    const SidebarThreads threads = m_model->sidebarThreads();
    for (auto it = threads.cbegin(); it != threads.cend(); ++it) {
        for (const ChatThread &chat : it.value()) {
            if (chat.id == *id)
                return chat;
        }
    }
    for (const ChatThread &chat : m_model->pinnedChats()) {
        if (chat.id == *id)
            return chat;
    }
    return std::nullopt;
}

// --- Sidebar ---------------------------------------------------------------------------

QList<ProjectRecord> ClassicWindowModel::visibleProjects() const
{
    // A project stays when it matches by itself or when at least one of its chats does. Filtering
    // a list of one project serves as the match test. The thread map is fetched once before the
    // loop instead of once per project.
    if (!m_model)
        return {};
    const QList<ProjectRecord> projects = m_model->projects();
    if (!ClassicText::isFiltering(m_sidebarSearch))
        return projects;
    const SidebarThreads threads = m_model->sidebarThreads();
    QList<ProjectRecord> shown;
    for (const ProjectRecord &project : projects) {
        if (!CorvelModel::filterProjects({ project }, m_sidebarSearch).isEmpty()
            || !CorvelModel::filterThreads(threads.value(project.id), m_sidebarSearch).isEmpty())
            shown.append(project);
    }
    return shown;
}

QList<ChatThread> ClassicWindowModel::visibleThreads(const ProjectRecord &project) const
{
    // When the project itself matches, all its chats are shown, so the user sees the whole
    // project. Otherwise only the matching chats remain: a project kept because one of its five
    // chats matches shows that one chat.
    if (!m_model)
        return {};
    const QList<ChatThread> chats = m_model->sidebarThreads().value(project.id);
    if (!ClassicText::isFiltering(m_sidebarSearch) || !CorvelModel::filterProjects({ project }, m_sidebarSearch).isEmpty())
        return chats;
    return CorvelModel::filterThreads(chats, m_sidebarSearch);
}

QList<ChatThread> ClassicWindowModel::visiblePinned() const
{
    if (!m_model)
        return {};
    return CorvelModel::filterThreads(m_model->pinnedChats(), m_sidebarSearch);
}

// The rows exist even without a model; only the badge depends on it. Three waiting items give the
// home row the badge "3" and the spoken text "3 items need attention", while zero items and the
// other destinations give empty strings.
QVariantList ClassicWindowModel::destinationRows() const
{
    const int needs = m_model ? int(m_model->needsAttentionItems().size()) : 0;
    QVariantList rows;
    for (const ClassicDestinationInfo &info : classicDestinations) {
        const QString title = QString::fromUtf8(info.title);
        const bool home = info.destination == SidebarDestination::home;
        rows.append(QVariantMap{
                { QStringLiteral("key"), ClassicSelection::of(info.destination).key() },
                { QStringLiteral("name"), rawValue(info.destination) },
                { QStringLiteral("title"), title },
                { QStringLiteral("symbol"), QString::fromUtf8(info.symbol) },
                { QStringLiteral("badge"), home && needs > 0 ? QString::number(needs) : QString() },
                { QStringLiteral("badgeName"),
                  home && needs > 0 ? QString::number(needs) + QStringLiteral(" items need attention") : QString() },
        });
    }
    return rows;
}

// Builds both the pinned and the ordinary row of a chat. Their `key` is the same, so one selection
// matches both when a pinned chat is also listed under its project. A model must be set: the two
// callers return early without one.
QVariantMap ClassicWindowModel::chatRow(const ChatThread &chat, bool pinnedRow) const
{
    const QList<ProjectRecord> projects = m_model->projects();
    const QString projectName = ClassicText::projectNameOfChat(chat, projects);
    const auto projectID = Uuid::parse(chat.projectID);
    // A chat whose project id is no UUID is not active. The result goes only into ordinary rows; a
    // pinned row reports false and leaves it out of its spoken name.
    const bool active = projectID && m_model->sidebarActiveThreadIDs().value(*projectID) == chat.id;
    QString accessible;
    if (pinnedRow)
        accessible = chat.title + QStringLiteral(", pinned chat in ") + projectName;
    else
        accessible = chat.title + QStringLiteral(", chat in ") + projectName + (active ? QStringLiteral(", active") : QString());
    return {
        { QStringLiteral("type"), pinnedRow ? QStringLiteral("pinned") : QStringLiteral("chat") },
        { QStringLiteral("key"), ClassicSelection::thread(chat.id).key() },
        { QStringLiteral("id"), chat.id.text() },
        { QStringLiteral("title"), chat.title },
        { QStringLiteral("subtitle"), pinnedRow ? projectName : QString() },
        { QStringLiteral("symbol"), pinnedRow || chat.pinned ? QStringLiteral("pin.fill") : QStringLiteral("bubble.left") },
        { QStringLiteral("pinned"), chat.pinned },
        { QStringLiteral("active"), !pinnedRow && active },
        { QStringLiteral("accessibleName"), accessible },
    };
}

QVariantList ClassicWindowModel::pinnedRows() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    for (const ChatThread &chat : visiblePinned())
        rows.append(chatRow(chat, true));
    return rows;
}

// The list is flat: each project row is followed directly by the rows of its visible chats, and
// `type` tells them apart. Two projects with two and no chats give project, chat, chat, project.
QVariantList ClassicWindowModel::projectRows() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    for (const ProjectRecord &project : visibleProjects()) {
        rows.append(QVariantMap{
                { QStringLiteral("type"), QStringLiteral("project") },
                { QStringLiteral("key"), ClassicSelection::project(project.id).key() },
                { QStringLiteral("id"), project.id.text() },
                { QStringLiteral("title"), project.displayName },
                { QStringLiteral("subtitle"), ClassicText::projectSubtitle(project) },
                { QStringLiteral("symbol"), project.gitRoot ? QStringLiteral("chevron.left.forwardslash.chevron.right")
                                                           : QStringLiteral("folder") },
                { QStringLiteral("accessibleName"), ClassicText::projectAccessibleName(project) },
        });
        for (const ChatThread &chat : visibleThreads(project))
            rows.append(chatRow(chat, false));
    }
    return rows;
}

// Testing the projects also covers their chats, since `visibleProjects` keeps a project for a
// single matching chat. The pinned chats are filtered separately and need their own test.
QString ClassicWindowModel::noMatchNote() const
{
    if (!ClassicText::isFiltering(m_sidebarSearch) || !visibleProjects().isEmpty() || !visiblePinned().isEmpty())
        return {};
    return ClassicText::noMatchNote(m_sidebarSearch);
}

bool ClassicWindowModel::newChatEnabled() const
{
    return m_model && m_model->selectedID().has_value();
}

// Asks the conversation store and not the sidebar's lists, so a chat that the sidebar does not
// show still counts.
bool ClassicWindowModel::chatListed(const QString &chatID) const
{
    const auto id = Uuid::parse(chatID);
    return m_model && id && m_model->conversationStore()->thread(*id).has_value();
}

// A running turn and one that is still starting are kept in different model values, so both are
// tested. The id can be dereferenced without a check because `chatListed` has already parsed the
// same text.
bool ClassicWindowModel::chatDeletable(const QString &chatID) const
{
    if (!chatListed(chatID))
        return false;
    const Uuid id = *Uuid::parse(chatID);
    if (m_model->liveTurnId() && m_model->liveTurnOrigin() && m_model->liveTurnOrigin()->threadID == id)
        return false;
    if (m_model->liveTurnStarting() && m_model->liveTurnStartingContext()
        && m_model->liveTurnStartingContext()->threadID == id)
        return false;
    return true;
}

// Applies the tests of `chatDeletable` to the project, so a turn in one of its chats blocks the
// whole project. It only answers the question: `removeProject` does not call it, and a refusal by
// the model is worded in `removeProjectTask`.
bool ClassicWindowModel::projectRemovable(const QString &projectID) const
{
    const auto project = projectByKey(projectID);
    if (!project)
        return false;
    if (m_model->liveTurnId() && m_model->liveTurnOrigin() && m_model->liveTurnOrigin()->projectID == project->id)
        return false;
    if (m_model->liveTurnStarting() && m_model->liveTurnStartingContext()
        && m_model->liveTurnStartingContext()->projectID == project->id)
        return false;
    return true;
}

// --- Columns -------------------------------------------------------------------------------

bool ClassicWindowModel::sidebarVisible() const
{
    return m_model && m_model->sidebarVisible();
}

void ClassicWindowModel::setSidebarVisible(bool visible)
{
    if (m_model)
        m_model->setSidebarVisible(visible);
}

QString ClassicWindowModel::sidebarHelp() const
{
    return sidebarVisible() ? QStringLiteral("Hide the sidebar") : QStringLiteral("Show the sidebar");
}

QString ClassicWindowModel::sidebarToggleName() const
{
    return sidebarVisible() ? QStringLiteral("Hide sidebar") : QStringLiteral("Show sidebar");
}

QString ClassicWindowModel::inspectorHelp() const
{
    return m_model && m_model->inspectorVisible() ? QStringLiteral("Hide the inspector") : QStringLiteral("Show the inspector");
}

QString ClassicWindowModel::inspectorToggleName() const
{
    return m_model && m_model->inspectorVisible() ? QStringLiteral("Hide inspector") : QStringLiteral("Show inspector");
}

// Decides from the selection, the user's wish, the window width and the stop control together. The
// toggle's name and help use the stored wish alone, so they need not agree with what this returns.
bool ClassicWindowModel::inspectorRuleShown() const
{
    if (!m_model)
        return false;
    return MainWindowLayout::inspectorShown(m_model->selected().has_value(), m_model->inspectorVisible(), m_windowWidth,
                                            stopControlShown());
}

// Needs a model; the two callers test for one before they ask.
bool ClassicWindowModel::stopControlShown() const
{
    // The chat's stop control takes room while a turn runs or a reply is
    // spoken aloud, so the inspector needs a wider window then.
    return m_model->liveTurnId().has_value() || m_model->talkSpeaking();
}

// Takes the view's report that the inspector opened or closed. An opening is stored at once, while
// a closing has to pass two tests before it overwrites the user's stored wish.
void ClassicWindowModel::applyInspectorPresented(bool presented)
{
    if (!m_model)
        return;
    if (presented) {
        m_model->setInspectorVisible(true);
        return;
    }
    // Without a selected project a closed inspector says nothing about what the user wants, so the
    // stored wish is kept for the next project.
    if (!m_model->selected())
        return;
    // A close is the user's choice only when there was room to show it.
    if (!MainWindowLayout::inspectorHasRoom(m_windowWidth, stopControlShown()))
        return;
    m_model->setInspectorVisible(false);
}

// --- Project detail and home ----------------------------------------------------------------

bool ClassicWindowModel::hasSelectedProject() const
{
    return m_model && m_model->selected().has_value();
}

QString ClassicWindowModel::selectedProjectName() const
{
    const auto project = m_model ? m_model->selected() : std::nullopt;
    return project ? project->displayName : QString();
}

QString ClassicWindowModel::restoreIssueDetail() const
{
    if (!m_model)
        return {};
    const auto issue = m_model->navigationRestoreIssue();
    return issue ? CorvelModel::navigationRestoreIssueDetail(*issue) : QString();
}

void ClassicWindowModel::dismissRestoreIssue()
{
    if (m_model)
        m_model->setNavigationRestoreIssue(std::nullopt);
}

QString ClassicWindowModel::homeGreeting() const
{
    return VudavHomeText::greeting(now().time().hour(), std::nullopt);
}

// The pattern is fixed, so the order month, day, year does not follow the locale; the month's name
// does. With an English locale the fifth of March 2024 reads "Mar 5, 2024".
QString ClassicWindowModel::homeDate() const
{
    return QLocale().toString(now().date(), QStringLiteral("MMM d, yyyy"));
}

// Shared by the "needs" and "recent" lists, so an item looks the same in both. The `id` is the
// text that `openAttention` parses back to find the item.
QVariantList ClassicWindowModel::attentionRowsOf(const QList<AttentionItem> &items) const
{
    QVariantList rows;
    for (const AttentionItem &item : items) {
        rows.append(QVariantMap{
                { QStringLiteral("id"), item.id.text() },
                { QStringLiteral("title"), item.title },
                { QStringLiteral("kindLabel"), ClassicText::attentionKindLabel(item.kind) },
                { QStringLiteral("symbol"), ClassicText::attentionKindSymbol(item.kind) },
                { QStringLiteral("dismissable"), ClassicText::attentionDismissable(item.kind) },
        });
    }
    return rows;
}

QVariantList ClassicWindowModel::homeNeedsRows() const
{
    return m_model ? attentionRowsOf(m_model->needsAttentionItems()) : QVariantList();
}

QVariantList ClassicWindowModel::homeRecentRows() const
{
    return m_model ? attentionRowsOf(m_model->recentActivityItems()) : QVariantList();
}

// Lists the model's projects whatever the sidebar search says. The clock is read once, so the
// latest-chat lines of all rows refer to the same moment.
QVariantList ClassicWindowModel::homeProjectRows() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    const SidebarThreads threads = m_model->sidebarThreads();
    const Date at = Date::fromQDateTime(now());
    for (const ProjectRecord &project : m_model->projects()) {
        const QString latest = ClassicText::latestChatLine(threads.value(project.id), at);
        rows.append(QVariantMap{
                { QStringLiteral("id"), project.id.text() },
                { QStringLiteral("title"), project.displayName },
                { QStringLiteral("subtitle"), ClassicText::projectSubtitle(project) },
                { QStringLiteral("latest"), latest },
                { QStringLiteral("accessibleName"), project.displayName + QStringLiteral(", ") + latest },
                { QStringLiteral("newChatHelp"), QStringLiteral("Start a new chat in ") + project.displayName },
        });
    }
    return rows;
}

// --- Navigation ------------------------------------------------------------------------------

void ClassicWindowModel::activate(const QString &selectionKey, const QString &origin)
{
    const auto selection = ClassicSelection::fromKey(selectionKey);
    if (!selection)
        return;
    activate(*selection, classicOriginFromName(origin).value_or(CommandOrigin::Sidebar));
}

void ClassicWindowModel::activate(const ClassicSelection &selection, CommandOrigin origin)
{
    m_work.start(activateTask(selection, origin));
}

// The arguments are taken by value because the coroutine goes on after its caller has returned.
// The highlight moves before the model has answered, so the click shows at once; the previous
// selection and destination are kept to undo it on failure. A plain destination needs no opening
// and ends early, even without a model.
QCoro::Task<void> ClassicWindowModel::activateTask(ClassicSelection selection, CommandOrigin origin)
{
    const std::optional<ClassicSelection> previousSelection = m_selection;
    const SidebarDestination previousDestination = m_destination;
    if (selection.kind == ClassicSelection::Kind::destination) {
        setSelectionAndDestination(selection, selection.destination);
        co_return;
    }
    setSelectionAndDestination(selection, SidebarDestination::projects);
    // Both objects can be deleted during the wait, and these pointers then become null. After each
    // wait `self` has to be tested before a member is touched.
    QPointer<ClassicWindowModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    const bool project = selection.kind == ClassicSelection::Kind::project;
    // `catchingFailure` hands an exception back as a value, so success and failure continue on the
    // same path after the wait.
    auto opening = catchingFailure(project ? model->select(selection.id, origin, Uuid::create())
                                                : model->openThreadID(selection.id, origin));
    const std::exception_ptr failure = (co_await opening).failure;
    if (!self || !failure)
        co_return;
    // Only the activation that still owns the highlight takes it back: a
    // later choice of the user stands even when this one failed.
    if (m_selection == selection && m_destination == SidebarDestination::projects) {
        m_selection = previousSelection;
        setDestination(previousDestination);
        Q_EMIT viewStateChanged();
    }
    // Shown even when the highlight was not taken back. If the user opens one chat, then another,
    // and the first fails, the second stays highlighted and the message still tells of the first.
    setErrorMessage((project ? QStringLiteral("Could not open project: ") : QStringLiteral("Could not open chat: "))
                    + VudavUserMessage::describe(failure));
}

// An id that is malformed or no longer among the attention items does nothing, so a click on an
// outdated row has no effect.
void ClassicWindowModel::openAttention(const QString &itemID)
{
    const auto id = Uuid::parse(itemID);
    if (!m_model || !id)
        return;
    for (const AttentionItem &item : m_model->attentionItems()) {
        if (item.id == *id) {
            openAttention(item);
            return;
        }
    }
}

void ClassicWindowModel::openAttention(const AttentionItem &item)
{
    m_work.start(openAttentionTask(item));
}

// The item is a copy, since the model's list may change during the wait. The order is: move the
// cursor, open the workspace, clear the request it left, set the highlight, and record the action
// last. A failed opening returns before the recording.
QCoro::Task<void> ClassicWindowModel::openAttentionTask(AttentionItem item)
{
    QPointer<ClassicWindowModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    // The cursor moves first, so the next press continues after this item
    // even when opening it fails.
    model->setLastAttentionCursor(item.id);
    auto opening = catchingFailure(model->openTaskWorkspace(item.projectID, item.threadID, CommandOrigin::Sidebar));
    const std::exception_ptr failure = (co_await opening).failure;
    if (!self || !model)
        co_return;
    if (failure) {
        setErrorMessage(QStringLiteral("Could not open attention item: ") + VudavUserMessage::describe(failure));
        co_return;
    }
    // The opening has shown the projects destination already; the request it
    // left must not take the project's highlight away afterwards.
    if (model->pendingDestinationRequest() == SidebarDestination::projects) {
        model->setPendingDestinationRequest(std::nullopt);
        m_seenDestinationRequest = std::nullopt;
    }
    // The project is highlighted, not the chat, even though the opening was also given the item's
    // chat.
    setSelectionAndDestination(ClassicSelection::project(item.projectID), SidebarDestination::projects);
    auto recording = model->run(action::OpenAttention{ item.id }, CommandOrigin::Sidebar, Uuid::create());
    co_await recording;
}

// Reached from `handleAppear` and from `noteModelChanges`. The route is cleared in the model
// before anything else, so it is acted on once. If the ledger still has the item, it opens like a
// click on its row; otherwise the route's project is selected, so the notification still leads
// somewhere.
void ClassicWindowModel::drainNotificationRoute(const std::optional<NotificationRouteRequest> &request)
{
    if (!request || !m_model)
        return;
    m_model->setPendingNotificationRoute(std::nullopt);
    m_seenRoute = std::nullopt;
    for (const AttentionItem &item : m_model->attentionLedger()) {
        if (item.id == request->attentionID) {
            openAttention(item);
            return;
        }
    }
    m_work.start(drainNotificationRouteTask(*request));
}

// The highlight moves only after the project was selected, so a failure has nothing to undo,
// unlike in `activateTask`.
QCoro::Task<void> ClassicWindowModel::drainNotificationRouteTask(NotificationRouteRequest request)
{
    QPointer<ClassicWindowModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    auto selecting = catchingFailure(model->select(request.projectID, CommandOrigin::Sidebar, Uuid::create()));
    const std::exception_ptr failure = (co_await selecting).failure;
    if (!self)
        co_return;
    if (failure) {
        setErrorMessage(QStringLiteral("Could not open notification target: ") + VudavUserMessage::describe(failure));
        co_return;
    }
    setSelectionAndDestination(ClassicSelection::project(request.projectID), SidebarDestination::projects);
}

// Clears the request in the model and the seen value together, so the clearing does not look like
// a new request on the next pass. The destination itself takes the highlight, replacing a
// highlighted project or chat.
void ClassicWindowModel::drainDestinationRequest(const std::optional<SidebarDestination> &request)
{
    if (!request || !m_model)
        return;
    if (m_model->pendingDestinationRequest())
        m_model->setPendingDestinationRequest(std::nullopt);
    m_seenDestinationRequest = std::nullopt;
    setSelectionAndDestination(ClassicSelection::of(*request), *request);
}

// Runs after each successful reload but acts only once. Without the flag a later reload would
// throw the user back to the remembered place. The destination comes first because the choice of
// highlight further down depends on it.
void ClassicWindowModel::applyRestoredNavigation()
{
    if (m_didRestoreNavigation || !m_model)
        return;
    m_didRestoreNavigation = true;
    if (const auto restored = m_model->restoredDestination())
        setSelectionAndDestination(ClassicSelection::of(*restored), *restored);
    if (const auto collapsed = m_model->restoredInspectorCollapsed()) {
        m_collapsed = *collapsed;
        writeCollapsed();
    }
    // Under projects a more exact highlight is preferred: the active chat, else the selected
    // project. With neither, the highlight stays as it was.
    if (m_destination == SidebarDestination::projects) {
        if (const auto chat = m_model->activeChatID())
            m_selection = ClassicSelection::thread(*chat);
        else if (const auto project = m_model->selectedID())
            m_selection = ClassicSelection::project(*project);
    }
    Q_EMIT viewStateChanged();
}

// `setModelObject` notes a route that is already waiting as seen, so `noteModelChanges` does not
// act on it. This call is what takes such a route once the window is there.
void ClassicWindowModel::handleAppear()
{
    if (!m_model)
        return;
    if (!m_model->hasOnboarded())
        setShowingOnboarding(true);
    // The notification delegate belongs to the application, which installs
    // it at start-up; a route it left is taken here.
    drainNotificationRoute(m_model->pendingNotificationRoute());
}

void ClassicWindowModel::reloadProjects()
{
    m_work.start(reloadProjectsTask());
}

// The remembered navigation is applied only after the reload has succeeded. A failure leaves the
// once-only flag unset, so the next successful reload still restores it.
QCoro::Task<void> ClassicWindowModel::reloadProjectsTask()
{
    QPointer<ClassicWindowModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    auto reloading = catchingFailure(model->reload());
    const std::exception_ptr failure = (co_await reloading).failure;
    if (!self)
        co_return;
    if (failure) {
        setErrorMessage(QStringLiteral("Could not load projects: ") + VudavUserMessage::describe(failure));
        co_return;
    }
    applyRestoredNavigation();
}

// Only asks for the panel by signal and leaves the highlight alone; the chosen folder is taken by
// `addFolder`.
void ClassicWindowModel::openFolderPanel()
{
    setDestination(SidebarDestination::projects);
    Q_EMIT folderPanelRequested();
}

void ClassicWindowModel::addFolder(const QUrl &folder)
{
    if (!folder.isLocalFile())
        return;
    m_work.start(addFolderTask(folder.toLocalFile()));
}

// The added record is needed afterwards, so the result is awaited in a try block instead of
// through `catchingFailure`. Selecting the project is a task of its own, so a failure there is
// reported as an opening error and not as a failed add.
QCoro::Task<void> ClassicWindowModel::addFolderTask(QString path)
{
    QPointer<ClassicWindowModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    auto adding = model->addProject(files::folderNameWithoutExtension(path), path, CommandOrigin::Toolbar, Uuid::create());
    try {
        const ProjectRecord added = co_await adding;
        if (self)
            activate(ClassicSelection::project(added.id), CommandOrigin::Toolbar);
    } catch (...) {
        if (self)
            setErrorMessage(QStringLiteral("Could not add project: ") + VudavUserMessage::describe(std::current_exception()));
    }
}

void ClassicWindowModel::dropFolders(const QList<QUrl> &urls)
{
    m_work.start(dropTask(urls));
}

// Folders are added one after another, each one waited for. Remote addresses, files and missing
// paths are skipped without a message. Dropping folder A, a text file and folder B adds A, skips
// the file, adds B and leaves B highlighted.
QCoro::Task<void> ClassicWindowModel::dropTask(QList<QUrl> urls)
{
    QPointer<ClassicWindowModel> self(this);
    for (const QUrl &url : urls) {
        // Tested on every pass because the waits at the end of the previous pass may have outlived
        // this object. `self` has to come first, as reading `m_model` already touches the object.
        if (!self || !m_model)
            co_return;
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        if (!info.exists() || !info.isDir())
            continue;
        QPointer<CorvelModel> model = m_model;
        auto adding = model->addProject(files::folderNameWithoutExtension(path), path, CommandOrigin::Toolbar, Uuid::create());
        try {
            const ProjectRecord added = co_await adding;
            if (!self)
                co_return;
            // Each folder is selected as it lands; the last one stays selected.
            auto selecting = activateTask(ClassicSelection::project(added.id), CommandOrigin::Sidebar);
            co_await selecting;
        } catch (...) {
            // One failed folder does not stop the loop. A later failure replaces the message, so
            // the last one is what the user reads.
            if (self)
                setErrorMessage(QStringLiteral("Could not add dropped folder: ")
                                + VudavUserMessage::describe(std::current_exception()));
        }
    }
}

// --- Project and chat commands ---------------------------------------------------------------

void ClassicWindowModel::newChatInProject(const QString &projectID)
{
    if (const auto id = Uuid::parse(projectID))
        m_work.start(newChatInProjectTask(*id));
}

// `newChat` takes no project, so the project has to be selected in the model first. If that fails,
// no chat is started, as it could land in another project. Both failures share one message, and
// the highlight stays on the project either way.
QCoro::Task<void> ClassicWindowModel::newChatInProjectTask(ProjectID id)
{
    setSelectionAndDestination(ClassicSelection::project(id), SidebarDestination::projects);
    QPointer<ClassicWindowModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    auto selecting = catchingFailure(model->select(id, CommandOrigin::Sidebar, Uuid::create()));
    std::exception_ptr failure = (co_await selecting).failure;
    if (!failure && model) {
        auto starting = catchingFailure(model->newChat(CommandOrigin::Sidebar, Uuid::create()));
        failure = (co_await starting).failure;
    }
    if (self && failure)
        setErrorMessage(QStringLiteral("Could not start chat: ") + VudavUserMessage::describe(failure));
}

// Returns silently on success. An empty root skips the attempt, and so does a missing reveal
// service; both end in the error below.
void ClassicWindowModel::revealProject(const QString &projectID)
{
    const auto project = projectByKey(projectID);
    if (!project)
        return;
    if (!project->canonicalRoot.isEmpty() && m_services.reveal && m_services.reveal(project->canonicalRoot, true))
        return;
    // A folder on disk that did not show is the desktop's failure, not the folder's.
    const bool onDisk = !project->canonicalRoot.isEmpty() && QFileInfo(project->canonicalRoot).isDir();
    setErrorMessage(QStringLiteral("Could not reveal ") + project->displayName
                    + (onDisk ? QStringLiteral(" \u2014 no app on this desktop could show its folder.")
                              : QStringLiteral(" \u2014 its folder is missing.")));
}

void ClassicWindowModel::openTerminalHere(const QString &projectID)
{
    const auto project = projectByKey(projectID);
    if (!project)
        return;
    if (!m_model->openTerminalHere(project->id))
        setErrorMessage(QStringLiteral("Could not open the terminal at ") + project->displayName
                        + QStringLiteral(". Check that the folder exists and that a terminal is installed."));
}

void ClassicWindowModel::copyProjectPath(const QString &projectID)
{
    if (const auto project = projectByKey(projectID); project && m_services.copyText)
        m_services.copyText(project->canonicalRoot);
}

// The set id is what marks a rename as open, and the name is the editable draft, which starts with
// the current one.
void ClassicWindowModel::beginRenameProject(const QString &projectID)
{
    const auto project = projectByKey(projectID);
    if (!project)
        return;
    m_renamingID = project->id;
    m_renamingName = project->displayName;
    Q_EMIT viewStateChanged();
}

void ClassicWindowModel::cancelRenameProject()
{
    m_renamingID.reset();
    Q_EMIT viewStateChanged();
}

// A blank name returns before the id is cleared, so the rename stays open for another try.
// Otherwise the id is cleared before the work starts, and a second confirmation finds nothing to
// do.
void ClassicWindowModel::renameProject()
{
    if (!m_renamingID || m_renamingName.trimmed().isEmpty())
        return;
    const ProjectID id = *m_renamingID;
    m_renamingID.reset();
    Q_EMIT viewStateChanged();
    // The store trims the name; it goes as typed.
    m_work.start(renameProjectTask(id, m_renamingName));
}

QCoro::Task<void> ClassicWindowModel::renameProjectTask(ProjectID id, QString name)
{
    QPointer<ClassicWindowModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    auto renaming = catchingFailure(model->renameProject(id, name, CommandOrigin::Sidebar, Uuid::create()));
    const std::exception_ptr failure = (co_await renaming).failure;
    if (self && failure)
        setErrorMessage(QStringLiteral("Could not rename project: ") + VudavUserMessage::describe(failure));
}

void ClassicWindowModel::removeProject(const QString &projectID)
{
    if (const auto project = projectByKey(projectID))
        m_work.start(removeProjectTask(*project));
}

// Works on a copy of the record, which stays usable after the model has dropped the project.
QCoro::Task<void> ClassicWindowModel::removeProjectTask(ProjectRecord project)
{
    QPointer<ClassicWindowModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    // Taken before the wait: the model drops these chats while removing.
    QSet<Uuid> chats;
    for (const ChatThread &chat : model->sidebarThreads().value(project.id))
        chats.insert(chat.id);
    auto removing = catchingFailure(model->confirmAndRemoveProject(project));
    const std::exception_ptr failure = (co_await removing).failure;
    if (!self || !model)
        co_return;
    if (failure) {
        if (classicIsLiveTurnError(failure, LiveTurnError::Kind::removeDuringLiveTurn))
            setErrorMessage(QStringLiteral(
                    "A turn is starting or running in this project \u2014 stop it or wait for it to settle first."));
        else
            setErrorMessage(QStringLiteral("Cannot remove: ") + VudavUserMessage::describe(failure));
        co_return;
    }
    // Declining the confirmation is not a failure, so the outcome has to be read from the project
    // list: a project that is still there was kept, and the highlight must not move.
    bool stillListed = false;
    for (const ProjectRecord &p : model->projects())
        stillListed = stillListed || p.id == project.id;
    if (stillListed || !m_selection)
        co_return; // declined
    // The highlight falls back to the projects destination only if it stood on the removed project
    // or on one of the chats noted before the wait. If the user has moved elsewhere meanwhile,
    // that choice stands.
    if ((m_selection->kind == ClassicSelection::Kind::project && m_selection->id == project.id)
        || (m_selection->kind == ClassicSelection::Kind::thread && chats.contains(m_selection->id))) {
        m_selection = ClassicSelection::of(SidebarDestination::projects);
        Q_EMIT viewStateChanged();
    }
}

void ClassicWindowModel::openChat(const QString &chatID)
{
    if (const auto id = Uuid::parse(chatID))
        activate(ClassicSelection::thread(*id), CommandOrigin::Sidebar);
}

// Reads the current state and sends the wanted one, so the task carries a definite target and not
// a request to flip whatever it finds later.
void ClassicWindowModel::togglePin(const QString &chatID)
{
    if (const auto chat = chatByKey(chatID))
        m_work.start(setPinTask(chat->id, !chat->pinned));
}

QCoro::Task<void> ClassicWindowModel::setPinTask(Uuid id, bool pinned)
{
    QPointer<ClassicWindowModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    auto pinning = catchingFailure(model->setChatPin(id, pinned, CommandOrigin::Sidebar, Uuid::create()));
    const std::exception_ptr failure = (co_await pinning).failure;
    if (self && failure)
        setErrorMessage(QStringLiteral("Could not change pin: ") + VudavUserMessage::describe(failure));
}

void ClassicWindowModel::beginRenameChat(const QString &chatID)
{
    const auto chat = chatByKey(chatID);
    if (!chat)
        return;
    m_renamingChatID = chat->id;
    m_renamingChatTitle = chat->title;
    Q_EMIT viewStateChanged();
}

void ClassicWindowModel::cancelRenameChat()
{
    m_renamingChatID.reset();
    Q_EMIT viewStateChanged();
}

// Follows `renameProject`: a blank title keeps the rename open, and the id is cleared before the
// task starts so that it runs once.
void ClassicWindowModel::renameChat()
{
    if (!m_renamingChatID || m_renamingChatTitle.trimmed().isEmpty())
        return;
    const Uuid id = *m_renamingChatID;
    m_renamingChatID.reset();
    Q_EMIT viewStateChanged();
    m_work.start(renameChatTask(id, m_renamingChatTitle));
}

QCoro::Task<void> ClassicWindowModel::renameChatTask(Uuid id, QString title)
{
    QPointer<ClassicWindowModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    auto renaming = catchingFailure(model->renameChat(id, title, CommandOrigin::Sidebar, Uuid::create()));
    const std::exception_ptr failure = (co_await renaming).failure;
    if (self && failure)
        setErrorMessage(QStringLiteral("Could not rename chat: ") + VudavUserMessage::describe(failure));
}

void ClassicWindowModel::copyTranscript(const QString &chatID)
{
    const auto id = Uuid::parse(chatID);
    if (m_model && id && m_services.copyText)
        m_services.copyText(m_model->chatTranscriptText(*id));
}

// Only notes which chat is meant and lets the view ask. Nothing is deleted until `deleteChat`
// runs, and `cancelDeleteChat` drops the note.
void ClassicWindowModel::beginDeleteChat(const QString &chatID)
{
    if (const auto id = Uuid::parse(chatID)) {
        m_deletingChatID = *id;
        Q_EMIT viewStateChanged();
    }
}

void ClassicWindowModel::cancelDeleteChat()
{
    m_deletingChatID.reset();
    Q_EMIT viewStateChanged();
}

// The id is copied and cleared before the task starts, so confirming twice deletes once.
void ClassicWindowModel::deleteChat()
{
    if (!m_deletingChatID)
        return;
    const Uuid id = *m_deletingChatID;
    m_deletingChatID.reset();
    Q_EMIT viewStateChanged();
    m_work.start(deleteChatTask(id));
}

QCoro::Task<void> ClassicWindowModel::deleteChatTask(Uuid id)
{
    QPointer<ClassicWindowModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    auto deleting = catchingFailure(model->deleteChat(id, CommandOrigin::Sidebar, Uuid::create()));
    const std::exception_ptr failure = (co_await deleting).failure;
    if (!self)
        co_return;
    // The selection is compared after the wait, not before it. Only a highlight that still points
    // at the deleted chat falls back to projects.
    if (!failure) {
        if (m_selection && *m_selection == ClassicSelection::thread(id)) {
            m_selection = ClassicSelection::of(SidebarDestination::projects);
            Q_EMIT viewStateChanged();
        }
        co_return;
    }
    // A running turn can be stopped by the user, while a starting one has to settle first, so the
    // two refusals get their own advice. Other failures use the general wording.
    if (classicIsLiveTurnError(failure, LiveTurnError::Kind::deleteDuringLiveTurn))
        setErrorMessage(QStringLiteral("Stop the running turn in this chat first \u2014 deleting now would strand it."));
    else if (classicIsLiveTurnError(failure, LiveTurnError::Kind::deleteDuringStartingTurn))
        setErrorMessage(QStringLiteral("A turn is starting in this chat \u2014 wait for it to settle, then delete."));
    else
        setErrorMessage(QStringLiteral("Could not delete chat: ") + VudavUserMessage::describe(failure));
}

// --- Menu commands -----------------------------------------------------------------------------

void ClassicWindowModel::menuNewChat()
{
    // The command carries no project, so it depends on the model's selected one and says so when
    // there is none.
    if (!m_model || !m_model->selectedID()) {
        setErrorMessage(QStringLiteral("Select a project first \u2014 chats belong to a project."));
        return;
    }
    m_work.start(menuNewChatTask());
}

// The new chat is needed for the highlight, hence the try block. Here the highlight goes to the
// chat itself, while `newChatInProjectTask` leaves it on the project.
QCoro::Task<void> ClassicWindowModel::menuNewChatTask()
{
    QPointer<ClassicWindowModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    auto starting = model->newChat(CommandOrigin::Menu, Uuid::create());
    try {
        const ChatThread chat = co_await starting;
        if (self)
            setSelectionAndDestination(ClassicSelection::thread(chat.id), SidebarDestination::projects);
    } catch (...) {
        if (self)
            setErrorMessage(QStringLiteral("Could not start chat: ") + VudavUserMessage::describe(std::current_exception()));
    }
}

void ClassicWindowModel::openReviewFromMenu()
{
    if (!m_model || !m_model->currentSnapshot()) {
        setErrorMessage(QStringLiteral("Nothing to review \u2014 capture a snapshot first."));
        return;
    }
    setShowingReview(true);
}

void ClassicWindowModel::runChecksFromMenu()
{
    m_work.start(runChecksTask());
}

// Looks only at whether the call failed. What the checks found is not read here.
QCoro::Task<void> ClassicWindowModel::runChecksTask()
{
    QPointer<ClassicWindowModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    auto running = catchingFailure(model->runVerification(CommandOrigin::Menu, Uuid::create(), 600));
    const std::exception_ptr failure = (co_await running).failure;
    if (self && failure)
        setErrorMessage(QStringLiteral("Checks refused: ") + VudavUserMessage::describe(failure));
}

// Asks for the item after the last cursor, and `openAttentionTask` then moves the cursor to it.
// Repeated presses therefore walk through the items instead of opening the same one again.
void ClassicWindowModel::openNextAttention()
{
    if (!m_model)
        return;
    const auto next = m_model->nextAttention(m_model->lastAttentionCursor());
    if (!next) {
        setErrorMessage(QStringLiteral("Nothing needs attention."));
        return;
    }
    openAttention(*next);
}

// The menu passes 1 for the next chat and -1 for the previous one. When the model names no
// neighbour, nothing happens and no message is shown.
void ClassicWindowModel::stepChat(int step)
{
    if (!m_model)
        return;
    if (const auto chat = m_model->adjacentChatID(step))
        activate(ClassicSelection::thread(*chat), CommandOrigin::Menu);
}

void ClassicWindowModel::toggleSidebar()
{
    if (m_model)
        m_model->toggleSidebarVisible();
}

void ClassicWindowModel::toggleInspector()
{
    if (m_model)
        m_model->toggleInspectorVisible();
}

// The model's own layout is reset first and the default collapsed set is written afterwards, so
// the defaults are what the model holds in the end.
void ClassicWindowModel::resetLayout()
{
    if (!m_model)
        return;
    m_model->resetWorkspaceLayout();
    m_collapsed = QSet<QString>(defaultCollapsedSections.cbegin(), defaultCollapsedSections.cend());
    writeCollapsed();
}

// The earlier connection is cut first, so calling this twice does not run each menu command twice.
// The change signal is sent only when the center is a different one. The notification's extra
// value is not passed on.
void ClassicWindowModel::listenTo(AppNotificationCenter &center)
{
    disconnect(m_menuConnection);
    m_menuConnection = connect(&center, &AppNotificationCenter::posted, this,
                               [this](AppNotification notification, const QVariant &) { receive(notification); });
    if (m_menuCenter != &center) {
        m_menuCenter = &center;
        Q_EMIT menuCenterChanged();
    }
}

void ClassicWindowModel::listenToMenus()
{
    listenTo(AppNotificationCenter::defaultCenter());
}

QObject *ClassicWindowModel::menuCenter() const
{
    return m_menuCenter.data();
}

// Revealing and removing act on the project selected at the moment the command arrives, and do
// nothing without one. Notifications not listed here are ignored, since the center may carry
// others.
void ClassicWindowModel::receive(AppNotification notification)
{
    switch (notification) {
    case AppNotification::corvelOpenProject: openFolderPanel(); break;
    case AppNotification::corvelToggleSidebar: toggleSidebar(); break;
    case AppNotification::corvelToggleInspector: toggleInspector(); break;
    case AppNotification::corvelResetLayout: resetLayout(); break;
    case AppNotification::corvelNewChat: menuNewChat(); break;
    case AppNotification::corvelRevealProject:
        if (const auto project = m_model ? m_model->selected() : std::nullopt)
            revealProject(project->id.text());
        break;
    case AppNotification::corvelRemoveProject:
        if (const auto project = m_model ? m_model->selected() : std::nullopt)
            m_work.start(removeProjectTask(*project));
        break;
    case AppNotification::corvelOpenReview: openReviewFromMenu(); break;
    case AppNotification::corvelRunChecks: runChecksFromMenu(); break;
    case AppNotification::corvelFocusSearch: setSearchFocused(true); break;
    case AppNotification::corvelNextAttention: openNextAttention(); break;
    case AppNotification::corvelNextChat: stepChat(1); break;
    case AppNotification::corvelPreviousChat: stepChat(-1); break;
    default: break;
    }
}

} // namespace corvel
