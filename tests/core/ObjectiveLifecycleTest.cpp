/*
 * Pins down the objective's lifecycle and its JSON form. The state machine is compared with a full
 * transition table and asked for review labels, and the state and status texts are converted both
 * ways. The record tests then encode a sample objective, compare keys and text, and decode it
 * again. The last test damages one key at a time to see what decoding tolerates and what it
 * refuses.
 */
#include "core/records/Objective.h"
#include "core/records/ObjectiveStateMachine.h"
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace corvel;
using namespace corvel::test;

namespace {

// Gives the state's stored text as a std::string, so it can serve as a key in the table and as a
// label in failure messages.
std::string text(ObjectiveState s)
{
    return std::string(objectiveStateTexts.text(s));
}

// The ids are fixed rather than random so the encoded text can be compared literally. Optional
// fields stay unset.
Objective sampleObjective()
{
    Objective o(*Uuid::parse(u"11111111-2222-3333-4444-555555555555"),
                *Uuid::parse(u"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"), QStringLiteral("Fix the build"),
                QStringLiteral("Make `make` pass"), ObjectiveState::Draft, QString());
    return o;
}

} // namespace

TEST(ObjectiveStateMachine, FollowsTheTransitionTableExactly)
{
    // The whole lifecycle, written out once: every pair of states not listed
    // here (other than staying put) must be refused.
    const std::map<std::string, std::set<std::string>> allowed = {
        { "draft", { "planning", "queued", "cancelled", "archived" } },
        { "planning", { "awaitingPlanApproval", "blocked", "interrupted", "failed", "cancelled" } },
        { "awaitingPlanApproval", { "planning", "queued", "blocked", "cancelled", "changesRequested" } },
        { "queued", { "running", "blocked", "cancelled" } },
        { "running", { "verifying", "blocked", "interrupted", "failed", "cancelled" } },
        { "verifying", { "readyForReview", "blocked", "interrupted", "failed" } },
        { "readyForReview", { "accepted", "blocked", "failed", "changesRequested" } },
        { "accepted", { "changesRequested", "archived" } },
        { "blocked", { "planning", "queued", "cancelled", "archived" } },
        { "interrupted", { "planning", "queued", "cancelled", "archived" } },
        { "failed", { "planning", "queued", "cancelled", "archived" } },
        { "cancelled", { "draft", "archived" } },
        { "changesRequested", { "planning", "queued", "cancelled" } },
        { "archived", {} },
    };
    // Equal sizes, together with the lookup for each state below, mean a newly declared state
    // fails the test until it has a row here.
    ASSERT_EQ(allowed.size(), allObjectiveStates.size());
    const ObjectiveStateMachine machine;
    for (ObjectiveState from : allObjectiveStates) {
        ASSERT_TRUE(allowed.count(text(from))) << text(from);
        for (ObjectiveState to : allObjectiveStates) {
            // Staying in the same state is allowed everywhere, even for archived, whose row is
            // empty. Other pairs must be listed in the row of the state they start from.
            const bool expected = from == to || allowed.at(text(from)).count(text(to)) == 1;
            EXPECT_EQ(machine.canTransition(from, to), expected) << text(from) << " -> " << text(to);
        }
    }
}

TEST(ObjectiveStateMachine, ReviewLabels)
{
    const ObjectiveStateMachine machine;
    const Uuid snapshot = Uuid::create();
    // The inputs of the label and the expected text, where nullopt means no label is shown.
    struct Case
    {
        std::optional<Uuid> snapshot;
        std::optional<VerificationStatus> status;
        std::optional<QString> label;
    };
    const QString failed = QStringLiteral("Review required \u2014 checks failed");
    const QString stale = QStringLiteral("Review required \u2014 verification stale");
    // A label needs both a snapshot and a status, so even a passed check gives none without a
    // snapshot. NotRun shares the wording of Failed, and Unknown that of Stale, so neither can
    // look like a success.
    const Case cases[] = {
        { std::nullopt, VerificationStatus::Passed, std::nullopt },
        { snapshot, std::nullopt, std::nullopt },
        { snapshot, VerificationStatus::Passed, QStringLiteral("Ready for review") },
        { snapshot, VerificationStatus::Failed, failed },
        { snapshot, VerificationStatus::NotRun, failed },
        { snapshot, VerificationStatus::Stale, stale },
        { snapshot, VerificationStatus::Unknown, stale },
    };
    for (const Case &c : cases)
        EXPECT_EQ(machine.reviewLabel(c.snapshot, c.status), c.label);
}

TEST(ObjectiveStateAndStatus, TextsAreExactAndCaseSensitive)
{
    // Converting a state to text and back must give the same state, which also rules out two
    // states sharing one text.
    for (ObjectiveState s : allObjectiveStates)
        EXPECT_EQ(objectiveStateTexts.value(objectiveStateTexts.text(s)), s);
    EXPECT_EQ(objectiveStateTexts.value("Draft"), std::nullopt);
    EXPECT_EQ(objectiveStateTexts.value("ready_for_review"), std::nullopt);
    // Goes from text to status and back, so these spellings are fixed from outside the table.
    for (const char *t : { "passed", "failed", "notRun", "stale", "unknown" })
        EXPECT_EQ(verificationStatusTexts.text(*verificationStatusTexts.value(t)), t);
    EXPECT_EQ(verificationStatusTexts.value("notrun"), std::nullopt);
}

TEST(Objective, ANewObjectiveIsWrittenWithSixKeys)
{
    const Objective o = sampleObjective();
    const std::string text = json::encode(Json(o));
    // Unset optional fields are left out instead of being written as null, while the plan is
    // written even when empty. That is why a new objective has exactly these keys.
    EXPECT_EQ(text, "{\"id\":\"11111111-2222-3333-4444-555555555555\",\"projectID\":\"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE\","
                    "\"title\":\"Fix the build\",\"request\":\"Make `make` pass\",\"state\":\"draft\",\"plan\":\"\"}");
    EXPECT_EQ(json::parse(text).get<Objective>(), o);
}

TEST(Objective, EveryFieldRoundTripsInItsFixedKeyOrder)
{
    // Sets the optional fields too, so a field forgotten in either direction of the conversion
    // shows up below.
    Objective o = sampleObjective();
    o.state = ObjectiveState::Accepted;
    o.baselineCommit = QStringLiteral("0123abc");
    o.candidateSnapshotID = Uuid::create();
    o.verificationStatus = VerificationStatus::NotRun;
    o.acceptedSnapshotID = Uuid::create();
    o.plan = QStringLiteral("1. look\n2. fix");
    o.executionTurnID = QStringLiteral("turn_42");
    o.executionThreadID = Uuid::create();
    // The quarter second has an exact binary form, so the round trip has to return the fraction
    // unchanged.
    o.executionFinishedAt = Date::fromReferenceSeconds(800000000.25);
    const Json j = Json(o);
    // Collects the keys in the order the object yields them. Alphabetical order would put
    // acceptedSnapshotID first, so sorting the keys would fail this comparison.
    std::vector<std::string> keys;
    for (const auto &item : j.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{ "id", "projectID", "title", "request", "state", "baselineCommit",
                                                "candidateSnapshotID", "verificationStatus", "acceptedSnapshotID",
                                                "plan", "executionTurnID", "executionThreadID",
                                                "executionFinishedAt" }));
    EXPECT_EQ(json::parse(json::encode(j)).get<Objective>(), o);

    // Equality includes the finishing time down to a millisecond, so the round trip above could
    // not pass with rounded seconds.
    Objective later = o;
    later.executionFinishedAt = o.executionFinishedAt->addingSeconds(0.001);
    EXPECT_FALSE(later == o);
}

TEST(Objective, ReadingToleratesAbsenceAndRefusesBadValues)
{
    const Json good = Json(sampleObjective());

    // Missing or null plan and optional fields read as empty or absent.
    Json lax = good;
    // Besides absent and null fields, a key the reader does not know is ignored, so the result
    // still equals the plain sample.
    lax.erase("plan");
    lax["baselineCommit"] = nullptr;
    lax["executionFinishedAt"] = nullptr;
    lax["somethingNew"] = "ignored";
    EXPECT_EQ(lax.get<Objective>(), sampleObjective());

    // One key to damage, its new value and a fragment the error must contain. Wrong values and
    // wrong types are refused, and so is a missing state or title.
    struct Case
    {
        const char *key;
        Json value; // null: the key is removed
        const char *message;
    };
    const Case cases[] = {
        { "state", Json("Draft"), "unknown value \"Draft\"" },
        { "state", Json(), "missing key \"state\"" },
        { "verificationStatus", Json("green"), "unknown value \"green\"" },
        { "id", Json("1234"), "not a UUID" },
        { "projectID", Json("1234"), "bad ProjectID" },
        { "candidateSnapshotID", Json(true), "candidateSnapshotID" },
        { "title", Json(), "missing key \"title\"" },
        { "request", Json(3), "request" },
        { "executionFinishedAt", Json("later"), "executionFinishedAt" },
        { "plan", Json(1), "plan" },
    };
    for (const Case &c : cases) {
        // Starts again from the good record, so the damaged key is the sole cause of the error.
        Json j = good;
        if (c.value.is_null())
            j.erase(c.key);
        else
            j[c.key] = c.value;
        const auto e = errorOf<DecodingError>([&] { j.get<Objective>(); });
        EXPECT_TRUE(e.description().contains(QString::fromUtf8(c.message))) << c.key << ": " << e.what();
    }
}
