/*
 * Runs the agent CLI's connector sign-in and sign-out and turns each result into a note on the
 * model. Sign-out is a single command run to its end, while sign-in reads the CLI's lines until it
 * prints an address and a prompt, then resumes when the user submits the redirect. Both share
 * per-connector state: the running set stops two commands overlapping, a shared flag carries
 * cancellation, and the session map keeps a login reachable between its steps. Saved credentials
 * must be read before a child starts or a redirect is sent, because its output is redacted with
 * them.
 */
#include "model/CorvelModelGate.h"

#include "agent/MCPAuthChild.h"
#include "agent/MCPAuthCommand.h"
#include "agent/MCPAuthError.h"
#include "agent/MCPHeadlessLogin.h"
#include "agent/RuntimeService.h"
#include "agent/StdinFrameWriter.h"
#include "core/secrets/SecretReference.h"
#include "core/prefs/PreferenceStore.h"
#include "model/CorvelModel.h"
#include "model/secrets/SecretErrors.h"

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>

namespace corvel {

namespace {

const QString kMcpOAuthClientIDs = QStringLiteral("corvel.mcpOAuthClientIDs");
const QString kMcpAuthMuseExecutable = QStringLiteral("corvel.museExecutable");
const QString mcpAuthHiddenOutput = QStringLiteral("Command output hidden because saved credentials could not be read.");

// The stored client ids, one entry per connector; entries that are not texts
// are dropped rather than losing the whole dictionary.
QMap<QString, QString> readConnectorClientIDs(const PreferenceStore &preferences, bool *wellFormed)
{
    QMap<QString, QString> ids;
    *wellFormed = true;
    const std::optional<Json> stored = preferences.value(kMcpOAuthClientIDs);
    if (!stored)
        return ids;
    if (!stored->is_object()) {
        *wellFormed = false;
        return ids;
    }
    // Good entries survive bad neighbours: a stored object with "a" as text and "b" as the number
    // 3 yields only "a" and sets wellFormed to false. A missing preference is different, giving an
    // empty map that still counts as well formed.
    for (auto it = stored->begin(); it != stored->end(); ++it) {
        if (it.value().is_string())
            ids.insert(QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>()));
        else
            *wellFormed = false;
    }
    return ids;
}

} // namespace

// The id is passed to the CLI as its own argument, so a leading hyphen would make it look like an
// option. Hyphens elsewhere are fine: "my-server" passes, while "-server", "my server" and an
// empty id are refused.
bool CorvelModel::isSafeConnectorArgument(const QString &id)
{
    if (id.isEmpty() || id.startsWith(QLatin1Char('-')))
        return false;
    // Walking code points rather than UTF-16 units keeps a character outside the basic plane
    // whole, so its two halves are not tested separately.
    for (char32_t c : id.toUcs4()) {
        if (QChar::isSpace(c) || MCPKeyRules::hasControlCharacter(QString::fromUcs4(&c, 1)))
            return false;
    }
    return true;
}

// Returns the first blank-separated piece that starts with a web scheme, or nothing. In "Open
// ADDRESS now", "Open" is cleared at the first blank and the address is returned at the second.
// The scheme must begin the piece, so an address glued behind a bracket is not found, and
// punctuation directly after one stays part of it.
std::optional<QString> CorvelModel::authorizationURL(const QString &line)
{
    // Any Unicode blank separates pieces: the CLI may print a non-breaking or
    // em space before the address.
    QString piece;
    const auto isAddress = [&piece] {
        return piece.startsWith(QStringLiteral("https://")) || piece.startsWith(QStringLiteral("http://"));
    };
    for (const QChar c : line) {
        if (!c.isSpace()) {
            piece.append(c);
            continue;
        }
        if (isAddress())
            return piece;
        piece.clear();
    }
    // The loop tests a piece only when it meets a blank, so an address that ends the line is
    // caught here.
    if (isAddress())
        return piece;
    return std::nullopt;
}

// Tries the caller's value, then the preference, then the resolver. Only an absent value moves on
// to the next source: an empty text given by the caller or stored in the preference ends the
// search, and the result is nothing.
std::optional<QString> CorvelModel::chooseMuseExecutable(const std::optional<QString> &given) const
{
    std::optional<QString> chosen = given;
    if (!chosen)
        chosen = m_preferences->string(kMcpAuthMuseExecutable);
    if (!chosen)
        chosen = RuntimeService::resolveExecutable();
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    return chosen;
}

std::optional<QString> CorvelModel::oauthClientID(const QString &id) const
{
    bool wellFormed = true;
    const QMap<QString, QString> ids = readConnectorClientIDs(*m_preferences, &wellFormed);
    const auto it = ids.constFind(id);
    return it == ids.cend() ? std::nullopt : std::optional(*it);
}

// Rewrites the whole dictionary with one entry changed. An absent or blank client id removes the
// entry, and other values are stored trimmed, so " abc " is kept as "abc" and a lookup does not
// return a blank id written here.
void CorvelModel::setOAuthClientID(const std::optional<QString> &clientID, const QString &id)
{
    bool wellFormed = true;
    QMap<QString, QString> ids = readConnectorClientIDs(*m_preferences, &wellFormed);
    const QString trimmed = clientID ? clientID->trimmed() : QString();
    if (trimmed.isEmpty())
        ids.remove(id);
    else
        ids.insert(id, trimmed);
    Json out = Json::object();
    for (auto it = ids.cbegin(); it != ids.cend(); ++it)
        out[it.key().toStdString()] = it.value().toStdString();
    m_preferences->setValue(kMcpOAuthClientIDs, out);
}

// --- Sign-out and other auth commands ---------------------------------------------------

QCoro::Task<CorvelModel::MCPAuthOutcome> CorvelModel::runMCPAuth(QString verb, QString id, CommandOrigin origin,
                                                                 Uuid commandID, std::optional<QString> museExecutable,
                                                                 bool restartRuntime)
{
    // The model can be destroyed while this coroutine is suspended, and the pointer then becomes
    // null. It has to be tested after each wait before a member is touched, and a new co_await
    // needs the same test.
    QPointer<CorvelModel> self(this);
    const QString title = verb == u"logout" ? QStringLiteral("Logout") : QStringLiteral("Login");
    const QString doneText = verb == u"logout" ? QStringLiteral("Logged out") : QStringLiteral("Logged in");
    const auto note = [this, &id](const QString &text) {
        modifyMcpAuthNote([&](TextMap &notes) { notes.insert(id, text); });
    };

    if (isQuitting())
        co_return MCPAuthOutcome::notConfirmed;
    if (!isSafeConnectorArgument(id)) {
        note(title + QStringLiteral(" refused: the connector name \u201c") + id
             + QStringLiteral("\u201d could be read as an option. Rename it in the Muse settings file."));
        co_return MCPAuthOutcome::notConfirmed;
    }
    // A terminated login whose child has not been cleaned up still belongs to this connector, so
    // sign-out is refused until a new login attempt has retried that cleanup.
    if (const auto it = m_mcpLoginSessions.constFind(id); it != m_mcpLoginSessions.cend()) {
        if ((*it)->isTerminated() && !(*it)->terminationCleanupComplete()) {
            note(QStringLiteral("Previous login is still stopping. Use Log in to retry cleanup before logging out."));
            co_return MCPAuthOutcome::notConfirmed;
        }
    }
    // No wait lies between this test and the insert into the running set below, so another
    // coroutine on the same thread cannot slip in and start a second command for the same id.
    if (mcpAuthRunning().contains(id))
        co_return MCPAuthOutcome::notConfirmed;
    const std::optional<QString> executable = chooseMuseExecutable(museExecutable);
    if (!executable) {
        note(QStringLiteral("Could not start ") + verb + QStringLiteral(": muse not found."));
        co_return MCPAuthOutcome::notConfirmed;
    }

    const std::shared_ptr<MCPAuthProc> holder = MCPAuthProc::create();
    // The flag is shared, not owned by the map: a cancel can set it and the map entry can be
    // replaced, yet this coroutine and its gated step still read the same value.
    const auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_mcpAuthHolders.insert(id, holder);
    m_mcpAuthCancelled.insert(id, cancelled);
    modifyMcpAuthRunning([&id](TextSet &running) { running.insert(id); });
    modifyMcpAuthNote([&id](TextMap &notes) { notes.remove(id); });

    MCPAuthOutcome outcome = MCPAuthOutcome::notConfirmed;
    bool finishedCommand = false;
    std::optional<SecretRedactionSnapshot> snapshot;
    std::exception_ptr failure;
    try {
        auto reading = redactionSnapshotWithEpoch();
        snapshot = co_await std::move(reading);
        if (!self)
            co_return MCPAuthOutcome::notConfirmed;
        if (*cancelled || isQuitting())
            throw MCPAuthError::cancelled();
        // Without the saved credentials the output could not be redacted, so the command is not
        // started at all.
        if (!snapshot)
            throw Error(secretTexts::unavailable);

        AppAction action = verb == u"logout" ? AppAction(action::LogoutMCPConnector{ id })
                                             : AppAction(action::LoginMCPConnector{ id });
        const MCPAuthCommand command{ *executable, { QStringLiteral("mcp"), verb, id },
                                      MCPAuthCommand::childEnvironment(*executable), snapshot->pairs };
        auto pending = gated<QString>(std::move(action), origin, commandID,
                                      [this, cancelled, holder, command]() -> QCoro::Task<QString> {
                                          // The flag is tested again here because a cancel or a
                                          // quit may have arrived between the first test and the
                                          // moment the gate runs this step.
                                          if (isQuitting() || *cancelled)
                                              throw MCPAuthError::cancelled();
                                          QFuture<QString> running = command.run(holder, 900);
                                          co_return co_await running;
                                      });
        const QString output = co_await pending;
        // Set as soon as the output arrives. A cancel seen later must not be reported as if the
        // command had never run.
        finishedCommand = true;
        if (!self)
            co_return MCPAuthOutcome::notConfirmed;
        auto redacting = redactExternalCommandResult(output, snapshot->pairs);
        const std::optional<QString> redacted = co_await std::move(redacting);
        if (!self)
            co_return MCPAuthOutcome::notConfirmed;
        if (*cancelled || isQuitting())
            throw MCPAuthError::cancelled();
        note(redacted ? doneText + QLatin1Char(' ') + id + QStringLiteral(": ") + *redacted
                      : doneText + QLatin1Char(' ') + id
                                + QStringLiteral("; output hidden because saved credentials could not be read."));
        invalidateMCPStartupReport();
        // The host is left alone while a turn is live or starting, and when no runtime is
        // connected. The sign-out still counts as confirmed in those cases.
        if (restartRuntime && runtimeConnected() && !liveTurnId() && !liveTurnStarting()) {
            auto restarting = restartHostFresh();
            co_await std::move(restarting);
            if (!self)
                co_return MCPAuthOutcome::notConfirmed;
        }
        // The restart is a wait too, so a cancel during it turns the outcome into notConfirmed
        // although the command itself has finished.
        if (*cancelled || isQuitting())
            throw MCPAuthError::cancelled();
        outcome = MCPAuthOutcome::confirmed;
    } catch (...) {
        // C++ does not allow co_await inside a catch handler, and redacting the failure text needs
        // one. The exception is therefore kept and examined after the handler ends.
        failure = std::current_exception();
    }
    if (failure) {
        bool wasCancelled = false;
        try {
            std::rethrow_exception(failure);
        } catch (const MCPAuthError &e) {
            wasCancelled = e == MCPAuthError::cancelled();
        } catch (...) {
        }
        if (!self)
            co_return MCPAuthOutcome::notConfirmed;
        // Three facts choose the note: a cancel before the output arrived reads as a plain cancel,
        // a cancel after it says that the command finished but the connector is still listed, and
        // a missing snapshot gives fixed text because there is nothing to redact the error with.
        if (wasCancelled && !finishedCommand) {
            note(title + QLatin1Char(' ') + id + QStringLiteral(" cancelled."));
        } else if (wasCancelled) {
            note(QStringLiteral("Muse ") + verb
                 + QStringLiteral(" command finished, but the connector change was cancelled. The connector is still "
                                  "listed. Retry Remove or choose Remove locally."));
        } else if (!snapshot) {
            note(title + QLatin1Char(' ') + id + QStringLiteral(" failed: ") + secretTexts::unavailable);
        } else {
            auto redacting = redactExternalCommandResult(VudavUserMessage::describe(failure), snapshot->pairs);
            const std::optional<QString> sentence = co_await std::move(redacting);
            if (!self)
                co_return MCPAuthOutcome::notConfirmed;
            note(title + QLatin1Char(' ') + id + QStringLiteral(" failed: ") + sentence.value_or(mcpAuthHiddenOutput));
        }
        outcome = MCPAuthOutcome::notConfirmed;
    }

    // A process still in the holder overrides even a successful result. The id then stays in the
    // running set and the holder stays in its map, so a new command for this connector is turned
    // away while a cancel can still reach the child.
    if (holder->process()) {
        note(title + QLatin1Char(' ') + id + QStringLiteral(" failed: a child process survived cleanup."));
        outcome = MCPAuthOutcome::notConfirmed;
    } else {
        modifyMcpAuthRunning([&id](TextSet &running) { running.remove(id); });
    }
    // Remove only the entry this call made. A cancel may have put its own marker under the same
    // id, and that one is still in use.
    if (m_mcpAuthCancelled.value(id) == cancelled)
        m_mcpAuthCancelled.remove(id);
    if (!holder->process() && m_mcpAuthHolders.value(id) == holder)
        m_mcpAuthHolders.remove(id);
    co_return outcome;
}

// Asks for the host restart and drops the outcome, so the connector's note is the only report of
// how the sign-out went.
QCoro::Task<void> CorvelModel::logoutConnector(QString id, CommandOrigin origin, Uuid commandID,
                                               std::optional<QString> museExecutable)
{
    auto running = runMCPAuth(QStringLiteral("logout"), id, origin, commandID, museExecutable, true);
    co_await std::move(running);
}



// Stops every login and command, and returns true only if all their process trees are gone; with
// nothing running it returns true. The quitting flag comes first so that no new child starts
// meanwhile. The sessions and holders are copied because their maps can change during the waits.
QCoro::Task<bool> CorvelModel::cancelAllMCPAuth()
{
    setIsQuitting(true);
    const QList<std::shared_ptr<MCPHeadlessLogin>> sessions = m_mcpLoginSessions.values();
    const QList<std::shared_ptr<MCPAuthProc>> holders = m_mcpAuthHolders.values();
    for (const auto &session : sessions)
        session->terminate();
    for (const auto &holder : holders)
        holder->cancel();
    for (const auto &flag : m_mcpAuthCancelled)
        *flag = true;
    // Every stop was requested above and every wait is created here before the first is awaited,
    // so the cleanups can overlap. The loop below awaits all of them even after one has reported
    // failure.
    QList<QFuture<bool>> waits;
    for (const auto &session : sessions)
        waits.append(session->terminateTreeAndWait());
    for (const auto &holder : holders)
        waits.append(holder->finishCleanup());
    bool allGone = true;
    for (QFuture<bool> &wait : waits) {
        const bool gone = co_await wait;
        allGone = allGone && gone;
    }
    co_return allGone;
}

} // namespace corvel

// --- Sign-in through the agent CLI ---------------------------------------------------------

namespace corvel {

namespace {

// True between the request to stop and the end of the cleanup. A null session gives false, so
// callers can pass a map lookup directly.
bool mcpLoginIsStopping(const std::shared_ptr<MCPHeadlessLogin> &session)
{
    return session && session->isTerminated() && !session->terminationCleanupComplete();
}

// The CLI reads the redirect as one line: a break or control character inside
// a paste would hand it a second line it never asked for.
bool redirectSpansLines(const QString &trimmed)
{
    // Callers trim first, so the newline that often ends a paste does no harm; "ab" and "cd" split
    // by a newline or a tab are refused.
    for (char32_t c : trimmed.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            return true;
    }
    return false;
}

} // namespace

// Ends a login as far as its cleanup allows. The address and any waiting paste go at once. While a
// tracked cancel is pending, the rest is left to finishLoginCleanup. A session that is still
// stopping stays in the map but leaves the running set, which is what lets the next login find it
// and retry the cleanup.
void CorvelModel::clearLoginState(const QString &id)
{
    modifyMcpLoginURL([&id](TextMap &urls) { urls.remove(id); });
    m_mcpLoginsBeforePrompt.remove(id);
    const std::shared_ptr<MCPHeadlessLogin> session = m_mcpLoginSessions.value(id);
    if (session && session->trackedCleanupPending())
        return;
    m_mcpAuthCancelled.remove(id);
    if (!mcpLoginIsStopping(session))
        m_mcpLoginSessions.remove(id);
    modifyMcpAuthRunning([&id](TextSet &running) { running.remove(id); });
}

QCoro::Task<void> CorvelModel::loginConnector(QString id, CommandOrigin origin, Uuid commandID,
                                              std::optional<QString> museExecutable)
{
    QPointer<CorvelModel> self(this);
    const auto note = [this, &id](const QString &text) {
        modifyMcpAuthNote([&](TextMap &notes) { notes.insert(id, text); });
    };
    if (isQuitting())
        co_return;
    if (!isSafeConnectorArgument(id)) {
        note(QStringLiteral("Login refused: the connector name \u201c") + id
             + QStringLiteral("\u201d could be read as an option. Rename it in the Muse settings file."));
        co_return;
    }
    // An earlier login left a child behind, so this attempt first retries its cleanup. The id sits
    // in the running set during the wait to hold off a second attempt; success clears it again,
    // and the login then goes on as usual.
    if (const std::shared_ptr<MCPHeadlessLogin> stale = m_mcpLoginSessions.value(id); mcpLoginIsStopping(stale)) {
        if (mcpAuthRunning().contains(id))
            co_return;
        modifyMcpAuthRunning([&id](TextSet &running) { running.insert(id); });
        QFuture<bool> stopping = stale->terminateTreeAndWait();
        const bool stopped = co_await stopping;
        if (!self || m_mcpLoginSessions.value(id) != stale)
            co_return;
        if (stopped) {
            clearLoginState(id);
        } else {
            // With a tracked cancel pending, finishLoginCleanup will release the id, so it is
            // released here only when no such cleanup is under way.
            if (!stale->trackedCleanupPending())
                modifyMcpAuthRunning([&id](TextSet &running) { running.remove(id); });
            note(QStringLiteral("Previous login could not stop a child process. Try Log in again to retry cleanup."));
            co_return;
        }
    }
    if (mcpAuthRunning().contains(id))
        co_return;
    const std::optional<QString> executable = chooseMuseExecutable(museExecutable);
    if (!executable) {
        note(QStringLiteral("Could not start login: muse not found."));
        co_return;
    }
    const std::optional<QString> clientID = oauthClientID(id);
    modifyMcpAuthRunning([&id](TextSet &running) { running.insert(id); });
    modifyMcpAuthNote([&id](TextMap &notes) { notes.remove(id); });
    modifyMcpLoginURL([&id](TextMap &urls) { urls.remove(id); });
    const auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_mcpAuthCancelled.insert(id, cancelled);

    std::optional<SecretRedactionSnapshot> snapshot;
    std::shared_ptr<MCPHeadlessLogin> session;
    std::exception_ptr failure;
    bool finishing = false;
    try {
        auto reading = redactionSnapshotWithEpoch();
        snapshot = co_await std::move(reading);
        if (!self)
            co_return;
        if (*cancelled || isQuitting())
            throw MCPAuthError::cancelled();
        if (!snapshot)
            throw Error(secretTexts::unavailable);

        QStringList arguments = { QStringLiteral("mcp"), QStringLiteral("login"), id, QStringLiteral("--headless") };
        if (clientID && !clientID->isEmpty())
            arguments << QStringLiteral("--oauth-client-id") << *clientID;
        const QString exe = *executable;
        auto pending = gated<std::shared_ptr<MCPHeadlessLogin>>(
                action::LoginMCPConnector{ id }, origin, commandID,
                [this, cancelled, exe, arguments]() -> QCoro::Task<std::shared_ptr<MCPHeadlessLogin>> {
                    if (isQuitting() || *cancelled)
                        throw MCPAuthError::cancelled();
                    const auto child = MCPAuthChild::spawn(exe, arguments, MCPAuthCommand::childEnvironment(exe),
                                                           std::nullopt, true);
                    auto created = MCPHeadlessLogin::create(child, true);
                    // On POSIX systems, writing to a pipe whose reader has exited raises SIGPIPE,
                    // which by default ends the whole process. Once it is ignored, the write
                    // returns an error instead.
                    ignoreSIGPIPE();
                    co_return created;
                });
        session = co_await pending;
        if (!self)
            co_return;
        // The last line is shortened before any note shows it: a saved value
        // the cut goes through would no longer be found whole afterwards.
        session->setHiddenValues(snapshot->pairs);
        m_mcpLoginSessions.insert(id, session);
        // While this entry exists, submitLoginRedirect parks a paste here instead of sending it,
        // because the CLI has not asked for it yet.
        m_mcpLoginsBeforePrompt.insert(id, { session, std::nullopt });
        const std::shared_ptr<LineStream> stream = session->lines(30.0, std::nullopt);
        bool promptSeen = false;
        while (true) {
            QFuture<std::optional<QString>> nextLine = stream->nextAsync();
            const std::optional<QString> line = co_await nextLine;
            if (!self)
                co_return;
            // Reading stops when the output ends, when this login is cancelled, or when another
            // session has taken its place under the id.
            if (!line || *cancelled || m_mcpLoginSessions.value(id) != session)
                break;
            if (!mcpLoginURL().contains(id)) {
                if (const std::optional<QString> url = authorizationURL(*line)) {
                    // If redacting changes the address, it contains a saved value and is not
                    // shown. Nothing is stored in that case, so an address on a later line can
                    // still be picked up.
                    if (SecretReference::redacted(*url, snapshot->pairs) != *url)
                        note(QStringLiteral("Authorization URL hidden because it contained a saved credential."));
                    else
                        modifyMcpLoginURL([&](TextMap &urls) { urls.insert(id, *url); });
                }
            }
            // The prompt ends this coroutine's part. The session stays in its map and the id stays
            // in the running set until submitLoginRedirect or a cancel finishes the login.
            if (line->contains(QStringLiteral("paste the final localhost redirect"), Qt::CaseInsensitive)) {
                session->confirmPrompt();
                promptSeen = true;
                break;
            }
        }
        std::optional<QString> pastedEarly;
        if (const auto waiting = m_mcpLoginsBeforePrompt.constFind(id);
            waiting != m_mcpLoginsBeforePrompt.cend() && waiting->session == session) {
            pastedEarly = waiting->redirect;
            m_mcpLoginsBeforePrompt.erase(waiting);
        }
        if (m_mcpLoginSessions.value(id) != session)
            co_return;
        // submitLoginRedirect ignores a paste while a flag exists for the id, so this login's flag
        // must go before the user, or the parked paste below, can submit. A marker placed by a
        // cancel is left in place.
        if (!session->trackedCleanupPending() && m_mcpAuthCancelled.value(id) == cancelled)
            m_mcpAuthCancelled.remove(id);
        if (promptSeen) {
            if (pastedEarly)
                startViewWork(submitLoginRedirect(id, *pastedEarly));
            co_return;
        }
        // No prompt came, so the CLI is ending without a redirect. From here on a failure is
        // reported only while this session is still the current one.
        finishing = true;
        QFuture<QString> finished = session->finish();
        const QString output = co_await finished;
        if (!self)
            co_return;
        auto redacting = redactExternalCommandResult(output, snapshot->pairs);
        const std::optional<QString> redacted = co_await std::move(redacting);
        if (!self)
            co_return;
        if (m_mcpLoginSessions.value(id) == session && !mcpLoginIsStopping(session)) {
            note(redacted ? QStringLiteral("Login ") + id + QStringLiteral(": ") + *redacted
                          : QStringLiteral("Login ") + id
                                    + QStringLiteral(" finished; output hidden because saved credentials could not be read."));
            clearLoginState(id);
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    if (!self)
        co_return;
    if (finishing && m_mcpLoginSessions.value(id) != session)
        co_return;
    bool wasCancelled = false;
    try {
        std::rethrow_exception(failure);
    } catch (const MCPAuthError &e) {
        wasCancelled = e == MCPAuthError::cancelled();
    } catch (...) {
    }
    const std::shared_ptr<MCPHeadlessLogin> current = m_mcpLoginSessions.value(id);
    if (wasCancelled) {
        // cancelMCPAuth has already written the note, and its tracked cleanup will clear the
        // state.
        if (current && current->trackedCleanupPending())
            co_return;
        note(QStringLiteral("Login ") + id + QStringLiteral(" cancelled."));
        clearLoginState(id);
        co_return;
    }
    // Waiting for the child tree here gives clearLoginState a finished session it can drop. If the
    // tree is still not gone, no failure note is written and the session is kept for a retry.
    if (mcpLoginIsStopping(current) && !current->trackedCleanupPending()) {
        QFuture<bool> stopping = current->terminateTreeAndWait();
        co_await stopping;
        if (!self)
            co_return;
    }
    if (mcpAuthRunning().contains(id) && !mcpLoginIsStopping(m_mcpLoginSessions.value(id))) {
        if (!snapshot) {
            note(QStringLiteral("Login ") + id + QStringLiteral(" failed: ") + secretTexts::unavailable);
        } else {
            auto redacting = redactExternalCommandResult(VudavUserMessage::describe(failure), snapshot->pairs);
            const std::optional<QString> sentence = co_await std::move(redacting);
            if (!self)
                co_return;
            note(QStringLiteral("Login ") + id + QStringLiteral(" failed: ") + sentence.value_or(mcpAuthHiddenOutput));
        }
    }
    if (const auto now = m_mcpLoginSessions.value(id); now && now->trackedCleanupPending())
        co_return;
    clearLoginState(id);
}

QCoro::Task<void> CorvelModel::submitLoginRedirect(QString id, QString redirect)
{
    QPointer<CorvelModel> self(this);
    const auto note = [this, &id](const QString &text) {
        modifyMcpAuthNote([&](TextMap &notes) { notes.insert(id, text); });
    };
    if (isQuitting())
        co_return;
    const std::shared_ptr<MCPHeadlessLogin> session = m_mcpLoginSessions.value(id);
    if (!session)
        co_return;
    if (mcpLoginIsStopping(session)) {
        note(QStringLiteral("Previous login is still stopping. Use Log in to retry cleanup."));
        co_return;
    }
    // Before the prompt the paste is only stored, and loginConnector submits it once the prompt
    // appears. A later paste replaces an earlier one, while a blank one leaves it untouched.
    if (const auto waiting = m_mcpLoginsBeforePrompt.find(id);
        waiting != m_mcpLoginsBeforePrompt.end() && waiting->session == session) {
        // The field was emptied when this was taken: were it dropped, the
        // paste would be lost without a word.
        if (!redirect.trimmed().isEmpty())
            waiting->redirect = redirect;
        co_return;
    }
    // A flag under this id means that a submit is already in progress or a cancel is being cleaned
    // up, so a second press of Submit does nothing.
    if (m_mcpAuthCancelled.contains(id) || redirect.trimmed().isEmpty())
        co_return;
    if (redirectSpansLines(redirect.trimmed())) {
        note(QStringLiteral("The pasted redirect has a line break or control character inside. Paste it as one line, "
                            "then Submit."));
        co_return;
    }
    modifyMcpAuthRunning([&id](TextSet &running) { running.insert(id); });
    const auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_mcpAuthCancelled.insert(id, cancelled);

    auto reading = redactionSnapshotWithEpoch();
    const std::optional<SecretRedactionSnapshot> snapshot = co_await std::move(reading);
    if (!self)
        co_return;
    // Whoever cancelled or replaced the session also clears its state, so nothing is tidied here.
    if (*cancelled || m_mcpLoginSessions.value(id) != session || mcpLoginIsStopping(session))
        co_return;
    if (!snapshot) {
        note(QStringLiteral("Saved credentials could not be read. Retry Submit or Cancel."));
        // Removing the flag lets the user submit again. The session is untouched and still waits
        // for its redirect.
        m_mcpAuthCancelled.remove(id);
        co_return;
    }
    std::exception_ptr failure;
    QString output;
    try {
        session->submit(redirect);
        QFuture<QString> finished = session->finish();
        output = co_await finished;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        auto redacting = redactExternalCommandResult(output, snapshot->pairs);
        const std::optional<QString> redacted = co_await std::move(redacting);
        if (!self || *cancelled)
            co_return;
        if (m_mcpLoginSessions.value(id) != session || mcpLoginIsStopping(session))
            co_return;
        // The command's output is not shown even when it could be redacted; the redaction result
        // only selects which sentence appears.
        note(redacted ? QStringLiteral("Login command finished; verify connector access with a test request.")
                      : QStringLiteral("Login ") + id
                                + QStringLiteral(" finished; output hidden because saved credentials could not be read."));
        invalidateMCPStartupReport();
        if (runtimeConnected() && !liveTurnId() && !liveTurnStarting()) {
            auto restarting = restartHostFresh();
            co_await std::move(restarting);
            if (!self)
                co_return;
        }
        // The state is cleared after the restart, so the connector counts as running until then.
        // The session is compared again because it may have been replaced during that wait.
        if (m_mcpLoginSessions.value(id) == session)
            clearLoginState(id);
        co_return;
    }
    std::optional<MCPAuthError> authError;
    try {
        std::rethrow_exception(failure);
    } catch (const MCPAuthError &e) {
        authError = e;
    } catch (...) {
    }
    if (authError && *authError == MCPAuthError::cancelled()) {
        note(QStringLiteral("Login ") + id + QStringLiteral(" cancelled."));
    } else if (mcpAuthRunning().contains(id) && m_mcpLoginSessions.value(id) == session && !mcpLoginIsStopping(session)) {
        // An exit is reported with its number, for example "Muse exited with status 2. Retry
        // login." Other failures get a fixed sentence, and the exception's own text is not shown.
        const QString reason = authError && authError->kind() == MCPAuthError::Kind::Exited
                ? QStringLiteral("Muse exited with status ") + QString::number(authError->status())
                        + QStringLiteral(". Retry login.")
                : QStringLiteral("Retry login or cancel the pending session.");
        note(QStringLiteral("Login ") + id + QStringLiteral(" failed: ") + reason);
    }
    if (m_mcpLoginSessions.value(id) == session)
        clearLoginState(id);
}

namespace {

// The cancel's clean-up of one sign-in session: it reports the cancel's end.
QCoro::Task<void> finishCancelledLogin(QPointer<CorvelModel> model, std::shared_ptr<MCPHeadlessLogin> session, QString id,
                                       std::shared_ptr<std::atomic<bool>> marker)
{
    QFuture<bool> stopping = session->terminateTreeAndWait();
    const bool stopped = co_await stopping;
    if (!model)
        co_return;
    model->finishLoginCleanup(session, id, stopped, marker);
}

} // namespace

// Does nothing if another session now holds the id. The pending mark must be lowered before
// clearLoginState, which would otherwise return early and leave the connector marked as running.
void CorvelModel::finishLoginCleanup(const std::shared_ptr<MCPHeadlessLogin> &session, const QString &id, bool stopped,
                                     const std::shared_ptr<std::atomic<bool>> &marker)
{
    if (m_mcpLoginSessions.value(id) != session)
        return;
    session->setTrackedCleanupPending(false);
    if (m_mcpAuthCancelled.value(id) == marker)
        m_mcpAuthCancelled.remove(id);
    if (!stopped)
        modifyMcpAuthNote([&](TextMap &notes) {
            notes.insert(id, QStringLiteral("Login ") + id
                                     + QStringLiteral(" could not stop a child process. Try Log in again to retry cleanup."));
        });
    clearLoginState(id);
}

// Cancels whatever runs for the id. A plain command only needs its holder cancelled and its flag
// set, and runMCPAuth tidies up after itself. A login also needs its process tree stopped, which
// goes on in a detached task after this returns.
void CorvelModel::cancelMCPAuth(const QString &id)
{
    const std::shared_ptr<MCPHeadlessLogin> session = m_mcpLoginSessions.value(id);
    if (session) {
        // The marker of an earlier cancel is still in place, so its cleanup is under way and a
        // second one is not started.
        if (mcpLoginIsStopping(session) && m_mcpAuthCancelled.contains(id))
            return;
        session->terminate();
    }
    if (const auto holder = m_mcpAuthHolders.value(id))
        holder->cancel();
    // The flag must be set before the marker replaces it in the map below, since the waiting
    // coroutine watches this object and not the map.
    if (const auto flag = m_mcpAuthCancelled.value(id))
        *flag = true;
    if (!session)
        return;
    session->setTrackedCleanupPending(true);
    modifyMcpAuthNote([&](TextMap &notes) { notes.insert(id, QStringLiteral("Login ") + id + QStringLiteral(" cancelled.")); });
    modifyMcpLoginURL([&id](TextMap &urls) { urls.remove(id); });
    const auto marker = std::make_shared<std::atomic<bool>>(false);
    // The fresh marker makes submitLoginRedirect ignore pastes during the cleanup, and its
    // identity lets finishLoginCleanup remove exactly this entry.
    m_mcpAuthCancelled.insert(id, marker);
    m_detachedTasks.start(finishCancelledLogin(QPointer<CorvelModel>(this), session, id, marker));
}

} // namespace corvel
