/*
 * Backs the memory settings: a list of personal notes with an editor, one project's notes with an
 * unsaved draft, and imports into either. Stored text is read and written through CorvelModel,
 * while this object keeps only what is being edited or chosen. Two signals carry updates: changed
 * drops the cached reads and makes bindings read the disk again, and typed reports keystrokes
 * without that cost. Model changes pass through trackNotesProject() before changed, so a draft of
 * another project is gone before listeners read the notes.
 */
#include "ui/settings/MemorySettingsViewModel.h"

#include "core/prefs/PreferenceStore.h"
#include "core/util/Text.h"
#include "model/CorvelModel.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include <utility>

namespace corvel {

namespace {

const QString kServeTrustWorkspace = QStringLiteral("corvel.serveTrustWorkspace");

// Strips white space from both ends but stops at a line feed: "\t a \n" becomes "a \n", because
// the feed at the end shields the space before it.
QString trimmedNotNewlines(const QString &line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && line.at(begin).isSpace() && line.at(begin) != QLatin1Char('\n'))
        ++begin;
    while (end > begin && line.at(end - 1).isSpace() && line.at(end - 1) != QLatin1Char('\n'))
        --end;
    return line.mid(begin, end - begin);
}

// The editors' text fields end every line they give back with a line feed,
// turning a carriage return and line feed, or a lone carriage return, into
// one: saved as given, a note written with either would have every line
// rewritten by an edit of one word. Where every line of the stored note
// ended alike, the saved text ends its lines that way again; a note of mixed
// line ends leaves no rule to follow.
QString withLineEndsOf(const QString &edited, const std::optional<QString> &stored)
{
    if (!stored)
        return edited;
    // A pair adds one to all three counts, so equal counts mean that no return or feed stands
    // alone. "a\r\nb\r\n" gives 2, 2, 2 and is restored with pairs; "a\r\nb\n" gives 1, 1, 2 and
    // is left as edited.
    const qsizetype pairs = stored->count(QStringLiteral("\r\n"));
    const qsizetype returns = stored->count(u'\r');
    const qsizetype feeds = stored->count(u'\n');
    QString lineEnd;
    if (pairs > 0 && pairs == returns && pairs == feeds)
        lineEnd = QStringLiteral("\r\n");
    else if (returns > 0 && feeds == 0)
        lineEnd = QStringLiteral("\r");
    else
        return edited;
    QString result;
    // Each line feed can grow by at most one character, so this reserves enough for the longest
    // result.
    result.reserve(edited.size() + edited.count(u'\n'));
    for (qsizetype i = 0; i < edited.size(); ++i) {
        // A feed that already follows a carriage return is copied as it is; replacing it too would
        // turn "\r\n" into "\r\r\n".
        if (edited[i] == u'\n' && (i == 0 || edited[i - 1] != u'\r'))
            result += lineEnd;
        else
            result += edited[i];
    }
    return result;
}

} // namespace

MemorySettingsViewModel::MemorySettingsViewModel(CorvelModel *model, QObject *parent)
    : QObject(parent), m_model(model), m_home(QDir::homePath())
{
    // First, so every binding that follows a change reads the disk anew.
    connect(this, &MemorySettingsViewModel::changed, this, [this] {
        // Both caches go together: the known text and the rows are read from the same notes and
        // must not show different states of them.
        m_knownRead.reset();
        m_rowsRead.reset();
    });
    // Whoever listens to typed also hears each changed, but not the other way round, so a
    // keystroke does not drop the cached reads.
    connect(this, &MemorySettingsViewModel::changed, this, &MemorySettingsViewModel::typed);
    auto onModel = [this] {
        trackNotesProject();
        Q_EMIT changed();
    };
    // The error line has its own signal, so showing or clearing an error does not make the lists
    // read the disk again.
    connect(model, &CorvelModel::memoryErrorChanged, this, &MemorySettingsViewModel::errorTextChanged);
    connect(model, &CorvelModel::memoryPersonalEnabledChanged, this, onModel);
    connect(model, &CorvelModel::memoryProjectEnabledChanged, this, onModel);
    connect(model, &CorvelModel::repoConventionsEnabledChanged, this, onModel);
    connect(model, &CorvelModel::memoryPersonalRootOverrideBoxChanged, this, onModel);
    connect(model, &CorvelModel::storeDirectoryChanged, this, onModel);
    connect(model, &CorvelModel::projectsChanged, this, onModel);
    connect(model, &CorvelModel::selectedIDChanged, this, onModel);
    // The agent writes personal notes during its turns, in any project: what
    // a turn wrote is shown once it ends, as the next turn carries it.
    connect(model, &CorvelModel::liveTurnIdChanged, this, onModel);
    // Records the starting project. Left empty, it would make the first model change look like a
    // switch of project and drop a draft typed before it.
    m_lastNotesKey = notesProject() ? std::optional(notesProject()->id.text()) : std::nullopt;
    reloadSources();
}

void MemorySettingsViewModel::setHomeDirectory(const QString &path)
{
    m_home = path;
    reloadSources();
}

bool MemorySettingsViewModel::memoryPersonalEnabled() const { return m_model->memoryPersonalEnabled(); }
void MemorySettingsViewModel::setMemoryPersonalEnabled(bool on) { m_model->setMemoryPersonalEnabled(on); }
bool MemorySettingsViewModel::memoryProjectEnabled() const { return m_model->memoryProjectEnabled(); }
void MemorySettingsViewModel::setMemoryProjectEnabled(bool on) { m_model->setMemoryProjectEnabled(on); }
bool MemorySettingsViewModel::repoConventionsEnabled() const { return m_model->repoConventionsEnabled(); }

void MemorySettingsViewModel::setRepoConventionsEnabled(bool on)
{
    // While the option is unavailable a request to turn it on or off is ignored, and the model
    // keeps the value it had.
    if (repoConventionsAvailable())
        m_model->setRepoConventionsEnabled(on);
}

bool MemorySettingsViewModel::repoConventionsAvailable() const
{
    // A preference that was never stored counts as off.
    return m_model->preferences().storedBool(kServeTrustWorkspace).value_or(false);
}

QString MemorySettingsViewModel::errorText() const { return m_model->memoryError().value_or(QString()); }

void MemorySettingsViewModel::setShowKnown(bool shown)
{
    if (m_showKnown == shown)
        return;
    m_showKnown = shown;
    Q_EMIT changed();
}

QString MemorySettingsViewModel::knownText() const
{
    // The text is built for the open project, which need not be the project whose notes are being
    // edited. It is read once and then shared by the bindings that ask for it before the cache is
    // dropped.
    if (!m_knownRead) {
        const auto open = m_model->selectedID();
        m_knownRead = text::trimmed(m_model->memoryInjectionBlock(open ? std::optional(open->text()) : std::nullopt,
                                                                  m_model->memoryPersonalEnabled(),
                                                                  m_model->memoryProjectEnabled()));
        forgetNotesReadLater();
    }
    return *m_knownRead;
}

void MemorySettingsViewModel::forgetNotesReadLater() const
{
    // The exchange sets the flag and returns its old value, so several reads in a row queue one
    // timer between them.
    if (std::exchange(m_forgetQueued, true))
        return;
    // A zero timer fires when control is back in the event loop. Bindings evaluated in one go
    // share a single read, and a later one sees what is on disk by then. With this object as
    // context, the call is dropped if the object is destroyed first.
    QTimer::singleShot(0, this, [this] {
        m_forgetQueued = false;
        m_knownRead.reset();
        m_rowsRead.reset();
    });
}

void MemorySettingsViewModel::copyKnownText() const
{
    if (auto *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(knownText());
    }
}

QString MemorySettingsViewModel::memoryCountText() const
{
    const auto count = m_model->listPersonalMemory().size();
    // An empty text rather than "0" when there are no notes.
    return count == 0 ? QString() : QString::number(count);
}

QVariantList MemorySettingsViewModel::memoryRows() const
{
    // Building the rows opens every personal note for its title, so repeated reads of the property
    // are answered from the cache.
    if (m_rowsRead)
        return *m_rowsRead;
    QVariantList rows;
    for (const MemoryEntry &entry : m_model->listPersonalMemory()) {
        const QString rowTitle = title(entry.name, m_model->readPersonalMemory(entry.name));
        rows.append(QVariantMap{ { QStringLiteral("name"), entry.name },
                                 { QStringLiteral("title"), rowTitle },
                                 { QStringLiteral("editing"), m_selectedEntry == entry.name },
                                 { QStringLiteral("accessibleName"),
                                   QStringLiteral("Memory: ") + rowTitle + QStringLiteral(", file ") + entry.name } });
    }
    m_rowsRead = rows;
    forgetNotesReadLater();
    return rows;
}

void MemorySettingsViewModel::setEditorText(const QString &text)
{
    if (m_editorText == text)
        return;
    m_editorText = text;
    // Only typed is sent: changed would drop the caches and read all the notes again at each
    // keystroke.
    Q_EMIT typed();
}

// A note that could not be read is shown as empty text, and saving that would replace its real
// content, so Save stays off for it.
bool MemorySettingsViewModel::saveEnabled() const { return m_selectedEntry && !m_editorReadFailed; }

void MemorySettingsViewModel::setNewName(const QString &name)
{
    if (m_newName == name)
        return;
    m_newName = name;
    Q_EMIT typed();
}

bool MemorySettingsViewModel::addEnabled() const { return !text::trimmed(m_newName).isEmpty(); }

void MemorySettingsViewModel::selectEntry(const QString &name)
{
    m_selectedEntry = name;
    const MemoryRead read = m_model->readPersonalMemoryChecked(name);
    m_editorText = read.text.value_or(QString());
    m_editorReadFailed = read.failed;
    // Keeps the text as it was on disk when opened, empty if there was none; saveEntry() compares
    // the disk with it to notice a change made elsewhere.
    m_editorBase = read.text;
    Q_EMIT changed();
}

void MemorySettingsViewModel::saveEntry()
{
    if (!saveEnabled())
        return;
    // The agent writes these notes too, during a turn: a version written
    // since the note was opened is not replaced unseen. The first Save says
    // so; a second one, over the version seen then, is meant.
    const MemoryRead now = m_model->readPersonalMemoryChecked(*m_selectedEntry);
    // If the note cannot be read now, there is no telling whether it changed, so nothing is
    // written and the editor stays open.
    if (now.failed)
        return;
    // Opened as "A", edited to "C", and "B" on disk: B differs from both, so the first Save only
    // warns and takes B as the new base. The second finds B equal to the base and writes C. A
    // further change in between warns again. If the disk already holds the editor's own text,
    // there is no conflict.
    if (now.text != m_editorBase && now.text != m_editorText) {
        m_editorBase = now.text;
        m_model->setMemoryError(QStringLiteral("Memory \u201C") + *m_selectedEntry
                                + QStringLiteral("\u201D changed on disk since you opened it. Save again to replace "
                                                 "that version with yours, or Cancel and open it again to see it."));
        return;
    }
    // The line ends follow the version on disk now, not the one first opened. The editor closes
    // only after a successful write, so a failed one loses no text.
    if (m_model->writePersonalMemory(*m_selectedEntry, withLineEndsOf(m_editorText, now.text)))
        cancelEntry();
}

// Also closes the editor after a save or a delete. The base and the failure flag are cleared with
// the text, so nothing of the old note carries over to the next.
void MemorySettingsViewModel::cancelEntry()
{
    m_selectedEntry.reset();
    m_editorText.clear();
    m_editorReadFailed = false;
    m_editorBase.reset();
    Q_EMIT changed();
}

void MemorySettingsViewModel::deleteEntry()
{
    if (!m_selectedEntry)
        return;
    // A delete that fails leaves the note open with its text.
    if (m_model->deletePersonalMemory(*m_selectedEntry))
        cancelEntry();
}

void MemorySettingsViewModel::createEntry()
{
    QString name = text::trimmed(m_newName);
    if (name.isEmpty())
        return;
    if (!name.endsWith(QLatin1String(".md")))
        name += QStringLiteral(".md");
    // A note of that name is opened as it is, never emptied; a name whose
    // accents are typed apart from their letters is the same name.
    const QList<MemoryEntry> entries = m_model->listPersonalMemory();
    std::optional<QString> existing;
    for (const MemoryEntry &entry : entries) {
        // An exact match wins and ends the search. A match that differs only in how accents are
        // encoded is kept as second choice while the loop goes on looking for an exact one.
        if (entry.name == name) {
            existing = entry.name;
            break;
        }
        if (!existing && text::canonicallyEqual(entry.name, name))
            existing = entry.name;
    }
    if (existing) {
        m_newName.clear();
        selectEntry(*existing);
        return;
    }
    // The new note is written empty first, then opened like any other. If the write fails, the
    // typed name stays in its field for another try.
    if (!m_model->writePersonalMemory(name, QString()))
        return;
    m_newName.clear();
    selectEntry(name);
}

bool MemorySettingsViewModel::hasProjects() const { return !m_model->projects().isEmpty(); }

QStringList MemorySettingsViewModel::projectNames() const
{
    // The names keep the order of the model's projects, so a position here is the index that
    // setNotesProjectIndex() takes.
    QStringList names;
    for (const ProjectRecord &project : m_model->projects())
        names.append(project.displayName);
    return names;
}

std::optional<ProjectRecord> MemorySettingsViewModel::notesProject() const
{
    // The order of choice is the project picked here, then the open one, then the first in the
    // list. A picked project that is no longer in the list falls through to the next choice,
    // without its id being forgotten.
    const auto &projects = m_model->projects();
    if (m_notesProjectID)
        for (const ProjectRecord &project : projects)
            if (project.id == *m_notesProjectID)
                return project;
    if (const auto open = m_model->selectedID())
        for (const ProjectRecord &project : projects)
            if (project.id == *open)
                return project;
    if (!projects.isEmpty())
        return projects.first();
    return std::nullopt;
}

int MemorySettingsViewModel::notesProjectIndex() const
{
    const auto project = notesProject();
    // No projects at all is reported as -1, the index for no selection.
    if (!project)
        return -1;
    const auto &projects = m_model->projects();
    for (qsizetype i = 0; i < projects.size(); ++i)
        if (projects[i].id == project->id)
            return int(i);
    return -1;
}

void MemorySettingsViewModel::setNotesProjectIndex(int index)
{
    const auto &projects = m_model->projects();
    if (index < 0 || index >= projects.size())
        return;
    // The id is stored, not the index, so the choice holds when the project list is reordered.
    m_notesProjectID = projects[index].id;
    trackNotesProject();
    Q_EMIT changed();
}

// Unsaved notes belong to one project: another notes project drops them.
void MemorySettingsViewModel::trackNotesProject()
{
    const auto project = notesProject();
    const std::optional<QString> key = project ? std::optional(project->id.text()) : std::nullopt;
    // Ids are compared, so renaming or reordering projects keeps the draft, and calling this with
    // nothing changed does no harm.
    if (key != m_lastNotesKey)
        m_projectDraft.reset();
    m_lastNotesKey = key;
}

std::optional<QString> MemorySettingsViewModel::projectKey() const
{
    // This is the open project's id; the notes being edited may belong to a different one.
    const auto open = m_model->selectedID();
    return open ? std::optional(open->text()) : std::nullopt;
}

QString MemorySettingsViewModel::notesScopeCaption() const
{
    const QString base = QStringLiteral(
        "Added to personal memory for this project only. Injected by Corvel \u2014 the CLI's project scope is separate.");
    const auto project = notesProject();
    // The caption grows by case: the base alone when there is no project or the notes belong to
    // the open one, a sentence more when no project is open, and both names when they differ.
    if (!project)
        return base;
    const auto open = m_model->selectedID();
    if (!open)
        return base + QStringLiteral(" No project is open, so nothing here is carried until you open one.");
    if (project->id == *open)
        return base;
    // Stands in for the name if the open project's id is not in the list.
    QString openName = QStringLiteral("another project");
    for (const ProjectRecord &candidate : m_model->projects())
        if (candidate.id == *open)
            openName = candidate.displayName;
    return base + QStringLiteral(" These are ") + project->displayName + QStringLiteral("'s notes \u2014 ")
        + QStringLiteral("the open project is ") + openName + QStringLiteral(".");
}

QString MemorySettingsViewModel::projectNotesText()
{
    // A draft wins even when it is empty, so clearing the field does not bring the stored notes
    // back.
    if (m_projectDraft)
        return *m_projectDraft;
    const auto project = notesProject();
    return project ? m_model->projectMemoryNotes(project->id.text()) : QString();
}

void MemorySettingsViewModel::editProjectNotes(const QString &text)
{
    // Without a draft this comparison is false for any text, so the first edit starts one. The
    // check for unreadable notes below runs only at that moment.
    if (m_projectDraft == text)
        return;
    if (!m_projectDraft) {
        // Notes that exist but cannot be read are shown empty: an edit typed
        // over that emptiness would replace them whole, so it is never saved.
        const auto project = notesProject();
        m_projectDraftOverUnread = project && m_model->projectMemoryNotesChecked(project->id.text()).failed;
    }
    m_projectDraft = text;
    Q_EMIT typed();
}

void MemorySettingsViewModel::saveProjectNotes()
{
    const auto project = notesProject();
    if (!projectNotesSaveEnabled() || !project)
        return;
    // Read at save time, so the line ends match the notes as they are stored now; notes without
    // stored text are saved as typed.
    const std::optional<QString> stored = m_model->projectMemoryNotesChecked(project->id.text()).text;
    if (m_model->setProjectMemoryNotes(withLineEndsOf(*m_projectDraft, stored), project->id.text())) {
        // The draft goes before the signal, so listeners read the stored notes. If the write
        // fails, the draft stays.
        m_projectDraft.reset();
        Q_EMIT changed();
    }
}

void MemorySettingsViewModel::revertProjectNotes()
{
    m_projectDraft.reset();
    Q_EMIT changed();
}

QStringList MemorySettingsViewModel::importToolTitles() const
{
    // Titles, index and setter all follow the order of allMemoryImportTools, which keeps the
    // picker and the chosen tool in step.
    QStringList titles;
    for (MemoryImportTool tool : CorvelModel::allMemoryImportTools)
        titles.append(CorvelModel::title(tool));
    return titles;
}

int MemorySettingsViewModel::importToolIndex() const
{
    return int(CorvelModel::allMemoryImportTools.indexOf(m_importTool));
}

void MemorySettingsViewModel::setImportToolIndex(int index)
{
    // Choosing the same tool again does not start a new search for sources.
    if (index < 0 || index >= CorvelModel::allMemoryImportTools.size()
        || CorvelModel::allMemoryImportTools[index] == m_importTool)
        return;
    m_importTool = CorvelModel::allMemoryImportTools[index];
    reloadSources();
}

void MemorySettingsViewModel::setImportToProject(bool on)
{
    if (m_importToProject == on)
        return;
    m_importToProject = on;
    Q_EMIT changed();
}

QString MemorySettingsViewModel::projectDestinationLabel() const
{
    const auto project = notesProject();
    return project ? project->displayName + QStringLiteral(" notes only") : QString();
}

MemoryImportDestination MemorySettingsViewModel::importDestination() const
{
    const auto project = notesProject();
    // With no project to receive it, an import goes to personal memory even if the project option
    // is on.
    if (m_importToProject && project)
        return MemoryImportDestination::project(project->id.text());
    return MemoryImportDestination::personal();
}

QVariantList MemorySettingsViewModel::sourceRows() const
{
    // Rows are in the order of m_sources, because importSource() takes a row number as an index
    // into it.
    QVariantList rows;
    for (const MemoryImportSource &source : m_sources)
        rows.append(QVariantMap{ { QStringLiteral("label"), source.label },
                                 { QStringLiteral("detail"), source.detail() },
                                 { QStringLiteral("path"), source.url },
                                 { QStringLiteral("accessibleName"), source.label + QStringLiteral(", ") + source.detail() } });
    return rows;
}

QString MemorySettingsViewModel::noSourcesCaption() const
{
    return QStringLiteral("Nothing found for ") + CorvelModel::title(m_importTool) + QStringLiteral(". Corvel looked in ")
        + CorvelModel::searchDescription(m_importTool) + QStringLiteral(".");
}

QString MemorySettingsViewModel::panelMessage() const
{
    return m_importToProject ? QStringLiteral("Choose a Markdown document to add to this project's notes.")
                             : QStringLiteral("Choose a Markdown document to import into personal memory.");
}

void MemorySettingsViewModel::importSource(int row)
{
    if (row < 0 || row >= m_sources.size())
        return;
    // A copy, not a reference: importInto() ends by replacing m_sources, while its label and path
    // parameters still refer to this object.
    const MemoryImportSource source = m_sources[row];
    importInto(source.label, source.url);
}

void MemorySettingsViewModel::importFile(const QString &pathOrUrl)
{
    const QUrl url(pathOrUrl);
    const QString path = url.isLocalFile() ? url.toLocalFile() : pathOrUrl;
    importInto(QFileInfo(path).completeBaseName(), path);
}

// An import into the notes project while its notes are being edited is
// carried into the unsaved text, so saving that text keeps the import.
void MemorySettingsViewModel::importInto(const QString &label, const QString &path)
{
    const MemoryImportDestination destination = importDestination();
    // Taken before the import, to tell afterwards which part of the stored notes is new.
    const QString before = destination.projectKey ? text::trimmed(m_model->projectMemoryNotes(*destination.projectKey))
                                                  : QString();
    const bool imported = m_model->importMemory(label, path, destination);
    if (imported && destination.projectKey && m_projectDraft) {
        const QString after = m_model->projectMemoryNotes(*destination.projectKey);
        // The stored notes are taken to be the trimmed old text, a two-character separator and the
        // import. With "abc" before and "abc\n\nnew" after, the cut is at 3 + 2 = 5 and leaves
        // "new".
        const QString added = before.isEmpty() ? after : after.mid(before.size() + 2);
        const QString draft = text::trimmed(*m_projectDraft);
        // The draft was trimmed, so one blank line parts it from the import; an empty draft
        // becomes the import alone.
        m_projectDraft = draft.isEmpty() ? added : draft + QStringLiteral("\n\n") + added;
    }
    // Runs after a failed import too, and its changed signal is what makes the altered draft
    // visible.
    reloadSources();
}

void MemorySettingsViewModel::reloadSources()
{
    m_sources = CorvelModel::memoryImportSources(m_importTool, m_home);
    Q_EMIT changed();
}

void MemorySettingsViewModel::refresh()
{
    // Comes first, because reloadSources() sends changed and listeners then read the notes of the
    // current project.
    trackNotesProject();
    reloadSources();
}

// Tries three sources in turn: the bracketed part of an import line, the first line of real
// content, and the file name made readable. A missing body counts as one empty line and so ends at
// the file name.
QString MemorySettingsViewModel::title(const QString &name, const std::optional<QString> &body)
{
    // Any line end counts: a note saved with carriage returns alone would
    // otherwise be one line, titled by its file name or by its last brackets.
    static const QRegularExpression lineEnd(QStringLiteral("\\r\\n|[\\n\\r\\v\\f\\x{85}\\x{2028}\\x{2029}]"));
    QStringList lines;
    for (const QString &line : body.value_or(QString()).split(lineEnd))
        lines.append(trimmedNotNewlines(line));
    for (const QString &line : lines) {
        if (!line.startsWith(QLatin1String("> Imported from ")))
            continue;
        // The last brackets count: "> Imported from Tool (notes.md)" gives "Imported from
        // notes.md". Without a usable pair the search stops at this line and the title comes from
        // the content.
        const qsizetype open = line.lastIndexOf(QLatin1Char('('));
        const qsizetype close = line.lastIndexOf(QLatin1Char(')'));
        if (open >= 0 && close >= 0 && open < close)
            return QStringLiteral("Imported from ") + line.mid(open + 1, close - open - 1);
        break;
    }
    QString content;
    for (const QString &line : lines) {
        // Passes over blank lines, rules, quotes (the import line among them) and comments, none
        // of which make a title.
        if (!line.isEmpty() && !line.startsWith(QLatin1String("---")) && !line.startsWith(QLatin1Char('>'))
            && !line.startsWith(QLatin1String("<!--"))) {
            content = line;
            break;
        }
    }
    // Heading marks and spaces go from both ends: "## Build notes ##" becomes "Build notes". A
    // line of marks alone leaves nothing, and the file name is used.
    qsizetype begin = 0;
    qsizetype end = content.size();
    auto trimmable = [](QChar c) { return c == QLatin1Char('#') || c == QLatin1Char(' '); };
    while (begin < end && trimmable(content.at(begin)))
        ++begin;
    while (end > begin && trimmable(content.at(end - 1)))
        --end;
    const QString heading = content.mid(begin, end - begin);
    return heading.isEmpty() ? readableName(name) : heading;
}

QString MemorySettingsViewModel::readableName(const QString &name)
{
    // "build-notes_v2.md" gives the pieces "build", "notes" and "v2", and in the end "Build notes
    // v2". Empty pieces from doubled separators are dropped.
    const QString stem = name.endsWith(QLatin1String(".md")) ? name.chopped(3) : name;
    QStringList pieces;
    for (const QString &dash : stem.split(QLatin1Char('-')))
        for (const QString &piece : dash.split(QLatin1Char('_')))
            if (!piece.isEmpty())
                pieces.append(piece);
    // A name made of separators alone has no pieces, so the stem is returned unchanged and
    // pieces[0] below is known to exist.
    if (pieces.isEmpty())
        return stem;
    // The first grapheme is raised as a whole, so a letter with a separate accent is not split.
    // The rest is cut by the length of the original prefix, which holds even if the upper-case
    // form is longer.
    pieces[0] = text::upper(text::graphemePrefix(pieces[0], 1)) + pieces[0].mid(text::graphemePrefix(pieces[0], 1).size());
    return pieces.join(QLatin1Char(' '));
}

} // namespace corvel
