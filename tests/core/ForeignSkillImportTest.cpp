/*
 * Checks the way a skill written for another tool reaches Corvel's own store: scanning finds skill
 * folders under a home folder, staging makes a converted copy in the private temporary folder, and
 * the strict importer reads that copy into a store. The first tests cover the text conversion
 * alone; the later ones run on real folders built in temporary homes. A staged copy belongs to the
 * caller, who removes the parent of the returned path. The parent of the temporary base and the
 * umask outlive a single test, so tests that change them put them back through scope guards.
 */
#include "core/skills/ForeignSkillImport.h"
#include "core/skills/SkillStore.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "support/TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace corvel;
using namespace corvel::test;

TEST(ForeignSkillImport, SlugNamesAndOneLineTexts)
{
    const struct
    {
        QString in;
        // Empty when nothing usable is left for a slug. Letters outside ASCII are dropped rather
        // than transliterated, so "Café" gives "caf" and "éé" gives no name. The row of 63 letters
        // plus " b" would come to 65 characters as a slug; the result expected is the 63 letters,
        // without a hyphen left hanging at the end.
        std::optional<QString> out;
    } slugs[] = {
        { QStringLiteral("My PDF_Tool Next"), QStringLiteral("my-pdf-tool-next") },
        { QStringLiteral("Caf\u00e9"), QStringLiteral("caf") },
        { QStringLiteral("\u00e9\u00e9"), std::nullopt },
        { QStringLiteral("!!!"), std::nullopt },
        { QString(63, u'a') + QStringLiteral(" b"), QString(63, u'a') },
        { QStringLiteral("\"quoted\""), QStringLiteral("quoted") },
    };
    for (const auto &s : slugs)
        EXPECT_EQ(ForeignSkillImport::slugName(s.in), s.out) << s.in.toStdString();

    // The outer blanks and the outer pair of quotes go, each line break with the blanks around it
    // becomes one space, and the inner double quotes turn single.
    EXPECT_EQ(ForeignSkillImport::oneLine(QStringLiteral("  \"one\n  two \"inner\"\r\n three\"  ")), QStringLiteral("one two 'inner' three"));
    // Tab and line feed stay; the carriage return goes, and so does U+202E, which would make the
    // text after it display right to left.
    EXPECT_EQ(ForeignSkillImport::stripUnsafe(QStringLiteral("a\tb\nc\rd\u202Ee")), QStringLiteral("a\tb\ncde"));
}

TEST(ForeignSkillImport, ConvertsLooseFrontMatterIntoAStrictSkill)
{
    // Loose on purpose: unescaped quotes inside a quoted value that runs over two lines, a nested
    // map, an unknown key and a second name. The first name wins; the second is kept with the
    // unknown keys in the fenced block, so nothing of the source is lost.
    const QString text = QStringLiteral("---\nname: My Tool\ndescription: \"Fills \"PDF\"\n  forms\"\nmetadata:\n  owner: x\ncustom: y\nname: again\n---\n\nBody\r\n\n");
    const QString out = *ForeignSkillImport::convert(text, SkillSourceTool::ClaudeCode, QStringLiteral("folder"), QStringLiteral("/h/.claude/skills/folder"));
    const SkillFrontmatter fm = SkillImport::parseFrontmatter(out);
    EXPECT_EQ(fm.fields.value(QStringLiteral("name")), QStringLiteral("my-tool"));
    EXPECT_EQ(fm.fields.value(QStringLiteral("description")), QStringLiteral("Fills 'PDF' forms"));
    EXPECT_TRUE(out.contains(QStringLiteral("> Imported into Corvel from Claude Code (/h/.claude/skills/folder).")));
    EXPECT_TRUE(out.contains(QStringLiteral("```yaml\nmetadata:\n  owner: x\ncustom: y\nname: again\n```")));
    EXPECT_TRUE(out.endsWith(QStringLiteral("\n\nBody\n")));

    // With CRLF line ends the name expected is the folder's, "fold", not the "x" in the text, and
    // the description is the fallback one. No carriage return may survive into the result.
    const QString crlf = *ForeignSkillImport::convert(QStringLiteral("---\r\nname: x\r\n---\r\nb"), SkillSourceTool::Codex, QStringLiteral("fold"), QStringLiteral("/p"));
    EXPECT_TRUE(crlf.contains(QStringLiteral("name: fold\n")));
    EXPECT_TRUE(crlf.contains(ForeignSkillImport::fallbackDescription(QStringLiteral("fold"), SkillSourceTool::Codex)));
    EXPECT_FALSE(crlf.contains(u'\r'));
    // Neither the text nor the folder "!!" yields a slug, so there is no name to give the skill
    // and convert returns nothing.
    EXPECT_FALSE(ForeignSkillImport::convert(QStringLiteral("no front matter"), SkillSourceTool::Codex, QStringLiteral("!!"), QStringLiteral("/p")));
}

TEST(ForeignSkillImport, ConvertedValuesReadBackWhole)
{
    // Quoted in the other tool's file, a hash is text; the converted file
    // must not let the strict reader take it for a comment.
    const struct
    {
        const char *line;
        QString value;
    } cases[] = {
        { "description: \"Tracks issue #42 across repos\"", QStringLiteral("Tracks issue #42 across repos") },
        { "description: \"#1 helper for PDF forms\"", QStringLiteral("#1 helper for PDF forms") },
        { "description: \"'Quoted'\"", QStringLiteral("'Quoted'") },
        { "description: Plain text", QStringLiteral("Plain text") },
        { "author: \"Jane #team\"", QStringLiteral("Jane #team") },
    };
    for (const auto &c : cases) {
        const QString line = QString::fromUtf8(c.line);
        const QString key = line.section(u':', 0, 0);
        // Gives every case a description exactly once: the author case gets "description: d" put
        // before it, while a description case brings its own.
        const QString text = QStringLiteral("---\nname: tool\n") + (key == QStringLiteral("description") ? QString() : QStringLiteral("description: d\n"))
                           + line + QStringLiteral("\n---\nbody\n");
        const QString out = *ForeignSkillImport::convert(text, SkillSourceTool::ClaudeCode, QStringLiteral("tool"), QStringLiteral("/p"));
        const SkillFrontmatter fm = SkillImport::parseFrontmatter(out);
        // This also holds for author: it must read back as a front matter field, unlike the custom
        // key above, which moves into the fenced block.
        EXPECT_EQ(fm.fields.value(key), c.value) << c.line << "\n" << out.toStdString();
    }
}

TEST(ForeignSkillImport, ScansToolFoldersAndStagesAnImportableCopy)
{
    TempDir home;
    // Antigravity has two skill folders, and both hold an "x". Only one may be listed, the one
    // from .gemini/skills, which the summary "first" tells apart.
    writeFile(home.file(QStringLiteral(".gemini/skills/x/SKILL.md")), "---\ndescription: first\n---\n");
    writeFile(home.file(QStringLiteral(".gemini/antigravity/skills/x/SKILL.md")), "---\ndescription: second\n---\n");
    writeFile(home.file(QStringLiteral(".gemini/antigravity/skills/a-skill/SKILL.md")), "---\ndescription: A\n---\n");
    // A hidden folder, a folder without SKILL.md and a loose file are no skills, so two results
    // remain: a-skill and x, in order of name and not of the folder they came from.
    writeFile(home.file(QStringLiteral(".gemini/skills/.hidden/SKILL.md")), "x");
    writeFile(home.file(QStringLiteral(".gemini/skills/b/other.md")), "x");
    writeFile(home.file(QStringLiteral(".gemini/skills/notes.txt")), "x");
    const QList<ForeignSkill> found = ForeignSkillImport::scan(SkillSourceTool::Antigravity, home.path());
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].name, QStringLiteral("a-skill"));
    EXPECT_EQ(found[1].summary, QStringLiteral("first"));

    const QString skill = home.file(QStringLiteral(".claude/skills/tool"));
    writeFile(skill + QStringLiteral("/SKILL.md"), "---\nname: Tool\ndescription: d\n---\nb\n");
    writeFile(skill + QStringLiteral("/ref/guide.md"), "g");
    writeFile(skill + QStringLiteral("/.secret"), "s");
    const ForeignSkill fs{ SkillSourceTool::ClaudeCode, QStringLiteral("tool"), QString(), skill };
    const QString staged = ForeignSkillImport::stage(fs);
    EXPECT_EQ(readFile(staged + QStringLiteral("/ref/guide.md")), "g");
    EXPECT_FALSE(QFileInfo::exists(staged + QStringLiteral("/.secret")));
    TempDir store;
    // The strict importer accepts the copy because staging has converted it: "Tool" in the source
    // arrives as the slug "tool".
    EXPECT_EQ(SkillImport().importSkill(staged, store.path(), Date()).name, QStringLiteral("tool"));
    files::removeAll(QFileInfo(staged).path());

    // A refused copy leaves nothing behind in the temporary folder.
    TempDir temporary;
    // From here on the base lies in a folder of this test's own, so the listings below see only
    // what the refused stagings leave.
    PrivateTemp::setParentForTesting(temporary.path());
    const auto restoreBase = qScopeGuard([] { PrivateTemp::setParentForTesting(QString()); });
    const auto staging = [] { return QDir(PrivateTemp::base()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); };

    QFile::link(QStringLiteral("/etc/hosts"), skill + QStringLiteral("/ref/hosts"));
    try {
        ForeignSkillImport::stage(fs);
        ADD_FAILURE() << "a link was staged";
    } catch (const ForeignSkillError &e) {
        EXPECT_EQ(e.kind(), ForeignSkillError::Kind::ContainsSymlink);
        EXPECT_EQ(e.description(), skill + QStringLiteral("/ref/hosts is a symbolic link \u2014 refused, never followed"));
    }
    EXPECT_EQ(staging(), QStringList());
    // The link has to go first, or the next staging could be refused for it instead of for the
    // number of files.
    QFile::remove(skill + QStringLiteral("/ref/hosts"));
    // Together with ref/guide.md these make 201 files beside SKILL.md. They are empty, so it is
    // their number and not their bytes that is too large.
    for (int i = 0; i < 200; ++i)
        writeFile(skill + QStringLiteral("/many/%1").arg(i), "");
    try {
        ForeignSkillImport::stage(fs);
        ADD_FAILURE() << "201 files were staged";
    } catch (const ForeignSkillError &e) {
        EXPECT_EQ(e, ForeignSkillError(ForeignSkillError::Kind::TooLarge, QStringLiteral("tool")));
    }
    EXPECT_EQ(staging(), QStringList());
}

// Editors on Windows start a UTF-8 file with a byte-order mark: such a skill
// file is text like any other. One that is not UTF-8 cannot be read.
TEST(ForeignSkillImport, ASkillFileWithAByteOrderMarkIsReadAndOneNotInUtf8IsNot)
{
    TempDir home;
    const QString marked = home.file(QStringLiteral(".claude/skills/marked"));
    const QString latin = home.file(QStringLiteral(".claude/skills/latin"));
    writeFile(marked + QStringLiteral("/SKILL.md"), "\xef\xbb\xbf---\nname: Marked\ndescription: Written on Windows\n---\nBody\n");
    // The byte E9 is "é" in Latin-1, but in UTF-8 it opens a longer sequence, which the line feed
    // after it breaks off.
    writeFile(latin + QStringLiteral("/SKILL.md"), "---\nname: Latin\ndescription: caf\xe9\n---\nBody\n");
    const QList<ForeignSkill> found = ForeignSkillImport::scan(SkillSourceTool::ClaudeCode, home.path());
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].name, QStringLiteral("latin"));
    // Scanning still lists the unreadable skill, under its folder's name and with no summary; the
    // refusal comes only when it is staged.
    EXPECT_EQ(found[0].summary, QString());
    EXPECT_EQ(found[1].name, QStringLiteral("marked"));
    EXPECT_EQ(found[1].summary, QStringLiteral("Written on Windows"));

    const QString staged = ForeignSkillImport::stage(found[1]);
    const auto removeStaged = qScopeGuard([&] { files::removeAll(QFileInfo(staged).path()); });
    TempDir store;
    const SkillRevision imported = SkillImport().importSkill(staged, store.path(), Date());
    EXPECT_EQ(imported.name, QStringLiteral("marked"));
    EXPECT_EQ(imported.description, QStringLiteral("Written on Windows"));

    try {
        ForeignSkillImport::stage(found[0]);
        ADD_FAILURE() << "a file not in UTF-8 was staged";
    } catch (const ForeignSkillError &e) {
        EXPECT_EQ(e, ForeignSkillError(ForeignSkillError::Kind::NoSkillFile, QStringLiteral("latin")));
    }
}

// The staged copy is what the library imports: a script the other tool
// runs must still be one there, and a private file still private.
TEST(ForeignSkillImport, TheStagedCopyKeepsEachFilesPermissionBits)
{
    TempDir home;
    const QString skill = home.file(QStringLiteral(".claude/skills/tool"));
    writeFile(skill + QStringLiteral("/SKILL.md"), "---\nname: Tool\ndescription: d\n---\nb\n");
    writeFile(skill + QStringLiteral("/scripts/run.sh"), "#!/bin/sh\n");
    writeFile(skill + QStringLiteral("/ref/guide.md"), "g");
    writeFile(skill + QStringLiteral("/ref/token.txt"), "t");
    ASSERT_EQ(::chmod(QFile::encodeName(skill + QStringLiteral("/scripts/run.sh")).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(skill + QStringLiteral("/ref/guide.md")).constData(), 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(skill + QStringLiteral("/ref/token.txt")).constData(), 0600), 0);

    // The umask can take bits from files as they are created. 022 takes only the write bits of
    // group and others, which none of the three modes has: 0755 stays 0755.
    const mode_t userMask = ::umask(022);
    const auto restoreMask = qScopeGuard([userMask] { ::umask(userMask); });
    const QString staged = ForeignSkillImport::stage({ SkillSourceTool::ClaudeCode, QStringLiteral("tool"), QString(), skill });
    const auto removeStaged = qScopeGuard([&] { files::removeAll(QFileInfo(staged).path()); });
    const auto modeOf = [](const QString &path) {
        // Zeroed, so that a failed stat yields mode 0, which matches none of the expected values.
        struct stat st{};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        return st.st_mode & 07777;
    };
    EXPECT_EQ(modeOf(staged + QStringLiteral("/scripts/run.sh")), 0755u);
    EXPECT_EQ(modeOf(staged + QStringLiteral("/ref/guide.md")), 0644u);
    EXPECT_EQ(modeOf(staged + QStringLiteral("/ref/token.txt")), 0600u);

    TempDir store;
    const SkillRevision imported = SkillImport().importSkill(staged, store.path(), Date());
    // The store keeps an imported skill under skills/ in a folder named by its digest; the modes
    // must survive this second copy too.
    const QString revision = store.file(QStringLiteral("skills/")) + imported.revisionDigest;
    EXPECT_EQ(modeOf(revision + QStringLiteral("/scripts/run.sh")), 0755u);
    EXPECT_EQ(modeOf(revision + QStringLiteral("/ref/token.txt")), 0600u);
}

// A folder of the skill that cannot be listed is not left out of the copy
// in silence: the import would land without its files and say it had them.
// A file that cannot be read is refused the same way.
TEST(ForeignSkillImport, AFolderOfTheSkillThatCannotBeReadRefusesTheStage)
{
    TempDir home;
    const QString skill = home.file(QStringLiteral(".claude/skills/tool"));
    writeFile(skill + QStringLiteral("/SKILL.md"), "---\nname: tool\ndescription: d\n---\nb\n");
    writeFile(skill + QStringLiteral("/scripts/run.sh"), "#!/bin/sh\n");
    const QByteArray locked = QFile::encodeName(skill + QStringLiteral("/scripts"));
    ASSERT_EQ(::chmod(locked.constData(), 0), 0);
    const auto unlock = qScopeGuard([&] { ::chmod(locked.constData(), 0755); });
    // Root reads a folder whatever its mode, so the refusal could not be provoked; the guard above
    // still unlocks the folder on a skip.
    if (::access(locked.constData(), R_OK) == 0)
        GTEST_SKIP() << "permissions do not stop this user from reading";

    TempDir temporary;
    PrivateTemp::setParentForTesting(temporary.path());
    // Declared after the temporary folder, so it runs before that folder is removed and the base
    // never points at a folder already gone.
    const auto restoreBase = qScopeGuard([] { PrivateTemp::setParentForTesting(QString()); });
    try {
        const QString staged = ForeignSkillImport::stage({ SkillSourceTool::ClaudeCode, QStringLiteral("tool"), QString(), skill });
        ADD_FAILURE() << "staged without its scripts: " << QDir(staged).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u',').toStdString();
    } catch (const ForeignSkillError &e) {
        EXPECT_EQ(e, ForeignSkillError(ForeignSkillError::Kind::Unreadable, skill + QStringLiteral("/scripts")));
    }
    // SKILL.md itself was readable, yet no partial copy may remain after the refusal.
    EXPECT_EQ(QDir(PrivateTemp::base()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}
