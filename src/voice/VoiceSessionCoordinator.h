#pragma once

#include "core/util/Uuid.h"

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>
#include <utility>
#include <variant>

namespace corvel {

enum class VoiceState {
    inactive,
    requestingPermission,
    listening,
    transcribing,
    resolvingIntent,
    awaitingClarification,
    awaitingConfirmation,
    sending,
    waitingForAgent,
    speaking,
    muted,
    reconnecting,
    error
};

QString rawValue(VoiceState state);
std::optional<VoiceState> voiceState(const QString &raw);
QList<VoiceState> allVoiceStates();

// The window context at the moment an utterance began.
struct VoiceContextSnapshot
{
    QString windowID;
    std::optional<ProjectID> projectID;
    std::optional<Uuid> objectiveID;
    std::optional<QString> agentID;
    std::optional<QString> selectedFile;
    std::optional<QString> selectedRange;
    std::optional<Uuid> candidateSnapshotID;
    QString uiRevision;
    qint64 targetGeneration = 0;

    friend bool operator==(const VoiceContextSnapshot &, const VoiceContextSnapshot &) = default;
    QJsonObject toJson() const;
    // Throws DecodingError when a required key is missing or of the wrong kind.
    static VoiceContextSnapshot fromJson(const QJsonObject &object);
};

// Project, task and agent a spoken command is aimed at, with a count of changes.
struct VoiceTarget
{
    std::optional<ProjectID> projectID;
    std::optional<Uuid> objectiveID;
    std::optional<QString> agentID;
    qint64 generation = 0;

    friend bool operator==(const VoiceTarget &, const VoiceTarget &) = default;
    QJsonObject toJson() const;
    static VoiceTarget fromJson(const QJsonObject &object);
    // The present, non-empty names joined by " · ".
    static QString badge(const std::optional<QString> &projectName, const std::optional<QString> &objectiveTitle,
                         const std::optional<QString> &agentName);
};

struct TranscriptReceipt
{
    enum class Kind { composerText, commandDispatched, needsClarification, duplicateIgnored };
    Kind kind = Kind::duplicateIgnored;
    QString text;
    Uuid commandID;

    static TranscriptReceipt composer(QString t) { return { Kind::composerText, std::move(t), {} }; }
    static TranscriptReceipt dispatched(Uuid id) { return { Kind::commandDispatched, {}, id }; }
    static TranscriptReceipt clarify(QString question) { return { Kind::needsClarification, std::move(question), {} }; }
    static TranscriptReceipt duplicate() { return { Kind::duplicateIgnored, {}, {} }; }
    friend bool operator==(const TranscriptReceipt &, const TranscriptReceipt &) = default;
};

struct TargetResolution
{
    std::optional<VoiceTarget> resolved;
    QString question;
    friend bool operator==(const TargetResolution &, const TargetResolution &) = default;
};

/**
 * The bookkeeping of a voice session: its state, the target with a count of
 * its changes, the context pinned when an utterance began, and the utterances
 * already taken as commands. Decides what a final transcript is; dispatches
 * nothing. Every operation completes without waiting, so each is atomic on
 * the main thread.
 */
class VoiceSessionCoordinator
{
public:
    VoiceState state() const { return m_state; }
    VoiceTarget target() const { return m_target; }

    void setState(VoiceState state) { m_state = state; }
    VoiceTarget retarget(const VoiceTarget &to);
    void beginUtterance(const VoiceContextSnapshot &snapshot) { m_pinned = snapshot; }
    TargetResolution resolveAgent(const QString &spokenName, const QList<std::pair<QString, QString>> &candidates) const;
    TranscriptReceipt acceptFinalTranscript(const Uuid &utteranceID, const QString &text, bool isDictation,
                                            std::optional<qint64> currentGeneration);
    VoiceState stopSpeaking();
    qsizetype acceptedUtteranceCount() const { return m_seenUtteranceIDs.size(); }

private:
    VoiceState m_state = VoiceState::inactive;
    VoiceTarget m_target;
    QSet<Uuid> m_seenUtteranceIDs;
    std::optional<VoiceContextSnapshot> m_pinned;
};

} // namespace corvel
