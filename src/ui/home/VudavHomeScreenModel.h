#pragma once

#include "agent/MSPModels.h"
#include "core/command/AppCommand.h"
#include "core/records/AttentionQueue.h"
#include "core/util/Date.h"
#include "core/util/Uuid.h"
#include "model/ObservationRegistrar.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimeZone>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace corvel {

class AppNotificationCenter;
class Clock;
class CorvelModel;
struct ApprovalRequest;

/**
 * What the home screen shows and does: the greeting and summary, New task
 * and Run routine, the status tiles, the recent projects, every card of the
 * needs-attention section, the running work, the inspector's routines,
 * runtime and skills cards, and the recent activity. Every text and every
 * enabled state is worked out here from the model; the QML lays it out and
 * forwards clicks.
 *
 * The model's fields are read under observation, one group per section, so
 * a change redraws only the section that read it, once per event-loop turn.
 * Local view state (error lines, the routine form, the plan review, the
 * confirmations) lives here and dies with the screen.
 *
 * Main thread only. Actions start tasks that are not kept; a result that
 * lands after the screen is gone is dropped.
 */
class VudavHomeScreenModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The application model the screen shows. */
    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    /** @brief The window's notification centre; the process's own when unset. */
    Q_PROPERTY(QObject *notifications READ notificationsObject WRITE setNotificationsObject NOTIFY modelChanged)

    /** @brief The header: greeting, summary and the Run routine menu ({id, name, enabled}). */
    Q_PROPERTY(QString greeting READ greeting NOTIFY headerChanged)
    Q_PROPERTY(QString subheading READ subheading NOTIFY headerChanged)
    Q_PROPERTY(QVariantList routineMenu READ routineMenu NOTIFY headerChanged)
    /** @brief The screen's error banner; empty for none. */
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY headerChanged)

    /** @brief The status tiles: {key, label, value, detail, tint, accessibleName}. */
    Q_PROPERTY(QVariantList tiles READ tiles NOTIFY statsChanged)
    /** @brief Up to four project cards: {id, name, emoji, colorIndex, openedLine, accessibleName}. */
    Q_PROPERTY(QVariantList recentProjects READ recentProjects NOTIFY statsChanged)
    /** @brief "N in all" when some projects are not shown; empty otherwise. */
    Q_PROPERTY(QString recentCaption READ recentCaption NOTIFY statsChanged)

    /** @brief The needs-attention section. */
    Q_PROPERTY(QVariantList approvalCards READ approvalCards NOTIFY attentionChanged)
    Q_PROPERTY(QVariantList userInputCards READ userInputCards NOTIFY attentionChanged)
    /** @brief The pending plan's card; empty while there is no plan. */
    Q_PROPERTY(QVariantMap planCard READ planCard NOTIFY attentionChanged)
    /** @brief The approved-plan handoff's card; empty while there is none. */
    Q_PROPERTY(QVariantMap handoffCard READ handoffCard NOTIFY attentionChanged)
    Q_PROPERTY(QVariantList ledgerCards READ ledgerCards NOTIFY attentionChanged)
    Q_PROPERTY(bool attentionEmpty READ attentionEmpty NOTIFY attentionChanged)
    Q_PROPERTY(QString attentionError READ attentionError NOTIFY attentionChanged)

    /** @brief The running section: rows of kind "turn", "routine" or "agent". */
    Q_PROPERTY(QVariantList runningRows READ runningRows NOTIFY runningChanged)
    Q_PROPERTY(int runningCount READ runningCount NOTIFY runningChanged)
    Q_PROPERTY(QString agentError READ agentError NOTIFY runningChanged)

    /** @brief The routines card. */
    Q_PROPERTY(QVariantList routineRows READ routineRows NOTIFY routinesChanged)
    Q_PROPERTY(bool routineFormOpen READ routineFormOpen NOTIFY routinesChanged)
    Q_PROPERTY(QString routineName READ routineName WRITE setRoutineName NOTIFY routinesChanged)
    Q_PROPERTY(QString routineSchedule READ routineSchedule WRITE setRoutineSchedule NOTIFY routinesChanged)
    Q_PROPERTY(QString routinePrompt READ routinePrompt WRITE setRoutinePrompt NOTIFY routinesChanged)
    /** @brief The form's project, as its UUID text; empty for none. */
    Q_PROPERTY(QString routineProjectId READ routineProjectId WRITE setRoutineProjectId NOTIFY routinesChanged)
    /** @brief The form's project picker: {id, name}. */
    Q_PROPERTY(QVariantList projectChoices READ projectChoices NOTIFY routinesChanged)
    Q_PROPERTY(bool addRoutineEnabled READ addRoutineEnabled NOTIFY routinesChanged)
    Q_PROPERTY(bool newRoutineEnabled READ newRoutineEnabled NOTIFY routinesChanged)
    Q_PROPERTY(QString newRoutineHelp READ newRoutineHelp NOTIFY routinesChanged)
    Q_PROPERTY(QString routineError READ routineError NOTIFY routinesChanged)

    /** @brief The runtime card's two rows: {statusLine, connected, updatesLine, updateOffered}. */
    Q_PROPERTY(QVariantMap runtime READ runtime NOTIFY inspectorChanged)
    /** @brief The skills and MCP card: {pinnedLine, connectorLine, authLine, authTint}. */
    Q_PROPERTY(QVariantMap skills READ skills NOTIFY inspectorChanged)

    /** @brief Finished and cancelled turns: {id, title, icon, status, statusLabel, showsWord, project, accessibleName}. */
    Q_PROPERTY(QVariantList activityRows READ activityRows NOTIFY activityChanged)

public:
    // The clock and time zone of the greeting and the ages: the model's clock
    // and the system zone by default. The name greeted is the account's own,
    // from the password database.
    explicit VudavHomeScreenModel(QObject *parent = nullptr);
    explicit VudavHomeScreenModel(Clock *clock, std::optional<QTimeZone> timeZone = std::nullopt,
                                  QObject *parent = nullptr);
    ~VudavHomeScreenModel() override;

    QObject *modelObject() const;
    void setModelObject(QObject *model);
    QObject *notificationsObject() const;
    void setNotificationsObject(QObject *center);

    QString greeting() const;
    QString subheading() const;
    QVariantList routineMenu() const;
    QString errorMessage() const { return m_errorMessage; }

    QVariantList tiles() const;
    QVariantList recentProjects() const;
    QString recentCaption() const;

    QVariantList approvalCards() const;
    QVariantList userInputCards() const;
    QVariantMap planCard() const;
    QVariantMap handoffCard() const;
    QVariantList ledgerCards() const;
    bool attentionEmpty() const;
    QString attentionError() const { return m_attentionError; }

    QVariantList runningRows() const;
    int runningCount() const;
    QString agentError() const;

    QVariantList routineRows() const;
    bool routineFormOpen() const { return m_formOpen; }
    QString routineName() const { return m_formName; }
    void setRoutineName(const QString &name);
    QString routineSchedule() const { return m_formSchedule; }
    void setRoutineSchedule(const QString &schedule);
    QString routinePrompt() const { return m_formPrompt; }
    void setRoutinePrompt(const QString &prompt);
    QString routineProjectId() const;
    void setRoutineProjectId(const QString &id);
    QVariantList projectChoices() const;
    bool addRoutineEnabled() const;
    bool newRoutineEnabled() const;
    QString newRoutineHelp() const;
    QString routineError() const { return m_routineError; }

    QVariantMap runtime() const;
    QVariantMap skills() const;

    QVariantList activityRows() const;

    // The ledger entries that get a card: needsAttentionItems() kept to the
    // ledger's ids, approvals left out.
    static QList<AttentionItem> ledgerCardItems(const CorvelModel &model);
    // The enabled connectors the latest startup report lists as skipped.
    static QStringList skippedConnectorIDs(const CorvelModel &model);
    // Whether the approval card sends to the task instead of deciding:
    // something other than a refusal was offered, but no one-time approval.
    static bool needsTaskDecision(const ApprovalRequest &request);

    // The header.
    Q_INVOKABLE void newTask();
    Q_INVOKABLE void runRoutine(const QString &routineID);
    Q_INVOKABLE void openProject(const QString &projectID);
    Q_INVOKABLE void dismissError();

    // The needs-attention cards.
    Q_INVOKABLE void dismissAttentionError();
    Q_INVOKABLE void revealApproval(const QString &approvalID);
    Q_INVOKABLE void denyApproval(const QString &approvalID);
    Q_INVOKABLE void allowApproval(const QString &approvalID);
    Q_INVOKABLE void openApprovalTask(const QString &approvalID);
    Q_INVOKABLE void openUserInputTask(const QString &userInputID);
    Q_INVOKABLE void togglePlanReview();
    Q_INVOKABLE void askDiscardPlan();
    Q_INVOKABLE void answerDiscardPlan(bool discard);
    Q_INVOKABLE void approvePlan();
    Q_INVOKABLE void openHandoffTask();
    Q_INVOKABLE void askStopTracking();
    Q_INVOKABLE void answerStopTracking(bool stop);
    Q_INVOKABLE void openLedgerItem(const QString &itemID);
    Q_INVOKABLE void dismissLedgerItem(const QString &itemID);
    Q_INVOKABLE void askToFix(const QString &itemID);

    // The running rows.
    Q_INVOKABLE void stopTurn();
    Q_INVOKABLE void openTurn();
    Q_INVOKABLE void stopRoutineRun(const QString &runID);
    Q_INVOKABLE void openRoutineRun(const QString &runID);
    Q_INVOKABLE void stopAgent(const QString &agentID);
    Q_INVOKABLE void openAgentResult(const QString &agentID);

    // The inspector.
    Q_INVOKABLE void runRoutineNow(const QString &routineID);
    Q_INVOKABLE void openRoutineForm();
    Q_INVOKABLE void cancelRoutineForm();
    Q_INVOKABLE void addRoutine();

Q_SIGNALS:
    void modelChanged();
    void headerChanged();
    void statsChanged();
    void attentionChanged();
    void runningChanged();
    void routinesChanged();
    void inspectorChanged();
    void activityChanged();
    // Opening a project succeeded; the window shows the projects screen.
    void projectOpened();
    // An error line changed to a text: "Error: " and the text is announced.
    void announce(const QString &text);

private:
    enum Group { header, stats, attention, running, routines, inspector, activity, groupCount };

    void observeAll();
    void observe(Group group);
    void emitGroup(Group group);
    void readGroup(Group group) const;
    Date now() const;
    void detach(QCoro::Task<void> task);
    void setErrorMessage(const QString &text);
    void setAttentionError(const QString &text);
    void setRoutineError(const QString &text);
    void announceNewPlanError();
    std::optional<ApprovalRequest> approvalByID(const QString &id) const;

    QCoro::Task<void> runNewTask();
    // A routine run from the header or from its card, its failure reported
    // where it was asked for.
    QCoro::Task<void> runRoutineFrom(Uuid routineID, QString name,
                                     void (VudavHomeScreenModel::*report)(const QString &));
    QCoro::Task<void> runOpenProject(ProjectID id);
    QCoro::Task<void> runOpenWorkspace(ProjectID project, std::optional<Uuid> thread, QString failurePrefix,
                                       Group group);
    QCoro::Task<void> runOpenLedger(AttentionItem item);
    QCoro::Task<void> runDismissLedger(Uuid id);
    QCoro::Task<void> runAskToFix(AttentionItem item);
    QCoro::Task<void> runOpenTurn(QString turn, ProjectID project, Uuid thread);
    QCoro::Task<void> runStopRoutine(Uuid runID);
    QCoro::Task<void> runOpenRoutine(Uuid runID, ProjectID project, Uuid thread);
    QCoro::Task<void> runAddRoutine(QString name, QString schedule, ProjectID project, QString prompt);

    QPointer<CorvelModel> m_model;
    QPointer<AppNotificationCenter> m_center;
    Clock *m_clock = nullptr;
    // Absent: the system's zone, read at each use, so a zone changed while
    // the window is open counts from then on.
    std::optional<QTimeZone> m_timeZone;
    Observation m_observations[groupCount];
    bool m_queued[groupCount] = {};

    QString m_errorMessage;
    QString m_attentionError;
    // The plan whose review is open, by the plan's id.
    std::optional<Uuid> m_reviewingPlan;
    // The plan and the hand-off a confirmation was asked about, by id: a
    // question left open when its card went is not asked again of the next.
    std::optional<Uuid> m_confirmingDiscard;
    std::optional<Uuid> m_confirmingStopTracking;
    // The plan-mode error the plan card last showed; none while no card is
    // shown, so the error a card first appears with is not announced.
    std::optional<QString> m_shownPlanError;
    // The live turn an error of the turn row belongs to, and the error.
    QString m_turnErrorTurn;
    QString m_turnError;
    QHash<Uuid, QString> m_routineRunErrors;

    bool m_formOpen = false;
    QString m_formName;
    QString m_formSchedule;
    QString m_formPrompt;
    std::optional<ProjectID> m_formProject;
    QString m_routineError;
    // Runs and adds in flight: their buttons stay disabled until they end,
    // so a double click cannot run a routine twice or add two.
    QSet<Uuid> m_runsPending;
    bool m_addPending = false;
};

} // namespace corvel
