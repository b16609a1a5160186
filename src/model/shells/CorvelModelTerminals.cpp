#include "model/CorvelModel.h"

#include "agent/RuntimeService.h"
#include "agent/ToolchainDiscovery.h"
#include "core/secrets/SecretTextRedactor.h"
#include "model/shells/ProjectTerminalSession.h"

#include <QtCore/QPointer>

namespace corvel {

std::shared_ptr<ProjectTerminalSession> CorvelModel::terminalSession(const ProjectRecord &project)
{
    // A closed session is handed out while its shell stops, so its last
    // output stays on show; once stopped, a new one takes its place even
    // before the wait for that stop has removed it.
    // A session made for the folder the project had before it was located
    // elsewhere stays only while its shell runs (its working folder went with
    // the folder); once ended it is replaced, as whatever now stands at the old
    // path is not the project.
    if (const auto existing = m_terminalSessions.value(project.id); existing) {
        const bool sameFolder = existing->root() == project.canonicalRoot;
        if ((sameFolder && !existing->isClosed()) || existing->hasActiveWriter())
            return existing;
        if (!sameFolder)
            existing->close();
    }
    auto session = std::make_shared<ProjectTerminalSession>(project.id, project.canonicalRoot);
    QPointer<CorvelModel> model(this);
    const ProjectID id = project.id;
    const std::weak_ptr<ProjectTerminalSession> weakSession = session;
    session->operationAllowed = [model, id, weakSession] {
        if (!model)
            return false;
        if (model->isQuitting() || model->projectRemovalRecoveryPending() || model->goalAcceptanceInFlight()
            || model->checkpointRestoring() || model->projectsBeingRemoved().value(id) > 0)
            return false;
        for (const ProjectRecord &p : model->projects())
            if (p.id == id) {
                const auto self = weakSession.lock();
                return self && (p.canonicalRoot == self->root() || self->isRunning());
            }
        return false;
    };
    // The panel shown while the project may not be touched asked for a
    // shell, and is not asked again when that ends: at launch the window
    // shows before its reload has ended.
    for (auto changed : { &CorvelModel::projectRemovalRecoveryPendingChanged, &CorvelModel::goalAcceptanceInFlightChanged,
                          &CorvelModel::checkpointRestoringChanged })
        connect(this, changed, session.get(), &ProjectTerminalSession::startIfHeldBack, Qt::QueuedConnection);
    session->setToolchainUserDirs(
            ToolchainDiscovery::sanitizeUserDirs(toolchainExtraDirsRaw(), RuntimeService::effectiveHome()));
    // The pairs in memory now, connector credentials after them; none while
    // the cache is empty, so the shell holds its output instead.
    const auto pairsNow = [model]() -> std::optional<QList<NamedSecret>> {
        if (!model)
            return std::nullopt;
        auto pairs = model->secretCache().getWithEpoch().pairs;
        if (!pairs)
            return std::nullopt;
        *pairs += CorvelModel::settingsConnectorCredentials(model->mcpConnectors());
        return pairs;
    };
    session->secretSubstituter = [model](const QString &text) {
        const std::optional<QList<NamedSecret>> pairs =
                model ? model->secretCache().getWithEpoch().pairs : std::nullopt;
        return SecretReference::substituteForShell(text, [pairs](const QString &name) -> std::optional<QString> {
            if (!pairs)
                return std::nullopt;
            for (const NamedSecret &pair : *pairs)
                if (pair.name == name)
                    return pair.value;
            return std::nullopt;
        });
    };
    session->outputRedactor = [pairsNow](const QString &text) {
        const auto pairs = pairsNow();
        return pairs ? SecretReference::redacted(text, *pairs) : terminalWithheldText;
    };
    // A batch of output reads the pairs once; their search is prepared again
    // only when they changed since the batch before.
    session->outputBatchRedactor = [pairsNow, cache = std::make_shared<SecretTextRedactorCache>()]()
            -> std::function<QString(const QString &)> {
        const auto pairs = pairsNow();
        if (!pairs) {
            cache->clear();
            return [](const QString &) { return terminalWithheldText; };
        }
        return [redactor = cache->redactorFor(*pairs)](const QString &text) { return (*redactor)(text); };
    };
    session->redactionSecretsProvider = pairsNow;
    session->redactionSnapshotLoader = [model]() -> QCoro::Task<bool> {
        if (!model)
            co_return false;
        auto loading = model->redactionSnapshotWithEpoch();
        const auto snapshot = co_await std::move(loading);
        co_return snapshot.has_value();
    };
    modifyTerminalSessions([&](TerminalSessions &sessions) { sessions.insert(id, session); });
    return session;
}

void CorvelModel::closeTerminalSession(const ProjectID &project)
{
    const auto session = m_terminalSessions.value(project);
    if (!session)
        return;
    session->close();
    if (!session->hasActiveWriter()) {
        modifyTerminalSessions([&](TerminalSessions &sessions) { sessions.remove(project); });
        return;
    }
    QPointer<CorvelModel> model(this);
    auto waiting = [](QPointer<CorvelModel> model, ProjectID project,
                      std::shared_ptr<ProjectTerminalSession> session) -> QCoro::Task<void> {
        auto wait = session->waitForShutdown(10);
        const ShutdownResult result = co_await std::move(wait);
        // Only this very session goes: a newer one of the project stays.
        if (result.reaped && model && !session->hasActiveWriter()
            && model->terminalSessions().value(project) == session)
            model->modifyTerminalSessions([&](TerminalSessions &sessions) { sessions.remove(project); });
    };
    m_detachedTasks.start(waiting(model, project, session));
}

void CorvelModel::shutdownTerminals()
{
    for (const ProjectID &id : m_terminalSessions.keys())
        closeTerminalSession(id);
}

QCoro::Task<bool> CorvelModel::shutdownTerminalsAndWait(double timeoutSeconds)
{
    setIsQuitting(true);
    const auto sessions = m_terminalSessions;
    for (const auto &session : sessions)
        session->terminate();
    // Every wait starts now, so the whole phase lasts one time-out at most.
    std::vector<std::pair<ProjectID, std::shared_ptr<ProjectTerminalSession>>> order;
    std::vector<QCoro::Task<ShutdownResult>> waits;
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        order.emplace_back(it.key(), it.value());
        waits.push_back(it.value()->waitForShutdown(timeoutSeconds));
    }
    QPointer<CorvelModel> self(this);
    bool allStopped = true;
    for (std::size_t i = 0; i < waits.size(); ++i) {
        const ShutdownResult result = co_await std::move(waits[i]);
        if (!result.reaped) {
            allStopped = false;
            continue;
        }
        if (self && self->terminalSessions().value(order[i].first) == order[i].second)
            self->modifyTerminalSessions([&](TerminalSessions &m) { m.remove(order[i].first); });
    }
    co_return allStopped;
}

void CorvelModel::resumeAfterFailedTerminalQuit()
{
    setIsQuitting(false);
}

bool CorvelModel::terminalBlocksCapture() const
{
    const OptProjectID &selection = selectedID();
    return selection && projectShellHasActiveWriter(*selection);
}

} // namespace corvel
