#include "model/LiveTestSupport.h"
#include "model/ReviewTestSupport.h"

#include "classic/ClassicSubagentsModel.h"

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

const Date subagentEpoch = Date::fromUnixSeconds(1'800'000'000);

ObservedAgent subagentNamed(const QString &id, const QString &status, double ageSeconds = 0)
{
    return ObservedAgent{ id, QStringLiteral("turn-1"), status, id.toUpper(), subagentEpoch.addingSeconds(-ageSeconds) };
}

QStringList subagentIDs(const QList<ObservedAgent> &agents)
{
    QStringList ids;
    for (const ObservedAgent &agent : agents)
        ids.append(agent.id);
    return ids;
}

void subagentSettle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A model connected to fake-muse with a project, its chat and a live turn:
// the subagent operations reach the host.
struct SubagentsLive : ::testing::Test
{
    void start(const Json &scenario)
    {
        f.scenario(QByteArray::fromStdString(scenario.dump()));
        f.model->setSecretRedaction(std::make_shared<NoSavedSecrets>());
        project = f.selectProjectWithChat(QStringLiteral("alpha"));
        f.connect();
        ASSERT_TRUE(f.model->runtimeConnected()) << f.model->runtimeError().value_or(QString()).toStdString();
        f.model->setLiveTurnOrigin(TaskIdentity{ project.id, *f.model->activeChatID(), QStringLiteral("session-1") });
        f.model->setLiveTurnId(QStringLiteral("turn-1"));
        // The rows' ages are told by the model's own clock.
        f.clock.advance(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(subagentEpoch.secondsSince(f.clock.now()))));
        panel.setModelObject(f.model.get());
    }
    // Lets the view work started by the panel finish.
    void drain()
    {
        ASSERT_TRUE(spinEventsUntil([&] { return f.model->runningBackgroundWork() == 0; }));
        subagentSettle();
    }

    LiveFixture f;
    ProjectRecord project;
    ClassicSubagentsModel panel;
};

} // namespace

TEST(ClassicSubagentLists, OnlyExactlyCompletedIsDoneAndTheNewestEightShow)
{
    // Every other status, a capitalised "Completed" included, stays active.
    const QList<ObservedAgent> mixed = { subagentNamed(u"a"_qs, u"running"_qs), subagentNamed(u"b"_qs, u"failed"_qs),
                                         subagentNamed(u"c"_qs, u"Completed"_qs), subagentNamed(u"d"_qs, u"stopped"_qs),
                                         subagentNamed(u"e"_qs, u"completed"_qs), subagentNamed(u"f"_qs, u"unknown"_qs) };
    EXPECT_EQ(subagentIDs(ClassicSubagentLists::active(mixed)), (QStringList{ u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs, u"f"_qs }));
    EXPECT_EQ(subagentIDs(ClassicSubagentLists::done(mixed)), QStringList{ u"e"_qs });

    // Newest first; equal times keep the order first seen.
    const QList<ObservedAgent> ties = { subagentNamed(u"old"_qs, u"completed"_qs, 60), subagentNamed(u"t1"_qs, u"completed"_qs, 5),
                                        subagentNamed(u"t2"_qs, u"completed"_qs, 5), subagentNamed(u"new"_qs, u"completed"_qs, 1) };
    EXPECT_EQ(subagentIDs(ClassicSubagentLists::done(ties)), (QStringList{ u"new"_qs, u"t1"_qs, u"t2"_qs, u"old"_qs }));

    const auto doneOf = [](int count) {
        QList<ObservedAgent> agents;
        for (int i = 0; i < count; ++i)
            agents.append(subagentNamed(u"d"_qs + QString::number(i), u"completed"_qs, i));
        return agents;
    };
    struct Fold
    {
        int done;
        bool showAll;
        qsizetype visible;
        QString title;
    };
    const Fold folds[] = {
        { 0, false, 0, QString() },      { 8, false, 8, QString() },           { 8, true, 8, QString() },
        { 9, false, 8, u"Show 1 more"_qs }, { 9, true, 9, u"Show less"_qs }, { 20, false, 8, u"Show 12 more"_qs },
    };
    for (const Fold &fold : folds) {
        const QList<ObservedAgent> agents = doneOf(fold.done);
        const QList<ObservedAgent> visible = ClassicSubagentLists::visibleDone(agents, fold.showAll);
        EXPECT_EQ(visible.size(), fold.visible) << fold.done << ' ' << fold.showAll;
        EXPECT_EQ(ClassicSubagentLists::foldTitle(agents.size(), fold.showAll), fold.title) << fold.done;
        // The folded list keeps the newest.
        if (fold.done > 0) {
            EXPECT_EQ(visible.first().id, u"d0"_qs);
        }
    }
}

TEST(ClassicSubagentsPanel, HintHeadingsRowsAndTheFold)
{
    CommandFixture f;
    ClassicSubagentsModel panel;
    panel.setModelObject(f.model.get());

    // No host and no children: only the hint, under the error line.
    EXPECT_FALSE(panel.showsAgents());
    f.model->setAgentError(u"Stop refused: child busy"_qs);
    subagentSettle();
    EXPECT_EQ(panel.agentError(), u"Stop refused: child busy"_qs);

    // A connected host without children: both headings at 0, no fold.
    f.model->setRuntimeConnected(true);
    subagentSettle();
    EXPECT_TRUE(panel.showsAgents());
    EXPECT_EQ(panel.activeHeading(), u"Active \u00B7 0"_qs);
    EXPECT_EQ(panel.doneHeading(), u"Done \u00B7 0"_qs);
    EXPECT_TRUE(panel.activeRows().isEmpty());
    EXPECT_EQ(panel.foldTitle(), QString());

    // Nine done and one failed child; the heading counts all nine.
    QList<ObservedAgent> agents{ subagentNamed(u"bad"_qs, u"failed"_qs) };
    for (int i = 0; i < 9; ++i)
        agents.append(subagentNamed(u"d"_qs + QString::number(i), u"completed"_qs, i));
    f.model->setObservedAgents(agents);
    f.model->setActingAgentIDs({ u"bad"_qs });
    subagentSettle();
    EXPECT_EQ(panel.doneHeading(), u"Done \u00B7 9"_qs);
    EXPECT_EQ(panel.doneRows().size(), 8);
    EXPECT_EQ(panel.foldTitle(), u"Show 1 more"_qs);
    const QVariantMap failed = panel.activeRows().first().toMap();
    EXPECT_EQ(failed.value(u"symbol"_qs).toString(), u"circle.dotted"_qs);
    EXPECT_EQ(failed.value(u"accessibleName"_qs).toString(), u"BAD, failed"_qs);
    EXPECT_EQ(failed.value(u"help"_qs).toString(), u"Open BAD's result"_qs);
    // A child with an action in flight cannot be opened.
    EXPECT_FALSE(failed.value(u"enabled"_qs).toBool());
    panel.openAgent(u"bad"_qs);
    EXPECT_FALSE(panel.hasSelection());
    EXPECT_EQ(panel.doneRows().first().toMap().value(u"symbol"_qs).toString(), u"checkmark.circle.fill"_qs);

    panel.toggleShowAll();
    EXPECT_EQ(panel.doneRows().size(), 9);
    EXPECT_EQ(panel.foldTitle(), u"Show less"_qs);
    // Below nine the button goes and all show; the choice stays for later.
    agents.removeLast();
    f.model->setObservedAgents(agents);
    subagentSettle();
    EXPECT_EQ(panel.foldTitle(), QString());
    EXPECT_TRUE(panel.showAllSubagents());
}

TEST(ClassicSubagentsPanel, AChildWithoutALiveTurnOpensWithNoResultAndTheRefusal)
{
    CommandFixture f;
    ClassicSubagentsModel panel;
    f.model->setObservedAgents({ subagentNamed(u"c1"_qs, u"running"_qs) });
    panel.setModelObject(f.model.get());
    panel.openAgent(u"c1"_qs);
    EXPECT_TRUE(panel.hasSelection());
    ASSERT_TRUE(spinEventsUntil([&] { return panel.agentError() == CorvelModel::noLiveTurnForAgentsText; }));
    const QVariantMap detail = panel.detail();
    EXPECT_FALSE(detail.value(u"hasResult"_qs).toBool());
    EXPECT_EQ(detail.value(u"statusAccessibleName"_qs).toString(), u"Status: running"_qs);

    // The child leaves the model: the detail gives way to the list, or to
    // the hint once the host is gone as well.
    f.model->setObservedAgents({});
    subagentSettle();
    EXPECT_FALSE(panel.hasSelection());
    EXPECT_EQ(panel.selectedSubagentID(), QString());
    EXPECT_FALSE(panel.showsAgents());
}

TEST(ClassicSubagentsPanel, TheSelectionOfAChildPresentAtTheStartIsKeptUntilItGoes)
{
    CommandFixture f;
    f.model->setObservedAgents({ subagentNamed(u"c1"_qs, u"running"_qs), subagentNamed(u"c2"_qs, u"running"_qs) });
    ClassicSubagentsModel panel;
    panel.setModelObject(f.model.get());
    panel.openAgent(u"c2"_qs);
    // Another child arriving or leaving does not close the detail.
    f.model->setObservedAgents({ subagentNamed(u"c2"_qs, u"completed"_qs), subagentNamed(u"c3"_qs, u"running"_qs) });
    subagentSettle();
    EXPECT_EQ(panel.selectedSubagentID(), u"c2"_qs);
    EXPECT_EQ(panel.detail().value(u"status"_qs).toString(), u"completed"_qs);
    panel.back();
    EXPECT_FALSE(panel.hasSelection());
}

TEST_F(SubagentsLive, EveryActionReachesTheHostForTheSelectedChild)
{
    start({ { "on",
              { { "subagent/readResult",
                  { { "result", { { "result", { { "summary", "tests pass" }, { "text", "ran 12 tests" } } } } } } } } } });
    f.model->setObservedAgents({ subagentNamed(u"c1"_qs, u"running"_qs), subagentNamed(u"c2"_qs, u"completed"_qs) });
    subagentSettle();

    // Pressing a row opens the detail at once and reads the result.
    panel.openAgent(u"c2"_qs);
    EXPECT_EQ(panel.selectedSubagentID(), u"c2"_qs);
    drain();
    EXPECT_EQ(f.received(u"subagent/readResult"_qs), 1);
    QVariantMap detail = panel.detail();
    EXPECT_TRUE(detail.value(u"hasResult"_qs).toBool());
    EXPECT_EQ(detail.value(u"summary"_qs).toString(), u"tests pass"_qs);
    EXPECT_EQ(detail.value(u"text"_qs).toString(), u"ran 12 tests"_qs);

    // Interrupt and stop act on a done child too.
    panel.interrupt();
    drain();
    panel.stop();
    drain();
    panel.readResult();
    drain();
    EXPECT_EQ(f.received(u"subagent/interrupt"_qs), 1);
    EXPECT_EQ(f.received(u"subagent/stop"_qs), 1);
    EXPECT_EQ(f.received(u"subagent/readResult"_qs), 2);
    for (const Json &request : f.requests(u"subagent/stop"_qs))
        EXPECT_EQ(request.value("subagentId", std::string()), "c2");
    EXPECT_EQ(panel.agentError(), QString());
}

TEST_F(SubagentsLive, TheNoteSheetSendsAsTypedToTheChildItOpenedFor)
{
    start(Json::object());
    f.model->setObservedAgents({ subagentNamed(u"c1"_qs, u"running"_qs), subagentNamed(u"c2"_qs, u"running"_qs) });
    subagentSettle();
    panel.openAgent(u"c1"_qs);
    drain();

    panel.setSubagentMessageBody(u"left over"_qs);
    panel.openMessage();
    EXPECT_TRUE(panel.messageSheetOpen());
    EXPECT_EQ(panel.subagentMessageBody(), QString());

    // Only spaces and line breaks: Send is off and Return does nothing.
    panel.setSubagentMessageBody(u" \n\t "_qs);
    EXPECT_FALSE(panel.sendEnabled());
    panel.sendSubagentMessage();
    EXPECT_TRUE(panel.messageSheetOpen());

    // The target stays the child the sheet opened for, whatever is selected since.
    panel.back();
    panel.openAgent(u"c2"_qs);
    drain();
    panel.setSubagentMessageBody(u"  rebase first\n"_qs);
    panel.sendSubagentMessage();
    EXPECT_FALSE(panel.messageSheetOpen());
    drain();
    const std::vector<Json> sent = f.requests(u"subagent/sendMessage"_qs);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front().value("subagentId", std::string()), "c1");
    EXPECT_EQ(sent.front().value("body", std::string()), "rebase first");
    // The note stays after sending; reopening empties it.
    EXPECT_EQ(panel.subagentMessageBody(), u"  rebase first\n"_qs);
    panel.openMessage();
    EXPECT_EQ(panel.subagentMessageBody(), QString());
    panel.closeMessage();
    EXPECT_FALSE(panel.messageSheetOpen());
}

TEST_F(SubagentsLive, WhileAnActionRunsTheChildsRowAndActionsAreOff)
{
    start({ { "on", { { "subagent/stop", { { "delay", 0.4 } } } } } });
    f.model->setObservedAgents({ subagentNamed(u"c1"_qs, u"running"_qs) });
    subagentSettle();
    panel.openAgent(u"c1"_qs);
    drain();
    panel.stop();
    ASSERT_TRUE(spinEventsUntil([&] { return !panel.detail().value(u"actionsEnabled"_qs).toBool(); }));
    EXPECT_FALSE(panel.activeRows().first().toMap().value(u"enabled"_qs).toBool());
    // A second action on the same child is not started.
    panel.interrupt();
    drain();
    EXPECT_EQ(f.received(u"subagent/interrupt"_qs), 0);
    EXPECT_EQ(f.received(u"subagent/stop"_qs), 1);
    EXPECT_TRUE(panel.detail().value(u"actionsEnabled"_qs).toBool());
}
