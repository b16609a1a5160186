// The window's folder panel without a display: where each look starts and
// what a typed path leads to, on real folders under a home of the test's own.

#include "support/TestSupport.h"
#include "ui/shell/FolderPanelModel.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sys/stat.h>

using namespace corvel;
using namespace corvel::test;

namespace {

struct FolderPanel : testing::Test
{
    FolderPanel()
    {
        savedHome = qgetenv("HOME");
        for (const char *folder : { "/code/site", "/code/api", "/notes" })
            QDir().mkpath(home.path() + QLatin1String(folder));
        qputenv("HOME", QFile::encodeName(home.path()));
    }
    ~FolderPanel() override { qputenv("HOME", savedHome); }

    QString at(const char *relative) const { return home.path() + QLatin1String(relative); }

    QTemporaryDir home;
    QByteArray savedHome;
};

} // namespace

// Never the process's working folder: the caller's folder, else beside the
// last choice, else home.
TEST_F(FolderPanel, EachLookStartsWhereTheUserLastWasElseAtHome)
{
    FolderPanelModel panel;
    EXPECT_TRUE(panel.subfolders().isEmpty()) << "the window makes its panel at launch: nothing is read until it opens";
    panel.begin(QUrl());
    EXPECT_EQ(panel.folder(), home.path());
    EXPECT_EQ(panel.subfolders(), (QStringList{ "code", "notes" }));

    panel.enter(QStringLiteral("code"));
    panel.pick(QStringLiteral("site"));
    EXPECT_EQ(panel.choose(QString()), QUrl::fromLocalFile(at("/code/site")));
    panel.begin(QUrl());
    EXPECT_EQ(panel.folder(), at("/code")) << "among the last choice's siblings";

    // The caller's folder wins while it exists; a folder gone falls back.
    panel.begin(QUrl::fromLocalFile(at("/notes")));
    EXPECT_EQ(panel.folder(), at("/notes"));
    panel.begin(QUrl::fromLocalFile(at("/gone")));
    EXPECT_EQ(panel.folder(), at("/code"));
    QDir(at("/code")).removeRecursively();
    panel.begin(QUrl());
    EXPECT_EQ(panel.folder(), home.path());
}

TEST_F(FolderPanel, ATypedPathIsReadAsThePersonMeantIt)
{
    struct Case
    {
        const char *typed;
        const char *from;
        QString shown; // empty: refused, with the reason given
    };
    const Case cases[] = {
        { "~", "/notes", home.path() },
        { "~/code/api", "/notes", at("/code/api") },
        { "  site  ", "/code", at("/code/site") },
        { "../notes", "/code", at("/notes") },
        { "", "/code", QString() },
        { "~/nowhere", "/code", QString() },
        // Spaces that belong to a folder's name, as "Copy Path" gives it.
        { "twin ", "/code", at("/code/twin ") },
        { " lead/", "/code", at("/code/ lead") },
        { "~/code/ both ", "/notes", at("/code/ both ") },
        { "twin", "/code", at("/code/twin") },
    };
    for (const char *folder : { "/code/twin ", "/code/twin", "/code/ lead", "/code/ both " })
        ASSERT_TRUE(QDir().mkpath(at(folder)));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        FolderPanelModel panel;
        panel.begin(QUrl::fromLocalFile(at(c.from)));
        const bool went = panel.goTo(QString::fromLatin1(c.typed));
        EXPECT_EQ(went, !c.shown.isEmpty());
        EXPECT_EQ(panel.folder(), c.shown.isEmpty() ? at(c.from) : c.shown);
        if (QByteArray(c.typed).isEmpty()) {
            EXPECT_TRUE(panel.pathError().isEmpty());
        } else if (c.shown.isEmpty()) {
            EXPECT_EQ(panel.pathError(), QStringLiteral("No folder at ") + at("/nowhere"));
        }
    }

    // Choosing with a path typed that names no folder chooses nothing.
    FolderPanelModel panel;
    panel.begin(QUrl::fromLocalFile(at("/code")));
    panel.pick(QStringLiteral("site"));
    EXPECT_TRUE(panel.choose(QStringLiteral("missing")).isEmpty());
    EXPECT_FALSE(panel.pathError().isEmpty());
    // A typed path beats the current row.
    EXPECT_EQ(panel.choose(QStringLiteral("api")), QUrl::fromLocalFile(at("/code/api")));
    EXPECT_EQ(panel.choose(at("/code/ both ")), QUrl::fromLocalFile(at("/code/ both ")));
}

namespace {

// A folder of files beside its subfolders, as the file panel lists it.
struct FilePanel : FolderPanel
{
    FilePanel()
    {
        for (const char *file : { "/code/b.txt", "/code/A.md", "/code/c.png", "/code/.hidden" })
            writeFile(at(file), "x\n");
        panel.setListsFiles(true);
        panel.setProperty("picksSeveral", true);
        panel.begin(QUrl::fromLocalFile(at("/code")));
    }

    FolderPanelModel panel;
};

} // namespace

TEST_F(FilePanel, ListsFilesAfterSubfoldersAndLeavesHiddenOnesOut)
{
    EXPECT_EQ(panel.subfolders(), (QStringList{ "api", "site" }));
    EXPECT_EQ(panel.files(), (QStringList{ "A.md", "b.txt", "c.png" }));

    FolderPanelModel folders;
    folders.begin(QUrl::fromLocalFile(at("/code")));
    EXPECT_TRUE(folders.files().isEmpty()) << "a folder panel lists no files";
}

// Clicks and arrows, each from a fresh look at the folder; the rows are
// api, site, A.md, b.txt, c.png.
TEST_F(FilePanel, PicksAsAClickOrAnArrowWithItsKeysWould)
{
    enum Step { Click, CtrlClick, ShiftClick, Down, Up, ShiftDown, All };
    struct Case
    {
        const char *what;
        std::vector<std::pair<Step, const char *>> steps;
        QString current;
        QStringList picked;
    };
    const Case cases[] = {
        { "a click", { { Click, "b.txt" } }, "b.txt", { "b.txt" } },
        { "Ctrl adds, in the order shown", { { Click, "c.png" }, { CtrlClick, "A.md" } }, "A.md", { "A.md", "c.png" } },
        { "Ctrl takes out", { { Click, "c.png" }, { CtrlClick, "A.md" }, { CtrlClick, "c.png" } }, "c.png", { "A.md" } },
        { "Shift picks a range", { { Click, "A.md" }, { ShiftClick, "c.png" } }, "c.png", { "A.md", "b.txt", "c.png" } },
        { "Shift from a folder picks only files", { { Click, "site" }, { ShiftClick, "b.txt" } }, "b.txt", { "A.md", "b.txt" } },
        { "Shift with nothing clicked is a click", { { ShiftClick, "b.txt" } }, "b.txt", { "b.txt" } },
        { "a folder is picked alone", { { Click, "A.md" }, { CtrlClick, "b.txt" }, { Click, "api" } }, "api", { "api" } },
        { "Ctrl on a folder picks it alone", { { Click, "A.md" }, { CtrlClick, "site" } }, "site", { "site" } },
        { "Down from nothing is the first row", { { Down, "" } }, "api", { "api" } },
        { "Up from nothing is the last row", { { Up, "" } }, "c.png", { "c.png" } },
        { "Shift+Down extends", { { Click, "A.md" }, { ShiftDown, "" }, { ShiftDown, "" } }, "c.png", { "A.md", "b.txt", "c.png" } },
        { "Down after a range picks one", { { Click, "A.md" }, { ShiftDown, "" }, { Down, "" } }, "c.png", { "c.png" } },
        { "Down at the end stays", { { Click, "c.png" }, { Down, "" } }, "c.png", { "c.png" } },
        { "all the files", { { Click, "api" }, { All, "" } }, "A.md", { "A.md", "b.txt", "c.png" } },
        { "a name not shown changes nothing", { { Click, "b.txt" }, { Click, ".hidden" } }, "b.txt", { "b.txt" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        panel.begin(QUrl::fromLocalFile(at("/code")));
        ASSERT_TRUE(panel.picked().isEmpty());
        for (const auto &[step, name] : c.steps) {
            const QString row = QString::fromLatin1(name);
            switch (step) {
            case Click: panel.pick(row); break;
            case CtrlClick: panel.pick(row, Qt::ControlModifier); break;
            case ShiftClick: panel.pick(row, Qt::ShiftModifier); break;
            case Down: panel.move(1); break;
            case Up: panel.move(-1); break;
            case ShiftDown: panel.move(1, true); break;
            case All: panel.pickAll(); break;
            }
        }
        EXPECT_EQ(panel.current(), c.current);
        EXPECT_EQ(panel.picked(), c.picked);
    }
    panel.begin(QUrl::fromLocalFile(at("/code")));
    panel.pick(QStringLiteral("c.png"));
    EXPECT_FALSE(panel.move(1)) << "no row below the last";

    // A panel for one file picks one whatever the keys.
    panel.setProperty("picksSeveral", false);
    panel.pick(QStringLiteral("A.md"), Qt::ControlModifier);
    panel.pick(QStringLiteral("b.txt"), Qt::ShiftModifier);
    EXPECT_EQ(panel.picked(), QStringList{ "b.txt" });
    panel.move(1, true);
    panel.pickAll();
    EXPECT_EQ(panel.picked(), QStringList{ "c.png" });

    panel.enter(QStringLiteral("api"));
    EXPECT_TRUE(panel.current().isEmpty() && panel.picked().isEmpty()) << "a folder gone into starts with nothing picked";
}

TEST_F(FilePanel, ChoosesThePickedFilesOrTheFileTyped)
{
    panel.pick(QStringLiteral("c.png"));
    panel.pick(QStringLiteral("A.md"), Qt::ControlModifier);
    EXPECT_EQ(panel.chooseFiles(QString()),
              (QList<QUrl>{ QUrl::fromLocalFile(at("/code/A.md")), QUrl::fromLocalFile(at("/code/c.png")) }));

    // A typed file beats the pick; a typed folder is gone into; a typed
    // name of nothing is refused with its reason.
    EXPECT_EQ(panel.chooseFiles(QStringLiteral("~/code/b.txt")),
              (QList<QUrl>{ QUrl::fromLocalFile(at("/code/b.txt")) }));
    EXPECT_TRUE(panel.chooseFiles(QStringLiteral("site")).isEmpty());
    EXPECT_EQ(panel.folder(), at("/code/site"));
    EXPECT_TRUE(panel.pathError().isEmpty());
    EXPECT_TRUE(panel.chooseFiles(QStringLiteral("gone.txt")).isEmpty());
    EXPECT_EQ(panel.pathError(), QStringLiteral("No file at ") + at("/code/site/gone.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("/code/site/pipe")).constData(), 0600), 0);
    EXPECT_TRUE(panel.chooseFiles(QStringLiteral("pipe")).isEmpty());
    EXPECT_EQ(panel.pathError(), QStringLiteral("Not a regular file: ") + at("/code/site/pipe"));

    // A file removed since it was listed is not chosen; nothing is chosen
    // from a pick of folders only.
    panel.begin(QUrl::fromLocalFile(at("/code")));
    panel.pickAll();
    QFile::remove(at("/code/b.txt"));
    EXPECT_EQ(panel.chooseFiles(QString()).size(), 2);
    panel.pick(QStringLiteral("api"));
    EXPECT_TRUE(panel.chooseFiles(QString()).isEmpty());
    EXPECT_EQ(panel.folder(), at("/code/api")) << "a subfolder picked is gone into";
    panel.up();

    // The next look starts where the files were chosen.
    panel.enter(QStringLiteral("api"));
    panel.begin(QUrl());
    EXPECT_EQ(panel.folder(), at("/code"));
}

// A save names a file in the folder shown, or in the folder typed, with the
// kind's suffix added when the name has none of the kind's; a name that
// cannot be a file is refused with its reason.
TEST_F(FilePanel, ASaveNamesAFileInTheFolderShownOrTyped)
{
    const QStringList gzip{ QStringLiteral("tgz"), QStringLiteral("gz") };
    struct Case
    {
        const char *folder;
        const char *name;
        QString saved; // empty: refused
        QString error;
    };
    const Case cases[] = {
        { "", "bundle.tgz", at("/code/bundle.tgz"), {} },
        { "", "  bundle.GZ ", at("/code/bundle.GZ"), {} },
        { "", "bundle", at("/code/bundle.tgz"), {} },
        { "", "bundle.txt", at("/code/bundle.txt.tgz"), {} },
        { "site", "bundle.tgz", at("/code/site/bundle.tgz"), {} },
        { "~/notes", "bundle.tgz", at("/notes/bundle.tgz"), {} },
        { "gone", "bundle.tgz", {}, QStringLiteral("No folder at ") + at("/code/gone") },
        { "", "  ", {}, QStringLiteral("Name the file to save") },
        { "", "site/bundle.tgz", {}, QStringLiteral("A file name cannot contain \u201C/\u201D") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + c.name);
        panel.begin(QUrl::fromLocalFile(at("/code")));
        const QUrl saved = panel.chooseSaveFile(QString::fromUtf8(c.folder), QString::fromUtf8(c.name), gzip);
        EXPECT_EQ(saved, c.saved.isEmpty() ? QUrl() : QUrl::fromLocalFile(c.saved));
        EXPECT_EQ(panel.pathError(), c.error);
        EXPECT_TRUE(panel.replacing().isEmpty());
    }

    // A folder of the name is no file to save over.
    QDir().mkpath(at("/code/old.tgz"));
    EXPECT_TRUE(panel.chooseSaveFile(QString(), QStringLiteral("old.tgz"), gzip).isEmpty());
    EXPECT_EQ(panel.pathError(), QStringLiteral("\u201Cold.tgz\u201D is a folder"));

    // The next look starts in the folder last saved to.
    panel.chooseSaveFile(QStringLiteral("~/notes"), QStringLiteral("b.tgz"), gzip);
    panel.begin(QUrl());
    EXPECT_EQ(panel.folder(), at("/notes"));
}

// A name pasted with a NUL in it: the system reads the path only up to the
// NUL, so the save would go over the file named by what comes before it,
// which the replace question, asked of the whole name, never named.
TEST_F(FilePanel, ASaveNameHoldingANulIsRefused)
{
    const QString name = QStringLiteral("b.txt") + QChar(0) + QStringLiteral("new");
    for (const QStringList &suffixes : { QStringList(), QStringList{ QStringLiteral("tgz") } }) {
        SCOPED_TRACE(suffixes.join(u',').toStdString());
        EXPECT_EQ(panel.chooseSaveFile(QString(), name, suffixes, true), QUrl());
        EXPECT_EQ(panel.pathError(), QStringLiteral("A file name cannot contain a NUL character"));
        EXPECT_TRUE(panel.replacing().isEmpty());
    }
    EXPECT_EQ(readFile(at("/code/b.txt")), QByteArray("x\n"));
}

// A file that exists is replaced only once the person says so, for that
// name in that folder.
TEST_F(FilePanel, ASaveOverAFileThatExistsAsksFirst)
{
    const QStringList any;
    EXPECT_TRUE(panel.chooseSaveFile(QString(), QStringLiteral("b.txt"), any, true).isEmpty())
            << "a replacement not yet asked for is asked first";
    EXPECT_EQ(panel.replacing(), QStringLiteral("b.txt"));
    EXPECT_TRUE(panel.pathError().isEmpty());
    EXPECT_EQ(panel.chooseSaveFile(QString(), QStringLiteral("b.txt"), any, true), QUrl::fromLocalFile(at("/code/b.txt")));
    EXPECT_TRUE(panel.replacing().isEmpty());

    // Asked, then the name edited or the folder left: asked again.
    EXPECT_TRUE(panel.chooseSaveFile(QString(), QStringLiteral("b.txt"), any).isEmpty());
    panel.forgetReplacing();
    EXPECT_TRUE(panel.replacing().isEmpty());
    EXPECT_TRUE(panel.chooseSaveFile(QString(), QStringLiteral("b.txt"), any, true).isEmpty());
    EXPECT_TRUE(panel.chooseSaveFile(QString(), QStringLiteral("A.md"), any, true).isEmpty())
            << "the yes was for another file";
    EXPECT_EQ(panel.replacing(), QStringLiteral("A.md"));
    writeFile(at("/code/site/A.md"), "y\n");
    EXPECT_TRUE(panel.chooseSaveFile(QStringLiteral("site"), QStringLiteral("A.md"), any, true).isEmpty())
            << "the yes was for the file of that name in another folder";
    EXPECT_EQ(panel.replacing(), QStringLiteral("A.md"));
    panel.enter(QStringLiteral("site"));
    EXPECT_TRUE(panel.replacing().isEmpty());
}

namespace {

// A folder of `count` files of the same length of name, as a camera or a
// log rotation leaves them.
QString folderOfFiles(const QString &parent, int count)
{
    const QString folder = parent + QStringLiteral("/files-") + QString::number(count);
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        QFile file(folder + QStringLiteral("/IMG_%1.jpg").arg(i, 6, 10, QLatin1Char('0')));
        file.open(QIODevice::WriteOnly);
    }
    return folder;
}

// The least of a few runs: what the work costs, not what else the machine did.
qint64 leastNanoseconds(const std::function<void()> &prepare, const std::function<void()> &work)
{
    qint64 least = std::numeric_limits<qint64>::max();
    for (int run = 0; run < 3; ++run) {
        prepare();
        QElapsedTimer timer;
        timer.start();
        work();
        least = std::min(least, timer.nsecsElapsed());
    }
    return least;
}

} // namespace

// With every file of a big folder picked, dropping one with Ctrl or choosing
// them all costs what the folder holds, not its files times the files picked:
// four times the files may cost about four times as long, never sixteen.
TEST_F(FilePanel, AllOfABigFolderPickedIsChangedAndChosenInTimeWithItsSize)
{
    const int small = 2000;
    const int large = 4 * small;
    struct Timed
    {
        qint64 dropOne = 0;
        qint64 choose = 0;
    };
    const auto timed = [this](int count) {
        const QString folder = folderOfFiles(home.path(), count);
        panel.begin(QUrl::fromLocalFile(folder));
        EXPECT_EQ(panel.files().size(), count);
        const QString middle = panel.files().at(count / 2);
        Timed t;
        t.dropOne = leastNanoseconds([&] { panel.pickAll(); }, [&] { panel.pick(middle, Qt::ControlModifier); });
        EXPECT_EQ(panel.picked().size(), count - 1);
        EXPECT_FALSE(panel.picked().contains(middle));
        QList<QUrl> chosen;
        t.choose = leastNanoseconds([&] { panel.pickAll(); }, [&] { chosen = panel.chooseFiles(QString()); });
        EXPECT_EQ(chosen.size(), count);
        return t;
    };
    const Timed few = timed(small);
    const Timed many = timed(large);
    EXPECT_LT(many.dropOne, 8 * few.dropOne) << few.dropOne << " ns for " << small << " files, " << many.dropOne
                                              << " ns for " << large;
    EXPECT_LT(many.choose, 8 * few.choose) << few.choose << " ns for " << small << " files, " << many.choose
                                            << " ns for " << large;
}
