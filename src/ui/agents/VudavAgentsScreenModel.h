#pragma once

#include "model/ObservationRegistrar.h"
#include "ui/agents/VudavAgents.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace corvel {

class CorvelModel;
struct TaskWorktree;

/**
 * The agents screen's own-agents view: its view state (mode, selection,
 * filter, sheets and confirmations) and everything its sidebar, centre
 * column and inspector show, derived afresh from the model on every change of
 * a field they read. One instance per screen; it starts afresh with the view.
 *
 * Actions start one task each; the bulk ones (stop all, message all, remove
 * unbound worktrees) run their model calls strictly one after another, each
 * with a fresh command id. The tasks are neither kept nor cancelled.
 */
class VudavAgentsScreenModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The application model (a CorvelModel). */
    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    /** @brief "tree" or "timeline". */
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY changed)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY changed)
    Q_PROPERTY(QString selectedAgentID READ selectedAgentIDText NOTIFY changed)
    /** @brief The width offered to the own-agents view; wide from 1280 or when unknown. */
    Q_PROPERTY(double offeredWidth READ offeredWidth WRITE setOfferedWidth NOTIFY changed)
    Q_PROPERTY(bool wide READ wide NOTIFY changed)
    Q_PROPERTY(bool showingCompactInspector READ showingCompactInspector WRITE setShowingCompactInspector NOTIFY changed)

    // Centre header and body
    Q_PROPERTY(QString projectName READ projectName NOTIFY changed)
    Q_PROPERTY(QString identityName READ identityName NOTIFY changed)
    Q_PROPERTY(QString headerSubtitle READ headerSubtitle NOTIFY changed)
    Q_PROPERTY(QString countPill READ countPill NOTIFY changed)
    Q_PROPERTY(QString countPillAccessible READ countPillAccessible NOTIFY changed)
    Q_PROPERTY(int runningCount READ runningCount NOTIFY changed)
    Q_PROPERTY(bool messageAllEnabled READ messageAllEnabled NOTIFY changed)
    Q_PROPERTY(bool stopAllEnabled READ stopAllEnabled NOTIFY changed)
    Q_PROPERTY(QString agentError READ agentError NOTIFY changed)
    Q_PROPERTY(bool idleAndEmpty READ isIdleAndEmpty NOTIFY changed)
    Q_PROPERTY(QString inspectorButtonTitle READ inspectorButtonTitle NOTIFY changed)

    // Tree
    Q_PROPERTY(QString parentTitle READ parentTitle NOTIFY changed)
    Q_PROPERTY(bool parentLive READ parentLive NOTIFY changed)
    Q_PROPERTY(QString parentDetail READ parentDetail NOTIFY changed)
    Q_PROPERTY(QString parentSpendLine READ parentSpendLine NOTIFY changed)
    Q_PROPERTY(QString parentAccessible READ parentAccessible NOTIFY changed)
    Q_PROPERTY(QVariantList childCards READ childCards NOTIFY changed)
    Q_PROPERTY(QString treeEmptyText READ treeEmptyText NOTIFY changed)

    // Timeline and feed
    Q_PROPERTY(QVariantList timelineEntries READ timelineEntries NOTIFY changed)
    Q_PROPERTY(QString feedTitle READ feedTitle NOTIFY changed)
    Q_PROPERTY(QVariantList feedRows READ feedRows NOTIFY changed)
    Q_PROPERTY(bool focused READ focused WRITE setFocused NOTIFY changed)

    // Sidebar
    Q_PROPERTY(QVariantList liveGroups READ liveGroups NOTIFY changed)
    Q_PROPERTY(QString liveEmptyText READ liveEmptyText NOTIFY changed)
    Q_PROPERTY(QVariantList worktreeRows READ worktreeRows NOTIFY changed)
    Q_PROPERTY(QString cliCountLine READ cliCountLine NOTIFY changed)
    Q_PROPERTY(QVariantList cliRows READ cliRows NOTIFY changed)
    Q_PROPERTY(QString cliEmptyText READ cliEmptyText NOTIFY changed)
    Q_PROPERTY(QString cliNotice READ cliNoticeText NOTIFY changed)

    // Inspector
    Q_PROPERTY(bool hasSelectedAgent READ hasSelectedAgent NOTIFY changed)
    Q_PROPERTY(QVariantMap selectedAgent READ selectedAgentView NOTIFY changed)
    Q_PROPERTY(QVariantMap result READ resultView NOTIFY changed)
    Q_PROPERTY(QString worktreeListText READ worktreeListText NOTIFY changed)
    Q_PROPERTY(bool worktreeWorking READ worktreeWorking NOTIFY changed)
    /** @brief After a removal refused because a task works in the checkout:
     * the button that removes that task from Corvel; empty otherwise. */
    Q_PROPERTY(QString boundTaskAction READ boundTaskAction NOTIFY changed)
    Q_PROPERTY(QString worktreeError READ worktreeError NOTIFY changed)
    Q_PROPERTY(QString worktreeNotice READ worktreeNotice NOTIFY changed)
    Q_PROPERTY(bool removeCleanEnabled READ removeCleanEnabled NOTIFY changed)

    // Sheets and confirmations
    Q_PROPERTY(bool messageSheetShown READ messageSheetShown NOTIFY changed)
    Q_PROPERTY(QString messageTitle READ messageTitle NOTIFY changed)
    Q_PROPERTY(QString messageBody READ messageBody WRITE setMessageBody NOTIFY changed)
    // Whose note the message sheet holds: the ids of the agents it is open for, "" while closed.
    Q_PROPERTY(QString messageHolder READ messageHolder NOTIFY changed)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY changed)
    Q_PROPERTY(bool confirmingStopAll READ confirmingStopAll NOTIFY changed)
    Q_PROPERTY(QString stopAllTitle READ stopAllTitleText NOTIFY changed)
    Q_PROPERTY(bool showingNewWorktree READ showingNewWorktree NOTIFY changed)
    Q_PROPERTY(QString worktreeSlug READ worktreeSlug WRITE setWorktreeSlug NOTIFY changed)
    Q_PROPERTY(bool newWorktreeHasGit READ newWorktreeHasGit NOTIFY changed)
    Q_PROPERTY(QString newWorktreeNote READ newWorktreeNote NOTIFY changed)
    Q_PROPERTY(bool createEnabled READ createEnabled NOTIFY changed)
    Q_PROPERTY(bool confirmingRemoveClean READ confirmingRemoveClean NOTIFY changed)
    Q_PROPERTY(QString removeCleanTitle READ removeCleanTitleText NOTIFY changed)
    Q_PROPERTY(QString removeCleanMessage READ removeCleanMessageText NOTIFY changed)

public:
    static constexpr double wideThreshold = 1280;

    explicit VudavAgentsScreenModel(QObject *parent = nullptr);
    ~VudavAgentsScreenModel() override;

    QObject *modelObject() const;
    void setModelObject(QObject *model);
    CorvelModel *model() const { return m_model; }

    QString mode() const { return m_mode; }
    void setMode(const QString &mode);
    QString filter() const { return m_filter; }
    void setFilter(const QString &filter);
    std::optional<QString> selectedAgentID() const { return m_selectedAgentID; }
    QString selectedAgentIDText() const { return m_selectedAgentID.value_or(QString()); }
    double offeredWidth() const { return m_offeredWidth; }
    void setOfferedWidth(double width);
    bool wide() const { return m_offeredWidth >= wideThreshold || m_offeredWidth <= 0; }
    bool showingCompactInspector() const { return m_showingCompactInspector; }
    void setShowingCompactInspector(bool on);
    QSet<QString> collapsedGroups() const { return m_collapsedGroups; }

    // Derived records
    QList<VudavAgentGroup> groups() const;
    std::optional<ObservedAgent> selectedAgent() const;
    std::optional<VudavAgentGroup> focusGroup() const;
    int runningCount() const;
    // The agents still at work, in their order: what "Stop all" and "Message
    // all" reach. A finished, failed or cancelled child can take neither a
    // note nor a stop, and asking the host would only fail.
    QList<ObservedAgent> liveAgents() const;
    QList<TaskWorktree> unboundWorktrees() const;

    QString projectName() const;
    QString identityName() const;
    QString headerSubtitle() const;
    QString countPill() const;
    QString countPillAccessible() const;
    bool messageAllEnabled() const;
    bool stopAllEnabled() const { return !liveAgents().isEmpty(); }
    QString agentError() const;
    bool isIdleAndEmpty() const;
    QString inspectorButtonTitle() const;

    QString parentTitle() const;
    bool parentLive() const;
    QString parentDetail() const;
    QString parentSpendLine() const;
    QString parentAccessible() const;
    QVariantList childCards() const;
    QString treeEmptyText() const;

    QVariantList timelineEntries() const;
    QString feedTitle() const;
    QVariantList feedRows() const;
    bool focused() const;
    void setFocused(bool on);

    QVariantList liveGroups() const;
    QString liveEmptyText() const;
    QVariantList worktreeRows() const;
    QString cliCountLine() const;
    QVariantList cliRows() const;
    QString cliEmptyText() const;
    QString cliNoticeText() const { return m_cliNotice.value_or(QString()); }

    bool hasSelectedAgent() const { return selectedAgent().has_value(); }
    QVariantMap selectedAgentView() const;
    QVariantMap resultView() const;
    QString worktreeListText() const;
    bool worktreeWorking() const;
    QString worktreeError() const;
    QString worktreeNotice() const;
    bool removeCleanEnabled() const;

    bool messageSheetShown() const { return m_messageTargets.has_value(); }
    std::optional<QList<ObservedAgent>> messageTargets() const { return m_messageTargets; }
    QString messageTitle() const;
    QString messageBody() const { return m_messageBody; }
    QString messageHolder() const;
    void setMessageBody(const QString &body);
    bool sendEnabled() const;
    bool confirmingStopAll() const { return m_confirmingStopAll; }
    QString stopAllTitleText() const { return VudavAgents::stopAllTitle(liveAgents().size()); }
    bool showingNewWorktree() const { return m_showingNewWorktree; }
    QString worktreeSlug() const { return m_worktreeSlug; }
    void setWorktreeSlug(const QString &slug);
    bool newWorktreeHasGit() const;
    QString newWorktreeNote() const;
    bool createEnabled() const;
    bool confirmingRemoveClean() const { return m_confirmingRemoveClean; }
    QString removeCleanTitleText() const;
    QString removeCleanMessageText() const;

    Q_INVOKABLE void appeared();
    Q_INVOKABLE void selectAgent(const QString &id);
    Q_INVOKABLE void toggleGroup(const QString &id);
    Q_INVOKABLE void toggleCompactInspector() { setShowingCompactInspector(!m_showingCompactInspector); }
    Q_INVOKABLE void messageAll();
    Q_INVOKABLE void messageSelected();
    Q_INVOKABLE void cancelMessage();
    Q_INVOKABLE void sendMessageDraft();
    Q_INVOKABLE void askStopAll();
    Q_INVOKABLE void cancelStopAll();
    Q_INVOKABLE void stopAll();
    Q_INVOKABLE void interruptSelected();
    Q_INVOKABLE void stopSelected();
    Q_INVOKABLE void readSelectedResult();
    Q_INVOKABLE void openTaskInWorktree(const QString &path);
    Q_INVOKABLE void removeWorktree(const QString &path);
    // Asks to remove the task a refused worktree removal named (the
    // window's removal confirmation follows).
    Q_INVOKABLE void removeBoundTask();
    QString boundTaskAction() const;
    Q_INVOKABLE void beginNewWorktree();
    Q_INVOKABLE void cancelNewWorktree();
    Q_INVOKABLE void createWorktree();
    Q_INVOKABLE void askRemoveClean();
    Q_INVOKABLE void cancelRemoveClean();
    Q_INVOKABLE void removeCleanWorktrees();
    Q_INVOKABLE void resumeSession(const QString &id);

    // The tasks behind the actions, for callers that wait for the outcome.
    QCoro::Task<void> stopAllTask();
    QCoro::Task<void> sendMessageTask(QList<ObservedAgent> targets, QString note);
    QCoro::Task<void> removeCleanTask();
    QCoro::Task<void> createWorktreeTask();
    QCoro::Task<void> openTaskTask(QString path);
    QCoro::Task<void> removeWorktreeTask(QString path);
    QCoro::Task<void> resumeSessionTask(QString id);

Q_SIGNALS:
    void modelChanged();
    void changed();
    // "Error: " and a new agent or worktree error text.
    void errorAnnounced(const QString &text);

private:
    // Words the failures of a message or stop sent to several agents.
    static void reportBulkFailure(CorvelModel *model, const QString &lead, const QStringList &failed, qsizetype total,
                                  const QString &reason);
    void observeModel();
    void noteErrors(bool announce);
    void touch() { Q_EMIT changed(); }
    Date currentTime() const;
    std::optional<TaskWorktree> worktreeAt(const QString &path) const;

    void relistWorktrees();

    QPointer<CorvelModel> m_model;
    RepeatingObservation m_observation;
    std::optional<QString> m_seenErrors[2];

    QString m_mode = QStringLiteral("tree");
    std::optional<QString> m_selectedAgentID;
    QString m_filter;
    QSet<QString> m_collapsedGroups;
    std::optional<QList<ObservedAgent>> m_messageTargets;
    QString m_messageBody;
    bool m_showingNewWorktree = false;
    QString m_worktreeSlug;
    std::optional<QString> m_cliNotice;
    bool m_confirmingStopAll = false;
    bool m_confirmingRemoveClean = false;
    // The task project that kept the last worktree removal from going ahead.
    std::optional<ProjectRecord> m_boundTask;
    std::optional<ProjectRecord> boundTaskNow() const;
    bool m_showingCompactInspector = false;
    double m_offeredWidth = 0;
};

} // namespace corvel
