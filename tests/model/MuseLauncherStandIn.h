#pragma once

// The agent CLI installed through the vendor's launcher, played by the
// launcher stand-in: "muse" in a folder of the test is the launcher script
// itself, which installs on request and hands plain runs to fake-muse. The
// launcher's own files beside it hold the installed version and its last
// channel answer, so an update check reads a real offer from them.

#include "agent/AgentTestSupport.h"
#include "support/TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

namespace corvel::test {

struct MuseLauncherStandIn
{
    explicit MuseLauncherStandIn(QString installFolder)
        : folder(std::move(installFolder))
        , launcher(folder + QStringLiteral("/muse"))
    {
        QDir().mkpath(folder);
        writeExecutable(launcher, readFile(toolPath(QStringLiteral("muse-launcher.sh"))));
        settings("version=1.5.0-R2\n");
        writeFile(folder + QStringLiteral("/.muse-version"), "1.4.0\n");
        channelAnswer(R"({"channel":"stable","version":"1.5.0"})");
    }

    // The install's settings (version=, exit=, sleep=, steps=), one a line;
    // plain runs always go to fake-muse.
    void settings(const QByteArray &extra) const
    {
        writeFile(folder + QStringLiteral("/.fake-launcher"),
                  "fake_muse=" + QFile::encodeName(toolPath(QStringLiteral("fake-muse"))) + "\n" + extra);
    }
    // The channel's last answer as the launcher keeps it, and when it came
    // (seconds since 1970; long ago by default, so a check asks again).
    void channelAnswer(const QByteArray &manifest, qint64 answeredAt = 1000) const
    {
        writeFile(folder + QStringLiteral("/.muse-release-info.json"), manifest);
        writeFile(folder + QStringLiteral("/.muse-update-checked-at"), QByteArray::number(answeredAt));
    }

    QString folder;
    QString launcher;
};

} // namespace corvel::test
