#pragma once

#include "core/util/Uuid.h"

#include <QtCore/QString>

#include <optional>

namespace corvel {

// One line of the voice-conversation transcript. It has no equality on
// purpose: every assignment of a transcript notifies.
struct TalkTurn
{
    TalkTurn(QString who, QString text) : id(Uuid::create()), who(std::move(who)), text(std::move(text)) { }

    Uuid id;
    QString who; // "You", "Corvel" or "Voice"
    QString text;
};

// The voice mode asked for while the consent question is open.
enum class PendingVoiceMode { talk, dictation };

// The owner of one headless routine run, kept under the run id (a fresh
// UUID per run, never the routine id) from the moment its chat is chosen
// until the run ends. Chat-turn runs have none.
struct RunningRoutineOwner
{
    ProjectID projectID;
    Uuid threadID;
    Uuid routineID;
    QString name;
};

// The speaker-echo guard of a voice conversation.
struct TalkFeedbackGuard
{
    int consecutiveEchoLikeFinals = 0;
};

// The level a session preference comes from.
enum class PrefScope { chat, project, global, host };

QString rawValue(PrefScope scope);
// Exact match of "chat", "project", "global" or "host".
std::optional<PrefScope> prefScopeFromRaw(const QString &raw);
// "project" and "global" for values inherited from those levels; nothing otherwise.
std::optional<QString> inheritedSuffix(PrefScope scope);

// The effective value of a session preference and where it comes from.
struct ResolvedPref
{
    std::optional<QString> raw;
    PrefScope scope = PrefScope::host;

    friend bool operator==(const ResolvedPref &, const ResolvedPref &) = default;
};

} // namespace corvel
