#pragma once

#include "core/records/Objective.h"
#include "model/ObservationRegistrar.h"
#include "ui/task/GoalRenameEditor.h"
#include "ui/task/StaticPreviewController.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace corvel {

class CorvelModel;

/**
 * Everything the task inspector shows and does, read from the model on every
 * change of a field it read, plus the inspector's own view state: the plan
 * sheet flag, the goal rename editor, the goal acceptance state and the site
 * preview. One instance per inspector view; it starts afresh with the view.
 *
 * Actions start one task each that awaits one model operation; the task is
 * neither kept nor cancelled, and a failure becomes the feature's error line.
 */
class RidirAravInspectorModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The application model (a CorvelModel). */
    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    Q_PROPERTY(bool showingPlan READ showingPlan WRITE setShowingPlan NOTIFY viewStateChanged)
    Q_PROPERTY(corvel::GoalRenameEditor *renameEditor READ renameEditor CONSTANT)
    Q_PROPERTY(corvel::StaticPreviewController *preview READ preview CONSTANT)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)
    /** @brief Whether the chats' history is still being read: the cards of
     *  the remembered chat (its plan's steps, its checkpoints) are not known. */
    Q_PROPERTY(bool historyLoading READ historyLoading NOTIFY changed)

    // Plan card
    Q_PROPERTY(QString planState READ planState NOTIFY changed)
    Q_PROPERTY(QString planHeadline READ planHeadline NOTIFY changed)
    Q_PROPERTY(QString planProgressLine READ planProgressLine NOTIFY changed)
    Q_PROPERTY(QVariantList planSteps READ planSteps NOTIFY changed)
    Q_PROPERTY(QString planOverflow READ planOverflow NOTIFY changed)
    Q_PROPERTY(QString planButtonTitle READ planButtonTitle NOTIFY changed)

    // Goal card
    Q_PROPERTY(QString goalView READ goalView NOTIFY changed)
    Q_PROPERTY(QString goalEmptyText READ goalEmptyText NOTIFY changed)
    Q_PROPERTY(QString goalTitle READ goalTitle NOTIFY changed)
    Q_PROPERTY(QString goalStatus READ goalStatus NOTIFY changed)
    Q_PROPERTY(QString goalStatusLabel READ goalStatusLabel NOTIFY changed)
    Q_PROPERTY(bool goalShowsAccept READ goalShowsAccept NOTIFY changed)
    Q_PROPERTY(QString goalHint READ goalHintText NOTIFY changed)
    Q_PROPERTY(bool goalAcceptEnabled READ goalAcceptEnabled NOTIFY changed)
    Q_PROPERTY(bool goalActionWorking READ goalActionWorking NOTIFY viewStateChanged)
    Q_PROPERTY(QString goalActionError READ goalActionErrorText NOTIFY viewStateChanged)
    Q_PROPERTY(QString goalStepLine READ goalStepLine NOTIFY changed)
    Q_PROPERTY(QString sessionGoalText READ sessionGoalText NOTIFY changed)
    Q_PROPERTY(QString sessionGoalLine READ sessionGoalLine NOTIFY changed)

    // Preview card
    Q_PROPERTY(bool previewCardShown READ previewCardShown NOTIFY previewAvailabilityChanged)

    // Changes card
    /** @brief "files", "empty" (a snapshot without changes), "none" (no
     *  snapshot) or "unread" (the project's snapshots are still being read). */
    Q_PROPERTY(QString changesLayout READ changesLayout NOTIFY changed)
    Q_PROPERTY(int changedFileCount READ changedFileCount NOTIFY changed)
    Q_PROPERTY(QString changedFilesLine READ changedFilesLine NOTIFY changed)
    Q_PROPERTY(QString baselineLine READ baselineLine NOTIFY changed)
    Q_PROPERTY(bool approvalValid READ approvalValid NOTIFY changed)
    Q_PROPERTY(QString reviewTooltip READ reviewTooltip NOTIFY changed)
    Q_PROPERTY(QString changesEmptyText READ changesEmptyText NOTIFY changed)
    Q_PROPERTY(QString changesError READ changesError NOTIFY changed)

    // Checks card
    Q_PROPERTY(bool hasRuns READ hasRuns NOTIFY changed)
    Q_PROPERTY(QString checksSummary READ checksSummary NOTIFY changed)
    Q_PROPERTY(QVariantList checkRuns READ checkRuns NOTIFY changed)
    Q_PROPERTY(QString recipeLine READ recipeLine NOTIFY changed)
    /** @brief A check command is saved: the recipe line is a command, not the sentence asking for one. */
    Q_PROPERTY(bool hasCheckRecipe READ hasCheckRecipe NOTIFY changed)
    Q_PROPERTY(bool runChecksEnabled READ runChecksEnabled NOTIFY changed)
    Q_PROPERTY(QString runChecksTooltip READ runChecksTooltip NOTIFY changed)

    // Checkpoints card
    Q_PROPERTY(QString checkpointsEmptyText READ checkpointsEmptyText NOTIFY changed)
    Q_PROPERTY(QString checkpointsHeader READ checkpointsHeader NOTIFY changed)
    Q_PROPERTY(QVariantList checkpointRows READ checkpointRows NOTIFY changed)
    Q_PROPERTY(QString restoreBlockedReason READ restoreBlockedReason NOTIFY changed)
    Q_PROPERTY(QString checkpointMessage READ checkpointMessage NOTIFY changed)
    Q_PROPERTY(bool checkpointMessageIsError READ checkpointMessageIsError NOTIFY changed)

    // Subagents card
    Q_PROPERTY(QString subagentSummary READ subagentSummary NOTIFY changed)
    Q_PROPERTY(QVariantList subagentRows READ subagentRows NOTIFY changed)
    Q_PROPERTY(QString agentError READ agentError NOTIFY changed)

    // Restore preview sheet
    Q_PROPERTY(bool restoreSheetShown READ restoreSheetShown NOTIFY changed)
    Q_PROPERTY(QString restoreHeading READ restoreHeading NOTIFY changed)
    Q_PROPERTY(QString restoreCommitNote READ restoreCommitNote NOTIFY changed)
    Q_PROPERTY(bool restoreCommitNoteIsWarning READ restoreCommitNoteIsWarning NOTIFY changed)
    Q_PROPERTY(bool restoreHasActions READ restoreHasActions NOTIFY changed)
    Q_PROPERTY(QVariantList restoreGroups READ restoreGroups NOTIFY changed)
    Q_PROPERTY(bool restoreShowsUndoNote READ restoreShowsUndoNote NOTIFY changed)
    Q_PROPERTY(QString restoreExclusionsNote READ restoreExclusionsNote CONSTANT)
    Q_PROPERTY(QString checkpointError READ checkpointError NOTIFY changed)
    Q_PROPERTY(QString restoreCancelTitle READ restoreCancelTitle NOTIFY changed)
    Q_PROPERTY(bool restoreEnabled READ restoreEnabled NOTIFY changed)
    Q_PROPERTY(QString restoreTooltip READ restoreTooltip NOTIFY changed)
    Q_PROPERTY(QString restoreSheetBlockedReason READ restoreSheetBlockedReason NOTIFY changed)

public:
    // Why checks cannot run now; the application installs the workspace
    // command rule. Empty: the model's own refusals are the only gate.
    using RunChecksReason = std::function<std::optional<QString>(const CorvelModel &)>;
    static void setRunChecksReason(RunChecksReason reason);

    explicit RidirAravInspectorModel(QObject *parent = nullptr);
    ~RidirAravInspectorModel() override;

    QObject *modelObject() const;
    void setModelObject(QObject *model);
    CorvelModel *model() const;

    bool showingPlan() const { return m_showingPlan; }
    void setShowingPlan(bool on);
    GoalRenameEditor *renameEditor() { return &m_renameEditor; }
    StaticPreviewController *preview() { return &m_preview; }
    bool hasSelection() const;
    bool historyLoading() const;

    QString planState() const;
    QString planHeadline() const;
    QString planProgressLine() const;
    QVariantList planSteps() const;
    QString planOverflow() const;
    QString planButtonTitle() const;
    std::optional<QString> savedPlanText() const;

    std::optional<Objective> shownObjective() const;
    QString goalView() const;
    QString goalEmptyText() const;
    QString goalTitle() const;
    QString goalStatus() const;
    QString goalStatusLabel() const;
    bool goalShowsAccept() const;
    std::optional<QString> goalAcceptanceHint(const Objective &objective) const;
    QString goalHintText() const;
    bool goalAcceptEnabled() const;
    bool goalActionWorking() const { return m_goalActionWorking; }
    const std::optional<QString> &goalActionError() const { return m_goalActionError; }
    QString goalActionErrorText() const { return m_goalActionError.value_or(QString()); }
    QString goalStepLine() const;
    QString sessionGoalText() const;
    QString sessionGoalLine() const;

    bool previewCardShown() const { return m_previewCardShown; }

    QString changesLayout() const;
    int changedFileCount() const;
    // The rows of `count` changed files from the `first`, in path order: the
    // card makes only those near what the panel shows.
    Q_INVOKABLE QVariantList changedFilesIn(int first, int count) const;
    QString changedFilesLine() const;
    QString baselineLine() const;
    bool approvalValid() const;
    QString reviewTooltip() const;
    QString changesEmptyText() const;
    QString changesError() const;

    bool hasRuns() const;
    QString checksSummary() const;
    QVariantList checkRuns() const;
    QString recipeLine() const;
    bool hasCheckRecipe() const;
    bool runChecksEnabled() const { return runChecksTooltip() == QLatin1String("Run the saved verification recipe"); }
    QString runChecksTooltip() const;

    QString checkpointsEmptyText() const;
    QString checkpointsHeader() const;
    QVariantList checkpointRows() const;
    QString restoreBlockedReason() const;
    QString checkpointMessage() const;
    bool checkpointMessageIsError() const;

    QString subagentSummary() const;
    QVariantList subagentRows() const;
    QString agentError() const;

    bool restoreSheetShown() const;
    QString restoreHeading() const;
    QString restoreCommitNote() const;
    bool restoreCommitNoteIsWarning() const;
    bool restoreHasActions() const;
    QVariantList restoreGroups() const;
    bool restoreShowsUndoNote() const;
    QString restoreExclusionsNote() const;
    QString checkpointError() const;
    QString restoreCancelTitle() const;
    bool restoreEnabled() const;
    QString restoreTooltip() const;
    QString restoreSheetBlockedReason() const;

    // Looks at the file system again: a regular index.html at the project root.
    Q_INVOKABLE void refreshPreviewAvailability();

    Q_INVOKABLE void openPlan() { setShowingPlan(true); }
    Q_INVOKABLE void beginRename();
    Q_INVOKABLE void commitRename();
    Q_INVOKABLE void acceptGoal();
    Q_INVOKABLE void openPreview();
    Q_INVOKABLE void captureChanges();
    Q_INVOKABLE void selectFile(const QString &path);
    // Asks the window to open the review; the view closes a compact sheet first.
    Q_INVOKABLE void openReview();
    Q_INVOKABLE void runChecks();
    Q_INVOKABLE void captureCheckpoint();
    Q_INVOKABLE void previewRestore(const QString &checkpointID);
    // Every way of closing the restore sheet comes here.
    Q_INVOKABLE void closeRestorePreview();
    Q_INVOKABLE void restore();
    Q_INVOKABLE void observeAgent(const QString &id);
    Q_INVOKABLE void stopAgent(const QString &id);
    // The inspector is going away: the preview ends and its copy is deleted.
    Q_INVOKABLE void disappear() { closePreview(); }
    // Every way of closing the site preview sheet: the copy is deleted.
    Q_INVOKABLE void closePreview();

    // The tasks behind the buttons, for callers that wait for the outcome.
    QCoro::Task<void> acceptGoalTask(Uuid id);
    QCoro::Task<void> commitRenameTask();
    QCoro::Task<void> openPreviewTask();
    QCoro::Task<void> captureChangesTask();
    QCoro::Task<void> runChecksTask();
    QCoro::Task<void> captureCheckpointTask();
    QCoro::Task<void> previewRestoreTask(Uuid id);

Q_SIGNALS:
    void modelChanged();
    void changed();
    void viewStateChanged();
    void previewAvailabilityChanged();
    // A site preview copy is ready; the inspector's preview sheet shows it.
    void previewReady(const QString &folder);
    // "Error: " and a new error text of change review, checkpoints or agents.
    void errorAnnounced(const QString &text);

private:
    void observeModel();
    void noteErrors(bool announce);

    QPointer<CorvelModel> m_model;
    RepeatingObservation m_observation;
    bool m_showingPlan = false;
    GoalRenameEditor m_renameEditor;
    bool m_goalActionWorking = false;
    std::optional<QString> m_goalActionError;
    StaticPreviewController m_preview;
    bool m_previewCardShown = false;
    std::optional<ProjectID> m_seenSelection;
    std::optional<QString> m_seenErrors[3];
    std::optional<QString> m_seenRenameError;
};

} // namespace corvel
