// One live turn in the window as the application composes it, through every
// feature the turn reaches on its way: the memory switches, the automatic
// checkpoint, the change review, the skill library and the agent CLI's
// sign-in. Each is observed where it lands: in the frame fake-muse received,
// in the stores and in the window.

#include "WindowTestSupport.h"

#include "core/json/Json.h"
#include "core/skills/SkillStore.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

class TurnJourneyWindow : public CorvelWindowFixture
{
protected:
    TurnJourneyWindow() : CorvelWindowFixture(WindowFixtureOptions(QStringLiteral("corvel-turn-journey-"))) {}

    bool transcriptHas(const std::function<bool(const QString &)> &match)
    {
        return spinEventsUntil([&] {
            followRealTime();
            for (const QString &text : transcriptTexts())
                if (match(text))
                    return true;
            return false;
        });
    }
};

} // namespace

TEST_F(TurnJourneyWindow, ATurnCarriesTheUsersSettingsLeavesItsRecordsAndASignInFailureAsksToSignIn)
{
    // A repository with one commit; the agent edits a.txt during its first
    // turn, and fails its second for want of sign-in.
    const QString folder = base + QStringLiteral("/work/shop");
    initRepository(folder);
    writeFile(folder + QStringLiteral("/a.txt"), "one\n");
    commitAll(folder, QStringLiteral("first"));
    writeFile(musePath() + QStringLiteral(".scenario"), QStringLiteral(R"({"on": {"turn/start": [
        {"before": [{"spawn": ["/bin/sh", "-c", "printf 'edited by the agent\\n' >> %1/a.txt"], "wait": true}]},
        {"after": [
          {"notify": "turn/started", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}"}},
          {"notify": "turn/completed", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}",
            "terminal": "failed", "error": {"kind": "authRequired", "message": "sign in first"}}}]}]}})")
                                                         .arg(QFileInfo(folder).canonicalFilePath())
                                                         .toUtf8());
    ASSERT_NO_FATAL_FAILURE(chooseProjectFolder(folder));
    const ProjectRecord project = *model->selected();
    ASSERT_TRUE(project.gitRoot);

    // Personal memory switched off, project notes on; one pinned library skill.
    model->setMemoryPersonalRootOverrideBox(base + QStringLiteral("/personal"));
    ASSERT_TRUE(model->writePersonalMemory(QStringLiteral("style.md"), QStringLiteral("PERSONAL-NOTE-7")));
    ASSERT_TRUE(model->setProjectMemoryNotes(QStringLiteral("PROJECT-NOTE-9"), project.id.text()));
    model->setMemoryPersonalEnabled(false);
    const QString skill = base + QStringLiteral("/skill-pdf");
    writeFile(skill + QStringLiteral("/SKILL.md"), "---\nname: pdf\ndescription: reads pdfs\n---\nbody\n");
    model->skillStore().importSkill(skill);
    model->skillStore().enable(project.id.text(), QStringLiteral("pdf"));

    // The review holds a snapshot from before the turn.
    startViewWork(model.get(), model->captureChanges(CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_TRUE(spinEventsUntil([&] { return model->changeSnapshots().size() == 1; }));
    ASSERT_NO_FATAL_FAILURE(connectHost());

    ASSERT_NO_FATAL_FAILURE(typeAndSend("Tidy the shop"));
    ASSERT_TRUE(transcriptHas([](const QString &t) { return t == QStringLiteral("Hello world"); }))
            << transcriptTexts().join(u'|').toStdString();
    ASSERT_TRUE(spinEventsUntil([&] { return !model->liveTurnId(); }));

    // The frame carried the project's notes and nothing of the personal ones.
    const std::vector<Json> starts = hostRequests(QStringLiteral("turn/start"));
    ASSERT_EQ(starts.size(), 1u);
    const std::string frame = starts.front().dump();
    EXPECT_EQ(frame.find("PERSONAL-NOTE-7"), std::string::npos) << frame;
    EXPECT_NE(frame.find("PROJECT-NOTE-9"), std::string::npos) << frame;

    // A rewind point was taken before the turn.
    bool beforeTurn = false;
    for (const Checkpoint &c : model->checkpoints())
        beforeTurn = beforeTurn || c.label == QStringLiteral("before turn");
    EXPECT_TRUE(beforeTurn) << model->checkpointError().value_or(QString()).toStdString();

    // The agent's edit is in a fresh capture of the changes.
    ASSERT_TRUE(spinEventsUntil([&] { return model->changeSnapshots().size() == 2; }))
            << model->changeSnapshots().size() << " | " << model->changesError().value_or(QString()).toStdString();

    // /skills names the pinned skill.
    ASSERT_NO_FATAL_FAILURE(typeAndSend("/skills"));
    EXPECT_TRUE(transcriptHas([](const QString &t) { return t.contains(QStringLiteral("\u2022 pdf \u2014 reads pdfs")); }))
            << transcriptTexts().join(u'|').toStdString();

    // A turn the agent ends for want of sign-in opens the connect sheet at
    // its sign-in step, saying why.
    ASSERT_NO_FATAL_FAILURE(typeAndSend("Try again"));
    ASSERT_TRUE(shows(QStringLiteral("ConnectMuseSheet")));
    ASSERT_TRUE(model->connectMuseRequest());
    EXPECT_EQ(model->connectMuseRequest()->step, ConnectMuseStep::signIn);
    EXPECT_TRUE(shows(QStringLiteral("connect.accountStatus")));
    EXPECT_TRUE(shows(QStringLiteral("connectReason")));
    shoot(QStringLiteral("live-turn-sign-in"));
}
