// The user's extra toolchain folders: stored as typed, used as a list of
// absolute folders by the agent host, the project shells and check runs.

#include "model/CorvelModel.h"

#include "agent/RuntimeService.h"
#include "core/prefs/PreferenceStore.h"
#include "core/records/Plural.h"
#include "model/shells/ProjectTerminalSession.h"

#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

namespace corvel {

namespace {

// The value is the typed text, trimmed at both ends, and not the sanitized list: toolchainUserDirs
// derives the folders from it afresh on each call.
const QString kToolchainExtraDirs = QStringLiteral("corvel.toolchainExtraDirs");

QString resolvedHome(const std::optional<QString> &home)
{
    return home ? *home : RuntimeService::effectiveHome();
}

// The typed entries that are neither absolute nor in the home folder.
QStringList relativeToolchainEntries(const QString &text)
{
    // A colon separates like a line break, so a pasted PATH value works too. From
    // "/opt/a:bin\r\n~/x" come "/opt/a", "bin" and "~/x", and only "bin" is returned; the empty
    // piece between \r and \n is skipped.
    static const QRegularExpression separators(QStringLiteral("[\\n\\r:]"));
    QStringList relative;
    for (QString entry : text.split(separators, Qt::SkipEmptyParts)) {
        qsizetype begin = 0, end = entry.size();
        while (begin < end && (entry[begin] == QLatin1Char(' ') || entry[begin] == QLatin1Char('\t')))
            ++begin;
        while (end > begin && (entry[end - 1] == QLatin1Char(' ') || entry[end - 1] == QLatin1Char('\t')))
            --end;
        entry = entry.mid(begin, end - begin);
        // A piece of blanks alone gets past SkipEmptyParts and would otherwise be reported as a
        // dropped entry with no name.
        if (entry.isEmpty())
            continue;
        // Only a bare ~ or a leading ~/ means the home folder here, so "~other/bin" counts as
        // relative.
        if (entry.startsWith(QLatin1Char('/')) || entry == QLatin1String("~") || entry.startsWith(QLatin1String("~/")))
            continue;
        relative.append(entry);
    }
    return relative;
}

} // namespace

QString CorvelModel::toolchainExtraDirsRaw() const
{
    return m_preferences->string(kToolchainExtraDirs).value_or(QString());
}

void CorvelModel::setToolchainExtraDirsRaw(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Blank text removes the key instead of storing an empty string; toolchainExtraDirsRaw reads
    // either back as empty.
    if (trimmed.isEmpty())
        m_preferences->remove(kToolchainExtraDirs);
    else
        m_preferences->setString(kToolchainExtraDirs, trimmed);
}

QString CorvelModel::saveToolchainExtraDirs(const QString &text, const std::optional<QString> &home)
{
    const QStringList dirs = ToolchainDiscovery::sanitizeUserDirs(text, resolvedHome(home));
    setToolchainExtraDirsRaw(text);
    // The setter only stores the list, and a session reads it when it next starts: a shell already
    // running keeps its PATH until it is restarted.
    for (const auto &shell : terminalSessions())
        if (shell && shell->toolchainUserDirs() != dirs)
            shell->setToolchainUserDirs(dirs);

    QString receipt = dirs.isEmpty()
            ? QStringLiteral("Saved — no extra dirs.")
            : QStringLiteral("Saved ") + Plural::count(dirs.size(), QStringLiteral("extra directory"), QStringLiteral("extra directories"))
                    + QLatin1Char('.');
    // Taken from the typed text, because the sanitized list no longer tells what was left out.
    const QStringList relative = relativeToolchainEntries(text);
    if (!relative.isEmpty())
        receipt += QStringLiteral(" Dropped ")
                + Plural::count(relative.size(), QStringLiteral("relative entry"), QStringLiteral("relative entries"))
                + QStringLiteral(": ") + relative.join(QStringLiteral(", ")) + QLatin1Char('.');
    return receipt + QStringLiteral(" The agent picks it up on Reconnect.");
}

QStringList CorvelModel::toolchainUserDirs(const std::optional<QString> &home) const
{
    return ToolchainDiscovery::sanitizeUserDirs(toolchainExtraDirsRaw(), resolvedHome(home));
}

// The /usr/bin fallback matters to checksPATH, which has no guard of its own, so check runs get a
// PATH even with no CLI in effect. The other callers here test effectiveMusePath first and never
// reach it.
QString CorvelModel::toolchainExeDir() const
{
    const auto path = effectiveMusePath();
    if (!path || path->isEmpty())
        return QStringLiteral("/usr/bin");
    return QFileInfo(*path).absolutePath();
}

std::optional<QMap<QString, QString>> CorvelModel::serveHostEnvironment(const std::optional<QString> &home) const
{
    const auto path = effectiveMusePath();
    if (!path || path->isEmpty())
        return std::nullopt;
    return RuntimeService::defaultServeEnvironment(toolchainExeDir(), toolchainUserDirs(home), std::nullopt, home);
}

std::optional<ToolchainDiagnostics> CorvelModel::toolchainDiagnostics(const std::optional<QString> &home) const
{
    const auto path = effectiveMusePath();
    if (!path || path->isEmpty())
        return std::nullopt;
    // No project folder goes into this report, while checkNotFoundGuidance hands its workspaceRoot
    // to the same call.
    return ToolchainDiscovery::diagnose(toolchainExeDir(), resolvedHome(home), toolchainUserDirs(home), std::nullopt,
                                        ToolchainDiscovery::knownTools());
}

QString CorvelModel::checksPATH(const std::optional<QString> &workspaceRoot, const std::optional<QString> &home) const
{
    return ToolchainDiscovery::childPATH(toolchainExeDir(), resolvedHome(home), toolchainUserDirs(home), workspaceRoot);
}

bool CorvelModel::checkRunIsNotFound(const VerificationRun &run)
{
    // 127 is the exit status a shell gives when it can't find a command, so it settles the
    // question whatever the output says.
    if (run.exitCode == 127)
        return true;
    // Once an executable was resolved, the phrases below come from the program itself: a cat that
    // ran and exited 1 with "No such file or directory" missed its argument, not its command.
    if (!run.resolvedExecutable.isEmpty())
        return false;
    const QString output = run.output.toLower();
    return output.contains(QLatin1String("no such file or directory")) || output.contains(QLatin1String("command not found"));
}

QString CorvelModel::checkNotFoundGuidance(const QString &command, const std::optional<QString> &workspaceRoot,
                                           const std::optional<QString> &home) const
{
    const auto path = effectiveMusePath();
    if (path && !path->isEmpty()) {
        const ToolchainDiagnostics diagnostics = ToolchainDiscovery::diagnose(
                toolchainExeDir(), resolvedHome(home), toolchainUserDirs(home), workspaceRoot, ToolchainDiscovery::knownTools());
        return ToolchainDiscovery::commandNotFoundGuidance(command, diagnostics);
    }
    // Without a CLI path no diagnostics are made, so the answer is just the command's name and its
    // install hint.
    return QStringLiteral("'") + command + QStringLiteral("' was not found. ") + ToolchainDiscovery::installHint(command);
}

} // namespace corvel
