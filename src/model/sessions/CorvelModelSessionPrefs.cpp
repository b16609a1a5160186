// Session preferences (approval mode, reasoning effort): resolved chat, then
// project, then global, then the host's own default, and applied to a
// session once per distinct set of values.

#include "model/CorvelModel.h"

#include "agent/RuntimeService.h"
#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"
#include "core/store/ProjectStore.h"
#include "model/VudavUserMessage.h"

#include <QCoro/QCoroFuture>

namespace corvel {

namespace {

// Global choices live in the preference store under these two keys. A key that is absent, or holds
// text its validator rejects, counts as no global choice, and resolution moves on to the host's
// default.
const QString kGlobalApprovalMode = QStringLiteral("corvel.approvalMode");
const QString kGlobalReasoningEffort = QStringLiteral("corvel.reasoningEffort");

bool isApprovalModeRaw(const QString &raw)
{
    return SessionApprovalModes::fromRawValue(raw).has_value();
}

bool isReasoningEffortRaw(const QString &raw)
{
    return SessionReasoningEfforts::fromRawValue(raw).has_value();
}

// Passes a value through only if its validator knows it. Readers thus treat unknown stored text as
// unset and fall to the next scope, and the chat and project setters hand none to the store
// instead of writing it.
std::optional<QString> validPref(const std::optional<QString> &value, bool (*valid)(const QString &))
{
    if (value && valid(*value))
        return value;
    return std::nullopt;
}

// Thrown by storeScopedPref when no chat is active or no project is selected, so both cases reach
// the caller as the same UnknownProject error.
ProjectStore::StoreError noneSelectedError()
{
    return ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject, QStringLiteral("none-selected"));
}

} // namespace

// --- Readers ------------------------------------------------------------------------

std::optional<QString> CorvelModel::chatApprovalMode() const
{
    (void)sessionPrefsRevision();
    const auto chat = activeChatID();
    const auto thread = chat ? m_stores.conversationStore->thread(*chat) : std::nullopt;
    // Reports the chat's own value with no fallback: none means no active chat, no stored thread
    // for it, or text that is not a known mode. The value in effect comes from
    // resolvedApprovalMode.
    return thread ? validPref(thread->approvalMode, isApprovalModeRaw) : std::nullopt;
}

std::optional<QString> CorvelModel::chatReasoningEffort() const
{
    (void)sessionPrefsRevision();
    const auto chat = activeChatID();
    const auto thread = chat ? m_stores.conversationStore->thread(*chat) : std::nullopt;
    return thread ? validPref(thread->reasoningEffort, isReasoningEffortRaw) : std::nullopt;
}

std::optional<QString> CorvelModel::projectApprovalMode() const
{
    (void)sessionPrefsRevision();
    const auto project = selectedID();
    // The store keys project preferences by the project id's text, so the same text() form must be
    // used for reading here and for writing in the setter.
    return project ? validPref(m_stores.conversationStore->projectApprovalMode(project->text()), isApprovalModeRaw)
                   : std::nullopt;
}

std::optional<QString> CorvelModel::projectReasoningEffort() const
{
    (void)sessionPrefsRevision();
    const auto project = selectedID();
    return project ? validPref(m_stores.conversationStore->projectReasoningEffort(project->text()), isReasoningEffortRaw)
                   : std::nullopt;
}

std::optional<QString> CorvelModel::globalApprovalMode() const
{
    (void)sessionPrefsRevision();
    return validPref(m_preferences->string(kGlobalApprovalMode), isApprovalModeRaw);
}

std::optional<QString> CorvelModel::globalReasoningEffort() const
{
    (void)sessionPrefsRevision();
    return validPref(m_preferences->string(kGlobalReasoningEffort), isReasoningEffortRaw);
}

// --- Resolution ------------------------------------------------------------------------

ResolvedPref CorvelModel::resolvedApprovalModeDetail(const std::optional<Uuid> &chatID,
                                                     const std::optional<ProjectID> &projectID) const
{
    (void)sessionPrefsRevision();
    // Each scope is tried in turn and falls through when it has no usable value. A chat holding
    // unknown text, in a project with no value, under a valid global one, gives the global value
    // with PrefScope::global; the chat's bad text does not stop the search.
    if (chatID)
        if (const auto thread = m_stores.conversationStore->thread(*chatID))
            if (const auto raw = validPref(thread->approvalMode, isApprovalModeRaw))
                return { raw, PrefScope::chat };
    if (projectID)
        if (const auto raw = validPref(m_stores.conversationStore->projectApprovalMode(projectID->text()), isApprovalModeRaw))
            return { raw, PrefScope::project };
    // Already validated by globalApprovalMode, so it needs no validPref here.
    if (const auto raw = globalApprovalMode())
        return { raw, PrefScope::global };
    // No scope has a value: raw stays none, and applySessionPrefs then sends no approval mode,
    // leaving the host's own in force.
    return { std::nullopt, PrefScope::host };
}

// Resolved separately from the approval mode, so the two may come from different scopes, such as
// effort from the chat and approval from the global default. A change to the scope order belongs
// in both functions.
ResolvedPref CorvelModel::resolvedReasoningEffortDetail(const std::optional<Uuid> &chatID,
                                                        const std::optional<ProjectID> &projectID) const
{
    (void)sessionPrefsRevision();
    if (chatID)
        if (const auto thread = m_stores.conversationStore->thread(*chatID))
            if (const auto raw = validPref(thread->reasoningEffort, isReasoningEffortRaw))
                return { raw, PrefScope::chat };
    if (projectID)
        if (const auto raw = validPref(m_stores.conversationStore->projectReasoningEffort(projectID->text()), isReasoningEffortRaw))
            return { raw, PrefScope::project };
    if (const auto raw = globalReasoningEffort())
        return { raw, PrefScope::global };
    return { std::nullopt, PrefScope::host };
}

std::optional<QString> CorvelModel::resolvedApprovalMode(const std::optional<Uuid> &chatID,
                                                         const std::optional<ProjectID> &projectID) const
{
    return resolvedApprovalModeDetail(chatID, projectID).raw;
}

std::optional<QString> CorvelModel::resolvedReasoningEffort(const std::optional<Uuid> &chatID,
                                                            const std::optional<ProjectID> &projectID) const
{
    return resolvedReasoningEffortDetail(chatID, projectID).raw;
}

// Without arguments, the active chat and the selected project are the scopes; either may be none,
// which skips that scope.
std::optional<QString> CorvelModel::resolvedApprovalMode() const
{
    return resolvedApprovalMode(activeChatID(), selectedID());
}

std::optional<QString> CorvelModel::resolvedReasoningEffort() const
{
    return resolvedReasoningEffort(activeChatID(), selectedID());
}

// --- Setters ---------------------------------------------------------------------------------

namespace {

// Stores a chat's or project's own value (none for an invalid one), then
// counts the change and rebuilds the chat view; a store failure changes nothing.
template<typename Target, typename Store>
void storeScopedPref(CorvelModel &model, const std::optional<Target> &target, Store &&store)
{
    // Checked before anything is written, so a call with no target throws with the stores and the
    // revision unchanged.
    if (!target)
        throw noneSelectedError();
    store(*target);
    // The values live in the stores, not in the model, so this counter is the model's own sign
    // that one changed; the readers above read it before they look in a store. It is raised only
    // after the store call has returned.
    model.setSessionPrefsRevision(model.sessionPrefsRevision() + 1);
    model.refreshChat();
}

} // namespace

void CorvelModel::setChatApprovalMode(const std::optional<QString> &raw)
{
    storeScopedPref(*this, activeChatID(), [&](const Uuid &chat) {
        // None, or text that is not a known mode, clears the chat's own choice, and the chat then
        // takes the project's or global value.
        m_stores.conversationStore->setThreadApprovalMode(chat, validPref(raw, isApprovalModeRaw));
    });
}

void CorvelModel::setChatReasoningEffort(const std::optional<QString> &raw)
{
    storeScopedPref(*this, activeChatID(), [&](const Uuid &chat) {
        m_stores.conversationStore->setThreadReasoningEffort(chat, validPref(raw, isReasoningEffortRaw));
    });
}

void CorvelModel::setProjectApprovalMode(const std::optional<QString> &raw)
{
    storeScopedPref(*this, selectedID(), [&](const ProjectID &project) {
        m_stores.conversationStore->setProjectApprovalMode(project.text(), validPref(raw, isApprovalModeRaw));
    });
}

void CorvelModel::setProjectReasoningEffort(const std::optional<QString> &raw)
{
    storeScopedPref(*this, selectedID(), [&](const ProjectID &project) {
        m_stores.conversationStore->setProjectReasoningEffort(project.text(), validPref(raw, isReasoningEffortRaw));
    });
}

// Unlike the scoped setters this needs no selection and does not call refreshChat. None or an
// invalid value removes the key, so an unusable string is not left behind in the preferences.
void CorvelModel::setGlobalDefault(const std::optional<QString> &raw, bool (*valid)(const QString &), const QString &key)
{
    if (raw && valid(*raw))
        m_preferences->setString(key, *raw);
    else
        m_preferences->remove(key);
    setSessionPrefsRevision(sessionPrefsRevision() + 1);
}

void CorvelModel::setGlobalApprovalMode(const std::optional<QString> &raw)
{
    setGlobalDefault(raw, isApprovalModeRaw, kGlobalApprovalMode);
}

void CorvelModel::setGlobalReasoningEffort(const std::optional<QString> &raw)
{
    setGlobalDefault(raw, isReasoningEffortRaw, kGlobalReasoningEffort);
}

// --- Application to the host -----------------------------------------------------------------

QString CorvelModel::prefsSignature(const QString &sessionId, const std::optional<QString> &approval,
                                    const std::optional<QString> &effort)
{
    // Session s1 with approval x and no effort gives "s1|x|-", while effort x alone gives
    // "s1|-|x": the dash keeps an unset slot in place so the two sets cannot be confused.
    return sessionId + QLatin1Char('|') + approval.value_or(QStringLiteral("-")) + QLatin1Char('|')
            + effort.value_or(QStringLiteral("-"));
}

// The arguments are taken by value because the coroutine still uses them after it has been
// suspended, when a caller's own strings may be gone.
QCoro::Task<void> CorvelModel::applySessionPrefs(QString sessionId, std::optional<QString> approval,
                                                 std::optional<QString> effort)
{
    const QString signature = prefsSignature(sessionId, approval, effort);
    // A session with no record yields a null string, which cannot equal a signature since that
    // contains the bars, so a first call goes on to send.
    if (appliedSessionPrefs().value(sessionId) == signature)
        co_return;
    // From here until the newest sending returns, the host may hold either
    // this set or one sent before it: nothing recorded stands for it, so a
    // choice taken back meanwhile is sent instead of being taken as applied.
    const quint64 send = ++m_sessionPrefsSendCount;
    // Overlapping calls for one session are told apart by number. If call 1 is waiting when call 2
    // starts, the entry becomes 2. Should 1 return first, it finds 2 and records nothing; should 2
    // return first, it removes the entry, and 1 then reads 0 and again records nothing.
    m_sessionPrefsSends.insert(sessionId, send);
    if (appliedSessionPrefs().contains(sessionId))
        modifyAppliedSessionPrefs([&](TextMap &applied) { applied.remove(sessionId); });
    std::exception_ptr refusal;
    try {
        // An unset preference sends nothing. The two requests go one after the other, so a refused
        // approval mode also keeps the effort from being sent.
        if (approval) {
            const QFuture<void> setting = runtime()->setApprovalMode(sessionId, *approval);
            co_await setting;
        }
        if (effort) {
            const QFuture<void> setting = runtime()->setReasoningEffort(sessionId, *effort);
            co_await setting;
        }
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch handler, and redacting the
        // message below has to wait.
        refusal = std::current_exception();
    }
    // Settled for success and refusal alike, and before the redaction wait, so a refused newest
    // call does not leave its number behind.
    const bool newest = m_sessionPrefsSends.value(sessionId) == send;
    if (newest)
        m_sessionPrefsSends.remove(sessionId);
    // A refusal is shown as the live turn's error and not rethrown, so an awaiting caller sees a
    // normal return. No signature is recorded, even if the approval mode was accepted first, so
    // the next call with the same values sends both again.
    if (refusal) {
        auto redacting = redactedWithSnapshot(VudavUserMessage::describe(refusal));
        const QString detail = co_await std::move(redacting);
        setLiveTurnError(QStringLiteral("Session preferences refused: ") + detail);
        co_return;
    }
    // Recorded only once each set preference was accepted and no later call has begun for this
    // session; from then on an identical call returns early.
    if (newest)
        modifyAppliedSessionPrefs([&](TextMap &applied) { applied.insert(sessionId, signature); });
}

// Reads the active chat and selected project once, before any wait, so both preferences are
// resolved for the same pair. The session passed in should be that chat's.
QCoro::Task<void> CorvelModel::applySessionPrefs(QString sessionId)
{
    const auto chat = activeChatID();
    const auto project = selectedID();
    const ResolvedPref approval = resolvedApprovalModeDetail(chat, project);
    const ResolvedPref effort = resolvedReasoningEffortDetail(chat, project);
    auto applying = applySessionPrefs(sessionId, approval.raw, effort.raw);
    co_await std::move(applying);
}

// Does nothing unless the host is connected and the active chat has a session loaded in the
// current runtime generation, so it never starts a session just to set preferences.
QCoro::Task<void> CorvelModel::applySessionPrefsIfLive()
{
    if (!runtimeConnected())
        co_return;
    const auto chat = activeChatID();
    if (!chat)
        co_return;
    const auto session = loadedTaskSession(chat->text());
    if (!session)
        co_return;
    auto applying = applySessionPrefs(*session);
    co_await std::move(applying);
}

} // namespace corvel
