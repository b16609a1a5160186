/*
 * Checks how eleven lists of attention entries become one inbox, how entries are counted by kind,
 * and how an entry is written to and read from JSON. The helper item gives its entries fresh
 * random ids, so the inbox tests compare titles, which the helper titles takes out in order. The
 * tests of single entries pin the text and actionability of the kinds, the JSON form, the refusal
 * of broken documents with DecodingError, and the command that opens an entry.
 */
#include "core/records/AttentionQueue.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace Qt::StringLiterals;

namespace {

using ItemKind = AttentionItem::Kind;

const ProjectID kQueueProject = *Uuid::parse(u"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D");

// The id is new on every call, so two entries made with the same kind and title still have
// different ids.
AttentionItem item(ItemKind kind, const QString &title)
{
    return AttentionItem{ Uuid::create(), kind, kQueueProject, std::nullopt, std::nullopt, title };
}

QStringList titles(const QList<AttentionItem> &items)
{
    QStringList out;
    for (const auto &i : items)
        out.append(i.title);
    return out;
}

} // namespace

TEST(AttentionQueue, BuildsBlocksInTheirFixedOrderWhateverTheKinds)
{
    const AttentionQueue queue;
    EXPECT_TRUE(queue.build({}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}).isEmpty());

    // Each list gets an entry of a kind that does not match it, to show that
    // the list, not the kind, decides the place.
    const auto in = [](const QString &title) { return QList<AttentionItem>{ item(ItemKind::CompletedWork, title) }; };
    // The argument order is not the order of the result: readyForReview is the seventh argument
    // but comes ninth, after failed and interrupted.
    const auto inbox = queue.build(in(u"approvals"_s), in(u"questions"_s), in(u"plans"_s), in(u"handoffs"_s),
                                   in(u"blocked"_s), in(u"failedVerification"_s), in(u"readyForReview"_s),
                                   in(u"failed"_s), in(u"interrupted"_s), in(u"cancelled"_s), in(u"completed"_s));
    EXPECT_EQ(titles(inbox), (QStringList{ u"approvals"_s, u"questions"_s, u"plans"_s, u"handoffs"_s, u"blocked"_s,
                                           u"failedVerification"_s, u"failed"_s, u"interrupted"_s,
                                           u"readyForReview"_s, u"cancelled"_s, u"completed"_s }));

    // Lists keep their own order, and an entry given twice stands twice.
    const AttentionItem twice = item(ItemKind::BlockedWork, u"twice"_s);
    // The same entry, with the same id, is given as a handoff and as blocked work. Nothing is
    // merged, so four entries come out.
    const auto repeated = queue.build({ item(ItemKind::PendingApproval, u"a1"_s), item(ItemKind::PendingApproval, u"a2"_s) },
                                      {}, {}, { twice }, { twice }, {}, {}, {}, {}, {}, {});
    EXPECT_EQ(titles(repeated), (QStringList{ u"a1"_s, u"a2"_s, u"twice"_s, u"twice"_s }));
}

TEST(AttentionQueue, CountsOnlyKindsThatOccur)
{
    const AttentionQueue queue;
    EXPECT_TRUE(queue.countByKind({}).isEmpty());
    // Two blocked entries and one completed give exactly two pairs. A kind listed with a count of
    // zero would make the hashes differ.
    const auto counts = queue.countByKind({ item(ItemKind::BlockedWork, u"a"_s), item(ItemKind::CompletedWork, u"b"_s),
                                            item(ItemKind::BlockedWork, u"c"_s) });
    EXPECT_EQ(counts, (QHash<ItemKind, qint64>{ { ItemKind::BlockedWork, 2 }, { ItemKind::CompletedWork, 1 } }));
}

TEST(AttentionItem, KindTextsAndActionability)
{
    const struct
    {
        ItemKind kind;
        const char *text;
        // False for completed and cancelled work; the other seven kinds are actionable, failed and
        // interrupted work among them.
        bool actionable;
    } rows[] = {
        { ItemKind::PendingApproval, "pendingApproval", true },   { ItemKind::PendingUserInput, "pendingUserInput", true },
        { ItemKind::BlockedWork, "blockedWork", true },           { ItemKind::FailedVerification, "failedVerification", true },
        { ItemKind::ReadyForReview, "readyForReview", true },     { ItemKind::CompletedWork, "completedWork", false },
        { ItemKind::FailedWork, "failedWork", true },             { ItemKind::CancelledWork, "cancelledWork", false },
        { ItemKind::InterruptedWork, "interruptedWork", true },
    };
    // The table must cover all kinds: one added to allAttentionKinds fails here until it gets a
    // row.
    ASSERT_EQ(std::size(rows), allAttentionKinds.size());
    for (const auto &row : rows) {
        EXPECT_EQ(attentionKindText(row.kind), QString::fromUtf8(row.text));
        // Text and kind must map both ways, so a change to one direction alone fails.
        EXPECT_EQ(attentionKindFromText(QString::fromUtf8(row.text)), row.kind);
        EXPECT_EQ(AttentionItem::isActionable(row.kind), row.actionable) << row.text;
    }
    // Matching is exact: neither a shortened name nor a different capital is accepted.
    EXPECT_FALSE(attentionKindFromText(u"completed"_s));
    EXPECT_FALSE(attentionKindFromText(u"BlockedWork"_s));
}

TEST(AttentionItem, JsonLeavesOutAbsentIdsAndReadsNullAsAbsent)
{
    const AttentionItem bare{ *Uuid::parse(u"11111111-2222-4333-8444-555555555555"), ItemKind::PendingUserInput, kQueueProject,
                              std::nullopt, std::nullopt, u"Question / answer"_s };
    // threadID and objectiveID are both nullopt, so their keys must be missing, and the slash in
    // the title is written as \/.
    const std::string text = json::encode(Json(bare));
    EXPECT_EQ(text, R"({"id":"11111111-2222-4333-8444-555555555555","kind":"pendingUserInput",)"
                    R"("projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","title":"Question \/ answer"})");
    EXPECT_EQ(json::parse(text).get<AttentionItem>(), bare);

    // Adds the two optional ids, so that the round trip covers an entry with and without them.
    AttentionItem full = bare;
    full.threadID = Uuid::create();
    full.objectiveID = Uuid::create();
    EXPECT_EQ(json::parse(json::encode(Json(full))).get<AttentionItem>(), full);
    EXPECT_NE(full, bare);

    // threadID is missing, objectiveID is null and unknown is a foreign key; the entry must still
    // read.
    const auto withNull = json::parse(std::string_view(
            R"({"id":"11111111-2222-4333-8444-555555555555","kind":"failedWork","projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D",)"
            R"("objectiveID":null,"title":"t","unknown":1})"));
    EXPECT_FALSE(withNull.get<AttentionItem>().objectiveID);
}

TEST(AttentionItem, BadEntriesAreRefused)
{
    // In order: a kind text that does not exist, no title, an id that is no UUID, a threadID that
    // is no UUID, a title that is a number, and an array instead of an object. An optional id may
    // be absent, but once given it must be valid.
    const char *bad[] = {
        R"({"id":"11111111-2222-4333-8444-555555555555","kind":"completed","projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","title":"t"})",
        R"({"id":"11111111-2222-4333-8444-555555555555","kind":"failedWork","projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"})",
        R"({"id":"x","kind":"failedWork","projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","title":"t"})",
        R"({"id":"11111111-2222-4333-8444-555555555555","kind":"failedWork","projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","threadID":"t","title":"t"})",
        R"({"id":"11111111-2222-4333-8444-555555555555","kind":"failedWork","projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","title":5})",
        R"([])",
    };
    // The type matters: an exception of the JSON library's own would fail the check as well.
    for (const char *text : bad)
        EXPECT_THROW(json::parse(std::string_view(text)).get<AttentionItem>(), DecodingError) << text;
}

TEST(AttentionItem, OpenCommandOpensTheEntryItself)
{
    // The command must carry the id of the entry, not that of its project.
    const AttentionItem entry = item(ItemKind::ReadyForReview, u"r"_s);
    EXPECT_EQ(entry.openCommand(), AppAction(action::OpenAttention{ entry.id }));
}
