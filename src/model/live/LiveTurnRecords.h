#pragma once

#include "core/secrets/IncrementalRedactor.h"
#include "core/turn/TurnRetryNotice.h"
#include "core/util/Date.h"
#include "core/util/Uuid.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace corvel {

// The project, chat and agent session a live turn, approval or question belongs to.
struct TaskIdentity
{
    ProjectID projectID;
    Uuid threadID;
    QString sessionId;

    friend bool operator==(const TaskIdentity &, const TaskIdentity &) = default;
};

// What a turn start captured; it names the chat and project that must not
// be deleted while the turn starts.
struct LiveTurnContext
{
    std::optional<ProjectID> projectID;
    std::optional<Uuid> threadID;
    std::optional<QString> root;
    bool hasGitRoot = false;
    QString sessionKey;
    std::optional<QString> modelId;
    std::optional<QString> approval;
    std::optional<QString> effort;
    std::optional<QString> memoryProjectKey;
    bool planMode = false;
    bool memoryPersonalEnabled = true;
    bool memoryProjectEnabled = true;
    bool repoConventionsEnabled = true;
    QStringList stagedSecrets;
    std::optional<QString> stagedTaskKey;
};

// The result of resolving a chat's agent session.
struct LiveSessionResolution
{
    QString id;
    bool resumed = false;

    friend bool operator==(const LiveSessionResolution &, const LiveSessionResolution &) = default;
};

// A turn's agent session and the host generation it holds for; the turn start
// refuses to dispatch once runtimeGeneration has moved past it.
struct ResolvedLiveSession
{
    QString id;
    quint64 generation = 0;

    friend bool operator==(const ResolvedLiveSession &, const ResolvedLiveSession &) = default;
};

// One attached file as read for a turn.
struct AttachmentRead
{
    enum class Kind { image, text, notSent };

    Kind kind = Kind::notSent;
    QByteArray data;   // image
    QString mediaType; // image
    QString text;      // text
    // An image's size in bytes; its bytes are let go, and data left empty,
    // once the message's image budget has no room for it.
    qint64 imageBytes = 0;

    static AttachmentRead makeImage(QByteArray bytes, QString type)
    {
        const qint64 size = bytes.size();
        return { Kind::image, std::move(bytes), std::move(type), {}, size };
    }
    static AttachmentRead makeText(QString content) { return { Kind::text, {}, {}, std::move(content), 0 }; }
    static AttachmentRead notSent() { return {}; }

    friend bool operator==(const AttachmentRead &, const AttachmentRead &) = default;
};

// The chat row that shows one streamed agent reply item.
struct LiveReplyRow
{
    Uuid threadID;
    Uuid messageID;
    std::optional<int> messageIndex;
    IncrementalRedactor redactor;
    bool redactorReady = false;

    friend bool operator==(const LiveReplyRow &, const LiveReplyRow &) = default;
};

// A chat message whose stored text waits for the next row flush.
struct PendingLiveRowText
{
    Uuid chatID;
    std::optional<int> indexHint;
};

// The id and final reply text of the most recently settled turn.
struct SettledTurn
{
    QString turnId;
    QString text;
};

// The last settled turn the plan hand-off was told about.
struct PlanTurnOutcome
{
    QString turnID;
    QString terminal;
};

} // namespace corvel
