#pragma once

#include "core/command/AppAction.h"
#include "core/json/Json.h"
#include "core/util/Uuid.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <array>
#include <optional>

namespace corvel {

// One entry of the attention inbox: something that needs the user, or that
// recently finished.
struct AttentionItem
{
    // Texts are the case names.
    enum class Kind {
        PendingApproval,
        PendingUserInput,
        BlockedWork,
        FailedVerification,
        ReadyForReview,
        CompletedWork,
        FailedWork,
        CancelledWork,
        InterruptedWork,
    };

    Uuid id;
    Kind kind;
    ProjectID projectID;
    std::optional<Uuid> threadID;
    std::optional<Uuid> objectiveID;
    QString title;

    // What still needs the user: every kind except completed and cancelled work.
    static bool isActionable(Kind kind);
    // The command that opens this entry.
    AppAction openCommand() const;

    // Throws DecodingError; "id", "kind", "projectID" and "title" are required.
    static AttentionItem fromJson(const Json &j);

    // All six fields; the title by canonical text equality.
    friend bool operator==(const AttentionItem &a, const AttentionItem &b);
};

inline constexpr std::array<AttentionItem::Kind, 9> allAttentionKinds = {
    AttentionItem::Kind::PendingApproval, AttentionItem::Kind::PendingUserInput,
    AttentionItem::Kind::BlockedWork,     AttentionItem::Kind::FailedVerification,
    AttentionItem::Kind::ReadyForReview,  AttentionItem::Kind::CompletedWork,
    AttentionItem::Kind::FailedWork,      AttentionItem::Kind::CancelledWork,
    AttentionItem::Kind::InterruptedWork,
};

inline constexpr auto attentionKindTexts = json::enumTable<AttentionItem::Kind>(
        std::pair{ AttentionItem::Kind::PendingApproval, std::string_view("pendingApproval") },
        std::pair{ AttentionItem::Kind::PendingUserInput, std::string_view("pendingUserInput") },
        std::pair{ AttentionItem::Kind::BlockedWork, std::string_view("blockedWork") },
        std::pair{ AttentionItem::Kind::FailedVerification, std::string_view("failedVerification") },
        std::pair{ AttentionItem::Kind::ReadyForReview, std::string_view("readyForReview") },
        std::pair{ AttentionItem::Kind::CompletedWork, std::string_view("completedWork") },
        std::pair{ AttentionItem::Kind::FailedWork, std::string_view("failedWork") },
        std::pair{ AttentionItem::Kind::CancelledWork, std::string_view("cancelledWork") },
        std::pair{ AttentionItem::Kind::InterruptedWork, std::string_view("interruptedWork") });

// Exact, case-sensitive; any other text is absent.
std::optional<AttentionItem::Kind> attentionKindFromText(const QString &text);
QString attentionKindText(AttentionItem::Kind kind);

// Kinds hash by their text, so they serve as map keys.
size_t qHash(AttentionItem::Kind kind, size_t seed = 0);

void to_json(Json &j, AttentionItem::Kind kind);
void from_json(const Json &j, AttentionItem::Kind &kind);
// Keys "id", "kind", "projectID", "threadID", "objectiveID", "title"; the two
// optional ids are left out when absent and read as absent when null.
void to_json(Json &j, const AttentionItem &item);

// Assembles the inbox. Keeps no state.
class AttentionQueue
{
public:
    // The lists in a fixed block order, each whole and in its own order:
    // approvals, questions, plans, handoffs, blocked, failed verification,
    // failed, interrupted, ready for review, cancelled, completed. Note that
    // readyForReview is the seventh argument but the ninth block. Nothing is
    // filtered, merged or sorted, and an entry's kind never moves it: the list
    // it arrives in decides its place.
    QList<AttentionItem> build(const QList<AttentionItem> &pendingApprovals,
                               const QList<AttentionItem> &pendingUserInputs,
                               const QList<AttentionItem> &pendingPlans,
                               const QList<AttentionItem> &approvedHandoffs,
                               const QList<AttentionItem> &blockedWork,
                               const QList<AttentionItem> &failedVerification,
                               const QList<AttentionItem> &readyForReview,
                               const QList<AttentionItem> &failedWork,
                               const QList<AttentionItem> &interruptedWork,
                               const QList<AttentionItem> &cancelledWork,
                               const QList<AttentionItem> &completedWork) const;

    // Only kinds that occur are keys.
    QHash<AttentionItem::Kind, qint64> countByKind(const QList<AttentionItem> &items) const;
};

} // namespace corvel

NLOHMANN_JSON_NAMESPACE_BEGIN
template<>
struct adl_serializer<corvel::AttentionItem>
{
    template<typename BasicJson>
    static void to_json(BasicJson &j, const corvel::AttentionItem &item) { corvel::to_json(j, item); }
    static corvel::AttentionItem from_json(const corvel::Json &j) { return corvel::AttentionItem::fromJson(j); }
};
NLOHMANN_JSON_NAMESPACE_END
