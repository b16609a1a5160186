#pragma once

#include "TestSupport.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

namespace corvel::test {

// The desktop's xdg-open, for as long as this lives: PATH begins with a
// folder whose xdg-open writes each address it is handed as a line of a log,
// and keeps of the rest only the folders that hold no xdg-open of their own.
// Without `opens` the folder has no xdg-open either, so the desktop has
// nothing to open a link with.
class DesktopOpenerStandIn
{
public:
    explicit DesktopOpenerStandIn(bool opens = true)
        : m_pathBefore(qgetenv("PATH")), m_hadPath(qEnvironmentVariableIsSet("PATH")), m_log(m_dir.file(QStringLiteral("handed-on.log")))
    {
        const QString bin = m_dir.file(QStringLiteral("bin"));
        if (opens) {
            const QString script = bin + QStringLiteral("/xdg-open");
            writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(m_log) + "'\n");
            QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        } else {
            writeFile(bin + QStringLiteral("/.keep"), "");
        }
        QStringList path{ bin };
        for (const QString &folder : QString::fromLocal8Bit(m_pathBefore).split(QLatin1Char(':'), Qt::SkipEmptyParts))
            if (folder.startsWith(QLatin1Char('/')) && !QFile::exists(folder + QStringLiteral("/xdg-open")))
                path.append(folder);
        qputenv("PATH", QFile::encodeName(path.join(QLatin1Char(':'))));
    }

    ~DesktopOpenerStandIn()
    {
        if (m_hadPath)
            qputenv("PATH", m_pathBefore);
        else
            qunsetenv("PATH");
    }

    DesktopOpenerStandIn(const DesktopOpenerStandIn &) = delete;
    DesktopOpenerStandIn &operator=(const DesktopOpenerStandIn &) = delete;

    // The addresses handed on so far, in the order they were written.
    QStringList handedOn() const
    {
        QStringList lines = QString::fromUtf8(readFile(m_log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return lines;
    }

    // Runs this thread's events until `count` addresses have been handed on.
    bool waitForHandedOn(qsizetype count) const
    {
        return spinEventsUntil([&] { return handedOn().size() >= count; });
    }

private:
    TempDir m_dir;
    QByteArray m_pathBefore;
    bool m_hadPath;
    QString m_log;
};

} // namespace corvel::test
