#pragma once

#include "core/skills/ForeignSkillImport.h"
#include "core/skills/HostSkills.h"
#include "core/skills/SkillRecords.h"
#include "model/skills/HostChangeRequest.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QUrl>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <optional>

namespace corvel {

class CorvelModel;

/**
 * What the Skills screen shows and does: the library list with its search,
 * the inspector of the selected revision, the host skills pane, the
 * other-tools pane, the new-skill sheet, the notice and the confirmation of
 * a host change. The skills stay in the model; this object keeps the
 * screen's own state (pane, search, selection, drafts), words what it shows
 * and forwards every change to the model's gated commands.
 *
 * Every property notifies through changed().
 */
class SkillsViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /** @brief The application model the screen shows. */
    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY changed)
    /** @brief The pane of the left column: "library", "host" or "other". */
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY changed)
    /** @brief The search field's text; it filters whichever pane shows. */
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed)
    /** @brief The window's notification centre; "corvel.focusSearch" focuses the search field. */
    Q_PROPERTY(QObject *notifications READ notificationsObject WRITE setNotificationsObject NOTIFY changed)
    /** @brief Set when the search field is asked to take the keyboard focus. */
    Q_PROPERTY(bool searchFocused READ searchFocused WRITE setSearchFocused NOTIFY searchFocusedChanged)
    /** @brief The digest of the revision picked in the list; empty for none. */
    Q_PROPERTY(QString selectedDigest READ selectedDigest WRITE selectRevision NOTIFY changed)
    /** @brief The outcome of the screen's last action; empty while no alert shows. */
    Q_PROPERTY(QString notice READ notice NOTIFY changed)

    Q_PROPERTY(QString skillsError READ skillsError NOTIFY changed)
    Q_PROPERTY(QString hostSkillsError READ hostSkillsError NOTIFY changed)
    /** @brief The error's first line: what the agent CLI printed after it is read in the tooltip. */
    Q_PROPERTY(QString hostSkillsErrorSummary READ hostSkillsErrorSummary NOTIFY changed)
    Q_PROPERTY(QString librarySegment READ librarySegment NOTIFY changed)
    Q_PROPERTY(QString hostSegment READ hostSegment NOTIFY changed)

    /** @brief The library pane: caption, rows (digest, name, description,
     * trust, trustText), empty text and whether the import button shows. */
    Q_PROPERTY(QString libraryCaption READ libraryCaption NOTIFY changed)
    Q_PROPERTY(QVariantList libraryRows READ libraryRows NOTIFY changed)
    Q_PROPERTY(QString libraryEmptyText READ libraryEmptyText NOTIFY changed)
    Q_PROPERTY(bool showLibraryImport READ showLibraryImport NOTIFY changed)
    /** @brief Where the import panel opens: the folder of the last skill
     * chosen when it still exists, else the home folder. */
    Q_PROPERTY(QUrl importStartFolder READ importStartFolder NOTIFY changed)

    /** @brief The detail pane's placeholder while nothing is selected. */
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)
    Q_PROPERTY(QString placeholderTitle READ placeholderTitle NOTIFY changed)
    Q_PROPERTY(QString placeholderText READ placeholderText NOTIFY changed)
    /** @brief The inspector of the selected revision (see inspector()). */
    Q_PROPERTY(QVariantMap inspector READ inspector NOTIFY changed)

    /** @brief The host pane. */
    Q_PROPERTY(bool hostWorking READ hostWorking NOTIFY changed)
    Q_PROPERTY(QString hostStateText READ hostStateText NOTIFY changed)
    Q_PROPERTY(QString hostCaption READ hostCaption NOTIFY changed)
    Q_PROPERTY(QVariantList hostRows READ hostRows NOTIFY changed)

    /** @brief The other-tools pane. */
    Q_PROPERTY(QString foreignTool READ foreignTool WRITE setForeignTool NOTIFY changed)
    Q_PROPERTY(QVariantList foreignTools READ foreignTools CONSTANT)
    Q_PROPERTY(QString foreignCaption READ foreignCaption NOTIFY changed)
    Q_PROPERTY(QVariantList foreignRows READ foreignRows NOTIFY changed)
    Q_PROPERTY(QString foreignEmptyText READ foreignEmptyText NOTIFY changed)

    /** @brief The new-skill sheet. */
    Q_PROPERTY(bool creating READ creating WRITE setCreating NOTIFY changed)
    Q_PROPERTY(QString draftSkillName READ draftSkillName WRITE setDraftSkillName NOTIFY changed)
    Q_PROPERTY(QString draftSkillDescription READ draftSkillDescription WRITE setDraftSkillDescription NOTIFY changed)
    Q_PROPERTY(bool creatingSkill READ creatingSkill NOTIFY changed)
    Q_PROPERTY(QString createError READ createError NOTIFY changed)
    Q_PROPERTY(QString savedNameLine READ savedNameLine NOTIFY changed)
    Q_PROPERTY(bool savedNameAccepted READ savedNameAccepted NOTIFY changed)
    Q_PROPERTY(bool createValid READ createValid NOTIFY changed)

    /** @brief The host change waiting for confirmation. */
    Q_PROPERTY(bool hostChangePending READ hostChangePending NOTIFY changed)
    Q_PROPERTY(QString hostChangeTitle READ hostChangeTitle NOTIFY changed)
    Q_PROPERTY(QString hostChangeMessage READ hostChangeMessage NOTIFY changed)
    Q_PROPERTY(QString hostChangeConfirmLabel READ hostChangeConfirmLabel NOTIFY changed)

public:
    explicit SkillsViewModel(QObject *parent = nullptr);
    explicit SkillsViewModel(CorvelModel &model, QObject *parent = nullptr);

    QObject *modelObject() const;
    void setModelObject(QObject *model);

    QString source() const { return m_source; }
    void setSource(const QString &source);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    QObject *notificationsObject() const;
    void setNotificationsObject(QObject *center);
    bool searchFocused() const { return m_searchFocused; }
    void setSearchFocused(bool focused);
    QString selectedDigest() const { return m_selectedDigest.value_or(QString()); }
    Q_INVOKABLE void selectRevision(const QString &digest);
    // The arrow keys in the library list: the row `step` rows on from the
    // selected one among those shown, stopping at either end; with no row
    // of the list selected, the first (down) or the last (up). False when
    // the list is empty.
    Q_INVOKABLE bool moveSelection(int step);
    QString notice() const { return m_notice.value_or(QString()); }

    QString skillsError() const;
    QString hostSkillsError() const;
    QString hostSkillsErrorSummary() const;
    // The first line of an error whose detail runs over several lines, marked as cut.
    static QString firstLineOf(const QString &error);
    QString librarySegment() const;
    QString hostSegment() const;

    QString libraryCaption() const;
    QVariantList libraryRows() const;
    QString libraryEmptyText() const;
    bool showLibraryImport() const;

    bool hasSelection() const { return selection().has_value(); }
    QString placeholderTitle() const;
    QString placeholderText() const;
    QVariantMap inspector() const;

    bool hostWorking() const;
    QString hostStateText() const;
    QString hostCaption() const;
    QVariantList hostRows() const;

    QString foreignTool() const;
    void setForeignTool(const QString &raw);
    QVariantList foreignTools() const;
    QString foreignCaption() const;
    QVariantList foreignRows() const;
    QString foreignEmptyText() const;

    bool creating() const { return m_creating; }
    void setCreating(bool creating);
    QString draftSkillName() const { return m_draftSkillName; }
    void setDraftSkillName(const QString &name);
    QString draftSkillDescription() const { return m_draftSkillDescription; }
    void setDraftSkillDescription(const QString &description);
    bool creatingSkill() const { return m_creatingSkill; }
    QString createError() const { return m_createError.value_or(QString()); }
    QString savedNameLine() const;
    bool savedNameAccepted() const;
    bool createValid() const;

    bool hostChangePending() const;
    QString hostChangeTitle() const;
    QString hostChangeMessage() const;
    QString hostChangeConfirmLabel() const;

    // --- Actions (each returns at once; outcomes land in notice) ---------------
    // The screen appeared: list the host's skills once more.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void dismissNotice();
    // "New skill…" of the header menu.
    Q_INVOKABLE void newSkill();
    // "Import from another tool…" of the header menu.
    Q_INVOKABLE void showOtherTools() { setSource(QStringLiteral("other")); }
    // The path or file URL chosen in the import panel.
    Q_INVOKABLE void importChosen(const QString &pathOrUrl);
    QUrl importStartFolder() const;
    Q_INVOKABLE void selectProject(const QString &projectID);
    Q_INVOKABLE void enable(const QString &name, const QString &digest);
    Q_INVOKABLE void disable(const QString &name);
    Q_INVOKABLE void remove(const QString &digest);
    Q_INVOKABLE void setTrust(const QString &trust);
    Q_INVOKABLE void updateFromSource(const QString &path);
    Q_INVOKABLE void installToHost();
    // `listed` is the row's place in the model's host skills: the CLI may list
    // one id in more than one scope, and each row switches its own copy.
    Q_INVOKABLE void setHostEnabled(const QString &hostSkillID, int listed = -1);
    Q_INVOKABLE void importHost(const QString &hostSkillID);
    Q_INVOKABLE void refreshHost();
    Q_INVOKABLE void performHostChange();
    Q_INVOKABLE void cancelHostChange();
    Q_INVOKABLE void importForeign(const QString &path);
    Q_INVOKABLE void rescanForeign();
    Q_INVOKABLE void createSkill();

    // --- Rules the screen follows, open to tests --------------------------------
    static QString matchCaption(qsizetype visible, qsizetype total, const QString &noun, bool filtering);
    // The name a new skill is saved under: folded, lower-cased, every run of
    // other characters one dash, no dash at either end.
    static QString savedName(const QString &typed);
    static HostChangeRequest hostToggleRequest(const CorvelModel &model, const HostSkill &skill);
    static HostChangeRequest hostInstallRequest(const CorvelModel &model, const SkillRevision &revision);
    static QString reconciliationKey(const CorvelModel &model, const SkillRevision &revision);
    // The folder to import for a chosen path: a folder as it is, a file
    // copied as SKILL.md into a fresh private staging folder. Throws.
    static QString skillFolderFor(const QString &path);
    static std::optional<QString> libraryName(const ForeignSkill &skill, const QList<SkillRevision> &latest);

    std::optional<SkillRevision> selection() const;
    QList<SkillRevision> filteredLibrary() const;
    QList<ForeignSkill> visibleForeignSkills() const;
    bool isFiltering() const;
    bool importingForeign(const QString &path) const { return m_importingForeign.contains(path); }
    // The comparison results the inspector shows, by host skill id.
    QHash<QString, SkillReconciliation> reconciliation() const { return m_reconciliation; }
    // How many times the comparison ran: it runs only when its key changes.
    int reconciliationRuns() const { return m_reconciliationRuns; }

Q_SIGNALS:
    void changed();
    void searchFocusedChanged();

private:
    void touch();
    void setNotice(std::optional<QString> text);
    void refreshReconciliationIfNeeded();
    void scanForeign();
    QVariantMap taskAvailability(const SkillRevision &revision) const;
    QVariantMap pinBlock(const SkillRevision &revision) const;
    void startWork(QCoro::Task<void> task);

    static QCoro::Task<void> runSelectProject(QPointer<SkillsViewModel> self, QPointer<CorvelModel> model, Uuid id);
    static QCoro::Task<void> runEnable(QPointer<SkillsViewModel> self, QPointer<CorvelModel> model, QString name,
                                       std::optional<QString> digest);
    static QCoro::Task<void> runDisable(QPointer<SkillsViewModel> self, QPointer<CorvelModel> model, QString name);
    static QCoro::Task<void> runRemove(QPointer<SkillsViewModel> self, QPointer<CorvelModel> model, QString digest);
    static QCoro::Task<void> runSetTrust(QPointer<SkillsViewModel> self, QPointer<CorvelModel> model, QString name,
                                         QString digest, SkillTrust trust);
    static QCoro::Task<void> runImportPath(QPointer<SkillsViewModel> self, QPointer<CorvelModel> model, QString path,
                                           bool chosenInPanel, QString refusalPrefix,
                                           std::optional<QString> updatedName = std::nullopt);
    static QCoro::Task<void> runHostChange(QPointer<SkillsViewModel> self, QPointer<CorvelModel> model,
                                           HostChangeRequest request);
    static QCoro::Task<void> runImportHost(QPointer<SkillsViewModel> self, QPointer<CorvelModel> model, QString id);
    static QCoro::Task<void> runImportForeign(QPointer<SkillsViewModel> self, QPointer<CorvelModel> model,
                                              ForeignSkill skill);
    static QCoro::Task<void> runCreate(QPointer<SkillsViewModel> self, QPointer<CorvelModel> model, QString name,
                                       QString description);

    QPointer<CorvelModel> m_model;
    QString m_source = QStringLiteral("library");
    QString m_searchText;
    QPointer<QObject> m_notifications;
    bool m_searchFocused = false;
    std::optional<QString> m_selectedDigest;
    std::optional<QString> m_notice;
    bool m_creating = false;
    QString m_draftSkillName;
    QString m_draftSkillDescription;
    bool m_creatingSkill = false;
    std::optional<QString> m_createError;
    SkillSourceTool m_foreignTool = SkillSourceTool::ClaudeCode;
    QList<ForeignSkill> m_foreignSkills;
    bool m_foreignScanned = false;
    QSet<QString> m_importingForeign;
    QHash<QString, SkillReconciliation> m_reconciliation;
    std::optional<QString> m_reconciliationKey;
    int m_reconciliationRuns = 0;
};

} // namespace corvel
