#pragma once

#include "model/AppNotifications.h"
#include "model/ObservationRegistrar.h"
#include "model/RecordListModel.h"
#include "model/projects/NavigationRecords.h"
#include "ui/shell/PaletteMessageSearch.h"
#include "ui/shell/VudavHelpScreenModel.h"
#include "ui/shell/VudavPalette.h"
#include "ui/shell/VudavRail.h"
#include "ui/review/VudavReviewSession.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace corvel {

class CorvelModel;
class DiagnosticsSheetModel;
class LinkPolicy;
struct AttentionItem;

/**
 * The view state and operations of the window's root view: which screen
 * shows beside the rail, the banners, the sheet flags, the launch sequence,
 * the menu commands and the routing of notification clicks and the model's
 * navigation requests. It owns only view state; every fact comes from the
 * model and every change goes through a model operation or field.
 *
 * Main thread only. Model work runs in tasks the shell does not keep; their
 * results land when they finish, staleness being the model's concern.
 */
// Brings the application's windows to the front (a notification click).
void activateApplicationWindows();

class VudavShellModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The window's shell is created by the application.")

    /** @brief Raw name of the screen beside the rail ("home", "projects", …). */
    Q_PROPERTY(QString selection READ selectionRaw WRITE setSelectionRaw NOTIFY selectionChanged)
    /** @brief "mine" or "sessions": the Agents screen's segment. */
    Q_PROPERTY(QString agentsSegment READ agentsSegmentRaw WRITE setAgentsSegmentRaw NOTIFY agentsSegmentChanged)
    /** @brief The text of the error banner; empty for no banner. */
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool showReview READ showReview WRITE setShowReview NOTIFY showReviewChanged)
    /** @brief The current review session; replaced when the review identity changes. */
    Q_PROPERTY(corvel::VudavReviewSession *reviewSession READ reviewSession NOTIFY reviewSessionChanged)
    Q_PROPERTY(bool showingOnboarding READ showingOnboarding WRITE setShowingOnboarding NOTIFY showingOnboardingChanged)
    Q_PROPERTY(bool showingDiagnostics READ showingDiagnostics WRITE setShowingDiagnostics NOTIFY showingDiagnosticsChanged)
    /** @brief What the diagnostics sheet the shell presents shows and does. */
    Q_PROPERTY(QObject *diagnostics READ diagnostics CONSTANT)
    Q_PROPERTY(bool showingGuide READ showingGuide WRITE setShowingGuide NOTIFY showingGuideChanged)
    Q_PROPERTY(bool paletteRequested READ paletteRequested WRITE setPaletteRequested NOTIFY paletteRequestedChanged)
    Q_PROPERTY(bool commandFocused READ commandFocused WRITE setCommandFocused NOTIFY commandFocusedChanged)
    /** @brief The command bar's query. */
    Q_PROPERTY(QString commandText READ commandText WRITE setCommandText NOTIFY commandTextChanged)
    /** @brief The highlighted palette row; -1 for none. */
    Q_PROPERTY(int paletteIndex READ paletteIndexValue WRITE setPaletteIndexValue NOTIFY paletteIndexChanged)
    /** @brief The rows the palette shows now (roles title, detail, accessibleName), changed in place row by row. */
    Q_PROPERTY(corvel::RecordListModelBase *paletteRowsModel READ paletteRowsModel CONSTANT)
    /** @brief The command bar's shortcut as this desktop writes it ("Ctrl+K"). */
    Q_PROPERTY(QString commandBarHint READ commandBarHint CONSTANT)
    /** @brief The guide's search and open topic; started afresh on each presentation. */
    Q_PROPERTY(QObject *help READ help CONSTANT)
    /** @brief The search row is expanded into the command bar. */
    Q_PROPERTY(bool showsPalette READ showsPalette NOTIFY paletteChanged)
    /** @brief Message rows for the query are still being looked for. */
    Q_PROPERTY(bool searchingMessages READ searchingMessages NOTIFY searchingMessagesChanged)

    /** @brief Rail and banners, read from the model; all move on modelStateChanged. */
    Q_PROPERTY(int badgeCount READ badgeCount NOTIFY modelStateChanged)
    Q_PROPERTY(QString badgeValue READ badgeValueText NOTIFY modelStateChanged)
    Q_PROPERTY(QString runtimeLabel READ runtimeLabel NOTIFY modelStateChanged)
    Q_PROPERTY(QString runtimeDotToken READ runtimeDotToken NOTIFY modelStateChanged)
    Q_PROPERTY(QString runtimeLine READ runtimeLine NOTIFY modelStateChanged)
    Q_PROPERTY(QString runtimeAccessibilityLabel READ runtimeAccessibilityLabel NOTIFY modelStateChanged)
    Q_PROPERTY(QString recoveryError READ recoveryError NOTIFY modelStateChanged)
    Q_PROPERTY(QString restoreIssueDetail READ restoreIssueDetail NOTIFY modelStateChanged)
    Q_PROPERTY(QString removalTitle READ removalTitle NOTIFY modelStateChanged)
    Q_PROPERTY(QString removalMessage READ removalMessage CONSTANT)
    Q_PROPERTY(bool removalPending READ removalPending NOTIFY modelStateChanged)
    /** @brief [{title, caption, sectionTitle, sectionCaption, column}] of the hosted screen shown, or {} */
    Q_PROPERTY(QVariantMap hostedScreen READ hostedScreen NOTIFY hostedScreenChanged)
    /** @brief The application model, for the screens the shell hosts. */
    Q_PROPERTY(QObject *model READ modelObject CONSTANT)
    /** @brief The notification centre the shell listens to, for its screens. */
    Q_PROPERTY(QObject *notifications READ notifications NOTIFY notificationsChanged)
    /** @brief The connect sheet was asked for and is shown until it closes. */
    Q_PROPERTY(bool showingConnectMuse READ showingConnectMuse NOTIFY showingConnectMuseChanged)

public:
    enum class AgentsSegment { mine, sessions };

    // What the window provides around the model.
    struct Services
    {
        // Shows the folder (or its existing parent) in the file manager; false when neither exists.
        std::function<bool(const QString &folder)> revealFolder;
        // "Title (Ctrl+1)": the rail's help texts.
        std::function<QString(VudavRailDestination)> railHelp;
        std::function<void(const QString &)> announce;
        // The palette's command texts and which commands may run now.
        VudavPalette::Catalog palette;
        // The keyboard reference the guide lists: (title, keys) rows.
        QList<VudavHelpScreenModel::KeyboardRow> keyboardReference;
    };

    VudavShellModel(CorvelModel &model, Services services, QObject *parent = nullptr);
    ~VudavShellModel() override;

    CorvelModel &model() const { return m_model; }
    QObject *modelObject() const;
    QObject *notifications() const;

    VudavRailDestination selection() const { return m_selection; }
    void setSelection(VudavRailDestination destination);
    AgentsSegment agentsSegment() const { return m_agentsSegment; }
    void setAgentsSegment(AgentsSegment segment);
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<QString> &text);
    bool didRestoreNavigation() const { return m_didRestoreNavigation; }

    QString selectionRaw() const { return rawValue(m_selection); }
    void setSelectionRaw(const QString &raw);
    QString agentsSegmentRaw() const;
    void setAgentsSegmentRaw(const QString &raw);
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    bool showReview() const { return m_showReview; }
    void setShowReview(bool value);
    bool showingOnboarding() const { return m_showingOnboarding; }
    void setShowingOnboarding(bool value);
    bool showingDiagnostics() const { return m_showingDiagnostics; }
    void setShowingDiagnostics(bool value);
    QObject *diagnostics() const;
    // The sheet closed itself with its outcome line, which is announced:
    // the screen under the sheet has no place that shows it.
    Q_INVOKABLE void diagnosticsDone(const QString &line);
    bool showingGuide() const { return m_showingGuide; }
    void setShowingGuide(bool value);
    bool paletteRequested() const { return m_paletteRequested; }
    void setPaletteRequested(bool value);
    bool commandFocused() const { return m_commandFocused; }
    void setCommandFocused(bool value);
    QString commandText() const { return m_commandText; }
    void setCommandText(const QString &text);
    std::optional<int> paletteIndex() const { return m_paletteIndex; }
    void setPaletteIndex(std::optional<int> index);
    int paletteIndexValue() const { return m_paletteIndex.value_or(-1); }
    void setPaletteIndexValue(int index) { setPaletteIndex(index < 0 ? std::nullopt : std::optional<int>(index)); }

    // The command bar and its palette. The rows are ranked at once on each
    // keystroke; the rows of chat messages follow from a search off the main
    // thread, and only the latest query's search lands.
    QList<VudavPalette::Item> paletteItems() const { return m_paletteItems; }
    // Message rows for the query are still being looked for.
    bool searchingMessages() const { return m_searchingMessages; }
    // [{title, detail, accessibleName}]: the rows paletteRowsModel holds now.
    QVariantList paletteRows() const;
    RecordListModelBase *paletteRowsModel() { return &m_paletteRowsModel; }
    bool showsPalette() const;
    QString commandBarHint() const { return m_services.palette.commandBarShortcut; }
    VudavHelpScreenModel *help() { return &m_help; }
    Q_INVOKABLE void openCommandBar();
    Q_INVOKABLE void dismissCommandBar();
    // Down, Up and Escape while the bar's field has focus; true when handled.
    Q_INVOKABLE bool commandKey(int key);
    // Return in the bar's field.
    Q_INVOKABLE void submitCommand();
    Q_INVOKABLE void openPaletteRow(int index);
    void openPaletteItem(const VudavPalette::Item &item);
    void performCommand(WorkspaceCommandID id);

    int badgeCount() const;
    QString badgeValueText() const;
    VudavRuntimeState runtimeState() const;
    QString runtimeLabel() const;
    QString runtimeDotToken() const;
    QString runtimeLine() const;
    QString runtimeAccessibilityLabel() const;
    QString recoveryError() const;
    QString restoreIssueDetail() const;
    QString removalTitle() const;
    static QString removalMessage();
    bool removalPending() const;
    QVariantMap hostedScreen() const;

    Q_INVOKABLE QString railHelp(const QString &raw) const;
    // The file the screen of a destination's raw name is made from; empty
    // for a name the rail does not have.
    Q_INVOKABLE QString screenFile(const QString &raw) const;

    // The launch sequence: onboarding on a first run, the notification click
    // that launched the application, then the reload and navigation restore.
    // Begun by the application before it makes the window.
    void launch();
    QCoro::Task<void> reloadProjects();
    Q_INVOKABLE void retryRecovery();
    bool showingConnectMuse() const;
    // The connect sheet closed: its request ends and the sign-in is read afresh.
    Q_INVOKABLE void connectMuseClosed();
    void applyRestoredNavigation();

    // Listens to the window notifications the shell handles.
    void listen(AppNotificationCenter &center);
    void handle(AppNotification notification, const QVariant &object);

    // Menu operations.
    // Asks the window for its folder chooser (folderPanelRequested); the
    // chosen folder comes back through folderChosen().
    Q_INVOKABLE void openPanel();
    Q_INVOKABLE void folderChosen(const QUrl &folder);
    Q_INVOKABLE void menuNewChat();
    Q_INVOKABLE void revealSelectedProject();
    Q_INVOKABLE void removeSelectedProject();
    Q_INVOKABLE void openReviewFromMenu();
    VudavReviewSessionStore &reviewSessions() { return m_reviewSessions; }
    VudavReviewSession *reviewSession() const { return m_reviewSessions.session(); }
    // Keeps the review session while it matches the model's review identity.
    Q_INVOKABLE void reconcileReview();
    Q_INVOKABLE void runChecksFromMenu();
    Q_INVOKABLE void openNextAttention();
    Q_INVOKABLE void stepChat(int step);
    Q_INVOKABLE void openPlanReview();
    Q_INVOKABLE void openTerminalHereForSelection();
    void openAttention(const AttentionItem &item);
    void drainNotificationRoute(std::optional<NotificationRouteRequest> route);
    void drainDestinationRequest(std::optional<SidebarDestination> request);
    static std::optional<QString> newChatMenuError(const std::optional<ProjectID> &selectedID);
    static std::optional<QString> planReviewMenuError(bool planPending);
    // The display name of a chosen project folder: its whole name.
    static QString folderDisplayName(const QString &path);

    // Banners and the removal dialog.
    Q_INVOKABLE void dismissError();
    Q_INVOKABLE void dismissRestoreIssue();
    Q_INVOKABLE void confirmRemoveProject();
    Q_INVOKABLE void cancelRemoveProject();
    // A link the policy refused: its sentence becomes the error banner.
    Q_INVOKABLE void linkRefused(const QString &sentence);

    static std::optional<SidebarDestination> sidebarEquivalent(VudavRailDestination destination, AgentsSegment segment);

Q_SIGNALS:
    void selectionChanged();
    void agentsSegmentChanged();
    void errorMessageChanged();
    void showReviewChanged();
    void reviewSessionChanged();
    void showingOnboardingChanged();
    void showingConnectMuseChanged();
    void showingDiagnosticsChanged();
    void showingGuideChanged();
    void paletteRequestedChanged();
    void commandFocusedChanged();
    void commandTextChanged();
    void paletteIndexChanged();
    void paletteChanged();
    void searchingMessagesChanged();
    void modelStateChanged();
    void hostedScreenChanged();
    void folderPanelRequested(const QString &message);
    void notificationsChanged();

private:
    void observeModel();
    void watchReviewIdentity();
    void navigate(SidebarDestination destination);
    void showSettingsCategory(const QString &raw);
    void recordNavigation();
    QCoro::Task<void> addChosenProject(QString path);
    QCoro::Task<void> openAttentionTask(AttentionItem item);
    QCoro::Task<void> launchTask();
    QCoro::Task<void> connectOnDemand();
    QCoro::Task<void> refreshApprovalTask();
    QCoro::Task<void> stopTurnTask(QString turnID);
    QCoro::Task<void> newChatTask();
    QCoro::Task<void> openSteppedChats();
    void collapseUnlessRefocused();
    void refreshPalette();
    void watchRankingInputs();
    void rankAgainForTheModel();
    void showPaletteItems(QList<VudavPalette::Item> items);
    void setSearchingMessages(bool searching);
    void messageHitsFound(quint64 generation, const QString &needle, const QList<VudavPalette::MessageHit> &hits);
    void detach(QCoro::Task<void> task);
    QCoro::Task<void> reported(QCoro::Task<void> work, QString failurePrefix,
                               std::optional<VudavRailDestination> then = std::nullopt);

    CorvelModel &m_model;
    Services m_services;
    RepeatingObservation m_observation;

    VudavRailDestination m_selection = VudavRailDestination::home;
    AgentsSegment m_agentsSegment = AgentsSegment::mine;
    bool m_showReview = false;
    VudavReviewSessionStore m_reviewSessions;
    Observation m_reviewIdentityWatch;
    std::optional<QString> m_errorMessage;
    bool m_showingOnboarding = false;
    bool m_didRestoreNavigation = false;
    bool m_showingDiagnostics = false;
    DiagnosticsSheetModel *const m_diagnostics;
    bool m_showingGuide = false;
    bool m_paletteRequested = false;
    bool m_commandFocused = false;
    QString m_commandText;
    std::optional<int> m_paletteIndex;
    // The row that was highlighted when it went from the rows: nothing is
    // highlighted until it comes back or the user moves the highlight.
    std::optional<VudavPalette::Target> m_highlightGone;
    QList<VudavPalette::Item> m_paletteItems;
    // showsPalette() as the view was last told it.
    bool m_paletteShown = false;
    // Keyed by place: a keystroke that changes the rows retitles the ones the
    // view has rather than having it make them again.
    using PaletteRows = RecordListModel<VudavPalette::ViewRow, int>;
    PaletteRows m_paletteRowsModel;
    // What the rows shown were ranked from, so message hits join them as the
    // ranking would have placed them.
    VudavPalette::RankingInputs m_rankingInputs;
    // Set off by a change to what m_rankingInputs was read from (a command
    // that may now run or no longer may), while the bar is open.
    Observation m_rankingInputsWatch;
    // The last message hits that landed, and the normalized query they are for.
    QList<VudavPalette::MessageHit> m_messageHits;
    QString m_messageHitsNeedle;
    // Bumped whenever the rows are ranked again: a search of an older one is dropped.
    quint64 m_paletteGeneration = 0;
    bool m_searchingMessages = false;
    // Return came while the list was empty and a search could still fill it.
    bool m_submitWhenSearched = false;
    AppNotificationCenter *m_center = nullptr;
    VudavHelpScreenModel m_help;
    qsizetype m_projectCount = 0;
    bool m_museUpdated = false; // the agent CLI update state last seen was `updated`
    std::optional<NotificationRouteRequest> m_lastRoute;
    std::optional<SidebarDestination> m_lastDestinationRequest;
    // The chat Next or Previous Chat opens, until it and those pressed
    // after it are open.
    std::optional<Uuid> m_chatStepTarget;
    PaletteMessageSearch m_messageSearch; // last: its search stops before the rest goes
};

} // namespace corvel
