#include "ui/task/StaticPreviewWeb.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>

#include <unistd.h>

// The suite's application was made as Corvel's is: the web engine readied
// first, with the process's arguments.
TEST(WebEngineSwitches, OnlyTheEngineRunsWithoutItsSandboxAndOnlyAsRoot)
{
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype separator = arguments.indexOf(QStringLiteral("--webEngineArgs"));
    const bool unsandboxed = separator >= 0 && arguments.indexOf(QStringLiteral("--no-sandbox"), separator) > separator;
    EXPECT_EQ(unsandboxed, ::geteuid() == 0);
    // The agent host, its tools and the project shells are started with this
    // process's environment; the switch must not reach them.
    EXPECT_TRUE(qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"));
}
