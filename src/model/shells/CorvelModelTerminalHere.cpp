#include "model/CorvelModel.h"
#include "model/CorvelModelGate.h"

#include "core/platform/UserAccount.h"
#include "core/prefs/PreferenceStore.h"
#include "core/process/ChildProcess.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "core/util/Text.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QSocketNotifier>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel {

QString CorvelModel::terminalHereScript(const QString &root)
{
    // SHELL may be unset, or name a shell that was removed: exec would fail
    // and the terminal close at once. The account's own shell, then /bin/sh,
    // stand in. Only absolute paths count: the test of a bare name would
    // look in the project folder.
    QString candidates = QStringLiteral("\"$SHELL\"");
    if (const auto account = UserAccount::loginShell())
        candidates += QLatin1Char(' ') + text::shellQuoted(*account);
    return QStringLiteral("#!/bin/sh\ncd ") + text::shellQuoted(root) + QStringLiteral(" || exit 1\nfor shell in ")
           + candidates
           + QStringLiteral(" /bin/sh; do\n    case $shell in /*) [ -f \"$shell\" ] && [ -x \"$shell\" ] && exec \"$shell\" -l ;; esac\ndone\n");
}

std::optional<QString> CorvelModel::projectRootPath(const ProjectID &projectID) const
{
    for (const ProjectRecord &p : projects())
        if (p.id == projectID)
            return p.canonicalRoot;
    return std::nullopt;
}

bool CorvelModel::openTerminalHere(const ProjectID &projectID)
{
    const auto root = projectRootPath(projectID);
    if (!root || !QFileInfo::exists(*root))
        return false;
    QString script;
    try {
        script = PrivateTemp::base() + QStringLiteral("/corvel-shell-") + projectID.text().toUpper()
                + QStringLiteral(".command");
    } catch (...) {
        return false;
    }
    if (!writeTerminalScript(script, terminalHereScript(*root).toUtf8()))
        return false;
    return launchTerminal(script, *root);
}

bool CorvelModel::writeTerminalScript(const QString &path, const QByteArray &content)
{
    // Renamed into place from a fresh exclusive name: a link or file someone
    // planted at the name is replaced, never followed or written through.
    try {
        files::writeAtomically(path, content, { .mode = 0755, .createParents = false });
        return true;
    } catch (...) {
        return false;
    }
}

bool CorvelModel::launchTerminal(const std::optional<QString> &script, const QString &workingDirectory)
{
    QString terminal = m_preferences->string(terminalEmulatorKey).value_or(QString()).trimmed();
    if (terminal.isEmpty())
        terminal = QString::fromLocal8Bit(qgetenv("TERMINAL")).trimmed();
    if (terminal.isEmpty())
        terminal = QStringLiteral("x-terminal-emulator");
    // A name is found in PATH's absolute folders alone: a relative entry is
    // whatever folder Corvel was started from, a project's among them.
    if (!terminal.startsWith(QLatin1Char('/')))
        terminal = files::findInSearchPath(terminal, qEnvironmentVariable("PATH", QStringLiteral("/usr/bin:/bin")));
    if (terminal.isEmpty())
        return false;
    SpawnOptions options;
    options.executable = terminal;
    // The script alone where it can be run: a terminal whose -e takes one
    // word (gnome-terminal, xfce4-terminal called by name) needs that form.
    // A temporary folder mounted noexec, as hardened systems have it,
    // refuses to run the script, and the terminal would close at once: the
    // shell then reads it, in the form x-terminal-emulator and xterm take
    // (-e program arguments...).
    if (script)
        options.arguments = ::access(QFile::encodeName(*script).constData(), X_OK) == 0
                                    ? QStringList{ QStringLiteral("-e"), *script }
                                    : QStringList{ QStringLiteral("-e"), QStringLiteral("/bin/sh"), *script };
    const auto system = QProcessEnvironment::systemEnvironment();
    for (const QString &key : system.keys())
        options.environment.insert(key, system.value(key));
    options.workingDirectory = workingDirectory;
    options.grouping = ProcessGrouping::NewSession;
    options.stdinMode = StreamMode::Null;
    options.stdoutMode = StreamMode::Null;
    options.stderrMode = StreamMode::Null;
    std::shared_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(options);
    } catch (...) {
        return false;
    }
    // The terminal lives as long as the user keeps it; it is collected when
    // it ends, without a thread waiting for it.
    if (child->pidfd() >= 0) {
        auto *watch = new QSocketNotifier(child->pidfd(), QSocketNotifier::Read, this);
        connect(watch, &QSocketNotifier::activated, watch, [watch, child] {
            if (child->tryReap() != ChildProcess::ReapResult::Running) {
                watch->setEnabled(false);
                watch->deleteLater();
            }
        });
    }
    return true;
}


} // namespace corvel
