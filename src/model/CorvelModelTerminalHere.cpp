#include "model/CorvelModel.h"

#include "core/prefs/PreferenceStore.h"
#include "core/process/ChildProcess.h"
#include "core/util/PrivateTemp.h"

#include <QtCore/QFileInfo>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QSocketNotifier>
#include <QtCore/QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel {

namespace {

// Writes the script beside its final name under a fresh exclusive name and
// renames it into place: a link or file someone planted is replaced, never
// followed or written through.
bool terminalHereWriteScript(const QString &path, const QByteArray &content)
{
    QByteArray pattern = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = true;
    for (qsizetype done = 0; ok && done < content.size();) {
        const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += std::max<ssize_t>(n, 0);
    }
    ok = ok && ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(pattern.constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    ::unlink(pattern.constData());
    return false;
}

} // namespace

QString CorvelModel::terminalHereScript(const QString &root)
{
    QString quoted = root;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QStringLiteral("#!/bin/sh\ncd '") + quoted + QStringLiteral("' || exit 1\nexec \"$SHELL\" -l\n");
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
    const QString configured = m_preferences->string(terminalEmulatorKey).value_or(QString()).trimmed();
    QString terminal = configured.isEmpty() ? QStringLiteral("x-terminal-emulator") : configured;
    if (!terminal.startsWith(QLatin1Char('/')))
        terminal = QStandardPaths::findExecutable(terminal);
    if (terminal.isEmpty())
        return false;
    QString script;
    try {
        script = PrivateTemp::base() + QStringLiteral("/corvel-shell-") + projectID.text().toUpper()
                + QStringLiteral(".command");
    } catch (...) {
        return false;
    }
    if (!terminalHereWriteScript(script, terminalHereScript(*root).toUtf8()))
        return false;

    SpawnOptions options;
    options.executable = terminal;
    options.arguments = { QStringLiteral("-e"), script };
    const auto system = QProcessEnvironment::systemEnvironment();
    for (const QString &key : system.keys())
        options.environment.insert(key, system.value(key));
    options.workingDirectory = *root;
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
