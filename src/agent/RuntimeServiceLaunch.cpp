#include "agent/RuntimeService.h"

#include "agent/ToolchainDiscovery.h"
#include "core/util/Files.h"

#include <QtCore/QFile>
#include <QtCore/QStringDecoder>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel {

namespace {

QString userDatabaseHome()
{
    if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_dir)
        return QFile::decodeName(pw->pw_dir);
    return QStringLiteral("/");
}

} // namespace

std::optional<QString> RuntimeService::resolveExecutable()
{
    // Read under Qt's environment lock: this runs on workers too, beside
    // whoever changes the environment through Qt.
    if (qEnvironmentVariableIsSet("PATH")) {
        const QByteArray raw = qgetenv("PATH");
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString path = decoder.decode(QByteArrayView(raw));
        // Never through an empty or relative piece: that names a folder
        // relative to wherever the application happens to run, and a "muse"
        // planted there must never be launched.
        if (!decoder.hasError())
            if (const QString found = files::findInSearchPath(QStringLiteral("muse"), path); !found.isEmpty())
                return found;
    }
    const QString home = qEnvironmentVariableIsSet("HOME") ? qEnvironmentVariable("HOME") : userDatabaseHome();
    for (QString folder : usualExecutableFolders()) {
        if (folder.startsWith(QLatin1Char('~')))
            folder = home + folder.mid(1);
        const QString candidate = files::joinPath(folder, QStringLiteral("muse"));
        // A HOME that is not absolute would make this a path under wherever
        // the application runs, as a relative PATH piece would.
        if (candidate.startsWith(QLatin1Char('/')) && files::isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

QStringList RuntimeService::usualExecutableFolders()
{
    return { QStringLiteral("~/.local/bin"), QStringLiteral("/home/linuxbrew/.linuxbrew/bin"), QStringLiteral("/usr/local/bin") };
}

QString RuntimeService::executableNotFoundText()
{
    return QStringLiteral("Not found \u2014 Corvel looks on PATH, ") + usualExecutableFolders().join(QStringLiteral(", "))
           + QLatin1Char('.');
}

QString RuntimeService::effectiveHome()
{
    if (qEnvironmentVariableIsSet("HOME"))
        return qEnvironmentVariable("HOME");
    return userDatabaseHome();
}

QMap<QString, QString> RuntimeService::defaultServeEnvironment(const QString &exeDir, const QStringList &userDirs,
                                                               const std::optional<QString> &workspaceRoot,
                                                               const std::optional<QString> &home)
{
    QMap<QString, QString> env;
    env.insert(QStringLiteral("PATH"),
               ToolchainDiscovery::childPATH(exeDir, home.value_or(effectiveHome()), userDirs, workspaceRoot));
    env.insert(QStringLiteral("LANG"),
               qEnvironmentVariableIsSet("LANG") ? qEnvironmentVariable("LANG") : QStringLiteral("en_US.UTF-8"));
    for (const char *name : { "HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "DBUS_SESSION_BUS_ADDRESS",
                              "XDG_RUNTIME_DIR" })
        if (qEnvironmentVariableIsSet(name))
            env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    env.insert(noAutoUpdateKey(), QStringLiteral("1"));
    return env;
}

QMap<QString, QString> RuntimeService::pinningRuntime(QMap<QString, QString> environment)
{
    environment.insert(noAutoUpdateKey(), QStringLiteral("1"));
    return environment;
}

} // namespace corvel
