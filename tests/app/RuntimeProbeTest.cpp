#include "app/RuntimeProbe.h"

#include "support/TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <csignal>

using namespace corvel;
using namespace corvel::test;

// A host that never answers: the probe reports the time-out, stops the host
// and leaves no process behind. Run in process, with a short request time-out.
TEST(RuntimeProbeTest, SilentHostTimesOutAndIsStopped)
{
    TempDir temp;
    const QString bin = temp.file(QStringLiteral("bin"));
    QDir().mkpath(bin);
    QFile::link(toolPath(QStringLiteral("fake-muse")), bin + QStringLiteral("/muse"));
    writeFile(bin + QStringLiteral("/muse.scenario"), R"({"on": {"initialize": {"noReply": true}}})");
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");

    QStringList lines;
    RuntimeProbe::Options options;
    options.print = [&lines](const QString &line) { lines << line; };
    options.requestTimeoutSeconds = 0.3;
    const int status = QCoro::waitFor(RuntimeProbe::run(options));
    qputenv("PATH", oldPath);

    EXPECT_EQ(status, 1);
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("PROBE exe=") + bin + QStringLiteral("/muse"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("PROBE ERROR: "))) << lines[1].toStdString();
    const auto record = QJsonDocument::fromJson(readFile(bin + QStringLiteral("/muse.record"))).object();
    const pid_t host = pid_t(record.value(QStringLiteral("pid")).toInt());
    ASSERT_GT(host, 0);
    EXPECT_NE(::kill(host, 0), 0);
}
