#include "FakeMuse.h"

#include "agent/MSPClient.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QScopeGuard>

using namespace corvel;
using namespace corvel::test;

// Callers that cannot pass arguments of their own (the host service builds
// the command line and the environment) reach the fake through a link named
// like the real tool with its scenario beside it.
TEST(FakeMuseTool, FindsItsScenarioBesideTheNameItWasStartedAs)
{
    TempDir dir;
    const QString muse = dir.file(QStringLiteral("muse"));
    ASSERT_TRUE(QFile::link(toolPath(QStringLiteral("fake-muse")), muse));
    writeFile(muse + QStringLiteral(".scenario"), R"x({"version":"2.5.0","versionOutput":"muse 2.5.0 (fake)"})x");
    // The window application sets its version from the build at launch.
    QCoreApplication::setApplicationVersion(QStringLiteral("4.2.1"));
    const auto unset = qScopeGuard([] { QCoreApplication::setApplicationVersion(QString()); });

    const RunResult version = run({ muse, QStringLiteral("--version") });
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "muse 2.5.0 (fake)\n");

    MSPClient::Options options;
    options.executable = muse;
    options.arguments = { QStringLiteral("serve"), QStringLiteral("--some-posture-flag") };
    options.workingDirectory = dir.path();
    options.environment = { { QStringLiteral("HOME"), dir.path() } };
    options.clientName = QStringLiteral("corvel");
    options.clientVersion = MSPClient::defaultClientVersion();
    MSPClient client(options);
    EXPECT_EQ(await(client.connect()).serverVersion, QStringLiteral("2.5.0"));
    await(client.shutdown());

    const Json record = json::parse(readFile(muse + QStringLiteral(".record")));
    EXPECT_EQ(record["argv"][0], muse.toStdString());
    EXPECT_EQ(record["env"], Json({ { "HOME", dir.path().toStdString() } }));
    const Json greeting = json::parse(readFile(muse + QStringLiteral(".record.stdin")).split('\n').first());
    EXPECT_EQ(greeting["params"]["clientInfo"]["version"], "4.2.1");
}

TEST(FakeMuseTool, AClientWithoutAnApplicationVersionCallsItselfADevelopmentBuild)
{
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(MSPClient::defaultClientVersion(), QStringLiteral("0.0.0-dev"));
}
