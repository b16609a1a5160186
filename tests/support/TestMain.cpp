#include "core/util/Log.h"

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    corvel::Log::install();
    return RUN_ALL_TESTS();
}
