/*
 * Stores objectives as JSON and picks the one that counts as active for a project. The choice
 * narrows in steps: the project's objectives, then those the given thread executed, then the
 * preferred id, then the first open one that is free. An earlier step that finds something ends
 * the search, so the order of the steps is the rule of precedence.
 */
#include "core/records/Objective.h"

#include "core/records/ProjectRecord.h"

namespace corvel {

void to_json(Json &j, const Objective &o)
{
    j = Json::object();
    j["id"] = o.id;
    j["projectID"] = o.projectID;
    j["title"] = o.title;
    j["request"] = o.request;
    j["state"] = o.state;
    json::putOptional(j, "baselineCommit", o.baselineCommit);
    json::putOptional(j, "candidateSnapshotID", o.candidateSnapshotID);
    json::putOptional(j, "verificationStatus", o.verificationStatus);
    json::putOptional(j, "acceptedSnapshotID", o.acceptedSnapshotID);
    j["plan"] = o.plan;
    json::putOptional(j, "executionTurnID", o.executionTurnID);
    json::putOptional(j, "executionThreadID", o.executionThreadID);
    json::putOptional(j, "executionFinishedAt", o.executionFinishedAt);
}

void from_json(const Json &j, Objective &o)
{
    json::requireObject(j, "objective");
    // Decoding fills a local value that is moved out at the end, so a throw on a bad key leaves
    // the caller's objective untouched.
    Objective out;
    out.id = json::get<Uuid>(j, "id");
    // Puts the key in front of the decoder's message, so the error tells which id was bad.
    try {
        out.projectID = decodeProjectID(json::require(j, "projectID"));
    } catch (const DecodingError &e) {
        throw DecodingError(QStringLiteral("projectID: ") + e.description());
    }
    out.title = json::get<QString>(j, "title");
    out.request = json::get<QString>(j, "request");
    out.state = json::get<ObjectiveState>(j, "state");
    out.baselineCommit = json::getOptional<QString>(j, "baselineCommit");
    out.candidateSnapshotID = json::getOptional<Uuid>(j, "candidateSnapshotID");
    out.verificationStatus = json::getOptional<VerificationStatus>(j, "verificationStatus");
    out.acceptedSnapshotID = json::getOptional<Uuid>(j, "acceptedSnapshotID");
    out.executionTurnID = json::getOptional<QString>(j, "executionTurnID");
    out.executionThreadID = json::getOptional<Uuid>(j, "executionThreadID");
    out.executionFinishedAt = json::getOptional<Date>(j, "executionFinishedAt");
    // A missing plan reads as an empty one, although writing always includes the key.
    out.plan = json::getOptional<QString>(j, "plan").value_or(QString());
    o = std::move(out);
}

namespace {

// Failed, blocked and interrupted objectives still count as open.
bool isClosedObjective(ObjectiveState state)
{
    return state == ObjectiveState::Accepted || state == ObjectiveState::Cancelled || state == ObjectiveState::Archived;
}

} // namespace

std::optional<Objective> activeObjective(const QList<Objective> &objectives, const ProjectID &projectID,
                                         const std::optional<Uuid> &preferredID, const std::optional<Uuid> &threadID)
{
    // Pointers into the caller's list, valid only during this call; the result is a copy.
    QList<const Objective *> ofProject;
    for (const Objective &o : objectives)
        if (o.projectID == projectID)
            ofProject.append(&o);
    // A thread's own objectives win even over preferredID. The scan runs backwards, so the last
    // open one in list order is taken: running, blocked, accepted gives blocked. If all are closed
    // the last one is returned, so accepted, cancelled gives cancelled.
    if (threadID) {
        QList<const Objective *> ofThread;
        for (const Objective *o : std::as_const(ofProject))
            if (o->executionThreadID == threadID && o->state != ObjectiveState::Archived)
                ofThread.append(o);
        if (!ofThread.isEmpty()) {
            for (auto it = ofThread.crbegin(); it != ofThread.crend(); ++it)
                if ((*it)->state != ObjectiveState::Cancelled && (*it)->state != ObjectiveState::Accepted)
                    return **it;
            return *ofThread.last();
        }
    }
    // Free for this chat: no chat given, not bound to one, or bound to this one.
    const auto freeFor = [&](const Objective &o) {
        return !threadID || !o.executionThreadID || o.executionThreadID == threadID;
    };
    // The state is not looked at here, so a preferred objective is returned even when closed,
    // unless it is bound to another thread.
    if (preferredID)
        for (const Objective *o : std::as_const(ofProject))
            if (o->id == *preferredID && freeFor(*o))
                return *o;
    // Runs forwards, unlike the thread scan: the first open objective wins. With a thread given,
    // only unbound ones qualify.
    for (const Objective *o : std::as_const(ofProject))
        if ((!threadID || !o->executionThreadID) && !isClosedObjective(o->state))
            return *o;
    return std::nullopt;
}

} // namespace corvel
