// The command bar typed into over a long history: 10 projects of 40 chats,
// about 4 MB of messages. The real window QML under the offscreen platform,
// the application as main composes it, keys as a person presses them.

#include "WindowTestSupport.h"

#include "core/conversation/ConversationEncoder.h"
#include "core/conversation/ConversationStore.h"
#include "core/store/ProjectStore.h"
#include "core/util/Files.h"
#include "core/util/SerialExecutor.h"

#include <QtCore/QDir>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlProperty>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

constexpr int kProjects = 10;
constexpr int kChatsPerProject = 40;
constexpr int kMessagesPerChat = 10;

QString filler(int n)
{
    QString text = QStringLiteral("Step %1: the build fails in src/core/json/Json.cpp with \"expected ';'\".\n").arg(n);
    while (text.size() < 1000)
        text += QStringLiteral("    auto value = parse(bytes); // r\u00E9sum\u00E9 of step %1, na\u00EFve caf\u00E9\n").arg(n);
    return text;
}

class CommandBarWindow : public CorvelWindowFixture
{
protected:
    CommandBarWindow()
        : CorvelWindowFixture([] {
            WindowFixtureOptions options(QStringLiteral("corvel-command-bar-"));
            options.fakeMuse = false;
            options.beforeModel = [](CorvelWindowFixture &fixture) { writeHistory(fixture); };
            return options;
        }())
    {
    }

    // The projects and their chats on disk before the model opens. One old
    // chat holds the word looked for in a message; a newer chat has it in
    // its title.
    static void writeHistory(CorvelWindowFixture &fixture)
    {
        const QString data = fixture.base + QStringLiteral("/data");
        QDir().mkpath(data);
        QList<ProjectRecord> projects;
        {
            ProjectStore store(data);
            for (int p = 0; p < kProjects; ++p) {
                const QString folder = fixture.base + QStringLiteral("/work/project-%1").arg(p);
                QDir().mkpath(folder);
                projects << await(store.addProject(QStringLiteral("Project %1").arg(p), folder));
            }
        }
        ConversationState state;
        int n = 0;
        for (int c = 0; c < kProjects * kChatsPerProject; ++c) {
            ChatThread thread;
            thread.id = Uuid::create();
            thread.projectID = projects[c % kProjects].id.text();
            thread.title = c == 300 ? QStringLiteral("Marmalade plans") : QStringLiteral("Chat %1").arg(c + 1);
            thread.createdAt = fixture.clock.now().addingSeconds(c);
            thread.updatedAt = thread.createdAt;
            for (int m = 0; m < kMessagesPerChat; ++m) {
                QString text = filler(n++);
                if (c == 17 && m == 4)
                    text.insert(40, QStringLiteral(" the MARMALADE jar "));
                thread.messages.append(ChatMessage(Uuid::create(), m % 2 ? ChatMessage::Role::Assistant : ChatMessage::Role::User,
                                                   text, thread.createdAt));
            }
            state.threads.insert(thread.id.text(), thread);
        }
        files::writeAtomically(data + QStringLiteral("/conversations.json"), conversation_detail::encodeState(state));
    }

    QString accessibleName(QQuickItem *item)
    {
        return QQmlProperty(item, QStringLiteral("Accessible.name"), qmlContext(item)).read().toString();
    }
};

} // namespace

TEST_F(CommandBarWindow, TypedQuicklyOverALongHistoryEveryKeystrokeLandsAndTheMessageRowFollows)
{
    ASSERT_TRUE(spinEventsUntil([&] { return !model->chatHistoryLoading() && model->projects().size() == kProjects; }));
    EXPECT_TRUE(objectsNamed(QStringLiteral("commandBarField")).isEmpty()) << "the bar is made when it first opens";
    // The bar opens over the window; the screen below stays where it was.
    const auto detailTop = [&] {
        for (QQuickItem *item : allItems())
            if (item->objectName().startsWith(QLatin1String("detail_")) && item->isVisible())
                return item->mapToScene(QPointF(0, 0)).y();
        return -1.0;
    };
    const qreal top = detailTop();
    ASSERT_GT(top, 0);
    clickNamed(QStringLiteral("collapsedSearchButton"));
    ASSERT_TRUE(shows(QStringLiteral("commandBarField")));
    spinEventsUntil([&] { return detailTop() != top; }, 300);
    EXPECT_EQ(detailTop(), top);
    // Opening the bar puts the insertion point in its field: type there
    // without moving the focus, as a person does right after the click.
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(window, visibleNamed(QStringLiteral("commandBarField")),
                                            QStringLiteral("marmalade"), options.waitMs));
    EXPECT_EQ(shell.commandText(), QStringLiteral("marmalade"));

    // The chat named for it is the first row; the message of the old chat
    // joins below it once the search has been through the history.
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *second = visibleNamed(QStringLiteral("paletteRow1"));
        return second && accessibleName(second).contains(QStringLiteral("the MARMALADE jar"));
    })) << shell.paletteRows().size();
    ASSERT_TRUE(visibleNamed(QStringLiteral("paletteRow0")));
    EXPECT_EQ(accessibleName(visibleNamed(QStringLiteral("paletteRow0"))), QStringLiteral("Marmalade plans, Chat \u00B7 Project 0"));
    EXPECT_EQ(accessibleName(visibleNamed(QStringLiteral("paletteRow1"))).section(QStringLiteral(", "), -1),
              QStringLiteral("Chat 18 \u00B7 Project 7"));
    EXPECT_EQ(shell.paletteRows().size(), 2);
    EXPECT_EQ(shell.paletteIndex(), 0);

    // Down to the message row and Return: its chat opens.
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Return);
    const auto activeTitle = [&] {
        const auto id = model->activeChatID();
        const auto chat = id ? model->conversationStore()->thread(*id) : std::nullopt;
        return chat ? chat->title : QString();
    };
    ASSERT_TRUE(spinEventsUntil([&] { return activeTitle() == QStringLiteral("Chat 18"); })) << activeTitle().toStdString();
    EXPECT_FALSE(shell.showsPalette());
}

TEST_F(CommandBarWindow, AKeystrokeThatChangesTheRowsRetitlesTheRowsShownInPlace)
{
    ASSERT_TRUE(spinEventsUntil([&] { return !model->chatHistoryLoading() && model->projects().size() == kProjects; }));
    clickNamed(QStringLiteral("collapsedSearchButton"));
    ASSERT_TRUE(shows(QStringLiteral("commandBarField")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("paletteRow0")) != nullptr; }));
    const QPointer<QQuickItem> first = visibleNamed(QStringLiteral("paletteRow0"));
    const QString suggested = accessibleName(first);

    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(window, visibleNamed(QStringLiteral("commandBarField")),
                                            QStringLiteral("marm"), options.waitMs));
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *row = visibleNamed(QStringLiteral("paletteRow0"));
        return row && accessibleName(row) == QStringLiteral("Marmalade plans, Chat \u00B7 Project 0");
    })) << suggested.toStdString();
    // The row standing at the top is the one the bar opened with, now
    // saying what the query found there.
    test::spinEventsFor(50);
    EXPECT_TRUE(first);
    EXPECT_EQ(visibleNamed(QStringLiteral("paletteRow0")), first.data());

    // A query only a message matches: until the search has been through the
    // history, the panel does not say that nothing matched.
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    test::typeIntoWindow(window, QStringLiteral("jar"));
    ASSERT_EQ(shell.commandText(), QStringLiteral("jar"));
    EXPECT_TRUE(shell.searchingMessages());
    EXPECT_EQ(visibleNamed(QStringLiteral("paletteRow0")), nullptr);
    EXPECT_NE(textOf(QStringLiteral("paletteNoMatches")).toStdString(), "No matches");
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *row = visibleNamed(QStringLiteral("paletteRow0"));
        return row && accessibleName(row).contains(QStringLiteral("the MARMALADE jar"));
    })) << shell.paletteRows().size();

    // A query nothing matches leaves no row, and says so.
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(window, visibleNamed(QStringLiteral("commandBarField")),
                                            QStringLiteral("qqqzz"), options.waitMs));
    ASSERT_TRUE(spinEventsUntil([&] {
        return shell.paletteRows().isEmpty() && !shell.searchingMessages()
            && visibleNamed(QStringLiteral("paletteNoMatches")) != nullptr;
    }));
    EXPECT_EQ(visibleNamed(QStringLiteral("paletteRow0")), nullptr);
}

// Closed, by Escape or by a chat chosen from it, the bar gives the keyboard
// back to where it was: typing goes on in the message field, not into the
// bar again.
TEST_F(CommandBarWindow, ClosedItGivesTheKeyboardBackToWhereItWas)
{
    ASSERT_TRUE(spinEventsUntil([&] { return !model->chatHistoryLoading() && model->projects().size() == kProjects; }));
    shell.setSelectionRaw(QStringLiteral("projects"));
    ASSERT_TRUE(shows(QStringLiteral("draftField")));
    QTest::keyClick(window, Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("draftField"); })) << focusedName().toStdString();

    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(spinEventsUntil([&] { return shell.commandFocused(); }));
    typeText(QStringLiteral("marm"));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !shell.showsPalette(); }));
    EXPECT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("draftField"); })) << focusedName().toStdString();
    typeText(QStringLiteral("Jam"));
    EXPECT_EQ(textOf(QStringLiteral("draftField")).toStdString(), "Jam");
    EXPECT_TRUE(shell.commandText().isEmpty());

    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(spinEventsUntil([&] { return shell.commandFocused(); }));
    typeText(QStringLiteral("marmalade"));
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *row = visibleNamed(QStringLiteral("paletteRow0"));
        return row && accessibleName(row) == QStringLiteral("Marmalade plans, Chat \u00B7 Project 0");
    }));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return !shell.showsPalette(); }));
    EXPECT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("draftField"); })) << focusedName().toStdString();
}
