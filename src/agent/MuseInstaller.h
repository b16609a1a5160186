#pragma once

#include "agent/CancellationToken.h"
#include "agent/MuseHttpsFetch.h"
#include "core/cli/MuseLauncherDownload.h"

#include <QtCore/QFuture>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <functional>

class QObject;

namespace corvel {

/**
 * Installs the agent CLI from the vendor's launcher script: fetches and
 * validates the script, writes it into the install folder only after bash
 * has accepted its syntax (in one rename, never half-written), and runs it
 * as the installer with a fixed environment and a time limit.
 *
 * The blocking operations must not run on the main thread.
 */
class MuseInstaller
{
public:
    enum class Existing { none, launcher, other };

    QString installDirectory;
    MuseVendorFetcher fetcher;            // the shipped HTTPS client when empty
    QString bashPath = QStringLiteral("/bin/bash");
    double installTimeoutSeconds = 600;
    QMap<QString, QString> baseEnvironment;

    // With the environment the host service gives "muse" in the folder.
    static MuseInstaller make(const QString &installDirectory);
    static QString defaultInstallDirectory();
    QString launcherPath() const { return installDirectory + QStringLiteral("/muse"); }

    // Blocking. Fetches the launcher and validates it; throws MuseInstallError.
    QByteArray download(const CancellationToken &cancel = {}) const;
    Existing existingInstall() const;
    // Blocking. Returns launcherPath(); throws MuseInstallError.
    QString writeLauncher(const QByteArray &bytes, bool allowReplacingOther, const CancellationToken &cancel = {}) const;
    // Blocking. Throws MuseInstallError.
    void checkSyntax(const QString &scriptPath, const CancellationToken &cancel = {}) const;
    static QMap<QString, QString> installEnvironment(const QMap<QString, QString> &base);
    // Runs the launcher; each clean output line reaches onLine on context's
    // thread before the future finishes. The future yields the last output
    // line ("done" when none) or fails with MuseInstallError.
    QFuture<QString> runInstall(std::function<void(const QString &)> onLine, const CancellationToken &cancel = {},
                                QObject *context = nullptr) const;
};

// The user's zsh login profile, where the install folder is put on PATH.
namespace MuseShellPath {

QString exportLine(const QString &installDirectory, const QString &home);
bool alreadyOnPath(const QString &profile, const QString &installDirectory, const QString &home);
// The user's login shell: $SHELL, else the user database's entry, else
// /bin/sh.
QString loginShell();
// The file in home that the login shell reads at login: ".zprofile" for zsh;
// for bash the first of ".bash_profile" and ".bash_login" that exists (bash
// reads only the first it finds), else ".profile"; ".profile" for the rest.
QString loginProfile(const QString &home, const QString &shell);
// Appends the PATH lines to profile, a file name in home. True when the lines
// were appended; false when the profile had them. Throws PosixError.
bool addToLoginProfile(const QString &installDirectory, const QString &home, const QString &profile);

} // namespace MuseShellPath

} // namespace corvel
