// Work a screen starts without awaiting it, a refresh on appearing or what a
// button started, belongs to the model: closing the model lets it end first,
// so none of it resumes inside a closed model.

#include "model/ReviewTestSupport.h"

#include "model/CorvelModel.h"
#include "ui/VudavAgentsScreenModel.h"
#include "ui/VudavApproveCardModel.h"
#include "ui/VudavReviewScreenModel.h"

#include <gtest/gtest.h>

#include <functional>

using namespace corvel;
using namespace corvel::test;

TEST(ViewStartedWork, WorkAScreenStartsEndsBeforeTheModelCloses)
{
    struct Case
    {
        const char *screen;
        std::function<void(ReviewFixture &, QObject *&)> start;
    };
    const Case cases[] = {
        { "review",
          [](ReviewFixture &f, QObject *&view) {
              auto *review = new VudavReviewScreenModel;
              review->setModelObject(f.model.get());
              review->appear();
              view = review;
          } },
        { "agents",
          [](ReviewFixture &f, QObject *&view) {
              auto *agents = new VudavAgentsScreenModel;
              agents->setModelObject(f.model.get());
              agents->appeared();
              view = agents;
          } },
        // A button's work: the recapture awaits the model's own capture and
        // refresh, which resumed into a closed model when the card let go.
        { "approve card recapture",
          [](ReviewFixture &f, QObject *&view) {
              auto *card = new VudavApproveCardModel(*f.model, false, QString(), std::nullopt, false);
              card->recapture();
              view = card;
          } },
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
        const size_t startedWith = log.events.size();

        // Closed at once, the model lets the work end and write its results
        // rather than leaving it to resume later into freed members.
        f.model.reset();
        EXPECT_GT(log.events.size(), startedWith);
        delete view;
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}
