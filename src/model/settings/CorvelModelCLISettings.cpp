// Which agent CLI the model uses, how its version line is judged, the
// one-line connection status and the version gate before a turn.

#include "model/CorvelModel.h"

#include "agent/MCPAuthCommand.h"
#include "agent/RuntimeService.h"
#include "core/cli/MuseCLIVersion.h"
#include "core/prefs/PreferenceStore.h"
#include "core/util/Text.h"
#include "model/VudavUserMessage.h"
#include "model/live/LiveTurnError.h"

#include <QCoro/QCoroFuture>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>

#include <sys/stat.h>

namespace corvel {

namespace {

const QString kCliMuseExecutable = QStringLiteral("corvel.museExecutable");
const QString kCliLiveTurnDone = QStringLiteral("corvel.liveTurnDone");

// An optional sign and one or more ASCII digits, within 64 bits.
std::optional<qint64> cliVersionPiece(const QString &piece)
{
    qsizetype i = 0;
    if (piece.startsWith(QLatin1Char('+')) || piece.startsWith(QLatin1Char('-')))
        i = 1;
    if (i >= piece.size())
        return std::nullopt;
    for (qsizetype k = i; k < piece.size(); ++k)
        if (piece[k] < QLatin1Char('0') || piece[k] > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const qint64 value = piece.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// Trims spaces, tabs and line breaks from both ends.
QString trimmedSetting(const QString &text)
{
    qsizetype begin = 0, end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'); };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Device, inode, size and modification time of the file at path, as text;
// empty when it cannot be read.
QString cliFileStamp(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QStringLiteral("%1:%2:%3:%4.%5")
            .arg(quint64(st.st_dev))
            .arg(quint64(st.st_ino))
            .arg(qint64(st.st_size))
            .arg(qint64(st.st_mtim.tv_sec))
            .arg(qint64(st.st_mtim.tv_nsec));
}

} // namespace

std::optional<CorvelModel::CLIVersionNumber> CorvelModel::parseCLIVersion(const QString &line)
{
    QStringList tokens;
    QString current;
    for (const QChar c : line) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('(') || c == QLatin1Char(')')) {
            if (!current.isEmpty())
                tokens.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        tokens.append(current);
    for (const QString &token : tokens) {
        const QStringList pieces = token.split(QLatin1Char('.'), Qt::SkipEmptyParts);
        if (pieces.size() != 3)
            continue;
        const auto major = cliVersionPiece(pieces[0]);
        const auto minor = cliVersionPiece(pieces[1]);
        const auto patch = cliVersionPiece(pieces[2]);
        if (major && minor && patch)
            return CLIVersionNumber{ *major, *minor, *patch };
    }
    return std::nullopt;
}

CLIVersionCheck CorvelModel::checkCLIVersion(const QString &line)
{
    const auto parsed = parseCLIVersion(line);
    if (!parsed)
        return CLIVersionCheck::unreadable(line.isEmpty() ? QStringLiteral("empty version output") : line);
    const QString version = QStringLiteral("%1.%2.%3").arg(parsed->major).arg(parsed->minor).arg(parsed->patch);
    if (*parsed >= newestVerifiedCLI)
        return CLIVersionCheck::current(version);
    const bool supported = std::pair(parsed->major, parsed->minor) >= oldestSupportedCLI;
    return CLIVersionCheck::older(version, supported);
}

std::optional<QString> CorvelModel::effectiveMusePath() const
{
    const auto stored = m_preferences->string(kCliMuseExecutable);
    if (stored && !stored->isEmpty())
        return stored;
    return RuntimeService::resolveExecutable();
}

std::optional<QString> CorvelModel::museExecutableInUse() const
{
    return m_runtimeHostExecutable ? m_runtimeHostExecutable : effectiveMusePath();
}

std::optional<QString> CorvelModel::detectedMusePath()
{
    return RuntimeService::resolveExecutable();
}

QString CorvelModel::connectionStatusLine() const
{
    const auto path = effectiveMusePath();
    if (runtimeConnected()) {
        if (const auto &line = cliVersionLine()) {
            const CLIVersionCheck check = checkCLIVersion(*line);
            if (check.kind == CLIVersionCheck::Kind::current)
                return QStringLiteral("Live — muse ") + check.version;
        }
        if (path)
            return QStringLiteral("Live — ") + QFileInfo(*path).fileName();
        return QStringLiteral("Live — muse");
    }
    if (runtimeSuspendedForIdle())
        return QStringLiteral("Muse sleeping to save battery — send a message to reconnect");
    if (!path)
        return QStringLiteral("Offline — Dora VEZ not found");
    const ProviderAuthState &signIn = providerAuth();
    if (!signIn.loggedIn && signIn.unreadableCause)
        return QStringLiteral("Offline — sign-in unknown (credential file unreadable)");
    if (!signIn.loggedIn)
        return QStringLiteral("Offline — not signed in");
    if (!projects().isEmpty())
        return QStringLiteral("Offline — send a message to connect");
    return QStringLiteral("Offline — no project yet");
}

bool CorvelModel::promisesConnectOnSend() const
{
    if (runtimeConnected() || !effectiveMusePath())
        return false;
    return providerAuth().loggedIn && !projects().isEmpty();
}

QCoro::Task<bool> CorvelModel::connectIfPromised()
{
    if (!promisesConnectOnSend() || runtimeConnecting())
        co_return false;
    auto connecting = refreshRuntimeModels();
    co_await std::move(connecting);
    co_return true;
}

bool CorvelModel::hasCompletedLiveTurn() const
{
    return m_preferences->boolValue(kCliLiveTurnDone);
}

void CorvelModel::setHasCompletedLiveTurn(bool value)
{
    m_preferences->setBool(kCliLiveTurnDone, value);
}

std::optional<QString> CorvelModel::saveMuseExecutableOverride(const std::optional<QString> &path)
{
    const QString trimmed = path ? trimmedSetting(*path) : QString();
    if (trimmed.isEmpty()) {
        m_preferences->remove(kCliMuseExecutable);
        return std::nullopt;
    }
    if (!isExecutableFile(trimmed))
        return QStringLiteral("Not an executable file: ") + trimmed;
    // Kept as the file that was checked: a relative path would be started
    // from each child's own working folder, a project's among them, and run
    // whatever of that name lies there.
    m_preferences->setString(kCliMuseExecutable, QFileInfo(trimmed).absoluteFilePath());
    return std::nullopt;
}

QCoro::Task<QString> CorvelModel::testMuseExecutable(QString path)
{
    const QString trimmed = trimmedSetting(path);
    if (trimmed.isEmpty())
        co_return QStringLiteral("Enter a path first.");
    if (!isExecutableFile(trimmed))
        co_return QStringLiteral("Not an executable file: ") + trimmed;
    // The snapshot is taken before anything runs: without one nothing runs.
    auto snapshotTask = redactionSnapshot();
    const std::optional<QList<NamedSecret>> snapshot = co_await std::move(snapshotTask);
    if (!snapshot)
        co_return QStringLiteral("Saved credentials could not be read for redaction. Unlock the keyring and try again.");
    MCPAuthCommand command{ trimmed, { QStringLiteral("--version") }, MCPAuthCommand::childEnvironment(trimmed) };
    try {
        const QFuture<QString> run = command.run(nullptr, cliProbeTimeoutSeconds);
        const QString output = co_await run;
        co_return SecretReference::redacted(output, *snapshot);
    } catch (...) {
        co_return SecretReference::redacted(QStringLiteral("Failed: ") + VudavUserMessage::describe(std::current_exception()),
                                            *snapshot);
    }
}

bool CorvelModel::recallLiveCLIVersionLine()
{
    const std::optional<QString> executable = museExecutableInUse();
    if (!executable)
        return true;
    const QString path = *executable;
    if (!cliVersionCache().contains(path))
        return false;
    const auto answer = m_cliVersionAnswers.constFind(path);
    if (answer == m_cliVersionAnswers.cend() || !answer->line)
        return true;
    if (answer->stamp != cliFileStamp(path)) {
        // Another build at the same path: its version is not the one shown.
        m_cliVersionAnswers.erase(answer);
        modifyCliVersionCache([&](CLIVersionCache &cache) { cache.remove(path); });
        return false;
    }
    setCliVersionLine(*answer->line);
    return true;
}

QCoro::Task<void> CorvelModel::verifyLiveCLI()
{
    const std::optional<QString> executable = museExecutableInUse();
    if (!executable)
        co_return;
    const QString path = *executable;

    // An unreadable verdict holds only while the file is the one that gave
    // it: a CLI fixed or replaced outside Corvel is asked again.
    if (cliVersionCache().contains(path) && cliVersionCache().value(path).kind == CLIVersionCheck::Kind::unreadable
        && m_cliVersionAnswers.value(path).stamp != cliFileStamp(path)) {
        modifyCliVersionCache([&](CLIVersionCache &cache) { cache.remove(path); });
        m_cliVersionAnswers.remove(path);
    }

    std::optional<CLIVersionCheck> verdict;
    if (cliVersionCache().contains(path)) {
        verdict = cliVersionCache().value(path);
    } else {
        const QString stamp = cliFileStamp(path);
        MCPAuthCommand command{ path, { QStringLiteral("--version") }, MCPAuthCommand::childEnvironment(path) };
        QString output;
        // The check also runs unawaited when the host goes live, so the
        // model may be gone by the time the CLI answers.
        const QPointer<CorvelModel> alive(this);
        // One run per executable at a time: a check made while another is
        // still waiting for the same CLI (a host that went live again, a
        // turn started meanwhile) shares its answer.
        const quint64 epoch = m_cliVersionEpoch;
        QFuture<QString> run;
        if (const auto running = m_cliVersionRuns.constFind(path); running != m_cliVersionRuns.cend()) {
            run = *running;
        } else {
            run = command.run(nullptr, cliVersionTimeoutSeconds);
            m_cliVersionRuns.insert(path, run);
        }
        const auto settled = [&] {
            if (alive && m_cliVersionRuns.contains(path) && m_cliVersionRuns.value(path).isFinished())
                m_cliVersionRuns.remove(path);
        };
        try {
            output = co_await run;
        } catch (...) {
            settled();
            // The turn goes ahead unchecked; the next one asks again.
            co_return;
        }
        if (!alive)
            co_return;
        settled();
        // An update replaced the build while it answered: the answer is the
        // old one's, and the next check asks the new one.
        if (epoch != m_cliVersionEpoch)
            co_return;
        verdict = checkCLIVersion(output);
        modifyCliVersionCache([&](CLIVersionCache &cache) { cache.insert(path, *verdict); });
        if (verdict->kind == CLIVersionCheck::Kind::unreadable) {
            m_cliVersionAnswers.insert(path, { stamp, std::nullopt });
        } else {
            m_cliVersionAnswers.insert(path, { stamp, output });
            setCliVersionLine(output);
        }
        // The build the CLI named, not only the three numbers the support
        // window judges by: diagnostics and the review sidebar show it.
        if (const auto named = MuseCLIVersion::parseVersionLine(output))
            modifyMuseResolvedVersions([&](TextMap &versions) { versions.insert(path, named->text()); });
    }

    switch (verdict->kind) {
    case CLIVersionCheck::Kind::current:
        co_return;
    case CLIVersionCheck::Kind::older: {
        if (warnedOlderCLI().contains(verdict->version))
            co_return;
        modifyWarnedOlderCLI([&](TextSet &warned) { warned.insert(verdict->version); });
        setChatNotice(QStringLiteral("muse ") + verdict->version
                      + (verdict->supported
                                 ? QStringLiteral(" is supported but not newest — update recommended (Settings → Setup).")
                                 : QStringLiteral(" is older than the supported window — turns run but may break; update strongly recommended.")));
        co_return;
    }
    case CLIVersionCheck::Kind::unreadable:
        throw LiveTurnError(LiveTurnError::Kind::unverifiedCLI,
                            QStringLiteral("CLI version unreadable (") + text::graphemePrefix(verdict->detail, 200)
                                    + QStringLiteral(") — verify in Settings → Setup."));
    }
}

} // namespace corvel
