/*
 * Checks the view-model behind the routines screen in two ways. The first tests hand plain records
 * and a fixed moment to its static functions, so sorting, wording and the run rule are tried with
 * no model at all. The others build a RoutinesScreenFixture, act through the screen or change the
 * model behind it, and then read back the screen's rows, texts and errors or the model's state.
 * Commands finish asynchronously, so a test waits for a command's result before it looks at the
 * effects.
 */
#include "model/CommandTestSupport.h"

#include "agent/MCPAuthError.h"
#include "model/VudavUserMessage.h"
#include "ui/routines/ScheduledViewModel.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// The default project is a fresh id that no project record carries, so a routine made without one
// counts as having lost its project. Pass a record's id wherever the project has to be found. The
// last run is left unset, which is worded as "never ran".
ScheduledRoutine screenRoutine(const QString &name, bool enabled = true, ProjectID project = Uuid::create())
{
    ScheduledRoutine r;
    r.id = Uuid::create();
    r.name = name;
    r.projectID = project;
    r.prompt = QStringLiteral("p");
    r.enabled = enabled;
    return r;
}

// Only builds the record and registers it nowhere. Tests that need the model to know a project use
// addAndLoad instead.
ProjectRecord screenProject(const QString &name)
{
    ProjectRecord p;
    p.id = Uuid::create();
    p.displayName = name;
    p.canonicalRoot = QStringLiteral("/work/") + name;
    return p;
}

// The base fixture owns the clock and the model. The screen holds on to the model, and as a member
// of the derived struct it is destroyed before the base, so it does not outlive what it reads.
struct RoutinesScreenFixture : CommandFixture
{
    // The body runs after the member initializers, so "now" already has its value here although it
    // is declared after the screen.
    RoutinesScreenFixture()
    {
        // The model's own clock, the one run times are written with, set to
        // the moment the rows are read at.
        clock.setWallClockBy(now.unixSeconds() - clock.now().unixSeconds());
        screen = std::make_unique<ScheduledViewModel>(*model);
    }
    // Asks the screen for its rows at each call, so a test sees the state of that moment and not a
    // copy from before its last action. The index must be in range, since at() does not check it
    // in release builds.
    QVariantMap row(int i) const { return screen->rows().at(i).toMap(); }
    std::unique_ptr<ScheduledViewModel> screen;
    const Date now = Date::fromUnixSeconds(1800000000);
};

} // namespace

// The twins share a name and differ only by id, and others stand between them in the input. Their
// order in the result therefore shows whether the sort is stable.
TEST(ScheduledView, SortPutsEnabledFirstThenNameKeepingTies)
{
    ScheduledRoutine a = screenRoutine(QStringLiteral("apple"), false);
    ScheduledRoutine b = screenRoutine(QStringLiteral("beta"));
    ScheduledRoutine upper = screenRoutine(QStringLiteral("Zed"));
    ScheduledRoutine twin1 = screenRoutine(QStringLiteral("same"));
    ScheduledRoutine twin2 = screenRoutine(QStringLiteral("same"));
    const QList<ScheduledRoutine> sorted = ScheduledViewModel::sortedRoutines({ a, twin1, b, upper, twin2 });
    // Compared by id because the names could not tell twin1 from twin2.
    QList<Uuid> ids;
    for (const ScheduledRoutine &r : sorted)
        ids << r.id;
    // Upper case sorts before lower case; the disabled one last however it is named.
    EXPECT_EQ(ids, (QList<Uuid>{ upper.id, b.id, twin1.id, twin2.id, a.id }));
}

TEST(ScheduledView, RoutineLineAndLastRunWording)
{
    const ProjectRecord alpha = screenProject(QStringLiteral("alpha"));
    const Date now = Date::fromUnixSeconds(1800000000);
    ScheduledRoutine r = screenRoutine(QStringLiteral("r"), true, alpha.id);
    // The blanks and the line feed around the schedule must not reach the line, where they would
    // break up the text between the dots.
    r.schedule = QStringLiteral("  weekdays 9am \n");
    r.headless = true;
    EXPECT_EQ(ScheduledViewModel::routineLine(r, { alpha }, now),
              QStringLiteral("Runs on demand \u00b7 Planned schedule (not automatic yet): weekdays 9am \u00b7 alpha \u00b7 "
                             "never ran \u00b7 headless"));
    // A schedule of blanks counts as none, so its whole segment goes. The empty project list given
    // below makes the same routine read "project removed".
    r.schedule = QStringLiteral("   ");
    r.headless = false;
    r.lastRunAt = now.addingSeconds(-59);
    EXPECT_EQ(ScheduledViewModel::routineLine(r, {}, now),
              QStringLiteral("Runs on demand \u00b7 project removed \u00b7 ran just now \u00b7 chat"));

    // The ages are in seconds before "now", and a negative one lies in the future. A run 30
    // seconds ahead is taken as clock drift and reads "just now", while one 120 seconds ahead has
    // no sensible age. The minute wording begins at exactly 60, and larger ages are divided down:
    // 10800 seconds give 3 hr. and 172800 give 2 days.
    const struct
    {
        double ago;
        const char *wording;
    } cases[] = { { 59, "just now" },    { -30, "just now" },     { -120, "time unavailable" }, { 0, "just now" },
                  { 60, "1 min. ago" },  { 3 * 3600, "3 hr. ago" }, { 2 * 86400, "2 days ago" } };
    for (const auto &c : cases)
        EXPECT_EQ(ScheduledViewModel::lastRunDescription(now.addingSeconds(-c.ago), now), QString::fromUtf8(c.wording))
                << c.ago;
}

TEST(ScheduledView, RunRuleAndTooltips)
{
    const ProjectRecord alpha = screenProject(QStringLiteral("alpha"));
    ScheduledRoutine chat = screenRoutine(QStringLiteral("chat"), true, alpha.id);
    // Copies of one routine that differ in a single flag, so a changed answer can only come from
    // that flag.
    ScheduledRoutine headless = chat;
    headless.headless = true;
    ScheduledRoutine disabled = chat;
    disabled.enabled = false;
    ScheduledRoutine orphan = screenRoutine(QStringLiteral("orphan"));

    // The rows set apart the reasons for refusing a run. Plan mode stops the headless routine but
    // lets the chat turn through, so "plan" alone must not block.
    const struct
    {
        const char *name;
        ScheduledRoutine routine;
        bool plan;
        // Tells that another routine is being started. It goes to runBlocked but not to runHelp,
        // which is why the last row is blocked and still has the ordinary help text.
        bool starting;
        bool blocked;
        QString help;
    } cases[] = {
        { "project removed", orphan, false, false, true, QStringLiteral("Cannot run \u2014 its project was removed from Corvel") },
        { "disabled", disabled, false, false, true, QStringLiteral("Enable this routine to run it") },
        { "headless in plan mode", headless, true, false, true,
          QStringLiteral("Exit plan mode to run this headless routine \u2014 it spawns a full-power run outside the "
                         "read-only host") },
        { "chat turn in plan mode", chat, true, false, false,
          QStringLiteral("Send this routine's prompt as a chat turn in its own chat in alpha") },
        { "headless", headless, false, false, false,
          QStringLiteral("Run headlessly via muse exec (stays on the current project; output lands in its own chat in alpha)") },
        { "another routine starting", chat, false, true, true,
          QStringLiteral("Send this routine's prompt as a chat turn in its own chat in alpha") },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ScheduledViewModel::runBlocked(c.routine, { alpha }, c.plan, c.starting), c.blocked) << c.name;
        EXPECT_EQ(ScheduledViewModel::runHelp(c.routine, { alpha }, c.plan), c.help) << c.name;
    }
}

TEST(ScheduledView, EmptyStateTemplatesAndTheAddDraft)
{
    RoutinesScreenFixture f;
    EXPECT_TRUE(f.screen->empty());
    EXPECT_FALSE(f.screen->hasProjects());
    // The screen looks templates up by id, but shows them in list order, so both the position and
    // the id are pinned here.
    const QVariantList templates = f.screen->templates();
    ASSERT_EQ(templates.size(), 3);
    EXPECT_EQ(templates[0].toMap().value(QStringLiteral("id")), QStringLiteral("worktree"));
    EXPECT_EQ(templates[2].toMap().value(QStringLiteral("accessibleLabel")),
              QStringLiteral("Dependency check. Look for outdated or vulnerable packages"));

    const ProjectRecord first = f.addAndLoad(QStringLiteral("first"));
    const ProjectRecord second = f.addAndLoad(QStringLiteral("second"));
    // Selecting the second project tells "the open project" apart from "the first in the list"
    // when the draft picks its project.
    f.model->setSelectedID(second.id);
    f.screen->beginAddFromTemplate(QStringLiteral("bug"));
    ASSERT_TRUE(f.screen->addOpen());
    EXPECT_EQ(f.screen->draftName(), QStringLiteral("Find and fix a bug"));
    EXPECT_EQ(f.screen->draftProjectID(), second.id.text());
    // The template and the selected project together already make a valid draft, so Add is enabled
    // before anything is typed.
    EXPECT_TRUE(f.screen->addEnabled());
    f.screen->setDraftName(QStringLiteral(" \n "));
    EXPECT_FALSE(f.screen->addEnabled()) << "a blank name keeps Add disabled";
    f.screen->setDraftName(QStringLiteral("Bug hunt"));

    // Headless options survive turning headless off, and a blank profile is none.
    f.screen->setExecHeadless(true);
    // Set while headless is on, then kept when it is switched off below. The stored routine must
    // still have the preset, so a later switch back to headless finds it.
    f.screen->setExecPreset(QStringLiteral("miniswe"));
    f.screen->setExecProfile(QStringLiteral("   "));
    f.screen->setExecHeadless(false);
    wait(f.screen->submitAddNow());
    EXPECT_FALSE(f.screen->addOpen());
    ASSERT_EQ(f.model->routines().size(), 1);
    EXPECT_EQ(f.model->routines().first().execPreset, QStringLiteral("miniswe"));
    // Three blanks must be stored as no value at all and not as a profile named with blanks.
    EXPECT_FALSE(f.model->routines().first().execProfile.has_value());
    EXPECT_EQ(f.screen->countText(), QStringLiteral("1 routine"));
    Q_UNUSED(first);
}

// The project went while the sheet was open: the sheet says so and stays.
TEST(ScheduledView, AddRefusalsKeepTheSheetOpen)
{
    RoutinesScreenFixture f;
    const ProjectRecord p = f.addAndLoad(QStringLiteral("alpha"));
    // Name and prompt are filled in while the project still exists, which leaves its removal as
    // the only reason for the draft to become invalid.
    f.screen->beginAdd();
    f.screen->setDraftName(QStringLiteral("n"));
    f.screen->setDraftPrompt(QStringLiteral("p"));
    f.model->setProjects({});
    EXPECT_FALSE(f.screen->addEnabled());
    // Called although Add is disabled: the submit has to check the draft itself and not rely on
    // the button.
    wait(f.screen->submitAddNow());
    EXPECT_TRUE(f.screen->addOpen()) << "nothing is submitted for an invalid draft";
    Q_UNUSED(p);
}

// A run that failed is worded as refused, and its project is not shown as
// if it had run.
TEST(ScheduledView, FailedRunIsWordedAsRefused)
{
    RoutinesScreenFixture f;
    const ProjectRecord p = f.addAndLoad(QStringLiteral("alpha"));
    const ScheduledRoutine r = wait(f.model->addRoutine(QStringLiteral("r"), QString(), p.id, QStringLiteral("p"), true,
                                                        std::nullopt, std::nullopt, std::nullopt, CommandOrigin::Sidebar,
                                                        Uuid::create()));
    // An empty executable setting makes the run fail with museNotFound, the error whose
    // description is expected after "Run refused: ".
    f.model->preferences().setString(QStringLiteral("corvel.museExecutable"), QString());
    QStringList shown;
    // Connected before the run starts, so a request to show the project made at any point of it
    // would be caught.
    QObject::connect(f.screen.get(), &ScheduledViewModel::runProjectRequested, f.screen.get(),
                     [&](const QString &project) { shown << project; });
    wait(f.screen->runRoutineNow(r.id));
    EXPECT_EQ(f.screen->errorMessage(), QStringLiteral("Run refused: ") + VudavUserMessage::describe(MCPAuthError::museNotFound()));
    EXPECT_TRUE(shown.isEmpty());
    // The failure has to clear the running mark too, or the routine would go on being shown as
    // running.
    EXPECT_FALSE(f.screen->runningID().has_value());
}

TEST(ScheduledView, ErrorLineStaysUntilAnAddOptionsOrRunBegins)
{
    RoutinesScreenFixture f;
    const ProjectRecord p = f.addAndLoad(QStringLiteral("alpha"));
    const ScheduledRoutine r = wait(f.model->addRoutine(QStringLiteral("r"), QString(), p.id, QStringLiteral("p"), false,
                                                        std::nullopt, std::nullopt, std::nullopt, CommandOrigin::Sidebar,
                                                        Uuid::create()));
    // No routine has this fresh id, which is a simple way to get a refusal without touching the
    // real routine.
    wait(f.screen->removeNow(Uuid::create()));
    EXPECT_TRUE(f.screen->errorMessage().startsWith(QStringLiteral("Remove refused: ")));
    wait(f.screen->setEnabledNow(r.id, false));
    EXPECT_TRUE(f.screen->errorMessage().startsWith(QStringLiteral("Remove refused: "))) << "a success does not clear it";
    EXPECT_FALSE(f.row(0).value(QStringLiteral("runEnabled")).toBool());
    // Opening the run options is one of the actions that start afresh, so the old refusal goes
    // here and not at the success before it.
    f.screen->beginEdit(r.id.text());
    EXPECT_EQ(f.screen->errorMessage(), QString());
    EXPECT_EQ(f.screen->optionsTitle(), QStringLiteral("Run options \u00b7 r"));

    // A refused options save keeps the sheet and the user's choices.
    f.screen->setExecHeadless(true);
    f.screen->setExecWorktree(QStringLiteral("create"));
    // Removed through the model while the options sheet is open, so the save that follows names a
    // routine that is gone.
    wait(f.model->removeRoutine(r.id, CommandOrigin::Sidebar, Uuid::create()));
    wait(f.screen->saveExecOptionsNow());
    EXPECT_TRUE(f.screen->optionsOpen());
    // The sheet has an error text of its own, apart from the screen's errorMessage.
    EXPECT_TRUE(f.screen->optionsError().startsWith(QStringLiteral("Options refused: ")));
    EXPECT_EQ(f.screen->execWorktree(), QStringLiteral("create"));
}

// Run times are written with the model's clock; the card reads its age on
// the same clock, so a machine whose wall clock is off still says "just now".
TEST(ScheduledView, TheLastRunIsMeasuredOnTheModelsClock)
{
    RoutinesScreenFixture f;
    const ProjectRecord p = f.addAndLoad(QStringLiteral("alpha"));
    ScheduledRoutine r = screenRoutine(QStringLiteral("Nightly"), true, p.id);
    r.lastRunAt = f.model->clock().now();
    // Puts the routine straight into the model with its run time already set, so no real run is
    // needed.
    f.model->setRoutines({ r });
    EXPECT_TRUE(f.row(0).value(QStringLiteral("line")).toString().contains(QStringLiteral("ran just now")))
            << f.row(0).value(QStringLiteral("line")).toString().toStdString();
    // Nothing is written to the routine in between: only the clock moves, from an age of 0 to one
    // of 180 seconds, and 180 / 60 gives the 3 minutes of the line.
    f.clock.advance(std::chrono::minutes(3));
    EXPECT_TRUE(f.row(0).value(QStringLiteral("line")).toString().contains(QStringLiteral("ran 3 min. ago")))
            << f.row(0).value(QStringLiteral("line")).toString().toStdString();
}

// A routine's runs have a chat of their own, which its card opens.
TEST(ScheduledView, OpenChatShowsTheChatTheRunsPostInto)
{
    RoutinesScreenFixture f;
    const ProjectRecord p = f.addAndLoad(QStringLiteral("alpha"));
    const ScheduledRoutine r = wait(f.model->addRoutine(QStringLiteral("Nightly"), QString(), p.id, QStringLiteral("p"),
                                                        true, std::nullopt, std::nullopt, std::nullopt,
                                                        CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_FALSE(f.row(0).value(QStringLiteral("chatShown")).toBool()) << "no run yet, no chat";

    // The routine's chat is made before the other one, so opening simply the newest chat would
    // pick the wrong one.
    const Uuid chat = f.model->conversationStore()->newThread(p.id.text(), QStringLiteral("Nightly")).id;
    const Uuid mine = f.model->conversationStore()->newThread(p.id.text(), QStringLiteral("Mine")).id;
    // Written directly to the store, past the model. The routines must then be read again for the
    // chat id, and the chats refreshed for the new threads, before the row can offer the chat.
    await(f.model->routineStore()->setChat(r.id, chat));
    wait(f.model->refreshRoutines());
    f.model->refreshChat();
    EXPECT_TRUE(f.row(0).value(QStringLiteral("chatShown")).toBool());

    wait(f.screen->openChatNow(r.id));
    EXPECT_EQ(f.model->selectedID(), p.id);
    EXPECT_EQ(f.model->activeChatID(), chat) << "not the chat open last, " << mine.text().toStdString();
    // Besides choosing project and chat, opening asks the sidebar to go to the projects page,
    // where the chat is shown.
    EXPECT_EQ(f.model->pendingDestinationRequest(), SidebarDestination::projects);

    // A deleted chat is no longer offered.
    f.model->conversationStore()->removeThread(chat);
    // The test leaves the routine's own record alone, so the row has to check that the chat still
    // exists and not merely that an id was set.
    f.model->refreshChat();
    EXPECT_FALSE(f.row(0).value(QStringLiteral("chatShown")).toBool());
}

TEST(ScheduledView, DeleteConfirmationTitle)
{
    RoutinesScreenFixture f;
    const ProjectRecord p = f.addAndLoad(QStringLiteral("alpha"));
    const ScheduledRoutine r = wait(f.model->addRoutine(QStringLiteral("Nightly"), QString(), p.id, QStringLiteral("p"),
                                                        false, std::nullopt, std::nullopt, std::nullopt,
                                                        CommandOrigin::Sidebar, Uuid::create()));
    // With no deletion asked for there is no name to quote, and the title falls back to the
    // general wording.
    EXPECT_EQ(f.screen->deleteTitle(), QStringLiteral("Delete routine?"));
    f.screen->askDelete(r.id.text());
    EXPECT_EQ(f.screen->deleteTitle(), QStringLiteral("Delete \u201cNightly\u201d?"));
    // Asking only opens the question. Cancelling must leave the routine in the model.
    f.screen->cancelDelete();
    EXPECT_EQ(f.model->routines().size(), 1);
}
