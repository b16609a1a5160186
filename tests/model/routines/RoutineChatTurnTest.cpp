#include "model/LiveTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// A routine run as a chat turn posts into a chat where the person may be
// writing: files waiting in its composer are for that message, not for the
// routine's prompt.
TEST(RoutineChatTurn, LeavesTheComposersAttachmentsWhereTheyAre)
{
    LiveFixture f;
    const ProjectRecord project = f.selectProjectWithChat(u"alpha"_qs);
    f.model->setSecretRedaction(std::make_shared<FakeSavedSecrets>());
    f.scenario(R"({"keepRecord": true})");
    f.connect();
    ASSERT_TRUE(f.model->runtimeConnected()) << f.model->runtimeError().value_or(QString()).toStdString();
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->cliVersionLine().has_value(); }));

    const ScheduledRoutine routine = wait(f.model->addRoutine(u"Tidy"_qs, QString(), project.id, u"tidy the notes"_qs,
                                                              false, std::nullopt, std::nullopt, std::nullopt,
                                                              CommandOrigin::Sidebar, Uuid::create()));
    // The first run makes the routine's chat and leaves it open; the person
    // starts a message there and attaches a file to it.
    wait(f.model->runRoutine(routine.id, CommandOrigin::Toolbar, Uuid::create(), std::nullopt));
    ASSERT_TRUE(spinEventsUntil([&] { return !f.model->liveTurnId(); }, 20000));
    const QString path = f.data->file(u"private-notes.txt"_qs);
    writeFile(path, "not for the routine");
    const QList<QUrl> attached{ QUrl::fromLocalFile(path) };
    f.model->setComposerAttachments(attached);

    wait(f.model->runRoutine(routine.id, CommandOrigin::Toolbar, Uuid::create(), std::nullopt));

    const auto starts = f.requests(u"turn/start"_qs);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NE(starts[1].dump().find("tidy the notes"), std::string::npos) << starts[1].dump();
    EXPECT_EQ(starts[1].dump().find("private-notes"), std::string::npos) << starts[1].dump();
    EXPECT_EQ(starts[1].dump().find("not for the routine"), std::string::npos);
    EXPECT_EQ(f.model->composerAttachments(), attached);
}

} // namespace
