/*
 * Checks the memory settings pane: personal notes kept as Markdown files, notes kept for a
 * project, and imports from other tools. Most tests drive the view-model directly, put files on
 * disk behind it to play an outside writer, and then compare the exact bytes left in the files.
 * Some also load the real QML view over the same view-model, where pasting, line ends, enabled
 * states or repeated redraws matter. What is kept throughout is that a save must not silently
 * destroy text the user has not seen, whether it was unreadable, changed meanwhile or just
 * imported.
 */
#include "model/ModelTestSupport.h"

#include "core/util/Files.h"
#include "ui/settings/MemorySettingsViewModel.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuick/QQuickItem>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <limits>


using namespace corvel;
using namespace corvel::test;

namespace {

// Store, personal notes and home directory all lie under the fixture's own directory, so the tests
// neither read nor change the notes of whoever runs them. The engine is declared after the pane
// and so is destroyed before it. A view must go before both, which holds when a test keeps it in a
// variable declared after the fixture.
struct PaneFixture : ModelFixture
{
    PaneFixture()
    {
        // The model is pointed at its directories before the pane is built over it, so the pane
        // finds no other notes even at its first reading.
        model->setStoreDirectory(dir.path());
        model->setMemoryPersonalRootOverrideBox(dir.file(QStringLiteral("personal")));
        pane = std::make_unique<MemorySettingsViewModel>(model.get());
        pane->setHomeDirectory(dir.file(QStringLiteral("home")));
    }
    ProjectRecord project(const QString &name)
    {
        ProjectRecord record;
        record.id = Uuid::create();
        record.displayName = name;
        record.canonicalRoot = QStringLiteral("/src/") + name;
        return record;
    }
    // Writes raw bytes under the fixture's directory and makes missing parent directories first.
    // It tells neither model nor pane, just as another program writing the file would not.
    void put(const QString &relative, const QByteArray &content)
    {
        const QString path = dir.file(relative);
        files::makeDirectories(QFileInfo(path).path());
        writeFile(path, content);
    }
    // The pane's real view over this view-model; empty, with a failure
    // recorded, when it does not load.
    std::unique_ptr<QObject> view()
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Corvel/Ui/MemorySettingsContent.qml")));
        // The view-model is handed over as an initial property so that it is there when the view's
        // bindings are first evaluated. The cast makes the variant hold a plain QObject pointer.
        // The caller owns the returned view, while the pane stays with the fixture.
        std::unique_ptr<QObject> made(component.createWithInitialProperties(
            { { QStringLiteral("viewModel"), QVariant::fromValue(static_cast<QObject *>(pane.get())) } }));
        // An ASSERT would return without a value, which does not compile in a function that
        // returns one. The failure is recorded here and callers stop on the empty pointer
        // themselves.
        EXPECT_TRUE(made) << component.errorString().toStdString();
        return made;
    }
    std::unique_ptr<MemorySettingsViewModel> pane;
    QQmlEngine engine;
};

// The title comes from the import line's parentheses or the first heading with text, and otherwise
// from the file name. For a.md the rule and the quote are passed over and the hashes on both sides
// are stripped. For api__keys.md the body offers only a comment and an empty heading, so the name
// is used, with the two underscores becoming one blank. In j.md the parenthesis is never closed,
// so that line is no import line and the heading below it counts.
TEST(MemoryPaneTitles, RowTitleAndReadableName)
{
    const struct
    {
        const char *name;
        // No value stands for a note that could not be read, which differs from an empty note,
        // though both take their title from the file name.
        std::optional<const char *> body;
        const char *title;
    } cases[] = {
        { "a.md", "---\n> quote\n## Deploy steps ##\nmore", "Deploy steps" },
        { "release_checklist.md", "", "Release checklist" },
        { "coding-style_notes.md", std::nullopt, "Coding style notes" },
        { "api__keys.md", "  \n<!-- c -->\n#\n", "Api keys" },
        { "-.md", "", "-" },
        { "i.md", "> Imported from /x/AGENTS.md (Codex)\n\nbody", "Imported from Codex" },
        { "j.md", "> Imported from (broken\n# Head", "Head" },
        { "\u00e9t\u00e9.md", "", "\u00c9t\u00e9" },
        // Notes saved with carriage returns alone as their line ends.
        { "cr.md", "---\r> quote\r## Deploy steps\rStep one (then two)\r", "Deploy steps" },
        { "cr-import.md", "> Imported from /x/AGENTS.md (Codex).\r\r# Rules (all)\r", "Imported from Codex" },
    };
    for (const auto &c : cases) {
        const std::optional<QString> body = c.body ? std::optional(QString::fromUtf8(*c.body)) : std::nullopt;
        EXPECT_EQ(MemorySettingsViewModel::title(QString::fromUtf8(c.name), body), QString::fromUtf8(c.title)) << c.name;
    }
}

TEST(MemoryPane, AddingNamesAndEditingNotes)
{
    PaneFixture f;
    EXPECT_FALSE(f.pane->addEnabled());
    f.pane->setNewName(QStringLiteral("   "));
    EXPECT_FALSE(f.pane->addEnabled());

    // Blanks around the name are dropped and ".md" is added unless the name already ends so. The
    // ending is compared with case, so IDEAS.MD gets a second one and stays apart from ideas.md.
    const struct
    {
        const char *typed;
        const char *file;
    } names[] = { { "ideas", "ideas.md" }, { "  spaced  ", "spaced.md" }, { "given.md", "given.md" }, { "IDEAS.MD", "IDEAS.MD.md" } };
    for (const auto &n : names) {
        f.pane->setNewName(QString::fromUtf8(n.typed));
        f.pane->createEntry();
        // Creating also opens the new note, and the emptied name field shows that the name was
        // accepted.
        EXPECT_EQ(f.pane->selectedEntry(), QString::fromUtf8(n.file)) << n.typed;
        EXPECT_TRUE(f.pane->newName().isEmpty());
    }

    f.pane->selectEntry(QStringLiteral("ideas.md"));
    f.pane->setEditorText(QStringLiteral("# Ideas\nmore"));
    f.pane->saveEntry();
    EXPECT_FALSE(f.pane->editorOpen());
    EXPECT_EQ(f.model->readPersonalMemory(QStringLiteral("ideas.md")), QStringLiteral("# Ideas\nmore"));
    // One for each of the four names added above; saving changes a note and adds none.
    EXPECT_EQ(f.pane->memoryCountText(), QStringLiteral("4"));

    // Adding a name that exists opens the note as it is instead of emptying it.
    f.pane->setNewName(QStringLiteral("ideas"));
    f.pane->createEntry();
    EXPECT_EQ(f.pane->editorText(), QStringLiteral("# Ideas\nmore"));
    EXPECT_EQ(f.model->readPersonalMemory(QStringLiteral("ideas.md")), QStringLiteral("# Ideas\nmore"));

    // A slash would lead out of the flat notes directory. The refused name stays in the field so
    // it can be corrected.
    f.pane->setNewName(QStringLiteral("sub/dir"));
    f.pane->createEntry();
    EXPECT_EQ(f.pane->newName(), QStringLiteral("sub/dir"));
    EXPECT_TRUE(f.pane->errorText().startsWith(QStringLiteral("Refused memory name")));

    f.pane->selectEntry(QStringLiteral("ideas.md"));
    f.pane->deleteEntry();
    EXPECT_FALSE(f.pane->editorOpen());
    // A deleted note reads as no value and not as an empty text, which would mean a note that
    // exists.
    EXPECT_EQ(f.model->readPersonalMemory(QStringLiteral("ideas.md")), std::nullopt);
}

// An é typed as one character or as e and its accent is the same name: the
// note there is opened as it is, not joined by a second one of that look.
TEST(MemoryPane, AddingANameSpelledWithTheAccentApartOpensTheNoteThere)
{
    PaneFixture f;
    // The name on disk has the single character U+00E9. The typed one below is "e" followed by the
    // combining accent U+0301, which looks the same but differs when compared code by code.
    f.put(QStringLiteral("personal/caf\u00e9.md"), "# Kept\n");
    f.pane->setNewName(QStringLiteral("cafe\u0301"));
    f.pane->createEntry();
    EXPECT_EQ(f.pane->selectedEntry(), QStringLiteral("caf\u00e9.md"));
    EXPECT_EQ(f.pane->editorText(), QStringLiteral("# Kept\n"));
    EXPECT_TRUE(f.pane->newName().isEmpty());
    QStringList names;
    for (const MemoryEntry &entry : f.model->listPersonalMemory())
        names.append(entry.name);
    // The whole list is compared, so a second file with the other spelling would show up here.
    EXPECT_EQ(names, QStringList{ QStringLiteral("caf\u00e9.md") });
}

// A pasted name holding a NUL names no file: the system would read the path
// only up to it, so "notes.md" and a NUL made a new note of the name that
// emptied the note notes.md, and its deletion would remove that note.
TEST(MemoryPane, ANamePastedWithANulIsRefusedAndNoOtherNoteIsTouched)
{
    PaneFixture f;
    f.put(QStringLiteral("personal/notes.md"), "# Kept\n");
    const std::unique_ptr<QObject> view = f.view();
    ASSERT_TRUE(view);
    // Goes through the real text field, since the question is also whether the NUL survives the
    // clipboard and the field on its way to the pane.
    auto *field = view->findChild<QObject *>(QStringLiteral("newMemoryName"));
    ASSERT_TRUE(field);
    const QString pasted = QStringLiteral("notes.md") + QChar(0) + QStringLiteral("draft");
    QGuiApplication::clipboard()->setText(pasted);
    QMetaObject::invokeMethod(field, "paste");
    // Stops the test if the NUL was lost on the way, because the checks below would then be about
    // an ordinary name.
    ASSERT_EQ(f.pane->newName(), pasted) << "the field hands the pasted text over as it is";

    f.pane->createEntry();
    EXPECT_EQ(readFile(f.dir.file(QStringLiteral("personal/notes.md"))), QByteArray("# Kept\n"));
    EXPECT_FALSE(f.pane->editorOpen());
    EXPECT_EQ(f.pane->newName(), pasted);
    EXPECT_TRUE(f.pane->errorText().startsWith(QStringLiteral("Refused memory name"))) << f.pane->errorText().toStdString();

    // Now past the pane: the model has to refuse the name by itself in deleting, writing and
    // reading. Cut at the NUL it would be "notes.md", the note that must stay as it is.
    const QString named = pasted + QStringLiteral(".md");
    EXPECT_FALSE(f.model->deletePersonalMemory(named));
    EXPECT_FALSE(f.model->writePersonalMemory(named, QStringLiteral("x")));
    EXPECT_EQ(f.model->readPersonalMemory(named), std::nullopt);
    EXPECT_EQ(readFile(f.dir.file(QStringLiteral("personal/notes.md"))), QByteArray("# Kept\n"));
    // Hidden files are listed as well, so a stray file of any name in the directory would be
    // noticed.
    EXPECT_EQ(QDir(f.dir.file(QStringLiteral("personal"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{ QStringLiteral("notes.md") });
}

TEST(MemoryPane, AnUnreadableNoteOpensEmptyAndCannotBeSavedOver)
{
    PaneFixture f;
    // The byte E9 is "é" in Latin-1, but in UTF-8 it opens a longer sequence that never comes, so
    // the file cannot be decoded.
    f.put(QStringLiteral("personal/latin.md"), "caf\xe9");
    f.pane->selectEntry(QStringLiteral("latin.md"));
    EXPECT_TRUE(f.pane->editorOpen());
    EXPECT_TRUE(f.pane->editorText().isEmpty());
    EXPECT_FALSE(f.pane->saveEnabled());
    // Called in spite of the disabled button: saving the empty editor would wipe the file, so the
    // save has to refuse by itself.
    f.pane->saveEntry();
    EXPECT_EQ(readFile(f.dir.file(QStringLiteral("personal/latin.md"))), QByteArray("caf\xe9"));
    EXPECT_TRUE(f.pane->errorText().startsWith(QStringLiteral("Could not read memory")));
    // With no readable body the row takes its title from the file name.
    EXPECT_EQ(f.pane->memoryRows().first().toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Latin"));
}

// The agent may write a note while it is open here: a Save made over that
// newer version says so and writes nothing, and a second Save replaces it.
TEST(MemoryPane, ANoteChangedOnDiskWhileOpenIsNotSavedOverUnawares)
{
    PaneFixture f;
    const QString note = QStringLiteral("personal/style.md");
    f.put(note, "# Style\ntabs");
    f.pane->selectEntry(QStringLiteral("style.md"));
    f.pane->setEditorText(QStringLiteral("# Style\nspaces"));
    // The file changes after the note was opened, so what is on disk no longer matches the text
    // the edit began from.
    f.put(note, "# Style\ntabs\n- the agent's line");

    // The first press only reports. The file keeps the agent's version and the editor keeps the
    // user's, so neither text is lost while the user decides.
    f.pane->saveEntry();
    EXPECT_EQ(readFile(f.dir.file(note)), QByteArray("# Style\ntabs\n- the agent's line"));
    EXPECT_TRUE(f.pane->editorOpen());
    EXPECT_EQ(f.pane->editorText(), QStringLiteral("# Style\nspaces"));
    EXPECT_EQ(f.pane->errorText(),
              QStringLiteral("Memory \u201Cstyle.md\u201D changed on disk since you opened it. Save again to replace "
                             "that version with yours, or Cancel and open it again to see it."));

    // Having been told, the user presses again, and now the editor's text replaces the file.
    f.pane->saveEntry();
    EXPECT_FALSE(f.pane->editorOpen());
    EXPECT_EQ(readFile(f.dir.file(note)), QByteArray("# Style\nspaces"));

    // A note removed meanwhile is not brought back without a word either;
    // one unchanged on disk saves at the first press.
    f.pane->selectEntry(QStringLiteral("style.md"));
    f.pane->setEditorText(QStringLiteral("kept"));
    // A missing file counts as a change too. Without this the save would bring a deleted note
    // back.
    QFile::remove(f.dir.file(note));
    f.pane->saveEntry();
    EXPECT_FALSE(QFileInfo::exists(f.dir.file(note)));
    EXPECT_TRUE(f.pane->editorOpen());
    // Ends the refused edit, so that selecting the note again starts from the file as it is then.
    f.pane->cancelEntry();
    f.put(note, "plain");
    f.pane->selectEntry(QStringLiteral("style.md"));
    f.pane->setEditorText(QStringLiteral("plain, edited"));
    f.pane->saveEntry();
    EXPECT_FALSE(f.pane->editorOpen());
    EXPECT_EQ(readFile(f.dir.file(note)), QByteArray("plain, edited"));
    // A save that goes through leaves no message of the earlier refusals behind.
    EXPECT_TRUE(f.pane->errorText().isEmpty());
}

// The agent writes these notes itself during a turn, in any project: once
// the turn is over the page shows what it wrote, as the next turn carries it.
TEST(MemoryPane, ANoteTheAgentWritesDuringATurnShowsOnceTheTurnEnds)
{
    PaneFixture f;
    f.put(QStringLiteral("personal/style.md"), "# Style\ntabs\n");
    // Reads the rows before the turn as well, so a list the pane kept from here would show up as
    // out of date below.
    ASSERT_EQ(f.pane->memoryRows().size(), 1);
    ASSERT_EQ(f.pane->memoryCountText(), QStringLiteral("1"));

    // The turn belongs to no project opened here, since notes may be written from anywhere.
    f.model->setLiveTurnId(QStringLiteral("turn-elsewhere"));
    f.put(QStringLiteral("personal/tea.md"), "# Tea\nThe user likes tea.\n");
    // The spy starts after the file was written, so the signal it counts comes from the end of the
    // turn.
    QSignalSpy redrawn(f.pane.get(), &MemorySettingsViewModel::changed);
    f.model->setLiveTurnId(std::nullopt);

    EXPECT_GE(redrawn.count(), 1) << "nothing told the page to draw the notes again";
    const QVariantList rows = f.pane->memoryRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(1).toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Tea"));
    EXPECT_EQ(f.pane->memoryCountText(), QStringLiteral("2"));
    // Not only the list but also the text carried into the next turn must have the new note.
    EXPECT_TRUE(f.pane->knownText().contains(QStringLiteral("The user likes tea.")));
}

// Project notes that cannot be read show as empty; whatever is typed there
// would replace them whole, so it is not saved over them.
TEST(MemoryPane, UnreadableProjectNotesAreNotSavedOverByAnEditOfTheirEmptyView)
{
    PaneFixture f;
    const ProjectRecord a = f.project(QStringLiteral("Alpha"));
    f.model->setProjects({ a });
    f.model->setSelectedID(a.id);
    // Project notes are one file for each project, named by its id, under the store directory.
    const QString notes = QStringLiteral("memory/") + a.id.text() + QStringLiteral(".md");
    f.put(notes, "caf\xe9 rules");

    EXPECT_TRUE(f.pane->projectNotesText().isEmpty());
    f.pane->editProjectNotes(QStringLiteral("a new note"));
    EXPECT_TRUE(f.pane->projectDraftPending());
    // There is a draft, and still it may not be saved: it was typed over an empty view that stands
    // for unreadable bytes.
    EXPECT_FALSE(f.pane->projectNotesSaveEnabled());
    f.pane->saveProjectNotes();
    EXPECT_EQ(readFile(f.dir.file(notes)), QByteArray("caf\xe9 rules"));
    EXPECT_TRUE(f.pane->projectDraftPending()) << "the typed text stays in the editor";
    EXPECT_TRUE(f.pane->errorText().startsWith(QStringLiteral("Could not read project notes")));

    const std::unique_ptr<QObject> view = f.view();
    ASSERT_TRUE(view);
    // The button in the view has to follow the same rule as the view-model.
    auto *save = view->findChild<QObject *>(QStringLiteral("saveProjectNotes"));
    ASSERT_TRUE(save);
    EXPECT_FALSE(save->property("enabled").toBool());

    // Once mended outside, a fresh edit is saved as usual.
    f.put(notes, "caf\xc3\xa9 rules");
    // Reverting drops the draft and reads the file again. The bytes C3 A9 are "é" in UTF-8, so
    // this time the notes can be shown, and an edit starts from their real text.
    f.pane->revertProjectNotes();
    EXPECT_EQ(f.pane->projectNotesText(), QStringLiteral("caf\u00e9 rules"));
    f.pane->editProjectNotes(QStringLiteral("caf\u00e9 rules\nand more"));
    EXPECT_TRUE(f.pane->projectNotesSaveEnabled());
    f.pane->saveProjectNotes();
    EXPECT_EQ(f.model->projectMemoryNotes(a.id.text()), QStringLiteral("caf\u00e9 rules\nand more"));
}

TEST(MemoryPane, NotesProjectCaptionPreviewAndDrafts)
{
    PaneFixture f;
    EXPECT_FALSE(f.pane->hasProjects());
    // With no project there is nowhere to import to, so the destination falls back to personal.
    // The choice itself is kept: further down, without being set again, it names Beta.
    f.pane->setImportToProject(true);
    EXPECT_EQ(f.pane->importDestination(), MemoryImportDestination::personal());

    const ProjectRecord a = f.project(QStringLiteral("Alpha"));
    const ProjectRecord b = f.project(QStringLiteral("Beta"));
    f.model->setProjects({ a, b });
    const QString base = QStringLiteral(
        "Added to personal memory for this project only. Injected by Corvel \u2014 the CLI's project scope is separate.");
    // With no project open the pane shows the notes of the first one.
    EXPECT_EQ(f.pane->notesProject()->id, a.id);
    EXPECT_EQ(f.pane->notesScopeCaption(),
              base + QStringLiteral(" No project is open, so nothing here is carried until you open one."));

    ASSERT_TRUE(f.model->setProjectMemoryNotes(QStringLiteral("alpha notes"), a.id.text()));
    ASSERT_TRUE(f.model->setProjectMemoryNotes(QStringLiteral("beta notes"), b.id.text()));
    // Both projects have notes by now, but none is open and there are no personal ones, so nothing
    // would be carried.
    EXPECT_TRUE(f.pane->knownText().isEmpty());
    f.model->setSelectedID(a.id);
    EXPECT_EQ(f.pane->notesScopeCaption(), base);
    // Changes only whose notes are shown for editing. The known text still follows the open
    // project, which is why it goes on ending in Alpha's notes while Beta's are on screen.
    f.pane->setNotesProjectIndex(1);
    EXPECT_EQ(f.pane->notesScopeCaption(),
              base + QStringLiteral(" These are Beta's notes \u2014 the open project is Alpha."));
    EXPECT_TRUE(f.pane->knownText().endsWith(QStringLiteral("alpha notes")));
    EXPECT_EQ(f.pane->importDestination(), MemoryImportDestination::project(b.id.text()));

    f.pane->editProjectNotes(QStringLiteral("beta edited"));
    EXPECT_TRUE(f.pane->projectDraftPending());
    f.pane->saveProjectNotes();
    EXPECT_FALSE(f.pane->projectDraftPending());
    EXPECT_EQ(f.model->projectMemoryNotes(b.id.text()), QStringLiteral("beta edited"));
    // The save must go to the project shown and leave the open one alone.
    EXPECT_EQ(f.model->projectMemoryNotes(a.id.text()), QStringLiteral("alpha notes"));

    // Switching the shown project drops an unsaved draft, so Beta's text cannot end up in Alpha's
    // notes.
    f.pane->editProjectNotes(QStringLiteral("unsaved"));
    f.pane->setNotesProjectIndex(0);
    EXPECT_FALSE(f.pane->projectDraftPending());
    EXPECT_EQ(f.pane->projectNotesText(), QStringLiteral("alpha notes"));

    // With both switches off nothing is carried, though the notes themselves are still stored.
    f.model->setMemoryPersonalEnabled(false);
    f.model->setMemoryProjectEnabled(false);
    EXPECT_TRUE(f.pane->knownText().isEmpty());
}

TEST(MemoryPane, AnImportDuringAnEditIsKeptWhenTheEditIsSaved)
{
    PaneFixture f;
    const ProjectRecord a = f.project(QStringLiteral("Alpha"));
    f.model->setProjects({ a });
    f.model->setSelectedID(a.id);
    ASSERT_TRUE(f.model->setProjectMemoryNotes(QStringLiteral("stored"), a.id.text()));
    f.put(QStringLiteral("home/.codex/AGENTS.md"), "agent rules");
    // The file was written after the pane was made, so the sources have to be looked up again
    // before it can be imported by index.
    f.pane->reloadSources();
    ASSERT_EQ(f.pane->sources().size(), 1);

    // The order is the point here: the edit starts from "stored", the import then adds to the
    // stored notes, and only after that is the edit saved.
    f.pane->editProjectNotes(QStringLiteral("stored\nplus my edit"));
    f.pane->setImportToProject(true);
    f.pane->importSource(0);
    // Writing the draft alone would lose the import. The save has to bring both together, the
    // edited text first and the imported section after it.
    f.pane->saveProjectNotes();
    const QString saved = f.model->projectMemoryNotes(a.id.text());
    EXPECT_TRUE(saved.startsWith(QStringLiteral("stored\nplus my edit\n\n## Imported from Codex AGENTS.md\n"))) << saved.toStdString();
    EXPECT_TRUE(saved.endsWith(QStringLiteral("agent rules")));
}

// The editors' text fields give every line back ending in a line feed,
// whatever the file had: a note edited in them keeps its file's own line
// ends when every line ended alike, and one of mixed ends has no single
// rule to follow.
TEST(MemoryPane, NotesEditedInTheViewKeepTheirFilesLineEnds)
{
    // Each file is saved with "Always: " put in front. Files that end their lines only in CR LF,
    // only in CR or only in LF get the same ends back. The last one has CR LF twice and LF once,
    // so it is saved with line feeds throughout.
    const struct
    {
        const char *file;
        const char *saved;
    } cases[] = {
        { "# Style\r\ntabs\r\n", "Always: # Style\r\ntabs\r\n" },
        { "# Style\rtabs", "Always: # Style\rtabs" },
        { "# Style\ntabs\n", "Always: # Style\ntabs\n" },
        { "# Style\r\ntabs\nspaces\r\n", "Always: # Style\ntabs\nspaces\n" },
    };
    for (const auto &c : cases) {
        // A fresh fixture for each case, so no text or line end from the case before can carry
        // over.
        PaneFixture f;
        const ProjectRecord a = f.project(QStringLiteral("Alpha"));
        f.model->setProjects({ a });
        f.model->setSelectedID(a.id);
        const QString notes = QStringLiteral("memory/") + a.id.text() + QStringLiteral(".md");
        f.put(QStringLiteral("personal/style.md"), c.file);
        f.put(notes, c.file);
        const std::unique_ptr<QObject> view = f.view();
        ASSERT_TRUE(view);
        auto *memoryEditor = view->findChild<QObject *>(QStringLiteral("memoryEditor"));
        auto *notesEditor = view->findChild<QObject *>(QStringLiteral("projectNotesEditor"));
        ASSERT_TRUE(memoryEditor && notesEditor);

        f.pane->selectEntry(QStringLiteral("style.md"));
        // Inserts through the field itself, so the pane receives what the field makes of the text
        // and not the bytes of the file.
        QMetaObject::invokeMethod(memoryEditor, "insert", Q_ARG(int, 0), Q_ARG(QString, QStringLiteral("Always: ")));
        EXPECT_TRUE(f.pane->editorText().startsWith(QStringLiteral("Always: # Style\ntabs")));
        EXPECT_FALSE(f.pane->editorText().contains(u'\r')) << "the field gives line feeds back";
        f.pane->saveEntry();
        // Compared as bytes, since reading as text might hide the difference between the line
        // ends.
        EXPECT_EQ(readFile(f.dir.file(QStringLiteral("personal/style.md"))), QByteArray(c.saved)) << c.file;

        QMetaObject::invokeMethod(notesEditor, "insert", Q_ARG(int, 0), Q_ARG(QString, QStringLiteral("Always: ")));
        // What the view hands over once the field has the keyboard.
        f.pane->editProjectNotes(notesEditor->property("typedText").toString());
        f.pane->saveProjectNotes();
        EXPECT_EQ(readFile(f.dir.file(notes)), QByteArray(c.saved)) << c.file;
    }
}

TEST(MemoryPane, ImportToolsSourcesAndTheSwitches)
{
    PaneFixture f;
    EXPECT_EQ(f.pane->importToolTitles(), (QStringList{ QStringLiteral("Codex"), QStringLiteral("Claude Code"), QStringLiteral("Antigravity") }));
    // The index follows the titles above, so 1 is Claude Code, and the caption names the places
    // searched for that tool.
    f.pane->setImportToolIndex(1);
    EXPECT_EQ(f.pane->noSourcesCaption(),
              QStringLiteral("Nothing found for Claude Code. Corvel looked in ~/.claude/CLAUDE.md and each project's "
                             "~/.claude/projects/\u2026/memory."));
    f.put(QStringLiteral("home/.claude/CLAUDE.md"), "be brief");
    f.pane->reloadSources();
    ASSERT_EQ(f.pane->sourceRows().size(), 1);
    f.pane->importSource(0);
    // The note starts with a quoted line that names the source and ends in the tool in
    // parentheses, the form from which a note's title is read.
    EXPECT_EQ(f.model->readPersonalMemory(QStringLiteral("imported-claude-user-memory.md")),
              QStringLiteral("> Imported from ") + f.dir.file(QStringLiteral("home/.claude/CLAUDE.md"))
                  + QStringLiteral(" (Claude user memory).\n\nbe brief"));

    f.put(QStringLiteral("doc/House Style.md"), "tabs");
    // Takes a URL as a file dialog gives it, not a path. The note's name is made from the file's:
    // "House Style.md" becomes lower case with a hyphen for the blank.
    f.pane->importFile(QUrl::fromLocalFile(f.dir.file(QStringLiteral("doc/House Style.md"))).toString());
    EXPECT_EQ(f.model->readPersonalMemory(QStringLiteral("imported-house-style.md"))->endsWith(QStringLiteral("tabs")), true);

    EXPECT_FALSE(f.pane->repoConventionsAvailable());
    // While the switch is not available, setting it must change nothing, so the model still has it
    // on.
    f.pane->setRepoConventionsEnabled(false);
    EXPECT_TRUE(f.model->repoConventionsEnabled());
    // Trusting the workspace makes the switch available, and the same call that was ignored before
    // now takes effect.
    f.prefs->setBool(QStringLiteral("corvel.serveTrustWorkspace"), true);
    EXPECT_TRUE(f.pane->repoConventionsAvailable());
    f.pane->setRepoConventionsEnabled(false);
    EXPECT_FALSE(f.model->repoConventionsEnabled());

    f.model->setMemoryPersonalEnabled(true);
    f.pane->copyKnownText();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), f.pane->knownText());
}

TEST(MemoryPane, ViewLoadsWithItsLabelledControls)
{
    PaneFixture f;
    const std::unique_ptr<QObject> view = f.view();
    ASSERT_TRUE(view);
    // The controls are found by object name, so renaming one in the QML breaks these tests.
    for (const char *name : { "usePersonalMemory", "useProjectNotes", "useRepoConventions", "copyAllMemory", "addMemory",
                              "newMemoryName", "chooseMarkdownFile", "importToolPicker", "memoryErrorLine" })
        EXPECT_TRUE(view->findChild<QObject *>(QString::fromLatin1(name))) << name;
    auto *personal = view->findChild<QObject *>(QStringLiteral("usePersonalMemory"));
    // Setting the property from code does not count as a user's toggle, so the signal the view
    // listens to is sent by hand.
    personal->setProperty("checked", false);
    QMetaObject::invokeMethod(personal, "toggled");
    EXPECT_FALSE(f.model->memoryPersonalEnabled());
}

// Drawing the pane reads every note, and each note that cannot be read
// leaves its own error: the error line follows, but the pane does not read
// the notes again for it (with a few such notes that went on for minutes).
TEST(MemoryPane, NotesThatCannotBeReadAreNotReadOverAndOverByTheView)
{
    PaneFixture f;
    // Two unreadable notes are needed: each leaves a different error, so a view that read again at
    // each new error would swing between the two.
    f.put(QStringLiteral("personal/a.md"), "caf\xe9");
    f.put(QStringLiteral("personal/b.md"), "th\xe9");
    // Counted from before the view is built, since the repeated reading would happen while it is
    // being drawn.
    int changes = 0;
    QObject::connect(f.pane.get(), &MemorySettingsViewModel::changed, [&] { ++changes; });
    const std::unique_ptr<QObject> view = f.view();
    ASSERT_TRUE(view);
    // Only the refresh of the pane's own opening.
    EXPECT_LE(changes, 1);
    auto *errorLine = view->findChild<QObject *>(QStringLiteral("memoryErrorLine"));
    ASSERT_TRUE(errorLine);
    EXPECT_TRUE(errorLine->property("text").toString().startsWith(QStringLiteral("Could not read memory")));
    // The line may not trigger a new reading, but it still has to show the latest error.
    EXPECT_EQ(errorLine->property("text").toString(), f.pane->errorText());
}


// A person typing in the pane: a note's text, a new note's name, the
// project's notes. Each key costs what the field needs, not a reading of
// every note: with eight times the notes it may not cost three times as long.
TEST(MemoryPane, AKeyTypedCostsTheSameWhateverTheNumberOfNotes)
{
    using Typing = void (*)(MemorySettingsViewModel &, const QString &);
    // One row for each place to type. The lambdas capture nothing, so they convert to the plain
    // function pointer.
    const struct
    {
        const char *field;
        Typing type;
    } fields[] = {
        { "a note's text", [](MemorySettingsViewModel &pane, const QString &text) { pane.setEditorText(text); } },
        { "a new note's name", [](MemorySettingsViewModel &pane, const QString &text) { pane.setNewName(text); } },
        { "the project's notes", [](MemorySettingsViewModel &pane, const QString &text) { pane.editProjectNotes(text); } },
    };
    for (const auto &field : fields) {
        SCOPED_TRACE(field.field);
        // Gives the shortest time of twelve keys. Anything else the machine does can only make a
        // key slower, so the least is the steadiest measure of what the key itself costs.
        const auto leastNanosecondsPerKey = [&](int notes) {
            PaneFixture f;
            const ProjectRecord a = f.project(QStringLiteral("Alpha"));
            f.model->setProjects({ a });
            f.model->setSelectedID(a.id);
            // Numbers are padded to four digits, so the first file is note-0000.md whatever the
            // count, and that is the one opened below.
            for (int i = 0; i < notes; ++i)
                f.put(QStringLiteral("personal/note-%1.md").arg(i, 4, 10, QLatin1Char('0')),
                      "# Note " + QByteArray::number(i) + "\nA line the agent was asked to keep in mind.\n");
            f.pane->selectEntry(QStringLiteral("note-0000.md"));
            // The view must exist while typing, although it is not touched: its bindings react to
            // the pane's signals, and rereading the notes for them is the cost being looked for.
            const std::unique_ptr<QObject> view = f.view();
            EXPECT_TRUE(view);
            EXPECT_EQ(f.pane->memoryRows().size(), notes);
            qint64 least = std::numeric_limits<qint64>::max();
            QString typed;
            for (int key = 0; key < 12; ++key) {
                // The text grows from "a" to "abcdefghijkl", so each key is a real change and
                // cannot be skipped as equal to the text before.
                typed += QLatin1Char('a' + key);
                QElapsedTimer timer;
                timer.start();
                field.type(*f.pane, typed);
                least = std::min(least, timer.nsecsElapsed());
            }
            // Only one of the three was typed into. This shows that the keys arrived and that the
            // time was not that of calls without effect.
            EXPECT_TRUE(f.pane->editorText() == typed || f.pane->newName() == typed || f.pane->projectNotesText() == typed);
            return least;
        };
        // Both counts are timed on the same machine in the same run, so the limit is a ratio and
        // not a fixed time. If 25 notes take 40000 ns a key, 200 may take less than 120000, while
        // a cost that grew with the notes would come near 320000.
        const qint64 few = leastNanosecondsPerKey(25);
        const qint64 many = leastNanosecondsPerKey(200);
        EXPECT_LT(many, 3 * few) << few << " ns a key with 25 notes, " << many << " ns with 200";
    }
}

} // namespace
