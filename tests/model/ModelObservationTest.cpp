/*
 * Checks when CorvelModel announces a change to a field, in what order, and who hears of it.
 * ChangeLog records the will and did events around each announced assignment, and the first tests
 * compare that record with the comparison rule, the selection counters and the live turn's linked
 * fields. The later tests take the observer's side: one-shot tracking, nested scopes, and
 * repeating observations that answer on the next event loop turn. Logs and observations are set up
 * after the starting values, because an event from the preparation would otherwise be counted as a
 * result.
 */
#include "model/CorvelModel.h"
#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>

#include <cmath>
#include <functional>

using namespace corvel;
using corvel::test::ChangeLog;
using corvel::test::ModelFixture;

namespace {

// Fixed ids make the cases repeatable. Functions rather than globals give the ids out, so the
// parameter lists below can use them during static initialisation without depending on its order.
ProjectID projectA() { return *Uuid::parse(u"AAAAAAAA-0000-4000-8000-000000000001"); }
ProjectID projectB() { return *Uuid::parse(u"BBBBBBBB-0000-4000-8000-000000000002"); }

// One assignment and whether it should be announced. The field is compared as text with the log's
// event names: a misspelt one counts zero events, so a case that expects silence would pass
// without testing anything.
struct AssignmentCase
{
    const char *name;
    const char *field;
    std::function<void(CorvelModel &)> before; // brings the field to its starting value
    std::function<void(CorvelModel &)> assign; // the assignment under test
    bool notifies;
};

// Named in test listings by its case rather than by its bytes.
void PrintTo(const AssignmentCase &c, std::ostream *os)
{
    *os << c.name;
}

class AssignmentRule : public ::testing::TestWithParam<AssignmentCase>
{
};

TEST_P(AssignmentRule, NotifiesExactlyWhenTheComparisonRuleSeesAChange)
{
    const auto &c = GetParam();
    ModelFixture f;
    c.before(*f.model);
    // Attached after the starting value is set, so that only the assignment under test is counted.
    ChangeLog log(*f.model);
    int signals = 0;
    QObject::connect(f.model.get(), &CorvelModel::chatNoticeChanged, [&] { ++signals; });
    c.assign(*f.model);
    EXPECT_EQ(log.didCount(c.field), c.notifies ? 1 : 0);
    // A did event and a will event must come together: either both are in the log or neither is.
    EXPECT_EQ(log.didCount(c.field) > 0, std::count(log.events.begin(), log.events.end(), std::string("will:") + c.field) > 0);
    if (std::string(c.field) == "chatNotice") {
        EXPECT_EQ(signals, c.notifies ? 1 : 0) << "the property's own change signal follows the rule too";
    }
}

// For cases that start from the value construction leaves, such as no notice or a grace of 90
// seconds.
const auto noop = [](CorvelModel &) {};

// Equality decides, and each type brings its own: a list with its elements swapped is a change, a
// set filled in another order is not. Task handles compare by identity, so two fresh ones differ.
// NaN is unequal to itself, so assigning it again still notifies. The last two cases have types
// without a comparison, where each assignment counts as a change, even an empty value over an
// empty one.
INSTANTIATE_TEST_SUITE_P(
    Fields, AssignmentRule,
    ::testing::Values(
        AssignmentCase{ "SameOptionalTextTwice", "chatNotice",
                        [](CorvelModel &m) { m.setChatNotice(QStringLiteral("Conversation history unreadable")); },
                        [](CorvelModel &m) { m.setChatNotice(QStringLiteral("Conversation history unreadable")); }, false },
        AssignmentCase{ "OtherText", "chatNotice", [](CorvelModel &m) { m.setChatNotice(QStringLiteral("a")); },
                        [](CorvelModel &m) { m.setChatNotice(QStringLiteral("b")); }, true },
        AssignmentCase{ "PresentOverNone", "chatNotice", noop,
                        [](CorvelModel &m) { m.setChatNotice(QStringLiteral("a")); }, true },
        AssignmentCase{ "NoneOverPresent", "chatNotice", [](CorvelModel &m) { m.setChatNotice(QStringLiteral("a")); },
                        [](CorvelModel &m) { m.setChatNotice(std::nullopt); }, true },
        AssignmentCase{ "NoneOverNone", "chatNotice", noop, [](CorvelModel &m) { m.setChatNotice(std::nullopt); }, false },
        AssignmentCase{ "EmptyTextIsNotNone", "chatNotice", noop, [](CorvelModel &m) { m.setChatNotice(QString()); }, true },
        AssignmentCase{ "ListEqualElementByElement", "outsideProjectWrites",
                        [](CorvelModel &m) { m.setOutsideProjectWrites({ QStringLiteral("/a"), QStringLiteral("/b") }); },
                        [](CorvelModel &m) { m.setOutsideProjectWrites({ QStringLiteral("/a"), QStringLiteral("/b") }); }, false },
        AssignmentCase{ "ListInOtherOrder", "outsideProjectWrites",
                        [](CorvelModel &m) { m.setOutsideProjectWrites({ QStringLiteral("/a"), QStringLiteral("/b") }); },
                        [](CorvelModel &m) { m.setOutsideProjectWrites({ QStringLiteral("/b"), QStringLiteral("/a") }); }, true },
        AssignmentCase{ "SetInOtherInsertionOrder", "decidingApprovalIds",
                        [](CorvelModel &m) { m.setDecidingApprovalIds({ QStringLiteral("x"), QStringLiteral("y") }); },
                        [](CorvelModel &m) { m.setDecidingApprovalIds({ QStringLiteral("y"), QStringLiteral("x") }); }, false },
        AssignmentCase{ "DictionarySameEntries", "taskSessions",
                        [](CorvelModel &m) { m.setTaskSessions({ { QStringLiteral("k"), QStringLiteral("s") } }); },
                        [](CorvelModel &m) { m.setTaskSessions({ { QStringLiteral("k"), QStringLiteral("s") } }); }, false },
        AssignmentCase{ "DictionaryOtherValue", "taskSessions",
                        [](CorvelModel &m) { m.setTaskSessions({ { QStringLiteral("k"), QStringLiteral("s") } }); },
                        [](CorvelModel &m) { m.setTaskSessions({ { QStringLiteral("k"), QStringLiteral("t") } }); }, true },
        AssignmentCase{ "SameDouble", "finalReplyTerminalGraceSeconds", noop,
                        [](CorvelModel &m) { m.setFinalReplyTerminalGraceSeconds(90); }, false },
        AssignmentCase{ "NaNAlwaysChanges", "finalReplyTerminalGraceSeconds",
                        [](CorvelModel &m) { m.setFinalReplyTerminalGraceSeconds(std::nan("")); },
                        [](CorvelModel &m) { m.setFinalReplyTerminalGraceSeconds(std::nan("")); }, true },
        AssignmentCase{ "EqualRecord", "pendingProjectRemoval",
                        [](CorvelModel &m) { m.setPendingProjectRemoval(PendingProjectRemoval{ projectA(), QStringLiteral("A") }); },
                        [](CorvelModel &m) { m.setPendingProjectRemoval(PendingProjectRemoval{ projectA(), QStringLiteral("A") }); }, false },
        AssignmentCase{ "SameTaskHandle", "diffTask",
                        [](CorvelModel &m) { m.setDiffTask(TaskHandle::create()); },
                        [](CorvelModel &m) { m.setDiffTask(m.diffTask()); }, false },
        AssignmentCase{ "OtherTaskDoingTheSame", "diffTask",
                        [](CorvelModel &m) { m.setDiffTask(TaskHandle::create()); },
                        [](CorvelModel &m) { m.setDiffTask(TaskHandle::create()); }, true },
        AssignmentCase{ "EmptyDictionaryWithoutEquality", "runningRoutineOwners", noop,
                        [](CorvelModel &m) { m.setRunningRoutineOwners({}); }, true },
        AssignmentCase{ "RecordWithoutEquality", "liveTurnStartingContext", noop,
                        [](CorvelModel &m) { m.setLiveTurnStartingContext(std::nullopt); }, true }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ModelObservation, AnInPlaceChangeAlwaysNotifies)
{
    ModelFixture f;
    f.model->setOutsideProjectWrites({ QStringLiteral("/a") });
    ChangeLog log(*f.model);
    // The list ends as it began, yet one will and one did are logged: an in-place change is not
    // compared, and two edits in one call make a single pair.
    f.model->modifyOutsideProjectWrites([](QStringList &paths) {
        paths.append(QStringLiteral("/b"));
        paths.removeLast();
    });
    EXPECT_EQ(log.events, (std::vector<std::string>{ "will:outsideProjectWrites", "did:outsideProjectWrites" }));
    EXPECT_EQ(f.model->outsideProjectWrites(), QStringList{ QStringLiteral("/a") });
}

TEST(ModelObservation, PlainFieldsAnnounceNothing)
{
    ModelFixture f;
    ChangeLog log(*f.model);
    f.model->setRuntimeIdleMonitor(TaskHandle::create());
    f.model->setReloadTask(TaskHandle::create());
    // The getter hands out the buffers themselves, so the insertion goes past any setter.
    f.model->liveReplyBuffers().insert(QStringLiteral("item"), QStringLiteral("text"));
    f.model->setRecentlySettledTurnIDs({ QStringLiteral("t1") });
    EXPECT_TRUE(log.events.empty());
}

struct SelectionCase
{
    const char *name;
    std::optional<ProjectID> from;
    std::optional<ProjectID> to;
    // How far the counter should move for the one step from the first selection to the second.
    quint64 generationRise;
};

// Named in test listings by its case rather than by its bytes.
void PrintTo(const SelectionCase &c, std::ostream *os)
{
    *os << c.name;
}

class SelectionGeneration : public ::testing::TestWithParam<SelectionCase>
{
};

TEST_P(SelectionGeneration, RisesByOneOnEveryChangeOfTheSelection)
{
    const auto &c = GetParam();
    ModelFixture f;
    f.model->setSelectedID(c.from);
    // Read after the first selection, which may have raised the counter itself. For
    // "ProjectToNone" choosing the project takes it from 0 to 1 and clearing it to 2, a rise of 1.
    const quint64 before = f.model->projectSelectionGeneration();
    f.model->setSelectedID(c.to);
    EXPECT_EQ(f.model->projectSelectionGeneration() - before, c.generationRise);
}

INSTANTIATE_TEST_SUITE_P(
    Transitions, SelectionGeneration,
    ::testing::Values(SelectionCase{ "NoneToNone", std::nullopt, std::nullopt, 0 },
                      SelectionCase{ "SameProject", projectA(), projectA(), 0 },
                      SelectionCase{ "NoneToProject", std::nullopt, projectA(), 1 },
                      SelectionCase{ "ProjectToNone", projectA(), std::nullopt, 1 },
                      SelectionCase{ "BetweenProjects", projectA(), projectB(), 1 }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ModelObservation, TheSelectionActionRunsBetweenTheStoreAndTheDidChange)
{
    ModelFixture f;
    ChangeLog log(*f.model);
    // A value the counter of a fresh model does not have, so reading 0 afterwards also proves that
    // the handler ran.
    quint64 generationAtWill = 99;
    QObject watching; // ends the connection before the value it writes goes
    QObject::connect(&f.model->registrar(), &ObservationRegistrar::fieldWillChange, &watching, [&](int key) {
        if (CorvelModel::Field(key) == CorvelModel::Field::selectedID)
            generationAtWill = f.model->projectSelectionGeneration();
    });
    f.model->setSelectedID(projectA());
    EXPECT_EQ(generationAtWill, 0u);
    // The counter's pair lies inside the selection's pair: whoever is told that the selection did
    // change already finds the new generation, while at its will event the old one still stands.
    EXPECT_EQ(log.events, (std::vector<std::string>{ "will:selectedID", "will:projectSelectionGeneration",
                                                      "did:projectSelectionGeneration", "did:selectedID" }));
}

TEST(ModelObservation, TheSelectionGenerationWrapsAtTheTopOfItsRange)
{
    ModelFixture f;
    // Set to the top directly, since counting up to it is out of reach. Unsigned addition wraps to
    // 0, so two generations can be tested for being equal or not, but a later one is not always
    // the larger.
    f.model->setProjectSelectionGeneration(std::numeric_limits<quint64>::max());
    f.model->setSelectedID(projectA());
    EXPECT_EQ(f.model->projectSelectionGeneration(), 0u);
}

TEST(ModelObservation, SelectingTheActiveChatAgainMovesNothing)
{
    ModelFixture f;
    const Uuid chat = Uuid::create();
    f.model->recordActiveChat(chat);
    // The first recorded chat takes the counter from 0 to 1. Recording the same chat again must
    // leave both the counter and the id alone.
    EXPECT_EQ(f.model->chatSelectionGeneration(), 1u);
    ChangeLog log(*f.model);
    f.model->recordActiveChat(chat);
    EXPECT_TRUE(log.events.empty());
    f.model->recordActiveChat(std::nullopt);
    EXPECT_EQ(f.model->chatSelectionGeneration(), 2u);
    // Here the counter's pair comes wholly before the id's, unlike the nested order for the
    // selected project. On the counter's did event the active chat is still the old one.
    EXPECT_EQ(log.events, (std::vector<std::string>{ "will:chatSelectionGeneration", "did:chatSelectionGeneration",
                                                      "will:activeChatID", "did:activeChatID" }));
}

TEST(ModelObservation, TheLiveTurnIdKeepsItsStartTimeAndWatchdogInStep)
{
    ModelFixture f;
    auto &m = *f.model;
    m.setLiveTurnId(QStringLiteral("turn-1"));
    const auto started = m.liveTurnStartedAt();
    ASSERT_TRUE(started);
    EXPECT_EQ(*started, f.clock.now());

    // The same id again: nothing moves, nobody hears of it.
    f.clock.advance(std::chrono::seconds(5));
    ChangeLog log(m);
    m.setLiveTurnId(QStringLiteral("turn-1"));
    EXPECT_EQ(m.liveTurnStartedAt(), started);
    EXPECT_TRUE(log.events.empty());

    // Clearing the turn disarms the watchdog and clears its text only.
    m.setFinalReplyWatchdogToken(Uuid::create());
    // Only the watchdog's own sentence goes away with the turn. The refusal set further down comes
    // from elsewhere and must outlast it.
    m.setLiveTurnError(CorvelModel::finalReplyWatchdogText);
    m.setLiveTurnId(std::nullopt);
    EXPECT_FALSE(m.liveTurnStartedAt());
    EXPECT_FALSE(m.finalReplyWatchdogToken());
    EXPECT_FALSE(m.liveTurnError());

    m.setLiveTurnId(QStringLiteral("turn-2"));
    // The second turn takes its own start time, five seconds after the first one's.
    EXPECT_EQ(m.liveTurnStartedAt(), f.clock.now());
    m.setLiveTurnError(QStringLiteral("Live turn refused: busy"));
    m.setLiveTurnId(std::nullopt);
    EXPECT_EQ(m.liveTurnError(), QStringLiteral("Live turn refused: busy"));
}

TEST(ModelObservation, StagedSecretAssignmentsAreCountedEvenWhenEqual)
{
    ModelFixture f;
    auto &m = *f.model;
    m.setEphemeralStagedSecrets({});
    m.setEphemeralStagedSecrets({});
    m.setStagedSecretsByTask({ { QStringLiteral("k"), { QStringLiteral("TOKEN") } } });
    m.modifyStagedSecretsByTask([](TaskSecretNames &names) { names.clear(); });
    // Four calls make four steps: two equal empty assignments, one new value and one in-place
    // change. The counter follows assignments, not differences, so it can rise while the secrets
    // stay the same.
    EXPECT_EQ(m.stagedSecretsRevision(), 4u);
}

TEST(ModelObservation, TrackingRerunsOnlyForFieldsThatWereRead)
{
    ModelFixture f;
    auto &m = *f.model;
    int reruns = 0;
    // The first function is run to learn which fields it reads, here only the outside writes. The
    // second is called when one of those changes.
    auto observation = withObservationTracking([&] { (void)m.outsideProjectWrites(); }, [&] { ++reruns; });
    m.setChatNotice(QStringLiteral("unrelated"));
    // The list is already empty, so this assignment to the tracked field passes the comparison
    // rule in silence.
    m.setOutsideProjectWrites({}); // equal: no change
    EXPECT_EQ(reruns, 0);
    m.modifyOutsideProjectWrites([](QStringList &l) { l.append(QStringLiteral("/x")); });
    EXPECT_EQ(reruns, 1);
    // The field was read only once, before the first change, so this second change has nobody left
    // to tell.
    m.modifyOutsideProjectWrites([](QStringList &l) { l.append(QStringLiteral("/y")); });
    EXPECT_EQ(reruns, 1) << "an observation fires once; the view tracks again when it re-evaluates";
    EXPECT_FALSE(observation.isActive());
}

TEST(ModelObservation, AnInnerScopeKeepsItsReadsToItself)
{
    ModelFixture f;
    auto &m = *f.model;
    ObservationScope outer;
    (void)m.chatNotice();
    {
        // While this scope is open it takes the reads for itself. They are not handed to the outer
        // scope when it ends, so an outer view does not come to depend on what a nested one read.
        ObservationScope inner;
        (void)m.liveTurnId();
        EXPECT_TRUE(inner.hasRead(m.registrar(), int(CorvelModel::Field::liveTurnId)));
        EXPECT_FALSE(inner.hasRead(m.registrar(), int(CorvelModel::Field::chatNotice)));
    }
    EXPECT_TRUE(outer.hasRead(m.registrar(), int(CorvelModel::Field::chatNotice)));
    EXPECT_FALSE(outer.hasRead(m.registrar(), int(CorvelModel::Field::liveTurnId)));
}

TEST(ModelObservation, ACancelledObservationStaysQuiet)
{
    ModelFixture f;
    int reruns = 0;
    auto observation = withObservationTracking([&] { (void)f.model->chatNotice(); }, [&] { ++reruns; });
    // Cancelled before the change, so the tracked field changes with nobody listening.
    observation.cancel();
    f.model->setChatNotice(QStringLiteral("x"));
    EXPECT_EQ(reruns, 0);
}

// What a view's repeating observation did: how often it read and how often
// it was told of a change, with the value it read then.
struct FollowedNotice
{
    int reads = 0;
    QStringList told;
};

// Starts following the chat notice and writes down what happens. The callbacks refer to m and seen
// without owning them, so both must still exist whenever a change can be delivered. Calling it
// again with the same observation restarts that observation.
void startFollowing(RepeatingObservation &following, QObject &owner, CorvelModel &m, FollowedNotice &seen,
                    QObject *source = nullptr)
{
    // The owner and the optional source bound the observation's life. The first callback reads the
    // field that is to be watched, and the second records the value found when the change is
    // delivered, not the one that set it off.
    following.start(
            &owner,
            [&] {
                ++seen.reads;
                (void)m.chatNotice();
            },
            [&] { seen.told.append(m.chatNotice().value_or(QString())); }, source);
}

TEST(ModelObservation, ARepeatingObservationComesOncePerTurnWithTheLastValueAndGoesOn)
{
    ModelFixture f;
    QObject owner;
    RepeatingObservation following;
    FollowedNotice seen;
    startFollowing(following, owner, *f.model, seen);
    // Starting reads the field at once, before any event is processed; that first read is what
    // makes the later changes count.
    EXPECT_EQ(seen.reads, 1);

    f.model->setChatNotice(QStringLiteral("a"));
    f.model->setChatNotice(QStringLiteral("b"));
    EXPECT_TRUE(seen.told.isEmpty()) << "told on the next turn, not within the operation";
    // This is the next turn. Both assignments were made before it, so they arrive as one call that
    // finds "b"; "a" is never seen.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.told, QStringList{ QStringLiteral("b") });
    // The second read comes with the call and renews the watch, which is why "c" below is noticed
    // without another start.
    EXPECT_EQ(seen.reads, 2);

    f.model->setChatNotice(QStringLiteral("c"));
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.told, (QStringList{ QStringLiteral("b"), QStringLiteral("c") })) << "observed again after each call";
    f.model->setOutsideProjectWrites({ QStringLiteral("/x") });
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.told.size(), 2) << "a field it did not read";
}

TEST(ModelObservation, ARepeatingObservationStopsWithItsCancelItsRestartItsOwnerOrItsSource)
{
    struct Case
    {
        const char *name;
        // Runs after the change and before the turn that would deliver it, so each case asks
        // whether a call already on its way is still dropped.
        std::function<void(RepeatingObservation &, std::unique_ptr<QObject> &, std::unique_ptr<QObject> &)> between;
        int told;
    };
    // The first case does nothing in between and must be told once. It shows that the zeros in the
    // others come from the cancel or the destroyed object and not from a change that was never
    // queued.
    const std::vector<Case> cases = {
        { "nothing", [](auto &, auto &, auto &) {}, 1 },
        { "cancelled", [](RepeatingObservation &o, auto &, auto &) { o.cancel(); }, 0 },
        { "owner gone", [](auto &, std::unique_ptr<QObject> &owner, auto &) { owner.reset(); }, 0 },
        { "source gone", [](auto &, auto &, std::unique_ptr<QObject> &source) { source.reset(); }, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture f;
        // Held by pointers so that a case can destroy either one while the observation is still
        // running.
        auto owner = std::make_unique<QObject>();
        auto source = std::make_unique<QObject>();
        RepeatingObservation following;
        FollowedNotice seen;
        startFollowing(following, *owner, *f.model, seen, source.get());
        f.model->setChatNotice(QStringLiteral("a"));
        c.between(following, owner, source);
        QCoreApplication::processEvents();
        EXPECT_EQ(seen.told.size(), c.told);
    }

    // A change queued before a restart is the old observation's: only the
    // new one's own changes are told.
    ModelFixture f;
    QObject owner;
    RepeatingObservation following;
    FollowedNotice first, second;
    startFollowing(following, owner, *f.model, first);
    f.model->setChatNotice(QStringLiteral("a"));
    // The restart comes while "a" is still waiting for its turn. The second observation reads the
    // notice when "a" is already set, so that is its starting value and no change to report.
    startFollowing(following, owner, *f.model, second);
    QCoreApplication::processEvents();
    EXPECT_TRUE(first.told.isEmpty());
    EXPECT_TRUE(second.told.isEmpty());
    // Shows that the restart dropped only the old call: the new observation is live and hears its
    // own first change.
    f.model->setChatNotice(QStringLiteral("b"));
    QCoreApplication::processEvents();
    EXPECT_EQ(second.told, QStringList{ QStringLiteral("b") });
}

} // namespace
