// A person at work for hours: chats and projects switched back and forth
// many times over. What the window keeps for each switch goes once nothing
// needs it, so the process stays the size it was.

#include "WindowTestSupport.h"

#include "model/CorvelModel.h"
#include "support/TestSupport.h"
#include "ui/review/VudavReviewSession.h"

#include <QtCore/QCoreApplication>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

class LongSessionWindow : public CorvelWindowFixture
{
protected:
    LongSessionWindow() : CorvelWindowFixture(WindowFixtureOptions(QStringLiteral("corvel-long-session-"))) {}

    // The review's sessions the shell holds now, the current one among them,
    // once what was let go has been deleted.
    qsizetype reviewSessionsHeld()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
        return shell.reviewSessions().findChildren<VudavReviewSession *>().size();
    }
};

} // namespace

TEST_F(LongSessionWindow, SwitchingChatsAndProjectsAllDayKeepsNoPileOfRetiredReviews)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("one")));
    const ProjectID first = model->selected()->id;
    const Uuid a = QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create())).id;
    const Uuid b = QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create())).id;
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("two")));
    const ProjectID second = model->selected()->id;

    constexpr int rounds = 100;
    for (int i = 0; i < rounds; ++i) {
        QCoro::waitFor(model->select(first, CommandOrigin::Toolbar, Uuid::create()));
        QCoro::waitFor(model->selectChat(a, CommandOrigin::Toolbar, Uuid::create()));
        QCoro::waitFor(model->selectChat(b, CommandOrigin::Toolbar, Uuid::create()));
        QCoro::waitFor(model->select(second, CommandOrigin::Toolbar, Uuid::create()));
    }
    // Each round moves the review four times; a handful of sessions is the
    // current one and those still settling, hundreds would be every one.
    EXPECT_LT(reviewSessionsHeld(), 20);
    EXPECT_TRUE(shell.reviewSession()->isActive());
    EXPECT_EQ(shell.reviewSession()->projectID(), second);
}
