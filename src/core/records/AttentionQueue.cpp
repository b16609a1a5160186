/*
 * Converts attention items and their kinds to and from JSON and text, and joins lists of items
 * into one inbox. The kind conversions go through the table attentionKindTexts, so the text, the
 * JSON and the hash of a kind agree. The queue methods work only on their arguments: build() fixes
 * the order by list, and countByKind() tallies items by the kind each one carries.
 */
#include "core/records/AttentionQueue.h"

#include "core/util/Text.h"

namespace corvel {

bool AttentionItem::isActionable(Kind kind)
{
    // Written as an exclusion, so a kind added to the enum counts as actionable until it is named
    // here.
    return kind != Kind::CompletedWork && kind != Kind::CancelledWork;
}

bool operator==(const AttentionItem &a, const AttentionItem &b)
{
    return a.id == b.id && a.kind == b.kind && a.projectID == b.projectID && a.threadID == b.threadID
            && a.objectiveID == b.objectiveID && text::canonicallyEqual(a.title, b.title);
}

AppAction AttentionItem::openCommand() const
{
    return action::OpenAttention{ id };
}

std::optional<AttentionItem::Kind> attentionKindFromText(const QString &text)
{
    return attentionKindTexts.value(text.toStdString());
}

QString attentionKindText(AttentionItem::Kind kind)
{
    const auto t = attentionKindTexts.text(kind);
    // The length is passed along because a string_view need not end in a zero byte.
    return QString::fromUtf8(t.data(), qsizetype(t.size()));
}

size_t qHash(AttentionItem::Kind kind, size_t seed)
{
    return qHash(attentionKindText(kind), seed);
}

void to_json(Json &j, AttentionItem::Kind kind)
{
    j = std::string(attentionKindTexts.text(kind));
}

void from_json(const Json &j, AttentionItem::Kind &kind)
{
    kind = attentionKindTexts.decode(j, "kind");
}

AttentionItem AttentionItem::fromJson(const Json &j)
{
    json::requireObject(j, "attention item");
    // The values fill the struct by position, so they must follow the order in which its fields
    // are declared. Braces evaluate left to right, so if both "id" and "title" are bad, the error
    // is about "id".
    return AttentionItem{ json::get<Uuid>(j, "id"),
                          json::get<Kind>(j, "kind"),
                          json::get<ProjectID>(j, "projectID"),
                          json::getOptional<Uuid>(j, "threadID"),
                          json::getOptional<Uuid>(j, "objectiveID"),
                          json::get<QString>(j, "title") };
}

void to_json(Json &j, const AttentionItem &item)
{
    j = Json::object();
    j["id"] = item.id;
    j["kind"] = item.kind;
    j["projectID"] = item.projectID;
    json::putOptional(j, "threadID", item.threadID);
    json::putOptional(j, "objectiveID", item.objectiveID);
    j["title"] = item.title;
}

QList<AttentionItem> AttentionQueue::build(const QList<AttentionItem> &pendingApprovals,
                                           const QList<AttentionItem> &pendingUserInputs,
                                           const QList<AttentionItem> &pendingPlans,
                                           const QList<AttentionItem> &approvedHandoffs,
                                           const QList<AttentionItem> &blockedWork,
                                           const QList<AttentionItem> &failedVerification,
                                           const QList<AttentionItem> &readyForReview,
                                           const QList<AttentionItem> &failedWork,
                                           const QList<AttentionItem> &interruptedWork,
                                           const QList<AttentionItem> &cancelledWork,
                                           const QList<AttentionItem> &completedWork) const
{
    // Approvals lead. The list is a copy that detaches on append, so the caller's list stays as it
    // was.
    QList<AttentionItem> inbox = pendingApprovals;
    // This order decides the inbox, not the parameter order: one approval, one ready for review
    // and one failed come out as approval, failed, ready.
    for (const auto *block : { &pendingUserInputs, &pendingPlans, &approvedHandoffs, &blockedWork,
                               &failedVerification, &failedWork, &interruptedWork, &readyForReview,
                               &cancelledWork, &completedWork })
        inbox.append(*block);
    return inbox;
}

QHash<AttentionItem::Kind, qint64> AttentionQueue::countByKind(const QList<AttentionItem> &items) const
{
    QHash<AttentionItem::Kind, qint64> counts;
    // A kind's first use inserts a zero that is then raised, so two failed items and one blocked
    // give 2 and 1, and an empty list gives an empty hash.
    for (const AttentionItem &item : items)
        ++counts[item.kind];
    return counts;
}

} // namespace corvel
