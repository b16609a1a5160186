/*
 * Checks the decisions of VoiceSessionCoordinator: where a final transcript goes, which agent a
 * spoken name means and how states change. An utterance is pinned to a snapshot of its target, and
 * the transcript is then judged by comparing the current generation with the pinned one. The first
 * test runs as one sequence on one coordinator, so its lines depend on those before them.
 */
#include "voice/VoiceSessionCoordinator.h"

#include "core/util/Errors.h"

#include <gtest/gtest.h>

namespace corvel::test {
namespace {

const QString changedQuestion = QStringLiteral("The selection changed while you were speaking — confirm the target.");
const QString whichQuestion = QStringLiteral("Say which project or task this is for.");

// Window and revision are fixed, so two snapshots differ only in what a test passes in. The agent
// stays unset.
VoiceContextSnapshot pinned(std::optional<ProjectID> project, std::optional<Uuid> task, qint64 generation)
{
    VoiceContextSnapshot s;
    s.windowID = "main";
    s.projectID = project;
    s.objectiveID = task;
    s.uiRevision = "0";
    s.targetGeneration = generation;
    return s;
}

TEST(VoiceSessionCoordinatorTest, TranscriptTestsRunInTheirOrder)
{
    VoiceSessionCoordinator c;
    const Uuid id = Uuid::create();
    EXPECT_EQ(c.acceptFinalTranscript(id, "x", false, std::nullopt), TranscriptReceipt::clarify(whichQuestion)) << "nothing pinned";
    c.beginUtterance(pinned(std::nullopt, Uuid::create(), 3));
    // Pinned at 3 but now at 4, so the target has moved. The refusal doesn't use up the
    // identifier: the same one is dispatched below once the generation is 3 again.
    EXPECT_EQ(c.acceptFinalTranscript(id, "x", false, 4), TranscriptReceipt::clarify(changedQuestion));
    EXPECT_EQ(c.acceptedUtteranceCount(), 0);
    EXPECT_EQ(c.acceptFinalTranscript(id, "text", true, 4), TranscriptReceipt::composer("text")) << "dictation first";
    EXPECT_EQ(c.acceptFinalTranscript(id, "x", false, 3), TranscriptReceipt::dispatched(id)) << "a task alone is enough";
    EXPECT_EQ(c.acceptFinalTranscript(id, "x", false, 9), TranscriptReceipt::duplicate()) << "the duplicate test comes first";
    // Dictation goes to the composer even with an identifier already accepted and no generation,
    // and it doesn't add to the count.
    EXPECT_EQ(c.acceptFinalTranscript(id, "x", true, std::nullopt), TranscriptReceipt::composer("x"));
    EXPECT_EQ(c.acceptedUtteranceCount(), 1);
    c.beginUtterance(pinned(std::nullopt, std::nullopt, 0));
    EXPECT_EQ(c.acceptFinalTranscript(Uuid::create(), "x", false, 5), TranscriptReceipt::clarify(changedQuestion))
            << "the generation test comes before the project test";
}

TEST(VoiceSessionCoordinatorTest, TargetsAgentsStatesAndBadges)
{
    VoiceSessionCoordinator c;
    // The 99 passed in is ignored; the coordinator numbers targets itself, starting at 1.
    EXPECT_EQ(c.retarget({ std::nullopt, std::nullopt, std::nullopt, 99 }).generation, 1);
    const QList<std::pair<QString, QString>> agents{ { "1", "ada" }, { "2", "Adam" } };
    // Case is ignored and part of a name is enough, so "Ada" fits both agents and the full match
    // gets no preference. "ADAM" fits only the second.
    EXPECT_EQ(c.resolveAgent("Ada", agents).question, QStringLiteral("Which one — ada, Adam?"));
    EXPECT_EQ(c.resolveAgent("ADAM", agents).resolved->agentID, QStringLiteral("2"));
    EXPECT_EQ(c.resolveAgent("ADAM", agents).resolved->generation, 1);
    EXPECT_EQ(c.resolveAgent("Zoë", {}).question, QStringLiteral("No agent matches “Zoë” in this task."));
    for (VoiceState s : { VoiceState::listening, VoiceState::muted, VoiceState::inactive }) {
        c.setState(s);
        EXPECT_EQ(c.stopSpeaking(), s);
    }
    c.setState(VoiceState::speaking);
    EXPECT_EQ(c.stopSpeaking(), VoiceState::listening);
    EXPECT_FALSE(voiceState("Speaking"));
    EXPECT_EQ(VoiceTarget::badge(std::nullopt, QString(), "agent"), "agent");
    EXPECT_EQ(VoiceTarget::badge("p", "t", "a"), "p · t · a");
    EXPECT_EQ(VoiceTarget::badge(std::nullopt, std::nullopt, std::nullopt), "");
}

TEST(VoiceSessionCoordinatorTest, RecordsCarryOnlyPresentKeysAndReadBack)
{
    const VoiceContextSnapshot bare = pinned(std::nullopt, std::nullopt, 7);
    QStringList keys = bare.toJson().keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{ "targetGeneration", "uiRevision", "windowID" }));
    VoiceContextSnapshot full = pinned(Uuid::create(), Uuid::create(), 2);
    full.agentID = "a";
    EXPECT_EQ(VoiceContextSnapshot::fromJson(full.toJson()), full);
    // The window alone is not a record: optional keys may be absent, but the ones every snapshot
    // writes may not all be left out.
    EXPECT_THROW(VoiceContextSnapshot::fromJson(QJsonObject{ { "windowID", "main" } }), DecodingError);
}

} // namespace
} // namespace corvel::test
