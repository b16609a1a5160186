#pragma once

#include "core/command/AppCommand.h"
#include "core/conversation/ChatThread.h"
#include "core/records/AttentionQueue.h"
#include "core/records/ProjectRecord.h"
#include "model/CorvelModel.h"
#include "model/ObservationRegistrar.h"
#include "model/projects/NavigationRecords.h"

#include "model/DetachedTasks.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace corvel {

class AppNotificationCenter;
enum class AppNotification;
class CorvelModel;

// The highlighted row of the classic sidebar: a destination, a project or a chat.
struct ClassicSelection
{
    enum class Kind { destination, project, thread };
    Kind kind = Kind::destination;
    SidebarDestination destination = SidebarDestination::projects;
    Uuid id;

    static ClassicSelection of(SidebarDestination d) { return { Kind::destination, d, {} }; }
    static ClassicSelection project(const ProjectID &id) { return { Kind::project, SidebarDestination::projects, id }; }
    static ClassicSelection thread(const Uuid &id) { return { Kind::thread, SidebarDestination::projects, id }; }
    // "destination/home", "project/<UUID>", "thread/<UUID>".
    QString key() const;
    static std::optional<ClassicSelection> fromKey(const QString &key);
    friend bool operator==(const ClassicSelection &a, const ClassicSelection &b)
    {
        return a.kind == b.kind && (a.kind == Kind::destination ? a.destination == b.destination : a.id == b.id);
    }
};

/**
 * The classic window layout: its view state (selection, destination, error
 * alert, dialogs, collapsed inspector groups), its navigation and the
 * commands of its sidebar, menus and home view. Every model call gets a new
 * command id; a failure becomes one sentence in errorMessage.
 *
 * One instance per window; it starts afresh with the window. Main thread only.
 */
class ClassicWindowModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    Q_PROPERTY(QString destination READ destinationName NOTIFY destinationChanged)
    Q_PROPERTY(QString sidebarSelection READ sidebarSelectionKey NOTIFY viewStateChanged)
    Q_PROPERTY(QString errorMessage READ errorText NOTIFY viewStateChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY viewStateChanged)
    Q_PROPERTY(double windowWidth READ windowWidthValue WRITE setWindowWidth NOTIFY viewStateChanged)
    Q_PROPERTY(bool dropTargeted READ dropTargeted WRITE setDropTargeted NOTIFY viewStateChanged)
    Q_PROPERTY(bool showingReview READ showingReview WRITE setShowingReview NOTIFY viewStateChanged)
    Q_PROPERTY(bool showingOnboarding READ showingOnboarding WRITE setShowingOnboarding NOTIFY viewStateChanged)
    Q_PROPERTY(bool renamingProject READ renamingProject NOTIFY viewStateChanged)
    Q_PROPERTY(QString renamingName READ renamingName WRITE setRenamingName NOTIFY viewStateChanged)
    Q_PROPERTY(bool renamingChat READ renamingChat NOTIFY viewStateChanged)
    Q_PROPERTY(QString renamingChatTitle READ renamingChatTitle WRITE setRenamingChatTitle NOTIFY viewStateChanged)
    Q_PROPERTY(bool deletingChat READ deletingChat NOTIFY viewStateChanged)
    Q_PROPERTY(bool renameProjectEnabled READ renameProjectEnabled NOTIFY viewStateChanged)
    Q_PROPERTY(bool renameChatEnabled READ renameChatEnabled NOTIFY viewStateChanged)
    Q_PROPERTY(QString sidebarSearch READ sidebarSearch WRITE setSidebarSearch NOTIFY viewStateChanged)
    Q_PROPERTY(bool searchFocused READ searchFocused WRITE setSearchFocused NOTIFY searchFocusedChanged)
    Q_PROPERTY(QStringList collapsedSections READ collapsedSections NOTIFY viewStateChanged)

    // Sidebar
    Q_PROPERTY(QVariantList destinationRows READ destinationRows NOTIFY changed)
    Q_PROPERTY(QVariantList pinnedRows READ pinnedRows NOTIFY changed)
    Q_PROPERTY(QVariantList projectRows READ projectRows NOTIFY changed)
    Q_PROPERTY(QString noMatchNote READ noMatchNote NOTIFY changed)
    Q_PROPERTY(bool newChatEnabled READ newChatEnabled NOTIFY changed)
    // Toolbar and columns
    Q_PROPERTY(bool sidebarVisible READ sidebarVisible WRITE setSidebarVisible NOTIFY changed)
    Q_PROPERTY(QString sidebarHelp READ sidebarHelp NOTIFY changed)
    Q_PROPERTY(QString sidebarToggleName READ sidebarToggleName NOTIFY changed)
    Q_PROPERTY(QString inspectorHelp READ inspectorHelp NOTIFY changed)
    Q_PROPERTY(QString inspectorToggleName READ inspectorToggleName NOTIFY changed)
    Q_PROPERTY(bool inspectorShown READ inspectorRuleShown NOTIFY changed)
    // Project detail
    Q_PROPERTY(bool hasSelectedProject READ hasSelectedProject NOTIFY changed)
    Q_PROPERTY(QString selectedProjectName READ selectedProjectName NOTIFY changed)
    Q_PROPERTY(QString restoreIssueDetail READ restoreIssueDetail NOTIFY changed)
    /** @brief The notification centre of the window's commands, for the screens it shows. */
    Q_PROPERTY(QObject *menuCenter READ menuCenter NOTIFY menuCenterChanged)
    // Home
    Q_PROPERTY(QString homeGreeting READ homeGreeting NOTIFY changed)
    Q_PROPERTY(QString homeDate READ homeDate NOTIFY changed)
    Q_PROPERTY(QVariantList homeNeedsRows READ homeNeedsRows NOTIFY changed)
    Q_PROPERTY(QVariantList homeRecentRows READ homeRecentRows NOTIFY changed)
    Q_PROPERTY(QVariantList homeProjectRows READ homeProjectRows NOTIFY changed)

public:
    // What the window hands to the desktop; tests give their own.
    struct Services
    {
        // Shows the item in the file manager (its parent folder when missing
        // and asked to); false when neither could be shown.
        std::function<bool(const QString &path, bool openParentWhenMissing)> reveal;
        std::function<void(const QString &text)> copyText;
        std::function<QDateTime()> now;
    };
    static Services defaultServices();

    static const QStringList defaultCollapsedSections;

    explicit ClassicWindowModel(QObject *parent = nullptr);
    explicit ClassicWindowModel(Services services, QObject *parent = nullptr);
    // Waits for nothing: see finishWork().
    ~ClassicWindowModel() override;

    // Lets the work started here end (within a bound), then stops following
    // the model and the menus. Whoever tears the window's scene down calls it
    // first, while the scene still stands: the waiting runs the event loop,
    // which must not happen while Qt Quick is half way through deleting the
    // window. A quit calls it by itself, so saves still under way land.
    void finishWork();
    // Work started here that has not ended yet.
    int runningWork() const { return m_work.running(); }

    QObject *modelObject() const;
    void setModelObject(QObject *model);
    CorvelModel *model() const { return m_model; }
    const Services &services() const { return m_services; }

    // --- View state -------------------------------------------------------------
    SidebarDestination destination() const { return m_destination; }
    QString destinationName() const;
    const std::optional<ClassicSelection> &selection() const { return m_selection; }
    QString sidebarSelectionKey() const { return m_selection ? m_selection->key() : QString(); }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    QString errorText() const { return m_errorMessage.value_or(QString()); }
    bool hasError() const { return m_errorMessage.has_value(); }
    void setErrorMessage(const std::optional<QString> &text);
    std::optional<double> windowWidth() const { return m_windowWidth; }
    double windowWidthValue() const { return m_windowWidth.value_or(0); }
    void setWindowWidth(double width);
    bool dropTargeted() const { return m_dropTargeted; }
    void setDropTargeted(bool on);
    bool showingReview() const { return m_showingReview; }
    void setShowingReview(bool on);
    bool showingOnboarding() const { return m_showingOnboarding; }
    void setShowingOnboarding(bool on);
    bool renamingProject() const { return m_renamingID.has_value(); }
    const std::optional<ProjectID> &renamingID() const { return m_renamingID; }
    QString renamingName() const { return m_renamingName; }
    void setRenamingName(const QString &name);
    bool renamingChat() const { return m_renamingChatID.has_value(); }
    const std::optional<Uuid> &renamingChatID() const { return m_renamingChatID; }
    QString renamingChatTitle() const { return m_renamingChatTitle; }
    void setRenamingChatTitle(const QString &title);
    bool deletingChat() const { return m_deletingChatID.has_value(); }
    bool renameProjectEnabled() const { return !m_renamingName.trimmed().isEmpty(); }
    bool renameChatEnabled() const { return !m_renamingChatTitle.trimmed().isEmpty(); }
    const std::optional<Uuid> &deletingChatID() const { return m_deletingChatID; }
    QString sidebarSearch() const { return m_sidebarSearch; }
    void setSidebarSearch(const QString &text);
    bool searchFocused() const { return m_searchFocused; }
    void setSearchFocused(bool on);
    QStringList collapsedSections() const;
    const QSet<QString> &collapsedSet() const { return m_collapsed; }
    bool didRestoreNavigation() const { return m_didRestoreNavigation; }

    // --- Sidebar --------------------------------------------------------------------
    QList<ProjectRecord> visibleProjects() const;
    QList<ChatThread> visibleThreads(const ProjectRecord &project) const;
    QList<ChatThread> visiblePinned() const;
    QVariantList destinationRows() const;
    QVariantList pinnedRows() const;
    QVariantList projectRows() const;
    QString noMatchNote() const;
    bool newChatEnabled() const;
    Q_INVOKABLE bool chatListed(const QString &chatID) const;
    Q_INVOKABLE bool chatDeletable(const QString &chatID) const;
    Q_INVOKABLE bool projectRemovable(const QString &projectID) const;

    // --- Columns ----------------------------------------------------------------------
    bool sidebarVisible() const;
    void setSidebarVisible(bool visible);
    QString sidebarHelp() const;
    QString sidebarToggleName() const;
    QString inspectorHelp() const;
    QString inspectorToggleName() const;
    bool inspectorRuleShown() const;
    Q_INVOKABLE void applyInspectorPresented(bool presented);

    // --- Project detail and home -------------------------------------------------------
    bool hasSelectedProject() const;
    QString selectedProjectName() const;
    QString restoreIssueDetail() const;
    Q_INVOKABLE void dismissRestoreIssue();
    QString homeGreeting() const;
    QString homeDate() const;
    QVariantList homeNeedsRows() const;
    QVariantList homeRecentRows() const;
    QVariantList homeProjectRows() const;

    // --- Navigation -------------------------------------------------------------------
    Q_INVOKABLE void activate(const QString &selectionKey, const QString &origin = QStringLiteral("sidebar"));
    void activate(const ClassicSelection &selection, CommandOrigin origin);
    QCoro::Task<void> activateTask(ClassicSelection selection, CommandOrigin origin);
    Q_INVOKABLE void openAttention(const QString &itemID);
    void openAttention(const AttentionItem &item);
    QCoro::Task<void> openAttentionTask(AttentionItem item);
    void drainNotificationRoute(const std::optional<NotificationRouteRequest> &request);
    QCoro::Task<void> drainNotificationRouteTask(NotificationRouteRequest request);
    void drainDestinationRequest(const std::optional<SidebarDestination> &request);
    Q_INVOKABLE void applyRestoredNavigation();
    Q_INVOKABLE void handleAppear();
    Q_INVOKABLE void reloadProjects();
    QCoro::Task<void> reloadProjectsTask();
    // Shows the projects destination, then asks for the folder panel; the
    // sidebar's highlight stays where it is, whatever the panel's outcome.
    Q_INVOKABLE void openFolderPanel();
    // The add-folder panel's outcome: a chosen folder is added and selected.
    Q_INVOKABLE void addFolder(const QUrl &folder);
    QCoro::Task<void> addFolderTask(QString path);
    Q_INVOKABLE void dropFolders(const QList<QUrl> &urls);
    QCoro::Task<void> dropTask(QList<QUrl> urls);
    Q_INVOKABLE void setInspectorSection(const QString &title, bool expanded);
    Q_INVOKABLE bool sectionCollapsed(const QString &title) const { return m_collapsed.contains(title); }
    Q_INVOKABLE QString sectionAccessibleName(const QString &title) const;
    Q_INVOKABLE void dismissError() { setErrorMessage(std::nullopt); }
    Q_INVOKABLE QString icon(const QString &symbol) const;

    // --- Project and chat commands ----------------------------------------------------
    Q_INVOKABLE void newChatInProject(const QString &projectID);
    QCoro::Task<void> newChatInProjectTask(ProjectID id);
    Q_INVOKABLE void revealProject(const QString &projectID);
    Q_INVOKABLE void openTerminalHere(const QString &projectID);
    Q_INVOKABLE void copyProjectPath(const QString &projectID);
    Q_INVOKABLE void beginRenameProject(const QString &projectID);
    Q_INVOKABLE void cancelRenameProject();
    Q_INVOKABLE void renameProject();
    QCoro::Task<void> renameProjectTask(ProjectID id, QString name);
    // Asks first through the model's removal confirmation, as the live
    // screens do; the selection moves off only when the project went.
    Q_INVOKABLE void removeProject(const QString &projectID);
    QCoro::Task<void> removeProjectTask(ProjectRecord project);
    Q_INVOKABLE void openChat(const QString &chatID);
    Q_INVOKABLE void togglePin(const QString &chatID);
    QCoro::Task<void> setPinTask(Uuid id, bool pinned);
    Q_INVOKABLE void beginRenameChat(const QString &chatID);
    Q_INVOKABLE void cancelRenameChat();
    Q_INVOKABLE void renameChat();
    QCoro::Task<void> renameChatTask(Uuid id, QString title);
    Q_INVOKABLE void copyTranscript(const QString &chatID);
    Q_INVOKABLE void beginDeleteChat(const QString &chatID);
    Q_INVOKABLE void cancelDeleteChat();
    Q_INVOKABLE void deleteChat();
    QCoro::Task<void> deleteChatTask(Uuid id);

    // --- Menu commands ------------------------------------------------------------------
    Q_INVOKABLE void menuNewChat();
    QCoro::Task<void> menuNewChatTask();
    Q_INVOKABLE void openReviewFromMenu();
    Q_INVOKABLE void runChecksFromMenu();
    QCoro::Task<void> runChecksTask();
    Q_INVOKABLE void openNextAttention();
    Q_INVOKABLE void stepChat(int step);
    Q_INVOKABLE void toggleSidebar();
    Q_INVOKABLE void toggleInspector();
    Q_INVOKABLE void resetLayout();
    // Receives the window command notifications of the given centre.
    void listenTo(AppNotificationCenter &center);
    // Receives them from the application's menus (the default centre).
    Q_INVOKABLE void listenToMenus();
    // The centre the window listens to, for the screens it shows.
    QObject *menuCenter() const;
    void receive(AppNotification notification);

Q_SIGNALS:
    void modelChanged();
    void menuCenterChanged();
    void changed();
    void viewStateChanged();
    void destinationChanged();
    void searchFocusedChanged();
    // The window should show its folder panel (the add-folder flow).
    void folderPanelRequested();

private:
    // Work started here and awaited by nobody; it ends before this object goes.
    DetachedTasks m_work;
    void observeModel();
    void noteModelChanges();
    void setSelectionAndDestination(const std::optional<ClassicSelection> &selection, SidebarDestination destination);
    void setDestination(SidebarDestination destination);
    void writeCollapsed();
    std::optional<ProjectRecord> projectByKey(const QString &projectID) const;
    std::optional<ChatThread> chatByKey(const QString &chatID) const;
    QVariantList attentionRowsOf(const QList<AttentionItem> &items) const;
    QVariantMap chatRow(const ChatThread &chat, bool pinnedRow) const;
    bool stopControlShown() const;
    QDateTime now() const;

    QPointer<CorvelModel> m_model;
    RepeatingObservation m_observation;
    Services m_services;

    SidebarDestination m_destination = SidebarDestination::projects;
    std::optional<ClassicSelection> m_selection = ClassicSelection::of(SidebarDestination::projects);
    std::optional<QString> m_errorMessage;
    std::optional<double> m_windowWidth;
    bool m_dropTargeted = false;
    bool m_showingReview = false;
    bool m_showingOnboarding = false;
    std::optional<ProjectID> m_renamingID;
    QString m_renamingName;
    std::optional<Uuid> m_renamingChatID;
    QString m_renamingChatTitle;
    std::optional<Uuid> m_deletingChatID;
    QString m_sidebarSearch;
    bool m_searchFocused = false;
    QSet<QString> m_collapsed;
    bool m_didRestoreNavigation = false;

    // What the change handlers compare against.
    std::optional<NotificationRouteRequest> m_seenRoute;
    std::optional<SidebarDestination> m_seenDestinationRequest;
    QList<Uuid> m_seenPinned;
    QMetaObject::Connection m_menuConnection;
    QPointer<AppNotificationCenter> m_menuCenter;
};

} // namespace corvel
