/*
 * Runs saved routines, either as a child process whose output is collected or as a turn in the
 * routine's own chat, and also cancels, lists and edits them. runRoutine checks the model's state,
 * picks the chat and passes the gate; for a headless run runRoutineHeadless then fills in secrets,
 * spawns the child and posts its answer. The two share their bookkeeping with the cancel methods:
 * an owner entry marks a run as unfinished, a session entry holds the child to stop, and the
 * cancelled set turns the failure that follows into a cancellation. State can change at each
 * co_await, hence the repeated checks and the QPointer to the model.
 */
#include "model/CorvelModelGate.h"

#include "agent/MCPAuthChild.h"
#include "agent/MCPAuthCommand.h"
#include "agent/MCPAuthError.h"
#include "agent/MCPHeadlessLogin.h"
#include "agent/StdinFrameWriter.h"
#include "core/conversation/ConversationStore.h"
#include "core/process/BlockingPool.h"
#include "core/routines/HeadlessRoutineOutput.h"
#include "core/secrets/SecretReference.h"
#include "core/secrets/SecretStore.h"
#include "core/checkpoint/CheckpointStore.h"
#include "core/store/ProjectStore.h"
#include "core/store/RoutineStore.h"
#include "core/util/Clock.h"
#include "core/util/OwnerOnlyFile.h"
#include "core/util/PrivateTemp.h"
#include "model/CorvelModel.h"
#include "model/VudavUserMessage.h"
#include "model/review/ReviewErrors.h"
#include "model/routines/RoutineErrors.h"
#include "model/errors/WorkErrors.h"

#include <QCoro/QCoroTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPointer>

#include <atomic>
#include <mutex>

namespace corvel {

namespace {

const QString kRoutineChatSaveLabel = QStringLiteral("Chat history save");

// Rethrows to learn the type, since an exception_ptr cannot be inspected directly; error must not
// be null. Only an MCPAuthError of kind Cancelled counts. A HeadlessRoutineOutcomeError whose kind
// is "cancelled" gives false, so runRoutine and runRoutineHeadless test for that one separately.
bool routineIsCancelError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MCPAuthError &e) {
        return e.kind() == MCPAuthError::Kind::Cancelled;
    } catch (...) {
    }
    return false;
}

// Copies the error into the caller's holder and returns a pointer to that copy, or nullptr for
// another type. The pointer is valid only while the holder keeps its value. error must not be
// null.
template<typename E>
const E *routineErrorAs(const std::exception_ptr &error, std::optional<E> &holder)
{
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        holder.emplace(e);
        return &*holder;
    } catch (...) {
    }
    return nullptr;
}

// The one spelling of a run id in prompt file names. The sweep compares it case-sensitively, so
// the file name in runRoutineHeadless and the kept set in sweepRoutinePromptFiles must both come
// from here, or the file of a running child would be removed.
QString routineRunIDText(const Uuid &runID)
{
    return runID.text().toUpper();
}

// The prompt file of a run is removed on every way out once its name is chosen.
struct RoutinePromptFileGuard
{
    QString path;
    ~RoutinePromptFileGuard()
    {
        // As a local of a coroutine the guard lives in its frame, so the file survives the waits
        // and goes when the coroutine returns, throws or is destroyed. For a file that was never
        // written QFile::remove just returns false.
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

} // namespace

// --- Prompt files ---------------------------------------------------------------------

QString CorvelModel::routinePromptDirectory() const
{
    if (const auto directory = storeDirectory())
        return *directory + QStringLiteral("/routine-prompts");
    QString base;
    try {
        base = PrivateTemp::base();
    } catch (...) {
        // Choosing the folder's name does not fail: when the private base throws, the system's
        // temporary folder takes its place.
        base = QDir::tempPath();
    }
    return base + QStringLiteral("/routine-prompts");
}

void CorvelModel::dropRoutineSession(const Uuid &runID)
{
    modifyRunningRoutineSessions([&](RoutineSessions &sessions) { sessions.remove(runID); });
}

// A file goes only if its name is the prefix, a 36-character UUID and ".txt", and that UUID is not
// in keeping, so unrelated files in a shared folder stay. A missing folder is a no-op. The method
// uses no model state, which lets the legacy sweep run it as a blocking job.
void CorvelModel::sweepPromptFiles(const QString &folder, const QString &prefix, const QSet<QString> &keeping)
{
    QDir dir(folder);
    if (!dir.exists())
        return;
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString &name : names) {
        if (!name.startsWith(prefix) || !name.endsWith(QStringLiteral(".txt")))
            continue;
        // The 4 is the length of ".txt". A name made of "routine-", a UUID and ".txt" has 8 + 36 +
        // 4 = 48 characters, and 48 - 8 - 4 gives back the 36 of the stem. "routine-.txt" gives 0
        // and is skipped.
        const qsizetype stemLength = name.size() - prefix.size() - 4;
        const QString stem = stemLength > 0 ? name.mid(prefix.size(), stemLength) : QString();
        if (stem.size() != 36 || !Uuid::parse(stem))
            continue;
        if (keeping.contains(stem))
            continue;
        QFile::remove(dir.filePath(name));
    }
}

void CorvelModel::sweepRoutinePromptFiles()
{
    // A file is kept while its run has a session entry. runRoutineHeadless writes the file and
    // inserts the session with no co_await in between, so no sweep on the model's thread falls
    // between the two; a wait added there would let one delete the file before the child reads it.
    QSet<QString> kept;
    for (auto it = runningRoutineSessions().cbegin(); it != runningRoutineSessions().cend(); ++it)
        kept.insert(routineRunIDText(it.key()));
    sweepPromptFiles(routinePromptDirectory(), QStringLiteral("routine-"), kept);
    // Files of an older layout, once per process.
    static std::atomic<bool> legacySweepStarted{ false };
    // exchange() returns the former value, so only the first call gets in. The flag is set before
    // the base is looked up, so a lookup that throws is not tried again in this process.
    if (!legacySweepStarted.exchange(true)) {
        QString base;
        try {
            base = PrivateTemp::base();
        } catch (...) {
            return;
        }
        // The job gets its own copies of the folder and the kept ids, as it may still run after
        // this call has returned.
        runBlockingJob([base, kept] { sweepPromptFiles(base, QStringLiteral("corvel-routine-"), kept); });
    }
}

// --- The re-check after a wait ----------------------------------------------------------

QCoro::Task<void> CorvelModel::validateHeadlessRoutineSnapshot(ScheduledRoutine routine, ProjectRecord project)
{
    // Repeats the checks of runRoutine against the present state, because the user can edit the
    // routine, move the project or quit during a wait. This first test saves the store read when
    // the app is already quitting.
    if (isQuitting())
        throw MCPAuthError::cancelled();
    auto loading = m_stores.routineStore->routine(routine.id);
    const std::optional<ScheduledRoutine> current = co_await loading;
    if (!current)
        throw RoutineStore::StoreError(RoutineStore::StoreError::Kind::UnknownRoutine, routine.id.text());
    if (!current->enabled)
        throw RoutineStore::StoreError(RoutineStore::StoreError::Kind::RoutineDisabled, routine.id.text());
    // The stored routine must still equal the copy the run works with. A prompt or option edited
    // meanwhile therefore stops the run instead of executing the old version.
    if (!(*current == routine))
        throw RoutinePreflightChanged();
    bool registered = false;
    // The folder has to match as well as the id: the child gets the old canonicalRoot as workspace
    // and working directory, so a project that now lives elsewhere counts as unknown.
    for (const ProjectRecord &p : projects())
        registered = registered || (p.id == project.id && p.canonicalRoot == project.canonicalRoot);
    if (!registered)
        throw ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject, project.id.text());
    if (goalAcceptanceInFlight())
        throw GoalAcceptanceError(GoalAcceptanceError::Kind::workStillActive);
    if (checkpointRestoring())
        throw CheckpointStore::StoreError::ioError(
                QStringLiteral("wait for checkpoint restore to finish before running a routine"));
    if (planMode())
        throw RoutineStore::StoreError(RoutineStore::StoreError::Kind::PlanModeActive);
    // Asked a second time for a quit that began while the store was being read.
    if (isQuitting())
        throw MCPAuthError::cancelled();
}

// --- The headless run -------------------------------------------------------------------

void CorvelModel::writeRoutineMessages(const Uuid &thread, const QString &prompt, const QString &answer)
{
    // The answer is stored exactly as given, so text that stems from the child or from an error
    // has to be redacted by the caller. The user message comes first to keep question and answer
    // in order.
    const std::shared_ptr<ConversationStore> store = conversationStore();
    persist(kRoutineChatSaveLabel, [&] { store->appendToThread(thread, ChatMessage::Role::User, prompt); });
    persist(kRoutineChatSaveLabel, [&] { store->appendToThread(thread, ChatMessage::Role::Assistant, answer); });
    refreshChat();
}

QStringList CorvelModel::headlessRoutineArguments(const ScheduledRoutine &routine, const QString &workspace,
                                                  const QString &promptFile) const
{
    // The prompt travels as a file path, never as text, because the file holds secret values and a
    // command line can be read by other processes.
    QStringList arguments = { QStringLiteral("exec"),      QStringLiteral("--json"),   QStringLiteral("--workspace"),
                              workspace,                   QStringLiteral("--prompt-file"), promptFile };
    if (const auto effort = globalReasoningEffort())
        arguments << QStringLiteral("--reasoning-effort") << *effort;
    if (routine.execPreset)
        arguments << QStringLiteral("--preset") << *routine.execPreset;
    if (routine.execProfile)
        arguments << QStringLiteral("--permission-profile") << *routine.execProfile;
    // Both an unset worktree and the value "off" leave the option out; any other value is passed
    // on unchanged.
    if (routine.execWorktree && *routine.execWorktree != u"off")
        arguments << QStringLiteral("--worktree") << *routine.execWorktree;
    return arguments;
}

QCoro::Task<void> CorvelModel::runRoutineHeadless(ScheduledRoutine routine, ProjectRecord project, QString exe,
                                                  Uuid runID, Uuid thread)
{
    // Posts exactly one outcome to the chat on each path that ends while the model exists, then
    // returns normally or throws, which is how runRoutine learns the result. The parameters are
    // taken by value because they must outlive the suspensions.
    QPointer<CorvelModel> self(this);
    auto snapshotting = m_secretRedaction->redactionSnapshotWithEpoch();
    const std::optional<SecretRedactionSnapshot> snapshot = co_await std::move(snapshotting);
    if (!self)
        co_return;
    // Without the saved secrets neither the references in the prompt could be filled in nor the
    // child's output redacted, so the run is refused before anything is written to disk or
    // started.
    if (!snapshot) {
        const SafeRedactionError refusal = SafeRedactionError::unavailable();
        writeRoutineMessages(thread, routine.prompt, QStringLiteral("Headless run refused: ") + refusal.description());
        throw refusal;
    }
    const SecretPairs pairs = snapshot->pairs;
    const auto redact = [pairs](const QString &text) { return SecretReference::redacted(text, pairs); };
    // Only substitution.text holds the secret values, and it goes into the prompt file alone; the
    // chat messages use routine.prompt, which still shows the references. An unknown name refuses
    // the run, and when several are unknown the first is reported.
    const SecretReference::Substitution substitution
            = SecretReference::substitute(routine.prompt, [&pairs](const QString &name) -> std::optional<QString> {
                  for (const NamedSecret &pair : pairs)
                      if (pair.name == name)
                          return pair.value;
                  return std::nullopt;
              });
    if (!substitution.missing.isEmpty()) {
        const std::exception_ptr unknown = m_secretRedaction->unknownSecretError(substitution.missing.first());
        writeRoutineMessages(thread, routine.prompt,
                             QStringLiteral("Headless run refused: ") + VudavUserMessage::describe(unknown));
        std::rethrow_exception(unknown);
    }

    RoutinePromptFileGuard promptFile{ routinePromptDirectory() + QStringLiteral("/routine-") + routineRunIDText(runID)
                                       + QStringLiteral(".txt") };
    const QStringList arguments = headlessRoutineArguments(routine, project.canonicalRoot, promptFile.path);

    // Before the child starts: the re-check, the prompt file, the last cancel check, the spawn.
    std::shared_ptr<MCPHeadlessLogin> session;
    std::exception_ptr startFailure;
    try {
        // runRoutine made the same check, but the gate and the secret snapshot have waited since
        // then.
        auto checking = validateHeadlessRoutineSnapshot(routine, project);
        co_await std::move(checking);
        if (!self)
            co_return;
        OwnerOnlyFile::ensureDirectory(routinePromptDirectory());
        OwnerOnlyFile::write(substitution.text.toUtf8(), promptFile.path);
        // A cancel that came during the check above found no session to stop and could only leave
        // its mark, which is read here. No co_await follows until the session is inserted, so a
        // later cancel on the model's thread finds a child it can terminate.
        if (isQuitting() || cancelledRoutineRuns().contains(runID))
            throw MCPAuthError::cancelled();
        const auto child = MCPAuthChild::spawn(exe, arguments, MCPAuthCommand::childEnvironment(exe),
                                               project.canonicalRoot, true);
        session = MCPHeadlessLogin::create(child, false);
        session->setHiddenValues(pairs);
        // Nothing is ever written to the run: its input ends at once, so a
        // CLI that reads standard input does not wait for good.
        session->closeInput();
        ignoreSIGPIPE();
    } catch (...) {
        startFailure = std::current_exception();
    }
    if (startFailure) {
        // The mark counts as well as the error type: a cancelled run whose start failed for
        // another reason still reads "Headless run cancelled." in the chat. The original error is
        // what gets rethrown.
        const bool cancelled = routineIsCancelError(startFailure) || cancelledRoutineRuns().contains(runID);
        writeRoutineMessages(thread, routine.prompt,
                             cancelled ? QStringLiteral("Headless run cancelled.")
                                       : QStringLiteral("Headless run failed before Muse started: ")
                                                 + redact(VudavUserMessage::describe(startFailure)));
        std::rethrow_exception(startFailure);
    }
    // From here on the cancel methods can stop the child itself. The entry also shields the prompt
    // file from the sweep, and dropRoutineSession takes it out again after success and after
    // failure.
    modifyRunningRoutineSessions([&](RoutineSessions &sessions) { sessions.insert(runID, session); });

    HeadlessRoutineOutput output;
    output.hiddenValues = pairs;
    std::exception_ptr runFailure;
    try {
        // The bound covers the wait for the CLI's end as well: a CLI that
        // closed its output and lives on would otherwise be waited for forever.
        const auto deadline = Clock::system().monotonic()
                + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(std::max(routineRunTimeoutSeconds, 0.0)));
        // Reading gets the full duration, while finish() gets the fixed deadline computed before
        // it, so time spent reading is not granted twice. With 21600 s and a stream that ended
        // after 20000 s, finish() has 1600 s left. A negative timeout is raised to 0 for the
        // deadline.
        const std::shared_ptr<LineStream> stream = session->lines(std::nullopt, routineRunTimeoutSeconds);
        while (true) {
            QFuture<std::optional<QString>> nextLine = stream->nextAsync();
            const std::optional<QString> line = co_await nextLine;
            if (!self)
                co_return;
            // Only a missing value ends the stream; an empty line is still handed to output.
            if (!line)
                break;
            output.accept(*line);
        }
        QFuture<QString> finishing = session->finish(deadline);
        co_await finishing;
        if (!self)
            co_return;
        // A process that ended normally may still have reported a failure in its output, so this
        // is asked once finish() has succeeded. The detail is redacted before it enters the error,
        // because runRoutine puts error text into the attention item.
        if (const auto failure = output.reportedTerminalFailure())
            throw HeadlessRoutineOutcomeError(failure->kind, redact(failure->detail));
        // These calls are not wrapped in persist(), so an exception from the store lands in the
        // catch below and the run counts as failed instead of finishing without its answer.
        const std::shared_ptr<ConversationStore> store = conversationStore();
        store->appendToThread(thread, ChatMessage::Role::User, routine.prompt);
        store->appendToThread(thread, ChatMessage::Role::Assistant, redact(output.answer()));
    } catch (...) {
        runFailure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!runFailure) {
        refreshChat();
        dropRoutineSession(runID);
        co_return;
    }

    std::optional<HeadlessRoutineOutcomeError> outcomeHolder;
    const HeadlessRoutineOutcomeError *outcome = routineErrorAs(runFailure, outcomeHolder);
    // Terminating the child makes the reads or finish() fail in ways that need not look like a
    // cancellation. The mark set by cancelRoutineRun or cancelRunningRoutines tells such a failure
    // from a real one.
    const bool userCancelled = cancelledRoutineRuns().contains(runID);
    const bool cancelled = routineIsCancelError(runFailure) || (outcome && outcome->kind() == u"cancelled") || userCancelled;
    const QString failureText = redact(output.failureDetail(VudavUserMessage::describe(runFailure)));
    QString message;
    // A reported outcome adds its reason, so a CLI that says it was cancelled gives "Headless run
    // cancelled: " and the reason. A user's cancel without such a report gives the bare sentence,
    // and the rest reads as failed.
    if (cancelled && outcome)
        message = QStringLiteral("Headless run cancelled: ") + redact(outcome->reason());
    else if (cancelled)
        message = QStringLiteral("Headless run cancelled.");
    else
        message = QStringLiteral("Headless run failed: ") + failureText;
    writeRoutineMessages(thread, routine.prompt, message);
    dropRoutineSession(runID);
    // A user's cancel always leaves here as the same error, whatever the dying child caused. An
    // outcome of kind "cancelled" that the user did not ask for is rethrown below as it is, and
    // runRoutine recognises it by its kind.
    if (userCancelled || routineIsCancelError(runFailure))
        throw MCPAuthError::cancelled();
    // The bare exit error is replaced by a receipt that carries failureText, which is already
    // redacted and includes what the output told about the failure. Other errors pass through
    // unchanged.
    std::optional<MCPAuthError> authHolder;
    if (const MCPAuthError *auth = routineErrorAs(runFailure, authHolder); auth && auth->kind() == MCPAuthError::Kind::Exited)
        throw HeadlessRoutineFailureReceipt(failureText);
    std::rethrow_exception(runFailure);
}

// --- Running a routine --------------------------------------------------------------------

void CorvelModel::noteRoutineAttention(AttentionItem::Kind kind, const ScheduledRoutine &routine,
                                       const std::optional<Uuid> &thread, const QString &text)
{
    appendAttentionItem(AttentionItem{ Uuid::create(), kind, routine.projectID, thread, std::nullopt, attentionTitle(text) },
                        true);
}

QCoro::Task<void> CorvelModel::runRoutine(Uuid id, CommandOrigin origin, Uuid commandID,
                                          std::optional<QString> museExecutable)
{
    // Works in three stages: refusals that throw before anything is recorded, the run itself
    // inside the try block, and the bookkeeping after it. Errors from the second stage are kept in
    // failure, since a catch block cannot co_await and the bookkeeping has to.
    QPointer<CorvelModel> self(this);
    if (isQuitting())
        throw MCPAuthError::cancelled();
    auto loading = m_stores.routineStore->routine(id);
    const std::optional<ScheduledRoutine> loaded = co_await loading;
    if (!self)
        co_return;
    if (!loaded)
        throw RoutineStore::StoreError(RoutineStore::StoreError::Kind::UnknownRoutine, id.text());
    const ScheduledRoutine routine = *loaded;
    if (!routine.enabled)
        throw RoutineStore::StoreError(RoutineStore::StoreError::Kind::RoutineDisabled, id.text());
    std::optional<ProjectRecord> project;
    for (const ProjectRecord &p : projects())
        if (!project && p.id == routine.projectID)
            project = p;
    if (!project)
        throw ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject, routine.projectID.text());
    ensureProjectNotBeingRemoved(project->id);
    if (goalAcceptanceInFlight())
        throw GoalAcceptanceError(GoalAcceptanceError::Kind::workStillActive);
    if (checkpointRestoring())
        throw CheckpointStore::StoreError::ioError(
                QStringLiteral("wait for checkpoint restore to finish before running a routine"));
    const bool headless = routine.headless;
    // Plan mode stops only headless runs here; a chat turn goes on to the gate and sendChat.
    if (planMode() && headless)
        throw RoutineStore::StoreError(RoutineStore::StoreError::Kind::PlanModeActive);

    const Uuid runID = Uuid::create();
    // Shared because the gated lambda writes the flags and the code after the try block reads them
    // to decide who writes the chat messages and how a failure is worded.
    auto state = std::make_shared<RoutineRunState>();
    std::exception_ptr failure;
    ScheduledRoutine run = routine;
    try {
        // Every run posts into the routine's own chat, never into whichever
        // chat happens to be open in the project, so its results stay together.
        bool madeChat = false;
        const Uuid chat = routineChatFor(routine, *project, &madeChat);
        if (headless) {
            state->thread = chat;
            // Registered before the waits below, so that cancelRoutineRun finds the run while it
            // is still being prepared; for an id without an owner it answers true and leaves no
            // mark. Chat turns get no entry.
            modifyRunningRoutineOwners([&](RoutineOwners &owners) {
                owners.insert(runID, RunningRoutineOwner{ project->id, *state->thread, routine.id, routine.name });
            });
        }
        if (madeChat) {
            auto recording = m_stores.routineStore->setChat(routine.id, chat);
            co_await recording;
            if (!self)
                co_return;
            // Keeps the working copy in step with the record just stored, as the check below
            // compares the two and would otherwise refuse the run over its own change.
            run.chatID = chat;
        }
        if (headless) {
            auto readying = requireMCPReadyForInstalledRuntime();
            co_await std::move(readying);
            if (!self)
                co_return;
            // The routine, the project or the mode may have changed while the runtime was made
            // ready.
            auto checking = validateHeadlessRoutineSnapshot(run, *project);
            co_await std::move(checking);
            if (!self)
                co_return;
            const std::optional<QString> exe = chooseMuseExecutable(museExecutable);
            if (!exe)
                throw MCPAuthError::museNotFound();
            state->exe = *exe;
        }
        const ProjectRecord chosenProject = *project;
        auto gate = gated<void>(action::RunScheduledRoutine{ routine.id }, origin, commandID,
                                [this, routine = run, chosenProject, runID, state, headless, origin, chat]() -> QCoro::Task<void> {
                                    if (headless) {
                                        // Set before the call, because from this point
                                        // runRoutineHeadless posts the outcome itself. The failure
                                        // path below would otherwise write the messages a second
                                        // time.
                                        state->started = true;
                                        auto running = runRoutineHeadless(routine, chosenProject, state->exe, runID,
                                                                          *state->thread);
                                        co_await std::move(running);
                                        state->finished = true;
                                    } else {
                                        // The project has to be selected before its chat, and the
                                        // chat before sending, as expectedThreadID ties the prompt
                                        // to that chat. Each nested command gets an id of its own;
                                        // commandID belongs to the surrounding gate.
                                        auto selecting = select(routine.projectID, origin, Uuid::create());
                                        co_await std::move(selecting);
                                        auto opening = selectChat(chat, origin, Uuid::create());
                                        co_await std::move(opening);
                                        // Held by a shared pointer so that the callback stays
                                        // valid however long the options are kept.
                                        const auto accepted = std::make_shared<bool>(false);
                                        ChatSendOptions options;
                                        options.origin = origin;
                                        options.commandID = Uuid::create();
                                        options.parseSlash = false;
                                        options.requireLiveTurn = true;
                                        options.expectedThreadID = chat;
                                        options.onLiveTurnAccepted = [accepted] { *accepted = true; };
                                        // Files waiting in this chat's composer are for the message
                                        // being written there: the routine's prompt goes alone.
                                        options.attachments = QList<QUrl>();
                                        auto sending = sendChat(routine.prompt, options);
                                        co_await std::move(sending);
                                        // sendChat may return without an error and without a live
                                        // turn. The routine must not be marked as run in that
                                        // case.
                                        if (!*accepted)
                                            throw RoutineStore::StoreError(
                                                    RoutineStore::StoreError::Kind::LiveSendNotAccepted);
                                    }
                                    // Reached only after the headless run returned or the turn was
                                    // accepted, so a failed run leaves the time of the last run
                                    // untouched.
                                    auto marking = m_stores.routineStore->markRan(routine.id, m_clock->now());
                                    co_await marking;
                                });
        co_await gate;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (!failure) {
        if (headless) {
            // Removing the owner is what ends the wait in cancelRoutineRun and
            // cancelRunningRoutines, so it comes after the messages have been written. The cancel
            // mark goes too, as a run id is not used again.
            modifyRunningRoutineOwners([&](RoutineOwners &owners) { owners.remove(runID); });
            modifyCancelledRoutineRuns([&](UuidSet &runs) { runs.remove(runID); });
            noteRoutineAttention(AttentionItem::Kind::CompletedWork, routine, state->thread,
                                 QStringLiteral("Routine \u201c") + routine.name + QStringLiteral("\u201d finished"));
        }
        auto reloading = refreshRoutines();
        co_await std::move(reloading);
        co_return;
    }

    // The run failed before runRoutineHeadless was entered, for example in the re-check, at the
    // missing executable or at the gate, so nothing has been posted to the chat yet.
    if (headless && !state->started && state->thread) {
        const bool cancelledBeforeStart = routineIsCancelError(failure);
        QString detail;
        auto snapshotting = m_secretRedaction->redactionSnapshotWithEpoch();
        const std::optional<SecretRedactionSnapshot> snapshot = co_await std::move(snapshotting);
        if (!self)
            co_return;
        // An error text can quote a saved secret. If the secrets cannot be read, it cannot be
        // redacted either, and a fixed sentence stands in for it.
        detail = snapshot ? SecretReference::redacted(VudavUserMessage::describe(failure), snapshot->pairs)
                          : QStringLiteral("Host details hidden because saved credentials could not be read.");
        writeRoutineMessages(*state->thread, routine.prompt,
                             cancelledBeforeStart ? QStringLiteral("Headless run cancelled.")
                                                  : QStringLiteral("Headless run failed before Muse started: ") + detail);
    }
    if (headless) {
        modifyRunningRoutineOwners([&](RoutineOwners &owners) { owners.remove(runID); });
        modifyCancelledRoutineRuns([&](UuidSet &runs) { runs.remove(runID); });
    }
    std::optional<HeadlessRoutineOutcomeError> outcomeHolder;
    const HeadlessRoutineOutcomeError *outcome = routineErrorAs(failure, outcomeHolder);
    // Cancellation arrives in two forms: as the cancel error, or as an outcome the CLI reported
    // itself. Both give a cancelled item and not a failed one.
    if ((outcome && outcome->kind() == u"cancelled") || routineIsCancelError(failure)) {
        noteRoutineAttention(AttentionItem::Kind::CancelledWork, routine, state->thread,
                             QStringLiteral("Routine \u201c") + routine.name + QStringLiteral("\u201d cancelled"));
    } else if (headless || !liveTurnId()) {
        // A failed chat turn gets an item only when no turn is live, whereas a failed headless run
        // gets one either way. With finished set, the run itself went through and only a later
        // step such as markRan failed, so the text does not call the routine failed.
        const QString sentence = VudavUserMessage::describe(failure);
        noteRoutineAttention(AttentionItem::Kind::FailedWork, routine, state->thread,
                             state->finished ? QStringLiteral("Routine \u201c") + routine.name
                                                       + QStringLiteral("\u201d finished, but its completion status "
                                                                        "could not be saved: ")
                                                       + sentence
                                             : QStringLiteral("Routine \u201c") + routine.name
                                                       + QStringLiteral("\u201d failed: ") + sentence);
    }
    // Read back even so: the run may have recorded the chat it made.
    auto reloading = refreshRoutines();
    co_await std::move(reloading);
    // Rethrown last, so the caller sees the original error after the list and the attention items
    // are up to date.
    std::rethrow_exception(failure);
}

// --- Cancellation ---------------------------------------------------------------------------

Uuid CorvelModel::routineChatFor(const ScheduledRoutine &routine, const ProjectRecord &project, bool *made)
{
    // Runs without a wait, so the open chat noted below cannot change before it is put back. *made
    // tells runRoutine to record the new chat in the routine; without that the next run would
    // create another one.
    const QString projectKey = project.id.text();
    const std::shared_ptr<ConversationStore> store = conversationStore();
    *made = false;
    // A recorded chat is used only if it still exists and belongs to this project; a deleted one,
    // or one from another project, leads to a new chat.
    if (routine.chatID)
        if (const auto thread = store->thread(*routine.chatID); thread && thread->projectID == projectKey)
            return thread->id;
    // Made beside the chat the person has open in the project, which stays
    // the open one: a run only takes the window's chat when it selects it.
    const std::optional<Uuid> open = store->activeThreadID(projectKey);
    const ChatThread chat = store->newThread(projectKey, routine.name);
    if (open)
        store->setActiveThread(*open);
    refreshChat();
    *made = true;
    return chat.id;
}

QCoro::Task<bool> CorvelModel::waitForRoutineOwners(std::function<bool()> done)
{
    QPointer<CorvelModel> self(this);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Looks every 50 ms for up to 2 s, about 40 times at most. The model is tested before done(),
    // because the callers' lambdas use this and must not run once the model is gone.
    while (self && !done() && std::chrono::steady_clock::now() < deadline) {
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(50));
        co_await std::move(pause);
    }
    // done() is asked once more, so a run that ended during the last pause still counts.
    co_return self && done();
}

QCoro::Task<bool> CorvelModel::cancelRoutineRun(Uuid runID)
{
    QPointer<CorvelModel> self(this);
    if (!runningRoutineOwners().contains(runID))
        co_return true;
    // The mark comes before the child is stopped. Otherwise the run could resume with the child's
    // failure first and report it as failed rather than cancelled.
    modifyCancelledRoutineRuns([&](UuidSet &runs) { runs.insert(runID); });
    bool stopped = true;
    // A run still being prepared has no session; stopped then stays true and the mark alone ends
    // the run at its next check. The local shared pointer keeps the session alive during the wait,
    // even if the run drops its entry.
    if (const std::shared_ptr<MCPHeadlessLogin> session = runningRoutineSessions().value(runID)) {
        QFuture<bool> stopping = session->terminateTreeAndWait();
        stopped = co_await stopping;
    }
    if (!self)
        co_return false;
    auto waiting = waitForRoutineOwners([this, runID] { return !runningRoutineOwners().contains(runID); });
    const bool ended = co_await std::move(waiting);
    // Both must hold: a run that has ended does not make up for a process tree that could not be
    // stopped.
    co_return ended && stopped;
}

QCoro::Task<bool> CorvelModel::cancelRunningRoutines()
{
    QPointer<CorvelModel> self(this);
    // Set first, so that runRoutine refuses new runs and those still being prepared stop at their
    // next check. Runs without a child yet are covered by this flag and by their marks.
    setIsQuitting(true);
    modifyCancelledRoutineRuns([&](UuidSet &runs) {
        for (auto it = runningRoutineOwners().cbegin(); it != runningRoutineOwners().cend(); ++it)
            runs.insert(it.key());
    });
    // Copied before the map is emptied; the list now keeps the sessions alive until their trees
    // have stopped.
    const QList<std::shared_ptr<MCPHeadlessLogin>> sessions = runningRoutineSessions().values();
    setRunningRoutineSessions({});
    QList<QFuture<bool>> stops;
    // Every stop is started before the first one is awaited, so the total wait is about that of
    // the slowest tree and not the sum of all.
    for (const auto &session : sessions)
        stops.append(session->terminateTreeAndWait());
    bool allStopped = true;
    for (QFuture<bool> &stop : stops) {
        // Each result is awaited even after a false one, so no tree is left behind while it is
        // still stopping. With no runs at all the answer is true.
        const bool one = co_await stop;
        allStopped = allStopped && one;
    }
    if (!self)
        co_return false;
    auto waiting = waitForRoutineOwners([this] { return runningRoutineOwners().isEmpty(); });
    const bool ended = co_await std::move(waiting);
    co_return ended && allStopped;
}

// --- Routine commands --------------------------------------------------------------------------

QCoro::Task<void> CorvelModel::refreshRoutines()
{
    QPointer<CorvelModel> self(this);
    // The store is read in full and replaces the model's list, so the commands below need not
    // patch it. runRoutine uses it after success and failure alike.
    auto loading = m_stores.routineStore->allRoutines();
    QList<ScheduledRoutine> loaded = co_await loading;
    if (!self)
        co_return;
    setRoutines(std::move(loaded));
    sweepRoutinePromptFiles();
}

QCoro::Task<ScheduledRoutine> CorvelModel::addRoutine(QString name, QString schedule, ProjectID projectID,
                                                      QString prompt, bool headless, std::optional<QString> execPreset,
                                                      std::optional<QString> execProfile,
                                                      std::optional<QString> execWorktree, CommandOrigin origin,
                                                      Uuid commandID)
{
    // An unknown project is refused before the gate, so no command is issued for it.
    bool known = false;
    for (const ProjectRecord &p : projects())
        known = known || p.id == projectID;
    if (!known)
        throw ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject, projectID.text());
    const std::shared_ptr<RoutineStore> store = m_stores.routineStore;
    // The lambda holds the store and copies of the arguments instead of this, so the change itself
    // does not touch the model.
    auto gate = gated<ScheduledRoutine>(
            action::AddScheduledRoutine{ name, schedule, projectID, prompt }, origin, commandID,
            [store, name, projectID, prompt, schedule, headless, execPreset, execProfile,
             execWorktree]() -> QCoro::Task<ScheduledRoutine> {
                auto creating = store->createRoutine(name, projectID, prompt, schedule, headless, execPreset, execProfile,
                                                     execWorktree);
                co_return co_await creating;
            });
    // A refusal by the gate or the store throws here, which skips the reload and leaves the shown
    // list as it was. The other routine commands follow the same order.
    const ScheduledRoutine created = co_await gate;
    auto reloading = refreshRoutines();
    co_await std::move(reloading);
    co_return created;
}

QCoro::Task<void> CorvelModel::removeRoutine(Uuid id, CommandOrigin origin, Uuid commandID)
{
    const std::shared_ptr<RoutineStore> store = m_stores.routineStore;
    // Only the stored routine is removed. A headless run of it that has already passed its checks
    // goes on, since it works with its own copy.
    auto gate = gated<void>(action::RemoveScheduledRoutine{ id }, origin, commandID, [store, id]() -> QCoro::Task<void> {
        auto removing = store->removeRoutine(id);
        co_await removing;
    });
    co_await gate;
    auto reloading = refreshRoutines();
    co_await std::move(reloading);
}

QCoro::Task<void> CorvelModel::setRoutineEnabled(Uuid id, bool enabled, CommandOrigin origin, Uuid commandID)
{
    const std::shared_ptr<RoutineStore> store = m_stores.routineStore;
    // Disabling a routine does not stop a child that is already running; a run still being
    // prepared is refused at its next re-check.
    auto gate = gated<void>(action::SetScheduledRoutineEnabled{ id, enabled }, origin, commandID,
                            [store, id, enabled]() -> QCoro::Task<void> {
                                auto setting = store->setEnabled(id, enabled);
                                co_await setting;
                            });
    co_await gate;
    auto reloading = refreshRoutines();
    co_await std::move(reloading);
}

QCoro::Task<void> CorvelModel::setRoutineExecOptions(Uuid id, bool headless, std::optional<QString> execPreset,
                                                     std::optional<QString> execProfile,
                                                     std::optional<QString> execWorktree, CommandOrigin origin,
                                                     Uuid commandID)
{
    const std::shared_ptr<RoutineStore> store = m_stores.routineStore;
    // All four options are handed over together, so an empty optional is passed to the store as
    // such and does not mean that the caller left the old value alone. A run still in preparation
    // is refused if its routine no longer equals the stored one.
    auto gate = gated<void>(action::SetScheduledRoutineExec{ id, headless, execPreset, execProfile, execWorktree },
                            origin, commandID,
                            [store, id, headless, execPreset, execProfile, execWorktree]() -> QCoro::Task<void> {
                                auto setting = store->setExecOptions(id, headless, execPreset, execProfile, execWorktree);
                                co_await setting;
                            });
    co_await gate;
    auto reloading = refreshRoutines();
    co_await std::move(reloading);
}

} // namespace corvel
