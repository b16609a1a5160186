#include "agent/ToolchainDiscovery.h"

#include "AgentTestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvel;
using namespace corvel::test;
namespace TD = corvel::ToolchainDiscovery;

namespace {

QStringList dirsOf(const QList<ToolchainDir> &entries)
{
    QStringList d;
    for (const auto &e : entries)
        d.append(e.dir);
    return d;
}

QStringList systemFolders()
{
    return dirsOf(TD::systemDirs());
}

} // namespace

TEST(ToolchainDiscovery, BarePathIsTheExecutableFolderThenTheSystemFolders)
{
    TempDir home;
    const auto d = TD::diagnose(QStringLiteral("/opt/muse/bin"), home.path(), {}, std::nullopt, TD::knownTools());
    EXPECT_EQ(dirsOf(d.pathDirs), QStringList{ QStringLiteral("/opt/muse/bin") } + systemFolders());
    EXPECT_EQ(d.pathDirs.first().provenance, QStringLiteral("muse install"));
    EXPECT_TRUE(d.pathDirs.first().exists); // never looked up
    // The four user-level candidates are missing in an empty home.
    EXPECT_EQ(d.missingDirs.size(), 4);
    EXPECT_EQ(TD::childPATH(QStringLiteral("/opt/muse/bin"), home.path(), {}, std::nullopt),
              dirsOf(d.pathDirs).join(QLatin1Char(':')));

    // An executable folder that is also a system folder stays first, once.
    const auto local = TD::diagnose(QStringLiteral("/usr/local/bin"), home.path(), {}, std::nullopt, {});
    EXPECT_EQ(local.pathDirs.first(), (ToolchainDir{ QStringLiteral("/usr/local/bin"), QStringLiteral("muse install"), true }));
    EXPECT_EQ(dirsOf(local.pathDirs).count(QStringLiteral("/usr/local/bin")), 1);
    EXPECT_EQ(local.pathDirs.size(), 1 + systemFolders().size() - 1);
}

TEST(ToolchainDiscovery, UserFoldersAreSanitized)
{
    const QString raw = QStringLiteral(" ~/tools \t: relative\n/opt/x\n/opt/x\n~\n~other/y\n\n");
    EXPECT_EQ(TD::sanitizeUserDirs(raw, QStringLiteral("/home/u")),
              (QStringList{ QStringLiteral("/home/u/tools"), QStringLiteral("/opt/x"), QStringLiteral("/home/u") }));

    // A missing folder listed twice is reported once, since the text was de-duplicated first.
    TempDir home;
    const auto dirs = TD::sanitizeUserDirs(QStringLiteral("/nowhere/a\n/nowhere/a\n") + home.path(), home.path());
    const auto d = TD::diagnose(QStringLiteral("/x"), home.path(), dirs, std::nullopt, {});
    EXPECT_EQ(dirsOf(d.missingDirs).count(QStringLiteral("/nowhere/a")), 1);
    EXPECT_EQ(d.pathDirs[1], (ToolchainDir{ home.path(), QStringLiteral("user setting"), true }));
}

TEST(ToolchainDiscovery, NodeVersionsNewestFirst)
{
    TempDir home;
    for (const char *v : { "v18.19.1", "v20.9.0", "v20.11.1", "v20.1", "v20.1.0", "v22.0.0-nobin" }) {
        const QString base = home.path() + QStringLiteral("/.nvm/versions/node/") + QString::fromLatin1(v);
        QDir().mkpath(QString::fromLatin1(v).endsWith(QLatin1String("nobin")) ? base : base + QStringLiteral("/bin"));
    }
    QStringList labels;
    for (const auto &e : TD::nvmBinDirs(home.path()))
        labels.append(e.provenance);
    EXPECT_EQ(labels, (QStringList{ QStringLiteral("nvm v20.11.1"), QStringLiteral("nvm v20.9.0"),
                                    QStringLiteral("nvm v20.1.0"), QStringLiteral("nvm v20.1"),
                                    QStringLiteral("nvm v18.19.1") }));
    EXPECT_EQ(TD::nvmVersionKey(QStringLiteral("v18.19.1-rc")), (QList<qint64>{ 18, 19, 0 }));
    EXPECT_EQ(TD::nvmVersionKey(QStringLiteral("v99999999999999999999.1")), (QList<qint64>{ 0, 1 }));

    // A node resolved inside a version folder carries its version in the preview.
    const QString bin = home.path() + QStringLiteral("/.nvm/versions/node/v20.11.1/bin");
    writeExecutable(bin + QStringLiteral("/node"), "#!/bin/sh\n");
    const auto d = TD::diagnose(QStringLiteral("/x"), home.path(), {}, std::nullopt, { QStringLiteral("node") });
    EXPECT_EQ(d.toolVersions.value(QStringLiteral("node")), QStringLiteral("v20.11.1"));
    EXPECT_TRUE(d.preview.contains(QStringLiteral("  node -> ") + bin + QStringLiteral("/node (v20.11.1)")));
    EXPECT_EQ(TD::nvmVersion(QStringLiteral("/h/.nvm/versions/node/v1/lib/node")), std::nullopt);
}

TEST(ToolchainDiscovery, ProjectEnvironments)
{
    TempDir root;
    // No environment at all: two "project venv" entries among the missing ones.
    auto d = TD::diagnose(QStringLiteral("/x"), root.path(), {}, root.path(), {});
    EXPECT_EQ(d.missingDirs[0], (ToolchainDir{ root.path() + QStringLiteral("/.venv/bin"), QStringLiteral("project venv"), false }));
    EXPECT_EQ(d.missingDirs[1], (ToolchainDir{ root.path() + QStringLiteral("/venv/bin"), QStringLiteral("project venv"), false }));

    // Without pyvenv.cfg the folder is no environment of this project.
    QDir().mkpath(root.path() + QStringLiteral("/venv/bin"));
    EXPECT_EQ(TD::projectBinDirs(root.path())[1].provenance, QStringLiteral("project venv (excluded: no pyvenv.cfg)"));

    // A usable environment, whose own console script shadows nothing even when
    // a system folder has the same name.
    const QString venv = root.path() + QStringLiteral("/.venv/bin");
    writeFile(root.path() + QStringLiteral("/.venv/pyvenv.cfg"), "home = /usr/bin\n");
    writeExecutable(venv + QStringLiteral("/python3"), "#!/bin/sh\n");
    writeExecutable(venv + QStringLiteral("/sh"), "#!" + venv.toUtf8() + "/python3\n# console script\n");
    EXPECT_EQ(TD::projectBinDirs(root.path())[0], (ToolchainDir{ venv, QStringLiteral("project venv"), true }));
    d = TD::diagnose(QStringLiteral("/x"), root.path(), {}, root.path(), { QStringLiteral("python3") });
    EXPECT_EQ(d.pathDirs[1].dir, venv);
    EXPECT_EQ(d.resolvedTools.value(QStringLiteral("python3")), venv + QStringLiteral("/python3"));

    // Anything else named like a system tool excludes the environment.
    writeExecutable(venv + QStringLiteral("/ls"), "not a script of this environment\n");
    d = TD::diagnose(QStringLiteral("/x"), root.path(), {}, root.path(), {});
    const ToolchainDir excluded{ venv, QStringLiteral("project venv (excluded: shadows /bin/ls)"), false };
    EXPECT_EQ(d.missingDirs[0], excluded);
    EXPECT_FALSE(dirsOf(d.pathDirs).contains(venv));
    EXPECT_TRUE(d.preview.contains(QStringLiteral("Skipped (missing on disk):\n  ") + venv
                                   + QStringLiteral(" (project venv (excluded: shadows /bin/ls))")));
}

TEST(ToolchainDiscovery, AFolderWithAColonNeverReachesPath)
{
    // PATH cannot spell a folder holding ":": the one entry would split in
    // two, the second a folder relative to wherever the child stands.
    TempDir home;
    const QString root = home.path() + QStringLiteral("/Meeting 10:30");
    const QString venv = root + QStringLiteral("/.venv/bin");
    writeFile(root + QStringLiteral("/.venv/pyvenv.cfg"), "home = /usr/bin\n");
    writeExecutable(venv + QStringLiteral("/python3"), "#!/bin/sh\n");

    EXPECT_EQ(TD::projectBinDirs(root)[0],
              (ToolchainDir{ venv, QStringLiteral("project venv (excluded: \u201C:\u201D in its path)"), false }));
    const QString muse = home.path() + QStringLiteral("/tools:old/bin");
    QDir().mkpath(muse);
    const QString path = TD::childPATH(muse, home.path(), {}, root);
    for (const QString &piece : path.split(QLatin1Char(':')))
        EXPECT_TRUE(piece.startsWith(QLatin1Char('/'))) << path.toStdString();
    EXPECT_FALSE(path.contains(home.path() + QStringLiteral("/Meeting")));
    EXPECT_FALSE(path.contains(home.path() + QStringLiteral("/tools")));
}

// A folder the child would look up from wherever it stands (the project it
// works in): one made of a HOME that is not absolute, or the folder of an
// executable named without one. Whatever sits at that relative place would
// run in the place of the real tools.
TEST(ToolchainDiscovery, ARelativeFolderNeverReachesPath)
{
    struct Case
    {
        const char *name;
        QString exeDir;
        QString home;
    };
    TempDir stand;
    const QString relativeHome = QStringLiteral("home");
    for (const char *folder : { "/.local/bin", "/.asdf/shims", "/.nvm/versions/node/v20.11.1/bin" })
        QDir().mkpath(stand.path() + QLatin1Char('/') + relativeHome + QString::fromLatin1(folder));
    const Case cases[] = {
        { "home not absolute", QStringLiteral("/opt/muse/bin"), relativeHome },
        { "executable's folder empty", QString(), stand.path() + QStringLiteral("/nobody") },
        { "executable's folder relative", QStringLiteral("bin"), stand.path() + QStringLiteral("/nobody") },
    };
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(stand.path()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = TD::childPATH(c.exeDir, c.home, {}, std::nullopt);
        for (const QString &piece : path.split(QLatin1Char(':')))
            EXPECT_TRUE(piece.startsWith(QLatin1Char('/'))) << path.toStdString();
        const auto d = TD::diagnose(c.exeDir, c.home, {}, std::nullopt, TD::knownTools());
        EXPECT_EQ(path, dirsOf(d.pathDirs).join(QLatin1Char(':')));
    }
    QDir::setCurrent(before);
}

// A folder typed with a NUL in it (the editor keeps one that is pasted):
// the system would read it cut at the NUL and find the folder before it,
// and the environment would end the PATH there, taking the system folders
// off the agent's PATH. It names no folder and is skipped as missing.
TEST(ToolchainDiscovery, AFolderHoldingANulNeverReachesPath)
{
    TempDir home;
    const QString typed = home.path() + QChar(0) + QStringLiteral("/bin");
    const QStringList dirs = TD::sanitizeUserDirs(typed, home.path());
    ASSERT_EQ(dirs, QStringList{ typed });
    const auto d = TD::diagnose(QStringLiteral("/opt/muse/bin"), home.path(), dirs, std::nullopt, {});
    EXPECT_EQ(dirsOf(d.pathDirs), QStringList{ QStringLiteral("/opt/muse/bin") } + systemFolders());
    EXPECT_TRUE(dirsOf(d.missingDirs).contains(typed));
    const QString path = TD::childPATH(QStringLiteral("/opt/muse/bin"), home.path(), dirs, std::nullopt);
    EXPECT_FALSE(path.contains(QChar(0)));
    EXPECT_EQ(path, dirsOf(d.pathDirs).join(QLatin1Char(':')));
}

TEST(ToolchainDiscovery, ConsoleScriptRecognition)
{
    TempDir root;
    const QString bin = root.path() + QStringLiteral("/env/bin");
    QDir().mkpath(bin);
    QDir().mkpath(root.path() + QStringLiteral("/real/bin"));
    QFile::link(root.path() + QStringLiteral("/real/bin"), root.path() + QStringLiteral("/linked"));
    struct Case
    {
        const char *name;
        QByteArray content;
        QString binDir;
        bool expected;
    };
    const Case cases[] = {
        { "own", "#!" + bin.toUtf8() + "/python\n", bin, true },
        { "second-line", "#!/bin/sh\n'''exec' " + bin.toUtf8() + "/python3 \"$0\"\n", bin, true },
        { "third-line", "#!/bin/sh\n\n" + bin.toUtf8() + "/python\n", bin, false },
        { "other", "#!/usr/bin/python3\n", bin, false },
        { "no-shebang", bin.toUtf8() + "/python\n", bin, false },
        { "empty", "", bin, false },
        { "bad-utf8", "#!" + bin.toUtf8() + "/python\n\xff\n", bin, false },
        // A link to the folder is resolved before comparing.
        { "resolved", "#!" + root.path().toUtf8() + "/real/bin/python\n", root.path() + QStringLiteral("/linked"), true },
    };
    for (const auto &c : cases) {
        const QString path = bin + QLatin1Char('/') + QString::fromLatin1(c.name);
        writeFile(path, c.content);
        EXPECT_EQ(TD::isLocalConsoleScript(path, c.binDir), c.expected) << c.name;
    }
    EXPECT_FALSE(TD::isLocalConsoleScript(bin + QStringLiteral("/missing"), bin));
    // A UTF-8 character cut at byte 1024 fails to decode.
    writeFile(bin + QStringLiteral("/cut"), "#!" + bin.toUtf8() + "/python\n" + QByteArray(1021 - bin.toUtf8().size() - 10, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
    EXPECT_FALSE(TD::isLocalConsoleScript(bin + QStringLiteral("/cut"), bin));
}

TEST(ToolchainDiscovery, APipeNamedLikeASystemToolIsNeverWaitedOn)
{
    TempDir root;
    const QString venv = root.path() + QStringLiteral("/.venv/bin");
    QDir().mkpath(venv);
    writeFile(root.path() + QStringLiteral("/.venv/pyvenv.cfg"), "home = /usr/bin\n");
    const QString pipe = root.path() + QStringLiteral("/pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString ls = venv + QStringLiteral("/ls");
    struct Case
    {
        const char *what;
        std::function<void()> make;
    };
    const Case cases[] = {
        { "a named pipe", [&] { ::mkfifo(QFile::encodeName(ls).constData(), 0600); } },
        { "a link to one", [&] { QFile::link(pipe, ls); } },
    };
    for (const auto &c : cases) {
        QFile::remove(ls);
        c.make();
        auto result = std::async(std::launch::async, [&] { return TD::projectBinDirs(root.path()); });
        if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << c.what << ": still waiting to open it";
            // A writer that comes and goes lets the stuck open return.
            const QString target = QFileInfo(ls).canonicalFilePath();
            while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
                const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            }
        }
        // No console script of the environment, so it shadows /bin/ls.
        EXPECT_EQ(result.get()[0], (ToolchainDir{ venv, QStringLiteral("project venv (excluded: shadows /bin/ls)"), false }))
            << c.what;
    }
}

TEST(ToolchainDiscovery, PreviewHintsAndGuidance)
{
    TempDir home;
    const auto d = TD::diagnose(QStringLiteral("/x"), home.path(), {}, std::nullopt,
                                { QStringLiteral("definitely-missing-a"), QStringLiteral("sh"), QStringLiteral("node-missing") });
    const QStringList lines = d.preview.split(QLatin1Char('\n'));
    EXPECT_EQ(lines[0], QStringLiteral("Effective child PATH (%1 dirs):").arg(d.pathDirs.size()));
    EXPECT_EQ(lines[1], QStringLiteral("  /x (muse install)"));
    EXPECT_TRUE(lines.contains(QStringLiteral("  definitely-missing-a: NOT FOUND")));
    EXPECT_TRUE(lines.contains(QStringLiteral("  sh -> ") + d.resolvedTools.value(QStringLiteral("sh"))));
    // Only the first missing tool gets its hint.
    EXPECT_EQ(lines.filter(QStringLiteral("Fix: ")),
              QStringList{ QStringLiteral("Fix: Install `definitely-missing-a` or locate its bin folder.") });
    EXPECT_FALSE(d.preview.endsWith(QLatin1Char('\n')));

    EXPECT_EQ(TD::installHint(QStringLiteral("npx")),
              QStringLiteral("Install Node via nvm (`nvm install --lts`) or Homebrew (`brew install node`)."));
    EXPECT_TRUE(TD::installHint(QStringLiteral("pip3")).startsWith(QStringLiteral("Install Python via ")));
    EXPECT_EQ(TD::commandNotFoundGuidance(QStringLiteral("pnpm"), d),
              QStringLiteral("'pnpm' was not found on Corvel's agent PATH (%1 locations checked \u2014 see Settings "
                             "\u2192 Toolchain \u2192 Preview). Install `pnpm` or locate its bin folder. Or add its "
                             "folder under Settings \u2192 Toolchain \u2192 Extra PATH entries, then Reconnect so the "
                             "agent picks it up.")
                      .arg(d.pathDirs.size()));
}
