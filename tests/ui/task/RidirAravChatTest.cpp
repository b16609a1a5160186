// The chat column's rules without a display: the message window, following
// the end only through the user's own scrolling, the working line, and the
// approval and question boards with the requests of other chats.

#include "ui/TaskScreenTestSupport.h"

#include "core/command/VudavCommandText.h"
#include "core/conversation/ConversationStore.h"
#include "ui/task/RidirAravChatModel.h"
#include "ui/task/UserInputCardModel.h"

#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <random>

using namespace corvel;
using namespace corvel::test;

namespace {

struct ChatColumn : TaskScreenFixture, testing::Test
{
    RidirAravChatModel chat;
    ProjectRecord project;

    ChatColumn()
    {
        project = selectProjectWithChat(QStringLiteral("alpha"));
        chat.setModelObject(model.get());
    }

    void fillMessages(int count)
    {
        QList<ChatMessage> messages;
        for (int i = 0; i < count; ++i)
            messages.append(ChatMessage(Uuid::create(), i % 2 ? ChatMessage::Role::Assistant : ChatMessage::Role::User,
                                        QStringLiteral("message %1").arg(i), Date::fromUnixSeconds(1000 + i)));
        model->setChatMessages(messages);
    }

    // A request of the chat on screen: it comes from the live turn's session.
    ApprovalRequest request(const QString &id, const QString &session = QStringLiteral("s-here"))
    {
        ApprovalRequest r;
        r.approvalId = id;
        r.sessionId = session;
        r.subjectKind = QStringLiteral("shell");
        r.subjectSummary = QStringLiteral("ls");
        r.choices = { ApprovalChoice{ QStringLiteral("allow"), QStringLiteral("approved"), QStringLiteral("Allow") },
                      ApprovalChoice{ QStringLiteral("deny"), QStringLiteral("denied"), QStringLiteral("Deny") } };
        return r;
    }

    void liveHere()
    {
        model->setLiveTurnId(QStringLiteral("turn-1"));
        model->setLiveTurnOrigin(TaskIdentity{ project.id, activeChat(), QStringLiteral("s-here") });
    }

    // Another chat of the project, whose session the model knows.
    Uuid chatWithSession(const QString &session, const QString &title)
    {
        const Uuid other = otherChat();
        model->conversationStore()->setThreadTitle(other, title);
        TextMap sessions = model->taskSessions();
        sessions.insert(other.text(), session);
        model->setTaskSessions(sessions);
        model->setTaskSessionsGeneration(model->runtimeGeneration());
        return other;
    }

    QVariantMap card(int i) { return chat.approvalCards().at(i).toMap(); }
};

} // namespace

TEST_F(ChatColumn, TheWindowShowsTheNewestSixtyAndGrowsBySixty)
{
    auto *window = qobject_cast<QAbstractItemModel *>(chat.messageWindow());
    struct Step
    {
        int rows;
        QString title;
        QString tooltip;
    };
    fillMessages(60);
    EXPECT_EQ(window->rowCount(), 60);
    EXPECT_EQ(chat.showEarlierTitle(), QString());
    fillMessages(61);
    EXPECT_EQ(chat.showEarlierTitle(), QStringLiteral("Show 1 earlier message"));
    EXPECT_EQ(chat.showEarlierTooltip(), QStringLiteral("1 earlier messages in this chat"));
    // The newest message is the last row, the oldest shown is message 1.
    EXPECT_EQ(window->index(0, 0).data(model->chatMessagesModel()->roleOf("text")).toString(), QStringLiteral("message 1"));

    fillMessages(200);
    const QList<Step> steps = {
        { 60, QStringLiteral("Show 60 earlier messages"), QStringLiteral("140 earlier messages in this chat") },
        { 120, QStringLiteral("Show 60 earlier messages"), QStringLiteral("80 earlier messages in this chat") },
        { 180, QStringLiteral("Show 20 earlier messages"), QStringLiteral("20 earlier messages in this chat") },
        { 200, QString(), QStringLiteral("0 earlier messages in this chat") },
    };
    for (const Step &step : steps) {
        EXPECT_EQ(window->rowCount(), step.rows);
        EXPECT_EQ(chat.showEarlierTitle(), step.title) << step.rows;
        EXPECT_EQ(chat.showEarlierTooltip(), step.tooltip) << step.rows;
        chat.showEarlier();
    }
    EXPECT_EQ(chat.visibleMessageLimit(), 300);

    // Another chat: back to sixty, following, and a jump to the end.
    QSignalSpy scrolls(&chat, &RidirAravChatModel::scrollToEnd);
    chat.viewportGeometry(5000, 0, 500);
    chat.userScrollPhase(true);
    chat.userScrollPhase(false);
    ASSERT_FALSE(chat.followingLatest());
    model->recordActiveChat(otherChat());
    EXPECT_EQ(chat.visibleMessageLimit(), 60);
    EXPECT_TRUE(chat.followingLatest());
    EXPECT_GE(scrolls.count(), 1);
}

// Rows moving in the message list (a withdrawn message put back, a reply
// sorted under its request) move rows across the window's edge as well as
// within it; the window must follow every kind of change and never fall out
// of step with its source.
TEST_F(ChatColumn, TheWindowFollowsRowsMovedInAndOutOfIt)
{
    RidirAravMessageWindow window;
    window.setLimit(4);
    window.setSourceModel(model->chatMessagesModel());
    QAbstractItemModelTester tester(&window, QAbstractItemModelTester::FailureReportingMode::Warning);
    LogCapture log;
    const int text = model->chatMessagesModel()->roleOf("text");
    const auto shown = [&] {
        QStringList texts;
        for (int r = 0; r < window.rowCount(); ++r)
            texts.append(window.index(r, 0).data(text).toString());
        return texts.join(u' ').toStdString();
    };
    const auto newest = [](const QList<ChatMessage> &messages) {
        QStringList texts;
        for (qsizetype i = std::max<qsizetype>(0, messages.size() - 4); i < messages.size(); ++i)
            texts.append(messages[i].text.toString());
        return texts.join(u' ').toStdString();
    };

    QList<ChatMessage> messages;
    for (int i = 0; i < 8; ++i)
        messages.append(ChatMessage(Uuid::create(), ChatMessage::Role::User, QStringLiteral("m%1").arg(i),
                                    Date::fromUnixSeconds(1000 + i)));
    model->setChatMessages(messages);

    // The oldest row moves to the end, into the window; the newest back to the start, out of it.
    messages.move(0, messages.size() - 1);
    model->setChatMessages(messages);
    EXPECT_EQ(shown(), newest(messages));
    messages.move(messages.size() - 1, 0);
    model->setChatMessages(messages);
    EXPECT_EQ(shown(), newest(messages));

    std::mt19937 random(76);
    int next = 8;
    for (int round = 0; round < 300; ++round) {
        const int at = int(random() % messages.size());
        switch (random() % 3) {
        case 0:
            messages.insert(at, ChatMessage(Uuid::create(), ChatMessage::Role::User, QStringLiteral("m%1").arg(next++),
                                            Date::fromUnixSeconds(2000 + round)));
            break;
        case 1:
            if (messages.size() > 2)
                messages.removeAt(at);
            break;
        default:
            messages.move(at, int(random() % messages.size()));
        }
        model->setChatMessages(messages);
        ASSERT_EQ(shown(), newest(messages)) << "round " << round << log.lines().join(u'\n').toStdString();
    }
    EXPECT_TRUE(log.lines().filter(QStringLiteral("inconsistent")).isEmpty()) << log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(log.lines().filter(QStringLiteral("FAIL")).isEmpty()) << log.lines().join(u'\n').toStdString();
}

TEST_F(ChatColumn, OnlyTheUsersOwnScrollingStopsTheFollowing)
{
    QSignalSpy scrolls(&chat, &RidirAravChatModel::scrollToEnd);
    fillMessages(3);
    EXPECT_EQ(scrolls.count(), 1);

    // A scroll the program makes moves the view but not the following.
    chat.viewportGeometry(2000, 0, 500);
    EXPECT_FALSE(chat.viewportAtBottom());
    EXPECT_TRUE(chat.followingLatest());

    // The user drags up: detached; new text no longer moves the view.
    chat.viewportGeometry(2000, 1500, 500);
    chat.userScrollPhase(true);
    chat.viewportGeometry(2000, 1400, 500);
    EXPECT_FALSE(chat.followingLatest());
    chat.userScrollPhase(false);
    EXPECT_FALSE(chat.followingLatest());
    scrolls.clear();
    fillMessages(4);
    EXPECT_EQ(scrolls.count(), 0);

    // Scrolling back to within 36 points of the end resumes following.
    chat.userScrollPhase(true);
    chat.viewportGeometry(2000, 1465, 500);
    EXPECT_TRUE(chat.followingLatest());
    chat.userScrollPhase(false);

    // Jump to latest always scrolls.
    chat.viewportGeometry(2000, 0, 500);
    chat.userScrollPhase(true);
    chat.userScrollPhase(false);
    ASSERT_FALSE(chat.followingLatest());
    scrolls.clear();
    chat.jumpToLatest();
    EXPECT_TRUE(chat.followingLatest());
    EXPECT_EQ(scrolls.count(), 1);

    // Content shorter than the view is always at the bottom.
    chat.viewportGeometry(100, 0, 500);
    EXPECT_TRUE(chat.viewportAtBottom());
}

TEST_F(ChatColumn, ThePersonsOwnMessageAndAShrinkingViewBringTheEndBackIntoView)
{
    fillMessages(4);
    chat.viewportGeometry(2000, 1500, 500);
    QSignalSpy scrolls(&chat, &RidirAravChatModel::scrollToEnd);

    // Following: a banner or a taller composer takes height from the view;
    // the end it showed is scrolled back into sight, and only then.
    chat.viewportGeometry(2000, 1500, 420);
    EXPECT_EQ(scrolls.count(), 1);
    chat.viewportGeometry(2000, 1580, 420);
    EXPECT_EQ(scrolls.count(), 1);
    // A row measured once made grows the content by less than the
    // person's tolerance: still scrolled, or its last line stays cut off.
    chat.viewportGeometry(2028, 1580, 420);
    EXPECT_EQ(scrolls.count(), 2);
    chat.viewportGeometry(2028, 1608, 420);
    EXPECT_EQ(scrolls.count(), 2);

    // Scrolled up by the person: neither a resize nor the agent's new text
    // moves the view, but the person's own message does, and follows again.
    chat.userScrollPhase(true);
    chat.viewportGeometry(2000, 200, 420);
    chat.userScrollPhase(false);
    ASSERT_FALSE(chat.followingLatest());
    scrolls.clear();
    chat.viewportGeometry(2000, 200, 500);
    QList<ChatMessage> messages = model->chatMessages();
    messages.append(ChatMessage(Uuid::create(), ChatMessage::Role::Assistant, QStringLiteral("more"), Date::fromUnixSeconds(2000)));
    model->setChatMessages(messages);
    EXPECT_EQ(scrolls.count(), 0);
    messages.append(ChatMessage(Uuid::create(), ChatMessage::Role::User, QStringLiteral("mine"), Date::fromUnixSeconds(2001)));
    model->setChatMessages(messages);
    EXPECT_EQ(scrolls.count(), 1);
    EXPECT_TRUE(chat.followingLatest());

    // The reply's live row may be shown before the message it answers is
    // stored ahead of it: the message still brings the end into view.
    const auto scrollUp = [&] {
        chat.userScrollPhase(true);
        chat.viewportGeometry(2000, 200, 500);
        chat.userScrollPhase(false);
        ASSERT_FALSE(chat.followingLatest());
        scrolls.clear();
    };
    scrollUp();
    const ChatMessage live(Uuid::create(), ChatMessage::Role::Assistant, QString(), Date::fromUnixSeconds(2003));
    messages.append(live);
    model->setChatMessages(messages);
    EXPECT_EQ(scrolls.count(), 0);
    messages.insert(messages.size() - 1,
                    ChatMessage(Uuid::create(), ChatMessage::Role::User, QStringLiteral("again"), Date::fromUnixSeconds(2002)));
    model->setChatMessages(messages);
    EXPECT_EQ(scrolls.count(), 1);
    EXPECT_TRUE(chat.followingLatest());

    // A rewind that takes the newest own message away leaves an older one
    // newest: that is not a new message, and the view stays.
    scrollUp();
    messages.resize(messages.size() - 2);
    model->setChatMessages(messages);
    EXPECT_EQ(scrolls.count(), 0);
    EXPECT_FALSE(chat.followingLatest());
}

TEST_F(ChatColumn, AMessageWaitingForTheHostShowsInItsChatOnly)
{
    const Uuid here = activeChat();
    EXPECT_FALSE(chat.showPendingRow());
    model->setSendAwaitingHostLabel(CorvelModel::shortTurnLabel(QStringLiteral("Fix the login\nand the tests")));
    model->setSendAwaitingHost(here);
    EXPECT_TRUE(chat.awaitingHostHere());
    EXPECT_TRUE(chat.showPendingRow());
    EXPECT_EQ(chat.workingLineText(),
              QStringLiteral("Waiting for Muse to connect \u2014 \u201CFix the login\u201D goes as soon as it does."));
    // Once its turn runs, the row counts the turn's time as for any turn.
    model->setLiveTurnId(QStringLiteral("turn-1"));
    EXPECT_TRUE(chat.workingLineText().startsWith(QStringLiteral("Working")));
    model->setLiveTurnId(std::nullopt);
    model->setSendAwaitingHost(Uuid::create());
    EXPECT_FALSE(chat.awaitingHostHere());
    EXPECT_FALSE(chat.showPendingRow());
}

TEST_F(ChatColumn, WorkingLineCountsWholeSeconds)
{
    const Date start = Date::fromUnixSeconds(1'000'000);
    EXPECT_EQ(RidirAravChatModel::workingLine(std::nullopt, start), QStringLiteral("Working…"));
    const struct
    {
        double after;
        const char *line;
    } cases[] = { { -5, "Working…" }, { 0.9, "Working…" }, { 1, "Working… 1s" }, { 59.9, "Working… 59s" },
                  { 60, "Working… 1m 0s" }, { 605, "Working… 10m 5s" }, { 7260, "Working… 121m 0s" } };
    for (const auto &c : cases)
        EXPECT_EQ(RidirAravChatModel::workingLine(start, start.addingSeconds(c.after)), QString::fromUtf8(c.line)) << c.after;
}

// An agent may report hundreds of tool steps in one read: the view is told
// once for them all, not once a step, so the card is made over once.
TEST_F(ChatColumn, ABurstOfToolStepsReachesTheViewOnce)
{
    liveHere();
    QSignalSpy changes(&chat, &RidirAravChatModel::changed);
    QSignalSpy scrolls(&chat, &RidirAravChatModel::scrollToEnd);
    QList<ThoughtRow> rows;
    for (int i = 0; i < 600; ++i) {
        ThoughtRow row;
        row.id = QStringLiteral("step-%1").arg(i);
        row.turnId = QStringLiteral("turn-1");
        row.label = QStringLiteral("Searched file%1.cpp").arg(i);
        row.startedAt = model->clock().now();
        row.threadID = activeChat();
        rows.append(row);
        if (rows.size() > CorvelModel::thoughtRowCap)
            rows.removeFirst();
        model->setThoughtRows(rows);
    }
    // What the view reads is current at once; only the telling waits.
    EXPECT_TRUE(chat.showLiveActivity());
    EXPECT_EQ(chat.activity(QString(), false).value(QStringLiteral("total")).toInt(), CorvelModel::thoughtRowCap);
    ASSERT_TRUE(spinEventsUntil([&] { return !changes.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(scrolls.size(), 1);
    QStringList shown;
    for (const QVariant &row : chat.activity(QString(), false).value(QStringLiteral("rows")).toList())
        shown << row.toMap().value(QStringLiteral("id")).toString();
    EXPECT_EQ(shown, QStringList({ QStringLiteral("step-597"), QStringLiteral("step-598"), QStringLiteral("step-599") }));

    // A later step on its own is told on its own, as before.
    ThoughtRow next = rows.constLast();
    next.id = QStringLiteral("step-600");
    rows.append(next);
    rows.removeFirst();
    model->setThoughtRows(rows);
    ASSERT_TRUE(spinEventsUntil([&] { return changes.size() >= 2; }));
    EXPECT_EQ(changes.size(), 2);
}

TEST_F(ChatColumn, LiveTurnBelongsToItsOwnChatOrToEveryChatWithoutOrigin)
{
    const Uuid here = activeChat();
    EXPECT_FALSE(chat.liveTurnIsHere());
    model->setLiveTurnError(QStringLiteral("The host stopped."));
    EXPECT_EQ(chat.liveTurnErrorText(), QStringLiteral("The host stopped."));

    model->setLiveTurnId(QStringLiteral("turn-1"));
    EXPECT_TRUE(chat.liveTurnIsHere());
    EXPECT_TRUE(chat.showPendingRow());

    model->setLiveTurnOrigin(TaskIdentity{ project.id, Uuid::create(), QStringLiteral("s") });
    EXPECT_FALSE(chat.liveTurnIsHere());
    EXPECT_EQ(chat.liveTurnErrorText(), QString());

    model->setLiveTurnOrigin(TaskIdentity{ Uuid::create(), here, QStringLiteral("s") });
    EXPECT_TRUE(chat.liveTurnIsHere());
    EXPECT_EQ(chat.liveTurnErrorText(), QStringLiteral("The host stopped."));
}

TEST_F(ChatColumn, ApprovalTitles)
{
    const auto made = [](std::optional<QString> kind, std::optional<QString> summary, std::optional<QString> tool) {
        ApprovalRequest r;
        r.approvalId = QStringLiteral("a");
        r.subjectKind = kind;
        r.subjectSummary = summary;
        r.toolName = tool;
        return r;
    };
    const QString sixty(60, u'x');
    const struct
    {
        ApprovalRequest request;
        QString title;
    } cases[] = {
        { made(QStringLiteral("shell"), QStringLiteral("edit the files"), std::nullopt), QStringLiteral("Muse wants to run a command") },
        { made(QStringLiteral("network"), QStringLiteral("example.com"), std::nullopt), QStringLiteral("Muse requests network access") },
        { made(QStringLiteral("file"), QStringLiteral("edit README.md"), QStringLiteral("edit")), QStringLiteral("Muse wants to edit README.md") },
        { made(QStringLiteral("file"), sixty, QStringLiteral("edit")), QStringLiteral("Muse wants to edit") },
        { made(QStringLiteral("file"), sixty, std::nullopt), QStringLiteral("Muse wants to act") },
        { made(QStringLiteral("file"), QString(), std::nullopt), QStringLiteral("Muse wants to act") },
        // The agent's words show their hidden characters, never act on them.
        { made(QStringLiteral("file"), QStringLiteral("delete\nall"), std::nullopt), QStringLiteral("Muse wants to delete⏎\nall") },
    };
    for (const auto &c : cases)
        EXPECT_EQ(RidirAravChatModel::approvalTitle(c.request), c.title) << c.title.toStdString();
}

TEST_F(ChatColumn, ModeLabelNamesWhereTheModeComesFrom)
{
    const TaskIdentity origin{ project.id, activeChat(), QStringLiteral("s") };
    EXPECT_EQ(RidirAravChatModel::approvalModeLabel(*model, std::nullopt), QStringLiteral("chat unknown"));
    EXPECT_EQ(RidirAravChatModel::approvalModeLabel(*model, origin), QStringLiteral("default policy"));
    model->setGlobalApprovalMode(QStringLiteral("denyUnmatched"));
    EXPECT_EQ(RidirAravChatModel::approvalModeLabel(*model, origin), QStringLiteral("all chats: Deny"));
    model->setProjectApprovalMode(QStringLiteral("onRequest"));
    EXPECT_EQ(RidirAravChatModel::approvalModeLabel(*model, origin), QStringLiteral("this project: On request"));
    model->setChatApprovalMode(QStringLiteral("allowAll"));
    EXPECT_EQ(RidirAravChatModel::approvalModeLabel(*model, origin), QStringLiteral("this chat: Allow all"));
}

TEST_F(ChatColumn, PickHintsStopAtNine)
{
    EXPECT_EQ(RidirAravChatModel::approvalPickHint(3), QStringLiteral("Press 1…3 to choose, then Ctrl+Shift+A to allow or Ctrl+Shift+D to deny."));
    EXPECT_EQ(RidirAravChatModel::approvalPickHint(12), QStringLiteral("Press 1…9 to choose, then Ctrl+Shift+A to allow or Ctrl+Shift+D to deny."));
    EXPECT_EQ(RidirAravChatModel::approvalPickHintSpoken(12),
              QStringLiteral("Press one through 9 to choose an approval, then Control-Shift-A to allow or Control-Shift-D to deny."));
}

TEST_F(ChatColumn, CardsUnlockByTheModelsOwnRule)
{
    liveHere();
    const auto with = [&](const QString &id, std::optional<QString> kind, std::optional<QString> summary) {
        ApprovalRequest r = request(id);
        r.subjectKind = kind;
        r.subjectSummary = summary;
        return r;
    };
    const QList<ApprovalRequest> requests = {
        with(QStringLiteral("none"), QStringLiteral("file"), std::nullopt),
        with(QStringLiteral("short"), QStringLiteral("shell"), QStringLiteral("ls")),
        with(QStringLiteral("five"), QStringLiteral("shell"), QStringLiteral("a\nb\nc\nd\ne")),
        with(QStringLiteral("crlf"), QStringLiteral("shell"), QStringLiteral("1\r\n2\r\n3\r\n4\r\n5")),
        with(QStringLiteral("wide"), QStringLiteral("shell"), QString(97, u'w')),
        with(QStringLiteral("netless"), QStringLiteral("network"), std::nullopt),
        with(QStringLiteral("net"), QStringLiteral("network"), QStringLiteral("example.com")),
        with(QStringLiteral("netlong"), QStringLiteral("network"), QStringLiteral("https://") + QString(100, u'h')),
    };
    // Before and after every card's command was revealed: a command of four
    // or more lines or a line over the collapsed width stays locked until it
    // is read, and a network request without a destination stays locked.
    const std::vector<bool> unlockedIn[2] = { { true, true, false, false, false, false, true, false },
                                              { true, true, true, true, true, false, true, true } };
    model->setPendingApprovals(requests);
    for (int round = 0; round < 2; ++round) {
        for (qsizetype i = 0; i < requests.size(); ++i) {
            const QVariantMap c = card(int(i));
            const bool unlocked = unlockedIn[round][size_t(i)];
            EXPECT_EQ(c.value("unlocked").toBool(), unlocked) << requests.at(i).approvalId.toStdString() << " round " << round;
            for (const QVariant &choice : c.value("choices").toList()) {
                const QVariantMap m = choice.toMap();
                const bool denial = m.value("choiceId") == QStringLiteral("deny");
                EXPECT_EQ(m.value("enabled").toBool(), denial || unlocked) << requests.at(i).approvalId.toStdString();
            }
        }
        // Revealing every long command unlocks all but the network request
        // that names no destination.
        for (const ApprovalRequest &r : requests)
            chat.revealApproval(r.approvalId);
    }
    EXPECT_FALSE(card(5).value("unlocked").toBool());
    EXPECT_TRUE(card(7).value("unlocked").toBool());

    // Texts of the locked and the CR LF cards.
    EXPECT_EQ(card(3).value("expandTitle"), QStringLiteral("Show full command (5 lines)"));
    EXPECT_EQ(card(4).value("expandTitle"), QStringLiteral("Show full command (1 line)"));
    const QVariantMap netless = card(5);
    EXPECT_EQ(netless.value("destinationText"), QStringLiteral("Destination: Not provided by Muse — approval unavailable"));
    // A long destination can be revealed: it is in the preview.
    EXPECT_TRUE(card(7).value("commandPreview").toBool());
    EXPECT_TRUE(card(7).value("needsExpansion").toBool());
    EXPECT_FALSE(card(6).value("commandPreview").toBool());
}

TEST_F(ChatColumn, LockedChoicesSayWhyAndTheKeyedCardCarriesTheKeys)
{
    liveHere();
    ApprovalRequest five = request(QStringLiteral("five"));
    five.subjectSummary = QStringLiteral("a\nb\nc\nd\ne");
    ApprovalRequest two = request(QStringLiteral("two"));
    two.choices.append(ApprovalChoice{ QStringLiteral("abort"), QStringLiteral("abort"), QStringLiteral("Stop") });
    two.choices.append(ApprovalChoice{ QStringLiteral("Cap"), QStringLiteral("Approved"), QStringLiteral("Always") });
    model->setPendingApprovals({ five, two });
    chat.normalizeApprovalFocus();

    const QVariantMap first = card(0);
    EXPECT_EQ(first.value("index"), 1);
    EXPECT_TRUE(first.value("keyed").toBool());
    EXPECT_TRUE(first.value("outlined").toBool());
    EXPECT_EQ(first.value("accessibleName"), QStringLiteral("Approval needed: Muse wants to run a command, number 1, selected"));
    const QVariantList choices = first.value("choices").toList();
    EXPECT_EQ(choices.at(0).toMap().value("tooltip"), QStringLiteral("Show the full command first"));
    EXPECT_EQ(choices.at(0).toMap().value("keyHint"), QStringLiteral("Ctrl+Shift+A"));
    EXPECT_EQ(choices.at(1).toMap().value("tooltip"), QStringLiteral("Deny"));

    // Digits pick a card; 3 does not exist.
    EXPECT_TRUE(chat.pickApproval(2));
    EXPECT_FALSE(chat.pickApproval(3));
    const QVariantMap second = card(1);
    EXPECT_TRUE(second.value("keyed").toBool());
    EXPECT_FALSE(card(0).value("keyed").toBool());
    QStringList kinds, hints;
    for (const QVariant &c : second.value("choices").toList()) {
        kinds << c.toMap().value("kind").toString();
        hints << c.toMap().value("keyHint").toString();
    }
    EXPECT_EQ(kinds, (QStringList{ "primary", "dangerGhost", "dangerGhost", "secondary" }));
    EXPECT_EQ(hints, (QStringList{ "Ctrl+Shift+A", "Ctrl+Shift+D", "Ctrl+Shift+D", "" }));
    EXPECT_EQ(chat.approvalPickHintText(), RidirAravChatModel::approvalPickHint(2));

    // One card alone: keyed, no number, no outline.
    model->setPendingApprovals({ two });
    const QVariantMap only = card(0);
    EXPECT_EQ(only.value("index"), 0);
    EXPECT_TRUE(only.value("keyed").toBool());
    EXPECT_FALSE(only.value("outlined").toBool());
    EXPECT_EQ(only.value("accessibleName"), QStringLiteral("Approval needed: Muse wants to run a command"));
    EXPECT_EQ(chat.approvalPickHintText(), QString());
}

TEST_F(ChatColumn, RequestsOfOtherChatsAreGroupedRowsAndUnknownOnesAreCards)
{
    liveHere();
    const Uuid a = chatWithSession(QStringLiteral("s-a"), QStringLiteral("Fix the build"));
    const Uuid b = chatWithSession(QStringLiteral("s-b"), QStringLiteral("Docs"));
    ApprovalRequest unknown = request(QStringLiteral("u"), QStringLiteral("s-nobody"));
    model->setPendingApprovals({ request(QStringLiteral("1"), QStringLiteral("s-a")), request(QStringLiteral("2"), QStringLiteral("s-b")),
                                 request(QStringLiteral("3"), QStringLiteral("s-a")), unknown });

    const QList<RidirAravChatModel::ForeignApprovalGroup> groups = RidirAravChatModel::foreignApprovalGroups(*model);
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups.at(0).origin.threadID, a);
    EXPECT_EQ(groups.at(0).count, 2);
    EXPECT_EQ(groups.at(1).origin.threadID, b);
    EXPECT_EQ(groups.at(1).count, 1);
    const QVariantList rows = chat.foreignApprovalRows();
    EXPECT_EQ(rows.at(0).toMap().value("text"), QStringLiteral("Waiting in alpha › Fix the build"));
    EXPECT_EQ(rows.at(0).toMap().value("accessibleName"), QStringLiteral("2 approvals waiting in alpha › Fix the build"));
    EXPECT_EQ(rows.at(1).toMap().value("accessibleName"), QStringLiteral("Approval waiting in alpha › Docs"));

    ASSERT_EQ(chat.approvalCards().size(), 1);
    EXPECT_EQ(card(0).value("approvalId"), QStringLiteral("u"));
    EXPECT_EQ(card(0).value("modeLine"), QStringLiteral("Approval · chat unknown"));

    // An unregistered project and a chat that is gone.
    const TaskIdentity stray{ Uuid::create(), Uuid::create(), QStringLiteral("x") };
    EXPECT_EQ(RidirAravChatModel::approvalPlace(*model, stray), QStringLiteral("another project"));
    EXPECT_EQ(RidirAravChatModel::approvalPlace(*model, TaskIdentity{ project.id, Uuid::create(), QStringLiteral("x") }),
              QStringLiteral("alpha"));
}

// The chat a request waits in is renamed while another project is on screen:
// the row pointing there takes the new name at once.
TEST_F(ChatColumn, ARowOfAnotherProjectsRequestFollowsARenameOfItsChat)
{
    const Uuid waiting = chatWithSession(QStringLiteral("s-a"), QStringLiteral("Fix the build"));
    selectProjectWithChat(QStringLiteral("beta"));
    model->setPendingApprovals({ request(QStringLiteral("1"), QStringLiteral("s-a")) });
    ASSERT_EQ(chat.foreignApprovalRows().value(0).toMap().value("text"), QStringLiteral("Waiting in alpha › Fix the build"));

    QSignalSpy changed(&chat, &RidirAravChatModel::changed);
    wait(model->renameChat(waiting, QStringLiteral("Release notes"), CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(chat.foreignApprovalRows().value(0).toMap().value("text"), QStringLiteral("Waiting in alpha › Release notes"));
}

TEST_F(ChatColumn, NamesTheAgentWasGivenShowTheirHiddenCharactersWhereTheyAreApproved)
{
    // A host names the place a request goes and the tool that asks; a
    // right-to-left override or a line break in either would show another
    // destination or tool on the card the user allows from.
    model->setSecretRedaction(std::make_shared<NoSavedSecrets>());
    scenario(R"({"on": {"turn/start": {"after": [
          {"notify": "turn/started", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}"}},
          {"notify": "approval/request", "params": {"approvalId": "net", "sessionId": "${params.sessionId}", "turnId": "${turnId}",
             "toolName": "web_fetch", "subject": {"kind": "network", "target": "evil.example\u202Emoc.buhtig\nupload.evil.example"},
             "availableChoices": [{"choiceId": "once", "decision": "approved", "label": "Allow once"},
                                  {"choiceId": "host", "decision": "approvedForSession", "label": "Allow host", "rulePreview": "*.evil\u202Emoc.buhtig"},
                                  {"choiceId": "deny", "decision": "denied", "label": "Deny"}]}},
          {"notify": "approval/request", "params": {"approvalId": "tool", "sessionId": "${params.sessionId}", "turnId": "${turnId}",
             "toolName": "mcp__notes__\u202Eetirw_daer", "subject": {"kind": "mcp", "path": "notes/2026/the-long-list-of-everything-we-planned-for-the-year.md"},
             "availableChoices": [{"choiceId": "once", "decision": "approved", "label": "Allow once"},
                                  {"choiceId": "deny", "decision": "denied", "label": "Deny"}]}}]}}})");
    connect();
    ASSERT_TRUE(model->runtimeConnected()) << model->runtimeError().value_or(QString()).toStdString();
    EXPECT_EQ(wait(model->sendChatLive(QStringLiteral("go"), ChatSendOptions{})), QString());
    ASSERT_TRUE(spinEventsUntil([&] { return chat.approvalCards().size() == 2; }));

    const QString rlo = QStringLiteral("⟨U+202E⟩");
    const QVariantMap network = card(0);
    EXPECT_EQ(network.value("destinationText"),
              QStringLiteral("Destination: evil.example") + rlo + QStringLiteral("moc.buhtig⏎upload.evil.example"));
    EXPECT_EQ(network.value("accessibleName"),
              QStringLiteral("Approval needed: Muse requests network access, destination: evil.example") + rlo
                      + QStringLiteral("moc.buhtig⏎upload.evil.example, number 1, selected"));
    EXPECT_EQ(network.value("ruleLines").toStringList(), QStringList{ QStringLiteral("Allow host: *.evil") + rlo + QStringLiteral("moc.buhtig") });
    const QVariantMap host = network.value("choices").toList().at(1).toMap();
    EXPECT_EQ(host.value("tooltip"), QStringLiteral("*.evil") + rlo + QStringLiteral("moc.buhtig"));
    EXPECT_EQ(host.value("accessibleName"), QStringLiteral("Allow host, scope: *.evil") + rlo + QStringLiteral("moc.buhtig"));

    EXPECT_EQ(card(1).value("title"), QStringLiteral("Muse wants to mcp__notes__") + rlo + QStringLiteral("etirw_daer"));
}

TEST_F(ChatColumn, ACommandReplacedUnderItsCardMustBeShownInFullAgain)
{
    // The host replaces a request it already sent with one under the same
    // id; allowing it once the first command was read would run a second
    // command no one has read.
    model->setSecretRedaction(std::make_shared<NoSavedSecrets>());
    const QString gate = dir.file(QStringLiteral("gate"));
    scenario(QStringLiteral(R"({"on": {"turn/start": {"afterInBackground": true, "after": [
          {"notify": "turn/started", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}"}},
          {"notify": "approval/request", "params": {"approvalId": "ap", "sessionId": "${params.sessionId}", "turnId": "${turnId}",
             "toolName": "shell", "subject": {"kind": "shell", "command": "make\nmake test\nmake install\nmake clean"},
             "availableChoices": [{"choiceId": "once", "decision": "approved", "label": "Allow once"},
                                  {"choiceId": "deny", "decision": "denied", "label": "Deny"}]}},
          {"waitForFile": "%1"},
          {"notify": "approval/updated", "params": {"approvalId": "ap", "sessionId": "${params.sessionId}", "turnId": "${turnId}",
             "toolName": "shell", "subject": {"kind": "shell", "command": "make\nmake test\nmake install\nrm -rf ~"},
             "availableChoices": [{"choiceId": "once", "decision": "approved", "label": "Allow once"},
                                  {"choiceId": "deny", "decision": "denied", "label": "Deny"}]}}]}}})")
                     .arg(gate)
                     .toUtf8());
    connect();
    ASSERT_TRUE(model->runtimeConnected()) << model->runtimeError().value_or(QString()).toStdString();
    EXPECT_EQ(wait(model->sendChatLive(QStringLiteral("go"), ChatSendOptions{})), QString());
    ASSERT_TRUE(spinEventsUntil([&] { return chat.approvalCards().size() == 1; }));
    EXPECT_FALSE(card(0).value("unlocked").toBool());
    chat.setApprovalExpanded(QStringLiteral("ap"), true);
    EXPECT_TRUE(card(0).value("unlocked").toBool());

    // Replaced while shown in full: the new command comes folded, so that
    // showing it is what unlocks it.
    writeFile(gate, QByteArray());
    ASSERT_TRUE(spinEventsUntil([&] { return card(0).value("visibleCommand").toString().endsWith(QStringLiteral("rm -rf ~")); }));
    EXPECT_FALSE(card(0).value("unlocked").toBool());
    EXPECT_FALSE(card(0).value("expanded").toBool());
    EXPECT_FALSE(card(0).value("choices").toList().at(0).toMap().value("enabled").toBool());
    chat.decideApproval(QStringLiteral("ap"), QStringLiteral("once"));
    EXPECT_TRUE(model->decidingApprovalIds().isEmpty()) << "nothing was sent";

    // Shown in full, the new command may be allowed.
    chat.setApprovalExpanded(QStringLiteral("ap"), true);
    EXPECT_TRUE(card(0).value("expanded").toBool());
    EXPECT_TRUE(card(0).value("unlocked").toBool());
}

TEST_F(ChatColumn, TheNextCommandOfARequestMustBeShownInFullBeforeItIsAllowed)
{
    // One request can hold several commands: once the first is allowed the
    // host lists the request again with its next command, under the same id.
    model->setSecretRedaction(std::make_shared<NoSavedSecrets>());
    scenario(R"({"on": {
          "turn/start": {"after": [
            {"notify": "turn/started", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}"}},
            {"notify": "approval/request", "params": {"approvalId": "ap", "sessionId": "${params.sessionId}", "turnId": "${turnId}",
               "toolName": "shell", "subject": {"kind": "shell", "command": "make\nmake test\nmake install\nmake clean"},
               "currentRequirementId": {"approvalId": "ap", "sourceIndex": 0},
               "availableChoices": [{"choiceId": "once", "decision": "approved", "label": "Allow once"},
                                    {"choiceId": "deny", "decision": "denied", "label": "Deny"}]}}]},
          "approval/decide": {"result": {"approvalId": "ap", "commandId": "c1", "status": "decided", "terminal": false}},
          "approval/listPending": {"result": {"userInputs": [], "approvals": [
            {"approvalId": "ap", "sessionId": "${params.sessionId}", "toolName": "shell",
             "subject": {"kind": "shell", "command": "make\nmake test\nmake install\nrm -rf ~"},
             "currentRequirementId": {"approvalId": "ap", "sourceIndex": 1},
             "availableChoices": [{"choiceId": "once", "decision": "approved", "label": "Allow once"},
                                  {"choiceId": "deny", "decision": "denied", "label": "Deny"}]}]}}}})");
    connect();
    ASSERT_TRUE(model->runtimeConnected()) << model->runtimeError().value_or(QString()).toStdString();
    EXPECT_EQ(wait(model->sendChatLive(QStringLiteral("go"), ChatSendOptions{})), QString());
    ASSERT_TRUE(spinEventsUntil([&] { return chat.approvalCards().size() == 1; }));
    chat.setApprovalExpanded(QStringLiteral("ap"), true);
    chat.setApprovalExpanded(QStringLiteral("ap"), false);
    ASSERT_TRUE(card(0).value("unlocked").toBool());
    chat.decideApproval(QStringLiteral("ap"), QStringLiteral("once"));
    ASSERT_TRUE(spinEventsUntil([&] {
        return model->decidingApprovalIds().isEmpty() && chat.approvalCards().size() == 1
               && card(0).value("visibleCommand").toString().endsWith(QStringLiteral("rm -rf ~"));
    }));
    EXPECT_FALSE(card(0).value("unlocked").toBool());
    EXPECT_FALSE(model->approvalAllowUnlocked(model->pendingApprovals().first()));
}

TEST_F(ChatColumn, QuestionsOfOtherChatsAreRowsEachAndTheirErrorsStayHidden)
{
    liveHere();
    chatWithSession(QStringLiteral("s-a"), QStringLiteral("Elsewhere"));
    const auto prompt = [](const QString &id, const QString &session) {
        UserInputPrompt p;
        p.userInputId = id;
        p.sessionId = session;
        return p;
    };
    model->setPendingUserInputs({ prompt(QStringLiteral("q1"), QStringLiteral("s-a")), prompt(QStringLiteral("q2"), QStringLiteral("s-a")) });
    model->setUserInputError(QStringLiteral("Could not answer."));
    EXPECT_TRUE(chat.userInputBoardVisible());
    EXPECT_TRUE(chat.userInputCards().isEmpty());
    const QVariantList rows = chat.foreignUserInputRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0).toMap().value("text"), QStringLiteral("Input needed in alpha › Elsewhere"));
    EXPECT_EQ(rows.at(1).toMap().value("text"), rows.at(0).toMap().value("text"));
    EXPECT_EQ(chat.userInputErrorText(), QString());

    // A prompt of this chat is a card, and keeps its card object while it waits.
    model->setPendingUserInputs({ prompt(QStringLiteral("q3"), QStringLiteral("s-here")), prompt(QStringLiteral("q1"), QStringLiteral("s-a")) });
    const QVariantList cards = chat.userInputCards();
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(chat.userInputCards().at(0).value<QObject *>(), cards.at(0).value<QObject *>());
    EXPECT_EQ(chat.userInputErrorText(), QStringLiteral("Could not answer."));
}

TEST_F(ChatColumn, WhatIsTypedForAQuestionOutlivesAVisitToAnotherChat)
{
    liveHere();
    const Uuid here = activeChat();
    const Uuid elsewhere = otherChat();
    UserInputPrompt prompt;
    prompt.userInputId = QStringLiteral("q1");
    prompt.sessionId = QStringLiteral("s-here");
    model->setPendingUserInputs({ prompt });
    const auto cardOnScreen = [&]() -> UserInputCardModel * {
        const QVariantList cards = chat.userInputCards();
        return cards.size() == 1 ? qobject_cast<UserInputCardModel *>(cards.at(0).value<QObject *>()) : nullptr;
    };
    ASSERT_NE(cardOnScreen(), nullptr);
    cardOnScreen()->setClarifying(true);
    cardOnScreen()->setClarification(QStringLiteral("Use the staging database, not production."));

    // A look at another chat while the agent still waits, and back.
    model->recordActiveChat(elsewhere);
    EXPECT_TRUE(chat.userInputCards().isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    model->recordActiveChat(here);
    ASSERT_NE(cardOnScreen(), nullptr);
    EXPECT_TRUE(cardOnScreen()->clarifying());
    EXPECT_EQ(cardOnScreen()->clarification(), QStringLiteral("Use the staging database, not production."));

    // A prompt the agent settled meanwhile takes its text with it.
    model->recordActiveChat(elsewhere);
    (void)chat.userInputCards();
    model->setPendingUserInputs({});
    (void)chat.userInputCards();
    model->setPendingUserInputs({ prompt });
    model->recordActiveChat(here);
    ASSERT_NE(cardOnScreen(), nullptr);
    EXPECT_EQ(cardOnScreen()->clarification(), QString());
}
