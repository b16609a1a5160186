/*
 * Connects a test with the scripted fake agent through files in one temporary folder: the
 * constructor writes the scenario, options() builds the command line pointing at it, and the
 * readers load the record and its sibling files afresh on each call.
 */
#include "FakeMuse.h"

namespace corvel::test {

FakeMuse::FakeMuse(const Json &scenario)
{
    Json s = scenario;
    // Set on the copy, so a record entry in the given scenario is overwritten.
    s["record"] = recordPath().toStdString();
    writeFile(scenarioPath(), QByteArray::fromStdString(s.dump()));
}

MSPClient::Options FakeMuse::options(double requestTimeoutSeconds) const
{
    MSPClient::Options o;
    o.executable = toolPath(QStringLiteral("fake-muse"));
    o.arguments = { QStringLiteral("--scenario"), scenarioPath(), QStringLiteral("serve") };
    o.workingDirectory = m_dir.path();
    o.environment = { { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin") } };
    o.clientName = QStringLiteral("corvel");
    o.clientVersion = QStringLiteral("9.9.9-test");
    o.requestTimeoutSeconds = requestTimeoutSeconds;
    return o;
}

Json FakeMuse::record() const
{
    return json::parse(readFile(recordPath()));
}

QByteArray FakeMuse::received() const
{
    return readFile(recordPath() + QStringLiteral(".stdin"));
}

QStringList FakeMuse::log() const
{
    return QString::fromUtf8(readFile(recordPath() + QStringLiteral(".log"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QList<Json> FakeMuse::receivedMessages() const
{
    QList<Json> out;
    // A trailing newline makes split() yield an empty last piece, which json::parse would reject.
    for (const QByteArray &line : received().split('\n'))
        if (!line.isEmpty())
            out.append(json::parse(line));
    return out;
}

} // namespace corvel::test
