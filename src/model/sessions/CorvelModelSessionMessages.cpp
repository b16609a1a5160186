// Messages between agent CLI sessions: the inbox and a message for a session
// by id, each one run of `muse session-message`. Every text that comes from
// the child is redacted before it is shown; a child that never ends is
// stopped after sessionMessageTimeoutSeconds.

#include "model/CorvelModel.h"

#include "model/CorvelModelGate.h"

#include "agent/MCPAuthChild.h"
#include "agent/MCPAuthCommand.h"
#include "agent/MCPAuthError.h"
#include "agent/MCPHeadlessLogin.h"
#include "agent/RuntimeService.h"
#include "core/prefs/PreferenceStore.h"
#include "core/secrets/SecretReference.h"
#include "core/util/Clock.h"
#include "core/util/Text.h"
#include "model/review/ReviewErrors.h"
#include "model/team/TeamErrors.h"

#include <QtCore/QPointer>

#include <QCoro/QCoroFuture>

#include <algorithm>

namespace corvel {

namespace {

const QString sessionInboxTruncatedLine = QStringLiteral("\u2026(inbox truncated)");

std::chrono::steady_clock::time_point sessionMessageDeadline(double seconds)
{
    return Clock::system().monotonic()
           + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

bool isSessionTargetCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'.' || u == u'_'
           || u == u':' || u == u'-';
}

} // namespace

QString CorvelModel::sessionMessageTarget(const QString &target)
{
    const QString trimmed = text::trimmed(target);
    if (trimmed.isEmpty())
        throw SessionMessageRefusal::noTarget();
    // The id comes from scanned session logs and goes after "--target": one
    // that reads as an option, or holds anything a session id never does,
    // is refused before anything runs.
    if (trimmed.startsWith(QLatin1Char('-')) || !std::all_of(trimmed.begin(), trimmed.end(), isSessionTargetCharacter))
        throw SessionMessageRefusal::unsafeTarget();
    return trimmed;
}

QCoro::Task<QString> CorvelModel::cliInbox(std::optional<QString> museExecutable, double timeoutSeconds)
{
    const std::optional<QString> executable = chooseMuseExecutable(museExecutable);
    if (!executable)
        co_return QStringLiteral("Could not read inbox: muse not found.");
    const QPointer<CorvelModel> self(this);
    // Through the installed source, as every reader of outside output does.
    auto reading = secretRedaction()->redactionSnapshotWithEpoch();
    const std::optional<SecretRedactionSnapshot> snapshot = co_await std::move(reading);
    if (!self)
        co_return QString();
    if (!snapshot)
        co_return SafeRedactionError::unavailable().description();
    const auto redact = [pairs = snapshot->pairs](const QString &text) { return SecretReference::redacted(text, pairs); };
    const double timeout = timeoutSeconds;

    std::shared_ptr<MCPHeadlessLogin> session;
    try {
        const auto child = MCPAuthChild::spawn(*executable,
                                               { QStringLiteral("session-message"), QStringLiteral("list"),
                                                 QStringLiteral("--json") },
                                               MCPAuthCommand::childEnvironment(*executable), std::nullopt, true);
        session = MCPHeadlessLogin::create(child, false);
    } catch (const std::exception &error) {
        co_return QStringLiteral("Inbox unreadable: ") + redact(VudavUserMessage::describe(error));
    }
    // Listing needs no input: a CLI that waits on it sees its end at once.
    session->closeInput();
    const auto deadline = sessionMessageDeadline(timeout);
    const std::shared_ptr<LineStream> lines = session->lines(std::nullopt, timeout);

    QStringList kept;
    qint64 counted = 0;
    bool truncated = false;
    for (;;) {
        const QFuture<std::optional<QString>> next = lines->nextAsync();
        const std::optional<QString> line = co_await next;
        if (!line)
            break;
        if (truncated)
            continue;
        const qint64 cost = line->toUtf8().size() + 1;
        if (counted + cost > sessionInboxByteLimit) {
            kept.append(sessionInboxTruncatedLine);
            truncated = true;
            continue;
        }
        counted += cost;
        kept.append(*line);
    }
    std::exception_ptr failure;
    try {
        const QFuture<QString> finishing = session->finish(deadline);
        co_await finishing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_return QStringLiteral("Inbox unreadable: ") + redact(VudavUserMessage::describe(failure));
    if (kept.isEmpty())
        co_return QStringLiteral("(empty inbox)");
    co_return redact(kept.join(QLatin1Char('\n')));
}

QCoro::Task<QString> CorvelModel::sendSessionMessage(QString target, QString body, CommandOrigin origin, Uuid commandID,
                                                     std::optional<QString> museExecutable, double timeoutSeconds)
{
    const QString message = text::trimmed(body);
    if (message.isEmpty())
        co_return QString();
    const QString checkedTarget = sessionMessageTarget(target);
    const std::optional<QString> executable = chooseMuseExecutable(museExecutable);
    if (!executable)
        throw MCPAuthError::museNotFound();
    const QPointer<CorvelModel> self(this);
    // Through the installed source, as every reader of outside output does.
    auto reading = secretRedaction()->redactionSnapshotWithEpoch();
    const std::optional<SecretRedactionSnapshot> snapshot = co_await std::move(reading);
    if (!self)
        throw MCPAuthError::cancelled();
    if (!snapshot)
        throw SafeRedactionError::unavailable();
    const SecretPairs pairs = snapshot->pairs;
    const double timeout = timeoutSeconds;
    const QString exe = *executable;

    // The command record carries the target only; the message travels on
    // the child's standard input and nowhere else.
    auto pending = gated<QString>(
            action::SendSessionMessage{ checkedTarget }, origin, commandID,
            [exe, checkedTarget, message, pairs, timeout]() -> QCoro::Task<QString> {
                const auto child = MCPAuthChild::spawn(exe,
                                                       { QStringLiteral("session-message"), QStringLiteral("send"),
                                                         QStringLiteral("--target"), checkedTarget },
                                                       MCPAuthCommand::childEnvironment(exe), std::nullopt, true);
                const auto session = MCPHeadlessLogin::create(child, false);
                const auto deadline = sessionMessageDeadline(timeout);
                // The session keeps the last line itself; the stream is only
                // drained so the reader never waits on it.
                const std::shared_ptr<LineStream> lines = session->lines(std::nullopt, timeout);
                QString receipt;
                std::exception_ptr failure;
                try {
                    session->submit(message);
                    const QFuture<QString> finishing = session->finish(deadline);
                    receipt = co_await finishing;
                } catch (...) {
                    failure = std::current_exception();
                }
                if (failure) {
                    session->terminate();
                    throw SafeRedactionError::commandFailed(
                            SecretReference::redacted(VudavUserMessage::describe(failure), pairs));
                }
                co_return SecretReference::redacted(receipt, pairs);
            });
    co_return co_await pending;
}

} // namespace corvel
