/*
 * Checks how slash commands are recognised in typed text and how custom ones are read from a
 * folder of Markdown files. The parsing tests compare strings only, while the folder tests mostly
 * write real files into a temporary folder and compare what CustomCommands::load returns. The two
 * halves follow different name rules, so a name such as "9lives" is valid for a custom command
 * file and yet "/9lives" is not parsed as a command.
 */
#include "core/conversation/SlashCommand.h"

#include "support/TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvel;
using corvel::test::TempDir;
using corvel::test::writeFile;

namespace {

// When parses is false, name and arguments are not compared, so those rows leave them empty.
struct ParseCase
{
    const char *text;
    bool parses;
    const char *name;
    const char *arguments;
};

QStringList slashNamesOf(const QList<CustomCommand> &commands)
{
    QStringList names;
    for (const CustomCommand &c : commands)
        names.append(c.name);
    return names;
}

} // namespace

TEST(SlashCommandParse, TellsCommandsFromOrdinaryText)
{
    // A bad character refuses the whole text instead of ending the name early: "/plan_b" is not
    // "plan" with a remainder. A space, tab or line feed ends the name. Arguments are trimmed at
    // both ends but keep their inner whitespace, so "a  b" stays with two spaces. A lone slash
    // parses with an empty name, while a slash and a space do not.
    const ParseCase cases[] = {
        { "/", true, "", "" },
        { "/ ", false, "", "" },
        { "/ help", false, "", "" },
        { "/-x", false, "", "" },
        { "/9", false, "", "" },
        { "/HELP", true, "help", "" },
        { "/Plan on", true, "plan", "on" },
        { "/plan-b x", true, "plan-b", "x" },
        { "/plan_b", false, "", "" },
        { "/model\tgpt", true, "model", "gpt" },
        { "/model:gpt", false, "", "" },
        { "/foo.bar", false, "", "" },
        { "/foo/", false, "", "" },
        { "/fetch\n  example page  ", true, "fetch", "example page" },
        { "/checkpoints", true, "checkpoints", "" },
        { "/m\u00E9nage", true, "m\u00E9nage", "" },
        { "/9lives", false, "", "" },
        { "/review a  b\nc", true, "review", "a  b\nc" },
        { "hello /help", false, "", "" },
    };
    for (const ParseCase &c : cases) {
        const auto parsed = SlashCommand::parse(QString::fromUtf8(c.text));
        EXPECT_EQ(parsed.has_value(), c.parses) << c.text;
        // Both conditions are needed: parsed guards the dereference, and c.parses skips a row
        // already reported as wrongly accepted.
        if (parsed && c.parses) {
            EXPECT_EQ(parsed->name, QString::fromUtf8(c.name)) << c.text;
            EXPECT_EQ(parsed->arguments, QString::fromUtf8(c.arguments)) << c.text;
        }
    }
}

TEST(SlashCommandParse, CustomNamesAreLowerCaseAsciiDigitsAndDashes)
{
    for (const char *good : { "review", "fix-2", "9lives", "-" })
        EXPECT_TRUE(SlashCommand::isValidCustomName(QString::fromUtf8(good))) << good;
    for (const char *bad : { "", "Review", "my_cmd", "r\u00E9sum\u00E9", "a b" })
        EXPECT_FALSE(SlashCommand::isValidCustomName(QString::fromUtf8(bad))) << bad;
    // The length limit is inclusive: 64 characters pass, 65 do not.
    EXPECT_TRUE(SlashCommand::isValidCustomName(QString(64, QLatin1Char('a'))));
    EXPECT_FALSE(SlashCommand::isValidCustomName(QString(65, QLatin1Char('a'))));
}

TEST(CustomCommandFolder, ListsValidMarkdownFilesInNameOrder)
{
    TempDir dir;
    for (const char *name : { "Review.md", "my_cmd.md", "notes.txt", ".secret.md", "x.MD", "beta.md", "alpha.md",
                              "2fa.md", "-x.md", "9lives.md" })
        writeFile(dir.file(QString::fromUtf8(name)), "Do it\n");
    QDir(dir.path()).mkpath(QStringLiteral("sub"));
    writeFile(dir.file(QStringLiteral("sub/deep.md")), "deep");
    writeFile(dir.file(QStringLiteral("blank.md")), "\n  \n\t\n");
    // The byte E9 followed by a line feed is not valid UTF-8, and the expected list below leaves
    // this file out.
    writeFile(dir.file(QStringLiteral("latin.md")), "caf\xE9\n");
    const auto commands = CustomCommands::load(dir.path(), QStringLiteral("user"));
    // The order is by character code: dash (0x2D), then digits (from 0x30), then letters. Left out
    // are names with upper case, an underscore or a leading dot, the endings .txt and .MD, the
    // file in a subfolder and the blank one.
    EXPECT_EQ(slashNamesOf(commands), (QStringList{ "-x", "2fa", "9lives", "alpha", "beta" }));
    EXPECT_EQ(commands.first().source, QStringLiteral("user"));
    EXPECT_EQ(commands.first().templateText, QStringLiteral("Do it\n"));
    EXPECT_TRUE(CustomCommands::load(dir.file(QStringLiteral("missing")), QStringLiteral("user")).isEmpty());
}

TEST(CustomCommandFolder, DescriptionIsTheFirstNonBlankLineCut)
{
    EXPECT_EQ(CustomCommands::describe(QStringLiteral("\n \t\n   Summarise $ARGUMENTS  \nmore")),
              QStringLiteral("Summarise $ARGUMENTS"));
    // The cut keeps 80 characters and appends an ellipsis, so 100 characters become 81; exactly 80
    // stay whole.
    EXPECT_EQ(CustomCommands::describe(QString(100, QLatin1Char('d'))), QString(80, QLatin1Char('d')) + QChar(0x2026));
    EXPECT_EQ(CustomCommands::describe(QString(80, QLatin1Char('d'))), QString(80, QLatin1Char('d')));
    EXPECT_EQ(CustomCommands::describe(QString()), QString());
}

// A cloned repository controls these files: a FIFO must not hang the window,
// a link must not bring a private file into the prompt, a huge file must not
// be read on every keystroke.
TEST(CustomCommandFolder, LinksFifosAndOversizedFilesAreLeftOut)
{
    TempDir dir, outside;
    writeFile(outside.file(QStringLiteral("private.md")), "the private key is hunter2");
    ASSERT_EQ(::symlink(QFile::encodeName(outside.file(QStringLiteral("private.md"))).constData(),
                        QFile::encodeName(dir.file(QStringLiteral("leak.md"))).constData()),
              0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file(QStringLiteral("hang.md"))).constData(), 0600), 0);
    writeFile(dir.file(QStringLiteral("huge.md")), QByteArray(CustomCommands::largestFileBytes + 1, 'x'));
    // The size limit itself is still allowed; one byte more, as in huge.md, is not.
    writeFile(dir.file(QStringLiteral("edge.md")), QByteArray(CustomCommands::largestFileBytes, 'x'));
    QDir(dir.path()).mkpath(QStringLiteral("folder.md"));

    // Opening a FIFO for reading normally blocks until a writer appears, so the load runs on
    // another thread and the wait for it is limited to five seconds.
    auto listing = std::async(std::launch::async, [&] { return CustomCommands::load(dir.path(), QStringLiteral("project")); });
    ASSERT_EQ(listing.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "listing waited on a FIFO";
    EXPECT_EQ(slashNamesOf(listing.get()), QStringList{ QStringLiteral("edge") });

    // A commands folder that is itself a link is not followed either.
    TempDir parent;
    // The linked folder still holds edge.md, which load listed above, so the empty result comes
    // from the link.
    ASSERT_EQ(::symlink(QFile::encodeName(dir.path()).constData(),
                        QFile::encodeName(parent.file(QStringLiteral("commands"))).constData()),
              0);
    EXPECT_TRUE(CustomCommands::load(parent.file(QStringLiteral("commands")), QStringLiteral("project")).isEmpty());
}

TEST(CustomCommandFolder, UserRootFollowsXdgConfigHome)
{
    EXPECT_EQ(CustomCommands::userRoot(QStringLiteral("/cfg"), QStringLiteral("/home/u")), QStringLiteral("/cfg/corvel/commands"));
    EXPECT_EQ(CustomCommands::userRoot(QString(), QStringLiteral("/home/u")), QStringLiteral("/home/u/.config/corvel/commands"));
}

TEST(CustomCommandFolder, StarterTakesTheFirstFreeName)
{
    TempDir dir;
    const QString folder = dir.file(QStringLiteral("a/b"));
    EXPECT_EQ(CustomCommands::createStarter(folder), folder + QStringLiteral("/new-command.md"));
    // A folder occupies a name just as a file does, so the next starter has to skip number 2 and
    // take 3.
    QDir(folder).mkpath(QStringLiteral("new-command-2.md"));
    const QString third = CustomCommands::createStarter(folder);
    EXPECT_EQ(third, folder + QStringLiteral("/new-command-3.md"));
    QFile file(third);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().size(), 264);
    // The starter must pass the loader's own checks, and its description is read back from the
    // text that was written.
    const auto listed = CustomCommands::load(folder, QStringLiteral("user"));
    ASSERT_FALSE(listed.isEmpty());
    EXPECT_EQ(listed.first().description, QStringLiteral("Review $ARGUMENTS for bugs and explain each one you find."));
}
