#include "core/util/Log.h"
#include "core/util/Sha256.h"

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

// A suite that needs a GUI application (windows, the offscreen platform)
// defines this; the others get a QCoreApplication.
std::unique_ptr<QCoreApplication> corvelTestApplication(int &argc, char **argv) __attribute__((weak));

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    corvel::Sha256::prepareLibrary();
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QCoreApplication> app = corvelTestApplication ? corvelTestApplication(argc, argv)
                                                                  : std::make_unique<QCoreApplication>(argc, argv);
    corvel::Log::install();
    return RUN_ALL_TESTS();
}
