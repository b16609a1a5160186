#include "core/util/Log.h"
#include "core/util/OwnThread.h"

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>

namespace {

// A suite run in shards learns its share of the tests from the environment.
// gtest has chosen the tests by the time environments are set up; the
// processes the tests start from then on (crash children re-running one
// test of this executable) must run the test they name, whatever share it
// fell in.
class ShareForgotten : public ::testing::Environment
{
public:
    void SetUp() override
    {
        for (const char *name : { "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_FILTER" })
            ::unsetenv(name);
    }
};

// An object handed to deleteLater() outside a running event loop is deleted
// only when a loop next runs or when such deletions are asked for; a test that
// ends without either would leave it to outlive the process, and the leak
// check at exit reports it (Qt Multimedia's audio sources are stopped that
// way). Each test's deferred deletions are carried out when it ends, as the
// application's event loop would.
class DeferredDeletionsCarriedOut : public ::testing::EmptyTestEventListener
{
public:
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        if (QCoreApplication::instance())
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace

// A suite that needs a GUI application (windows, the offscreen platform)
// defines this; the others get a QCoreApplication.
std::unique_ptr<QCoreApplication> corvelTestApplication(int &argc, char **argv) __attribute__((weak));

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ShareForgotten);
    ::testing::UnitTest::GetInstance()->listeners().Append(new DeferredDeletionsCarriedOut);
    std::unique_ptr<QCoreApplication> app = corvelTestApplication ? corvelTestApplication(argc, argv)
                                                                  : std::make_unique<QCoreApplication>(argc, argv);
    corvel::Log::install();
    const int status = RUN_ALL_TESTS();
    // As the application does: no thread left waiting for work ends on its
    // own while the process exits (and the leak check runs).
    corvel::endIdleThreads();
    return status;
}
