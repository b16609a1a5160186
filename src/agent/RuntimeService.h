#pragma once

#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace corvel {

// The one object through which the application reaches the agent host, the
// long-lived "muse serve" child.
class RuntimeService
{
public:
    // The agent CLI's switch against updating itself, set to "1" in every
    // environment built here.
    static QString noAutoUpdateKey() { return QStringLiteral("MUSE_NO_AUTO_UPDATE"); }
    // Upper bound of the check that a ready host still answers before reuse.
    static constexpr double reuseProbeTimeoutSeconds = 10.0;
    static QStringList defaultHostArguments() { return { QStringLiteral("serve") }; }

    // The muse executable to launch: the first executable "muse" in an
    // absolute folder of PATH, then the usual install locations.
    static std::optional<QString> resolveExecutable();
    // HOME when set (even empty), else the user database's home folder.
    static QString effectiveHome();
    // The host's whole environment: PATH from the toolchain discovery, LANG,
    // the user's folders, the session bus and runtime folder (so the
    // credential bridge reaches the Secret Service), and the update pin.
    static QMap<QString, QString> defaultServeEnvironment(const QString &exeDir, const QStringList &userDirs,
                                                          const std::optional<QString> &workspaceRoot,
                                                          const std::optional<QString> &home);
    static QMap<QString, QString> pinningRuntime(QMap<QString, QString> environment);
};

} // namespace corvel
