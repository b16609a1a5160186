/*
 * Holds the rules by which a final transcript becomes composer text, a command, a question or an
 * ignored duplicate, and the JSON forms of the context and target behind them. The generation ties
 * these together: retarget() raises it, a snapshot carries the value it was taken with, and
 * acceptFinalTranscript() compares that with the current one to notice a target that moved during
 * speech. beginUtterance() must therefore pin a snapshot before a command can be dispatched. The
 * decoders throw DecodingError on bad input, while the coordinator answers with values.
 */
#include "voice/VoiceSessionCoordinator.h"

#include "core/util/Errors.h"
#include "core/util/Text.h"

#include <QtCore/QJsonValue>

namespace corvel {

namespace {

// Indexed by the numeric value of VoiceState, so the order must follow the enum exactly; a state
// inserted in one place alone would shift the names after it.
const char *const voiceStateNames[] = { "inactive",        "requestingPermission", "listening",
                                        "transcribing",    "resolvingIntent",      "awaitingClarification",
                                        "awaitingConfirmation", "sending",          "waitingForAgent",
                                        "speaking",        "muted",                "reconnecting",
                                        "error" };

void putOptional(QJsonObject &o, const char *key, const std::optional<Uuid> &value)
{
    // An absent value leaves the key out instead of writing null; optionalText() reads both as
    // none.
    if (value)
        o.insert(QLatin1String(key), value->text());
}

void putOptional(QJsonObject &o, const char *key, const std::optional<QString> &value)
{
    if (value)
        o.insert(QLatin1String(key), *value);
}

std::optional<QString> optionalText(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    // A value of another kind is an error and not none, so damaged data does not pass for an
    // absent field. An empty string counts as present.
    if (!v.isString())
        throw DecodingError(QStringLiteral("%1 is not text.").arg(QLatin1String(key)));
    return v.toString();
}

std::optional<Uuid> optionalUuid(const QJsonObject &o, const char *key)
{
    const auto text = optionalText(o, key);
    if (!text)
        return std::nullopt;
    const auto id = Uuid::parse(*text);
    if (!id)
        throw DecodingError(QStringLiteral("%1 is not a UUID.").arg(QLatin1String(key)));
    return id;
}

QString requiredText(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // An absent key yields an undefined value, which is not a string, so this one test covers both
    // a missing key and a wrong kind. An empty string is accepted.
    if (!v.isString())
        throw DecodingError(QStringLiteral("%1 is missing.").arg(QLatin1String(key)));
    return v.toString();
}

qint64 requiredInteger(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // JSON numbers arrive as doubles, so the round trip through qint64 rejects fractions: 1.5
    // becomes 1, which differs from 1.5, and throws, while 3.0 passes as 3.
    if (!v.isDouble() || v.toDouble() != double(qint64(v.toDouble())))
        throw DecodingError(QStringLiteral("%1 is missing.").arg(QLatin1String(key)));
    return qint64(v.toDouble());
}

} // namespace

QString rawValue(VoiceState state)
{
    return QLatin1String(voiceStateNames[int(state)]);
}

QList<VoiceState> allVoiceStates()
{
    QList<VoiceState> states;
    // Relies on error being the last enumerator and on the values running from 0 without gaps; a
    // state added after error would be left out here and not be found by voiceState().
    for (int i = 0; i <= int(VoiceState::error); ++i)
        states.append(VoiceState(i));
    return states;
}

std::optional<VoiceState> voiceState(const QString &raw)
{
    for (VoiceState s : allVoiceStates())
        if (rawValue(s) == raw)
            return s;
    return std::nullopt;
}

QJsonObject VoiceContextSnapshot::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("windowID"), windowID);
    putOptional(o, "projectID", projectID);
    putOptional(o, "objectiveID", objectiveID);
    putOptional(o, "agentID", agentID);
    putOptional(o, "selectedFile", selectedFile);
    putOptional(o, "selectedRange", selectedRange);
    putOptional(o, "candidateSnapshotID", candidateSnapshotID);
    o.insert(QStringLiteral("uiRevision"), uiRevision);
    // Written as a double, the form in which requiredInteger() expects it.
    o.insert(QStringLiteral("targetGeneration"), double(targetGeneration));
    return o;
}

VoiceContextSnapshot VoiceContextSnapshot::fromJson(const QJsonObject &o)
{
    VoiceContextSnapshot s;
    s.windowID = requiredText(o, "windowID");
    s.projectID = optionalUuid(o, "projectID");
    s.objectiveID = optionalUuid(o, "objectiveID");
    s.agentID = optionalText(o, "agentID");
    s.selectedFile = optionalText(o, "selectedFile");
    s.selectedRange = optionalText(o, "selectedRange");
    s.candidateSnapshotID = optionalUuid(o, "candidateSnapshotID");
    s.uiRevision = requiredText(o, "uiRevision");
    s.targetGeneration = requiredInteger(o, "targetGeneration");
    return s;
}

QJsonObject VoiceTarget::toJson() const
{
    QJsonObject o;
    putOptional(o, "projectID", projectID);
    putOptional(o, "objectiveID", objectiveID);
    putOptional(o, "agentID", agentID);
    o.insert(QStringLiteral("generation"), double(generation));
    return o;
}

VoiceTarget VoiceTarget::fromJson(const QJsonObject &o)
{
    return { optionalUuid(o, "projectID"), optionalUuid(o, "objectiveID"), optionalText(o, "agentID"),
             requiredInteger(o, "generation") };
}

QString VoiceTarget::badge(const std::optional<QString> &projectName, const std::optional<QString> &objectiveTitle,
                           const std::optional<QString> &agentName)
{
    QStringList parts;
    // The order is fixed as project, task, agent, and a gap leaves no stray separator: "Site",
    // none and "Ada" give "Site · Ada".
    for (const auto &name : { projectName, objectiveTitle, agentName })
        if (name && !name->isEmpty())
            parts.append(*name);
    return parts.join(QStringLiteral(" · "));
}

VoiceTarget VoiceSessionCoordinator::retarget(const VoiceTarget &to)
{
    // The generation in the argument is ignored and the session's own count goes up, even when the
    // target stays the same: at 4, a target carrying 9 is stored with 5. The pinned snapshot keeps
    // its old number, which is how acceptFinalTranscript() can tell that the target moved.
    m_target = { to.projectID, to.objectiveID, to.agentID, m_target.generation + 1 };
    return m_target;
}

TargetResolution VoiceSessionCoordinator::resolveAgent(const QString &spokenName,
                                                       const QList<std::pair<QString, QString>> &candidates) const
{
    const QString spoken = text::lower(spokenName);
    QList<std::pair<QString, QString>> kept;
    for (const auto &candidate : candidates) {
        const QString name = text::lower(candidate.second);
        // A partial name is enough, and an exact one gets no precedence: "max" keeps both "Max"
        // and "Maxine" and so leads to the question below.
        if (name == spoken || name.contains(spoken))
            kept.append(candidate);
    }
    // The proposal keeps the current project, task and generation and swaps in the agent's
    // identifier, the first of the pair. The session's target is unchanged until retarget() is
    // called.
    if (kept.size() == 1)
        return { VoiceTarget{ m_target.projectID, m_target.objectiveID, kept.first().first, m_target.generation }, {} };
    if (kept.isEmpty())
        return { std::nullopt, QStringLiteral("No agent matches “") + spokenName + QStringLiteral("” in this task.") };
    QStringList names;
    for (const auto &k : kept)
        names.append(k.second);
    return { std::nullopt, QStringLiteral("Which one — ") + names.join(QStringLiteral(", ")) + QStringLiteral("?") };
}

TranscriptReceipt VoiceSessionCoordinator::acceptFinalTranscript(const Uuid &utteranceID, const QString &text,
                                                                 bool isDictation, std::optional<qint64> currentGeneration)
{
    // Dictation is answered before any other check, so it needs no pinned context, and its
    // identifier is not recorded as a command.
    if (isDictation)
        return TranscriptReceipt::composer(text);
    // Tested before the target checks, so a repeat of a dispatched utterance is ignored even if
    // the selection has changed since, instead of raising a question.
    if (m_seenUtteranceIDs.contains(utteranceID))
        return TranscriptReceipt::duplicate();
    // Without a current generation from the caller this comparison is skipped. A snapshot pinned
    // at 4 with 5 current asks for confirmation.
    if (m_pinned && currentGeneration && m_pinned->targetGeneration != *currentGeneration)
        return TranscriptReceipt::clarify(QStringLiteral("The selection changed while you were speaking — confirm the target."));
    // An agent alone does not suffice; the snapshot must name a project or a task.
    if (!m_pinned || (!m_pinned->objectiveID && !m_pinned->projectID))
        return TranscriptReceipt::clarify(QStringLiteral("Say which project or task this is for."));
    // Recorded only on dispatch, so an utterance that led to a question can be offered again under
    // the same identifier. That identifier also becomes the command's, and the pinned snapshot
    // stays in place.
    m_seenUtteranceIDs.insert(utteranceID);
    return TranscriptReceipt::dispatched(utteranceID);
}

VoiceState VoiceSessionCoordinator::stopSpeaking()
{
    // Other states are left as they are, so a late stop does not turn a muted or inactive session
    // back to listening.
    if (m_state == VoiceState::speaking)
        m_state = VoiceState::listening;
    return m_state;
}

} // namespace corvel
