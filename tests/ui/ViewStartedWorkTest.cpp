// Work a screen starts without awaiting it, a refresh on appearing or what a
// button started, belongs to the model: closing the model lets it end first,
// so none of it resumes inside a closed model.

#include "model/ReviewTestSupport.h"

#include "model/CorvelModel.h"
#include "ui/agents/VudavAgentsScreenModel.h"
#include "ui/review/VudavApproveCardModel.h"
#include "ui/review/VudavReviewScreenModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace corvel;
using namespace corvel::test;

TEST(ViewStartedWork, WorkAScreenStartsEndsBeforeTheModelCloses)
{
    struct Case
    {
        const char *screen;
        std::function<void(ReviewFixture &, QObject *&)> start;
        // What the work announces by the time it has run to its end. Some
        // of it may come before the view returns (an await whose result is
        // ready resumes at once), so the test counts what the log holds once
        // the model is gone, never what arrived during the close.
        std::vector<std::pair<std::string, int>> ended;
    };
    const Case cases[] = {
        { "review",
          [](ReviewFixture &f, QObject *&view) {
              auto *review = new VudavReviewScreenModel;
              review->setModelObject(f.model.get());
              review->appear();
              view = review;
          },
          // The worktree listing is its last step; the listing it gets back
          // is the one selecting the project already wrote.
          { { "worktreeErrors", 1 } } },
        { "agents",
          [](ReviewFixture &f, QObject *&view) {
              auto *agents = new VudavAgentsScreenModel;
              agents->setModelObject(f.model.get());
              agents->appeared();
              view = agents;
          },
          { { "cliSessionsScanning", 2 }, { "worktreeErrors", 1 } } },
        // A button's work: the recapture awaits the model's own capture and
        // refresh, which resumed into a closed model when the card let go.
        { "approve card recapture",
          [](ReviewFixture &f, QObject *&view) {
              auto *card = new VudavApproveCardModel(*f.model, false, QString(), std::nullopt, false);
              card->recapture();
              view = card;
          },
          { { "snapshotCaptureInFlight", 2 } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.screen);
        ReviewFixture f;
        f.selectProject(f.addRepository(u"shop"_qs));
        // The work waits on git and the stores, so it has not written into
        // the model when the view has started it.
        ChangeLog log(*f.model);
        QObject *view = nullptr;
        c.start(f, view);
        ASSERT_TRUE(view);
        EXPECT_GT(f.model->runningBackgroundWork(), 0);

        // Closed at once, the model lets the work end and write its results
        // rather than leaving it to resume later into freed members.
        {
            LogCapture logs;
            f.model.reset();
            for (const QString &line : logs.lines()) {
                EXPECT_FALSE(line.contains(u"background tasks running"_qs)) << line.toStdString();
                EXPECT_FALSE(line.contains(u"background work failed"_qs)) << line.toStdString();
            }
        }
        for (const auto &[field, count] : c.ended)
            EXPECT_EQ(log.didCount(field), count) << field;

        // Nothing is left to resume once the view goes too (a resumption
        // into the freed model is what the sanitized build reports).
        delete view;
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}
