#include "core/platform/FileOpener.h"

#include "GitTestSupport.h"
#include "support/FileManagerStandIn.h"

#include <QtCore/QDir>
#include <QtCore/QScopeGuard>
#include <QtCore/QUrl>

#include <gtest/gtest.h>

#include <qcorotask.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace corvel;
using namespace corvel::test;

namespace {

using OpenKind = FileOpener::Verdict::Kind;

void fileOpenerChmod(const QString &path, mode_t mode)
{
    ::chmod(QFile::encodeName(path).constData(), mode);
}

// Whether any child of this process is still running or not yet collected:
// a launched opener's watcher lives until its child is reaped, and one left
// behind at exit reads as a leak.
bool anyChildLeft()
{
    const QString self = QString::number(::getpid());
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray status = readFile("/proc/" + pid + "/status");
        for (const QByteArray &line : status.split('\n')) {
            if (line.startsWith("PPid:") && line.mid(5).trimmed() == self.toUtf8())
                return true;
        }
    }
    return false;
}

// A project folder with every kind of item Open must judge, and a stand-in
// xdg-open that records what it was asked to open.
struct OpenerFixture
{
    TempDir dir;
    QString root = dir.file("project");
    QString log = dir.file("opened.log");
    FileOpener opener;

    OpenerFixture()
    {
        writeFile(root + "/notes.txt", "plain\n");
        writeFile(root + "/tool", "binary-ish\n");
        fileOpenerChmod(root + "/tool", 0755);
        writeFile(root + "/app.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c 'touch pwned'\n");
        writeFile(root + "/run.sh", "echo hi\n");
        // What Wine's loader starts when the desktop opens it, and a Java Web
        // Start descriptor: none of them is marked executable.
        writeFile(root + "/setup.msi", "not really an installer\n");
        writeFile(root + "/build.bat", "echo hi\n");
        writeFile(root + "/Game.lnk", "L\n");
        writeFile(root + "/launch.jnlp", "<?xml version=\"1.0\"?>\n<jnlp/>\n");
        writeFile(root + "/disguised.txt", "#!/bin/sh\necho hi\n");
        writeFile(root + "/copied-program", readFile("/usr/bin/true"));
        fileOpenerChmod(root + "/copied-program", 0644);
        QDir().mkpath(root + "/folder");
        ::mkfifo(QFile::encodeName(root + "/pipe").constData(), 0644);
        writeFile(dir.file("outside.txt"), "secret\n");
        ::symlink(QFile::encodeName(dir.file("outside.txt")).constData(), QFile::encodeName(root + "/escape").constData());
        ::symlink("notes.txt", QFile::encodeName(root + "/inner-link").constData());
        gittest::writeScript(dir.file("bin/xdg-open"), "printf '%s\\n' \"$1\" >> '" + log.toUtf8() + "'\nexit \"${OPEN_STATUS:-0}\"\n");
        opener.environment = { { "PATH", dir.file("bin") + ":/usr/bin:/bin" } };
    }
};

} // namespace

TEST(FileOpener, VerdictsRefuseWhatWouldRunAndWhatLiesOutsideTheProject)
{
    OpenerFixture f;
    struct Case
    {
        const char *path;
        OpenKind kind;
    };
    const Case cases[] = {
        { "notes.txt", OpenKind::Allowed },
        { "inner-link", OpenKind::Allowed },
        { "tool", OpenKind::Refused },
        { "app.desktop", OpenKind::Refused },
        { "run.sh", OpenKind::Refused },
        { "setup.msi", OpenKind::Refused },
        { "build.bat", OpenKind::Refused },
        { "Game.lnk", OpenKind::Refused },
        { "launch.jnlp", OpenKind::Refused },
        { "disguised.txt", OpenKind::Refused },
        { "copied-program", OpenKind::Refused },
        { "folder", OpenKind::Refused },
        { "pipe", OpenKind::Refused },
        { "escape", OpenKind::OutsideRepository },
        { "../outside.txt", OpenKind::OutsideRepository },
        { "missing.txt", OpenKind::NotOnDisk },
        { "  ", OpenKind::NotOnDisk },
    };
    for (const auto &c : cases) {
        const auto verdict = FileOpener::verdict(f.root, c.path);
        EXPECT_EQ(verdict.kind, c.kind) << c.path;
        if (verdict.kind == OpenKind::Refused) {
            EXPECT_TRUE(verdict.reason.startsWith(QFileInfo(c.path).fileName())) << verdict.reason.toStdString();
        }
        // Nothing but the allowed ones ever reaches xdg-open.
        const auto result = QCoro::waitFor(f.opener.openInProject(f.root, c.path));
        EXPECT_EQ(result.opened, c.kind == OpenKind::Allowed) << c.path;
    }
    const QStringList opened = QString::fromUtf8(readFile(f.log)).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(opened, (QStringList{ QUrl::fromLocalFile(QFileInfo(f.root + "/notes.txt").canonicalFilePath()).toString(),
                                    QUrl::fromLocalFile(QFileInfo(f.root + "/notes.txt").canonicalFilePath()).toString() }));
    EXPECT_FALSE(QFileInfo::exists(f.root + "/pwned"));

    EXPECT_EQ(FileOpener::resolveInside(f.root, "new/deeper/file.txt"),
              QFileInfo(f.root).canonicalFilePath() + "/new/deeper/file.txt");
}

TEST(FileOpener, OpenReportsWhetherXdgOpenSucceeded)
{
    OpenerFixture f;
    const QString path = f.root + "/notes.txt";
    EXPECT_TRUE(QCoro::waitFor(f.opener.open(path)));
    f.opener.environment.insert("OPEN_STATUS", "4");
    EXPECT_FALSE(QCoro::waitFor(f.opener.open(path)));
    f.opener.environment = { { "PATH", f.dir.file("nowhere") } };
    EXPECT_FALSE(QCoro::waitFor(f.opener.open(path)));
    EXPECT_FALSE(f.opener.launch(QUrl("https://example.com/")));
}

// "." in PATH names whatever folder Corvel was started from, a project
// opened from a terminal in it: an "xdg-open" there must not run.
TEST(FileOpener, OpenNeverRunsAnXdgOpenFoundThroughARelativePATHEntry)
{
    OpenerFixture f;
    const QString planted = f.dir.file("planted-ran");
    const QString here = f.dir.file("here");
    gittest::writeScript(here + "/xdg-open", "touch '" + planted.toUtf8() + "'\n");
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(here));
    const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
    for (const QString &path : { "." + QString(":") + f.dir.file("bin"), "./:" + f.dir.file("bin"), "here:" + f.dir.file("bin") }) {
        f.opener.environment = { { "PATH", path } };
        QDir::setCurrent(path.startsWith("here") ? f.dir.path() : here);
        EXPECT_TRUE(QCoro::waitFor(f.opener.open(f.root + "/notes.txt"))) << path.toStdString();
        // A link or a folder handed on without waiting finds the same one.
        QFile::remove(f.log);
        EXPECT_TRUE(f.opener.launch(QUrl("https://example.com/a%20b"))) << path.toStdString();
        EXPECT_TRUE(spinEventsUntil([&] { return readFile(f.log) == "https://example.com/a%20b\n"; })) << path.toStdString();
        EXPECT_FALSE(QFileInfo::exists(planted)) << path.toStdString();
        QFile::remove(planted);
    }
    EXPECT_TRUE(spinEventsUntil([] { return !anyChildLeft(); }));
}

namespace {

// The desktop's file manager is played on a session bus of the test's own.
struct FileOpenerOnTheDesktop : ::testing::Test
{
    static void SetUpTestSuite() { usePrivateSessionBus(/*startsServices=*/false); }
};

} // namespace

TEST_F(FileOpenerOnTheDesktop, RevealAsksTheFileManagerForTheItemOrItsParent)
{
    OpenerFixture f;
    f.opener.revealTimeoutMs = 500;
    const QString path = f.root + "/notes.txt";
    const QString gone = f.root + "/folder/deleted.txt";
    using R = FileOpener::RevealResult;
    // With nobody serving the interface, nothing is shown, and the file is
    // not what is wrong.
    EXPECT_EQ(f.opener.reveal(path, true), R::NoFileManager);

    FileManagerStandIn manager;
    ASSERT_TRUE(manager.serving());
    EXPECT_EQ(f.opener.reveal(path, true), R::Shown);
    EXPECT_EQ(f.opener.reveal(gone, true), R::Shown);
    EXPECT_EQ(f.opener.reveal(gone, false), R::Missing);
    EXPECT_EQ(f.opener.reveal(f.root + "/no/such/folder/x", true), R::Missing);
    EXPECT_EQ(manager.items(), QStringList{ QUrl::fromLocalFile(path).toString() });
    EXPECT_EQ(manager.folders(), QStringList{ QUrl::fromLocalFile(f.root + "/folder").toString() });
}

TEST(FileOpener, RefusalsNameWhatWouldOpenAndWhy)
{
    OpenerFixture f;
    writeFile(f.root + "/Thing.DeSkToP", "plain words\n");
    writeFile(f.root + "/tool.AppImage", "plain words\n");
    writeFile(f.root + "/setup.deb", "plain words\n");
    ::symlink("tool", QFile::encodeName(f.root + "/to-tool").constData());
    QDir().mkpath(f.root + "/Viewer.app");
    const struct
    {
        const char *path;
        const char *reason;
    } cases[] = {
        { "folder", "folder is a folder or bundle" },
        { "Viewer.app", "Viewer.app is a folder or bundle" }, // the folder test comes first
        { ".", "project is a folder or bundle" },
        { "Thing.DeSkToP", "Thing.DeSkToP is a .DeSkToP launcher" },
        { "tool.AppImage", "tool.AppImage is a .AppImage launcher" },
        { "setup.deb", "setup.deb is a .deb launcher" },
        { "tool", "tool is executable" },
        { "to-tool", "tool is executable" }, // a link is judged as its target
        { "pipe", "pipe is not a regular file" },
        { "disguised.txt", "disguised.txt is an executable type" },
        { "run.sh", "run.sh is an executable type" },
    };
    for (const auto &c : cases) {
        const auto verdict = FileOpener::verdict(f.root, c.path);
        EXPECT_EQ(verdict.kind, OpenKind::Refused) << c.path;
        EXPECT_EQ(verdict.reason, QString::fromUtf8(c.reason)) << c.path;
    }
    // A sibling whose name begins with the project's is still outside.
    writeFile(f.root + "-other/file.txt", "x\n");
    EXPECT_EQ(FileOpener::verdict(f.root, "../project-other/file.txt").kind, OpenKind::OutsideRepository);
}
