#pragma once

#include "core/json/Json.h"
#include "core/util/Uuid.h"

#include <QtCore/QHash>
#include <QtCore/QString>

#include <optional>
#include <variant>

namespace corvel {

// Unsent pull-request text of one project and chat.
struct PRDraft
{
    QString title;
    QString body;

    friend bool operator==(const PRDraft &, const PRDraft &) = default;
};

// Where a draft belongs; either part may be absent (a draft made before the
// project had a chat has no chat).
struct PRDraftKey
{
    std::optional<ProjectID> projectID;
    std::optional<Uuid> chatID;

    friend bool operator==(const PRDraftKey &, const PRDraftKey &) = default;
};

// The checkout a publication receipt belongs to.
struct PRPublishReceiptKey
{
    ProjectID projectID;
    std::optional<Uuid> chatID;
    QString path;

    friend bool operator==(const PRPublishReceiptKey &, const PRPublishReceiptKey &) = default;
};

// How far a publication got.
struct PRPublishPhase
{
    struct BranchPushed
    {
        friend bool operator==(const BranchPushed &, const BranchPushed &) = default;
    };
    struct PullRequestOpen
    {
        QString url;
        bool preexisting = false;
        friend bool operator==(const PullRequestOpen &, const PullRequestOpen &) = default;
    };
    struct OutcomeUnknown
    {
        friend bool operator==(const OutcomeUnknown &, const OutcomeUnknown &) = default;
    };

    std::variant<BranchPushed, PullRequestOpen, OutcomeUnknown> value;

    friend bool operator==(const PRPublishPhase &, const PRPublishPhase &) = default;
};

// What a publication of a checkout pushed and opened, kept across a crash.
struct PRPublishReceipt
{
    QString branch;
    QString title;
    QString body;
    PRPublishPhase phase;
    std::optional<PRDraft> pendingRequest;

    friend bool operator==(const PRPublishReceipt &, const PRPublishReceipt &) = default;
};

// A checkout with a publication running.
struct PRPublicationTarget
{
    ProjectID projectID;
    QString path;

    friend bool operator==(const PRPublicationTarget &, const PRPublicationTarget &) = default;
};

inline size_t qHash(const PRDraftKey &k, size_t seed = 0)
{
    return qHashMulti(seed, k.projectID ? qHash(*k.projectID) : 0u, k.chatID ? qHash(*k.chatID) : 1u);
}
inline size_t qHash(const PRPublishReceiptKey &k, size_t seed = 0)
{
    return qHashMulti(seed, qHash(k.projectID), k.chatID ? qHash(*k.chatID) : 1u, k.path);
}
inline size_t qHash(const PRPublicationTarget &t, size_t seed = 0)
{
    return qHashMulti(seed, qHash(t.projectID), t.path);
}

using PRReceiptMap = QHash<PRPublishReceiptKey, PRPublishReceipt>;
using PRDraftMap = QHash<PRDraftKey, PRDraft>;

// One erasure under way: the receipts and drafts a project removal or chat
// deletion takes away, kept so that a failed removal can put them back.
struct PRPendingErasure
{
    std::optional<ProjectID> projectID;
    std::optional<Uuid> chatID;
    PRReceiptMap receipts;
    PRDraftMap drafts;

    friend bool operator==(const PRPendingErasure &, const PRPendingErasure &) = default;
};

using PRPendingErasureMap = QHash<Uuid, PRPendingErasure>;

// The content of "pr-publication.json".
struct PRDurableState
{
    qint64 schemaVersion = 1;
    PRReceiptMap receipts;
    PRDraftMap drafts;
    PRPendingErasureMap pendingErasures;

    friend bool operator==(const PRDurableState &, const PRDurableState &) = default;

    // Maps keyed by a record are arrays alternating key and value; the
    // erasure map is written the same way, keyed by UUID text.
    Json toJson() const;
    // Throws DecodingError; a key met twice keeps its later value.
    static PRDurableState fromJson(const Json &j);
};

} // namespace corvel
