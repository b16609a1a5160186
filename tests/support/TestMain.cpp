#include "core/util/Log.h"
#include "core/util/Sha256.h"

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

} // namespace

// A suite that needs a GUI application (windows, the offscreen platform)
// defines this; the others get a QCoreApplication.
std::unique_ptr<QCoreApplication> corvelTestApplication(int &argc, char **argv) __attribute__((weak));

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    corvel::Sha256::prepareLibrary();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ShareForgotten);
    std::unique_ptr<QCoreApplication> app = corvelTestApplication ? corvelTestApplication(argc, argv)
                                                                  : std::make_unique<QCoreApplication>(argc, argv);
    corvel::Log::install();
    return RUN_ALL_TESTS();
}
