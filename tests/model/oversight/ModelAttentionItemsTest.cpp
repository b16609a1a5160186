/*
 * Checks the one list of things waiting for the person, which the model derives from the pending
 * plan, the approved plan being handed off and the stored attention ledger. The tests set those
 * sources directly on the model and compare titles, since the ids are random. The list is computed
 * from its sources, so it also has to be derived again when one of them changes.
 */
#include "model/CorvelModel.h"
#include "model/ModelTestSupport.h"

#include <gtest/gtest.h>

using namespace corvel;
using corvel::test::ModelFixture;

namespace {

// Every id is fresh, the project's included, so items are told apart by title.
AttentionItem ledgerItem(AttentionItem::Kind kind, const QString &title)
{
    return AttentionItem{ Uuid::create(), kind, Uuid::create(), std::nullopt, std::nullopt, title };
}

QStringList titles(const QList<AttentionItem> &items)
{
    QStringList t;
    for (const auto &i : items)
        t.append(i.title);
    return t;
}

TEST(AttentionItems, NothingWaitingGivesAnEmptyList)
{
    ModelFixture f;
    EXPECT_TRUE(f.model->attentionItems().isEmpty());
}

TEST(AttentionItems, LivePlanItemsComeFirstAndTheLedgerByGroupNewestFirst)
{
    ModelFixture f;
    auto &m = *f.model;
    const ProjectID project = Uuid::create();
    using K = AttentionItem::Kind;
    // The ledger runs from oldest to newest. Its pending approval must not appear: an approval
    // stored there may long be settled.
    m.setAttentionLedger({ ledgerItem(K::CompletedWork, QStringLiteral("A")), ledgerItem(K::BlockedWork, QStringLiteral("B")),
                           ledgerItem(K::CompletedWork, QStringLiteral("C")),
                           ledgerItem(K::PendingApproval, QStringLiteral("stale approval")) });
    m.setPendingPlan(PendingPlan{ Uuid::create(), QStringLiteral("plan"), QStringLiteral("tidy the parser"),
                                  QStringLiteral("t1"), project.text(), std::nullopt, Date() });
    // A handoff whose dispatch is uncertain is worded as something to check and counts as blocked
    // work.
    m.setApprovedPlanHandoff(ApprovedPlanHandoff{ Uuid::create(), project.text(), Uuid::create(), Uuid::create(),
                                                  QStringLiteral("Ship it"), ApprovedPlanHandoff::Stage::dispatchUncertain,
                                                  Date(), std::nullopt });
    const auto items = m.attentionItems();
    // The live plan items lead. From the ledger, blocked B comes before the completed work, and C
    // before A because it was added later.
    EXPECT_EQ(titles(items), (QStringList{ QStringLiteral("Review plan: tidy the parser"),
                                           QStringLiteral("Check approved plan: Ship it"), QStringLiteral("B"),
                                           QStringLiteral("C"), QStringLiteral("A") }));
    EXPECT_EQ(items[0].kind, K::ReadyForReview);
    // The plan stores its project as text, which is parsed back into the id.
    EXPECT_EQ(items[0].projectID, project);
    EXPECT_EQ(items[1].kind, K::BlockedWork);
    EXPECT_EQ(items[1].objectiveID, m.approvedPlanHandoff()->objectiveID);
}

TEST(AttentionItems, PlansOfAProjectKeyThatIsNoUuidAreLeftOut)
{
    ModelFixture f;
    auto &m = *f.model;
    // An item needs a project id to lead to. Neither "not-a-uuid" nor an empty key gives one, so
    // both plans are skipped without an error.
    m.setPendingPlan(PendingPlan{ Uuid::create(), {}, QStringLiteral("r"), {}, QStringLiteral("not-a-uuid"), {}, Date() });
    m.setApprovedPlanHandoff(ApprovedPlanHandoff{ Uuid::create(), QStringLiteral(""), Uuid::create(), Uuid::create(),
                                                  QStringLiteral("t"), {}, Date(), {} });
    EXPECT_TRUE(m.attentionItems().isEmpty());
}

TEST(AttentionItems, AreDerivedAgainWhenTheirSourcesChange)
{
    ModelFixture f;
    auto &m = *f.model;
    int reruns = 0;
    // The first function records what attentionItems() reads and the second runs when that
    // changes. One ledger assignment must give exactly one run.
    auto observation = withObservationTracking([&] { (void)m.attentionItems(); }, [&] { ++reruns; });
    m.setAttentionLedger({ ledgerItem(AttentionItem::Kind::FailedWork, QStringLiteral("x")) });
    EXPECT_EQ(reruns, 1);
}

} // namespace
