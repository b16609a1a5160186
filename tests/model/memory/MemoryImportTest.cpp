/*
 * Checks how notes kept by other coding tools are found under a home folder and copied into the
 * model's own memory. Finding is a static call on CorvelModel that takes the home path, so the
 * tests build a fake home file by file and compare labels and names. Importing goes through the
 * model instance: it returns false on a refusal and leaves the reason in memoryError(). An import
 * goes to a personal note, which is refused if it exists, or to a project's notes, which are
 * appended to.
 */
#include "model/ModelTestSupport.h"

#include "core/util/Files.h"

#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Project key for the notes tests. No project record is made for it, so the import and notes calls
// have to work from the key alone.
const QString kKey = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");

// Puts everything a test touches into one temporary directory: the fake home, the store directory
// for project notes and the personal memory root are all paths under dir.
struct ImportFixture : ModelFixture
{
    ImportFixture()
    {
        // Both places are set before a test runs. With the override, personal notes land in
        // dir/personal instead of a real user's memory folder.
        model->setStoreDirectory(dir.path());
        model->setMemoryPersonalRootOverrideBox(dir.file(QStringLiteral("personal")));
    }
    QString home() const { return dir.file(QStringLiteral("home")); }
    // Writes one file below the fake home. The parent folders are made first because paths such as
    // .codex/memories/z.md go several levels deep into a home that does not exist yet.
    void put(const QString &relative, const QByteArray &content)
    {
        const QString path = home() + QLatin1Char('/') + relative;
        files::makeDirectories(QFileInfo(path).path());
        writeFile(path, content);
    }
    // Keeps the order the model returns, so comparing the result with a list checks the sorting as
    // well as the content.
    QStringList labels(MemoryImportTool tool) const
    {
        QStringList out;
        for (const auto &source : CorvelModel::memoryImportSources(tool, home()))
            out.append(source.label);
        return out;
    }
};

TEST(MemoryImportSources, EachToolsPlacesSortedByLabel)
{
    ImportFixture f;
    // Without a tool argument the call returns an entry for each of the three tools, even though
    // the home folder has not been created. Callers can rely on a tool being present with an empty
    // list.
    const auto none = CorvelModel::memoryImportSources(f.home());
    ASSERT_EQ(none.size(), 3);
    for (const auto &[tool, items] : none)
        EXPECT_TRUE(items.isEmpty());

    // z.md is written before a.md so that the expected order cannot come from the order of
    // creation. The hidden file and the .txt file must not turn up as sources.
    f.put(QStringLiteral(".codex/memories/z.md"), "z");
    f.put(QStringLiteral(".codex/memories/a.md"), "a");
    f.put(QStringLiteral(".codex/memories/.hidden.md"), "h");
    f.put(QStringLiteral(".codex/memories/skip.txt"), "s");
    f.put(QStringLiteral(".codex/AGENTS.md"), "agents");
    f.put(QStringLiteral(".claude/CLAUDE.md"), "user");
    // Two notes in one project's memory folder make one source, not two. The project name comes
    // from the folder name, here "app" from -home-me-src-web-app.
    f.put(QStringLiteral(".claude/projects/-home-me-src-web-app/memory/one.md"), "1");
    f.put(QStringLiteral(".claude/projects/-home-me-src-web-app/memory/two.md"), "2");
    f.put(QStringLiteral(".claude/projects/-home-me-tool/memory/only.md"), "1");
    // Neither a memory folder without .md files nor a plain file sitting where a project folder
    // would be gives a source.
    f.put(QStringLiteral(".claude/projects/-empty/memory/readme.txt"), "x");
    f.put(QStringLiteral(".claude/projects/plain-file"), "x");
    f.put(QStringLiteral(".gemini/GEMINI.md"), "g");
    f.put(QStringLiteral(".gemini/config/rules/style.md"), "r");

    // The order is case-sensitive: capital A sorts before small a, so AGENTS.md precedes a.md.
    // Ignoring case would reverse them, as "." sorts before "g".
    EXPECT_EQ(f.labels(MemoryImportTool::codex),
              (QStringList{ QStringLiteral("Codex AGENTS.md"), QStringLiteral("Codex a.md"), QStringLiteral("Codex z.md") }));
    EXPECT_EQ(f.labels(MemoryImportTool::claudeCode),
              (QStringList{ QStringLiteral("Claude Code \u2014 app"), QStringLiteral("Claude Code \u2014 tool"),
                            QStringLiteral("Claude user memory") }));
    EXPECT_EQ(f.labels(MemoryImportTool::antigravity),
              (QStringList{ QStringLiteral("Antigravity GEMINI.md"), QStringLiteral("Antigravity rule style.md") }));

    // The indexes below rely on the sorted order just checked: 0 is app, 1 is tool and 2 is the
    // user memory file.
    const auto claude = CorvelModel::memoryImportSources(MemoryImportTool::claudeCode, f.home());
    EXPECT_EQ(claude[0].kind, MemoryImportSource::Kind::folder);
    // A folder's detail counts its notes, with the singular for one, while a single file shows
    // just its path.
    EXPECT_EQ(claude[0].detail(), QStringLiteral("2 notes \u2014 ") + claude[0].url);
    EXPECT_EQ(claude[1].detail(), QStringLiteral("1 note \u2014 ") + claude[1].url);
    EXPECT_EQ(claude[2].detail(), claude[2].url);

    // This flat list leaves out the project folders and the Antigravity files, and mixes the
    // Claude and Codex files in one label order.
    QStringList legacy;
    for (const auto &[label, url] : CorvelModel::memoryImportCandidates(f.home()))
        legacy.append(label);
    EXPECT_EQ(legacy, (QStringList{ QStringLiteral("Claude user memory"), QStringLiteral("Codex AGENTS.md"),
                                    QStringLiteral("Codex a.md"), QStringLiteral("Codex z.md") }));
}

TEST(MemoryImportSources, NamesOfToolsAndProjects)
{
    // The name is the last part between dashes. A folder name made of dashes alone has no such
    // part and is returned whole.
    EXPECT_EQ(CorvelModel::claudeProjectName(QStringLiteral("/x/-Users-me-src-web-app")), QStringLiteral("app"));
    EXPECT_EQ(CorvelModel::claudeProjectName(QStringLiteral("/x/---")), QStringLiteral("---"));
    // The label is put in lower case and each run of characters other than letters and digits
    // becomes one dash, so "Codex AGENTS.md" gives codex-agents-md between the prefix and ".md".
    EXPECT_EQ(CorvelModel::importedNoteName(QStringLiteral("Codex AGENTS.md")), QStringLiteral("imported-codex-agents-md.md"));
    EXPECT_EQ(CorvelModel::importedNoteName(QStringLiteral("Claude Code \u2014 app")), QStringLiteral("imported-claude-code-app.md"));
    // A label with no letter or digit leaves nothing between prefix and suffix, which is still a
    // usable file name. Letters outside ASCII are kept and put in lower case too.
    EXPECT_EQ(CorvelModel::importedNoteName(QStringLiteral("\u2014 !")), QStringLiteral("imported-.md"));
    EXPECT_EQ(CorvelModel::importedNoteName(QStringLiteral("\u00c9T\u00c9 2")), QStringLiteral("imported-\u00e9t\u00e9-2.md"));
    // Slashes and leading dots do not survive the conversion, so a label shaped like a path still
    // gives a name that the memory rule accepts.
    EXPECT_TRUE(CorvelModel::isValidMemoryName(CorvelModel::importedNoteName(QStringLiteral("../../x"))));
    EXPECT_EQ(CorvelModel::memoryImportTool(QStringLiteral("claudeCode")), MemoryImportTool::claudeCode);
    EXPECT_EQ(CorvelModel::memoryImportTool(QStringLiteral("cursor")), std::nullopt);
}

TEST(MemoryImport, PersonalNoteFromAFolderAndNoReplacement)
{
    ImportFixture f;
    // b.md is written first, yet the note must list a.md first. blank.md holds white space alone
    // and must leave no heading behind.
    f.put(QStringLiteral("mem/b.md"), "second\n");
    f.put(QStringLiteral("mem/a.md"), "first");
    f.put(QStringLiteral("mem/blank.md"), "  \n");
    const QString folder = f.home() + QStringLiteral("/mem");
    const QString label = QStringLiteral("Claude Code \u2014 app");
    ASSERT_TRUE(f.model->importMemory(label, folder));
    // The sections are separated by one blank line whether or not a file ended in a line feed:
    // a.md has none and b.md has one.
    EXPECT_EQ(f.model->readPersonalMemory(QStringLiteral("imported-claude-code-app.md")),
              QStringLiteral("> Imported from ") + folder + QStringLiteral(" (") + label
                  + QStringLiteral(").\n\n### a.md\nfirst\n\n### b.md\nsecond\n"));

    // The source is changed so that an overwrite would be visible: the note must still hold
    // "first" after the refused import.
    f.put(QStringLiteral("mem/a.md"), "changed");
    EXPECT_FALSE(f.model->importMemory(label, folder));
    EXPECT_EQ(f.model->memoryError(),
              QStringLiteral("\u201Cimported-claude-code-app.md\u201D already exists \u2014 delete it first to re-import."));
    EXPECT_TRUE(f.model->readPersonalMemory(QStringLiteral("imported-claude-code-app.md"))->contains(QStringLiteral("first")));
}

TEST(MemoryImport, MissingBlankOrEmptySourcesWriteNothing)
{
    ImportFixture f;
    // Three ways to have nothing to import: a file of white space, a folder without .md files, and
    // a path that does not exist. They share one message, which names the label and not the path.
    f.put(QStringLiteral("blank.md"), " \n\t");
    f.put(QStringLiteral("empty/readme.txt"), "x");
    for (const QString &path : { f.home() + QStringLiteral("/blank.md"), f.home() + QStringLiteral("/empty"),
                                 f.home() + QStringLiteral("/missing.md") }) {
        EXPECT_FALSE(f.model->importMemory(QStringLiteral("Src"), path, MemoryImportDestination::project(kKey)));
        EXPECT_EQ(f.model->memoryError(), QStringLiteral("Could not read \u201CSrc\u201D \u2014 missing or empty."));
    }
    // A refused import must not leave an empty project file behind, nor fall back to a personal
    // note.
    EXPECT_FALSE(QFileInfo::exists(*f.model->memoryProjectFile(kKey)));
    EXPECT_TRUE(f.model->listPersonalMemory().isEmpty());
}

TEST(MemoryImport, ProjectNotesAppendAndAnUnreadableFileIsKept)
{
    ImportFixture f;
    f.put(QStringLiteral("AGENTS.md"), "rules");
    const QString source = f.home() + QStringLiteral("/AGENTS.md");
    const QString section = QStringLiteral("## Imported from Codex AGENTS.md\n> Source: ") + source + QStringLiteral("\n\nrules");
    // With no earlier notes the section stands alone, without a leading blank line.
    ASSERT_TRUE(f.model->importMemory(QStringLiteral("Codex AGENTS.md"), source, MemoryImportDestination::project(kKey)));
    EXPECT_EQ(f.model->projectMemoryNotes(kKey), section);

    // White space around the existing notes is trimmed before the section is added, so "\n  mine
    // \n\n" becomes "mine" followed by one blank line.
    ASSERT_TRUE(f.model->setProjectMemoryNotes(QStringLiteral("\n  mine  \n\n"), kKey));
    ASSERT_TRUE(f.model->importMemory(QStringLiteral("Codex AGENTS.md"), source, MemoryImportDestination::project(kKey)));
    EXPECT_EQ(f.model->projectMemoryNotes(kKey), QStringLiteral("mine\n\n") + section);

    // Notes that cannot be read are not replaced by the import alone.
    writeFile(*f.model->memoryProjectFile(kKey), "keep \xff me");
    // The byte 0xff cannot occur in UTF-8, so the notes fail to decode. Treating them as empty
    // would make the import write over them, so the raw bytes are compared afterwards.
    EXPECT_FALSE(f.model->importMemory(QStringLiteral("Codex AGENTS.md"), source, MemoryImportDestination::project(kKey)));
    EXPECT_TRUE(f.model->memoryError()->startsWith(QStringLiteral("Could not read project notes (")));
    EXPECT_EQ(readFile(*f.model->memoryProjectFile(kKey)), QByteArray("keep \xff me"));
}

} // namespace
