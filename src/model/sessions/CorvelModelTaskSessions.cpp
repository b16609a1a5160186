/*
 * Keeps the map from a task key to the host session loaded for it, stamped with a runtime
 * generation. Lookups find nothing while that stamp differs from the running host's; noting a
 * session brings the stamp up to date. The live-session accessors use the same map, with the
 * active chat's id text as the key.
 */
#include "model/CorvelModel.h"

namespace corvel {

std::optional<QString> CorvelModel::loadedTaskSession(const QString &taskKey) const
{
    if (taskSessionsGeneration() != runtimeGeneration())
        return std::nullopt;
    const auto &sessions = taskSessions();
    auto it = sessions.constFind(taskKey);
    if (it == sessions.constEnd())
        return std::nullopt;
    return *it;
}

// Searches by value because the map is keyed by task; the given task's own entry does not count.
bool CorvelModel::sessionLoadedForOtherTask(const QString &sessionID, const QString &taskKey) const
{
    if (taskSessionsGeneration() != runtimeGeneration())
        return false;
    const auto &sessions = taskSessions();
    for (auto it = sessions.constBegin(); it != sessions.constEnd(); ++it)
        if (it.value() == sessionID && it.key() != taskKey)
            return true;
    return false;
}

void CorvelModel::noteLoadedTaskSession(const QString &sessionID, const QString &taskKey)
{
    // One session serves one task: a host that gives an id again gives it
    // to this task alone.
    modifyTaskSessions([&](TextMap &sessions) {
        sessions.removeIf([&](TextMap::iterator it) { return it.value() == sessionID && it.key() != taskKey; });
        sessions.insert(taskKey, sessionID);
    });
    if (runtimeGeneration() != taskSessionsGeneration())
        setTaskSessionsGeneration(runtimeGeneration());
}

std::optional<QString> CorvelModel::liveSessionId() const
{
    const auto chat = activeChatID();
    if (!chat)
        return std::nullopt;
    return loadedTaskSession(chat->text());
}

// None removes the active chat's entry; without an active chat the call does nothing.
void CorvelModel::setLiveSessionId(const std::optional<QString> &sessionID)
{
    const auto chat = activeChatID();
    if (!chat)
        return;
    if (sessionID)
        noteLoadedTaskSession(*sessionID, chat->text());
    else
        modifyTaskSessions([&](TextMap &sessions) { sessions.remove(chat->text()); });
}

} // namespace corvel
