#pragma once

#include "core/records/ProjectRecord.h"
#include "core/util/Uuid.h"
#include "model/memory/MemoryRecords.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvel {

class CorvelModel;

/**
 * The memory settings pane: the three memory switches, the preview of the
 * memory block, the personal notes editor, one project's notes and the
 * import of other tools' memory.
 *
 * It owns only its edit buffers and choices; everything else is read from
 * the model each time it is asked for, and every change goes through the
 * model's memory operations, which report failures in memoryError. changed()
 * fires for every change of its own state and of the model fields it reads,
 * but for memoryError, which errorTextChanged() announces; call refresh() to
 * pick up files that changed on disk.
 */
class MemorySettingsViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings screen")

    Q_PROPERTY(bool memoryPersonalEnabled READ memoryPersonalEnabled WRITE setMemoryPersonalEnabled NOTIFY changed)
    Q_PROPERTY(bool memoryProjectEnabled READ memoryProjectEnabled WRITE setMemoryProjectEnabled NOTIFY changed)
    Q_PROPERTY(bool repoConventionsEnabled READ repoConventionsEnabled WRITE setRepoConventionsEnabled NOTIFY changed)
    Q_PROPERTY(bool repoConventionsAvailable READ repoConventionsAvailable NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(bool showKnown READ showKnown WRITE setShowKnown NOTIFY changed)
    Q_PROPERTY(QString knownText READ knownText NOTIFY changed)
    Q_PROPERTY(QString memoryCountText READ memoryCountText NOTIFY changed)
    Q_PROPERTY(QVariantList memoryRows READ memoryRows NOTIFY changed)
    Q_PROPERTY(QString selectedEntry READ selectedEntryText NOTIFY changed)
    Q_PROPERTY(bool editorOpen READ editorOpen NOTIFY changed)
    Q_PROPERTY(QString editorText READ editorText WRITE setEditorText NOTIFY typed)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY changed)
    Q_PROPERTY(QString newName READ newName WRITE setNewName NOTIFY typed)
    Q_PROPERTY(bool addEnabled READ addEnabled NOTIFY typed)
    Q_PROPERTY(bool hasProjects READ hasProjects NOTIFY changed)
    Q_PROPERTY(QStringList projectNames READ projectNames NOTIFY changed)
    Q_PROPERTY(int notesProjectIndex READ notesProjectIndex WRITE setNotesProjectIndex NOTIFY changed)
    Q_PROPERTY(QString notesScopeCaption READ notesScopeCaption NOTIFY changed)
    Q_PROPERTY(QString projectNotesText READ projectNotesText WRITE editProjectNotes NOTIFY typed)
    Q_PROPERTY(bool projectDraftPending READ projectDraftPending NOTIFY typed)
    Q_PROPERTY(bool projectNotesSaveEnabled READ projectNotesSaveEnabled NOTIFY typed)
    Q_PROPERTY(QStringList importToolTitles READ importToolTitles CONSTANT)
    Q_PROPERTY(int importToolIndex READ importToolIndex WRITE setImportToolIndex NOTIFY changed)
    Q_PROPERTY(bool importToProject READ importToProject WRITE setImportToProject NOTIFY changed)
    Q_PROPERTY(QString projectDestinationLabel READ projectDestinationLabel NOTIFY changed)
    Q_PROPERTY(QVariantList sourceRows READ sourceRows NOTIFY changed)
    Q_PROPERTY(QString noSourcesCaption READ noSourcesCaption NOTIFY changed)
    Q_PROPERTY(QString panelMessage READ panelMessage NOTIFY changed)

public:
    explicit MemorySettingsViewModel(CorvelModel *model, QObject *parent = nullptr);

    // The folder whose other-tool memory files are offered; the user's home by default.
    void setHomeDirectory(const QString &path);

    bool memoryPersonalEnabled() const;
    void setMemoryPersonalEnabled(bool on);
    bool memoryProjectEnabled() const;
    void setMemoryProjectEnabled(bool on);
    bool repoConventionsEnabled() const;
    void setRepoConventionsEnabled(bool on);
    // The repository-conventions switch works only while the sandbox loads
    // each project's own skills and rules.
    bool repoConventionsAvailable() const;
    QString errorText() const;

    bool showKnown() const { return m_showKnown; }
    void setShowKnown(bool shown);
    // The memory block a turn started now in the open project would carry, trimmed.
    QString knownText() const;
    Q_INVOKABLE void copyKnownText() const;

    QString memoryCountText() const;
    // One map per personal note: name, title, editing.
    QVariantList memoryRows() const;
    std::optional<QString> selectedEntry() const { return m_selectedEntry; }
    QString selectedEntryText() const { return m_selectedEntry.value_or(QString()); }
    bool editorOpen() const { return m_selectedEntry.has_value(); }
    QString editorText() const { return m_editorText; }
    void setEditorText(const QString &text);
    // Save is off for a note that could not be read, so its empty buffer
    // never replaces the file.
    bool saveEnabled() const;
    QString newName() const { return m_newName; }
    void setNewName(const QString &name);
    bool addEnabled() const;

    Q_INVOKABLE void selectEntry(const QString &name);
    Q_INVOKABLE void saveEntry();
    Q_INVOKABLE void cancelEntry();
    Q_INVOKABLE void deleteEntry();
    Q_INVOKABLE void createEntry();

    bool hasProjects() const;
    QStringList projectNames() const;
    int notesProjectIndex() const;
    void setNotesProjectIndex(int index);
    std::optional<ProjectRecord> notesProject() const;
    std::optional<QString> projectKey() const;
    QString notesScopeCaption() const;
    QString projectNotesText();
    void editProjectNotes(const QString &text);
    bool projectDraftPending() const { return m_projectDraft.has_value(); }
    std::optional<QString> projectDraft() const { return m_projectDraft; }
    bool projectNotesSaveEnabled() const { return m_projectDraft && !m_projectDraftOverUnread; }
    Q_INVOKABLE void saveProjectNotes();
    Q_INVOKABLE void revertProjectNotes();

    QStringList importToolTitles() const;
    int importToolIndex() const;
    void setImportToolIndex(int index);
    bool importToProject() const { return m_importToProject; }
    void setImportToProject(bool on);
    QString projectDestinationLabel() const;
    MemoryImportDestination importDestination() const;
    QList<MemoryImportSource> sources() const { return m_sources; }
    // One map per source: label, detail, path.
    QVariantList sourceRows() const;
    QString noSourcesCaption() const;
    QString panelMessage() const;
    Q_INVOKABLE void importSource(int row);
    // A file chosen in the panel: its name without extension is the label.
    Q_INVOKABLE void importFile(const QString &pathOrUrl);
    Q_INVOKABLE void reloadSources();
    Q_INVOKABLE void refresh();

    static QString title(const QString &name, const std::optional<QString> &body);
    static QString readableName(const QString &name);

Q_SIGNALS:
    // Every property may have changed; typed() follows.
    void changed();
    // Only what is typed into the fields, and what follows from it. Apart
    // from changed(), which redraws the list of notes and what they tell a
    // turn, and so reads every note: at each key, with a few hundred notes
    // typing lagged.
    void typed();
    // Apart from changed(): drawing the pane reads the notes, and each read
    // that fails sets the error; were that to redraw the pane, two failing
    // notes would have it read them again without end.
    void errorTextChanged();

private:
    void importInto(const QString &label, const QString &path);
    void trackNotesProject();
    // Drops what was read of the notes once this turn of the event loop ends.
    void forgetNotesReadLater() const;

    QPointer<CorvelModel> m_model;
    QString m_home;
    std::optional<QString> m_selectedEntry;
    QString m_editorText;
    bool m_editorReadFailed = false;
    // The note as it was read when opened (none: no file), or as a refused
    // Save last found it.
    std::optional<QString> m_editorBase;
    QString m_newName;
    std::optional<QString> m_projectDraft;
    // The draft began over notes that could not be read (shown empty).
    bool m_projectDraftOverUnread = false;
    bool m_showKnown = true;
    QList<MemoryImportSource> m_sources;
    MemoryImportTool m_importTool = MemoryImportTool::codex;
    bool m_importToProject = false;
    std::optional<ProjectID> m_notesProjectID;
    std::optional<QString> m_lastNotesKey;
    // The notes as the known text and the list show them, read from disk once
    // for every binding a change re-evaluates: QML reads a list property
    // again at each use, and each read opened every note. Dropped at each
    // change and at the end of the event loop's turn, so the next read is
    // of the disk again.
    mutable std::optional<QString> m_knownRead;
    mutable std::optional<QVariantList> m_rowsRead;
    mutable bool m_forgetQueued = false;
};

} // namespace corvel
