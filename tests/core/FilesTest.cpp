#include "core/util/Errors.h"
#include "core/util/Files.h"
#include "core/util/OwnerOnlyFile.h"
#include "core/util/PrivateTemp.h"
#include "support/DiskFaults.h"
#include "support/FailingFlush.h"
#include "support/TestSupport.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace corvel;
using corvel::test::TempDir;

namespace {

unsigned fileModeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

TEST(OwnerOnlyFile, WritesANewPrivateFileOverWhateverWasThere)
{
    TempDir dir;
    const QString target = dir.file(QStringLiteral("a/b/secret.json"));
    OwnerOnlyFile::write("one", target);
    EXPECT_EQ(test::readFile(target), "one");
    EXPECT_EQ(fileModeOf(target), 0600u);

    ::chmod(QFile::encodeName(target).constData(), 0644);
    OwnerOnlyFile::write("", target);
    EXPECT_EQ(test::readFile(target), "");
    EXPECT_EQ(fileModeOf(target), 0600u);

    // A link is replaced by a regular file; what it pointed to stays as it was.
    const QString pointee = dir.file(QStringLiteral("pointee"));
    test::writeFile(pointee, "keep");
    const QString link = dir.file(QStringLiteral("a/link"));
    ASSERT_EQ(::symlink(QFile::encodeName(pointee).constData(), QFile::encodeName(link).constData()), 0);
    OwnerOnlyFile::write("new", link);
    EXPECT_TRUE(files::isRegularFile(link));
    EXPECT_EQ(test::readFile(pointee), "keep");
    EXPECT_EQ(entries(dir.file(QStringLiteral("a"))), QStringList({ QStringLiteral("b"), QStringLiteral("link") }));
}

TEST(OwnerOnlyFile, AFolderInThePlaceOfTheFileFailsTheRenameCleanly)
{
    TempDir dir;
    const QString target = dir.file(QStringLiteral("folder"));
    QDir().mkpath(target + QStringLiteral("/inside"));
    try {
        OwnerOnlyFile::write("x", target);
        FAIL() << "expected an error";
    } catch (const PosixError &e) {
        EXPECT_TRUE(e.description().startsWith(QStringLiteral("rename ") + target + QStringLiteral(": ")))
                << e.description().toStdString();
    }
    EXPECT_EQ(entries(dir.path()), QStringList{ QStringLiteral("folder") });
}

TEST(OwnerOnlyFile, EnsureDirectoryTightensAnExistingFolderOnly)
{
    TempDir dir;
    const QString folder = dir.file(QStringLiteral("data"));
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    const unsigned parentMode = fileModeOf(dir.path());
    OwnerOnlyFile::ensureDirectory(folder);
    EXPECT_EQ(fileModeOf(folder), 0700u);
    EXPECT_EQ(fileModeOf(dir.path()), parentMode);

    const QString file = dir.file(QStringLiteral("plain"));
    test::writeFile(file, "x");
    EXPECT_THROW(OwnerOnlyFile::ensureDirectory(file), PosixError);
    EXPECT_EQ(test::readFile(file), "x");
}

// Only a missing file is "not there"; an empty one is there, and what
// cannot be read is an error the caller hears of.
TEST(ReadFileIfPresent, IsEmptyOnlyForAMissingFile)
{
    TempDir dir;
    test::writeFile(dir.path() + QStringLiteral("/full"), "content");
    test::writeFile(dir.path() + QStringLiteral("/empty"), "");
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    struct Case
    {
        const char *name;
        std::optional<QByteArray> read;
        int error;
    };
    const Case cases[] = {
        { "full", QByteArray("content"), 0 },
        { "empty", QByteArray(), 0 },
        { "missing", std::nullopt, 0 },
        { "missing/child", std::nullopt, 0 },
        { "folder", std::nullopt, EISDIR },
        { "full/child", std::nullopt, ENOTDIR },
    };
    for (const Case &c : cases) {
        const QString path = dir.path() + u'/' + QString::fromLatin1(c.name);
        try {
            const std::optional<QByteArray> read = files::readFileIfPresent(path);
            EXPECT_EQ(c.error, 0) << c.name;
            EXPECT_EQ(read, c.read) << c.name;
        } catch (const PosixError &e) {
            EXPECT_EQ(e.code(), c.error) << c.name;
        }
    }
}

// Readers take names from folders others write to (memory notes, skills):
// a pipe there must not hold the reader until someone writes to it, nor a
// device feed it without end.
TEST(ReadFile, AnythingButARegularFileIsRefusedAtOnce)
{
    TempDir dir;
    const QString pipe = dir.path() + QStringLiteral("/pipe.md");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString zero = dir.path() + QStringLiteral("/zero.md");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    test::writeFile(dir.path() + QStringLiteral("/note.md"), "note");
    const QString linked = dir.path() + QStringLiteral("/linked.md");
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/note.md"), linked));

    for (const QString &path : { pipe, zero }) {
        SCOPED_TRACE(path.toStdString());
        auto read = std::async(std::launch::async, [&] {
            try {
                files::readFile(path);
            } catch (const PosixError &e) {
                return e.code();
            }
            return 0;
        });
        if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Lets a reader stuck in the pipe's open go, so the test ends.
            ::close(::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK));
            ADD_FAILURE() << "the read waited";
        }
        EXPECT_EQ(read.get(), EINVAL);
    }
    EXPECT_EQ(files::readFile(linked), QByteArray("note"));
}

TEST(WriteAll, WritesEveryByteAndReportsTheFailingErrno)
{
    // Four times what a pipe holds, written while the other end drains it.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    QByteArray data(256 * 1024, '\0');
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    QByteArray received;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0)
            received.append(buffer, n);
    });
    EXPECT_EQ(files::writeAll(ends[1], data), 0);
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    EXPECT_EQ(received, data);

    TempDir dir;
    const QString path = dir.path() + QStringLiteral("/read-only");
    test::writeFile(path, "x");
    const int readOnly = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    EXPECT_EQ(files::writeAll(readOnly, QByteArray("more")), EBADF);
    ::close(readOnly);
    EXPECT_EQ(files::writeAll(readOnly, QByteArray()), 0) << "nothing to write asks nothing of the descriptor";
}

// Failures the kernel itself gives: no descriptor left to open the temporary
// file with, a disk that takes no more bytes or fails the flush, and a folder
// standing where the file is to go.
TEST(AtomicWrite, AFailureAtAnyStepLeavesTheOldFileWholeAndNoTemporary)
{
    TempDir dir;
    const QString target = dir.file(QStringLiteral("store.json"));
    struct Case
    {
        const char *name;
        int error;
        std::function<void()> breakIt;
        std::function<void()> mend;
    };
    std::optional<test::FileSizeLimit> full;
    struct rlimit descriptors = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &descriptors), 0);
    const Case cases[] = {
        { "open", EMFILE,
          [&] {
              // The lowest free descriptor is the count of those in use only
              // when none below it is free; the limit is set to it either way.
              const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
              ::close(next);
              struct rlimit none = descriptors;
              none.rlim_cur = rlim_t(next);
              ::setrlimit(RLIMIT_NOFILE, &none);
          },
          [&] { ::setrlimit(RLIMIT_NOFILE, &descriptors); } },
        { "write", EFBIG, [&] { full.emplace(4); }, [&] { full.reset(); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(target, "old content");
        c.breakIt();
        // Nothing but the write runs before the mend: with no descriptor
        // left, even the sanitizers' own checks fail.
        std::exception_ptr failure;
        try {
            files::writeAtomically(target, "new content");
        } catch (...) {
            failure = std::current_exception();
        }
        c.mend();
        int error = 0;
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const PosixError &e) {
            error = e.code();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(test::readFile(target), "old content");
        EXPECT_EQ(entries(dir.path()), QStringList{ QStringLiteral("store.json") });
    }

    // A disk that fails the flush fails the write.
    test::writeFile(target, "old content");
    EXPECT_THROW(test::withFlushesFailing([&] { files::writeAtomically(target, "new content"); }), PosixError);
    EXPECT_EQ(test::readFile(target), "old content");
    EXPECT_EQ(entries(dir.path()), QStringList{ QStringLiteral("store.json") });

    // A folder in the file's place fails the rename; it stays as it was.
    ASSERT_TRUE(QFile::remove(target));
    test::writeFile(target + QStringLiteral("/inside"), "kept");
    EXPECT_THROW(files::writeAtomically(target, "new content"), PosixError);
    EXPECT_EQ(test::readFile(target + QStringLiteral("/inside")), "kept");
    EXPECT_EQ(entries(dir.path()), QStringList{ QStringLiteral("store.json") });

    QDir(target).removeRecursively();
    files::writeAtomically(target, "new content");
    EXPECT_EQ(test::readFile(target), "new content");
}


// A data folder may be named through "..", after a link ("$XDG_DATA_HOME" of
// ~/cloud/../share, ~/cloud a link) or after a folder that is not there yet:
// the folder written to is the one the system finds at that path, the same
// that reading it finds.
TEST(AtomicWrite, APathThroughDotDotIsTheFolderTheSystemFindsThere)
{
    TempDir dir;
    const QString elsewhere = dir.file(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere + QStringLiteral("/deep"));
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere + QStringLiteral("/deep")).constData(),
                        QFile::encodeName(dir.file(QStringLiteral("link"))).constData()),
              0);
    struct Case
    {
        QString folder; // as written
        QString found;  // where the system finds it
    };
    const Case cases[] = {
        { dir.file(QStringLiteral("link/../data")), elsewhere + QStringLiteral("/data") },
        { dir.file(QStringLiteral("missing/../data")), dir.file(QStringLiteral("data")) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        files::writeAtomically(c.folder + QStringLiteral("/store.json"), "plain");
        EXPECT_EQ(test::readFile(c.found + QStringLiteral("/store.json")), "plain");
        OwnerOnlyFile::write("private", c.folder + QStringLiteral("/secret.json"));
        EXPECT_EQ(test::readFile(c.found + QStringLiteral("/secret.json")), "private");
        EXPECT_EQ(fileModeOf(c.found + QStringLiteral("/secret.json")), 0600u);
        EXPECT_EQ(entries(c.found), QStringList({ QStringLiteral("secret.json"), QStringLiteral("store.json") }));

        const QString inner = c.folder + QStringLiteral("/private");
        EXPECT_NO_THROW(OwnerOnlyFile::ensureDirectory(inner));
        EXPECT_EQ(fileModeOf(c.found + QStringLiteral("/private")), 0700u);
    }
}


// A note or an export the person keeps private must not come back readable
// by everyone after a save, whatever the umask.
TEST(AtomicWrite, AReplacedFileKeepsItsModeAndANewOneTakesTheDefault)
{
    TempDir dir;
    const mode_t userMask = ::umask(022);
    struct Case
    {
        const char *name;
        std::optional<unsigned> before;
        std::optional<unsigned> asked;
        unsigned after;
    };
    const Case cases[] = {
        { "private", 0600, std::nullopt, 0600 },
        { "group", 0664, std::nullopt, 0664 },
        { "script", 0750, std::nullopt, 0750 },
        { "new", std::nullopt, std::nullopt, 0644 },
        { "asked", 0600, 0755, 0755 },
    };
    for (const Case &c : cases) {
        const QString target = dir.file(QString::fromLatin1(c.name));
        if (c.before) {
            test::writeFile(target, "old");
            ::chmod(QFile::encodeName(target).constData(), *c.before);
        }
        files::AtomicWriteOptions options;
        options.mode = c.asked;
        files::writeAtomically(target, "new", options);
        EXPECT_EQ(test::readFile(target), "new") << c.name;
        EXPECT_EQ(fileModeOf(target), c.after) << c.name;
    }
    ::umask(userMask);
}
TEST(PrivateTemp, BaseIsPrivateAndAnUntrustedNameIsNotUsed)
{
    TempDir dir;
    PrivateTemp::setParentForTesting(dir.path());
    const QString base = PrivateTemp::base();
    EXPECT_EQ(fileModeOf(base), 0700u);
    const QString folder = PrivateTemp::makeFolder(QStringLiteral("corvel-chat-"));
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("corvel-chat-")));
    EXPECT_EQ(fileModeOf(folder), 0700u);

    // Someone planted a link where the base would be: it is not followed.
    files::removeAll(base);
    const QString elsewhere = dir.file(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(base).constData()), 0);
    PrivateTemp::setParentForTesting(dir.path());
    const QString second = PrivateTemp::base();
    EXPECT_NE(second, base);
    EXPECT_EQ(fileModeOf(second), 0700u);
    PrivateTemp::setParentForTesting({});
}

// A TMPDIR that names no folder (gone since the session began, a file, or
// relative) leaves the base in /tmp: without one, every temporary file
// Corvel needs (a terminal's script, a fallback chat store) would fail.
TEST(PrivateTemp, ATMPDIRThatNamesNoFolderFallsBackToTmp)
{
    TempDir dir;
    const QString file = dir.file(QStringLiteral("a-file"));
    test::writeFile(file, "x");
    for (const QByteArray &tmpdir : { QFile::encodeName(dir.file(QStringLiteral("gone"))), QFile::encodeName(file),
                                      QByteArray("relative/tmp") }) {
        const test::ScopedEnv scoped("TMPDIR", tmpdir);
        PrivateTemp::setParentForTesting({});
        QString base;
        EXPECT_NO_THROW(base = PrivateTemp::base()) << tmpdir.constData();
        EXPECT_EQ(QFileInfo(base).absolutePath(), QStringLiteral("/tmp")) << tmpdir.constData();
        EXPECT_EQ(fileModeOf(base), 0700u) << tmpdir.constData();
    }
    // One that does name a folder is where the base goes.
    const test::ScopedEnv scoped("TMPDIR", QFile::encodeName(dir.path()));
    PrivateTemp::setParentForTesting({});
    EXPECT_EQ(QFileInfo(PrivateTemp::base()).absolutePath(), dir.path());
    PrivateTemp::setParentForTesting({});
}

TEST(FolderName, TheExtensionGoesButNeverTheWholeName)
{
    const struct
    {
        const char *path, *name, *withoutExtension;
    } cases[] = {
        { "/work/Site.web", "Site.web", "Site" },
        { "/work/archive.tar.gz", "archive.tar.gz", "archive.tar" },
        { "/work/plain", "plain", "plain" },
        { "/work/.dotfiles", ".dotfiles", ".dotfiles" },
        { "/work/.config.d", ".config.d", ".config" },
        { "/work/Site.web/", "Site.web", "Site" },
        { "/work/.dotfiles//", ".dotfiles", ".dotfiles" },
        { "relative", "relative", "relative" },
        { "/", "", "" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(files::folderName(QString::fromUtf8(c.path)), QString::fromUtf8(c.name)) << c.path;
        EXPECT_EQ(files::folderNameWithoutExtension(QString::fromUtf8(c.path)), QString::fromUtf8(c.withoutExtension)) << c.path;
    }
}

// The test folders' own clean-up: a folder a test left unreadable and
// unwritable is removed all the same, whatever the test did to PATH, and a
// link inside leads the clean-up nowhere outside.
TEST(TempDirCleanUp, RemovesLockedFoldersWithoutPathAndLeavesLinkTargetsAlone)
{
    TempDir outside;
    const QString target = outside.path() + QStringLiteral("/kept");
    writeFile(target, "kept");
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0400), 0);

    QString removed;
    {
        ScopedEnv noPath("PATH", QByteArray("/nonexistent"));
        TempDir dir;
        removed = dir.path();
        writeFile(dir.path() + QStringLiteral("/locked/inner/file"), "x");
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                            QFile::encodeName(dir.path() + QStringLiteral("/locked/link")).constData()),
                  0);
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path() + QStringLiteral("/locked/inner")).constData(), 0), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path() + QStringLiteral("/locked")).constData(), 0), 0);
    }
    EXPECT_FALSE(QFileInfo::exists(removed));
    EXPECT_EQ(QFileInfo(target).permissions() & QFileDevice::WriteOwner, 0);
    EXPECT_EQ(readFile(target), QByteArray("kept"));
}
