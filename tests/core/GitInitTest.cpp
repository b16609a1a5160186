/*
 * Exercises GitInit with the real git and with shell scripts that take its place, each test in
 * temporary folders of its own. The real git shows that a repository appears where it was asked
 * for, even under a misleading environment or with a broken standard output. The scripts force
 * what real git won't do on demand: a chosen exit status, exact error bytes, a hang. A git that
 * ran and failed or timed out comes back as a Result, while one that could not be started is
 * expected to throw.
 */
#include "core/git/GitInit.h"

#include "core/util/Errors.h"
#include "core/util/SerialExecutor.h"
#include "support/TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

using namespace corvel;
using corvel::test::TempDir;

namespace {

// A stand-in for git: a shell script with the given body.
QString script(const TempDir &dir, const QByteArray &body)
{
    // The name is fixed, so a second call with the same folder replaces the earlier script.
    const QString path = dir.file(u"fake-git"_qs);
    test::writeFile(path, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

TEST(GitInit, CreatesARepositoryWithTheRealGit)
{
    TempDir dir;
    const GitInit::Result result = GitInit().runSync(dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(QDir(dir.file(u".git"_qs)).exists());
}

TEST(GitInit, AnInheritedRepositoryDoesNotTakeThePlaceOfTheFolder)
{
    TempDir dir;
    const QString other = dir.file(u"other"_qs);
    const QString folder = dir.file(u"folder"_qs);
    QDir().mkpath(other);
    QDir().mkpath(folder);
    // The other repository has to exist before the variables name it, so that a git obeying them
    // would have a real one to settle on and leave the folder without its .git.
    ASSERT_EQ(GitInit().runSync(other).status, 0);
    const test::ScopedEnv gitDir("GIT_DIR", QFile::encodeName(other + u"/.git"_qs));
    const test::ScopedEnv workTree("GIT_WORK_TREE", QFile::encodeName(other));
    EXPECT_EQ(GitInit().runSync(folder).status, 0);
    EXPECT_TRUE(QDir(folder + u"/.git"_qs).exists());
}

// git says on standard output what it made. Where the application's own
// output is gone (a pipe whose reader quit, a full disk) that write fails
// after the repository was made, git ends on it, and a repository that
// exists would be reported as not made.
TEST(GitInit, SucceedsWhereTheApplicationsOwnOutputCannotBeWritten)
{
    const struct
    {
        const char *name;
        std::function<int()> open;
    } outputs[] = {
        { "a pipe whose reader has gone",
          [] {
              int fds[2] = { -1, -1 };
              if (::pipe2(fds, O_CLOEXEC) != 0)
                  return -1;
              ::close(fds[0]);
              return fds[1];
          } },
        { "a full disk", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); } },
    };
    for (const auto &output : outputs) {
        TempDir dir;
        const int broken = output.open();
        ASSERT_GE(broken, 0) << output.name;
        // Text still buffered here would otherwise be flushed into the broken descriptor and lost.
        std::fflush(stdout);
        // The copy is numbered 3 or higher, clear of the standard streams, and closes on exec so
        // that git doesn't inherit it.
        const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        ::dup2(broken, STDOUT_FILENO);
        ::close(broken);
        // Nothing is checked until standard output is restored, since a failure message printed
        // now would go to the broken one.
        const GitInit::Result result = GitInit().runSync(dir.path());
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        EXPECT_EQ(result.status, 0) << output.name << ": " << result.errorText.toStdString();
        EXPECT_TRUE(QDir(dir.file(u".git"_qs)).exists()) << output.name;
    }
}

TEST(GitInit, ReportsTheStatusAndTheErrorOutputOfAFailure)
{
    TempDir dir;
    GitInit::Options options;
    options.executable = script(dir, "echo 'fatal: cannot mkdir' >&2; exit 128");
    const GitInit::Result result = GitInit(options).runSync(dir.path());
    EXPECT_EQ(result.status, 128);
    EXPECT_EQ(result.errorText, u"fatal: cannot mkdir\n"_qs);
}

TEST(GitInit, KeepsOnlyTheCapOfTheErrorOutputAndDropsTextThatIsNotUtf8)
{
    TempDir dir;
    GitInit::Options options;
    options.errorCap = 10;
    options.executable = script(dir, "printf '0123456789abcdef' >&2; exit 1");
    // The script prints 16 bytes against a cap of 10, so 0 to 9 stay and abcdef is dropped.
    EXPECT_EQ(GitInit(options).runSync(dir.path()).errorText, u"0123456789"_qs);

    // Octal 377 and 376 are bytes that never occur in UTF-8, and two bytes are well under the cap,
    // so only the decoding can empty the text.
    options.executable = script(dir, "printf '\\377\\376' >&2; exit 1");
    EXPECT_EQ(GitInit(options).runSync(dir.path()).errorText, QString());
}

TEST(GitInit, StopsAHangingGitAndSaysItTimedOut)
{
    TempDir dir;
    GitInit::Options options;
    // The sleep inherits the ignored TERM, so a polite request ends neither process.
    options.executable = script(dir, "trap '' TERM; sleep 30");
    options.timeoutSeconds = 0.2;
    options.graceSeconds = 0.1;
    options.collectSeconds = 0.1;
    QElapsedTimer timer;
    timer.start();
    const GitInit::Result result = GitInit(options).runSync(dir.path());
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.errorText, GitInit::timedOutText);
    // The three limits add up to 0.4 s; the wide bound allows for a loaded machine yet stays far
    // below the 30 s sleep.
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST(GitInit, AProgramThatCannotStartFailsWithItsLaunchError)
{
    TempDir dir;
    GitInit::Options options;
    options.executable = dir.file(u"no-such-git"_qs);
    EXPECT_THROW(await(GitInit(options).run(dir.path())), PosixError);
}

} // namespace
