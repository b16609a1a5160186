#include "model/CorvelModel.h"
#include "model/CorvelModelGate.h"
#include "model/TeamBoard.h"

#include "core/prefs/PreferenceStore.h"
#include "core/process/ChildProcess.h"
#include "core/util/PrivateTemp.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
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

// Runs a script in the user's terminal emulator: the configured one, else the
// desktop's default (x-terminal-emulator). False when none can be started.
bool terminalHereLaunch(CorvelModel &model, const QString &script, const QString &workingDirectory)
{
    const QString configured = model.preferences().string(CorvelModel::terminalEmulatorKey).value_or(QString()).trimmed();
    QString terminal = configured.isEmpty() ? QStringLiteral("x-terminal-emulator") : configured;
    if (!terminal.startsWith(QLatin1Char('/')))
        terminal = QStandardPaths::findExecutable(terminal);
    if (terminal.isEmpty())
        return false;
    SpawnOptions options;
    options.executable = terminal;
    options.arguments = { QStringLiteral("-e"), script };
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
        auto *watch = new QSocketNotifier(child->pidfd(), QSocketNotifier::Read, &model);
        QObject::connect(watch, &QSocketNotifier::activated, watch, [watch, child] {
            if (child->tryReap() != ChildProcess::ReapResult::Running) {
                watch->setEnabled(false);
                watch->deleteLater();
            }
        });
    }
    return true;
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
    QString script;
    try {
        script = PrivateTemp::base() + QStringLiteral("/corvel-shell-") + projectID.text().toUpper()
                + QStringLiteral(".command");
    } catch (...) {
        return false;
    }
    if (!terminalHereWriteScript(script, terminalHereScript(*root).toUtf8()))
        return false;

    return terminalHereLaunch(*this, script, *root);
}

namespace cliSessions {

bool isResumableID(const QString &id)
{
    if (id.isEmpty() || id.size() > 128 || id.startsWith(QLatin1Char('-')) || id.startsWith(QLatin1Char('.')))
        return false;
    for (QChar c : id) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-'
                        || u == u'.' || u == u'_';
        if (!ok)
            return false;
    }
    return true;
}

QString resumeScript(const QString &executable, const QString &id)
{
    const auto quote = [](QString text) {
        text.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        return QLatin1Char('\'') + text + QLatin1Char('\'');
    };
    return QStringLiteral("#!/bin/sh\ncd \"$HOME\" || exit 1\nexec ") + quote(executable) + QStringLiteral(" resume ")
           + quote(id) + QLatin1Char('\n');
}

QCoro::Task<bool> resumeInTerminal(CorvelModel &model, QString id, CommandOrigin origin, std::optional<QString> museExecutable)
{
    const std::optional<QString> executable = chooseExecutable(model, museExecutable);
    if (!executable || !isResumableID(id))
        co_return false;
    const QPointer<CorvelModel> self(&model);
    std::exception_ptr refused;
    try {
        auto pending = model.gated<void>(action::ResumeCLISession{ id }, origin, Uuid::create(),
                                   []() -> QCoro::Task<void> { co_return; });
        co_await pending;
    } catch (...) {
        refused = std::current_exception();
    }
    if (!self || refused)
        co_return false;
    // The script goes into this user's private temporary base, never the
    // shared /tmp: another account could plant or swap a script there.
    QString script;
    try {
        script = PrivateTemp::base() + QStringLiteral("/corvel-resume-") + id + QStringLiteral(".command");
    } catch (...) {
        co_return false;
    }
    if (!terminalHereWriteScript(script, resumeScript(*executable, id).toUtf8()))
        co_return false;
    co_return terminalHereLaunch(model, script, QDir::homePath());
}

} // namespace cliSessions

} // namespace corvel
