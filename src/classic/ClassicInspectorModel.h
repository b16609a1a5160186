/*
 * Presents one project's state to QML as bindable properties and takes user actions back through
 * invokable methods. Values travel outward through getters, and three notify signals tell bindings
 * when to read them again: modelChanged for the two injected objects, viewStateChanged for the
 * sheet state held here, and changed for nearly everything else. Actions travel inward as plain
 * void calls, many of them paired with a QCoro coroutine that does the waiting part and can also
 * be awaited from C++. The model and window are set after construction and held weakly, so both
 * can be null at any time. Identities and validity last seen in the model are kept in members, so
 * that later observations can be compared with them.
 */
#pragma once

#include "agent/CancellationToken.h"
#include "classic/ClassicWindowModel.h"
#include "core/git/ReviewRecords.h"
#include "core/records/Objective.h"
#include "core/records/TrustDecision.h"
#include "model/CorvelModel.h"
#include "model/ObservationRegistrar.h"


#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace corvel {


class CorvelModel;

/**
 * The classic window's inspector column for the selected project: attention
 * rows, goals with their sheets, the session and project groups, changes with
 * the review sheet (files, diff, approval and checks), checkpoints, task
 * worktrees and the folder actions with the scaffold sheet.
 *
 * The goal, plan and scaffold drafts are this view's own; the changes,
 * checkpoint and worktree sections keep their working flags and lines in the
 * model, so other screens see the same values. Window-level failures go to
 * the window's error alert. Main thread only.
 */
class ClassicInspectorModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    Q_PROPERTY(corvel::ClassicWindowModel *window READ window WRITE setWindow NOTIFY modelChanged)
    Q_PROPERTY(bool hasProject READ hasProject NOTIFY changed)
    Q_PROPERTY(QString projectName READ projectName NOTIFY changed)

    // Attention
    Q_PROPERTY(QVariantList needsRows READ needsRows NOTIFY changed)
    Q_PROPERTY(QVariantList recentRows READ recentRows NOTIFY changed)

    // Session and project groups
    Q_PROPERTY(bool focusedMode READ focusedMode WRITE setFocusedMode NOTIFY changed)
    Q_PROPERTY(QVariantList sessionRows READ sessionRows NOTIFY changed)
    Q_PROPERTY(int trustIndex READ trustIndex NOTIFY changed)
    Q_PROPERTY(QStringList trustLabels READ trustLabels CONSTANT)
    Q_PROPERTY(int approvalIndex READ approvalIndex NOTIFY changed)
    Q_PROPERTY(QStringList approvalLabels READ approvalLabels CONSTANT)
    Q_PROPERTY(int effortIndex READ effortIndex NOTIFY changed)
    Q_PROPERTY(QStringList effortLabels READ effortLabels CONSTANT)

    // Folder group and scaffold sheet
    Q_PROPERTY(bool showsInitRepo READ showsInitRepo NOTIFY changed)
    Q_PROPERTY(bool scaffolding READ scaffolding NOTIFY viewStateChanged)
    Q_PROPERTY(QString scaffoldPreview READ scaffoldPreviewText NOTIFY viewStateChanged)
    Q_PROPERTY(bool scaffoldWorking READ scaffoldWorking NOTIFY viewStateChanged)
    Q_PROPERTY(QString scaffoldTitle READ scaffoldTitle NOTIFY changed)

    // Goals
    Q_PROPERTY(bool newGoalEnabled READ hasProject NOTIFY changed)
    Q_PROPERTY(bool showingNewGoal READ showingNewGoal NOTIFY changed)
    Q_PROPERTY(QString goalDraft READ goalDraft WRITE setGoalDraft NOTIFY viewStateChanged)
    Q_PROPERTY(QString goalRequestDraft READ goalRequestDraft WRITE setGoalRequestDraft NOTIFY viewStateChanged)
    Q_PROPERTY(QString goalError READ goalErrorText NOTIFY viewStateChanged)
    Q_PROPERTY(bool createGoalEnabled READ createGoalEnabled NOTIFY viewStateChanged)
    Q_PROPERTY(QVariantList goalRows READ goalRows NOTIFY changed)
    Q_PROPERTY(QVariantList progressRows READ progressRows NOTIFY changed)
    Q_PROPERTY(bool editingGoal READ editingGoal NOTIFY viewStateChanged)
    Q_PROPERTY(QString editingGoalTitle READ editingGoalTitle WRITE setEditingGoalTitle NOTIFY viewStateChanged)
    Q_PROPERTY(bool saveGoalEnabled READ saveGoalEnabled NOTIFY viewStateChanged)
    Q_PROPERTY(bool reviewingPlan READ reviewingPlan NOTIFY viewStateChanged)
    Q_PROPERTY(QString planDraft READ planDraft WRITE setPlanDraft NOTIFY viewStateChanged)
    Q_PROPERTY(bool planEditing READ planEditing NOTIFY viewStateChanged)
    Q_PROPERTY(QString planTitle READ planTitle NOTIFY changed)

    // Changes and the review sheet
    Q_PROPERTY(bool captureEnabled READ captureEnabled NOTIFY changed)
    Q_PROPERTY(bool changesWorking READ changesWorking NOTIFY changed)
    Q_PROPERTY(QString changesError READ changesError NOTIFY changed)
    Q_PROPERTY(bool showsCloseTerminal READ showsCloseTerminal NOTIFY changed)
    Q_PROPERTY(bool hasSnapshot READ hasSnapshot NOTIFY changed)
    Q_PROPERTY(QVariantMap snapshotCounts READ snapshotCounts NOTIFY changed)
    Q_PROPERTY(QString snapshotHeaderLine READ snapshotHeaderLine NOTIFY changed)
    Q_PROPERTY(QString snapshotManifestLine READ snapshotManifestLine NOTIFY changed)
    Q_PROPERTY(QVariantList fileRows READ fileRows NOTIFY changed)
    Q_PROPERTY(bool fileMenuEnabled READ hasProject NOTIFY changed)
    Q_PROPERTY(bool diffShown READ diffShown NOTIFY changed)
    Q_PROPERTY(QString diffNotice READ diffNotice NOTIFY changed)
    Q_PROPERTY(QString diffText READ diffText NOTIFY changed)
    Q_PROPERTY(QString approvalView READ approvalView NOTIFY changed)
    Q_PROPERTY(QString approvalLine READ approvalLine NOTIFY changed)
    Q_PROPERTY(QString approvalAccessibleName READ approvalAccessibleName NOTIFY changed)
    Q_PROPERTY(QString reviewerName READ reviewerName WRITE setReviewerName NOTIFY changed)
    Q_PROPERTY(bool approveEnabled READ approveEnabled NOTIFY changed)
    Q_PROPERTY(QString recipeExecutable READ recipeExecutable WRITE setRecipeExecutable NOTIFY changed)
    Q_PROPERTY(QString recipeArguments READ recipeArguments WRITE setRecipeArguments NOTIFY changed)
    Q_PROPERTY(bool runChecksEnabled READ runChecksEnabled NOTIFY changed)
    Q_PROPERTY(QVariantList runRows READ runRows NOTIFY changed)

    // Checkpoints
    Q_PROPERTY(bool checkpointNowEnabled READ checkpointNowEnabled NOTIFY changed)
    Q_PROPERTY(bool autoCheckpoint READ autoCheckpoint WRITE setAutoCheckpoint NOTIFY changed)
    Q_PROPERTY(bool checkpointWorking READ checkpointWorking NOTIFY changed)
    Q_PROPERTY(QString checkpointError READ checkpointError NOTIFY changed)
    Q_PROPERTY(QString checkpointNotice READ checkpointNotice NOTIFY changed)
    Q_PROPERTY(QVariantList checkpointRows READ checkpointRows NOTIFY changed)

    // Task worktrees
    Q_PROPERTY(bool worktreesAvailable READ worktreesAvailable NOTIFY changed)
    Q_PROPERTY(bool worktreeWorking READ worktreeWorking NOTIFY changed)
    Q_PROPERTY(QString worktreeError READ worktreeError NOTIFY changed)
    Q_PROPERTY(QString worktreeNotice READ worktreeNotice NOTIFY changed)
    Q_PROPERTY(QVariantList worktreeRows READ worktreeRows NOTIFY changed)
    Q_PROPERTY(QString prTitleDraft READ prTitleDraft WRITE setPrTitleDraft NOTIFY changed)
    Q_PROPERTY(QString prBodyDraft READ prBodyDraft WRITE setPrBodyDraft NOTIFY changed)
    // Whose drafts the title and body show: the selected project and its active chat.
    Q_PROPERTY(QString prDraftHolder READ prDraftHolder NOTIFY changed)
    Q_PROPERTY(bool pushEnabled READ pushEnabled NOTIFY changed)
    Q_PROPERTY(bool showingNewWorktree READ showingNewWorktree NOTIFY changed)
    Q_PROPERTY(QString worktreeSlugDraft READ worktreeSlugDraft WRITE setWorktreeSlugDraft NOTIFY changed)
    Q_PROPERTY(bool createWorktreeEnabled READ createWorktreeEnabled NOTIFY changed)
    Q_PROPERTY(QString branchHint READ branchHint NOTIFY changed)

public:
    // Hands an allowed file to the desktop and tells whether it opened;
    // tests give their own.
    using FileOpen = std::function<QCoro::Task<bool>(QString path)>;
    // Static, so it belongs to the class and not to one inspector; setFileOpen replaces the
    // function for a single object. Whatever is given here must return a task, since opening a
    // file is awaited and its bool result is used.
    static void setDefaultFileOpen(FileOpen open);

    // The parent has to stay optional, because a type registered with QML_ELEMENT is created by
    // the engine through its default constructor. The object therefore starts without model or
    // window, and getters can be read before either property is set.
    explicit ClassicInspectorModel(QObject *parent = nullptr);
    ~ClassicInspectorModel() override;

    QObject *modelObject() const;
    // The property is typed as QObject, so the concrete CorvelModel has to be recovered from the
    // pointer given. Row and section properties notify through changed and not modelChanged, so
    // bindings on them refresh after a swap only if changed is emitted too.
    void setModelObject(QObject *model);
    // Null before the property is set and again once the model is destroyed, because the QPointer
    // clears itself. After each co_await the pointer has to be read anew; a raw copy taken before
    // the wait could dangle.
    CorvelModel *model() const { return m_model; }
    ClassicWindowModel *window() const { return m_window; }
    // Shares modelChanged with the model property, so setting either one makes bindings on both
    // evaluate again.
    void setWindow(ClassicWindowModel *window);
    void setFileOpen(FileOpen open) { m_fileOpen = std::move(open); }

    // Backs three properties: hasProject, newGoalEnabled and fileMenuEnabled. Changing its
    // condition also changes when a goal can be added and when the file menu is usable.
    bool hasProject() const;
    QString projectName() const;
    QVariantList needsRows() const;
    QVariantList recentRows() const;
    // Ids cross from QML as text, while the coroutine below takes a parsed Uuid. Parsing belongs
    // on this side, so text that is no valid id can be dealt with before any work starts.
    Q_INVOKABLE void dismissAttention(const QString &itemID);
    QCoro::Task<void> dismissAttentionTask(Uuid id);

    bool focusedMode() const;
    void setFocusedMode(bool on);
    // The session group's three rows: {label, value, secondary}.
    QVariantList sessionRows() const;
    int trustIndex() const;
    // Declared CONSTANT, as are the approval and effort labels: the engine may read the list once
    // and never again. Its content and order must not depend on the project or on state that
    // changes, and the index properties have to keep matching that order.
    QStringList trustLabels() const;
    int approvalIndex() const;
    QStringList approvalLabels() const;
    int effortIndex() const;
    QStringList effortLabels() const;
    Q_INVOKABLE void chooseTrust(int index);
    QCoro::Task<void> applyTrust(TrustDecision decision);
    Q_INVOKABLE void chooseApproval(int index);
    // The optional keeps "no value" apart from an empty string, so callers must pass std::nullopt
    // for the former and not QString().
    QCoro::Task<void> applyProjectApproval(std::optional<QString> raw);
    Q_INVOKABLE void chooseEffort(int index);
    QCoro::Task<void> applyProjectEffort(std::optional<QString> raw);

    bool showsInitRepo() const;
    Q_INVOKABLE void initRepo();
    QCoro::Task<void> initRepoTask();
    Q_INVOKABLE void locate(const QUrl &folder);
    QCoro::Task<void> locateTask(QString path);
    QCoro::Task<void> openAllowedTask(QString path, QString shown);
    // The folder group's removal: asks first, as the live screens do.
    Q_INVOKABLE void removeProject();
    bool scaffolding() const { return m_scaffolding; }
    QString scaffoldPreviewText() const { return m_scaffoldPreview; }
    bool scaffoldWorking() const { return m_scaffoldWorking; }
    QString scaffoldTitle() const;
    Q_INVOKABLE void startScaffold();
    // Separate from scaffoldTask, so the preview text can be produced and cancelled without
    // running the scaffold itself. It needs its own cancellation token because closing and
    // reopening the sheet can overlap with a preview still running.
    QCoro::Task<void> scaffoldPreviewTask();
    Q_INVOKABLE void cancelScaffold();
    Q_INVOKABLE void scaffold();
    QCoro::Task<void> scaffoldTask();

    bool showingNewGoal() const;
    Q_INVOKABLE void openNewGoal();
    QString goalDraft() const { return m_goalDraft; }
    void setGoalDraft(const QString &text);
    QString goalRequestDraft() const { return m_goalRequestDraft; }
    void setGoalRequestDraft(const QString &text);
    const std::optional<QString> &goalError() const { return m_goalError; }
    // QML has no std::optional, so a missing error becomes an empty string here. C++ callers that
    // must tell "no error" from an empty one use goalError instead.
    QString goalErrorText() const { return m_goalError.value_or(QString()); }
    // Whitespace alone does not count: "   " gives false, " Ship it " gives true. The result
    // follows m_goalDraft only and notifies through viewStateChanged, so each change of the draft
    // must emit that signal or the button keeps its old state.
    bool createGoalEnabled() const { return !m_goalDraft.trimmed().isEmpty(); }
    Q_INVOKABLE void cancelNewGoal();
    // A sheet closed by a press outside it: the drafts and the line stay for
    // the next opening.
    Q_INVOKABLE void dismissNewGoal();
    Q_INVOKABLE void createGoal();
    // Title and request are passed as copies, so editing or clearing the drafts while the goal is
    // being created does not alter what is stored.
    QCoro::Task<void> createGoalTask(QString title, QString request);
    QVariantList goalRows() const;
    QVariantList progressRows() const;
    // Returns its list through a task, so the states cannot be a bindable property and have to be
    // awaited when needed. This and the next two methods are not invokable, so QML cannot reach
    // them and C++ has to make the calls.
    QCoro::Task<QList<ObjectiveState>> loadAllowed(Uuid id);
    QCoro::Task<void> transitionGoal(Uuid id, ObjectiveState to);
    QCoro::Task<void> deleteGoal(Uuid id);
    Q_INVOKABLE void beginEditGoal(const QString &goalID);
    // Derived from the id instead of a separate flag, so the sheet cannot count as open without a
    // goal to save to. Resetting m_editingGoalID is what ends the editing state, and
    // viewStateChanged must follow.
    bool editingGoal() const { return m_editingGoalID.has_value(); }
    QString editingGoalTitle() const { return m_editingGoalTitle; }
    void setEditingGoalTitle(const QString &title);
    bool saveGoalEnabled() const { return !m_editingGoalTitle.trimmed().isEmpty(); }
    Q_INVOKABLE void cancelEditGoal();
    Q_INVOKABLE void saveGoalTitle();
    // Carries the id along with the title, so a save already running keeps its target when the
    // sheet closes and m_editingGoalID is reset.
    QCoro::Task<void> saveGoalTitleTask(Uuid id, QString title);
    Q_INVOKABLE void openPlan(const QString &goalID, bool editing);
    bool reviewingPlan() const { return m_reviewingPlanID.has_value(); }
    QString planDraft() const { return m_planDraft; }
    void setPlanDraft(const QString &text);
    // Independent of reviewingPlan: with the id set and this false the sheet is open for reading,
    // with both true its draft is being edited. Code that opens or closes the sheet has to leave
    // the two in step.
    bool planEditing() const { return m_planEditing; }
    QString planTitle() const;
    Q_INVOKABLE void editPlan();
    Q_INVOKABLE void cancelPlanEdit();
    Q_INVOKABLE void savePlan();
    QCoro::Task<void> savePlanTask(Uuid id, QString plan);
    Q_INVOKABLE void closePlan();

    bool captureEnabled() const;
    bool changesWorking() const;
    QString changesError() const;
    bool showsCloseTerminal() const;
    bool hasSnapshot() const;
    QVariantMap snapshotCounts() const;
    QString snapshotHeaderLine() const;
    QString snapshotManifestLine() const;
    QVariantList fileRows() const;
    bool diffShown() const;
    QString diffNotice() const;
    QString diffText() const;
    Q_INVOKABLE void capture();
    QCoro::Task<void> captureTask();
    Q_INVOKABLE void closeTerminalAndCapture();
    QCoro::Task<void> closeTerminalAndCaptureTask();
    Q_INVOKABLE void openReview();
    Q_INVOKABLE void closeReview();
    Q_INVOKABLE void selectFile(const QString &path);
    Q_INVOKABLE void openChangeFile(const QString &path);
    Q_INVOKABLE void revealChangeFile(const QString &path);
    Q_INVOKABLE void copyFilePath(const QString &path);

    QString approvalView() const;
    QString approvalLine() const;
    QString approvalAccessibleName() const;
    QString reviewerName() const;
    void setReviewerName(const QString &name);
    bool approveEnabled() const;
    Q_INVOKABLE void approve();
    QCoro::Task<void> approveTask();
    // Getters cannot wait, so an approval's validity is fetched by a coroutine and kept in
    // m_rowApproval and m_rowValid for the approval row to read.
    QCoro::Task<void> syncApprovalTask();
    QString recipeExecutable() const;
    void setRecipeExecutable(const QString &text);
    QString recipeArguments() const;
    void setRecipeArguments(const QString &text);
    bool runChecksEnabled() const;
    QVariantList runRows() const;
    Q_INVOKABLE void runChecks();
    QCoro::Task<void> runChecksTask();

    bool checkpointNowEnabled() const;
    bool autoCheckpoint() const;
    void setAutoCheckpoint(bool on);
    bool checkpointWorking() const;
    QString checkpointError() const;
    QString checkpointNotice() const;
    QVariantList checkpointRows() const;
    Q_INVOKABLE void captureCheckpoint();
    QCoro::Task<void> captureCheckpointTask();
    Q_INVOKABLE void previewRestore(const QString &checkpointID);
    QCoro::Task<void> previewRestoreTask(Uuid id);
    Q_INVOKABLE void restore(const QString &checkpointID);
    QCoro::Task<void> restoreTask(Uuid id);

    bool worktreesAvailable() const;
    bool worktreeWorking() const;
    QString worktreeError() const;
    QString worktreeNotice() const;
    QVariantList worktreeRows() const;
    QString prTitleDraft() const;
    void setPrTitleDraft(const QString &text);
    QString prBodyDraft() const;
    void setPrBodyDraft(const QString &text);
    QString prDraftHolder() const;
    bool pushEnabled() const;
    bool showingNewWorktree() const;
    Q_INVOKABLE void openNewWorktree();
    QString worktreeSlugDraft() const;
    void setWorktreeSlugDraft(const QString &text);
    bool createWorktreeEnabled() const;
    QString branchHint() const;
    Q_INVOKABLE void cancelNewWorktree();
    Q_INVOKABLE void dismissNewWorktree();
    Q_INVOKABLE void createWorktree();
    Q_INVOKABLE void openTaskInWorktree(const QString &path);
    Q_INVOKABLE void pushAndPR(const QString &path);
    Q_INVOKABLE void removeWorktree(const QString &path);
    // One coroutine serves four actions, chosen by this value. Only create has no path from its
    // caller, since createWorktree takes no argument; a new action needs a case in worktreeTask as
    // well as an invokable.
    enum class WorktreeAction { create, openTask, push, remove };
    QCoro::Task<void> worktreeTask(WorktreeAction action, QString path);
    // The section refreshes for the selected project; a newer selection wins.
    QCoro::Task<void> refreshSections();

Q_SIGNALS:
    void modelChanged();
    // Shared by most properties, so one emission makes every binding on them evaluate again.
    // Getters behind it should stay cheap and must not emit it themselves, or the bindings would
    // loop.
    void changed();
    void viewStateChanged();
    // "Error: " and the text, when a section's error line changes to a text.
    void errorAnnounced(const QString &text);

private:
    // Work started here and awaited by nobody is kept by the model, which
    // lets it end before its own members go. Nothing waits for it here: this
    // object goes with its scene, inside the destructor of an object above
    // it, and events run by a wait there would reach objects half destroyed.
    // Every task checks after each wait that this object still exists.
    void startWork(QCoro::Task<void> task);
    void observeModel();
    void noteModelChanges(bool announce);
    void setGoalError(const std::optional<QString> &text);
    void setWindowError(const QString &text);
    void restartScaffoldPreview();
    // Gives back a copy, so the result stays usable across a wait even if the model's goals change
    // meanwhile. Callers have to handle nullopt, as a goal can disappear while its sheet is open.
    std::optional<Objective> objective(const Uuid &id) const;

    QPointer<CorvelModel> m_model;
    QPointer<ClassicWindowModel> m_window;
    // Declared after the two pointers and therefore destroyed before them, as members go in
    // reverse order.
    RepeatingObservation m_observation;
    FileOpen m_fileOpen;

    QString m_goalDraft;
    QString m_goalRequestDraft;
    std::optional<QString> m_goalError;
    std::optional<Uuid> m_editingGoalID;
    QString m_editingGoalTitle;
    std::optional<Uuid> m_reviewingPlanID;
    QString m_planDraft;
    bool m_planEditing = false;
    bool m_scaffolding = false;
    QString m_scaffoldPreview;
    bool m_scaffoldWorking = false;
    // The running preview's, cancelled when the sheet closes or opens anew.
    CancellationToken m_scaffoldPreviewCancel;

    // The approval row's copies of the model's approval.
    std::optional<ReviewApproval> m_rowApproval;
    // Meaningful only together with m_rowApproval; the two should be updated as a pair so the row
    // never shows one approval with another's validity.
    bool m_rowValid = false;

    std::optional<ProjectID> m_seenSelection;
    // Needed because an empty m_seenSelection is itself a real state, no project selected. This
    // flag tells that apart from nothing having been observed yet.
    bool m_seenSelectionKnown = false;
    // Lets a refresh notice after a wait that a newer one has begun. For example, a run that
    // started as 4 and finds 5 here is outdated and must not publish its results.
    quint64 m_refreshGeneration = 0;
    std::optional<Uuid> m_seenSnapshotID;
    std::optional<Uuid> m_seenApprovalID;
    // Kept beside the id because the same approval can stop being valid: the id then stays equal
    // and only this value shows the change.
    bool m_seenApprovalValid = false;
    std::optional<QString> m_seenErrors[2];
};

} // namespace corvel
