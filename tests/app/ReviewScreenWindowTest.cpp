// The review overlay end to end: the real window QML under the offscreen
// platform, a real model on a temporary data folder with a project in a real
// git repository, and the reviewer's steps given as clicks and keys.

#include "PreviewerServiceStandIn.h"
#include "WindowShots.h"
#include "WindowTestSupport.h"
#include "agent/RuntimeService.h"
#include "core/prefs/PreferenceStore.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"
#include "model/CorvelModel.h"
#include "support/ColourContrast.h"
#include "support/TestSupport.h"
#include "ui/shell/ProjectHealthDialogs.h"
#include "ui/review/VudavReviewScreenModel.h"
#include "ui/review/VudavReviewSession.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUrl>
#include <QtDBus/QDBusConnection>
#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlProperty>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>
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
    return spinEventsUntil([&] { return ended; }) && !failed;
}

class ReviewScreenWindow : public CorvelWindowFixture
{
protected:
    explicit ReviewScreenWindow(std::function<void(CorvelWindowFixture &)> beforeModel = {})
        : CorvelWindowFixture([&beforeModel] {
            WindowFixtureOptions options(QStringLiteral("corvel-review-screen-"));
            options.windowSize = QSize(1400, 900);
            options.beforeModel = std::move(beforeModel);
            return options;
        }())
    {
    }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CorvelWindowFixture::SetUp());

        // A project in a repository with one committed file, now edited.
        repository = base + QStringLiteral("/work/shop");
        ASSERT_NO_FATAL_FAILURE(chooseCommittedRepository(repository, QStringLiteral("app.txt"), "one\ntwo\n"));
        writeFile(repository + QStringLiteral("/app.txt"), "one\ntwo, reviewed\n");
        writeFile(repository + QStringLiteral("/notes.md"), "# notes\n");
        ASSERT_TRUE(reviewWindowRun(model->captureChanges(CommandOrigin::Toolbar, Uuid::create())));
        ASSERT_TRUE(model->currentSnapshot());
    }

    QString repository;

    // What assistive technology reads for the item.
    static QString spokenName(QQuickItem *item)
    {
        return item ? QQmlProperty(item, QStringLiteral("Accessible.name"), qmlContext(item)).read().toString() : QString();
    }

    // The shown texts that begin with the line, each with its count of
    // blocks (a line drawn as one row is one block), sorted.
    QStringList shownStartingWith(const QString &line)
    {
        QStringList shown;
        for (QQuickItem *item : allItems())
            if (const QTextDocument *document = textDocumentOf(item);
                document && itemShown(item) && document->toPlainText().startsWith(line))
                shown.append(document->toPlainText() + u' ' + QString::number(document->blockCount()));
        shown.sort();
        return shown;
    }

    // The file open in the diff, drawn in the mode, once `count` shown
    // texts begin with the line.
    void showInDiffMode(const QString &file, const char *mode, const QString &line, int count)
    {
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("reviewFile:") + file) != nullptr; }));
        click(visibleNamed(QStringLiteral("reviewFile:") + file));
        ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("diffPath")) == file; }));
        click(visibleNamed(QString::fromLatin1(mode)));
        ASSERT_TRUE(spinEventsUntil([&] { return shownStartingWith(line).size() == count; }));
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    }

    // A file of 2,000 new lines, one long hunk, captured and open in the diff.
    void openLongHunk()
    {
        QByteArray lines;
        for (int i = 0; i < 2000; ++i)
            lines += "row " + QByteArray::number(i) + "\n";
        writeFile(repository + QStringLiteral("/big.txt"), lines);
        ASSERT_TRUE(reviewWindowRun(model->captureChanges(CommandOrigin::Toolbar, Uuid::create())));
        shell.openReviewFromMenu();
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("reviewFile:big.txt")) != nullptr; }));
        click(visibleNamed(QStringLiteral("reviewFile:big.txt")));
        ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("diffPath")) == QStringLiteral("big.txt"); }));
        ASSERT_TRUE(spinEventsUntil([&] { return visibleWithText(QStringLiteral("row 0")) != nullptr; }));
    }

    // A deleted file, a script and a picture join the snapshot.
    void captureFilesOfEveryKind()
    {
        writeFile(repository + QStringLiteral("/old.txt"), "old\n");
        git(repository, { QStringLiteral("add"), QStringLiteral("old.txt") });
        git(repository, { QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("second") });
        QFile::remove(repository + QStringLiteral("/old.txt"));
        writeFile(repository + QStringLiteral("/run.sh"), "#!/bin/sh\necho hi\n");
        QFile::setPermissions(repository + QStringLiteral("/run.sh"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QImage picture(40, 20, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        picture.save(repository + QStringLiteral("/logo.png"));
        ASSERT_TRUE(reviewWindowRun(model->captureChanges(CommandOrigin::Toolbar, Uuid::create())));
        shell.openReviewFromMenu();
        ASSERT_TRUE(shows(QStringLiteral("reviewFile:old.txt")));
    }

    // Every visible item inside the card that reaches past its padded
    // width, and every text of it cut short, each as "name: left..right".
    static QStringList outsideItsCard(QQuickItem *card, qreal padding)
    {
        QStringList found;
        const qreal left = padding - 0.5;
        const qreal right = card->width() - padding + 0.5;
        // The card's own surface is drawn edge to edge on purpose.
        auto *surface = card->property("background").value<QQuickItem *>();
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            for (QQuickItem *child : item->childItems()) {
                if (child == surface || !child->isVisible() || child->width() <= 0 || child->height() <= 0)
                    continue;
                const QRectF at = card->mapRectFromItem(child, QRectF(0, 0, child->width(), child->height()));
                const QString name = child->objectName().isEmpty() ? QString::fromUtf8(child->metaObject()->className())
                                                                   : child->objectName();
                if (at.left() < left || at.right() > right)
                    found << QStringLiteral("%1: %2..%3 of %4").arg(name).arg(at.left()).arg(at.right()).arg(card->width());
                if (child->property("truncated").toBool())
                    found << name + QStringLiteral(" is cut short: ") + child->property("text").toString();
                walk(child);
            }
        };
        walk(card);
        return found;
    }

    // The three cards of the review column hold their content within their width.
    void expectCardsWithinTheirWidth()
    {
        for (const char *name : { "approveCard", "verificationCard", "shipCard" }) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(shows(QString::fromUtf8(name)));
            QQuickItem *card = visibleNamed(QString::fromUtf8(name));
            ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
            const QStringList outside = outsideItsCard(card, card->property("leftPadding").toReal());
            EXPECT_TRUE(outside.isEmpty()) << outside.join(u'\n').toStdString();
        }
    }

    void setDark(bool dark)
    {
        preferences.setString(QStringLiteral("corvel.appearance"), dark ? QStringLiteral("dark") : QStringLiteral("light"));
        ASSERT_TRUE(spinEventsUntil([&] { return appearance.dark() == dark; }));
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    }

    // The file's row menu, as a right click opens it, and one of its items.
    void fileMenuItem(const QString &path, const QString &item)
    {
        ASSERT_TRUE(shows(QStringLiteral("reviewFile:") + path)) << path.toStdString();
        QQuickItem *row = visibleNamed(QStringLiteral("reviewFile:") + path);
        const QPointF centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
        QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, centre.toPoint());
        ASSERT_TRUE(shows(item));
        click(visibleNamed(item));
        ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(item); }));
    }
    void quickLook(const QString &path) { fileMenuItem(path, QStringLiteral("reviewFileQuickLook")); }
};

} // namespace

TEST_F(ReviewScreenWindow, AReviewerNamesThemselvesApprovesTheSnapshotSeenAndLeavesWithEscape)
{
    const ChangeSnapshot snapshot = *model->currentSnapshot();
    center.post(AppNotification::corvelOpenReview);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("reviewScreen")) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("reviewSnapshotLine")), QStringLiteral("snapshot ") + snapshot.manifestDigest.left(7));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleWithText(QStringLiteral("two, reviewed")) != nullptr; }))
            << "the added line is drawn as a row of the parsed diff";
    EXPECT_EQ(textOf(QStringLiteral("diffPath")), QStringLiteral("app.txt"));
    EXPECT_EQ(textOf(QStringLiteral("approveBlocker")),
              QStringLiteral("Enter a reviewer name \u2014 the approval records who approved it."));
    QQuickItem *approve = visibleNamed(QStringLiteral("approveButton"));
    ASSERT_TRUE(approve);
    EXPECT_FALSE(approve->isEnabled());

    QQuickItem *reviewer = visibleNamed(QStringLiteral("reviewerNameField"));
    EXPECT_LT(fieldEdgeWidth(reviewer), 2);
    click(reviewer);
    EXPECT_EQ(fieldEdgeWidth(reviewer), 2) << "the field marks the keyboard's focus";
    typeText(QStringLiteral("Dora VEZ"));
    ASSERT_TRUE(spinEventsUntil([&] { return approve->isEnabled(); })) << textOf(QStringLiteral("approveBlocker")).toStdString();
    EXPECT_EQ(model->reviewerName(), QStringLiteral("Dora VEZ"));
    shoot(QStringLiteral("review-screen"));

    click(approve);
    ASSERT_TRUE(spinEventsUntil([&] { return model->currentApprovalValid(); }));
    EXPECT_EQ(model->currentApproval()->snapshotDigest, snapshot.manifestDigest);
    EXPECT_EQ(model->currentApproval()->reviewer, QStringLiteral("Dora VEZ"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("approvedLine")) != nullptr; }));
    EXPECT_TRUE(textOf(QStringLiteral("approvedLine")).startsWith(QStringLiteral("Approved by Dora VEZ \u00b7 ")));
    EXPECT_FALSE(approve->isEnabled());
    shoot(QStringLiteral("review-approved"));

    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !shell.showReview(); }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("reviewScreen")));
}

// Closed, the review gives the keyboard back to where it was when it
// opened: into the message field it was opened from by its shortcut, though
// the inspector's Review button held the focus the time before; and onto a
// button reached with Tab, ringed again.
TEST_F(ReviewScreenWindow, ClosedItGivesTheKeyboardBackToWhereItWas)
{
    const auto openAndClose = [&](const std::function<void()> &open) {
        open();
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("reviewScreen")) != nullptr; }));
        QTest::keyClick(window, Qt::Key_Escape);
        ASSERT_TRUE(spinEventsUntil([&] { return !shell.showReview() && !visibleNamed(QStringLiteral("reviewScreen")); }));
        spinEventsFor(50);
    };
    ASSERT_TRUE(shows(QStringLiteral("reviewButton")));
    ASSERT_NO_FATAL_FAILURE(openAndClose([&] { click(visibleNamed(QStringLiteral("reviewButton"))); }));

    QTest::keyClick(window, Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("draftField"); })) << focusedName().toStdString();
    ASSERT_NO_FATAL_FAILURE(openAndClose([&] { QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier); }));
    EXPECT_EQ(focusedName().toStdString(), "draftField");
    typeText(QStringLiteral("Looks right"));
    EXPECT_EQ(textOf(QStringLiteral("draftField")).toStdString(), "Looks right");

    // The message field types its Tab; the attach button is reached as Tab reaches it.
    visibleNamed(QStringLiteral("attachButton"))->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("focusRing")) != nullptr; }));
    ASSERT_NO_FATAL_FAILURE(openAndClose([&] { QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier); }));
    EXPECT_EQ(focusedName().toStdString(), "attachButton");
    EXPECT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("focusRing")) != nullptr; }));
}

TEST_F(ReviewScreenWindow, AChangeRequestBeingWrittenDoesNotFollowTheReviewerToAnotherChat)
{
    shell.openReviewFromMenu();
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("reviewScreen")) != nullptr; }));
    VudavReviewSession *first = shell.reviewSession();
    click(visibleNamed(QStringLiteral("requestChangesButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("changeNoteField")) != nullptr; }));
    click(visibleNamed(QStringLiteral("changeNoteField")));
    typeText(QStringLiteral("split it"));
    ASSERT_TRUE(spinEventsUntil([&] { return first->changeNote() == QStringLiteral("split it"); }));

    // Another chat becomes active while the review is open.
    model->setActiveChatID(Uuid::create());
    model->setChatSelectionGeneration(model->chatSelectionGeneration() + 1);
    ASSERT_TRUE(spinEventsUntil([&] { return shell.reviewSession() != first; }));
    EXPECT_FALSE(first->isActive());
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("changeNoteField")) == nullptr; }))
            << "the new session starts with the editor closed";
    EXPECT_EQ(shell.reviewSession()->changeNote(), QString());
    EXPECT_EQ(model->chatMessages().size(), 0) << "nothing was sent";
}

// The approve keys pressed in the change-request note, while approving is
// still blocked, approve nothing and send nothing: only Return sends the
// note. A shortcut that is off hands its key on to the field, whose Return
// would otherwise take any modifiers with it.
// Muse is slow to start: the reviewer asks for a fix, or requests changes,
// and captures the next snapshot before the request went out. Each card says
// the review moved on; no voice conversation was ever part of it.
TEST_F(ReviewScreenWindow, ARequestCutOffByANewSnapshotWhileMuseStartsSaysTheReviewChanged)
{
    struct Card
    {
        const char *name;
        std::function<void()> send;
        std::function<VudavSendState(VudavReviewSession &)> state;
        QString refusal;
    };
    const std::vector<Card> cards = {
        { "ask Muse to fix",
          [this] {
              ASSERT_TRUE(shows(QStringLiteral("askFixButton")));
              clickNamed(QStringLiteral("askFixButton"));
          },
          [](VudavReviewSession &s) { return s.askState(); },
          QStringLiteral("The review changed before this request was sent.") },
        { "request changes",
          [this] {
              clickNamed(QStringLiteral("requestChangesButton"));
              ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("changeNoteField"); }));
              typeText(QStringLiteral("split it"));
              QTest::keyClick(window, Qt::Key_Return);
          },
          [](VudavReviewSession &s) { return s.requestState(); },
          QStringLiteral("The review changed before the request was sent. Open the current snapshot and try again.") },
    };
    int round = 0;
    for (const Card &card : cards) {
        SCOPED_TRACE(card.name);
        const QString gate = base + QStringLiteral("/gate-%1").arg(++round);
        writeFile(musePath() + QStringLiteral(".scenario"),
                  QStringLiteral(R"({"keepRecord": true, "start": [{"waitForFile": "%1"}]})").arg(gate).toUtf8());
        if (model->runtimeConnected() || model->runtimeConnecting()) {
            ASSERT_TRUE(reviewWindowRun(model->shutdownRuntime()));
        }
        shell.openReviewFromMenu();
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("reviewScreen")) != nullptr; }));
        VudavReviewSession *asked = shell.reviewSession();
        ASSERT_NO_FATAL_FAILURE(card.send());
        ASSERT_TRUE(spinEventsUntil([&] {
            return readFile(musePath() + QStringLiteral(".record.log")).contains(("waiting " + gate).toUtf8());
        }));
        ASSERT_EQ(card.state(*asked).kind, VudavSendState::Kind::sending);

        writeFile(repository + QStringLiteral("/app.txt"), QStringLiteral("one\ntwo, round %1\n").arg(round).toUtf8());
        ASSERT_TRUE(reviewWindowRun(model->captureChanges(CommandOrigin::Toolbar, Uuid::create())));
        writeFile(gate, "open");
        ASSERT_TRUE(spinEventsUntil([&] {
            followRealTime();
            return card.state(*asked).kind != VudavSendState::Kind::sending;
        }));
        EXPECT_EQ(card.state(*asked).kind, VudavSendState::Kind::failed);
        EXPECT_EQ(card.state(*asked).message.toStdString(), card.refusal.toStdString());
        EXPECT_EQ(hostReceived(QStringLiteral("turn/start")), 0);
    }
}

// Muse never answers its start: the ask fails, and says only what is true
// of a request made from the review, which has no message field to go back to.
TEST_F(ReviewScreenWindow, AnAskMuseNeverStartsForSaysItWasNotSentAndNothingOfAComposer)
{
    writeFile(musePath() + QStringLiteral(".scenario"),
              QStringLiteral(R"({"keepRecord": true, "start": [{"waitForFile": "%1"}]})")
                      .arg(base + QStringLiteral("/never"))
                      .toUtf8());
    if (model->runtimeConnected() || model->runtimeConnecting()) {
        ASSERT_TRUE(reviewWindowRun(model->shutdownRuntime()));
    }
    shell.openReviewFromMenu();
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("reviewScreen")) != nullptr; }));
    VudavReviewSession *asked = shell.reviewSession();
    ASSERT_TRUE(shows(QStringLiteral("askFixButton")));
    clickNamed(QStringLiteral("askFixButton"));
    ASSERT_TRUE(spinEventsUntil([&] {
        return readFile(musePath() + QStringLiteral(".record.log")).contains(("waiting " + base + "/never").toUtf8());
    }));
    ASSERT_TRUE(spinEventsUntil([&] {
        clock.advance(std::chrono::seconds(5));
        return asked->askState().kind != VudavSendState::Kind::sending;
    }));
    EXPECT_EQ(asked->askState().kind, VudavSendState::Kind::failed);
    EXPECT_TRUE(asked->askState().message.startsWith(QStringLiteral("Couldn't send: Muse did not connect")))
            << asked->askState().message.toStdString();
    EXPECT_FALSE(asked->askState().message.contains(QStringLiteral("composer"))) << asked->askState().message.toStdString();
    EXPECT_EQ(model->composerDraft(), QString());

    // Sent from the message field, the words do come back, and the refusal says so.
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !shell.showReview() && !visibleNamed(QStringLiteral("reviewScreen")); }));
    typeAndSend("Fix the build");
    ASSERT_TRUE(spinEventsUntil([&] {
        clock.advance(std::chrono::seconds(5));
        return textOf(QStringLiteral("composerError")) != QStringLiteral("<absent>");
    }));
    EXPECT_TRUE(textOf(QStringLiteral("composerError")).startsWith(QStringLiteral("Send refused: Muse did not connect")))
            << textOf(QStringLiteral("composerError")).toStdString();
    EXPECT_TRUE(textOf(QStringLiteral("composerError")).endsWith(QStringLiteral(". Your message was not sent. It is back in the composer.")))
            << textOf(QStringLiteral("composerError")).toStdString();
    EXPECT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("Fix the build"); }))
            << model->composerDraft().toStdString();
}

TEST_F(ReviewScreenWindow, OnlyReturnSendsTheChangeRequestNote)
{
    shell.openReviewFromMenu();
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("reviewScreen")) != nullptr; }));
    ASSERT_FALSE(visibleNamed(QStringLiteral("approveButton"))->isEnabled()) << "no reviewer name yet";
    click(visibleNamed(QStringLiteral("requestChangesButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("changeNoteField"); })) << focusedName().toStdString();
    typeText(QStringLiteral("split it"));
    VudavReviewSession *session = shell.reviewSession();
    ASSERT_TRUE(spinEventsUntil([&] { return session->changeNote() == QStringLiteral("split it"); }));

    const Qt::KeyboardModifiers held[] = { Qt::ControlModifier | Qt::ShiftModifier, Qt::ControlModifier,
                                           Qt::AltModifier | Qt::ControlModifier | Qt::ShiftModifier };
    for (const Qt::KeyboardModifiers modifiers : held) {
        QTest::keyClick(window, Qt::Key_Return, modifiers);
        spinEventsFor(100);
        EXPECT_EQ(model->chatMessages().size(), 0) << "modifiers " << int(modifiers);
        EXPECT_FALSE(model->currentApproval()) << "modifiers " << int(modifiers);
    }
    EXPECT_EQ(focusedName().toStdString(), "changeNoteField");

    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return !model->chatMessages().isEmpty(); }));
    EXPECT_TRUE(model->chatMessages().front().text.toString().contains(QStringLiteral("split it")));
}

TEST_F(ReviewScreenWindow, BelowTheWideWidthTheCardsMoveIntoASheet)
{
    window->resize(1100, 800);
    shell.openReviewFromMenu();
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("reviewCompactToolbar")) != nullptr; }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("reviewInspectorColumn")));
    click(visibleNamed(QStringLiteral("compactRequestButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("changeNoteField")) != nullptr; }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("compactApproveButton"))) << "the sheet's own buttons take the shortcuts";
    shoot(QStringLiteral("review-compact"));

    // Widening closes the sheet; the editor stays open in the column.
    window->resize(1400, 900);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("reviewInspectorColumn")) != nullptr; }));
    EXPECT_FALSE(shell.reviewSession()->showCompactActions());
    EXPECT_TRUE(visibleNamed(QStringLiteral("changeNoteField")));
}

// A laptop screen of 1920 by 1080 at twice the scale leaves the window 960 by
// 540: the review's left column is shorter than what it holds, and its last
// rows stay inside it, to be scrolled to, rather than run out under it over
// the window's status.
TEST_F(ReviewScreenWindow, ALeftColumnShorterThanItsRowsKeepsThemInsideAndWithinReach)
{
    window->resize(960, 540);
    ASSERT_TRUE(spinEventsUntil([&] { return window->height() == 540; }));
    shell.openReviewFromMenu();
    ASSERT_TRUE(shows(QStringLiteral("reviewSidebar")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem *sidebar = visibleNamed(QStringLiteral("reviewSidebar"));
    QQuickItem *worktree = visibleNamed(QStringLiteral("worktreeRow"));
    QQuickItem *version = visibleNamed(QStringLiteral("reviewVersionLine"));
    ASSERT_TRUE(sidebar && worktree && version);
    const QRectF column = sidebar->mapRectToScene(QRectF(0, 0, sidebar->width(), sidebar->height()));
    // Where the item is drawn: its rectangle cut by every clipping item above it.
    const auto drawn = [](QQuickItem *item) {
        QRectF shown = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        for (QQuickItem *above = item->parentItem(); above; above = above->parentItem())
            if (above->clip())
                shown &= above->mapRectToScene(QRectF(0, 0, above->width(), above->height()));
        return shown;
    };
    const auto inside = [&column](const QRectF &shown) {
        return shown.isEmpty() || column.adjusted(-0.5, -0.5, 0.5, 0.5).contains(shown);
    };
    EXPECT_TRUE(inside(drawn(version))) << "the version line is drawn below the column";
    EXPECT_TRUE(inside(drawn(worktree))) << "the worktree row is drawn below the column";

    // Tabbed to, the worktree row comes into sight whole.
    worktree->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(spinEventsUntil([&] {
        const QRectF shown = drawn(worktree);
        return inside(shown) && shown.height() >= worktree->height() - 0.5;
    })) << "the worktree row cannot be brought into the column";
}

// Out of sight in the narrow layout, the approve card lends its keys to the
// toolbar, which opens the sheet; inside the sheet the keys reach the card.
TEST_F(ReviewScreenWindow, TheCompactToolbarTakesTheApproveCardsKeysAndItsSheetIsHeaded)
{
    window->resize(1100, 800);
    shell.openReviewFromMenu();
    ASSERT_TRUE(shows(QStringLiteral("reviewCompactToolbar")));
    EXPECT_EQ(spokenName(visibleNamed(QStringLiteral("compactApproveButton"))),
              QStringLiteral("Open approval controls, Control-Shift-Enter"));
    EXPECT_EQ(spokenName(visibleNamed(QStringLiteral("compactRequestButton"))),
              QStringLiteral("Open change request editor, Control-Alt-Enter"));

    struct Case { const char *keys; Qt::KeyboardModifiers modifiers; bool editorOpen; };
    const Case cases[] = {
        { "Ctrl+Shift+Return", Qt::ControlModifier | Qt::ShiftModifier, false },
        { "Ctrl+Alt+Return", Qt::ControlModifier | Qt::AltModifier, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        QTest::keyClick(window, Qt::Key_Return, c.modifiers);
        ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("reviewActionsSheet")); }));
        EXPECT_EQ(textOf(QStringLiteral("compactSheetTitle")), QStringLiteral("Review actions"));
        ASSERT_TRUE(shows(QStringLiteral("approveButton")));
        EXPECT_EQ(visibleNamed(QStringLiteral("changeNoteField")) != nullptr, c.editorOpen);
        if (c.editorOpen) {
            EXPECT_TRUE(spinEventsUntil([&] {
                QQuickItem *focused = window->activeFocusItem();
                return focused && focused->objectName() == QStringLiteral("changeNoteField");
            })) << "the cursor lands in the note, not on the sheet's buttons";
        }
        EXPECT_FALSE(visibleNamed(QStringLiteral("compactApproveButton")));
        QTest::keyClick(window, Qt::Key_Escape);
        ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("reviewActionsSheet")); }));
        EXPECT_TRUE(shell.showReview()) << "Escape closes the sheet, not the review";
    }

    // The request editor stays open from the last case; with the sheet open
    // the request keys reach the card, which closes it again.
    click(visibleNamed(QStringLiteral("compactApproveButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("reviewActionsSheet")); }));
    ASSERT_TRUE(shows(QStringLiteral("changeNoteField")));
    shoot(QStringLiteral("review-compact-actions"));
    QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("changeNoteField")); }));
    EXPECT_TRUE(popupOpen(QStringLiteral("reviewActionsSheet")));
}

// At the width a laptop gives it, each card of the review column keeps its
// texts, buttons and key hints inside its own edges, in the column and in
// the narrow layout's sheet; the latest reply is drawn as the transcript
// draws it and stays inside the centre column.
TEST_F(ReviewScreenWindow, TheCardsAndTheLatestReplyKeepWithinTheirWidthInBothLayouts)
{
    QString reply = QStringLiteral("Split **the parser** into two passes; see [the notes](https://example.com/notes) for why.\n\n");
    for (int i = 0; i < 12; ++i)
        reply += QStringLiteral("The second pass reads what the first one kept and names every node it meets. ");
    model->setChatMessages({ ChatMessage(Uuid::create(), ChatMessage::Role::User, QStringLiteral("Tidy the parser"), clock.now()),
                             ChatMessage(Uuid::create(), ChatMessage::Role::Assistant, reply, clock.now()) });
    window->resize(1440, 800);
    // The picture is shown only in part, so the acknowledgement joins the card.
    ASSERT_NO_FATAL_FAILURE(captureFilesOfEveryKind());
    ASSERT_TRUE(shows(QStringLiteral("reviewInspectorColumn")));
    ASSERT_TRUE(shows(QStringLiteral("partialAcknowledgement")));
    ASSERT_NO_FATAL_FAILURE(expectCardsWithinTheirWidth());
    shoot(QStringLiteral("review-cards-wide"));

    QQuickItem *summary = visibleNamed(QStringLiteral("reviewSummary"));
    QQuickItem *centre = visibleNamed(QStringLiteral("reviewCentre"));
    ASSERT_TRUE(summary && centre);
    const QRectF column = centre->mapRectToScene(QRectF(0, 0, centre->width(), centre->height()));
    const QRectF card = summary->mapRectToScene(QRectF(0, 0, summary->width(), summary->height()));
    EXPECT_LE(card.right(), column.right() + 0.5);
    EXPECT_LE(card.bottom(), column.bottom() + 0.5);
    QQuickItem *caption = visibleNamed(QStringLiteral("reviewSummaryCaption"));
    ASSERT_TRUE(caption);
    EXPECT_LE(caption->mapRectToScene(QRectF(0, 0, caption->width(), caption->height())).right(), card.right());
    EXPECT_TRUE(outsideItsCard(summary, summary->property("leftPadding").toReal()).isEmpty())
            << outsideItsCard(summary, summary->property("leftPadding").toReal()).join(u'\n').toStdString();
    QStringList markdown;
    const std::function<void(QQuickItem *)> readTexts = [&](QQuickItem *item) {
        for (QQuickItem *child : item->childItems()) {
            const QString text = child->property("text").toString();
            if (child->isVisible() && (text.contains(QStringLiteral("](")) || text.contains(QStringLiteral("**"))))
                markdown << text;
            readTexts(child);
        }
    };
    readTexts(visibleNamed(QStringLiteral("reviewSummaryText")));
    EXPECT_TRUE(markdown.isEmpty()) << markdown.join(u'\n').toStdString();

    window->resize(1100, 800);
    ASSERT_TRUE(shows(QStringLiteral("reviewCompactToolbar")));
    click(visibleNamed(QStringLiteral("reviewActionsButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("reviewActionsSheet")); }));
    ASSERT_NO_FATAL_FAILURE(expectCardsWithinTheirWidth());
    auto *sheet = window->findChild<QObject *>(QStringLiteral("reviewActionsSheet"));
    auto *sheetSurface = sheet->property("background").value<QQuickItem *>();
    QQuickItem *menuBar = visibleNamed(QStringLiteral("windowMenuBar"));
    ASSERT_TRUE(sheetSurface && menuBar);
    EXPECT_GE(sheetSurface->mapToScene(QPointF(0, 0)).y(), menuBar->mapToScene(QPointF(0, menuBar->height())).y())
            << "the sheet keeps clear of the menu bar";
    shoot(QStringLiteral("review-cards-compact"));
}

// Opened on a chat that already has a reply, the card under the diff shows
// the reply, not only its heading, and goes on showing it as the reply grows.
TEST_F(ReviewScreenWindow, TheLatestReplyIsShownWhenTheReviewOpensOnIt)
{
    model->setChatMessages({ ChatMessage(Uuid::create(), ChatMessage::Role::User, QStringLiteral("Tidy the parser"), clock.now()),
                             ChatMessage(Uuid::create(), ChatMessage::Role::Assistant,
                                         QStringLiteral("The parser now reads in two passes."), clock.now()) });
    shell.openReviewFromMenu();
    ASSERT_TRUE(shows(QStringLiteral("reviewSummaryText")));
    QQuickItem *scroll = visibleNamed(QStringLiteral("reviewSummaryScroll"));
    QQuickItem *text = visibleNamed(QStringLiteral("reviewSummaryText"));
    ASSERT_TRUE(scroll && text);
    const auto shownHeight = [&] { return scroll->height(); };
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    EXPECT_GT(text->implicitHeight(), 0);
    EXPECT_TRUE(spinEventsUntil([&] { return shownHeight() >= text->implicitHeight() - 0.5; }))
            << "the reply's " << text->implicitHeight() << " pixels get " << shownHeight();

    // A longer reply takes more of the column, up to the card's cap; the
    // rest scrolls inside the card.
    const qreal oneLine = shownHeight();
    QString longer;
    for (int i = 0; i < 40; ++i)
        longer += QStringLiteral("Line %1 of the reply.\n\n").arg(i);
    model->setChatMessages({ ChatMessage(Uuid::create(), ChatMessage::Role::Assistant, longer, clock.now()) });
    QQuickItem *card = visibleNamed(QStringLiteral("reviewSummary"));
    ASSERT_TRUE(card);
    EXPECT_TRUE(spinEventsUntil([&] { return card->height() == 220; })) << card->height();
    EXPECT_GT(shownHeight(), 3 * oneLine);
    EXPECT_LT(shownHeight(), text->implicitHeight());
}

// The acknowledgement of a file shown in part is a box beside its label,
// ticked by a click or the space bar, and its tick shows in both appearances.
TEST_F(ReviewScreenWindow, ThePartialAcknowledgementShowsItsTickBesideItsLabelInBothAppearances)
{
    window->resize(1440, 800);
    ASSERT_NO_FATAL_FAILURE(captureFilesOfEveryKind());
    ASSERT_TRUE(shows(QStringLiteral("partialAcknowledgement")));
    QQuickItem *box = visibleNamed(QStringLiteral("partialAcknowledgement"));
    auto *indicator = box->property("indicator").value<QQuickItem *>();
    auto *label = box->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(indicator && label);
    EXPECT_EQ(spokenName(box), QStringLiteral("I understand 1 file is only partially shown"));
    // The label's text starts after the box, on the same lines.
    EXPECT_GE(label->x() + label->property("leftPadding").toReal(), indicator->x() + indicator->width());

    // The box's pixels: how many are nearer the colour given than the other,
    // out of all. The tick is a glyph drawn with smoothed edges, so few of
    // its pixels are its colour exactly; those more tick than fill are what
    // a person sees as the tick.
    const auto share = [&](const QColor &colour, const QColor &other) {
        const QImage shot = window->grabWindow();
        const QRect rect = indicator->mapRectToScene(QRectF(0, 0, indicator->width(), indicator->height())).toAlignedRect();
        const auto distance = [](const QColor &a, const QColor &b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        };
        int near = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QColor c = shot.pixelColor(x * shot.devicePixelRatio(), y * shot.devicePixelRatio());
                near += distance(c, colour) < distance(c, other);
            }
        return double(near) / double(rect.width() * rect.height());
    };
    for (const bool dark : { false, true }) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ASSERT_NO_FATAL_FAILURE(setDark(dark));
        if (box->property("checked").toBool())
            click(box);
        ASSERT_TRUE(spinEventsUntil([&] { return !box->property("checked").toBool(); }));
        QQuickItem *mark = box->findChild<QQuickItem *>(QStringLiteral("vudavCheckBoxMark"));
        ASSERT_TRUE(mark);
        EXPECT_FALSE(mark->isVisible());

        box->forceActiveFocus();
        QTest::keyClick(window, Qt::Key_Space);
        ASSERT_TRUE(spinEventsUntil([&] { return box->property("checked").toBool() && mark->isVisible(); }));
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("approveBlocker")) == nullptr
                                                 || !textOf(QStringLiteral("approveBlocker")).startsWith(QStringLiteral("Tick")); }));
        const QColor fill = indicator->property("color").value<QColor>();
        const QColor tick = mark->property("color").value<QColor>();
        EXPECT_GE(contrastRatio(fill, tick), 3.0) << fill.name().toStdString() << " " << tick.name().toStdString();
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        // Drawn, the box is mostly its fill and partly its tick.
        EXPECT_GT(share(fill, tick), 0.3);
        EXPECT_GT(share(tick, fill), 0.05);
        shootAsItStands(QStringLiteral("review-acknowledged-") + (dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
}

// The file menu a right click opens also opens from the keyboard, under
// the row that has the focus.
TEST_F(ReviewScreenWindow, TheFileMenuOpensFromTheMenuKeyAndShiftF10)
{
    shell.openReviewFromMenu();
    ASSERT_TRUE(shows(QStringLiteral("reviewFile:app.txt")));
    QQuickItem *row = visibleNamed(QStringLiteral("reviewFile:app.txt"));
    // Each row holds its own menu, and a list's rows are not the window's
    // children, so the menu is looked up under its row.
    const auto menuOpen = [&] {
        QObject *menu = row->findChild<QObject *>(QStringLiteral("reviewFileMenu"));
        return menu && menu->property("opened").toBool();
    };
    struct Case { const char *name; Qt::Key key; Qt::KeyboardModifiers modifiers; };
    const Case cases[] = { { "Menu", Qt::Key_Menu, Qt::NoModifier }, { "Shift+F10", Qt::Key_F10, Qt::ShiftModifier } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        row->forceActiveFocus(Qt::TabFocusReason);
        ASSERT_TRUE(spinEventsUntil([&] { return row->hasActiveFocus(); }));
        QTest::keyClick(window, c.key, c.modifiers);
        ASSERT_TRUE(spinEventsUntil([&] { return menuOpen(); }));
        ASSERT_TRUE(shows(QStringLiteral("reviewFileCopyPath")));
        QQuickItem *open = visibleNamed(QStringLiteral("reviewFileOpen"));
        EXPECT_GE(open->mapToScene(QPointF(0, 0)).y(), row->mapToScene(QPointF(0, row->height() - 1)).y())
                << "the menu opens under its row";
        QTest::keyClick(window, Qt::Key_Escape);
        ASSERT_TRUE(spinEventsUntil([&] { return !menuOpen(); }));
        EXPECT_TRUE(shell.showReview()) << "Escape closes the menu, not the review";
    }

    // The arrows and Return choose from it: the third item copies the path.
    row->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(spinEventsUntil([&] { return menuOpen(); }));
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return !menuOpen(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return QGuiApplication::clipboard()->text() == QStringLiteral("app.txt"); }))
            << QGuiApplication::clipboard()->text().toStdString();
}

// The file list from the keyboard: Space on a file shows it and leaves the
// keyboard on its row, and Tab goes on to the next file.
TEST_F(ReviewScreenWindow, AFileChosenFromTheKeyboardKeepsItsRow)
{
    ASSERT_NO_FATAL_FAILURE(captureFilesOfEveryKind());
    ASSERT_TRUE(shows(QStringLiteral("reviewFile:logo.png")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem *logo = visibleNamed(QStringLiteral("reviewFile:logo.png"));
    logo->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("diffPath")) == QStringLiteral("logo.png"); }))
            << textOf(QStringLiteral("diffPath")).toStdString();
    EXPECT_EQ(visibleNamed(QStringLiteral("reviewFile:logo.png")), logo);
    EXPECT_EQ(window->activeFocusItem(), logo);
    QTest::keyClick(window, Qt::Key_Tab);
    QQuickItem *next = window->activeFocusItem();
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->objectName().startsWith(QStringLiteral("reviewFile:"))) << next->objectName().toStdString();
    EXPECT_NE(next, logo);
}

// A project's files are named by whoever made it: a right-to-left override
// in a name shows as its mark in the row and the diff's header, so
// "photo" U+202E "gnp.sh" cannot read as the picture "photohs.png".
TEST_F(ReviewScreenWindow, AFileNamedToPassForAnotherShowsItsHiddenCharacter)
{
    const QString name = QStringLiteral("photo\u202Egnp.sh");
    const QString shown = QStringLiteral("photo\u27E8U+202E\u27E9gnp.sh");
    writeFile(repository + QStringLiteral("/") + name, "#!/bin/sh\n");
    ASSERT_TRUE(reviewWindowRun(model->captureChanges(CommandOrigin::Toolbar, Uuid::create())));
    shell.openReviewFromMenu();
    ASSERT_TRUE(shows(QStringLiteral("reviewFile:") + name));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem *row = visibleNamed(QStringLiteral("reviewFile:") + name);
    auto *label = row->findChild<QQuickItem *>(QStringLiteral("reviewFileName"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->property("text").toString(), shown);
    row->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("diffPath")) == shown; }))
            << textOf(QStringLiteral("diffPath")).toStdString();
    saveWindowShots(engine, window, QStringLiteral("review-hidden-character"));
}

// Without a desktop previewer the window shows the file itself; what is not
// in the project to be seen is worded on the snapshot card.
TEST_F(ReviewScreenWindow, QuickLookShowsTheFileInTheWindowsOwnSheet)
{
    ASSERT_NO_FATAL_FAILURE(captureFilesOfEveryKind());
    struct Case { const char *path; const char *shown; const char *error; };
    const Case cases[] = {
        { "app.txt", "quickLookText", nullptr },
        { "logo.png", "quickLookImage", nullptr },
        // Opening refuses a script; reading it runs nothing.
        { "run.sh", "quickLookText", nullptr },
        { "old.txt", nullptr, "Nothing to preview for old.txt \u2014 it is not on disk or not in the repository." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_NO_FATAL_FAILURE(quickLook(QString::fromUtf8(c.path)));
        if (c.error) {
            ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("reviewChangesError")) == QString::fromUtf8(c.error); }))
                    << textOf(QStringLiteral("reviewChangesError")).toStdString();
            EXPECT_FALSE(popupOpen(QStringLiteral("quickLookSheet")));
            continue;
        }
        ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("quickLookSheet")); }));
        EXPECT_EQ(textOf(QStringLiteral("quickLookTitle")), QString::fromUtf8(c.path));
        ASSERT_TRUE(shows(QString::fromUtf8(c.shown)));
        if (QByteArray(c.path) == "app.txt") {
            EXPECT_EQ(textOf(QStringLiteral("quickLookText")), QStringLiteral("one\ntwo, reviewed\n"));
            shoot(QStringLiteral("review-quick-look"));
        }
        // A picture smaller than the sheet shows at its own size, not
        // blown up (and blurred) to fill it.
        if (QByteArray(c.path) == "logo.png") {
            QQuickItem *image = visibleNamed(QStringLiteral("quickLookImage"));
            const auto painted = [image] {
                return QSizeF(image->property("paintedWidth").toReal(), image->property("paintedHeight").toReal());
            };
            // The sheet grows as it opens: what it settles at counts.
            EXPECT_TRUE(spinEventsUntil([&] { return painted() == QSizeF(40, 20); }))
                    << painted().width() << "x" << painted().height();
        }
        click(visibleNamed(QStringLiteral("quickLookDone")));
        ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("quickLookSheet")); }));
    }
}

// A desktop with no file manager is named as the cause, never the file; the
// next action that works takes the error away.
TEST_F(ReviewScreenWindow, RevealSaysTheDesktopHasNoFileManagerAndTheNextSuccessClearsIt)
{
    shell.openReviewFromMenu();
    ASSERT_NO_FATAL_FAILURE(fileMenuItem(QStringLiteral("app.txt"), QStringLiteral("reviewFileReveal")));
    ASSERT_TRUE(spinEventsUntil([&] { return !textOf(QStringLiteral("reviewChangesError")).isEmpty(); }));
    EXPECT_EQ(textOf(QStringLiteral("reviewChangesError")),
              QStringLiteral("Could not reveal app.txt \u2014 no file manager is running on this desktop to show it."));
    shoot(QStringLiteral("review-reveal-no-file-manager"));

    ASSERT_NO_FATAL_FAILURE(quickLook(QStringLiteral("app.txt")));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("quickLookSheet")); }));
    EXPECT_EQ(model->changesError(), std::nullopt);
    EXPECT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("reviewChangesError")); }));
}

TEST_F(ReviewScreenWindow, ALongHunkPagesByKeyAndShowsEightHundredRowsUntilTheReviewerAsksForMore)
{
    ASSERT_NO_FATAL_FAILURE(openLongHunk());
    shoot(QStringLiteral("review-diff"));

    QQuickItem *rows = visibleNamed(QStringLiteral("diffRows"));
    ASSERT_TRUE(rows);
    // The page keys page the diff from the file row clicked, which keeps the keyboard.
    QQuickItem *fileRow = visibleNamed(QStringLiteral("reviewFile:big.txt"));
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == fileRow; })) << focusedName().toStdString();
    const auto top = [&] { return rows->property("contentY").toDouble() - rows->property("originY").toDouble(); };
    QTest::keyClick(window, Qt::Key_PageDown);
    EXPECT_GT(top(), rows->height() / 2);
    EXPECT_LT(top(), rows->height());
    QTest::keyClick(window, Qt::Key_PageUp);
    EXPECT_NEAR(top(), 0, 0.5);
    EXPECT_EQ(window->activeFocusItem(), fileRow);
    // The list makes the rows it shows, and a few beyond, not all 800.
    const auto rowsMade = [&] { return rows->property("contentItem").value<QQuickItem *>()->childItems().size(); };
    EXPECT_LT(rowsMade(), 200);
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
    ASSERT_TRUE(spinEventsUntil(showMoreInSight));
    EXPECT_EQ(textOf(QStringLiteral("diffShowMore0")), QStringLiteral("Show 800 more lines (1200 hidden)"));
    EXPECT_FALSE(visibleWithText(QStringLiteral("row 800")));
    clickWhereItIs(visibleNamed(QStringLiteral("diffShowMore0")));
    ASSERT_TRUE(spinEventsUntil([&] {
        return showMoreInSight() && textOf(QStringLiteral("diffShowMore0")) == QStringLiteral("Show 400 more lines");
    })) << textOf(QStringLiteral("diffShowMore0")).toStdString();
    EXPECT_TRUE(visibleWithText(QStringLiteral("row 1599")));

    // Split mode pairs the same lines; the raised limit carries over.
    click(visibleNamed(QStringLiteral("diffModeSplit")));
    ASSERT_TRUE(spinEventsUntil([&] {
        return showMoreInSight() && textOf(QStringLiteral("diffShowMore0")) == QStringLiteral("Show 400 more lines");
    }));
    QMetaObject::invokeMethod(rows, "positionViewAtBeginning");
    ASSERT_TRUE(spinEventsUntil([&] { return visibleWithText(QStringLiteral("After")) != nullptr; }));
    EXPECT_LT(rowsMade(), 200);
    shoot(QStringLiteral("review-split"));
}

// The reviewer who asks for more of a hunk at its foot reads on from there:
// the rows revealed come under the last one read, and the diff does not go
// back to its top.
TEST_F(ReviewScreenWindow, MoreOfALongHunkComesUnderTheRowsBeingRead)
{
    ASSERT_NO_FATAL_FAILURE(openLongHunk());
    QQuickItem *rows = visibleNamed(QStringLiteral("diffRows"));
    ASSERT_TRUE(rows);
    const auto inList = [&](QQuickItem *item) {
        if (!item)
            return false;
        const QRectF at = item->mapRectToItem(rows, QRectF(0, 0, item->width(), item->height()));
        return at.top() >= 0 && at.bottom() <= rows->height();
    };
    // The list guesses the height of rows it has not built: the end takes a
    // few rounds.
    ASSERT_TRUE(spinEventsUntil([&] {
        QMetaObject::invokeMethod(rows, "positionViewAtEnd");
        return inList(visibleNamed(QStringLiteral("diffShowMore0"))) && inList(visibleWithText(QStringLiteral("row 799")));
    }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    const QPointF lastRead = visibleWithText(QStringLiteral("row 799"))->mapToItem(rows, QPointF());

    const int before = rows->property("count").toInt();
    clickWhereItIs(visibleNamed(QStringLiteral("diffShowMore0")));
    ASSERT_TRUE(spinEventsUntil([&] { return rows->property("count").toInt() == before + 800; }))
            << rows->property("count").toInt();
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem *stillThere = visibleWithText(QStringLiteral("row 799"));
    ASSERT_TRUE(inList(stillThere)) << "at " << rows->property("contentY").toDouble();
    EXPECT_NEAR(stillThere->mapToItem(rows, QPointF()).y(), lastRead.y(), 0.5);
    EXPECT_TRUE(inList(visibleWithText(QStringLiteral("row 800"))));
}

// A minified file's one line is drawn in pieces, only those in view, in
// both of the diff's modes.
TEST_F(ReviewScreenWindow, AMinifiedLineInTheDiffIsDrawnInPieces)
{
    QByteArray line;
    for (int k = 0; line.size() < 30000; ++k)
        line += "\"k" + QByteArray::number(k) + "\":[" + QByteArray::number(k) + ",{\"v\":true}],";
    writeFile(repository + QStringLiteral("/bundle.min.js"), line + "\n");
    ASSERT_TRUE(reviewWindowRun(model->captureChanges(CommandOrigin::Toolbar, Uuid::create())));
    shell.openReviewFromMenu();
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("reviewFile:bundle.min.js")) != nullptr; }));
    click(visibleNamed(QStringLiteral("reviewFile:bundle.min.js")));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("diffPath")) == QStringLiteral("bundle.min.js"); }));
    const auto shownLine = [&]() -> QQuickItem * {
        for (QQuickItem *item : allItems())
            if (const QTextDocument *document = textDocumentOf(item);
                document && itemShown(item) && document->characterCount() > line.size())
                return item;
        return nullptr;
    };
    ASSERT_TRUE(spinEventsUntil([&] { return shownLine() != nullptr; }));
    EXPECT_TRUE(drawnInPieces(shownLine(), 15));
    click(visibleNamed(QStringLiteral("diffModeSplit")));
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *half = shownLine();
        return half && half->width() < visibleNamed(QStringLiteral("diffRows"))->width() / 2;
    }));
    EXPECT_TRUE(drawnInPieces(shownLine(), 15));
}

// git leaves each line of a file with CR LF line ends its carriage return:
// drawn as it comes, that is a line break of its own, and every row of
// the diff shows an empty line under its text that the file does not have.
// Where the change converted the line ends, the return is what differs, and
// it is shown.
TEST_F(ReviewScreenWindow, ALineOfAFileWithCarriageReturnsIsOneLineInTheDiff)
{
    writeFile(repository + QStringLiteral("/converted.txt"), "kept line\r\nlast line\r\n");
    git(repository, { QStringLiteral("add"), QStringLiteral("converted.txt") });
    git(repository, { QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("crlf") });
    writeFile(repository + QStringLiteral("/converted.txt"), "kept line\nlast line\n");
    writeFile(repository + QStringLiteral("/dos.txt"), "first line\r\nsecond line\r\n");
    ASSERT_TRUE(reviewWindowRun(model->captureChanges(CommandOrigin::Toolbar, Uuid::create())));
    shell.openReviewFromMenu();
    for (const char *mode : { "diffModeUnified", "diffModeSplit" }) {
        SCOPED_TRACE(mode);
        ASSERT_NO_FATAL_FAILURE(showInDiffMode(QStringLiteral("dos.txt"), mode, QStringLiteral("second line"), 1));
        EXPECT_EQ(shownStartingWith(QStringLiteral("first line")), QStringList{ QStringLiteral("first line 1") });
        EXPECT_EQ(shownStartingWith(QStringLiteral("second line")), QStringList{ QStringLiteral("second line 1") });

        ASSERT_NO_FATAL_FAILURE(showInDiffMode(QStringLiteral("converted.txt"), mode, QStringLiteral("last line"), 2));
        EXPECT_EQ(shownStartingWith(QStringLiteral("kept line")),
                  (QStringList{ QStringLiteral("kept line 1"), QStringLiteral("kept line\u240D 1") }));
        EXPECT_EQ(shownStartingWith(QStringLiteral("last line")),
                  (QStringList{ QStringLiteral("last line 1"), QStringLiteral("last line\u240D 1") }));
    }
}

// The last line of a file with CR LF line ends, saved again with a line
// feed alone: the change is that one line end, and it is the last line of
// the diff. Shown without its return, the removed and the added line
// would read the same.
TEST_F(ReviewScreenWindow, ALineEndChangedOnTheLastLineIsShown)
{
    writeFile(repository + QStringLiteral("/ends.txt"), "kept line\r\nlast line\r\n");
    git(repository, { QStringLiteral("add"), QStringLiteral("ends.txt") });
    git(repository, { QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("crlf") });
    writeFile(repository + QStringLiteral("/ends.txt"), "kept line\r\nlast line\n");
    ASSERT_TRUE(reviewWindowRun(model->captureChanges(CommandOrigin::Toolbar, Uuid::create())));
    shell.openReviewFromMenu();
    for (const char *mode : { "diffModeUnified", "diffModeSplit" }) {
        SCOPED_TRACE(mode);
        ASSERT_NO_FATAL_FAILURE(showInDiffMode(QStringLiteral("ends.txt"), mode, QStringLiteral("last line"), 2));
        EXPECT_EQ(shownStartingWith(QStringLiteral("last line")),
                  (QStringList{ QStringLiteral("last line 1"), QStringLiteral("last line\u240D 1") }));
    }
}

// git splits a file only at line feeds: lines that end in a lone carriage
// return (an old Mac file, a tool's progress output) are one line of the
// diff, with one number. Drawn as they come, the returns would break that
// row into lines the diff does not number, and a change of those returns
// into line feeds would show the same lines on both sides.
TEST_F(ReviewScreenWindow, ALoneCarriageReturnInsideALineIsShownAsAMark)
{
    writeFile(repository + QStringLiteral("/mac.txt"), "first\rsecond\rthird\r");
    git(repository, { QStringLiteral("add"), QStringLiteral("mac.txt") });
    git(repository, { QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("cr") });
    writeFile(repository + QStringLiteral("/mac.txt"), "first\nsecond\nthird\n");
    ASSERT_TRUE(reviewWindowRun(model->captureChanges(CommandOrigin::Toolbar, Uuid::create())));
    shell.openReviewFromMenu();
    for (const char *mode : { "diffModeUnified", "diffModeSplit" }) {
        SCOPED_TRACE(mode);
        ASSERT_NO_FATAL_FAILURE(showInDiffMode(QStringLiteral("mac.txt"), mode, QStringLiteral("first"), 2));
        EXPECT_EQ(shownStartingWith(QStringLiteral("first")),
                  (QStringList{ QStringLiteral("first 1"), QStringLiteral("first\u240Dsecond\u240Dthird\u240D 1") }));
    }
}

// A failed check whose output is one long line: its excerpt is drawn in
// pieces too.
TEST_F(ReviewScreenWindow, AFailedChecksLongLineIsDrawnInPieces)
{
    const QString check = base + QStringLiteral("/long-check");
    writeFile(check, "#!/bin/sh\nprintf '%030000d\\n' 7\nexit 1\n");
    QFile::setPermissions(check, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(repository + QStringLiteral("/app.txt"), "one\ntwo, checked\n");
    ASSERT_TRUE(reviewWindowRun(model->captureChanges(CommandOrigin::Toolbar, Uuid::create())));
    model->setRecipeExecutable(check);
    ASSERT_TRUE(reviewWindowRun(model->runVerification(CommandOrigin::Toolbar, Uuid::create(), 30)));
    shell.openReviewFromMenu();
    QQuickItem *excerpt = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] {
        excerpt = visibleNamed(QStringLiteral("verificationExcerptText"));
        return excerpt && textDocumentOf(excerpt)->characterCount() > 30000;
    }));
    EXPECT_TRUE(drawnInPieces(excerpt, 15));
}

// A test runner's summary line is as long as its package path: the run's row
// keeps it inside the card, and the command beside it stays in sight.
TEST_F(ReviewScreenWindow, ALongTestSummaryStaysInsideTheVerificationCard)
{
    const QString check = base + QStringLiteral("/go-check");
    writeFile(check, "#!/bin/sh\nprintf 'ok  \\texample.com/platform/services/billing/internal/reconciliation\\t0.412s"
                     "\\tcoverage: 87.3%% of statements\\n'\n");
    QFile::setPermissions(check, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    model->setRecipeExecutable(check);
    ASSERT_TRUE(reviewWindowRun(model->runVerification(CommandOrigin::Toolbar, Uuid::create(), 30)));
    ASSERT_EQ(model->verificationRuns().size(), 1);
    const std::optional<QString> summary = model->verificationRuns().front().testSummary;
    ASSERT_TRUE(summary && summary->size() > 100);
    shell.openReviewFromMenu();
    ASSERT_TRUE(shows(QStringLiteral("verificationRun")));
    QQuickItem *card = visibleNamed(QStringLiteral("verificationCard"));
    QQuickItem *row = visibleNamed(QStringLiteral("verificationRun"));
    ASSERT_TRUE(card && row);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    const auto textIn = [row](const QString &text) -> QQuickItem * {
        for (QQuickItem *child : row->childItems())
            if (child->property("text").toString() == text)
                return child;
        return nullptr;
    };
    QQuickItem *detail = textIn(*summary);
    QQuickItem *command = textIn(check);
    ASSERT_TRUE(detail && command);
    const qreal right = card->width() - card->property("rightPadding").toReal() + 0.5;
    EXPECT_LE(card->mapRectFromItem(detail, QRectF(0, 0, detail->width(), detail->height())).right(), right);
    EXPECT_GT(command->width(), 40) << "the command is squeezed out of its row";
}

// A check that writes into the tree names what it wrote, the file under
// review included: that file was already edited, so its status alone does
// not move when the check edits it again.
TEST_F(ReviewScreenWindow, ACheckThatEditsAFileUnderReviewNamesIt)
{
    const QString check = base + QStringLiteral("/edit-check");
    writeFile(check, "#!/bin/sh\necho 'written by the check' >> app.txt\necho log > build.log\n");
    QFile::setPermissions(check, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    shell.openReviewFromMenu();
    ASSERT_TRUE(shows(QStringLiteral("rerunChecksButton")));
    model->setRecipeExecutable(check);
    QQuickItem *rerun = visibleNamed(QStringLiteral("rerunChecksButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return rerun->isEnabled(); }));
    click(rerun);
    const QString said = QStringLiteral("stale \u2014 the check changed files: app.txt, build.log"
                                        " (capture again, or list them in .gitignore)");
    ASSERT_TRUE(spinEventsUntil([&] { return visibleWithText(said) != nullptr; }))
            << (model->verificationRuns().isEmpty() ? QString() : model->verificationRuns().front().changedFiles.join(u','))
                       .toStdString();
}

TEST_F(ReviewScreenWindow, TheVerificationCardReRunsTheTypedRecipeAgainstTheSnapshot)
{
    shell.openReviewFromMenu();
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("verificationCard")) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("verificationEmpty")), QStringLiteral("No verification runs for this snapshot yet."));
    QQuickItem *rerun = visibleNamed(QStringLiteral("rerunChecksButton"));
    ASSERT_TRUE(rerun);
    EXPECT_FALSE(rerun->isEnabled()) << "no check command yet";

    click(visibleNamed(QStringLiteral("recipeCommandField")));
    EXPECT_EQ(fieldEdgeWidth(visibleNamed(QStringLiteral("recipeCommandField"))), 2);
    typeText(QStringLiteral("false"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->recipeExecutable() == QStringLiteral("false"); }));
    ASSERT_TRUE(spinEventsUntil([&] { return rerun->isEnabled(); }))
            << visibleNamed(QStringLiteral("verificationCard"))->property("checks").value<QObject *>()->property("rerunTooltip").toString().toStdString();
    click(rerun);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("verificationRun")) != nullptr; }));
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
    ASSERT_TRUE(spinEventsUntil([&] { return firstRunDetail() == QStringLiteral("exit 1"); }))
            << firstRunDetail().toStdString();
    ASSERT_TRUE(spinEventsUntil([&] { return visibleWithText(QStringLiteral("exit 1")) != nullptr; }));
    EXPECT_TRUE(visibleNamed(QStringLiteral("reviewSummary"))) << "the summary shows under the diff";
    shoot(QStringLiteral("review-verification"));

    click(visibleNamed(QStringLiteral("summaryToggle")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("reviewSummary")) == nullptr; }));
}

TEST_F(ReviewScreenWindow, ACommentIsResolvedReopenedAndSentToTheChatFromItsCard)
{
    shell.openReviewFromMenu();
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("reviewScreen")) != nullptr; }));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleWithText(QStringLiteral("two, reviewed")) != nullptr; }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("commentsToggle"))) << "the window opens the review without comments";

    // The comments a creator of the screen hands in.
    auto *screen = engine.rootObjects().first()->findChild<VudavReviewScreenModel *>();
    ASSERT_TRUE(screen);
    const Uuid onLine = Uuid::create();
    screen->setCommentList({ { onLine, QStringLiteral("DV"), QStringLiteral("Dora VEZ"), 2, QStringLiteral("1m ago"),
                               QStringLiteral("Keep the comma?"), false },
                             { Uuid::create(), QStringLiteral("DV"), QStringLiteral("Dora VEZ"), std::nullopt,
                               QStringLiteral("2m ago"), QStringLiteral("Add a test."), false } });
    ASSERT_TRUE(spinEventsUntil([&] { return visibleWithText(QStringLiteral("Keep the comma?")) != nullptr; }));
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
            if (up->objectName() == QStringLiteral("commentCard"))
                return visibleItemNamedIn(up, name);
        return nullptr;
    };
    click(inCard(QStringLiteral("Keep the comma?"), QStringLiteral("commentResolveButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleWithText(QStringLiteral("Resolved \u00b7 line 2")) != nullptr; }));
    EXPECT_FALSE(inCard(QStringLiteral("Keep the comma?"), QStringLiteral("commentResolveButton")));
    EXPECT_EQ(textOf(QStringLiteral("commentsToggleTitle")), QStringLiteral("Comments (1)"));
    EXPECT_TRUE(screen->commentList().at(0).resolved);

    click(inCard(QStringLiteral("Add a test."), QStringLiteral("commentAskButton")));
    const QString prompt = QStringLiteral("Review comment on app.txt: Add a test. Please address it.");
    ASSERT_TRUE(spinEventsUntil([&] {
        for (const ChatMessage &message : model->chatMessages())
            if (message.text == prompt)
                return true;
        return false;
    }));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("commentSent")) != nullptr; }));
    shoot(QStringLiteral("review-comment-sent"));

    // The resolved row reopens it; the other card keeps its "Sent to chat.".
    click(visibleNamed(QStringLiteral("commentReopen")));
    ASSERT_TRUE(spinEventsUntil([&] {
        return inCard(QStringLiteral("Keep the comma?"), QStringLiteral("commentResolveButton")) != nullptr;
    }));
    EXPECT_TRUE(visibleNamed(QStringLiteral("commentSent")));
    EXPECT_FALSE(screen->commentList().at(0).resolved);

    // The switch hides every card.
    click(visibleNamed(QStringLiteral("commentsToggle")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("commentCard")) == nullptr; }));
}

// A screen reader's press on the acknowledgement of a file shown only in
// part ticks it as a click does: the approval it unblocks follows, not only
// the box drawn.
TEST_F(ReviewScreenWindow, AScreenReadersPressTicksThePartialAcknowledgement)
{
    QAccessible::setActive(true);
    window->resize(1440, 800);
    ASSERT_NO_FATAL_FAILURE(captureFilesOfEveryKind());
    ASSERT_TRUE(shows(QStringLiteral("partialAcknowledgement")));
    QQuickItem *box = visibleNamed(QStringLiteral("partialAcknowledgement"));
    QObject *card = visibleNamed(QStringLiteral("approveCard"))->property("card").value<QObject *>();
    ASSERT_TRUE(card);
    ASSERT_FALSE(card->property("partialTicked").toBool());
    QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(box);
    ASSERT_TRUE(reading && reading->actionInterface());
    reading->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::processEvents();
    EXPECT_TRUE(box->property("checked").toBool());
    EXPECT_TRUE(card->property("partialTicked").toBool());
    reading->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::processEvents();
    EXPECT_FALSE(box->property("checked").toBool());
    EXPECT_FALSE(card->property("partialTicked").toBool());
    QAccessible::setActive(false);
}

// The pull request's title and body are drafted per chat, in one pair of
// fields. Undo and redo in them take back and do again what was typed for
// the chat on screen, never the words drafted for the chat shown before:
// two empty drafts read the same, and the words would be saved as this
// chat's draft.
TEST_F(ReviewScreenWindow, UndoInThePullRequestFieldsBringsBackNothingOfTheChatLeft)
{
    shell.openReviewFromMenu();
    const struct {
        const char *name;
        const char *field;
        std::function<QString()> draft;
    } fields[] = {
        { "title", "prTitleField", [&] { return model->prTitleDraft(); } },
        { "body", "prBodyField", [&] { return model->prBodyDraft(); } },
    };
    for (const auto &field : fields) {
        for (const auto &way : emptiedThenBack) {
            SCOPED_TRACE(std::string(field.name) + ", " + way.name);
            const QString name = QString::fromUtf8(field.field);
            ASSERT_TRUE(shows(name));
            clickNamed(name);
            ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == name; })) << focusedName().toStdString();
            typeText(QStringLiteral("Left behind"));
            ASSERT_EQ(field.draft(), QStringLiteral("Left behind"));
            ASSERT_NO_FATAL_FAILURE(emptyFocusedField(way, name));
            ASSERT_EQ(field.draft(), QString());

            const std::optional<Uuid> chatBefore = model->activeChatID();
            QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
            ASSERT_TRUE(spinEventsUntil([&] { return model->activeChatID() != chatBefore; }));
            ASSERT_TRUE(shows(name));
            clickNamed(name);
            ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == name; })) << focusedName().toStdString();
            QTest::keyClick(window, Qt::Key_Z, way.backModifiers);
            EXPECT_EQ(textOf(name).toStdString(), "");
            EXPECT_EQ(field.draft().toStdString(), "");
            EXPECT_FALSE(visibleNamed(name)->property("canUndo").toBool());
            EXPECT_FALSE(visibleNamed(name)->property("canRedo").toBool());
            QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(window, Qt::Key_Backspace);
            ASSERT_EQ(field.draft(), QString());
        }
    }
}

namespace {

// The review of a task worktree whose repository has a local bare "origin",
// with a stand-in gh first on PATH that opens the pull request it is asked
// for and records each call.
class ReviewShipWindow : public ReviewScreenWindow
{
protected:
    ReviewShipWindow()
        : ReviewScreenWindow([](CorvelWindowFixture &fixture) {
            fixture.setEnvironment("PATH", QFile::encodeName(fixture.base + QStringLiteral("/bin")) + ':' + qgetenv("PATH"));
        })
    {
    }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ReviewScreenWindow::SetUp());
        const QString origin = base + QStringLiteral("/origin.git");
        git(base, { QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"), origin });
        git(repository, { QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"), origin });
        writeExecutable(base + QStringLiteral("/bin/gh"),
                        "#!/bin/sh\n"
                        "echo \"$1 $2\" >> \"$(dirname \"$0\")/calls\"\n"
                        "case \"$2\" in create) cat > /dev/null; echo https://github.com/dora/shop/pull/7 ;; esac\n");

        worktree = QCoro::waitFor(model->createWorktree(QStringLiteral("fix-login"), std::nullopt, CommandOrigin::Toolbar, Uuid::create()));
        QCoro::waitFor(model->openWorktreeTask(worktree.path, CommandOrigin::Toolbar, Uuid::create()));
        writeFile(worktree.path + QStringLiteral("/app.txt"), "one\ntwo, shipped\n");
        ASSERT_TRUE(reviewWindowRun(model->captureChanges(CommandOrigin::Toolbar, Uuid::create())));
        model->setRecipeExecutable(QStringLiteral("true"));
        ASSERT_TRUE(reviewWindowRun(model->runVerification(CommandOrigin::Toolbar, Uuid::create(), 30)));
        model->setReviewerName(QStringLiteral("Dora VEZ"));
        ASSERT_TRUE(reviewWindowRun(model->approveCurrentSnapshot(CommandOrigin::Toolbar, Uuid::create())));
    }

    TaskWorktree worktree;
};

// Pressed from the keyboard, "Push + open PR" stays disabled once the pull
// request is open (the drafts are spent); the keyboard goes on to the title
// field, where the next one begins, not back to the window's first control.
TEST_F(ReviewShipWindow, OnceThePullRequestIsOpenTheKeyboardIsInTheTitleField)
{
    shell.openReviewFromMenu();
    ASSERT_TRUE(shows(QStringLiteral("prTitleField")));
    click(visibleNamed(QStringLiteral("prTitleField")));
    typeText(QStringLiteral("Fix login"));
    QQuickItem *ship = visibleNamed(QStringLiteral("shipButton"));
    ASSERT_TRUE(ship);
    ASSERT_TRUE(spinEventsUntil([&] { return ship->isEnabled(); })) << textOf(QStringLiteral("shipBlockers")).toStdString();
    EXPECT_EQ(textOf(QStringLiteral("shipBlockers")), QStringLiteral("Ready \u2014 pushes corvel/fix-login and opens a PR."));

    ship->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] {
        return textOf(QStringLiteral("shipPublication")).startsWith(QStringLiteral("PR opened: https://github.com/dora/shop/pull/7"));
    })) << textOf(QStringLiteral("shipError")).toStdString();
    EXPECT_EQ(QString::fromUtf8(readFile(base + QStringLiteral("/bin/calls"))), QStringLiteral("pr list\npr create\n"));
    EXPECT_FALSE(ship->isEnabled());
    EXPECT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("prTitleField"); })) << focusedName().toStdString();
    typeText(QStringLiteral("Next"));
    EXPECT_EQ(model->prTitleDraft(), QStringLiteral("Next"));
}

// "Push + open PR" held back until the pull request has a title reads
// disabled to a screen reader and takes no press from it; once ready it
// reads available, and a reader's press pushes and opens the pull request.
TEST_F(ReviewShipWindow, PushReadsDisabledWhileHeldBackAndAReadersPressShipsOnceReady)
{
    shell.openReviewFromMenu();
    ASSERT_TRUE(shows(QStringLiteral("prTitleField")));
    QQuickItem *ship = visibleNamed(QStringLiteral("shipButton"));
    ASSERT_TRUE(ship);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    ASSERT_FALSE(ship->isEnabled()) << textOf(QStringLiteral("shipBlockers")).toStdString();
    QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(ship);
    ASSERT_TRUE(reading && reading->actionInterface());
    EXPECT_EQ(reading->text(QAccessible::Name), QStringLiteral("Push + open PR"));
    EXPECT_TRUE(reading->state().disabled);
    EXPECT_FALSE(reading->state().focusable);
    reading->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::processEvents();
    QObject *card = visibleNamed(QStringLiteral("shipCard"))->property("ship").value<QObject *>();
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->property("working").toBool());
    EXPECT_FALSE(QFile::exists(base + QStringLiteral("/bin/calls")));

    click(visibleNamed(QStringLiteral("prTitleField")));
    typeText(QStringLiteral("Fix login"));
    ASSERT_TRUE(spinEventsUntil([&] { return ship->isEnabled(); })) << textOf(QStringLiteral("shipBlockers")).toStdString();
    reading = QAccessible::queryAccessibleInterface(ship);
    ASSERT_TRUE(reading && reading->actionInterface());
    EXPECT_FALSE(reading->state().disabled);
    EXPECT_TRUE(reading->state().focusable);
    reading->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(spinEventsUntil([&] {
        return textOf(QStringLiteral("shipPublication")).startsWith(QStringLiteral("PR opened: https://github.com/dora/shop/pull/7"));
    })) << textOf(QStringLiteral("shipError")).toStdString();
    EXPECT_EQ(QString::fromUtf8(readFile(base + QStringLiteral("/bin/calls"))), QStringLiteral("pr list\npr create\n"));
}

// The review on a session bus of its own, where the desktop's previewer is
// played by a stand-in under its real name.
class ReviewDesktopPreviewer : public ReviewScreenWindow
{
protected:
    // Before the window or the model touch the session bus.
    static void SetUpTestSuite() { privateBus = usePrivateSessionBus(); }

    ReviewDesktopPreviewer() : serviceBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, busName))
    {
        served = serviceBus.isConnected() && serviceBus.registerService(QStringLiteral("org.gnome.NautilusPreviewer"))
                 && serviceBus.registerObject(QStringLiteral("/org/gnome/NautilusPreviewer"), &service,
                                              QDBusConnection::ExportAllSlots);
    }
    ~ReviewDesktopPreviewer() override
    {
        serviceBus.unregisterObject(QStringLiteral("/org/gnome/NautilusPreviewer"));
        serviceBus.unregisterService(QStringLiteral("org.gnome.NautilusPreviewer"));
        QDBusConnection::disconnectFromBus(busName);
    }

    static inline bool privateBus = false;
    static inline const QString busName = QStringLiteral("corvel-review-previewer");
    ReviewPreviewerService service;
    QDBusConnection serviceBus;
    bool served = false;
};

} // namespace

// The desktop shows what opening would allow; a file opening refuses never
// leaves the window, and a previewer that turns a file down leaves it to the
// window's sheet.
TEST_F(ReviewDesktopPreviewer, ShowsWhatOpeningAllowsAndLeavesTheRestToTheWindow)
{
    if (!privateBus)
        GTEST_SKIP() << "no private session bus";
    ASSERT_TRUE(served);
    ASSERT_NO_FATAL_FAILURE(captureFilesOfEveryKind());
    const QString app = QUrl::fromLocalFile(QFileInfo(repository + QStringLiteral("/app.txt")).canonicalFilePath())
                                .toString(QUrl::FullyEncoded);

    ASSERT_NO_FATAL_FAILURE(quickLook(QStringLiteral("app.txt")));
    ASSERT_TRUE(spinEventsUntil([&] { return service.shown.size() == 1; }));
    EXPECT_EQ(service.shown.first(), app);
    QTest::qWait(200);
    EXPECT_FALSE(popupOpen(QStringLiteral("quickLookSheet")));

    ASSERT_NO_FATAL_FAILURE(quickLook(QStringLiteral("run.sh")));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("quickLookSheet")); }));
    EXPECT_EQ(textOf(QStringLiteral("quickLookTitle")), QStringLiteral("run.sh"));
    EXPECT_EQ(service.shown.size(), 1) << "a script is never handed to another program";
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("quickLookSheet")); }));
    EXPECT_TRUE(shell.showReview()) << "Escape closes the preview, not the review";

    service.refuses = true;
    ASSERT_NO_FATAL_FAILURE(quickLook(QStringLiteral("app.txt")));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("quickLookSheet")); }));
    EXPECT_EQ(textOf(QStringLiteral("quickLookTitle")), QStringLiteral("app.txt"));
}

namespace {

// The agent asks to run a command on each turn.
class ReviewOverApprovalWindow : public ReviewScreenWindow
{
protected:
    ReviewOverApprovalWindow()
        : ReviewScreenWindow([](CorvelWindowFixture &fixture) { fixture.hostAsksToRun(QStringLiteral("make test")); })
    {
    }
};

} // namespace

// The screen under the review is turned off with it, and so are its keys:
// Ctrl+Shift+A would allow the agent's request behind the review, unseen,
// and Ctrl+` would open the terminal there and take the keyboard out of the
// note being written, into a shell the person cannot see.
TEST_F(ReviewOverApprovalWindow, TheKeysOfTheScreenUnderTheReviewStayOff)
{
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Test it");
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("approvalCard:ap-1")) != nullptr; }));
    ASSERT_TRUE(shows(QStringLiteral("terminalStripButton")));
    shell.openReviewFromMenu();
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("reviewScreen")) != nullptr; }));
    click(visibleNamed(QStringLiteral("requestChangesButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("changeNoteField"); })) << focusedName().toStdString();

    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(window, Qt::Key_QuoteLeft, Qt::ControlModifier);
    spinEventsFor(200);
    EXPECT_EQ(model->pendingApprovals().size(), 1);
    EXPECT_EQ(hostReceived(QStringLiteral("approval/decide")), 0);
    EXPECT_FALSE(model->terminalExpanded(*model->selectedID()));
    EXPECT_EQ(focusedName().toStdString(), "changeNoteField");
    typeText(QStringLiteral("split it"));
    EXPECT_EQ(shell.reviewSession()->changeNote(), QStringLiteral("split it"));

    // Back on the screen, they answer again.
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !shell.showReview(); }));
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(spinEventsUntil([&] { return model->pendingApprovals().isEmpty(); }));
}

// The chat's draft waits under the review. Ctrl+Enter, pressed in the
// change request being written, is the menu's Send Message: it would send
// that draft to the agent from the screen behind, unseen, while the note
// the person meant to send stays where it was; Ctrl+L would take the
// keyboard out of the note, to a composer the person cannot reach.
TEST_F(ReviewScreenWindow, SendMessageLeavesTheDraftUnderTheReviewUnsent)
{
    ASSERT_NO_FATAL_FAILURE(connectHost());
    ASSERT_NO_FATAL_FAILURE(typeInto(QStringLiteral("draftField"), QStringLiteral("ship it")));
    ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("ship it"); }));
    shell.openReviewFromMenu();
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("reviewScreen")) != nullptr; }));
    click(visibleNamed(QStringLiteral("requestChangesButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("changeNoteField"); })) << focusedName().toStdString();
    typeText(QStringLiteral("split it"));

    for (const Qt::Key key : { Qt::Key_Return, Qt::Key_Enter, Qt::Key_L }) {
        QTest::keyClick(window, key, Qt::ControlModifier);
        spinEventsFor(200);
    }
    EXPECT_EQ(hostReceived(QStringLiteral("turn/start")), 0);
    EXPECT_EQ(model->composerDraft(), QStringLiteral("ship it"));
    EXPECT_TRUE(shell.showReview());
    EXPECT_EQ(focusedName().toStdString(), "changeNoteField");
    EXPECT_EQ(shell.reviewSession()->changeNote(), QStringLiteral("split it"));

    // Back on the screen, the key sends the draft.
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !shell.showReview(); }));
    QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(spinEventsUntil([&] { return hostReceived(QStringLiteral("turn/start")) == 1; }));
}

// Approved from the keyboard, the snapshot's Approve button is off for
// good: the keyboard goes on to the next control, as Tab would, rather than
// to nothing, where keys would reach no control.
TEST_F(ReviewScreenWindow, ApprovedFromTheKeyboardTheKeyboardGoesOn)
{
    center.post(AppNotification::corvelOpenReview);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("reviewScreen")) != nullptr; }));
    click(visibleNamed(QStringLiteral("reviewerNameField")));
    typeText(QStringLiteral("Dora VEZ"));
    QQuickItem *approve = visibleNamed(QStringLiteral("approveButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return approve->isEnabled(); }));
    approve->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return model->currentApprovalValid(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("approvedLine")) != nullptr; }));
    EXPECT_FALSE(approve->isEnabled());
    EXPECT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("requestChangesButton"); }))
            << "focus on " << focusedName().toStdString();
}

// A new snapshot empties the file list and fills it again: the row with
// the keyboard on it goes, and the keyboard goes to the capture button
// above the list, rather than stay on the list itself, where no key acts.
TEST_F(ReviewScreenWindow, AFileRowGoneUnderTheKeyboardHandsItToTheCaptureButton)
{
    shell.openReviewFromMenu();
    ASSERT_TRUE(shows(QStringLiteral("reviewFile:app.txt")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    visibleNamed(QStringLiteral("reviewFile:app.txt"))->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_EQ(focusedName(), QStringLiteral("reviewFile:app.txt"));

    writeFile(repository + QStringLiteral("/app.txt"), "one\ntwo\n");
    ASSERT_TRUE(reviewWindowRun(model->captureChanges(CommandOrigin::Toolbar, Uuid::create())));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("reviewFile:app.txt")); }));
    ASSERT_TRUE(shows(QStringLiteral("reviewFile:notes.md")));
    EXPECT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("recaptureButton"); }))
            << "focus on " << focusedName().toStdString();
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_TRUE(spinEventsUntil([&] { return focusedName().startsWith(QStringLiteral("reviewFile:")); }))
            << "focus on " << focusedName().toStdString();
}
