// The review overlay end to end: the real window QML under the offscreen
// platform, a real model on a temporary data folder with a project in a real
// git repository, and the reviewer's steps given as clicks and keys.

#include "WindowTestSupport.h"
#include "agent/RuntimeService.h"
#include "core/prefs/PreferenceStore.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"
#include "ui/ProjectHealthDialogs.h"
#include "ui/VudavReviewScreenModel.h"
#include "ui/VudavReviewSession.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <functional>

using namespace corvel;
using namespace corvel::test;

namespace {

// Runs one model operation to its end on the event loop; false on failure.
bool reviewWindowRun(QCoro::Task<void> task)
{
    bool ended = false;
    bool failed = false;
    auto runner = [](QCoro::Task<void> t, bool *ended, bool *failed) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            *failed = true;
        }
        *ended = true;
    };
    runner(std::move(task), &ended, &failed);
    return windowSpinUntil([&] { return ended; }) && !failed;
}

class ReviewScreenWindow : public CorvelWindowFixture
{
protected:
    ReviewScreenWindow()
        : CorvelWindowFixture([] {
            WindowFixtureOptions options(QStringLiteral("corvel-review-screen-"));
            options.windowSize = QSize(1400, 900);
            return options;
        }())
    {
    }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CorvelWindowFixture::SetUp());

        // A project in a repository with one committed file, now edited.
        repository = base + QStringLiteral("/work/shop");
        initRepository(repository);
        writeFile(repository + QStringLiteral("/app.txt"), "one\ntwo\n");
        commitAll(repository, QStringLiteral("first"));
        ASSERT_NO_FATAL_FAILURE(chooseProjectFolder(repository));
        writeFile(repository + QStringLiteral("/app.txt"), "one\ntwo, reviewed\n");
        writeFile(repository + QStringLiteral("/notes.md"), "# notes\n");
        ASSERT_TRUE(reviewWindowRun(model->captureChanges(CommandOrigin::Toolbar, Uuid::create())));
        ASSERT_TRUE(model->currentSnapshot());
    }

    QString repository;
};

} // namespace

TEST_F(ReviewScreenWindow, AReviewerNamesThemselvesApprovesTheSnapshotSeenAndLeavesWithEscape)
{
    const ChangeSnapshot snapshot = *model->currentSnapshot();
    center.post(AppNotification::corvelOpenReview);
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QStringLiteral("reviewScreen")) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("reviewSnapshotLine")), QStringLiteral("snapshot ") + snapshot.manifestDigest.left(7));
    ASSERT_TRUE(windowSpinUntil([&] { return visibleWithText(QStringLiteral("two, reviewed")) != nullptr; }))
            << "the added line is drawn as a row of the parsed diff";
    EXPECT_EQ(textOf(QStringLiteral("diffPath")), QStringLiteral("app.txt"));
    EXPECT_EQ(textOf(QStringLiteral("approveBlocker")),
              QStringLiteral("Enter a reviewer name \u2014 the approval records who approved it."));
    QQuickItem *approve = visibleNamed(QStringLiteral("approveButton"));
    ASSERT_TRUE(approve);
    EXPECT_FALSE(approve->isEnabled());

    click(visibleNamed(QStringLiteral("reviewerNameField")));
    typeText(QStringLiteral("Dora VEZ"));
    ASSERT_TRUE(windowSpinUntil([&] { return approve->isEnabled(); })) << textOf(QStringLiteral("approveBlocker")).toStdString();
    EXPECT_EQ(model->reviewerName(), QStringLiteral("Dora VEZ"));
    shoot(QStringLiteral("review-screen"));

    click(approve);
    ASSERT_TRUE(windowSpinUntil([&] { return model->currentApprovalValid(); }));
    EXPECT_EQ(model->currentApproval()->snapshotDigest, snapshot.manifestDigest);
    EXPECT_EQ(model->currentApproval()->reviewer, QStringLiteral("Dora VEZ"));
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QStringLiteral("approvedLine")) != nullptr; }));
    EXPECT_TRUE(textOf(QStringLiteral("approvedLine")).startsWith(QStringLiteral("Approved by Dora VEZ \u00b7 ")));
    EXPECT_FALSE(approve->isEnabled());
    shoot(QStringLiteral("review-approved"));

    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(windowSpinUntil([&] { return !shell.showReview(); }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("reviewScreen")));
}

TEST_F(ReviewScreenWindow, AChangeRequestBeingWrittenDoesNotFollowTheReviewerToAnotherChat)
{
    shell.openReviewFromMenu();
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QStringLiteral("reviewScreen")) != nullptr; }));
    VudavReviewSession *first = shell.reviewSession();
    click(visibleNamed(QStringLiteral("requestChangesButton")));
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QStringLiteral("changeNoteField")) != nullptr; }));
    click(visibleNamed(QStringLiteral("changeNoteField")));
    typeText(QStringLiteral("split it"));
    ASSERT_TRUE(windowSpinUntil([&] { return first->changeNote() == QStringLiteral("split it"); }));

    // Another chat becomes active while the review is open.
    model->setActiveChatID(Uuid::create());
    model->setChatSelectionGeneration(model->chatSelectionGeneration() + 1);
    ASSERT_TRUE(windowSpinUntil([&] { return shell.reviewSession() != first; }));
    EXPECT_FALSE(first->isActive());
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QStringLiteral("changeNoteField")) == nullptr; }))
            << "the new session starts with the editor closed";
    EXPECT_EQ(shell.reviewSession()->changeNote(), QString());
    EXPECT_EQ(model->chatMessages().size(), 0) << "nothing was sent";
}

TEST_F(ReviewScreenWindow, BelowTheWideWidthTheCardsMoveIntoASheet)
{
    window->resize(1100, 800);
    shell.openReviewFromMenu();
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QStringLiteral("reviewCompactToolbar")) != nullptr; }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("reviewInspectorColumn")));
    click(visibleNamed(QStringLiteral("compactRequestButton")));
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QStringLiteral("changeNoteField")) != nullptr; }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("compactApproveButton"))) << "the sheet's own buttons take the shortcuts";
    shoot(QStringLiteral("review-compact"));

    // Widening closes the sheet; the editor stays open in the column.
    window->resize(1400, 900);
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QStringLiteral("reviewInspectorColumn")) != nullptr; }));
    EXPECT_FALSE(shell.reviewSession()->showCompactActions());
    EXPECT_TRUE(visibleNamed(QStringLiteral("changeNoteField")));
}

TEST_F(ReviewScreenWindow, ALongHunkShowsEightHundredRowsUntilTheReviewerAsksForMore)
{
    QByteArray lines;
    for (int i = 0; i < 2000; ++i)
        lines += "row " + QByteArray::number(i) + "\n";
    writeFile(repository + QStringLiteral("/big.txt"), lines);
    ASSERT_TRUE(reviewWindowRun(model->captureChanges(CommandOrigin::Toolbar, Uuid::create())));
    shell.openReviewFromMenu();
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QStringLiteral("reviewScreen")) != nullptr; }));
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QStringLiteral("reviewFile:big.txt")) != nullptr; }));
    click(visibleNamed(QStringLiteral("reviewFile:big.txt")));
    ASSERT_TRUE(windowSpinUntil([&] { return textOf(QStringLiteral("diffPath")) == QStringLiteral("big.txt"); }));
    ASSERT_TRUE(windowSpinUntil([&] { return visibleWithText(QStringLiteral("row 0")) != nullptr; }));
    shoot(QStringLiteral("review-diff"));

    QQuickItem *rows = visibleNamed(QStringLiteral("diffRows"));
    ASSERT_TRUE(rows);
    // The list guesses the height of rows it has not built, so scrolling to
    // the end takes a few rounds before the last row sits inside it.
    const auto showMoreInSight = [&] {
        QMetaObject::invokeMethod(rows, "positionViewAtEnd");
        QQuickItem *button = visibleNamed(QStringLiteral("diffShowMore0"));
        if (!button)
            return false;
        const QRectF inList = button->mapRectToItem(rows, QRectF(0, 0, button->width(), button->height()));
        return inList.top() >= 0 && inList.bottom() <= rows->height();
    };
    ASSERT_TRUE(windowSpinUntil(showMoreInSight));
    EXPECT_EQ(textOf(QStringLiteral("diffShowMore0")), QStringLiteral("Show 800 more lines (1200 hidden)"));
    EXPECT_FALSE(visibleWithText(QStringLiteral("row 800")));
    clickWhereItIs(visibleNamed(QStringLiteral("diffShowMore0")));
    ASSERT_TRUE(windowSpinUntil([&] {
        return showMoreInSight() && textOf(QStringLiteral("diffShowMore0")) == QStringLiteral("Show 400 more lines");
    })) << textOf(QStringLiteral("diffShowMore0")).toStdString();
    EXPECT_TRUE(visibleWithText(QStringLiteral("row 1599")));

    // Split mode pairs the same lines; the raised limit carries over.
    click(visibleNamed(QStringLiteral("diffModeSplit")));
    ASSERT_TRUE(windowSpinUntil([&] {
        return showMoreInSight() && textOf(QStringLiteral("diffShowMore0")) == QStringLiteral("Show 400 more lines");
    }));
    QMetaObject::invokeMethod(rows, "positionViewAtBeginning");
    ASSERT_TRUE(windowSpinUntil([&] { return visibleWithText(QStringLiteral("After")) != nullptr; }));
    shoot(QStringLiteral("review-split"));
}

TEST_F(ReviewScreenWindow, TheVerificationCardReRunsTheTypedRecipeAgainstTheSnapshot)
{
    shell.openReviewFromMenu();
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QStringLiteral("verificationCard")) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("verificationEmpty")), QStringLiteral("No verification runs for this snapshot yet."));
    QQuickItem *rerun = visibleNamed(QStringLiteral("rerunChecksButton"));
    ASSERT_TRUE(rerun);
    EXPECT_FALSE(rerun->isEnabled()) << "no check command yet";

    click(visibleNamed(QStringLiteral("recipeCommandField")));
    typeText(QStringLiteral("false"));
    ASSERT_TRUE(windowSpinUntil([&] { return model->recipeExecutable() == QStringLiteral("false"); }));
    ASSERT_TRUE(windowSpinUntil([&] { return rerun->isEnabled(); }))
            << visibleNamed(QStringLiteral("verificationCard"))->property("checks").value<QObject *>()->property("rerunTooltip").toString().toStdString();
    click(rerun);
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QStringLiteral("verificationRun")) != nullptr; }));
    ASSERT_EQ(model->verificationRuns().size(), 1);
    EXPECT_EQ(model->verificationRuns().front().result, VerificationResult::Failed);
    // The card's own row is what must say how the run ended; its text on
    // screen follows from it.
    QObject *checks = visibleNamed(QStringLiteral("verificationCard"))->property("checks").value<QObject *>();
    ASSERT_TRUE(checks);
    const auto firstRunDetail = [checks] {
        const QVariantList rows = checks->property("runs").toList();
        return rows.isEmpty() ? QString() : rows.front().toMap().value(QStringLiteral("detail")).toString();
    };
    ASSERT_TRUE(windowSpinUntil([&] { return firstRunDetail() == QStringLiteral("exit 1"); }))
            << firstRunDetail().toStdString();
    ASSERT_TRUE(windowSpinUntil([&] { return visibleWithText(QStringLiteral("exit 1")) != nullptr; }));
    EXPECT_TRUE(visibleNamed(QStringLiteral("reviewSummary"))) << "the summary shows under the diff";
    shoot(QStringLiteral("review-verification"));

    click(visibleNamed(QStringLiteral("summaryToggle")));
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QStringLiteral("reviewSummary")) == nullptr; }));
}

TEST_F(ReviewScreenWindow, ACommentIsResolvedReopenedAndSentToTheChatFromItsCard)
{
    shell.openReviewFromMenu();
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QStringLiteral("reviewScreen")) != nullptr; }));
    ASSERT_TRUE(windowSpinUntil([&] { return visibleWithText(QStringLiteral("two, reviewed")) != nullptr; }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("commentsToggle"))) << "the window opens the review without comments";

    // The comments a creator of the screen hands in.
    auto *screen = engine.rootObjects().first()->findChild<VudavReviewScreenModel *>();
    ASSERT_TRUE(screen);
    const Uuid onLine = Uuid::create();
    screen->setCommentList({ { onLine, QStringLiteral("DV"), QStringLiteral("Dora VEZ"), 2, QStringLiteral("1m ago"),
                               QStringLiteral("Keep the comma?"), false },
                             { Uuid::create(), QStringLiteral("DV"), QStringLiteral("Dora VEZ"), std::nullopt,
                               QStringLiteral("2m ago"), QStringLiteral("Add a test."), false } });
    ASSERT_TRUE(windowSpinUntil([&] { return visibleWithText(QStringLiteral("Keep the comma?")) != nullptr; }));
    EXPECT_TRUE(visibleWithText(QStringLiteral("line 2 \u00b7 1m ago")));
    EXPECT_TRUE(visibleWithText(QStringLiteral("this file \u00b7 2m ago")));
    EXPECT_EQ(textOf(QStringLiteral("commentsToggleTitle")), QStringLiteral("Comments (2)"));
    shoot(QStringLiteral("review-comments"));

    // Within one card: its own buttons.
    const auto inCard = [&](const QString &body, const QString &name) -> QQuickItem * {
        QList<QQuickItem *> all;
        collectWindowItems(window->contentItem(), all);
        QQuickItem *text = nullptr;
        for (QQuickItem *item : all)
            if (item->isVisible() && item->objectName() == QStringLiteral("commentBody") && item->property("text").toString() == body)
                text = item;
        for (QQuickItem *up = text; up; up = up->parentItem())
            if (up->objectName() == QStringLiteral("commentCard")) {
                QList<QQuickItem *> items;
                collectWindowItems(up, items);
                for (QQuickItem *item : items)
                    if (item->isVisible() && item->objectName() == name)
                        return item;
            }
        return nullptr;
    };
    click(inCard(QStringLiteral("Keep the comma?"), QStringLiteral("commentResolveButton")));
    ASSERT_TRUE(windowSpinUntil([&] { return visibleWithText(QStringLiteral("Resolved \u00b7 line 2")) != nullptr; }));
    EXPECT_FALSE(inCard(QStringLiteral("Keep the comma?"), QStringLiteral("commentResolveButton")));
    EXPECT_EQ(textOf(QStringLiteral("commentsToggleTitle")), QStringLiteral("Comments (1)"));
    EXPECT_TRUE(screen->commentList().at(0).resolved);

    click(inCard(QStringLiteral("Add a test."), QStringLiteral("commentAskButton")));
    const QString prompt = QStringLiteral("Review comment on app.txt: Add a test. Please address it.");
    ASSERT_TRUE(windowSpinUntil([&] {
        for (const ChatMessage &message : model->chatMessages())
            if (message.text == prompt)
                return true;
        return false;
    }));
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QStringLiteral("commentSent")) != nullptr; }));
    shoot(QStringLiteral("review-comment-sent"));

    // The resolved row reopens it; the other card keeps its "Sent to chat.".
    click(visibleNamed(QStringLiteral("commentReopen")));
    ASSERT_TRUE(windowSpinUntil([&] {
        return inCard(QStringLiteral("Keep the comma?"), QStringLiteral("commentResolveButton")) != nullptr;
    }));
    EXPECT_TRUE(visibleNamed(QStringLiteral("commentSent")));
    EXPECT_FALSE(screen->commentList().at(0).resolved);

    // The switch hides every card.
    click(visibleNamed(QStringLiteral("commentsToggle")));
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QStringLiteral("commentCard")) == nullptr; }));
}
