#include "app/InstanceLock.h"

#include "core/util/Errors.h"
#include "support/TestSupport.h"

#include <QtCore/QFile>
#include <QtCore/QScopeGuard>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvel;

TEST(InstanceLockTest, OneHolderPerFolderUntilReleased)
{
    test::TempDir a;
    test::TempDir b;
    auto first = InstanceLock::acquire(a.path());
    ASSERT_TRUE(first);
    EXPECT_FALSE(InstanceLock::acquire(a.path()));
    EXPECT_TRUE(InstanceLock::acquire(b.path()));
    first.reset();
    EXPECT_TRUE(InstanceLock::acquire(a.path()));
}

TEST(InstanceLockTest, AMissingFolderIsAnError)
{
    test::TempDir a;
    EXPECT_THROW(InstanceLock::acquire(a.file(QStringLiteral("missing"))), PosixError);
}

// A data folder whose files were made read-only (a restored backup, a
// "chmod -R a-w") still has one holder at a time. The lock file is made
// unwritable in whatever way binds this user: its mode for an ordinary
// user, the unchangeable flag for root, whom modes do not stop.
TEST(InstanceLockTest, AnUnwritableLockFileStillLocks)
{
    test::TempDir a;
    const QByteArray path = QFile::encodeName(a.file(QString::fromLatin1(InstanceLock::fileName)));
    InstanceLock::acquire(a.path()).reset();
    ASSERT_EQ(::chmod(path.constData(), 0400), 0);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int flags = 0;
    bool frozen = false;
    if (::geteuid() == 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_IMMUTABLE_FL;
        frozen = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    const auto thaw = qScopeGuard([&] {
        if (frozen) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
    });
    const int writable = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    if (writable >= 0) {
        ::close(writable);
        GTEST_SKIP() << "nothing here keeps this user from writing the file";
    }

    auto first = InstanceLock::acquire(a.path());
    ASSERT_TRUE(first);
    EXPECT_FALSE(InstanceLock::acquire(a.path()));
    first.reset();
    EXPECT_TRUE(InstanceLock::acquire(a.path()));
}
