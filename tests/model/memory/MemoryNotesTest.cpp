/*
 * Exercises the model's own memory: the rule for note names, the personal notes folder, the notes
 * kept per project, and the preferences that switch memory on and off. Personal notes are plain
 * .md files, so the tests write some directly to disk and read others back as bytes to see what
 * the model did. Failures come back as false or an empty result, with the text in memoryError().
 * That error is state shared by these calls, so the order of calls within a test matters.
 */
#include "model/ModelTestSupport.h"

#include "core/util/Files.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// The personal folder is configured here but not created, which lets a test see how the model
// behaves before the first note exists.
struct MemoryFixture : ModelFixture
{
    MemoryFixture()
    {
        model->setStoreDirectory(dir.path());
        model->setMemoryPersonalRootOverrideBox(personal());
    }
    QString personal() const { return dir.file(QStringLiteral("personal")); }
    // Writes straight to disk and past the model's name check, so a test can plant hidden files,
    // wrong suffixes and bytes that are not UTF-8.
    void note(const QString &name, const QByteArray &content)
    {
        files::makeDirectories(personal());
        writeFile(personal() + QLatin1Char('/') + name, content);
    }
    QString refusal(const QString &name) const
    {
        return QStringLiteral("Refused memory name \u201C") + name + QStringLiteral("\u201D \u2014 use a plain .md file name.");
    }
};

TEST(MemoryNames, Rule)
{
    // Spaces and further dots are fine, as long as the name ends in a lower-case ".md" and has
    // something before it.
    for (const char *name : { "a.md", "my notes.md", "x.y.md" })
        EXPECT_TRUE(CorvelModel::isValidMemoryName(QString::fromUtf8(name))) << name;
    // A leading dot, another spelling of the suffix and either kind of slash are refused. Both
    // slashes count on every platform, so a name cannot reach into another folder.
    for (const char *name : { ".md", ".hidden.md", "a.MD", "a.txt", "a/b.md", "a\\b.md", "md", "" })
        EXPECT_FALSE(CorvelModel::isValidMemoryName(QString::fromUtf8(name))) << name;
}

TEST(MemoryNames, DataHomeOfTheAgent)
{
    // A default-constructed environment is empty, so an XDG_DATA_HOME set for the test process
    // cannot change the result.
    QProcessEnvironment env;
    EXPECT_EQ(CorvelModel::cliDataHome(env, QStringLiteral("/home/u")), QStringLiteral("/home/u/.local/share"));
    // A variable that is set but empty counts as not set. Taking it literally would give an empty
    // data folder.
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString());
    EXPECT_EQ(CorvelModel::cliDataHome(env, QStringLiteral("/home/u")), QStringLiteral("/home/u/.local/share"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QStringLiteral("/data"));
    EXPECT_EQ(CorvelModel::cliDataHome(env, QStringLiteral("/home/u")), QStringLiteral("/data"));
}

TEST(PersonalMemory, ListingKeepsVisibleMarkdownSortedByScalars)
{
    MemoryFixture f;
    // The folder does not exist yet, and that lists as empty.
    EXPECT_TRUE(f.model->listPersonalMemory().isEmpty());
    f.note(QStringLiteral(".scratch.md"), "x");
    f.note(QStringLiteral("NOTES.MD"), "x");
    f.note(QStringLiteral("b.md"), "bb");
    f.note(QStringLiteral("A.md"), "a");
    f.note(QStringLiteral("\u00e9.md"), "e");
    // Listing goes by name and does not check the type, so a folder called folder.md is expected
    // among the entries below.
    files::makeDirectories(f.personal() + QStringLiteral("/folder.md"));
    QStringList names;
    for (const MemoryEntry &entry : f.model->listPersonalMemory())
        names.append(entry.name);
    EXPECT_EQ(names, (QStringList{ QStringLiteral("A.md"), QStringLiteral("b.md"), QStringLiteral("folder.md"),
                                   QStringLiteral("\u00e9.md") }));
    // Entry 1 is b.md, whose two bytes give the size.
    EXPECT_EQ(f.model->listPersonalMemory().at(1).size, 2);
    EXPECT_TRUE(f.model->listPersonalMemory().at(1).modified);
}

TEST(PersonalMemory, ReadWriteDeleteAndTheirErrors)
{
    MemoryFixture f;
    // A missing folder is normal: nothing to read, nothing to delete.
    EXPECT_EQ(f.model->readPersonalMemory(QStringLiteral("a.md")), std::nullopt);
    EXPECT_TRUE(f.model->deletePersonalMemory(QStringLiteral("a.md")));
    EXPECT_EQ(f.model->memoryError(), std::nullopt);

    EXPECT_FALSE(f.model->writePersonalMemory(QStringLiteral("../evil.md"), QStringLiteral("x")));
    EXPECT_EQ(f.model->memoryError(), f.refusal(QStringLiteral("../evil.md")));
    // From the personal folder "../evil.md" would land directly in dir, so that is where a write
    // that slipped through would show.
    EXPECT_FALSE(QFileInfo::exists(f.dir.file(QStringLiteral("evil.md"))));
    // An earlier error stays through a quiet delete and a successful read.
    EXPECT_TRUE(f.model->deletePersonalMemory(QStringLiteral("none.md")));
    EXPECT_EQ(f.model->memoryError(), f.refusal(QStringLiteral("../evil.md")));

    // A successful write clears the error left by the refused name, unlike the quiet delete and
    // read before it.
    EXPECT_TRUE(f.model->writePersonalMemory(QStringLiteral("a.md"), QStringLiteral("caf\u00e9\n")));
    EXPECT_EQ(f.model->memoryError(), std::nullopt);
    EXPECT_EQ(readFile(f.personal() + QStringLiteral("/a.md")), QByteArray("caf\xc3\xa9\n"));
    EXPECT_EQ(f.model->readPersonalMemory(QStringLiteral("a.md")), QStringLiteral("caf\u00e9\n"));

    // The same word in Latin-1 ends in a lone 0xe9, which is not valid UTF-8. The read must fail
    // with a message instead of returning damaged text.
    f.note(QStringLiteral("latin.md"), "caf\xe9");
    EXPECT_EQ(f.model->readPersonalMemory(QStringLiteral("latin.md")), std::nullopt);
    ASSERT_TRUE(f.model->memoryError());
    EXPECT_TRUE(f.model->memoryError()->startsWith(QStringLiteral("Could not read memory \u201Clatin.md\u201D (")));
    // The reason in parentheses must not bring its own full stop, or the message would end in
    // ".).".
    EXPECT_TRUE(f.model->memoryError()->endsWith(QStringLiteral(").")));
    EXPECT_FALSE(f.model->memoryError()->endsWith(QStringLiteral(".).")));

    // This delete removes a real file, and such a delete does clear the earlier error.
    EXPECT_TRUE(f.model->deletePersonalMemory(QStringLiteral("a.md")));
    EXPECT_EQ(f.model->memoryError(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(f.personal() + QStringLiteral("/a.md")));

    // A folder where a note should be: it cannot be written over or deleted.
    files::makeDirectories(f.personal() + QStringLiteral("/dir.md/inside"));
    // The folder has something inside, so it can be neither replaced by a file nor removed as an
    // empty folder. The last check makes sure that its content survived both attempts.
    EXPECT_FALSE(f.model->writePersonalMemory(QStringLiteral("dir.md"), QStringLiteral("x")));
    EXPECT_TRUE(f.model->memoryError()->startsWith(QStringLiteral("Could not write memory \u201Cdir.md\u201D (")));
    EXPECT_FALSE(f.model->deletePersonalMemory(QStringLiteral("dir.md")));
    EXPECT_TRUE(f.model->memoryError()->startsWith(QStringLiteral("Could not delete memory \u201Cdir.md\u201D (")));
    EXPECT_TRUE(QFileInfo(f.personal() + QStringLiteral("/dir.md/inside")).isDir());
}

TEST(PersonalMemory, ANoteWhoseNameNearlyFillsTheFileNameLimitIsSavedAgain)
{
    MemoryFixture f;
    // 76 three-byte characters and ".md": 231 bytes, a name the file system
    // takes, as the agent may well have written it.
    const QString name = QString(76, QChar(0x8A18)) + QStringLiteral(".md");
    ASSERT_LE(name.toUtf8().size(), 255);
    f.note(name, "first\n");
    EXPECT_EQ(f.model->readPersonalMemory(name), QStringLiteral("first\n"));

    EXPECT_TRUE(f.model->writePersonalMemory(name, QStringLiteral("second\n")));
    EXPECT_EQ(f.model->memoryError(), std::nullopt);
    EXPECT_EQ(readFile(f.personal() + QLatin1Char('/') + name), QByteArray("second\n"));
    // Hidden entries are listed too, so a temporary file left behind by the save would fail the
    // comparison.
    EXPECT_EQ(QDir(f.personal()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{ name });
}

TEST(ProjectNotes, ReadWriteAndNoDataFolder)
{
    MemoryFixture f;
    const QString key = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // A file that does not exist reads as empty text. Saving empty text does create the file, with
    // nothing in it, at memory/<key>.md below the store directory.
    EXPECT_EQ(f.model->projectMemoryNotes(key), QString());
    EXPECT_TRUE(f.model->setProjectMemoryNotes(QString(), key));
    EXPECT_EQ(readFile(f.dir.file(QStringLiteral("memory/") + key + QStringLiteral(".md"))), QByteArray());
    EXPECT_EQ(f.model->projectMemoryNotes(key), QString());
    EXPECT_TRUE(f.model->setProjectMemoryNotes(QStringLiteral("deploy with care"), key));
    EXPECT_EQ(f.model->projectMemoryNotes(key), QStringLiteral("deploy with care"));

    writeFile(*f.model->memoryProjectFile(key), "\xff\xfe");
    // An unreadable file also yields empty text, so the result alone does not tell it from a
    // project without notes; memoryError() does.
    EXPECT_EQ(f.model->projectMemoryNotes(key), QString());
    EXPECT_TRUE(f.model->memoryError()->startsWith(QStringLiteral("Could not read project notes (")));

    // Without a store directory there is no path for the notes. Reading stays quiet, but writing
    // must fail with a message because the text would be lost.
    f.model->setStoreDirectory(std::nullopt);
    EXPECT_EQ(f.model->memoryProjectFile(key), std::nullopt);
    EXPECT_EQ(f.model->projectMemoryNotes(key), QString());
    EXPECT_FALSE(f.model->setProjectMemoryNotes(QStringLiteral("x"), key));
    EXPECT_EQ(f.model->memoryError(), QStringLiteral("No store directory \u2014 project notes cannot persist."));
}

TEST(MemorySwitches, StartFromPreferencesAndWriteBackOnEveryAssignment)
{
    auto prefs = std::make_unique<PreferenceStore>(QString());
    // The values are stored before the model is built, since the model takes its starting state
    // from them. The text "yes" counts as true, and the project switch has no stored value and
    // starts on.
    prefs->setBool(QStringLiteral("corvel.memoryPersonal"), false);
    prefs->setString(QStringLiteral("corvel.repoConventions"), QStringLiteral("yes"));
    ModelFixture f(std::move(prefs));
    EXPECT_FALSE(f.model->memoryPersonalEnabled());
    EXPECT_TRUE(f.model->memoryProjectEnabled());
    EXPECT_TRUE(f.model->repoConventionsEnabled());

    ChangeLog log(*f.model);
    // The switch is already on, so observers hear nothing, but the value is written all the same.
    // From then on the choice is stored and no longer depends on the default.
    f.model->setMemoryProjectEnabled(true);
    EXPECT_EQ(log.didCount("memoryProjectEnabled"), 0);
    EXPECT_EQ(f.prefs->storedBool(QStringLiteral("corvel.memoryProject")), true);
    // A real change is both announced once and stored.
    f.model->setRepoConventionsEnabled(false);
    EXPECT_EQ(log.didCount("repoConventionsEnabled"), 1);
    EXPECT_EQ(f.prefs->storedBool(QStringLiteral("corvel.repoConventions")), false);
    f.model->setMemoryPersonalEnabled(true);
    EXPECT_EQ(f.prefs->storedBool(QStringLiteral("corvel.memoryPersonal")), true);
    EXPECT_TRUE(f.model->webFetcher());
}

} // namespace
