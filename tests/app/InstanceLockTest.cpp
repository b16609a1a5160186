#include "app/InstanceLock.h"

#include "core/util/Errors.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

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
