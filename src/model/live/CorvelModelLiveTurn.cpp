// Binding a turn's chat to its agent session, cancelling and steering the
// live turn, and reading the files attached to a turn.

#include "core/process/BlockingPool.h"
#include "core/util/Files.h"
#include "model/CorvelModel.h"

#include "agent/MSPClientError.h"
#include "agent/RuntimeService.h"
#include "core/conversation/ConversationStore.h"
#include "core/conversation/ConversationStoreError.h"
#include "core/git/CancelledError.h"
#include "core/store/ProjectStore.h"
#include "model/VudavUserMessage.h"
#include "model/live/LiveTurnError.h"

#include <QCoro/QCoroFuture>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPromise>
#include <QtCore/QStringDecoder>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel {

namespace {

const QString kTransientSessionKey = QStringLiteral("none");

// Starts body as the one resolution of a key: every caller, its creator
// included, awaits the returned future. Cancelling the handle fails the
// resolution with CancelledError once the host has answered.
LiveSessionTask shareSessionResolution(std::function<QCoro::Task<LiveSessionResolution>()> body)
{
    auto promise = std::make_shared<QPromise<LiveSessionResolution>>();
    promise->start();
    LiveSessionTask task{ TaskHandle::create(), promise->future() };
    auto drive = [](std::function<QCoro::Task<LiveSessionResolution>()> run, std::shared_ptr<QPromise<LiveSessionResolution>> p,
                    TaskHandle handle) -> QCoro::Task<void> {
        try {
            auto resolving = run();
            const LiveSessionResolution value = co_await std::move(resolving);
            if (handle.isCancelled())
                throw CancelledError();
            p->addResult(value);
        } catch (...) {
            p->setException(std::current_exception());
        }
        p->finish();
    };
    auto detached = drive(std::move(body), promise, task.handle);
    Q_UNUSED(detached);
    return task;
}

void forgetSessionResolution(CorvelModel &model, const QString &key, quint64 generation)
{
    // An entry a newer resolution put in place after the maps were emptied
    // is not this resolution's to remove.
    const auto &generations = model.liveSessionTaskGenerations();
    if (!generations.contains(key) || generations.value(key) != generation)
        return;
    model.modifyLiveSessionTasks([&](LiveSessionTasks &tasks) { tasks.remove(key); });
    model.modifyLiveSessionTaskGenerations([&](TextToUInt64 &map) { map.remove(key); });
}

// What a resolution found already there for its key: nothing (found
// false), a session valid on this host (resolved), or a host change while
// it waited (found, nothing resolved: start over).
struct ExistingSessionStep
{
    bool found = false;
    std::optional<ResolvedLiveSession> resolved;
};

// A session already loaded for the key on this host, or a resolution for
// it under way; either way the context's preferences are applied to it.
QCoro::Task<ExistingSessionStep> useExistingSession(CorvelModel &model, LiveTurnContext context, quint64 generation)
{
    std::optional<QString> id = model.loadedTaskSession(context.sessionKey);
    if (!id && model.liveSessionTasks().contains(context.sessionKey)) {
        const QFuture<LiveSessionResolution> joined = model.liveSessionTasks().value(context.sessionKey).result;
        const LiveSessionResolution value = co_await joined;
        if (model.runtimeGeneration() != generation)
            co_return ExistingSessionStep{ true, std::nullopt };
        id = value.id;
    }
    if (!id)
        co_return ExistingSessionStep{};
    auto applying = model.applySessionPrefs(*id, context.approval, context.effort);
    co_await std::move(applying);
    auto switching = model.applySessionModel(*id, context.modelId);
    co_await std::move(switching);
    if (model.runtimeGeneration() != generation)
        co_return ExistingSessionStep{ true, std::nullopt };
    co_return ExistingSessionStep{ true, ResolvedLiveSession{ *id, generation } };
}

// Runs body as the key's one resolution, recorded under the generation
// while it runs, and gives its value or rethrows its failure.
QCoro::Task<LiveSessionResolution> resolveOnce(CorvelModel &model, QString key, quint64 generation,
                                               std::function<QCoro::Task<LiveSessionResolution>()> body)
{
    const LiveSessionTask task = shareSessionResolution(std::move(body));
    model.modifyLiveSessionTasks([&](LiveSessionTasks &tasks) { tasks.insert(key, task); });
    model.modifyLiveSessionTaskGenerations([&](TextToUInt64 &map) { map.insert(key, generation); });
    LiveSessionResolution value;
    std::exception_ptr failure;
    try {
        value = co_await task.result;
    } catch (...) {
        failure = std::current_exception();
    }
    forgetSessionResolution(model, key, generation);
    if (failure)
        std::rethrow_exception(failure);
    co_return value;
}

} // namespace

// --- The turn's context and chat ----------------------------------------------------------

LiveTurnContext CorvelModel::captureLiveTurnContext(bool createThread)
{
    LiveTurnContext context;
    context.projectID = selectedID();
    if (const auto project = selected()) {
        context.root = project->canonicalRoot;
        context.hasGitRoot = project->gitRoot.has_value();
    }
    context.threadID = activeChatID();
    if (!context.threadID && createThread)
        if (const auto thread = ensureMainThread())
            context.threadID = thread->id;
    context.sessionKey = context.threadID ? context.threadID->text() : kTransientSessionKey;
    // Names only: the values are read when the turn is composed.
    if (context.projectID && context.threadID) {
        context.stagedSecrets = stagedSecretsByTask().value(context.threadID->text());
        context.stagedTaskKey = context.threadID->text();
    } else {
        context.stagedSecrets = stagedSecretNames();
        if (const auto active = activeChatID())
            context.stagedTaskKey = active->text();
    }
    if (context.projectID)
        context.modelId = m_stores.conversationStore->preferredModel(context.projectID->text());
    context.approval = resolvedApprovalModeDetail(context.threadID, context.projectID).raw;
    context.effort = resolvedReasoningEffortDetail(context.threadID, context.projectID).raw;
    context.planMode = planMode();
    context.memoryPersonalEnabled = memoryPersonalEnabled();
    context.memoryProjectEnabled = memoryProjectEnabled();
    // A planning turn's reply is captured for the project it was asked in.
    if (context.projectID)
        context.memoryProjectKey = context.projectID->text();
    // Conventions need the trusted-workspace setting as well as their own.
    context.repoConventionsEnabled = effectiveRepoConventionsEnabled();
    return context;
}

std::optional<ChatThread> CorvelModel::ensureMainThread()
{
    const auto project = selectedID();
    if (!project)
        return std::nullopt;
    ConversationStore &chats = *m_stores.conversationStore;
    if (const auto active = chats.activeThreadID(project->text()))
        if (auto thread = chats.thread(*active)) {
            refreshChat();
            return thread;
        }
    try {
        ChatThread thread = chats.newThread(project->text());
        refreshChat();
        return thread;
    } catch (...) {
        return std::nullopt;
    }
}

// --- Session resolution -------------------------------------------------------------------

QCoro::Task<LiveSessionResolution> CorvelModel::runSessionResolution(LiveTurnContext context,
                                                                     std::optional<QString> storedSession)
{
    const std::shared_ptr<RuntimeService> service = runtime();
    // A binding made on an earlier host may name what this host calls
    // another task's session, for a host numbers its sessions afresh: such
    // an id is never resumed, here or once the resume has answered.
    if (storedSession && !sessionLoadedForOtherTask(*storedSession, context.sessionKey)) {
        bool resumed = false;
        try {
            const QFuture<ServeSession> resuming = service->resumeSession(*storedSession);
            co_await resuming;
            resumed = true;
        } catch (...) {
            // The host no longer has it (or refused): a fresh session follows.
        }
        if (resumed && !sessionLoadedForOtherTask(*storedSession, context.sessionKey))
            co_return LiveSessionResolution{ *storedSession, true };
    }
    const QFuture<ServeSession> starting = service->startSession(context.root, context.modelId, context.approval);
    const ServeSession session = co_await starting;
    co_return LiveSessionResolution{ session.sessionId, false };
}

QCoro::Task<ResolvedLiveSession> CorvelModel::resolveTransientSession(LiveTurnContext context)
{
    context.sessionKey = kTransientSessionKey;
    context.root = std::nullopt;
    for (;;) {
        const quint64 generation = runtimeGeneration();
        auto existing = useExistingSession(*this, context, generation);
        const ExistingSessionStep step = co_await std::move(existing);
        if (step.found) {
            if (step.resolved)
                co_return *step.resolved;
            continue;
        }
        auto resolving = resolveOnce(*this, kTransientSessionKey, generation,
                                     [this, context] { return runSessionResolution(context, std::nullopt); });
        const LiveSessionResolution value = co_await std::move(resolving);
        if (runtimeGeneration() != generation)
            continue;
        noteLoadedTaskSession(value.id, kTransientSessionKey);
        noteSessionModel(value.id, context.modelId);
        co_return ResolvedLiveSession{ value.id, generation };
    }
}

QCoro::Task<ResolvedLiveSession> CorvelModel::resolveLiveSession(LiveTurnContext context)
{
    for (;;) {
        if (!context.projectID || !context.threadID || !context.root) {
            auto transient = resolveTransientSession(context);
            co_return co_await std::move(transient);
        }
        const quint64 generation = runtimeGeneration();
        const QString key = context.sessionKey;

        // A session already loaded for the chat on this host, or one being resolved.
        auto existing = useExistingSession(*this, context, generation);
        const ExistingSessionStep step = co_await std::move(existing);
        if (step.found) {
            if (step.resolved)
                co_return *step.resolved;
            continue;
        }

        // The chat's stored binding counts only for the same project folder.
        std::optional<QString> stored;
        bool moved = false;
        if (const auto thread = m_stores.conversationStore->thread(*context.threadID); thread && thread->sessionId) {
            if (thread->sessionRoot && *thread->sessionRoot == *context.root)
                stored = thread->sessionId;
            else
                moved = true;
        }

        auto resolving = resolveOnce(*this, key, generation,
                                     [this, context, stored] { return runSessionResolution(context, stored); });
        const LiveSessionResolution value = co_await std::move(resolving);
        if (runtimeGeneration() != generation)
            continue;

        const QFuture<std::optional<ProjectRecord>> lookup = m_stores.store->project(*context.projectID);
        const std::optional<ProjectRecord> project = co_await lookup;
        if (!project || project->canonicalRoot != *context.root)
            throw LiveTurnError(LiveTurnError::Kind::rootChangedDuringStart);
        if (runtimeGeneration() != generation)
            continue;

        noteLoadedTaskSession(value.id, key);
        try {
            // The binding holds in memory at once and reaches the disk on the
            // store's write queue: the turn does not wait for the disk, and a
            // failed write is retried and reported as any other save.
            (void)m_stores.conversationStore->setThreadSessionQueued(*context.threadID, value.id, context.root);
        } catch (const ConversationStoreError &e) {
            if (e.kind() == ConversationStoreError::Kind::UnknownThread)
                throw LiveTurnError(LiveTurnError::Kind::originGoneDuringStart);
            throw;
        }

        if (moved)
            setSessionContextNotice(projectMovedNotice);
        else if (stored && !value.resumed)
            setSessionContextNotice(previousSessionUnavailableNotice);

        // A resumed session keeps the model it last ran with; a fresh one was
        // started with the chosen one.
        if (value.resumed) {
            auto switching = applySessionModel(value.id, context.modelId);
            co_await std::move(switching);
        } else {
            noteSessionModel(value.id, context.modelId);
        }

        // A resumed session comes back with whatever permissions the host
        // kept for it, which predate any choice made while it was away; a
        // fresh one was given them when it started.
        const bool sendsApproval = value.resumed && context.approval;
        if (sendsApproval || context.effort) {
            std::exception_ptr refused;
            try {
                if (sendsApproval) {
                    const QFuture<void> setting = runtime()->setApprovalMode(value.id, *context.approval);
                    co_await setting;
                }
                if (context.effort) {
                    const QFuture<void> setting = runtime()->setReasoningEffort(value.id, *context.effort);
                    co_await setting;
                }
            } catch (...) {
                refused = std::current_exception();
            }
            // A refused preference records no signature, so the next turn sends it again.
            if (refused) {
                const QPointer<CorvelModel> self(this);
                auto redacting = redactedAfterReadingSecrets(VudavUserMessage::describe(refused));
                const QString detail = co_await std::move(redacting);
                if (!self)
                    co_return ResolvedLiveSession{ value.id, generation };
                setLiveTurnError(QStringLiteral("Session preferences refused: ") + detail);
                if (runtimeGeneration() == generation)
                    co_return ResolvedLiveSession{ value.id, generation };
                continue;
            }
        }
        if (runtimeGeneration() != generation)
            continue;
        modifyAppliedSessionPrefs([&](TextMap &applied) {
            applied.insert(value.id, prefsSignature(value.id, context.approval, context.effort));
        });
        co_return ResolvedLiveSession{ value.id, generation };
    }
}

void CorvelModel::noteSessionModel(const QString &sessionId, const std::optional<QString> &modelId)
{
    if (modelId)
        m_sessionModels.insert(sessionId, SessionModel{ runtimeGeneration(), *modelId });
    else
        m_sessionModels.remove(sessionId);
}

QCoro::Task<void> CorvelModel::applySessionModel(QString sessionId, std::optional<QString> modelId)
{
    if (!modelId)
        co_return;
    const quint64 generation = runtimeGeneration();
    if (const auto given = m_sessionModels.constFind(sessionId);
        given != m_sessionModels.constEnd() && given->generation == generation && given->modelId == *modelId)
        co_return;
    std::exception_ptr refusal;
    try {
        const QFuture<void> switching = runtime()->setModel(sessionId, *modelId);
        co_await switching;
    } catch (...) {
        refusal = std::current_exception();
    }
    if (refusal) {
        auto redacting = redactedWithSnapshot(VudavUserMessage::describe(refusal));
        const QString detail = co_await std::move(redacting);
        setLiveTurnError(QStringLiteral("Session preferences refused: ") + detail);
        co_return;
    }
    if (runtimeGeneration() == generation)
        noteSessionModel(sessionId, modelId);
}

QCoro::Task<QString> CorvelModel::ensureLiveSession()
{
    auto resolving = resolveLiveSession(captureLiveTurnContext(true));
    const ResolvedLiveSession resolved = co_await std::move(resolving);
    co_return resolved.id;
}

QCoro::Task<QString> CorvelModel::ensureLiveSession(LiveTurnContext context)
{
    auto resolving = resolveLiveSession(std::move(context));
    const ResolvedLiveSession resolved = co_await std::move(resolving);
    co_return resolved.id;
}

// --- Cancelling and steering ------------------------------------------------------------------

QCoro::Task<void> CorvelModel::cancelLiveTurn()
{
    const auto origin = liveTurnOrigin();
    if (!origin)
        co_return;
    const auto turn = liveTurnId();
    if (!turn)
        co_return;
    const QString turnId = *turn;
    const quint64 generation = runtimeGeneration();
    const QPointer<CorvelModel> self(this);
    setFinalReplyWatchdogToken(std::nullopt);
    if (liveTurnError() == finalReplyWatchdogText)
        setLiveTurnError(std::nullopt);

    std::exception_ptr failure;
    try {
        const QFuture<void> cancelling = runtime()->cancelTurn(origin->sessionId, turnId);
        co_await cancelling;
    } catch (...) {
        failure = std::current_exception();
    }
    // A new turn or a new host took over while the host answered.
    if (!self || liveTurnId() != turnId || runtimeGeneration() != generation)
        co_return;

    if (!failure) {
        setLiveTurnError(std::nullopt);
        armStopCompletionWatchdog(turnId);
        co_return;
    }
    std::optional<QString> refusal;
    try {
        std::rethrow_exception(failure);
    } catch (const MSPClientError &e) {
        if (e.kind() == MSPClientError::Kind::timedOut || isUnwritableHost(failure)) {
            setLiveTurnError(std::nullopt);
        } else if (e.kind() == MSPClientError::Kind::commandRejected) {
            const QString reason = e.reason().toLower();
            if (reason == QLatin1String("missing_run") || reason == QLatin1String("settled")
                || reason == QLatin1String("already_settled")) {
                settleLiveTurn(turnId, QStringLiteral("unknown"), std::nullopt,
                               QStringLiteral("Muse no longer has this turn, but did not report its outcome."), std::nullopt);
                co_return;
            }
            refusal = e.reason();
        } else {
            refusal = VudavUserMessage::describe(e);
        }
    } catch (const std::exception &e) {
        refusal = VudavUserMessage::describe(e);
    } catch (...) {
        refusal = VudavUserMessage::describe(failure);
    }
    if (refusal) {
        auto reporting = reportTurnRefusal(QStringLiteral("Cancel refused: "), *refusal, turnId, generation);
        co_await std::move(reporting);
        co_return;
    }
    // Cancel went unanswered, or could not be written: the host is restarted.
    auto restarting = restartRuntime(QStringLiteral("Cancel went unanswered"));
    co_await std::move(restarting);
}

QCoro::Task<bool> CorvelModel::steerLiveTurn(QString text, QList<TurnInputPart> parts)
{
    auto steering = steerLiveTurnOutcome(std::move(text), std::move(parts));
    const SteerOutcome outcome = co_await std::move(steering);
    co_return outcome == SteerOutcome::steered;
}

// --- Attachments ---------------------------------------------------------------------------------

namespace {

// At most cap bytes of an opened regular file; none when the read fails,
// comes up short of the size taken at open, or finds more than cap bytes.
std::optional<QByteArray> readOpenedAttachment(int fd, qint64 expectedSize, qint64 cap)
{
    QByteArray bytes;
    bytes.resize(cap + 1);
    qint64 total = 0;
    while (total < cap + 1) {
        const ssize_t n = ::read(fd, bytes.data() + total, size_t(cap + 1 - total));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        total += n;
    }
    if (total > cap || total < expectedSize || total == 0)
        return std::nullopt;
    bytes.resize(total);
    return bytes;
}

// The file's bytes, read up to cap + 1; none when it cannot be opened as a
// regular file (without blocking: a file swapped for a FIFO is refused), the
// read fails or is short, or the file holds more than cap bytes.
std::optional<QByteArray> boundedAttachmentRead(const QString &path, qint64 cap)
{
    qint64 size = 0;
    const UniqueFd fd = files::openRegularFile(path, &size);
    if (!fd)
        return std::nullopt;
    return readOpenedAttachment(fd.get(), size, cap);
}

} // namespace

AttachmentRead CorvelModel::readAttachment(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return AttachmentRead::notSent();
    const qint64 size = st.st_size;
    const QString extension = QFileInfo(path).suffix().toLower();
    static const QStringList imageExtensions{ QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                              QStringLiteral("gif"), QStringLiteral("webp") };
    if (imageExtensions.contains(extension)) {
        if (size > largestImageBytes)
            return AttachmentRead::notSent();
        if (const auto bytes = boundedAttachmentRead(path, largestImageBytes); bytes && !bytes->isEmpty())
            return AttachmentRead::makeImage(
                    *bytes, QStringLiteral("image/") + (extension == QLatin1String("jpg") ? QStringLiteral("jpeg") : extension));
    }
    if (size <= largestTextBytes) {
        if (const auto bytes = boundedAttachmentRead(path, largestTextBytes)) {
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString text = decoder.decode(*bytes);
            if (!decoder.hasError())
                return AttachmentRead::makeText(text);
        }
    }
    return AttachmentRead::notSent();
}

QFuture<QList<AttachmentRead>> CorvelModel::readAttachments(QStringList paths, qint64 imageBudget)
{
    if (paths.isEmpty())
        return QtFuture::makeReadyFuture(QList<AttachmentRead>());
    return runBlockingTask([paths, imageBudget] {
        QList<AttachmentRead> reads;
        qint64 budget = imageBudget;
        for (const QString &path : paths) {
            AttachmentRead read = readAttachment(path);
            if (read.kind == AttachmentRead::Kind::image) {
                const qint64 length = base64Length(read.imageBytes);
                if (budget >= length)
                    budget -= length;
                else
                    read.data = QByteArray();
            }
            reads.append(std::move(read));
        }
        return reads;
    });
}

} // namespace corvel
