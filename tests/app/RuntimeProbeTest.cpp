/*
 * Runs the runtime probe inside the test process against a scripted host, reached through a link
 * named muse in a temporary folder. Each run writes a scenario beside the link, puts that folder
 * first on PATH, and waits for the probe's coroutine while a callback gathers its printed lines.
 * The exit status and those lines are then checked, and the silent case also reads the process id
 * the host recorded.
 */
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
    // Restored before the checks, since a failed ASSERT returns from the test at once and would
    // leave the changed PATH to later tests.
    qputenv("PATH", oldPath);

    EXPECT_EQ(status, 1);
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("PROBE exe=") + bin + QStringLiteral("/muse"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("PROBE ERROR: "))) << lines[1].toStdString();
    const auto record = QJsonDocument::fromJson(readFile(bin + QStringLiteral("/muse.record"))).object();
    const pid_t host = pid_t(record.value(QStringLiteral("pid")).toInt());
    // A missing or unreadable record gives 0, and kill(0, 0) would address the test's own process
    // group instead of the host.
    ASSERT_GT(host, 0);
    // Signal 0 delivers nothing and only asks whether the process exists. An exited child nobody
    // has waited for still counts as existing, so the host must be reaped too.
    EXPECT_NE(::kill(host, 0), 0);
}

// What the host says is printed as it said it, but a line break in it
// would start a line without the prefix that readers of the output look for.
TEST(RuntimeProbeTest, HostTextWithLineBreaksStaysOnItsOwnLine)
{
    const struct
    {
        const char *label;
        const char *scenario;
        int status;
        const char16_t *line;
    } cases[] = {
        { "handshake refused", R"({"on": {"initialize": {"error": {"code": -32000, "message": "line one\nline two"}}}})", 1,
          u"PROBE ERROR: server error -32000: line one line two" },
        { "model list refused", R"({"on": {"model/list": {"error": {"code": -32000, "message": "bad\r\n\r\nthing"}}}})", 1,
          u"PROBE ERROR: server error -32000: bad thing" },
        { "model id", R"({"models": {"models": [{"modelId": "a\nb"}, {"modelId": "c"}]}})", 0,
          u"PROBE connected models=a b,c" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir temp;
        const QString bin = temp.file(QStringLiteral("bin"));
        QDir().mkpath(bin);
        QFile::link(toolPath(QStringLiteral("fake-muse")), bin + QStringLiteral("/muse"));
        writeFile(bin + QStringLiteral("/muse.scenario"), c.scenario);
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");

        QStringList lines;
        RuntimeProbe::Options options;
        options.print = [&lines](const QString &line) { lines << line; };
        const int status = QCoro::waitFor(RuntimeProbe::run(options));
        qputenv("PATH", oldPath);

        EXPECT_EQ(status, c.status);
        ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(lines[1].toStdString(), QString::fromUtf16(c.line).toStdString());
    }
}
