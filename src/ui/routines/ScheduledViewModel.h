#pragma once

#include "core/records/ProjectRecord.h"
#include "core/records/ScheduledRoutine.h"
#include "core/util/Date.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <optional>

namespace corvel {

class CorvelModel;

// A starter prompt for a new routine.
struct RoutineTemplate
{
    QString id;
    QString icon; // a VudavIcon name
    QString title;
    QString detail;
    QString prompt;

    static const QList<RoutineTemplate> all;
    friend bool operator==(const RoutineTemplate &, const RoutineTemplate &) = default;
};

// What the add sheet edits.
struct RoutineAddDraft
{
    QString name;
    QString schedule;
    std::optional<ProjectID> projectID;
    QString prompt;
    bool headless = false;
    std::optional<QString> preset;
    QString profile;
    std::optional<QString> worktree;

    // Name and prompt not blank, and the project still in the list.
    bool isValid(const QList<ProjectRecord> &projects) const;
};

/**
 * The routines screen: the routine cards in display order with their lines
 * and run rules, the empty state with its starter templates, the add sheet,
 * the run-options sheet and the delete confirmation. Routines change only
 * through the model's routine operations; this object words their outcomes
 * into the screen's one error line (or a sheet's).
 *
 * Every property notifies through changed().
 */
class ScheduledViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /** @brief The application model the screen shows. */
    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(bool hasProjects READ hasProjects NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    /** @brief One map per card: id, name, line, enabled, stoppable, runTitle,
     * runEnabled, runHelp, accessibleLabel. */
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    /** @brief One map per starter: id, icon, title, detail, accessibleLabel. */
    Q_PROPERTY(QVariantList templates READ templates CONSTANT)
    /** @brief One map per project: id, name. */
    Q_PROPERTY(QVariantList projectChoices READ projectChoices NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)

    /** @brief The add sheet. */
    Q_PROPERTY(bool addOpen READ addOpen NOTIFY changed)
    Q_PROPERTY(QString draftName READ draftName WRITE setDraftName NOTIFY changed)
    Q_PROPERTY(QString draftSchedule READ draftSchedule WRITE setDraftSchedule NOTIFY changed)
    Q_PROPERTY(QString draftProjectID READ draftProjectID WRITE setDraftProjectID NOTIFY changed)
    Q_PROPERTY(QString draftPrompt READ draftPrompt WRITE setDraftPrompt NOTIFY changed)
    Q_PROPERTY(bool addEnabled READ addEnabled NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QString saveError READ saveError NOTIFY changed)

    /** @brief The run-options sheet; its fields double as the add sheet's. */
    Q_PROPERTY(bool optionsOpen READ optionsOpen NOTIFY changed)
    Q_PROPERTY(QString optionsTitle READ optionsTitle NOTIFY changed)
    Q_PROPERTY(bool optionsSaving READ optionsSaving NOTIFY changed)
    Q_PROPERTY(QString optionsError READ optionsError NOTIFY changed)

    /** @brief The execution options of whichever sheet is open ("" = none). */
    Q_PROPERTY(bool execHeadless READ execHeadless WRITE setExecHeadless NOTIFY changed)
    Q_PROPERTY(QString execPreset READ execPreset WRITE setExecPreset NOTIFY changed)
    Q_PROPERTY(QString execProfile READ execProfile WRITE setExecProfile NOTIFY changed)
    Q_PROPERTY(QString execWorktree READ execWorktree WRITE setExecWorktree NOTIFY changed)
    /**
     * @brief Whose texts the sheets' fields show: "new" for the routine being
     * added, the id of the routine whose options are open, "" while neither is.
     */
    Q_PROPERTY(QString draftHolder READ draftHolder NOTIFY changed)
    Q_PROPERTY(QStringList presetChoices READ presetChoices CONSTANT)
    Q_PROPERTY(QStringList worktreeChoices READ worktreeChoices CONSTANT)

    /** @brief The delete confirmation. */
    Q_PROPERTY(bool deleteOpen READ deleteOpen NOTIFY changed)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY changed)

public:
    explicit ScheduledViewModel(QObject *parent = nullptr);
    explicit ScheduledViewModel(CorvelModel &model, QObject *parent = nullptr);

    QObject *modelObject() const;
    void setModelObject(QObject *model);

    static const QString title;

    // Enabled first, then by name (plain code-unit order); stable.
    static QList<ScheduledRoutine> sortedRoutines(const QList<ScheduledRoutine> &routines);
    static QString projectName(const ScheduledRoutine &routine, const QList<ProjectRecord> &projects);
    static QString routineLine(const ScheduledRoutine &routine, const QList<ProjectRecord> &projects, Date now);
    static QString lastRunDescription(Date lastRun, Date now);
    // "5 min. ago", "in 3 hr.", "2 days ago": the short relative phrase.
    static QString relativePhrase(double elapsedSeconds);
    static QString runHelp(const ScheduledRoutine &routine, const QList<ProjectRecord> &projects, bool planMode);
    static bool runBlocked(const ScheduledRoutine &routine, const QList<ProjectRecord> &projects, bool planMode,
                           bool anyStarting);

    bool empty() const;
    bool hasProjects() const;
    QString countText() const;
    QVariantList rows() const;
    QVariantList templates() const;
    QVariantList projectChoices() const;
    QString errorMessage() const { return m_errorMessage; }

    bool addOpen() const { return m_addDraft.has_value(); }
    QString draftName() const;
    void setDraftName(const QString &v);
    QString draftSchedule() const;
    void setDraftSchedule(const QString &v);
    QString draftProjectID() const;
    void setDraftProjectID(const QString &v);
    QString draftPrompt() const;
    void setDraftPrompt(const QString &v);
    bool addEnabled() const;
    bool saving() const { return m_saving; }
    QString saveError() const { return m_saveError; }

    bool optionsOpen() const { return m_editing.has_value(); }
    QString optionsTitle() const;
    bool optionsSaving() const { return m_optionsSaving; }
    QString optionsError() const { return m_optionsError; }
    QString draftHolder() const;

    bool execHeadless() const;
    void setExecHeadless(bool v);
    QString execPreset() const;
    void setExecPreset(const QString &v);
    QString execProfile() const;
    void setExecProfile(const QString &v);
    QString execWorktree() const;
    void setExecWorktree(const QString &v);
    QStringList presetChoices() const { return ScheduledRoutine::execPresets; }
    QStringList worktreeChoices() const { return { QStringLiteral("create"), QStringLiteral("existing") }; }

    bool deleteOpen() const { return m_pendingDelete.has_value(); }
    QString deleteTitle() const;

    std::optional<Uuid> runningID() const { return m_runningID; }
    const std::optional<RoutineAddDraft> &addDraft() const { return m_addDraft; }

    Q_INVOKABLE void shown();
    Q_INVOKABLE void run(const QString &id);
    Q_INVOKABLE void stop(const QString &id);
    // Shows the chat the routine's runs post into, on the projects screen.
    Q_INVOKABLE void openChat(const QString &id);
    Q_INVOKABLE void setEnabled(const QString &id, bool enabled);
    Q_INVOKABLE void askDelete(const QString &id);
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void beginAdd();
    Q_INVOKABLE void beginAddFromTemplate(const QString &templateID);
    Q_INVOKABLE void cancelAdd();
    Q_INVOKABLE void submitAdd();
    Q_INVOKABLE void beginEdit(const QString &id);
    Q_INVOKABLE void cancelEdit();
    Q_INVOKABLE void saveExecOptions();

    // The operations behind the gestures, awaitable by tests.
    QCoro::Task<void> runRoutineNow(Uuid id);
    QCoro::Task<void> submitAddNow();
    QCoro::Task<void> saveExecOptionsNow();
    QCoro::Task<void> stopNow(Uuid id);
    QCoro::Task<void> openChatNow(Uuid id);
    QCoro::Task<void> setEnabledNow(Uuid id, bool enabled);
    QCoro::Task<void> removeNow(Uuid id);
    QCoro::Task<void> reloadNow();

Q_SIGNALS:
    void changed();
    // A run of a routine of this project returned.
    void runProjectRequested(const QString &projectID);

private:
    std::optional<ScheduledRoutine> routineWithID(const Uuid &id) const;
    // The routine has a chat of its runs that still exists.
    bool routineChatExists(const ScheduledRoutine &routine) const;
    QList<ProjectRecord> currentProjects() const;
    bool planModeOn() const;
    void setError(const std::optional<QString> &text);
    // The time the last-run wording is measured against: the model's clock,
    // the one its run times are written with.
    Date now() const;

    QPointer<CorvelModel> m_model;
    QString m_errorMessage;
    std::optional<Uuid> m_runningID;
    std::optional<ScheduledRoutine> m_pendingDelete;
    std::optional<RoutineAddDraft> m_addDraft;
    bool m_saving = false;
    QString m_saveError;
    std::optional<ScheduledRoutine> m_editing;
    bool m_draftHeadless = false;
    std::optional<QString> m_draftPreset;
    QString m_draftProfile;
    std::optional<QString> m_draftWorktree;
    bool m_optionsSaving = false;
    QString m_optionsError;
};

} // namespace corvel
