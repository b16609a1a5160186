// The projects screen end to end: the real window QML under the offscreen
// platform, a real model on a temporary data folder, fake-muse as the agent,
// and the user's steps given as clicks and key presses.

#include "WindowTestSupport.h"
#include "support/FileWrites.h"
#include "support/NotificationServiceStandIn.h"
#include "agent/RuntimeService.h"
#include "core/conversation/ConversationEncoder.h"
#include "core/conversation/ConversationStore.h"
#include "core/store/ProjectStore.h"
#include "core/platform/UserNotificationCenter.h"
#include "core/prefs/PreferenceStore.h"
#include "core/secrets/SecretStore.h"
#include "core/util/Clock.h"
#include "core/util/Errors.h"
#include "core/util/Files.h"
#include "model/CorvelModel.h"
#include "model/ModelRebind.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScriptedSpeechEngine.h"
#include "support/TestSupport.h"
#include "ui/shell/ProjectHealthDialogs.h"
#include "ui/shell/VudavLinkPolicy.h"
#include "ui/task/RidirAravChatModel.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QThread>
#include <QtDBus/QDBusConnection>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QDropEvent>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtQml/QQmlProperty>
#include <QtQml/qqml.h>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <thread>

#include <sys/stat.h>

using namespace corvel;
using namespace corvel::test;

namespace {

class TaskScreenWindow : public CorvelWindowFixture
{
protected:
    explicit TaskScreenWindow(UserNotificationCenter *notifications = nullptr)
        : CorvelWindowFixture([&] {
            WindowFixtureOptions options(QStringLiteral("corvel-task-screen-"));
            options.notifications = notifications;
            return options;
        }())
    {
    }

    // The "shell" project's terminal, open, with its shell started.
    void openStartedShell();
};

// Adds the project "alpha", a folder under the fixture's base, to its data
// folder, as the project the last run left open.
ProjectRecord rememberedProjectAlpha(CorvelWindowFixture &fixture)
{
    const QString folder = fixture.base + QStringLiteral("/work/alpha");
    QDir().mkpath(folder);
    const ProjectRecord project =
            ProjectStore(fixture.base + QStringLiteral("/data")).addProject(QStringLiteral("alpha"), folder).result();
    fixture.preferences.setString(QStringLiteral("corvel.nav.destination"), QStringLiteral("projects"));
    fixture.preferences.setString(QStringLiteral("corvel.nav.projectID"), project.id.text());
    return project;
}

// The lines the terminal panel shows, oldest first.
QStringList terminalLines(CorvelWindowFixture &fixture)
{
    QStringList texts;
    if (QQuickItem *list = fixture.visibleNamed(QStringLiteral("terminalLines")))
        if (auto *rows = qvariant_cast<QAbstractItemModel *>(list->property("model")))
            for (int row = 0; row < rows->rowCount(); ++row)
                texts << rows->data(rows->index(row, 0), rows->roleNames().key("text")).toString();
    return texts;
}

void TaskScreenWindow::openStartedShell()
{
    openProjectFolder(QStringLiteral("shell"));
    ASSERT_TRUE(shows(QStringLiteral("terminalStripButton")));
    QTest::keyClick(window, Qt::Key_QuoteLeft, Qt::ControlModifier);
    ASSERT_TRUE(shows(QStringLiteral("terminalCommandField")));
    ASSERT_TRUE(spinEventsUntil([&] { return terminalLines(*this).join('\n').contains(QStringLiteral("Shell started in")); }, 10000))
            << terminalLines(*this).join(" | ").toStdString();
}

// The history of one chat of "alpha", the chat the last run left open.
ConversationState rememberedChatOfAlpha(CorvelWindowFixture &fixture, const QString &title,
                                        const QList<ChatMessage> &messages)
{
    const ProjectRecord project = rememberedProjectAlpha(fixture);
    ChatThread thread;
    thread.id = Uuid::create();
    thread.projectID = project.id.text();
    thread.title = title;
    thread.messages = messages;
    ConversationState state;
    state.threads.insert(thread.id.text(), thread);
    state.activeThreadID.insert(thread.projectID, thread.id.text());
    return state;
}

// The history of the remembered chat "Tuesday's fix" of "alpha", which
// has reported a step of its plan.
ConversationState tuesdaysFix(CorvelWindowFixture &fixture,
                              const QList<ChatMessage> &messages = { ChatMessage(Uuid::create(), ChatMessage::Role::User,
                                                                                  QStringLiteral("fix the login test"),
                                                                                  Date::fromReferenceSeconds(5)) })
{
    ConversationState state = rememberedChatOfAlpha(fixture, QStringLiteral("Tuesday's fix"), messages);
    state.threads.begin()->reportedPlanSteps =
            QList<StoredPlanStep>{ { QStringLiteral("Reproduce the failure"), QStringLiteral("completed"), std::nullopt } };
    return state;
}

// A remembered history that reaches the window only when the test says:
// the file is a pipe that a helper thread fills on request (or after 20 s,
// so that nothing waits for good).
class HistoryReadLateWindow : public CorvelWindowFixture
{
protected:
    using History = std::function<ConversationState(CorvelWindowFixture &)>;

    explicit HistoryReadLateWindow(History history = [](CorvelWindowFixture &fixture) { return tuesdaysFix(fixture); })
        : CorvelWindowFixture([history] {
            WindowFixtureOptions options(QStringLiteral("corvel-history-late-"));
            options.beforeModel = [history](CorvelWindowFixture &fixture) {
                writeFile(fixture.base + QStringLiteral("/history.json"), conversation_detail::encodeState(history(fixture)));
                const QString pipe = fixture.base + QStringLiteral("/data/conversations.json");
                ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
            };
            return options;
        }()),
          m_writer([this, handed = m_handOver.get_future()] {
              handed.wait_for(std::chrono::seconds(20));
              QFile pipe(base + QStringLiteral("/data/conversations.json"));
              if (pipe.open(QIODevice::WriteOnly))
                  pipe.write(readFile(base + QStringLiteral("/history.json")));
          })
    {
    }
    ~HistoryReadLateWindow() override
    {
        handOver();
        m_writer.join();
    }

    void handOver()
    {
        if (!m_handed) {
            m_handed = true;
            m_handOver.set_value();
        }
    }

private:
    std::promise<void> m_handOver;
    bool m_handed = false;
    std::thread m_writer;
};

// 40 questions, each answered: "question 1", "answer 1", … "answer 40".
QList<ChatMessage> questionsAndAnswers(const QString &asked = QStringLiteral("question %1"),
                                       const QString &answered = QStringLiteral("answer %1"))
{
    QList<ChatMessage> list;
    for (int i = 1; i <= 40; ++i) {
        const Date at = Date::fromReferenceSeconds(i);
        list.append(ChatMessage(Uuid::create(), ChatMessage::Role::User, asked.arg(i), at));
        list.append(ChatMessage(Uuid::create(), ChatMessage::Role::Assistant, answered.arg(i), at));
    }
    return list;
}

// Records what each frame drew in the transcript of a window fixture, and
// waits for the transcript to settle on a message.
template<class Fixture>
class RecordsFrames : public Fixture
{
protected:
    using Fixture::Fixture;

    // The texts of the messages each frame drew inside the transcript's
    // viewport, with the chat's newest message at the time.
    struct Frame
    {
        QStringList shown;
        QString newest;
    };
    void recordFrames()
    {
        QObject::connect(this->window, &QQuickWindow::frameSwapped, this->window, [this] {
            QQuickItem *transcript = this->visibleNamed(QStringLiteral("chatTranscript"));
            if (!transcript || this->model->chatMessages().isEmpty())
                return;
            Frame frame{ {}, this->model->chatMessages().constLast().text.toString() };
            for (QQuickItem *item : this->allItems()) {
                if (!item->isVisible() || item->objectName() != QStringLiteral("chatMessage"))
                    continue;
                const QRectF at = transcript->mapRectFromItem(item, QRectF(0, 0, item->width(), item->height()));
                if (at.bottom() > 0 && at.top() < transcript->height())
                    frame.shown << item->property("text").toString();
            }
            frames.append(frame);
        }, Qt::DirectConnection);
    }
    // The frames that drew the open chat without its newest message, as
    // the messages they drew ("" for none).
    QStringList framesWithoutTheNewest() const
    {
        QStringList out;
        for (const Frame &frame : frames)
            if (!frame.shown.contains(frame.newest))
                out << frame.shown.join(u',');
        return out;
    }
    QList<Frame> frames;

    // The open chat's view model; none without a chat screen.
    RidirAravChatModel *chatViewModel()
    {
        QQuickItem *chatView = this->visibleNamed(QStringLiteral("RidirAravChat"));
        return chatView ? chatView->property("chatViewModel").template value<RidirAravChatModel *>() : nullptr;
    }

    // Whether the transcript came to show `text`, the window settled after.
    bool settlesShowing(const QString &text)
    {
        if (!spinEventsUntil([&] { return this->transcriptTexts().contains(text); }) || !QQuickTest::qWaitForPolish(this->window))
            return false;
        QTest::qWait(100);
        return true;
    }
};

// The history of 80 messages is read late, as above.
class LongHistoryReadLateWindow : public RecordsFrames<HistoryReadLateWindow>
{
protected:
    LongHistoryReadLateWindow()
        : RecordsFrames([](CorvelWindowFixture &fixture) { return tuesdaysFix(fixture, questionsAndAnswers()); })
    {
    }
};

// The texts of the message rows a transcript makes from now on, whether the
// rows are still in the list or gone from it: a row made stands for its
// message once it holds the message's text ("chatMessage").
class MadeRows
{
public:
    explicit MadeRows(QQuickItem *transcript) : m_rows(transcript->property("contentItem").value<QQuickItem *>())
    {
        for (QQuickItem *row : m_rows->childItems())
            m_before << row;
        QObject::connect(m_rows, &QQuickItem::childrenChanged, &m_watching, [this] {
            for (QQuickItem *row : m_rows->childItems()) {
                if (std::find(m_seen.begin(), m_seen.end(), row) != m_seen.end())
                    continue;
                m_seen << row;
                // A row taken from the list is deleted later; what it made
                // is still among its children as it goes.
                const bool before = m_before.contains(row);
                QObject::connect(row, &QObject::destroyed, &m_watching, [this, before](QObject *gone) {
                    const QStringList texts = messagesIn(gone);
                    m_made << texts;
                    if (!before)
                        m_thrownAway << texts;
                });
            }
        });
    }
    QStringList texts() const
    {
        QStringList all = m_made;
        for (const QPointer<QQuickItem> &row : m_seen)
            if (row)
                all << messagesIn(row);
        return all;
    }
    // The messages of rows made since it started and gone again: rows the
    // list made whole and did not keep.
    QStringList thrownAway() const { return m_thrownAway; }

private:
    static QStringList messagesIn(QObject *row)
    {
        QStringList texts;
        for (QObject *object : row->findChildren<QObject *>())
            if (object->objectName() == QStringLiteral("chatMessage"))
                texts << object->property("text").toString();
        return texts;
    }

    QPointer<QQuickItem> m_rows;
    QList<QPointer<QQuickItem>> m_seen;
    QSet<QQuickItem *> m_before;
    QStringList m_made;
    QStringList m_thrownAway;
    QObject m_watching;
};

// A remembered project of 400 chats, chat i last active i seconds into the
// clock's epoch, so the newest ("Chat 400") leads the list.
class LongProjectWindow : public CorvelWindowFixture
{
protected:
    static constexpr int chatCount = 400;

    LongProjectWindow()
        : CorvelWindowFixture([] {
            WindowFixtureOptions options(QStringLiteral("corvel-long-project-"));
            options.beforeModel = [](CorvelWindowFixture &fixture) {
                const QString data = fixture.base + QStringLiteral("/data");
                const ProjectRecord project = rememberedProjectAlpha(fixture);
                ConversationState state;
                for (int i = 1; i <= chatCount; ++i) {
                    ChatThread thread;
                    thread.id = Uuid::create();
                    thread.projectID = project.id.text();
                    thread.title = QStringLiteral("Chat %1").arg(i);
                    thread.createdAt = Date::fromReferenceSeconds(i);
                    thread.updatedAt = thread.createdAt;
                    thread.messages.append(ChatMessage(Uuid::create(), ChatMessage::Role::User, QStringLiteral("note %1").arg(i),
                                                       thread.createdAt));
                    state.threads.insert(thread.id.text(), thread);
                }
                writeFile(data + QStringLiteral("/conversations.json"), conversation_detail::encodeState(state));
            };
            return options;
        }())
    {
    }

    // The sidebar's list, found from its first row.
    QQuickItem *chatList()
    {
        QQuickItem *list = visibleNamed(QStringLiteral("chatRow:Chat 400"));
        while (list && !list->inherits("QQuickListView"))
            list = list->parentItem();
        return list;
    }

    // The sidebar's chat rows the window holds, shown or not.
    int chatRowItems()
    {
        const QList<QQuickItem *> items = allItems();
        return int(std::count_if(items.begin(), items.end(),
                                 [](QQuickItem *item) { return item->objectName().startsWith(QStringLiteral("chatRow:")); }));
    }
};

// A remembered chat of 40 questions, each answered: the window opens on its
// last reply, with the earlier ones above.
class LongChatWindow : public CorvelWindowFixture
{
protected:
    LongChatWindow()
        : CorvelWindowFixture([] {
            WindowFixtureOptions options(QStringLiteral("corvel-long-chat-"));
            options.beforeModel = [](CorvelWindowFixture &fixture) {
                const ConversationState state = rememberedChatOfAlpha(fixture, QStringLiteral("Questions"), questionsAndAnswers());
                writeFile(fixture.base + QStringLiteral("/data/conversations.json"), conversation_detail::encodeState(state));
            };
            return options;
        }())
    {
    }
};

// The agent asks one question of twelve options, each with a long note: a
// card taller than the chat's view. It comes once the file `gate` exists.
QByteArray hostAsksATallQuestionOnce(const QString &gate)
{
    QStringList options;
    for (int i = 1; i <= 12; ++i)
        options << QStringLiteral(R"({ "label": "library %1", "description": "What it costs to take library %1 in: its build, its licence, the people who keep it and how often they ship, said at a length that wraps over a few lines." })")
                           .arg(i);
    return QStringLiteral(R"({
      "on": { "turn/start": { "afterInBackground": true, "after": [
        { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
        { "waitForFile": "%1" },
        { "request": "userInput/request", "id": 70, "params": {
            "userInputId": "q-1", "sessionId": "${params.sessionId}", "turnId": "${turnId}",
            "questions": [ { "id": "library", "header": "Library", "question": "Which library should the parser use?",
                             "options": [ %2 ] } ] } } ] } }
    })").arg(gate, options.join(u',')).toUtf8();
}

// The long chat "Questions", whose next turn asks that question once the
// test opens `gate()`.
class LongChatAskedWindow : public CorvelWindowFixture
{
protected:
    LongChatAskedWindow()
        : CorvelWindowFixture([] {
            WindowFixtureOptions options(QStringLiteral("corvel-long-chat-asked-"));
            options.beforeModel = [](CorvelWindowFixture &fixture) {
                const ConversationState state = rememberedChatOfAlpha(fixture, QStringLiteral("Questions"), questionsAndAnswers());
                writeFile(fixture.base + QStringLiteral("/data/conversations.json"), conversation_detail::encodeState(state));
                writeFile(fixture.musePath() + QStringLiteral(".scenario"),
                          hostAsksATallQuestionOnce(fixture.base + QStringLiteral("/question-gate")));
            };
            return options;
        }())
    {
    }

    void openGate() { writeFile(base + QStringLiteral("/question-gate"), QByteArray()); }
};

// Whether the item lies whole inside the part of the transcript shown.
testing::AssertionResult inTranscriptsView(QQuickItem *transcript, QQuickItem *item)
{
    if (!item)
        return testing::AssertionFailure() << "no item";
    const QRectF at = transcript->mapRectFromItem(item, QRectF(0, 0, item->width(), item->height()));
    if (at.top() >= -0.5 && at.bottom() <= transcript->height() + 0.5)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << item->objectName().toStdString() << " at " << at.top() << " to " << at.bottom()
                                       << " of a view " << transcript->height() << " tall";
}

// "Questions" remembered open, and a second chat, `title`, in its project.
ConversationState questionsAndAnother(CorvelWindowFixture &fixture, const QString &title, const QList<ChatMessage> &messages)
{
    ConversationState state = rememberedChatOfAlpha(fixture, QStringLiteral("Questions"), questionsAndAnswers());
    ChatThread other;
    other.id = Uuid::create();
    other.projectID = state.threads.first().projectID;
    other.title = title;
    other.messages = messages;
    state.threads.insert(other.id.text(), other);
    return state;
}

// Two chats of 80 messages in one project, the first one open; their
// history is read late, as above, so that a test sees every frame of it.
class TwoLongChatsWindow : public RecordsFrames<HistoryReadLateWindow>
{
protected:
    TwoLongChatsWindow()
        : RecordsFrames([](CorvelWindowFixture &fixture) {
            return questionsAndAnother(fixture, QStringLiteral("Others"),
                                       questionsAndAnswers(QStringLiteral("other question %1"), QStringLiteral("other answer %1")));
        })
    {
    }
};

// Two chats in one project, "Questions" open; in the other, "Long replies",
// each of 40 questions is answered at a length of its own, from one line to
// over a view, so that a row's height says little of its neighbours'.
class LongRepliesWindow : public RecordsFrames<HistoryReadLateWindow>
{
protected:
    LongRepliesWindow()
        : RecordsFrames([](CorvelWindowFixture &fixture) {
            QList<ChatMessage> messages;
            for (int i = 1; i <= 40; ++i) {
                const Date at = Date::fromReferenceSeconds(i);
                QStringList paragraphs{ QStringLiteral("long answer %1").arg(i) };
                for (int p = 0; p < (i * 7) % 13 * 3; ++p)
                    paragraphs << QStringLiteral("Paragraph %1 of answer %2, long enough to wrap in a narrow window.").arg(p).arg(i);
                messages.append(ChatMessage(Uuid::create(), ChatMessage::Role::User, QStringLiteral("long question %1").arg(i), at));
                messages.append(ChatMessage(Uuid::create(), ChatMessage::Role::Assistant, paragraphs.join(u"\n\n"), at));
            }
            return questionsAndAnother(fixture, QStringLiteral("Long replies"), messages);
        })
    {
    }

    static QStringList ofLongReplies(const QStringList &texts)
    {
        QStringList out;
        for (const QString &text : texts)
            if (text.startsWith(QStringLiteral("long ")))
                out << text.section(u'\n', 0, 0);
        return out;
    }
};

} // namespace

// The window shows before the history is read; the sidebar says its chats
// are loading, under its projects' heading, then fills in with them, the
// remembered chat open. Meanwhile the chat, whose messages are not read
// yet, is not greeted as an empty one, nor does the header say there is no
// chat.
TEST_F(HistoryReadLateWindow, TheSidebarFillsInOnceTheHistoryIsRead)
{
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("projectRow:alpha")) != nullptr; }));
    EXPECT_TRUE(model->chatHistoryLoading());
    // Where the chats will be: under the projects' heading, above the rows.
    QQuickItem *loading = visibleNamed(QStringLiteral("RidirAravSidebar.LoadingChats"));
    ASSERT_NE(loading, nullptr);
    const QList<QQuickItem *> items = allItems();
    const auto heading = std::find_if(items.begin(), items.end(), [](QQuickItem *item) {
        return item->objectName() == QStringLiteral("vudavSectionHeaderTitle") && item->isVisible()
               && item->property("text").toString() == QStringLiteral("Projects");
    });
    ASSERT_NE(heading, items.end());
    EXPECT_GT(loading->mapToScene(QPointF()).y(), (*heading)->mapToScene(QPointF()).y());
    EXPECT_LT(loading->mapToScene(QPointF()).y(), visibleNamed(QStringLiteral("projectRow:alpha"))->mapToScene(QPointF()).y());
    EXPECT_EQ(visibleNamed(QStringLiteral("chatRow:Tuesday's fix")), nullptr);
    EXPECT_TRUE(model->chatMessages().isEmpty());
    ASSERT_NE(visibleNamed(QStringLiteral("chatTranscript")), nullptr);
    EXPECT_EQ(visibleNamed(QStringLiteral("chatGreeting")), nullptr);
    EXPECT_EQ(visibleNamed(QStringLiteral("starterCards")), nullptr);
    EXPECT_FALSE(visibleWithText(QStringLiteral("No chat")));
    EXPECT_FALSE(visibleWithText(QStringLiteral("\u203A")));
    // Nor does the inspector say the remembered chat has no plan before
    // its steps are read.
    ASSERT_NE(visibleNamed(QStringLiteral("RidirAravInspector")), nullptr);
    EXPECT_FALSE(visibleWithText(QStringLiteral("No plan yet. Muse adds steps as it works.")));
    EXPECT_FALSE(visibleWithText(QStringLiteral("Write a plan\u2026")));

    handOver();
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("chatRow:Tuesday's fix")) != nullptr; }));
    EXPECT_FALSE(model->chatHistoryLoading());
    EXPECT_EQ(visibleNamed(QStringLiteral("RidirAravSidebar.LoadingChats")), nullptr);
    ASSERT_TRUE(spinEventsUntil([&] { return transcriptTexts().contains(QStringLiteral("fix the login test")); }))
            << transcriptTexts().join(u'|').toStdString();
    EXPECT_EQ(textOf(QStringLiteral("headerChatTitle")), QStringLiteral("Tuesday's fix"));
    EXPECT_TRUE(visibleWithText(QStringLiteral("\u203A")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleWithText(QStringLiteral("Reproduce the failure")); }));
    EXPECT_TRUE(visibleWithText(QStringLiteral("Open plan\u2026")));
    EXPECT_FALSE(visibleWithText(QStringLiteral("No plan yet. Muse adds steps as it works.")));
    EXPECT_EQ(visibleNamed(QStringLiteral("chatGreeting")), nullptr);
    EXPECT_EQ(model->conversationStore()->threads(model->selectedID()->text()).size(), 1);
    EXPECT_FALSE(model->chatHistorySalvaged());
}

// A chat opens at its end: no frame draws the oldest messages of the window
// first and then moves to the newest, neither when the window opens on the
// remembered chat nor when another chat is chosen while a frame comes due,
// as one does on a busy machine.
TEST_F(TwoLongChatsWindow, EveryFrameOfAChatShowsItsNewestMessage)
{
    recordFrames();
    handOver();
    ASSERT_TRUE(settlesShowing(QStringLiteral("answer 40")));
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_TRUE(framesWithoutTheNewest().isEmpty()) << framesWithoutTheNewest().join(u'\n').toStdString();

    frames.clear();
    const ProjectID project = *model->selectedID();
    const QList<ChatThread> chats = model->sidebarThreads().value(project);
    const auto other = std::find_if(chats.begin(), chats.end(), [](const ChatThread &t) { return t.title == QStringLiteral("Others"); });
    ASSERT_NE(other, chats.end());
    // The switch runs in one of the loop's passes over its queued calls, and
    // the window's next frame comes due meanwhile: the frame is drawn before
    // any call the switch itself queued.
    std::optional<QCoro::Task<void>> choosing;
    QMetaObject::invokeMethod(model.get(), [&] {
        window->requestUpdate();
        choosing.emplace(model->selectChat(other->id, CommandOrigin::Sidebar, Uuid::create()));
        QThread::msleep(20);
    }, Qt::QueuedConnection);
    ASSERT_TRUE(settlesShowing(QStringLiteral("other answer 40")));
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_TRUE(framesWithoutTheNewest().isEmpty()) << framesWithoutTheNewest().join(u'\n').toStdString();
}

// A chat opens at its end, so its rows are made there: the messages at the
// top of its shown window (the newest 60 of its 80) are not written and
// laid out to be thrown away at once. So too when the chat that was open
// had asked to be kept at its end (a row of it settling, as on a busy
// machine) just before the other was chosen.
TEST_F(TwoLongChatsWindow, AChatChosenMakesTheRowsAtItsEndAndNotThoseAtItsTop)
{
    handOver();
    ASSERT_TRUE(spinEventsUntil([&] { return transcriptTexts().contains(QStringLiteral("answer 40")); }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem *transcript = visibleNamed(QStringLiteral("chatTranscript"));
    ASSERT_NE(transcript, nullptr);
    RidirAravChatModel *chatModel = chatViewModel();
    ASSERT_NE(chatModel, nullptr);

    const ProjectID project = *model->selectedID();
    const QList<ChatThread> chats = model->sidebarThreads().value(project);
    const auto chatTitled = [&](const QString &title) {
        const auto it = std::find_if(chats.begin(), chats.end(), [&](const ChatThread &t) { return t.title == title; });
        return it == chats.end() ? std::optional<Uuid>() : std::optional(it->id);
    };
    const struct
    {
        QString title;
        QString prefix;
        bool endAskedJustBefore;
    } switches[] = {
        { QStringLiteral("Others"), QStringLiteral("other "), false },
        { QStringLiteral("Questions"), QString(), true },
    };
    for (const auto &to : switches) {
        SCOPED_TRACE(to.title.toStdString());
        const std::optional<Uuid> chosen = chatTitled(to.title);
        ASSERT_TRUE(chosen);
        MadeRows made(transcript);
        std::optional<QCoro::Task<void>> choosing;
        // In one of the loop's passes, with no frame between.
        QMetaObject::invokeMethod(model.get(), [&] {
            if (to.endAskedJustBefore)
                chatModel->jumpToLatest();
            choosing.emplace(model->selectChat(*chosen, CommandOrigin::Sidebar, Uuid::create()));
        }, Qt::QueuedConnection);
        ASSERT_TRUE(settlesShowing(to.prefix + QStringLiteral("answer 40")));
        const QStringList texts = made.texts();
        EXPECT_TRUE(texts.contains(to.prefix + QStringLiteral("answer 40"))) << texts.join(u',').toStdString();
        EXPECT_FALSE(texts.contains(to.prefix + QStringLiteral("question 11"))) << texts.join(u',').toStdString();
        EXPECT_FALSE(texts.contains(to.prefix + QStringLiteral("answer 11"))) << texts.join(u',').toStdString();
    }
}

// Rows of differing heights are made at the chat's end at once: none is
// made whole where the list first reckons its end lies and thrown away as
// the rows turn out taller or shorter than reckoned. "Jump to latest" from
// the top of the messages shown comes to the end the same way.
TEST_F(LongRepliesWindow, AChatOfLongRepliesMakesOnlyTheRowsItKeepsAtItsEnd)
{
    handOver();
    ASSERT_TRUE(settlesShowing(QStringLiteral("answer 40")));
    QQuickItem *transcript = visibleNamed(QStringLiteral("chatTranscript"));
    ASSERT_NE(transcript, nullptr);
    RidirAravChatModel *chatModel = chatViewModel();
    ASSERT_NE(chatModel, nullptr);
    const QList<ChatThread> chats = model->sidebarThreads().value(*model->selectedID());
    const auto longReplies = std::find_if(chats.begin(), chats.end(), [](const ChatThread &t) { return t.title == QStringLiteral("Long replies"); });
    ASSERT_NE(longReplies, chats.end());
    const QString last = longReplies->messages.constLast().text.toString();

    {
        MadeRows made(transcript);
        auto choosing = model->selectChat(longReplies->id, CommandOrigin::Sidebar, Uuid::create());
        ASSERT_TRUE(settlesShowing(last));
        EXPECT_TRUE(ofLongReplies(made.texts()).contains(QStringLiteral("long answer 40")));
        const QStringList thrown = ofLongReplies(made.thrownAway());
        EXPECT_TRUE(thrown.isEmpty()) << thrown.join(u',').toStdString();
    }
    // To the top of the messages shown, as a person's drag ends there.
    chatModel->userScrollPhase(true);
    for (int tries = 0; tries < 20 && !transcript->property("atYBeginning").toBool(); ++tries) {
        transcript->setProperty("contentY", transcript->property("originY"));
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    }
    chatModel->userScrollPhase(false);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QTest::qWait(100);
    ASSERT_TRUE(transcript->property("atYBeginning").toBool());
    ASSERT_FALSE(transcriptTexts().contains(last));
    {
        MadeRows made(transcript);
        chatModel->jumpToLatest();
        ASSERT_TRUE(settlesShowing(last));
        const QStringList thrown = ofLongReplies(made.thrownAway());
        EXPECT_TRUE(thrown.isEmpty()) << thrown.join(u',').toStdString();
    }
}

// "Jump to latest" floats over the messages, and they do not show through
// it: it draws the same over a message as over the bare ground.
TEST_F(TwoLongChatsWindow, TheMessagesUnderJumpToLatestDoNotShowThroughIt)
{
    handOver();
    ASSERT_TRUE(settlesShowing(QStringLiteral("answer 40")));
    QQuickItem *transcript = visibleNamed(QStringLiteral("chatTranscript"));
    ASSERT_NE(transcript, nullptr);
    const auto drawn = [&](QQuickItem *item) {
        const QRectF at = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        const qreal scale = window->effectiveDevicePixelRatio();
        return window->grabWindow().copy(QRectF(at.topLeft() * scale, at.size() * scale).toAlignedRect());
    };
    // Up the chat, a notch at a time, until a message lies under the button.
    QQuickItem *jump = nullptr;
    QImage under;
    for (int notch = 0; notch < 60; ++notch) {
        wheelOver(transcript, 1);
        ASSERT_TRUE(spinEventsUntil([&] { return !transcript->property("moving").toBool(); }));
        jump = visibleNamed(QStringLiteral("jumpToLatestButton"));
        if (!jump)
            continue;
        jump->setVisible(false);
        under = drawn(jump);
        jump->setVisible(true);
        bool bare = true;
        for (int y = 0; y < under.height() && bare; ++y)
            for (int x = 0; x < under.width() && bare; ++x)
                bare = under.pixel(x, y) == under.pixel(0, 0);
        if (!bare)
            break;
        under = QImage();
    }
    ASSERT_NE(jump, nullptr);
    ASSERT_FALSE(under.isNull()) << "no message came under the button";
    const QImage overAMessage = drawn(jump);
    transcript->setVisible(false);
    const QImage overTheGround = drawn(jump);
    transcript->setVisible(true);
    // Outside its rounded corners the button does not draw at all.
    const int corner = int(std::ceil(jump->property("background").value<QQuickItem *>()->property("radius").toReal()
                                     * window->effectiveDevicePixelRatio()));
    ASSERT_EQ(overAMessage.size(), overTheGround.size());
    QStringList through;
    for (int y = 0; y < overAMessage.height(); ++y)
        for (int x = 0; x < overAMessage.width(); ++x) {
            const bool inCorner = (x < corner || x >= overAMessage.width() - corner)
                                  && (y < corner || y >= overAMessage.height() - corner);
            if (!inCorner && overAMessage.pixel(x, y) != overTheGround.pixel(x, y))
                through << QStringLiteral("%1,%2").arg(x).arg(y);
        }
    EXPECT_TRUE(through.isEmpty()) << "the message under the button shows through it at " << through.join(u' ').toStdString();
}

// So does the remembered chat when the history comes in after the window
// has opened on it, and every frame from then on shows its newest message.
TEST_F(LongHistoryReadLateWindow, TheHistoryReadMakesTheRowsAtTheChatsEndAndNotThoseAtItsTop)
{
    QQuickItem *transcript = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (transcript = visibleNamed(QStringLiteral("chatTranscript"))) != nullptr; }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    MadeRows made(transcript);
    recordFrames();
    handOver();
    ASSERT_TRUE(settlesShowing(QStringLiteral("answer 40")));
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_TRUE(framesWithoutTheNewest().isEmpty()) << framesWithoutTheNewest().join(u'\n').toStdString();
    const QStringList texts = made.texts();
    EXPECT_TRUE(texts.contains(QStringLiteral("answer 40"))) << texts.join(u',').toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("question 11"))) << texts.join(u',').toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("answer 11"))) << texts.join(u',').toStdString();
}

// The history is read in full once the window is made and before it has
// drawn: a long history often is, at a launch. The window is launched by
// the test itself, so that the reading ends at that very moment.
class HistoryReadBeforeTheFirstFrameWindow : public LongHistoryReadLateWindow
{
protected:
    void SetUp() override {}
};

// The window sets its first frame, then takes the history in: taken in
// before, the whole chat would be made and laid out while the window still
// shows nothing, and the window would come up that much later.
TEST_F(HistoryReadBeforeTheFirstFrameWindow, TheWindowDrawsFirstAndThenTakesTheHistoryIn)
{
    ASSERT_NO_FATAL_FAILURE(loadWindow());
    // A frame's scene may be set on the render thread; the order is kept in one count.
    std::atomic_int order{ 0 };
    std::atomic_int firstFrame{ 0 };
    int takenIn = 0;
    // The watches end with the test, whichever way it leaves: the window draws on.
    QObject watching;
    QObject::connect(window, &QQuickWindow::afterSynchronizing, &watching, [&] {
        int none = 0;
        firstFrame.compare_exchange_strong(none, ++order);
    }, Qt::DirectConnection);
    QObject::connect(model.get(), &CorvelModel::chatHistoryLoadingChanged, &watching, [&] {
        if (!model->chatHistoryLoading() && !takenIn)
            takenIn = ++order;
    });
    ASSERT_TRUE(model->chatHistoryLoading());
    handOver();
    // Read to its end, its taking-in waits for this thread.
    model->conversationStore()->loaded().waitForFinished();

    ASSERT_NO_FATAL_FAILURE(awaitLaunch());
    ASSERT_TRUE(spinEventsUntil([&] { return takenIn != 0 && firstFrame != 0; }));
    EXPECT_LT(firstFrame.load(), takenIn);
    ASSERT_TRUE(spinEventsUntil([&] { return transcriptTexts().contains(QStringLiteral("answer 40")); }))
            << transcriptTexts().join(u'|').toStdString();
    EXPECT_TRUE(visibleNamed(QStringLiteral("chatRow:Tuesday's fix")));
}

// A window that is not drawn (hidden at once here, as one never exposed)
// holds the history back for a second at most.
TEST_F(HistoryReadBeforeTheFirstFrameWindow, AWindowNotDrawnHoldsTheHistoryNoLongerThanASecond)
{
    ASSERT_NO_FATAL_FAILURE(loadWindow());
    window->hide();
    handOver();
    model->conversationStore()->loaded().waitForFinished();
    spinEventsFor(100);
    EXPECT_TRUE(model->chatHistoryLoading());
    clock.advance(std::chrono::milliseconds(999));
    spinEventsFor(100);
    EXPECT_TRUE(model->chatHistoryLoading());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(spinEventsUntil([&] { return !model->chatHistoryLoading(); }));
}

// The sidebar makes the rows in view, and the others as they scroll in: a
// long project costs the window a screenful of rows, not one per chat.
TEST_F(LongProjectWindow, TheSidebarMakesTheChatRowsInViewAndTheRestAsTheyScrollIn)
{
    ASSERT_TRUE(shows(QStringLiteral("chatRow:Chat 400")));
    ASSERT_TRUE(spinEventsUntil([&] { return !model->chatHistoryLoading(); }));
    EXPECT_LT(chatRowItems(), 100);
    EXPECT_EQ(visibleNamed(QStringLiteral("chatRow:Chat 1")), nullptr);

    QQuickItem *list = chatList();
    ASSERT_TRUE(list);
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    ASSERT_TRUE(shows(QStringLiteral("chatRow:Chat 1")));
    EXPECT_LT(chatRowItems(), 100);
    EXPECT_EQ(QQmlProperty(visibleNamed(QStringLiteral("chatRow:Chat 1")), QStringLiteral("Accessible.name"),
                           qmlContext(visibleNamed(QStringLiteral("chatRow:Chat 1"))))
                      .read()
                      .toString(),
              QStringLiteral("Chat Chat 1"));

    // A row made late works as any other.
    clickWhereItIs(visibleNamed(QStringLiteral("chatRow:Chat 1")));
    ASSERT_TRUE(spinEventsUntil([&] {
        const auto chat = model->activeChatID() ? model->conversationStore()->thread(*model->activeChatID()) : std::nullopt;
        return chat && chat->title == QStringLiteral("Chat 1");
    }));
}

// A reply that lands in an older chat takes that chat to the top of its
// project, above the open one: the person scrolled down the list to read
// the older chats stays where they read, and is not taken back up to the
// open chat's row.
TEST_F(LongProjectWindow, AChatMovedUpByAReplyLeavesTheListWhereThePersonScrolledIt)
{
    ASSERT_TRUE(shows(QStringLiteral("chatRow:Chat 400")));
    ASSERT_TRUE(spinEventsUntil([&] { return !model->chatHistoryLoading(); }));
    clickWhereItIs(visibleNamed(QStringLiteral("chatRow:Chat 400")));
    const auto activeTitle = [&] {
        const auto chat = model->activeChatID() ? model->conversationStore()->thread(*model->activeChatID()) : std::nullopt;
        return chat ? chat->title : QString();
    };
    ASSERT_TRUE(spinEventsUntil([&] { return activeTitle() == QStringLiteral("Chat 400"); }));
    QQuickItem *list = chatList();
    ASSERT_TRUE(list);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    wheelOver(list, -8);
    ASSERT_TRUE(spinEventsUntil([&] {
        return !list->property("moving").toBool() && visibleNamed(QStringLiteral("chatRow:Chat 400")) == nullptr;
    }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    // The row in the middle of what the person reads.
    const auto rowAt = [&](qreal y) -> QQuickItem * {
        for (QQuickItem *item : allItems()) {
            if (!item->isVisible() || !item->objectName().startsWith(QStringLiteral("chatRow:")))
                continue;
            const QRectF at = item->mapRectToItem(list, QRectF(0, 0, item->width(), item->height()));
            if (at.top() <= y && at.bottom() > y)
                return item;
        }
        return nullptr;
    };
    QQuickItem *read = rowAt(list->height() / 2);
    ASSERT_TRUE(read);
    const QString readName = read->objectName();
    const qreal readAt = read->mapToItem(list, QPointF()).y();

    const ProjectID project = model->selected()->id;
    std::optional<Uuid> oldest;
    for (const ChatThread &thread : model->conversationStore()->threads(project.text()))
        if (thread.title == QStringLiteral("Chat 1"))
            oldest = thread.id;
    ASSERT_TRUE(oldest);
    clock.advance(std::chrono::seconds(1));
    model->conversationStore()->appendToThread(*oldest, ChatMessage::Role::Assistant, QStringLiteral("A late reply."));
    model->refreshChat();
    ASSERT_TRUE(spinEventsUntil([&] { return model->sidebarThreads().value(project).value(0).title == QStringLiteral("Chat 1"); }));
    spinEventsUntil([] { return false; }, 300);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    EXPECT_EQ(visibleNamed(QStringLiteral("chatRow:Chat 400")), nullptr);
    QQuickItem *still = visibleNamed(readName);
    ASSERT_TRUE(still) << readName.toStdString();
    EXPECT_NEAR(still->mapToItem(list, QPointF()).y(), readAt, 0.5) << readName.toStdString();
    EXPECT_EQ(activeTitle(), QStringLiteral("Chat 400"));
}

// Rows made again as the list scrolls back to the top are walked by Tab in
// the order they show, not after the rows below them.
TEST_F(LongProjectWindow, TabWalksTheRowsMadeAgainAsTheListScrollsBack)
{
    ASSERT_TRUE(shows(QStringLiteral("chatRow:Chat 400")));
    ASSERT_TRUE(spinEventsUntil([&] { return !model->chatHistoryLoading(); }));
    QQuickItem *list = chatList();
    ASSERT_TRUE(list);
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 30), Q_ARG(int, 1));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("chatRow:Chat 400")) == nullptr; }));
    // Back up a few rows at a time, as a wheel does, so the rows below stay.
    const qreal top = list->property("originY").toReal();
    while (list->property("contentY").toReal() > top) {
        list->setProperty("contentY", std::max(top, list->property("contentY").toReal() - 60));
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    }
    ASSERT_TRUE(shows(QStringLiteral("chatRow:Chat 400")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    visibleNamed(QStringLiteral("chatRow:Chat 400"))->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_EQ(tabWalk(3).join(QStringLiteral(", ")).toStdString(), "chatRow:Chat 399, chatRow:Chat 398, chatRow:Chat 397");
}

// A question that arrives while the chat follows its end takes the keyboard
// on its header, and the header shows, though the card is taller than the
// view; Tab from there through the card keeps each control it reaches in
// sight.
TEST_F(LongChatAskedWindow, ATallQuestionShowsWhereTheKeyboardIsOnIt)
{
    openGate();
    ASSERT_TRUE(spinEventsUntil([&] { return transcriptTexts().contains(QStringLiteral("answer 40")); }));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Pick a parser");
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("userInputHeader"); })) << focusedName().toStdString();
    QQuickItem *transcript = visibleNamed(QStringLiteral("chatTranscript"));
    QQuickItem *card = visibleNamed(QStringLiteral("UserInputCard-q-1"));
    ASSERT_TRUE(transcript && card);
    ASSERT_GT(card->height(), transcript->height());
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    spinEventsUntil([] { return false; }, 300);
    EXPECT_TRUE(inTranscriptsView(transcript, window->activeFocusItem()));

    QStringList walked;
    for (int press = 0; press < 40 && focusedName() != QStringLiteral("userInputCancelButton"); ++press) {
        QTest::keyClick(window, Qt::Key_Tab);
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        QQuickItem *focused = window->activeFocusItem();
        ASSERT_TRUE(focused && card->isAncestorOf(focused)) << "Tab " << press + 1 << ": " << focusedName().toStdString();
        walked << focused->objectName();
        EXPECT_TRUE(inTranscriptsView(transcript, focused)) << "Tab " << press + 1;
    }
    EXPECT_TRUE(walked.contains(QStringLiteral("userInputOption-library-11"))) << walked.join(u',').toStdString();
    EXPECT_EQ(focusedName(), QStringLiteral("userInputCancelButton"));
}

// A person reading further up the chat is left where they read when the
// question comes: the keyboard goes to its header, the view does not, until
// they ask for the latest.
TEST_F(LongChatAskedWindow, AQuestionLeavesTheChatWhereThePersonReadsFurtherUp)
{
    ASSERT_TRUE(spinEventsUntil([&] { return transcriptTexts().contains(QStringLiteral("answer 40")); }));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Pick a parser");
    ASSERT_TRUE(spinEventsUntil([&] { return model->liveTurnId().has_value() && transcriptTexts().contains(QStringLiteral("Pick a parser")); }));
    QQuickItem *transcript = visibleNamed(QStringLiteral("chatTranscript"));
    ASSERT_TRUE(transcript);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    wheelOver(transcript, 4);
    ASSERT_TRUE(spinEventsUntil([&] { return !transcript->property("moving").toBool() && visibleNamed(QStringLiteral("jumpToLatestButton")); }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    const qreal readAt = transcript->property("contentY").toReal();

    openGate();
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("userInputHeader"); })) << focusedName().toStdString();
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    spinEventsUntil([] { return false; }, 300);
    EXPECT_NEAR(transcript->property("contentY").toReal(), readAt, 0.5);
    ASSERT_TRUE(visibleNamed(QStringLiteral("jumpToLatestButton")));

    // Asked for the latest, the chat goes to its end and stays there.
    clickNamed(QStringLiteral("jumpToLatestButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return transcript->property("atYEnd").toBool(); }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    spinEventsUntil([] { return false; }, 300);
    EXPECT_TRUE(transcript->property("atYEnd").toBool()) << transcript->property("contentY").toReal();
}

// Replies made as the person scrolls back up the chat are walked by Tab in
// the order they read, each Copy after the one above it, with the person's
// own message between them.
TEST_F(LongChatWindow, TabWalksTheRepliesMadeAsTheChatScrollsBack)
{
    ASSERT_TRUE(spinEventsUntil([&] { return transcriptTexts().contains(QStringLiteral("answer 40")); }));
    QQuickItem *transcript = visibleNamed(QStringLiteral("chatTranscript"));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    const qreal top = transcript->property("originY").toReal();
    // Back up the chat with the wheel, a few rows a turn: the rows below
    // stay made.
    for (int turn = 0; turn < 100 && transcript->property("contentY").toReal() > top + 200; ++turn) {
        wheelOver(transcript, 2);
        ASSERT_TRUE(spinEventsUntil([&] { return !transcript->property("moving").toBool(); }));
    }
    ASSERT_LE(transcript->property("contentY").toReal(), top + 200);
    auto *content = transcript->property("contentItem").value<QQuickItem *>();
    QQuickItem *first = nullptr;
    for (QQuickItem *item : allItems()) {
        if (item->objectName() == QStringLiteral("copyReplyButton") && item->isVisible()
            && transcript->mapFromItem(item, QPointF()).y() >= 0
            && (!first || item->mapToItem(content, QPointF()).y() < first->mapToItem(content, QPointF()).y()))
            first = item;
    }
    ASSERT_TRUE(first);
    first->forceActiveFocus(Qt::TabFocusReason);
    qreal at = first->mapToItem(content, QPointF()).y();
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(window, Qt::Key_Tab);
        QQuickItem *focused = window->activeFocusItem();
        const QString reached = focused ? focused->objectName() : QString();
        ASSERT_TRUE(reached == (i % 2 ? QStringLiteral("copyReplyButton") : QStringLiteral("chatMessage")))
                << "Tab " << i + 1 << ": " << focusedName().toStdString();
        const qreal next = focused->mapToItem(content, QPointF()).y();
        EXPECT_GT(next, at) << "Tab " << i + 1;
        at = next;
    }
}

TEST_F(TaskScreenWindow, ANewUserAddsAFolderTypesSendsAndSeesTheReply)
{
    shell.setSelectionRaw(QStringLiteral("projects"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("RidirAravScreen")) != nullptr; }));

    // No project yet: the sidebar's empty state offers to open one, which
    // asks the window for its folder panel; the panel's answer comes back
    // through the shell as a chosen folder.
    QSignalSpy panel(&shell, &VudavShellModel::folderPanelRequested);
    click(visibleNamed(QStringLiteral("openProjectButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return panel.count() == 1; }));
    const QString folder = base + QStringLiteral("/work/alpha");
    QDir().mkpath(folder);
    ASSERT_NO_FATAL_FAILURE(pickInFolderPanel(folder));
    ASSERT_TRUE(spinEventsUntil([&] { return model->selected().has_value(); }));
    EXPECT_EQ(model->selected()->displayName, QStringLiteral("alpha"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("projectRow:alpha")) != nullptr; }));

    // The host connects as it does for a signed-in user (sign-in itself is
    // another feature's); the composer's offline banner goes with it.
    ASSERT_NO_FATAL_FAILURE(connectHost());
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("offlineBanner")); }));

    // Type into the draft field and press Return.
    QQuickItem *draft = visibleNamed(QStringLiteral("draftField"));
    ASSERT_TRUE(draft);
    click(draft);
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(window, draft, QStringLiteral("What does this project do?")));
    ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("What does this project do?"); }))
            << model->composerDraft().toStdString() << " | " << draft->property("text").toString().toStdString();
    QTest::keyClick(window, Qt::Key_Return);

    // The draft empties at once; the message and fake-muse's reply show.
    EXPECT_EQ(draft->property("text").toString(), QString());
    // The reply's rows reach the view on the model's clock.
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return transcriptTexts().contains(QStringLiteral("Hello world"));
    }))
            << transcriptTexts().join(u'|').toStdString() << " | " << model->liveTurnError().value_or(QString()).toStdString()
            << " | " << model->chatMessages().size() << " | " << model->liveTurnId().value_or(QString()).toStdString();
    EXPECT_TRUE(transcriptTexts().contains(QStringLiteral("What does this project do?")));
    QQuickItem *error = visibleNamed(QStringLiteral("composerError"));
    EXPECT_FALSE(error) << error->property("text").toString().toStdString();

    // And both are in the chat history on disk.
    ASSERT_TRUE(spinEventsUntil([&] { return !model->liveTurnId(); }));
    model->conversationStore()->flush();
    const QByteArray history = readFile(base + QStringLiteral("/data/conversations.json"));
    EXPECT_TRUE(history.contains("What does this project do?"));
    EXPECT_TRUE(history.contains("Hello world"));

    shoot(QStringLiteral("task-screen"));

    // A click in the reply, to select from it, leaves the window's shortcuts working.
    click(visibleWithText(QStringLiteral("Hello world")));
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("messageParagraph"); })) << focusedName().toStdString();
    QTest::keyClick(window, Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("draftField"); })) << focusedName().toStdString();
}

// Coming back to a project from one without chats shows its chat as it
// was: the transcript, emptied for the other project's greeting, fills
// again with its messages drawn, the end of a long reply of prose and code
// in sight.
TEST_F(TaskScreenWindow, AChatComeBackToFromAProjectWithoutChatsShowsItsMessages)
{
    shell.setSelectionRaw(QStringLiteral("projects"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("RidirAravScreen")) != nullptr; }));
    // A reply of prose and code taller than the view, whose runs are made
    // as they come into it.
    QString reply;
    for (int i = 0; i < 14; ++i)
        reply += QStringLiteral("Paragraph %1 of the reply.\n\n```python\nprint(%1)\n```\n\n").arg(i);
    reply += QStringLiteral("The end of the reply.");
    const nlohmann::json sid = "${params.sessionId}";
    const nlohmann::json item = { { "itemId", "${itemId}" }, { "kind", "agentMessage" }, { "turnId", "${turnId}" } };
    nlohmann::json done = item;
    done["status"] = "completed";
    done["text"] = reply.toStdString();
    const nlohmann::json events = nlohmann::json::array({
        { { "notify", "turn/started" }, { "params", { { "sessionId", sid }, { "turnId", "${turnId}" } } } },
        { { "notify", "item/started" }, { "params", { { "sessionId", sid }, { "item", item } } } },
        { { "notify", "item/delta" },
          { "params", { { "sessionId", sid }, { "itemId", "${itemId}" }, { "field", "text" }, { "delta", reply.toStdString() } } } },
        { { "notify", "item/completed" }, { "params", { { "sessionId", sid }, { "item", done } } } },
        { { "notify", "turn/completed" },
          { "params", { { "sessionId", sid }, { "turnId", "${turnId}" }, { "terminal", "completed" }, { "durationMs", 900 } } } },
    });
    writeFile(musePath() + QStringLiteral(".scenario"), QByteArray::fromStdString(nlohmann::json({ { "turnEvents", events } }).dump()));
    ASSERT_NO_FATAL_FAILURE(chooseCommittedRepository(base + QStringLiteral("/work/alpha"), QStringLiteral("a.txt"), "one\n"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    QQuickItem *draft = visibleNamed(QStringLiteral("draftField"));
    ASSERT_TRUE(draft);
    click(draft);
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(window, draft, QStringLiteral("What is here?")));
    ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("What is here?"); }));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return visibleWithText(QStringLiteral("The end of the reply.")) && !model->liveTurnId();
    })) << transcriptTexts().join(u'|').toStdString();
    const ProjectID alpha = model->selectedID().value();

    ASSERT_NO_FATAL_FAILURE(chooseCommittedRepository(base + QStringLiteral("/work/beta"), QStringLiteral("b.txt"), "one\n"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->selectedID() != alpha && visibleNamed(QStringLiteral("chatGreeting")); }));
    EXPECT_TRUE(transcriptTexts().isEmpty()) << transcriptTexts().join(u'|').toStdString();

    clickNamed(QStringLiteral("projectRow:alpha"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->selectedID() == alpha; }));
    EXPECT_TRUE(spinEventsUntil([&] { return visibleWithText(QStringLiteral("The end of the reply.")) != nullptr; }))
            << transcriptTexts().join(u'|').toStdString();
    shoot(QStringLiteral("task-chat-come-back-to"));
}

// Two projects whose long names differ only at their end, as the task
// worktrees of one project do ("name · corvel/<task>"), are told apart where
// the names are cut short: in their sidebar rows, and in the chat's header,
// which says which of them is open.
// Another project opened from the sidebar has its snapshots read and then,
// behind git over its whole tree, its checkpoints. Until then the task
// inspector cannot know what the project has: no frame may say it has no
// snapshot or no checkpoint, nor offer a Capture that passes for the next
// step, when it has both. The wait is held here where the snapshots are
// read: behind a save of the project left, kept at its open.
TEST_F(TaskScreenWindow, AProjectOpenedIsNeverSaidToHaveNoChangesOrCheckpointsWhileTheyAreRead)
{
    window->resize(1500, 950);
    const auto giveChangesAndACheckpoint = [&](const QString &folder, const QString &file) {
        writeFile(folder + u'/' + file, "changed\n");
        ASSERT_TRUE(shows(QStringLiteral("captureChangesButton")));
        clickNamed(QStringLiteral("captureChangesButton"));
        ASSERT_TRUE(shows(QStringLiteral("changedFile:") + file)) << textOf(QStringLiteral("changesError")).toStdString();
        clickNamed(QStringLiteral("captureCheckpointButton"));
        ASSERT_TRUE(spinEventsUntil([&] { return !model->checkpoints().isEmpty(); }))
                << textOf(QStringLiteral("checkpointMessage")).toStdString();
        ASSERT_TRUE(shows(QStringLiteral("checkpoint:") + model->checkpoints().first().id.text()));
    };
    const QString shopFolder = base + QStringLiteral("/work/shop");
    ASSERT_NO_FATAL_FAILURE(chooseCommittedRepository(shopFolder, QStringLiteral("app.txt"), "one\n"));
    ASSERT_NO_FATAL_FAILURE(giveChangesAndACheckpoint(shopFolder, QStringLiteral("app.txt")));
    const ProjectID shop = model->selectedID().value();
    const QString shopCheckpoint = QStringLiteral("checkpoint:") + model->checkpoints().first().id.text();
    const QString otherFolder = base + QStringLiteral("/work/other");
    ASSERT_NO_FATAL_FAILURE(chooseCommittedRepository(otherFolder, QStringLiteral("notes.txt"), "one\n"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->selectedID() != shop; }));
    ASSERT_NO_FATAL_FAILURE(giveChangesAndACheckpoint(otherFolder, QStringLiteral("notes.txt")));

    // What each frame drew of the inspector once the shop was chosen.
    QStringList said;
    int shopFrames = 0;
    QObject frames;
    QObject::connect(window, &QQuickWindow::afterAnimating, &frames, [&] {
        if (model->selectedID() != shop)
            return;
        ++shopFrames;
        for (const char *name : { "changesEmpty", "changesNoDifferences", "captureChangesButton", "checkpointsEmpty" })
            if (QQuickItem *item = visibleNamed(QString::fromLatin1(name)))
                said << QString::fromLatin1(name) + u": "_qs + item->property("text").toString();
    });

    FileWrites snapshotSaves(base + QStringLiteral("/data"), QStringLiteral("snapshots.json"));
    snapshotSaves.holdAfter(0);
    writeFile(otherFolder + QStringLiteral("/notes.txt"), "changed again\n");
    model->startViewWork(model->captureChanges(CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_TRUE(spinEventsUntil([&] { return snapshotSaves.writes() == 1; }));

    clickNamed(QStringLiteral("projectRow:shop"));
    ASSERT_TRUE(spinEventsUntil([&] {
        return model->selectedID() == shop && !visibleNamed(QStringLiteral("changedFile:notes.txt")) && shopFrames > 0;
    }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("changedFile:app.txt"))) << "the shop's snapshots are not read yet";
    EXPECT_EQ(textOf(QStringLiteral("changesEmpty")), QStringLiteral("<absent>"));
    EXPECT_EQ(textOf(QStringLiteral("checkpointsEmpty")), QStringLiteral("<absent>"));
    // Showing nothing, the changes card keeps no room from the files it listed.
    QQuickItem *changesShown = visibleItemNamedIn(visibleNamed(QStringLiteral("changesCard")),
                                                  QStringLiteral("vudavInspectorCardContent"));
    ASSERT_TRUE(changesShown);
    EXPECT_TRUE(spinEventsUntil([&] { return changesShown->height() == 0; })) << changesShown->height();
    shoot(QStringLiteral("task-inspector-while-a-project-is-read"));

    snapshotSaves.release();
    EXPECT_TRUE(shows(QStringLiteral("changedFile:app.txt")));
    EXPECT_TRUE(shows(shopCheckpoint));
    QObject::disconnect(window, nullptr, &frames, nullptr);
    EXPECT_FALSE(snapshotSaves.timedOut());
    EXPECT_TRUE(said.isEmpty()) << said.join(u'\n').toStdString();
    EXPECT_EQ(textOf(QStringLiteral("checkpointsEmpty")), QStringLiteral("<absent>"));
}

TEST_F(TaskScreenWindow, LongProjectNamesThatDifferOnlyAtTheEndStayApart)
{
    const QString first = QStringLiteral("payments-service-integration-tests-staging-eu-west-1");
    const QString second = QStringLiteral("payments-service-integration-tests-staging-eu-west-2");
    openProjectFolder(first);
    openProjectFolder(second);
    ASSERT_TRUE(shows(QStringLiteral("projectRow:") + first));
    ASSERT_TRUE(shows(QStringLiteral("projectRow:") + second));
    ASSERT_TRUE(shows(QStringLiteral("headerProject")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    // What a text item shows of `full` in its width, font and eliding.
    const auto shownAs = [](QQuickItem *text, const QString &full) {
        const QFontMetricsF metrics(text->property("font").value<QFont>());
        return metrics.elidedText(full, Qt::TextElideMode(text->property("elide").toInt()), text->width());
    };
    const auto titleOf = [](QQuickItem *row, const QString &name) -> QQuickItem * {
        std::function<QQuickItem *(QQuickItem *)> find = [&](QQuickItem *item) -> QQuickItem * {
            for (QQuickItem *child : item->childItems()) {
                if (child->isVisible() && child->inherits("QQuickText") && child->property("text").toString() == name)
                    return child;
                if (QQuickItem *found = find(child))
                    return found;
            }
            return nullptr;
        };
        return row ? find(row) : nullptr;
    };
    QQuickItem *firstTitle = titleOf(visibleNamed(QStringLiteral("projectRow:") + first), first);
    QQuickItem *secondTitle = titleOf(visibleNamed(QStringLiteral("projectRow:") + second), second);
    ASSERT_TRUE(firstTitle && secondTitle);
    ASSERT_TRUE(firstTitle->property("truncated").toBool()) << "the sidebar is wide enough for the whole name";
    EXPECT_NE(shownAs(firstTitle, first).toStdString(), shownAs(secondTitle, second).toStdString());

    QQuickItem *header = visibleNamed(QStringLiteral("headerProject"));
    ASSERT_EQ(header->property("text").toString(), second);
    ASSERT_TRUE(header->property("truncated").toBool()) << "the header is wide enough for the whole name";
    EXPECT_NE(shownAs(header, first).toStdString(), shownAs(header, second).toStdString());
}

TEST_F(TaskScreenWindow, ALongCommandIsReadInFullBeforeOneClickAllowsIt)
{
    // The agent asks to run a five-line command and waits for the answer.
    hostAsksToRun(QStringLiteral("make clean\nmake\nmake test\nmake install\nrm -rf /tmp/x"));
    openProjectFolder(QStringLiteral("alpha"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Install it");

    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("approvalCard:ap-1")) != nullptr; }));
    QQuickItem *allow = visibleNamed(QStringLiteral("approvalChoice:c-allow"));
    QQuickItem *deny = visibleNamed(QStringLiteral("approvalChoice:c-deny"));
    ASSERT_TRUE(allow && deny);
    EXPECT_FALSE(allow->isEnabled());
    EXPECT_TRUE(deny->isEnabled());
    EXPECT_EQ(visibleNamed(QStringLiteral("approvalTitle"))->property("text").toString(), QStringLiteral("Muse wants to run a command"));
    EXPECT_TRUE(visibleNamed(QStringLiteral("revealHint")));
    // The working line of a turn that has reported no step yet.
    QQuickItem *working = visibleNamed(QStringLiteral("workingLine"));
    ASSERT_TRUE(working);
    EXPECT_TRUE(working->property("text").toString().startsWith(QStringLiteral("Working…")));
    shoot(QStringLiteral("task-chat-approval-locked"));

    // Expand once: Allow unlocks, and stays unlocked after collapsing. Each
    // step looks its controls up again, and a click finds its control where
    // it is drawn.
    auto named = [&](const char *name) { return visibleNamed(QString::fromLatin1(name)); };
    auto allowEnabled = [&] { QQuickItem *a = named("approvalChoice:c-allow"); return a && a->isEnabled(); };
    EXPECT_EQ(textOf(QStringLiteral("showFullCommandButton")), QStringLiteral("Show full command (5 lines)"));
    clickNamed(QStringLiteral("showFullCommandButton"));
    ASSERT_TRUE(spinEventsUntil(allowEnabled));
    ASSERT_TRUE(named("showFullCommandButton"));
    EXPECT_EQ(named("showFullCommandButton")->property("text").toString(), QStringLiteral("Collapse"));
    EXPECT_FALSE(named("revealHint"));
    shoot(QStringLiteral("task-chat-approval-expanded"));
    clickNamed(QStringLiteral("showFullCommandButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("showFullCommandButton")) != QStringLiteral("Collapse"); }));
    EXPECT_TRUE(allowEnabled());

    // Two quick clicks send one decision; the card goes with the answer.
    clickNamed(QStringLiteral("approvalChoice:c-allow"));
    QPointer<QQuickItem> allowOnce = named("approvalChoice:c-allow");
    // The second press follows at once, as a double click's would: waiting
    // for a layout first gives a quick host time to answer and take the card
    // away, and then there is nothing left to press.
    if (allowOnce && allowOnce->isVisible())
        clickWhereItIs(allowOnce);
    ASSERT_TRUE(spinEventsUntil([&] { return model->pendingApprovals().isEmpty(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("RidirAravApprovals")); }));
    EXPECT_EQ(hostReceived(QStringLiteral("approval/decide")), 1);
}

// The same request, answered from the keyboard: the card keeps the focus
// where the person put it through its own changes and the chat's others.
TEST_F(TaskScreenWindow, AnApprovalIsReadAndAllowedFromTheKeyboardWithoutLosingItsPlace)
{
    hostAsksToRun(QStringLiteral("make clean\nmake\nmake test\nmake install\nrm -rf /tmp/x"));
    openProjectFolder(QStringLiteral("alpha"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Install it");
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("approvalCard:ap-1")) != nullptr; }));

    QQuickItem *expand = visibleNamed(QStringLiteral("showFullCommandButton"));
    QQuickItem *allow = visibleNamed(QStringLiteral("approvalChoice:c-allow"));
    ASSERT_TRUE(expand && allow);
    expand->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_EQ(window->activeFocusItem(), expand);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("showFullCommandButton")) == QStringLiteral("Collapse"); }));
    // The same button, still focused, and the same Allow, now unlocked.
    EXPECT_EQ(window->activeFocusItem(), expand);
    EXPECT_EQ(visibleNamed(QStringLiteral("approvalChoice:c-allow")), allow);
    ASSERT_TRUE(spinEventsUntil([&] { return allow->isEnabled(); }));

    // Another change of the chat comes in meanwhile.
    model->setChatNotice(QStringLiteral("A notice of the host"));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    EXPECT_EQ(window->activeFocusItem(), expand);

    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("showFullCommandButton")) != QStringLiteral("Collapse"); }));
    EXPECT_EQ(window->activeFocusItem(), expand);
    QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == allow; }))
        << focusedName().toStdString();
    shoot(QStringLiteral("task-chat-approval-keyboard"));
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return model->pendingApprovals().isEmpty(); }));
    EXPECT_EQ(hostReceived(QStringLiteral("approval/decide")), 1);
    // The card goes with the answer; the typing goes on in the composer.
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == visibleNamed(QStringLiteral("draftField")); }))
        << focusedName().toStdString();
}

// The keyed card's buttons show Ctrl+Shift+A and Ctrl+Shift+D; the keys answer the request
// as those buttons would, and Allow only once it may be allowed.
TEST_F(TaskScreenWindow, CtrlShiftAAllowsTheKeyedApprovalOnceItsCommandIsShown)
{
    hostAsksToRun(QStringLiteral("make clean\nmake\nmake test\nmake install\nrm -rf /tmp/x"));
    openProjectFolder(QStringLiteral("alpha"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Install it");
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("approvalCard:ap-1")) != nullptr; }));

    // Folded, the command locks Allow: the key sends nothing.
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(model->decidingApprovalIds().isEmpty());
    clickNamed(QStringLiteral("showFullCommandButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("showFullCommandButton")) == QStringLiteral("Collapse"); }));
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);

    ASSERT_TRUE(spinEventsUntil([&] { return model->pendingApprovals().isEmpty(); }));
    const std::vector<Json> decided = hostRequests(QStringLiteral("approval/decide"));
    ASSERT_EQ(decided.size(), 1u);
    EXPECT_EQ(decided.front().value("choiceId", std::string()), "c-allow");
}

TEST_F(TaskScreenWindow, CtrlShiftDDeniesTheKeyedApproval)
{
    hostAsksToRun(QStringLiteral("make test"));
    openProjectFolder(QStringLiteral("alpha"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Test it");
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("approvalCard:ap-1")) != nullptr; }));

    QTest::keyClick(window, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);

    ASSERT_TRUE(spinEventsUntil([&] { return model->pendingApprovals().isEmpty(); }));
    const std::vector<Json> decided = hostRequests(QStringLiteral("approval/decide"));
    ASSERT_EQ(decided.size(), 1u);
    EXPECT_EQ(decided.front().value("choiceId", std::string()), "c-deny");
}

// The agent asks which branch to use; its question card is answered from
// the keyboard alone.
static QByteArray hostAsksWhichBranch()
{
    return QByteArrayLiteral(R"({
      "on": { "turn/start": { "after": [
        { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
        { "request": "userInput/request", "id": 70, "params": {
            "userInputId": "q-1", "sessionId": "${params.sessionId}", "turnId": "${turnId}",
            "questions": [ { "id": "branch", "header": "Branch", "question": "Which branch?",
                             "options": [ { "label": "main" }, { "label": "next" } ] } ] } } ] },
        "userInput/answer": { "after": [ %1 ] },
        "userInput/cancel": { "after": [ %1 ] } }
    })").replace("%1", R"({ "notify": "turn/completed", "params": { "sessionId": "${params.sessionId}",
        "turnId": "${lastTurnId}", "terminal": "completed", "durationMs": 900 } })");
}

// Clarify… and Back each hide the button just pressed: the keyboard goes on
// to what took its place, not into the message field, where the words meant
// for the agent's question would steer the turn instead.
TEST_F(TaskScreenWindow, ClarifyAndBackKeepTheKeyboardOnTheQuestionCard)
{
    writeFile(musePath() + QStringLiteral(".scenario"), hostAsksWhichBranch());
    openProjectFolder(QStringLiteral("alpha"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Go on");
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("userInputClarifyButton")) != nullptr; }));

    visibleNamed(QStringLiteral("userInputClarifyButton"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("userInputClarification")) != nullptr; }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    EXPECT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("userInputClarification"); }))
            << focusedName().toStdString();
    typeText(QStringLiteral("either"));
    EXPECT_EQ(textOf(QStringLiteral("userInputClarification")), QStringLiteral("either"));
    EXPECT_EQ(textOf(QStringLiteral("draftField")), QString());

    visibleNamed(QStringLiteral("userInputBackButton"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("userInputClarifyButton")) != nullptr; }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    EXPECT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("userInputClarifyButton"); }))
            << focusedName().toStdString();
}

// Once the card is answered or cancelled it goes, and the keyboard goes back
// to the message field, as after an approval card's choice.
TEST_F(TaskScreenWindow, AnsweringOrCancellingTheQuestionCardGivesTheKeyboardToTheMessageField)
{
    writeFile(musePath() + QStringLiteral(".scenario"), hostAsksWhichBranch());
    const std::pair<const char *, const char *> runs[] = { { "alpha", "userInputAnswerButton" },
                                                           { "beta", "userInputCancelButton" } };
    for (const auto &[project, button] : runs) {
        SCOPED_TRACE(button);
        openProjectFolder(QString::fromLatin1(project));
        ASSERT_NO_FATAL_FAILURE(connectHost());
        typeAndSend("Go on");
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("userInputOption-branch-0")) != nullptr; }));
        visibleNamed(QStringLiteral("userInputOption-branch-0"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Space);
        visibleNamed(QString::fromLatin1(button))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Space);

        ASSERT_TRUE(spinEventsUntil([&] { return model->pendingUserInputs().isEmpty(); }));
        ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("UserInputCard-q-1")); }));
        EXPECT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("draftField"); }))
                << focusedName().toStdString();
    }
}

// The person who just sent the message is still typing in the composer
// when the request comes: the card's keys answer it from there too.
TEST_F(TaskScreenWindow, CtrlShiftAAllowsTheKeyedApprovalWhileTheComposerHasTheFocus)
{
    hostAsksToRun(QStringLiteral("make test"));
    openProjectFolder(QStringLiteral("alpha"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Test it");
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("approvalCard:ap-1")) != nullptr; }));
    QQuickItem *draft = visibleNamed(QStringLiteral("draftField"));
    ASSERT_TRUE(draft);
    draft->forceActiveFocus();
    typeText(QStringLiteral("and then"));
    ASSERT_EQ(window->activeFocusItem(), draft);

    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);

    ASSERT_TRUE(spinEventsUntil([&] { return model->pendingApprovals().isEmpty(); }));
    const std::vector<Json> decided = hostRequests(QStringLiteral("approval/decide"));
    ASSERT_EQ(decided.size(), 1u);
    EXPECT_EQ(decided.front().value("choiceId", std::string()), "c-allow");
    // The key answered the card and left the draft as it was.
    EXPECT_EQ(textOf(QStringLiteral("draftField")), QStringLiteral("and then"));
}

TEST_F(TaskScreenWindow, AQuestionOfAnotherChatIsARowThatOpensItsChat)
{
    openProjectFolder(QStringLiteral("beta"));
    const Uuid first = QCoro::waitFor(model->newChat(CommandOrigin::Sidebar, Uuid::create())).id;
    const ProjectID project = model->selected()->id;
    const Uuid second = QCoro::waitFor(model->newChat(CommandOrigin::Sidebar, Uuid::create())).id;
    ASSERT_TRUE(spinEventsUntil([&] { return model->activeChatID() == second; }));

    // The question belongs to the live turn of the first chat.
    model->setLiveTurnId(QStringLiteral("turn-9"));
    model->setLiveTurnOrigin(TaskIdentity{ project, first, QStringLiteral("session-x") });
    UserInputPrompt prompt;
    prompt.userInputId = QStringLiteral("q-1");
    prompt.sessionId = QStringLiteral("session-x");
    model->setPendingUserInputs({ prompt });
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("userInputRow:q-1")) != nullptr; }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("UserInputCard-q-1")));
    EXPECT_FALSE(visibleNamed(QStringLiteral("pendingRow")));
    shoot(QStringLiteral("task-chat-question-elsewhere"));

    QQuickItem *row = visibleNamed(QStringLiteral("userInputRow:q-1"));
    QQuickItem *open = nullptr;
    for (QQuickItem *item : allItems())
        if (item->objectName() == QStringLiteral("openWaitingChatButton") && item->isVisible() && row->isAncestorOf(item))
            open = item;
    click(open);
    ASSERT_TRUE(spinEventsUntil([&] { return model->activeChatID() == first; }));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("UserInputCard-q-1")) != nullptr; }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("userInputRow:q-1")));
    EXPECT_TRUE(visibleNamed(QStringLiteral("pendingRow")));
}

TEST_F(TaskScreenWindow, AnEmptyChatGreetsWithTheMarkAndAStarterCardFillsTheComposer)
{
    openProjectFolder(QStringLiteral("theta"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("chatGreeting")) != nullptr; }));
    EXPECT_EQ(visibleNamed(QStringLiteral("chatGreeting"))->property("text").toString(),
              QStringLiteral("What should we build today in theta?"));
    EXPECT_TRUE(visibleNamed(QStringLiteral("vudavMark")));

    const auto starterCards = [&] {
        QList<QQuickItem *> cards;
        for (QQuickItem *item : allItems())
            if (item->isVisible() && item->objectName().startsWith(QStringLiteral("starterCard:")))
                cards << item;
        return cards;
    };
    // With the agent at hand the three cards are ready and nothing warns under them.
    ASSERT_EQ(starterCards().size(), 3);
    EXPECT_FALSE(visibleNamed(QStringLiteral("starterCardsBlocked")));
    shoot(QStringLiteral("task-chat-empty"));
    QQuickItem *first = starterCards().value(0);
    ASSERT_TRUE(first && first->isEnabled());
    const QString prompt = first->property("modelData").toMap().value(QStringLiteral("prompt")).toString();
    ASSERT_FALSE(prompt.isEmpty());
    click(first);
    // The prompt goes into the empty composer; nothing is sent.
    ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == prompt; })) << model->composerDraft().toStdString();
    EXPECT_EQ(hostReceived(QStringLiteral("turn/start")), 0);
}

// A save that failed is said above the chat, inside its margins, until a
// save succeeds.
// A new chat's notice sits under its greeting and starter cards. In a window
// too short for all of them, when the composer grows (here by its notice of a
// turn running in another chat), the notice is still whole above it.
TEST_F(TaskScreenWindow, AnEmptyChatsNoticeStaysInSightWhenTheComposerGrows)
{
    openProjectFolder(QStringLiteral("kappa"));
    const Uuid other = QCoro::waitFor(model->newChat(CommandOrigin::Sidebar, Uuid::create())).id;
    const Uuid fresh = QCoro::waitFor(model->newChat(CommandOrigin::Sidebar, Uuid::create())).id;
    ASSERT_TRUE(spinEventsUntil([&] { return model->activeChatID() == fresh; }));
    window->resize(1000, 600);
    model->setChatNotice(QStringLiteral("muse 1.0.0 is older than the supported window \u2014 turns run but may break; "
                                        "update strongly recommended."));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("chatNotice")) != nullptr; }));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("starterCards")) != nullptr; }));
    QQuickItem *transcript = visibleNamed(QStringLiteral("chatTranscript"));
    ASSERT_TRUE(transcript);
    const auto noticeInSight = [&] {
        QQuickItem *notice = visibleNamed(QStringLiteral("chatNotice"));
        const QRectF at = notice->mapRectToItem(transcript, QRectF(0, 0, notice->width(), notice->height()));
        return at.top() >= 0 && at.bottom() <= transcript->height();
    };
    EXPECT_TRUE(spinEventsUntil(noticeInSight));
    const qreal before = transcript->height();

    model->setLiveTurnId(QStringLiteral("turn-elsewhere"));
    model->setLiveTurnOrigin(TaskIdentity{ model->selected()->id, other, QStringLiteral("session-e") });
    ASSERT_TRUE(spinEventsUntil([&] { return transcript->height() < before; }));
    shoot(QStringLiteral("task-empty-chat-notice-running-elsewhere"));
    EXPECT_TRUE(spinEventsUntil(noticeInSight)) << "transcript " << transcript->height();
}

// A new chat opened from a long one: the rows under the transcript (here the
// chat's notice) follow the greeting and starter cards, not the length of the
// chat left behind.
TEST_F(TaskScreenWindow, ANewChatOpenedFromALongOneShowsItsNoticeUnderItsGreeting)
{
    openProjectFolder(QStringLiteral("kappa"));
    const Uuid longChat = QCoro::waitFor(model->newChat(CommandOrigin::Sidebar, Uuid::create())).id;
    ASSERT_TRUE(spinEventsUntil([&] { return model->activeChatID() == longChat; }));
    for (int i = 1; i <= 30; ++i) {
        model->conversationStore()->appendToThread(longChat, ChatMessage::Role::User, QStringLiteral("question %1").arg(i));
        model->conversationStore()->appendToThread(longChat, ChatMessage::Role::Assistant,
                                                   QStringLiteral("answer %1\n\nwith a second paragraph").arg(i));
    }
    model->refreshChat();
    model->setChatNotice(QStringLiteral("muse 1.0.0 is older than the supported window \u2014 turns run but may break; "
                                        "update strongly recommended."));
    // At the end of the long chat, under its last reply.
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("chatNotice")) != nullptr; }));

    const Uuid fresh = QCoro::waitFor(model->newChat(CommandOrigin::Sidebar, Uuid::create())).id;
    ASSERT_TRUE(spinEventsUntil([&] { return model->activeChatID() == fresh; }));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("starterCards")) != nullptr; }));
    QQuickItem *transcript = visibleNamed(QStringLiteral("chatTranscript"));
    ASSERT_TRUE(transcript);
    const auto noticeUnderTheCards = [&] {
        QQuickItem *notice = visibleNamed(QStringLiteral("chatNotice"));
        QQuickItem *cards = visibleNamed(QStringLiteral("starterCards"));
        if (!notice || !cards)
            return false;
        const QRectF at = notice->mapRectToItem(transcript, QRectF(0, 0, notice->width(), notice->height()));
        const QRectF under = cards->mapRectToItem(transcript, QRectF(0, 0, cards->width(), cards->height()));
        return at.top() >= under.bottom() && at.bottom() <= transcript->height();
    };
    EXPECT_TRUE(spinEventsUntil(noticeUnderTheCards));
    shoot(QStringLiteral("task-new-chat-from-a-long-one"));
}

// Send and Stop show their symbols with their titles, and Stop its help;
// Send becomes Steer while the chat's own turn runs.
TEST_F(TaskScreenWindow, TheComposersSendAndStopButtonsShowTheirSymbols)
{
    openProjectFolder(QStringLiteral("lambda"));
    const Uuid chat = QCoro::waitFor(model->newChat(CommandOrigin::Sidebar, Uuid::create())).id;
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("sendButton")) != nullptr; }));
    EXPECT_EQ(symbolOf(QStringLiteral("sendButton")), QStringLiteral("arrow.up"));
    EXPECT_FALSE(visibleNamed(QStringLiteral("stopButton")));

    model->setLiveTurnId(QStringLiteral("turn-here"));
    model->setLiveTurnOrigin(TaskIdentity{ model->selected()->id, chat, QStringLiteral("session-h") });
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("stopButton")) != nullptr; }));
    EXPECT_EQ(symbolOf(QStringLiteral("stopButton")), QStringLiteral("stop.fill"));
    // Its help names the window's stop-turn key.
    QObject *stopHelp = visibleNamed(QStringLiteral("stopButton"))
                                ->findChild<QObject *>(QStringLiteral("vudavToolTip"), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(stopHelp);
    EXPECT_EQ(stopHelp->property("text").toString(), QStringLiteral("Stop the running turn (Ctrl+Shift+.)"));
    EXPECT_EQ(textOf(QStringLiteral("sendButton")), QStringLiteral("Steer"));
    EXPECT_EQ(symbolOf(QStringLiteral("sendButton")), QStringLiteral("arrow.up"));
    shoot(QStringLiteral("task-composer-send-and-stop"));
    model->setLiveTurnOrigin(std::nullopt);
    model->setLiveTurnId(std::nullopt);
}

// A task checkout removed while its turn runs: the composer takes no more
// messages, yet its Stop still reaches the turn, which would otherwise run on
// with nothing in the window able to end it.
TEST_F(TaskScreenWindow, AFolderGoneUnderARunningTurnLeavesItsStopWorking)
{
    writeFile(musePath() + QStringLiteral(".scenario"), QByteArrayLiteral(R"({
      "on": { "turn/start": { "after": [
        { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } } ] } }
    })"));
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("checkout")));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    shell.setSelectionRaw(QStringLiteral("projects"));
    ASSERT_TRUE(shows(QStringLiteral("draftField")));
    QQuickItem *draft = visibleNamed(QStringLiteral("draftField"));
    click(draft);
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(window, draft, QStringLiteral("Rework the parser"), options.waitMs));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return model->selectedChatHasLiveTurn(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("stopButton")) != nullptr; }));

    // The person looks at another project while the checkout goes, then comes back to it.
    const ProjectRecord checkout = *model->selected();
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("elsewhere")));
    ASSERT_TRUE(QDir(checkout.canonicalRoot).removeRecursively());
    QCoro::waitFor(model->select(checkout.id, CommandOrigin::Sidebar, Uuid::create()));
    shell.setSelectionRaw(QStringLiteral("projects"));
    ASSERT_TRUE(spinEventsUntil([&] {
        draft = visibleNamed(QStringLiteral("draftField"));
        return draft && !draft->isEnabled() && model->selectedChatHasLiveTurn();
    })) << "the folder gone is seen";
    QQuickItem *send = visibleNamed(QStringLiteral("sendButton"));
    ASSERT_TRUE(send);
    EXPECT_FALSE(send->isEnabled());
    QQuickItem *stop = visibleNamed(QStringLiteral("stopButton"));
    ASSERT_TRUE(stop);
    EXPECT_TRUE(stop->isEnabled());
    click(stop);
    EXPECT_TRUE(spinEventsUntil([&] { return hostReceived(QStringLiteral("turn/interrupt")) == 1; }));
}

// "Tuesday's fix" of "alpha" remembered open, its history read at launch.
class RememberedChatWindow : public CorvelWindowFixture
{
protected:
    RememberedChatWindow()
        : CorvelWindowFixture([] {
            WindowFixtureOptions options(QStringLiteral("corvel-remembered-chat-"));
            options.beforeModel = [](CorvelWindowFixture &fixture) {
                writeFile(fixture.base + QStringLiteral("/data/conversations.json"),
                          conversation_detail::encodeState(tuesdaysFix(fixture)));
            };
            return options;
        }())
    {
    }

    // The chat on screen, its folder there and said to be there.
    void showChat()
    {
        ASSERT_TRUE(shows(QStringLiteral("draftField")));
        ASSERT_TRUE(spinEventsUntil([&] { return transcriptTexts().contains(QStringLiteral("fix the login test")); }));
        ASSERT_EQ(visibleNamed(QStringLiteral("missingFolderBanner")), nullptr);
        ASSERT_EQ(visibleNamed(QStringLiteral("projectFolderMissingMark")), nullptr);
    }
    QString root() const { return base + QStringLiteral("/work/alpha"); }
    QString away() const { return base + QStringLiteral("/work/alpha-away"); }
    bool folderSaidMissing()
    {
        QQuickItem *draft = visibleNamed(QStringLiteral("draftField"));
        return visibleNamed(QStringLiteral("missingFolderBanner")) && visibleNamed(QStringLiteral("projectFolderMissingMark"))
               && draft && !draft->isEnabled();
    }
    bool folderSaidThere()
    {
        QQuickItem *draft = visibleNamed(QStringLiteral("draftField"));
        return !visibleNamed(QStringLiteral("missingFolderBanner")) && !visibleNamed(QStringLiteral("projectFolderMissingMark"))
               && draft && draft->isEnabled();
    }
};

// The folder moved away outside Corvel under the open chat: the first key
// typed greys the composer out, and the window says why at once, above the
// chat and on the project's row, not only once the project is picked again.
TEST_F(RememberedChatWindow, AFolderMovedAwayIsSaidAsTheComposerStopsTakingText)
{
    ASSERT_NO_FATAL_FAILURE(showChat());
    QQuickItem *draft = visibleNamed(QStringLiteral("draftField"));
    click(draft);
    ASSERT_TRUE(spinEventsUntil([&] { return draft->hasActiveFocus(); }));
    ASSERT_TRUE(QDir().rename(root(), away()));

    QTest::keyClick(window, Qt::Key_H);
    EXPECT_TRUE(spinEventsUntil([&] { return folderSaidMissing(); }));
}

// The folder moved away, or put back, from a file manager while the person
// was in another window: coming back to Corvel finds it as it now is.
TEST_F(RememberedChatWindow, ComingBackToTheWindowFindsTheProjectFolderAsItNowIs)
{
    ASSERT_NO_FATAL_FAILURE(showChat());
    const auto comeBack = [] {
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    };

    ASSERT_TRUE(QDir().rename(root(), away()));
    comeBack();
    EXPECT_TRUE(spinEventsUntil([&] { return folderSaidMissing(); }));

    ASSERT_TRUE(QDir().rename(away(), root()));
    comeBack();
    EXPECT_TRUE(spinEventsUntil([&] { return folderSaidThere(); }));
}

// The same chat remembered open, its project's folder moved away while
// Corvel was closed.
class RememberedChatFolderGoneWindow : public CorvelWindowFixture
{
protected:
    RememberedChatFolderGoneWindow()
        : CorvelWindowFixture([] {
            WindowFixtureOptions options(QStringLiteral("corvel-remembered-gone-"));
            options.beforeModel = [](CorvelWindowFixture &fixture) {
                writeFile(fixture.base + QStringLiteral("/data/conversations.json"),
                          conversation_detail::encodeState(tuesdaysFix(fixture)));
                ASSERT_TRUE(QDir().rename(fixture.base + QStringLiteral("/work/alpha"),
                                          fixture.base + QStringLiteral("/work/alpha-away")));
            };
            return options;
        }())
    {
    }
};

// The window opens on that chat with its message field off: the keyboard
// waits on the banner's Locate…, where Tab and Space go on from.
TEST_F(RememberedChatFolderGoneWindow, TheKeyboardWaitsOnLocateAsTheWindowOpens)
{
    ASSERT_TRUE(shows(QStringLiteral("missingFolderBanner")));
    ASSERT_TRUE(spinEventsUntil([&] { return transcriptTexts().contains(QStringLiteral("fix the login test")); }));
    EXPECT_TRUE(spinEventsUntil([&] {
        QQuickItem *focused = window->activeFocusItem();
        return focusedName() == QStringLiteral("locateFolder") && focused->isVisible() && focused->isEnabled();
    })) << focusedName().toStdString();
}

TEST_F(TaskScreenWindow, AFailedSaveIsSaidAboveTheChatWithinItsMargins)
{
    openProjectFolder(QStringLiteral("iota"));
    ASSERT_TRUE(shows(QStringLiteral("chatNotices")));
    EXPECT_TRUE(objectsNamed(QStringLiteral("persistenceErrorLine")).isEmpty()) << "made only while there is one";
    model->persist(QStringLiteral("Chat history save"), [] { throw Error(QStringLiteral("Disk full.")); });
    ASSERT_TRUE(shows(QStringLiteral("persistenceErrorLine")));
    QQuickItem *line = visibleNamed(QStringLiteral("persistenceErrorLine"));
    QQuickItem *notices = visibleNamed(QStringLiteral("chatNotices"));
    ASSERT_TRUE(line && notices);
    EXPECT_TRUE(line->property("text").toString().startsWith(QStringLiteral("Chat history save failed: Disk full")))
            << line->property("text").toString().toStdString();
    const QRectF inNotices = line->mapRectToItem(notices, QRectF(0, 0, line->width(), line->height()));
    EXPECT_EQ(inNotices.left(), 16);
    EXPECT_EQ(inNotices.right(), notices->width() - 16);

    model->persist(QStringLiteral("Chat history save"), [] {});
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("persistenceErrorLine")); }));
}

// The user's words sit in a bubble on the trailing side with "You · time"
// under it. A word or two makes a bubble narrower than that caption; both
// still end at the chat's right margin, and a longer bubble starts the caption
// at its own leading edge.
TEST_F(TaskScreenWindow, AUsersBubbleAndItsCaptionEndAtTheChatsMarginWhateverTheMessagesLength)
{
    openProjectFolder(QStringLiteral("bubbles"));
    QQuickItem *transcript = visibleNamed(QStringLiteral("chatTranscript"));
    ASSERT_TRUE(transcript);
    for (const char *text : {"ok", "A message long enough that its bubble is far wider than the caption under it"}) {
        SCOPED_TRACE(text);
        const auto rows = [&] { return objectsNamed(QStringLiteral("userMessageRow")); };
        const qsizetype before = rows().size();
        ASSERT_NO_FATAL_FAILURE(typeAndSend(text));
        ASSERT_TRUE(spinEventsUntil([&] { return rows().size() == before + 1; }));
        QQuickItem *row = nullptr;
        for (QObject *object : rows()) {
            auto *item = qobject_cast<QQuickItem *>(object);
            QQuickItem *words = item ? item->findChild<QQuickItem *>(QStringLiteral("chatMessage")) : nullptr;
            if (words && words->property("text").toString() == QLatin1String(text))
                row = item;
        }
        ASSERT_TRUE(row);
        const auto inTranscript = [&](const char *name) {
            auto *item = row->findChild<QQuickItem *>(QLatin1String(name));
            return item ? item->mapRectToItem(transcript, QRectF(0, 0, item->width(), item->height())) : QRectF();
        };
        // Laid out at the next polish.
        spinEventsUntil([&] { return inTranscript("userMessageBubble").right() == transcript->width() - 16; }, 2000);
        const QRectF bubble = inTranscript("userMessageBubble");
        const QRectF caption = inTranscript("userMessageCaption");
        ASSERT_FALSE(bubble.isNull() || caption.isNull());
        EXPECT_EQ(bubble.right(), transcript->width() - 16);
        EXPECT_LE(caption.right(), transcript->width() - 16) << "the caption reaches past the margin";
        EXPECT_GT(caption.width(), 0);
        if (bubble.width() >= caption.width())
            EXPECT_EQ(caption.left(), bubble.left());
        else
            EXPECT_EQ(caption.right(), bubble.right()) << "a caption wider than its bubble ends where the bubble ends";
    }
}

// At the size of a laptop's window the terminal strip, opened with its
// shortcut, caps its panel; the command field still shows whole inside it.
TEST_F(TaskScreenWindow, TheTerminalStripOpenedByItsShortcutShowsItsCommandFieldWhole)
{
    window->resize(1440, 800);
    ASSERT_TRUE(spinEventsUntil([&] { return window->contentItem()->height() == 800; }));
    openProjectFolder(QStringLiteral("strip"));
    ASSERT_TRUE(shows(QStringLiteral("terminalStripButton")));
    QTest::keyClick(window, Qt::Key_QuoteLeft, Qt::ControlModifier);
    ASSERT_TRUE(shows(QStringLiteral("terminalCommandField")));
    QQuickItem *strip = visibleNamed(QStringLiteral("terminalStrip"));
    QQuickItem *field = visibleNamed(QStringLiteral("terminalCommandField"));
    ASSERT_TRUE(strip && field);
    const auto sceneRect = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    // The layout settles at its next polish.
    spinEventsUntil([&] { return sceneRect(field).bottom() <= sceneRect(strip).bottom() + 0.5; }, 3000);
    EXPECT_LE(sceneRect(field).bottom(), sceneRect(strip).bottom() + 0.5)
            << "field ends at " << sceneRect(field).bottom() << ", the strip at " << sceneRect(strip).bottom();
    EXPECT_LE(sceneRect(strip).bottom(), window->height() + 0.5);
    shoot(QStringLiteral("task-terminal-strip"));
}

// The panel is made when the strip first opens; folding it keeps what the
// command field holds, as a shell window kept out of sight would. The
// shortcut takes the typing with it: into the command field as the panel
// opens, back to the message field as it folds.
TEST_F(TaskScreenWindow, AFoldedTerminalPanelKeepsTheCommandHalfTyped)
{
    openProjectFolder(QStringLiteral("fold"));
    ASSERT_TRUE(shows(QStringLiteral("terminalStripButton")));
    EXPECT_EQ(window->findChild<QQuickItem *>(QStringLiteral("terminalPanel")), nullptr);
    QTest::keyClick(window, Qt::Key_QuoteLeft, Qt::ControlModifier);
    ASSERT_TRUE(shows(QStringLiteral("terminalCommandField")));
    typeText(QStringLiteral("echo hal"));
    EXPECT_EQ(textOf(QStringLiteral("terminalCommandField")), QStringLiteral("echo hal"));

    QTest::keyClick(window, Qt::Key_QuoteLeft, Qt::ControlModifier);
    ASSERT_TRUE(shows(QStringLiteral("terminalStripButton")));
    EXPECT_FALSE(visibleNamed(QStringLiteral("terminalCommandField")));
    typeText(QStringLiteral("and then"));
    EXPECT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("and then"); }))
            << "draft: " << model->composerDraft().toStdString();

    QTest::keyClick(window, Qt::Key_QuoteLeft, Qt::ControlModifier);
    ASSERT_TRUE(shows(QStringLiteral("terminalCommandField")));
    EXPECT_EQ(textOf(QStringLiteral("terminalCommandField")), QStringLiteral("echo hal"));
    EXPECT_EQ(window->activeFocusItem(), visibleNamed(QStringLiteral("terminalCommandField")));
}

// A command half typed belongs to the project's own shell: Enter in another
// project must not run it in that project's folder. It waits with its shell.
TEST_F(TaskScreenWindow, ACommandHalfTypedStaysWithTheProjectsShell)
{
    openProjectFolder(QStringLiteral("first"));
    ASSERT_TRUE(model->selected());
    const ProjectID first = model->selected()->id;
    QTest::keyClick(window, Qt::Key_QuoteLeft, Qt::ControlModifier);
    ASSERT_TRUE(shows(QStringLiteral("terminalCommandField")));
    typeText(QStringLiteral("rm -rf buil"));

    openProjectFolder(QStringLiteral("second"));
    ASSERT_TRUE(model->selected() && model->selected()->id != first);
    // Each project keeps its own strip open or folded.
    EXPECT_FALSE(visibleNamed(QStringLiteral("terminalCommandField")));
    QTest::keyClick(window, Qt::Key_QuoteLeft, Qt::ControlModifier);
    ASSERT_TRUE(shows(QStringLiteral("terminalCommandField")));
    EXPECT_EQ(textOf(QStringLiteral("terminalCommandField")), QString());

    QCoro::waitFor(model->select(first, CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_TRUE(shows(QStringLiteral("terminalCommandField")));
    EXPECT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("terminalCommandField")) == QStringLiteral("rm -rf buil"); }))
            << textOf(QStringLiteral("terminalCommandField")).toStdString();
}

// Opening the strip starts the project's shell, also after the user closed
// it: the strip then shows a new session, which must start too.
TEST_F(TaskScreenWindow, TheTerminalStripStartsItsShellEachTimeItOpensAlsoAfterClose)
{
    openProjectFolder(QStringLiteral("shell"));
    ASSERT_TRUE(shows(QStringLiteral("terminalStripButton")));
    const auto lines = [&] { return terminalLines(*this); };
    // A closed shell stays on show until it is reaped; then a new one takes its place.
    const auto runsACommand = [&](const char *word) {
        const auto freshShell = [&] {
            const QString all = lines().join('\n');
            return all.contains(QStringLiteral("Shell started in")) && !all.contains(QStringLiteral("first-42"));
        };
        if (!spinEventsUntil(freshShell, 10000)) {
            ADD_FAILURE() << "the shell did not start; lines: " << lines().join(" | ").toStdString();
            return;
        }
        typeInto(QStringLiteral("terminalCommandField"), QStringLiteral("echo %1-$((40+2))").arg(QLatin1String(word)));
        QTest::keyClick(window, Qt::Key_Return);
        const QString answer = QStringLiteral("%1-42").arg(QLatin1String(word));
        EXPECT_TRUE(spinEventsUntil([&] { return lines().contains(answer); }, 10000))
                << "lines: " << lines().join(" | ").toStdString();
    };

    QTest::keyClick(window, Qt::Key_QuoteLeft, Qt::ControlModifier);
    ASSERT_TRUE(shows(QStringLiteral("terminalCommandField")));
    runsACommand("first");

    clickNamed(QStringLiteral("terminalCloseButton"));
    ASSERT_TRUE(shows(QStringLiteral("terminalStripButton")));
    QTest::keyClick(window, Qt::Key_QuoteLeft, Qt::ControlModifier);
    ASSERT_TRUE(shows(QStringLiteral("terminalCommandField")));
    runsACommand("again");
}

// The strip asks for a shell each time the screen comes back: while the
// project's folder is gone it says once why there is none, and once the
// folder is back the next return starts it.
TEST_F(TaskScreenWindow, AShellKeptFromStartingByAGoneFolderSaysWhyOnceAndStartsWhenItIsBack)
{
    openProjectFolder(QStringLiteral("shell"));
    ASSERT_TRUE(shows(QStringLiteral("terminalStripButton")));
    const ProjectRecord project = *model->selected();
    const QString away = project.canonicalRoot + QStringLiteral("-away");
    ASSERT_TRUE(QDir().rename(project.canonicalRoot, away));
    const auto lines = [&] { return terminalLines(*this); };
    const QString failure = u"Shell failed to start: This project's folder is missing ("_qs + project.canonicalRoot
                            + u"). Locate it, or remove the project from Corvel."_qs;
    QTest::keyClick(window, Qt::Key_QuoteLeft, Qt::ControlModifier);
    ASSERT_TRUE(spinEventsUntil([&] { return lines().contains(failure); }, 10000)) << lines().join(" | ").toStdString();
    const auto comeBack = [&] {
        QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier);
        ASSERT_TRUE(spinEventsUntil([&] {
            return shell.selectionRaw() == u"home"_qs && visibleNamed(QStringLiteral("terminalLines")) == nullptr;
        }));
        QTest::keyClick(window, Qt::Key_2, Qt::ControlModifier);
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("terminalLines")) != nullptr; }));
    };
    for (int times = 0; times < 3; ++times)
        ASSERT_NO_FATAL_FAILURE(comeBack());

    ASSERT_TRUE(QDir().rename(away, project.canonicalRoot));
    ASSERT_NO_FATAL_FAILURE(comeBack());
    const QString started = u"Shell started in "_qs + project.canonicalRoot;
    ASSERT_TRUE(spinEventsUntil([&] { return lines().contains(started); }, 10000)) << lines().join(" | ").toStdString();
    EXPECT_EQ(lines().count(failure), 1) << lines().join(" | ").toStdString();
}

// Items made by hand under Corvel's service in the keyring: two under one
// name, in two collections, and then one whose value is no text. The
// terminal shows each of their values as the reference, and none of them
// holds its output back.
TEST_F(TaskScreenWindow, TheTerminalHidesEveryValueOfKeyringItemsMadeByHand)
{
    const KeyringItemsByHand twoUnderOneName(KeychainSecretStore::service, { { QStringLiteral("p1"), QStringLiteral("abcdWXYZ1234"), {} },
                                               { QStringLiteral("p1"), QStringLiteral("abcdQQQQ5678"), QStringLiteral("session") } });
    ASSERT_TRUE(twoUnderOneName.seeded());
    // Values the application may have read before the items were made.
    model->invalidateSecretValues();
    ASSERT_NO_FATAL_FAILURE(openStartedShell());
    const auto lines = [&] { return terminalLines(*this); };
    const auto lineStarting = [&](const QString &start) {
        for (const QString &line : lines())
            if (line.startsWith(start))
                return line;
        return QString();
    };
    // The values are put together by the shell, so the command line holds neither.
    typeInto(QStringLiteral("terminalCommandField"), QStringLiteral("a=abcd; echo \"P1=${a}WXYZ1234 P2=${a}QQQQ5678\""));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return !lineStarting(QStringLiteral("P1=")).isEmpty(); }, 10000))
            << lines().join(" | ").toStdString();
    EXPECT_EQ(lineStarting(QStringLiteral("P1=")).toStdString(), "P1=secret://p1 P2=secret://p1");

    const KeyringItemsByHand noText(KeychainSecretStore::service, { { QStringLiteral("raw"), QStringLiteral("\\377\\376zz-not-utf8"), {} } });
    ASSERT_TRUE(noText.seeded());
    model->invalidateSecretValues();
    typeInto(QStringLiteral("terminalCommandField"),
             QStringLiteral("printf '%s\\377\\376zz-not-%s\\n' 'bytes: ' utf8; echo \"P3=${a}QQQQ5678\""));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return !lineStarting(QStringLiteral("P3=")).isEmpty(); }, 10000))
            << lines().join(" | ").toStdString();
    EXPECT_EQ(lineStarting(QStringLiteral("bytes:")).toStdString(), "bytes: secret://raw");
    EXPECT_EQ(lineStarting(QStringLiteral("P3=")).toStdString(), "P3=secret://p1");
}

// A progress meter redrawn over itself with carriage returns, as curl's is
// on a pipe, shows its last state on one line, as a terminal would show
// it, not one line for every redraw.
TEST_F(TaskScreenWindow, AProgressMeterRedrawnWithCarriageReturnsShowsItsLastState)
{
    ASSERT_NO_FATAL_FAILURE(openStartedShell());
    const auto lines = [&] { return terminalLines(*this); };
    typeInto(QStringLiteral("terminalCommandField"),
             QStringLiteral("printf 'fetched   7%%\\rfetched  64%%\\rfetched 100%%\\n'"));
    QTest::keyClick(window, Qt::Key_Return);
    const auto meter = [&] {
        const QStringList shown = lines();
        return std::any_of(shown.cbegin(), shown.cend(), [](const QString &line) { return line.startsWith(u"fetched"); });
    };
    ASSERT_TRUE(spinEventsUntil(meter, 10000)) << lines().join(" | ").toStdString();
    EXPECT_TRUE(lines().contains(QStringLiteral("fetched 100%"))) << lines().join(" | ").toStdString();
    QQuickItem *list = visibleNamed(QStringLiteral("terminalLines"));
    ASSERT_TRUE(list);
    bool drawnOnOneLine = false;
    for (QQuickItem *item : allItems())
        if (const QTextDocument *document = textDocumentOf(item);
            document && item->parentItem() && item->parentItem()->parentItem() == list
            && document->toPlainText().startsWith(QStringLiteral("fetched")))
            drawnOnOneLine = document->blockCount() == 1;
    EXPECT_TRUE(drawnOnOneLine);
}

// The project the last run left open with its terminal strip open, its
// history read only after the window's first frame, as at a real launch:
// the strip opens with the window, and its shell starts once the history is in.
class TerminalLeftOpenWindow : public HistoryReadLateWindow
{
protected:
    TerminalLeftOpenWindow()
        : HistoryReadLateWindow([](CorvelWindowFixture &fixture) {
            ConversationState state = tuesdaysFix(fixture);
            fixture.preferences.setValue(QStringLiteral("corvel.nav.terminalExpanded"),
                                         Json{ { state.threads.begin()->projectID.toStdString(), true } });
            return state;
        })
    {
    }
};

TEST_F(TerminalLeftOpenWindow, TheShellOfAStripLeftOpenStartsWithTheWindow)
{
    ASSERT_TRUE(shows(QStringLiteral("terminalCommandField")));
    const auto lines = [&] { return terminalLines(*this); };
    handOver();
    EXPECT_TRUE(spinEventsUntil([&] { return lines().join('\n').contains(QStringLiteral("Shell started in")); }, 10000))
            << "lines: " << lines().join(" | ").toStdString();
}

// However a new chat is started (Home's New task, Ctrl+N, the sidebar's
// plus, the chat menu), it opens with the text cursor in its message
// field, so what the user types next is the first message.
TEST_F(TaskScreenWindow, ANewChatTakesTheTypingWhereverItIsStarted)
{
    openProjectFolder(QStringLiteral("typing"));
    const QString plus = QStringLiteral("newChatButton:typing");
    struct Way
    {
        const char *name;
        std::function<void()> start;
    };
    const Way ways[] = {
        { "Home's New task", [&] {
              shell.setSelectionRaw(QStringLiteral("home"));
              ASSERT_TRUE(shows(QStringLiteral("homeNewTask")));
              click(visibleNamed(QStringLiteral("homeNewTask")));
          } },
        { "Ctrl+N", [&] { QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier); } },
        { "the sidebar's plus", [&] { clickNamed(plus); } },
        { "the chat menu", [&] {
              click(visibleNamed(QStringLiteral("chatActionsButton")));
              ASSERT_TRUE(shows(QStringLiteral("newChatAction")));
              click(visibleNamed(QStringLiteral("newChatAction")));
          } },
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        // Each way starts from a chat with a message, so it makes a chat.
        const auto before = model->activeChatID();
        window->contentItem()->forceActiveFocus();
        ASSERT_NO_FATAL_FAILURE(way.start());
        ASSERT_TRUE(spinEventsUntil([&] { return model->activeChatID() != before && shell.selectionRaw() == u"projects"_qs; }));
        ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == visibleNamed(QStringLiteral("draftField")); }))
                << focusedName().toStdString();
        typeText(QStringLiteral("first"));
        EXPECT_EQ(model->composerDraft(), QStringLiteral("first"));
        const QString focusedAtReturn = focusedName();
        QTest::keyClick(window, Qt::Key_Return);
        // The send and its turn are over before the next way starts: a turn
        // still running in this chat would refuse the next chat's send. The
        // turn starts a moment after the send is handed over, so its reply
        // is what shows it is over.
        ASSERT_TRUE(spinEventsUntil([&] {
            followRealTime();
            const QList<ChatMessage> messages = model->chatMessages();
            const bool replied = std::any_of(messages.cbegin(), messages.cend(),
                                             [](const ChatMessage &m) { return m.role == ChatMessage::Role::Assistant; });
            return model->composerDraft().isEmpty() && model->chatInflight() == 0 && !model->liveTurnId() && replied;
        })) << model->composerDraft().toStdString() << " | in flight " << model->chatInflight() << " | turn "
            << model->liveTurnId().value_or(QString()).toStdString() << " | Return went to " << focusedAtReturn.toStdString()
            << " | " << textOf(QStringLiteral("composerError")).toStdString();
    }
}

// A long log pasted into the message field draws only the lines in view, as
// the same text does when it comes back with its chat. Drawn whole, a paste
// of a few megabytes stalled the window for seconds and took gigabytes. The
// page keys move through it.
TEST_F(TaskScreenWindow, ALongPasteIntoTheMessageFieldDrawsOnlyTheLinesInViewAndPages)
{
    openProjectFolder(QStringLiteral("paste"));
    QQuickItem *draft = visibleNamed(QStringLiteral("draftField"));
    ASSERT_TRUE(draft);
    click(draft);
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == draft; })) << focusedName().toStdString();
    const auto pasted = [&](const QString &text) {
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
    };
    const auto drawsOnlyWhatShows = [&] { return draft->flags().testFlag(QQuickItem::ItemObservesViewport); };

    const QString question = QStringLiteral("Why does this fail?\n");
    pasted(question);
    ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == question; }))
            << model->composerDraft().toStdString();
    EXPECT_FALSE(drawsOnlyWhatShows());

    QString log;
    for (int line = 0; line < 2000; ++line)
        log += QStringLiteral("line %1: error: expected ';' before '}' token\n").arg(line);
    pasted(log);
    ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == question + log; }))
            << model->composerDraft().size();
    EXPECT_TRUE(drawsOnlyWhatShows());
    typeText(QStringLiteral("Thanks"));
    EXPECT_EQ(model->composerDraft(), question + log + QStringLiteral("Thanks"));
    EXPECT_TRUE(drawsOnlyWhatShows());

    // Page Up and Page Down move through it by what the field shows.
    const QString whole = question + log + QStringLiteral("Thanks");
    const auto linesAbove = [&] {
        return int(whole.left(draft->property("cursorPosition").toInt()).count(u'\n'));
    };
    QTest::keyClick(window, Qt::Key_PageUp);
    EXPECT_LT(linesAbove(), 2001);
    EXPECT_GT(linesAbove(), 2001 - 6);
    QTest::keyClick(window, Qt::Key_PageDown);
    EXPECT_EQ(draft->property("cursorPosition").toInt(), whole.size());
    EXPECT_EQ(model->composerDraft(), whole);
}

// The panel chooses several files at once, by the mouse and by the
// keyboard, and is made only when first asked for.
TEST_F(TaskScreenWindow, TheAttachPanelIsMadeWhenFirstOpenedAndAttachesSeveralFiles)
{
    openProjectFolder(QStringLiteral("attach"));
    ASSERT_TRUE(shows(QStringLiteral("attachButton")));
    const QString folder = base + QStringLiteral("/work/attach");
    writeFile(folder + QStringLiteral("/notes.txt"), "remember the milk\n");
    writeFile(folder + QStringLiteral("/plan.txt"), "then the bread\n");
    writeFile(folder + QStringLiteral("/zeta.txt"), "and the eggs\n");

    // A panel below an item is found both from the window and from the item.
    const auto panels = [&] {
        const QList<QObject *> found = objectsNamed(QStringLiteral("attachPanel"));
        return QSet<QObject *>(found.cbegin(), found.cend());
    };
    EXPECT_TRUE(panels().isEmpty());
    QObject *panel = nullptr;
    const auto openPanel = [&] {
        clickNamed(QStringLiteral("attachButton"));
        ASSERT_TRUE(spinEventsUntil([&] {
            panel = panels().size() == 1 ? *panels().cbegin() : nullptr;
            return panel && panel->property("opened").toBool();
        })) << panels().size() << " panels";
    };
    const auto chips = [&] {
        QStringList names;
        for (QQuickItem *item : allItems())
            if (item->objectName() == QStringLiteral("attachmentChipName") && item->isVisible())
                names << item->property("text").toString();
        names.sort();
        return names;
    };
    const auto row = [&](const QString &name) { return visibleNamed(QStringLiteral("folderPanelRow_") + name); };

    // The project's folder typed into the path field; a click, a Ctrl+click
    // on another file, and Open.
    ASSERT_NO_FATAL_FAILURE(openPanel());
    EXPECT_EQ(panel->property("title").toString(), QStringLiteral("Attach files or pictures to this message"));
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("folderPanelPath"); })) << focusedName().toStdString();
    typeText(folder);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return row(QStringLiteral("zeta.txt")) != nullptr; }));
    click(row(QStringLiteral("notes.txt")));
    click(row(QStringLiteral("zeta.txt")), Qt::ControlModifier);
    EXPECT_EQ(textOf(QStringLiteral("folderPanelChoose")), QStringLiteral("Open"));
    clickNamed(QStringLiteral("folderPanelChoose"));
    ASSERT_TRUE(spinEventsUntil([&] { return !panel->property("visible").toBool(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return chips().size() == 2; })) << chips().join(u',').toStdString();
    EXPECT_EQ(chips(), (QStringList{ "notes.txt", "zeta.txt" }));
    // What is typed next is the message the files go with.
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("draftField"); })) << focusedName().toStdString();

    // Opened again, it is the same panel, in the folder the files came
    // from; from the keyboard, Tab into the list, Down to the first file,
    // Shift+Down to the next, and Return.
    ASSERT_NO_FATAL_FAILURE(openPanel());
    EXPECT_EQ(panel->property("panel").value<QObject *>()->property("folder").toString(), folder);
    QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_TRUE(holdsActiveFocus(window, visibleNamed(QStringLiteral("folderPanelList")))) << focusedName().toStdString();
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return !panel->property("visible").toBool(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return chips().size() == 3; })) << chips().join(u',').toStdString();
    EXPECT_EQ(chips(), (QStringList{ "notes.txt", "plan.txt", "zeta.txt" })) << "a file attached twice is one chip";
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("draftField"); })) << focusedName().toStdString();
    typeText(QStringLiteral("see these"));
    EXPECT_EQ(model->composerDraft(), QStringLiteral("see these"));

    // A panel closed without a choice leaves the keyboard where it was.
    ASSERT_NO_FATAL_FAILURE(openPanel());
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !panel->property("visible").toBool(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("attachButton"); })) << focusedName().toStdString();
    EXPECT_EQ(chips().size(), 3);
}

// More attachments than the composer is wide: the mouse wheel over them
// moves the row sideways, to the last one and back, and no further.
TEST_F(TaskScreenWindow, TheWheelMovesAlongARowOfAttachmentsWiderThanTheComposer)
{
    openProjectFolder(QStringLiteral("attach"));
    QList<QUrl> files;
    for (int i = 1; i <= 12; ++i) {
        const QString path = base + QStringLiteral("/work/attach/an-attachment-with-a-long-name-%1.txt").arg(i);
        writeFile(path, "x\n");
        files << QUrl::fromLocalFile(path);
    }
    model->addComposerAttachments(files);
    ASSERT_TRUE(shows(QStringLiteral("attachmentStrip")));
    QQuickItem *strip = visibleNamed(QStringLiteral("attachmentStrip"));
    QQuickItem *row = strip->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(row && row->inherits("QQuickFlickable"));
    ASSERT_TRUE(spinEventsUntil([&] { return row->property("contentWidth").toReal() > 2 * strip->width(); }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    const qreal end = row->property("contentWidth").toReal() - row->width();

    wheelOver(strip, -3);
    ASSERT_TRUE(spinEventsUntil([&] { return row->property("contentX").toReal() > 0; })) << "the row did not move";
    wheelOver(strip, -200);
    ASSERT_TRUE(spinEventsUntil([&] { return qAbs(row->property("contentX").toReal() - end) < 1; }))
            << row->property("contentX").toReal() << " of " << end;
    wheelOver(strip, 200);
    ASSERT_TRUE(spinEventsUntil([&] { return row->property("contentX").toReal() == 0; })) << row->property("contentX").toReal();
}

// Things dragged in from other programs, as their drop events reach the
// window: a file is taken as a copy wherever on the composer it lands, with
// the outline drawn all the while it hovers; dragged text is refused, since
// a source told its text was moved here deletes it, and so is a web link.
TEST_F(TaskScreenWindow, TheComposerTakesDroppedFilesAsCopiesAndRefusesDraggedTextAndLinks)
{
    openProjectFolder(QStringLiteral("drops"));
    const QString notes = base + QStringLiteral("/work/drops/notes.txt");
    writeFile(notes, "remember the milk\n");
    QQuickItem *composerItem = visibleNamed(QStringLiteral("RidirAravComposer"));
    QQuickItem *draft = visibleNamed(QStringLiteral("draftField"));
    ASSERT_TRUE(composerItem && draft);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    const QPoint overComposer = composerItem->mapToScene(QPointF(6, composerItem->height() - 6)).toPoint();
    const QPoint overDraft = draft->mapToScene(QPointF(draft->width() / 2, draft->height() / 2)).toPoint();
    ASSERT_FALSE(draft->contains(draft->mapFromScene(overComposer)));
    const auto outlined = [&] { return visibleNamed(QStringLiteral("dropHighlight")) != nullptr; };
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;

    // Text held with Shift, as an editor offers a selection it would move.
    QMimeData text;
    text.setText(QStringLiteral("a paragraph from another editor"));
    QDragEnterEvent textEnter(overDraft, offered, &text, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(window, &textEnter);
    QDropEvent textDrop(QPointF(overDraft), offered, &text, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(window, &textDrop);
    EXPECT_FALSE(textDrop.isAccepted()) << "the editor would delete the text it was told moved here";
    EXPECT_FALSE(outlined());

    // A link dragged out of a browser comes as a URL as well, but names no
    // file: nothing outlines a place where it would attach nothing.
    QMimeData link;
    link.setUrls({ QUrl(QStringLiteral("https://example.com/guide.html")) });
    for (const QPoint at : { overComposer, overDraft }) {
        QDragEnterEvent linkEnter(at, offered, &link, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &linkEnter);
        QDragMoveEvent linkMove(at, offered, &link, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &linkMove);
        EXPECT_FALSE(outlined()) << "a web link outlined the composer";
        QDropEvent linkDrop(QPointF(at), offered, &link, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &linkDrop);
        EXPECT_FALSE(linkDrop.isAccepted()) << "a web link was taken as if attached";
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(window, &leave);
    }

    QMimeData file;
    file.setUrls({ QUrl::fromLocalFile(notes) });
    QDragEnterEvent enter(overComposer, offered, &file, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(outlined());
    QDragMoveEvent onDraft(overDraft, offered, &file, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(window, &onDraft);
    EXPECT_TRUE(outlined()) << "the outline went as the drag reached the message field";
    QDragMoveEvent back(overComposer, offered, &file, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(window, &back);
    EXPECT_TRUE(outlined()) << "the outline went as the drag left the message field";
    QDropEvent dropped(QPointF(overComposer), offered, &file, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(window, &dropped);
    EXPECT_TRUE(dropped.isAccepted());
    EXPECT_EQ(dropped.dropAction(), Qt::CopyAction) << "the file manager was told its file moved here";
    EXPECT_FALSE(outlined());
    ASSERT_TRUE(spinEventsUntil([&] { return model->composerAttachments().size() == 1; }));
    EXPECT_EQ(model->composerAttachments().front(), QUrl::fromLocalFile(notes));

    // Straight onto the message field, the same.
    const QString plan = base + QStringLiteral("/work/drops/plan.txt");
    writeFile(plan, "then the bread\n");
    file.setUrls({ QUrl::fromLocalFile(plan) });
    QDragEnterEvent enterDraft(overDraft, offered, &file, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(window, &enterDraft);
    QDropEvent droppedOnDraft(QPointF(overDraft), offered, &file, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(window, &droppedOnDraft);
    EXPECT_TRUE(droppedOnDraft.isAccepted());
    EXPECT_EQ(droppedOnDraft.dropAction(), Qt::CopyAction);
    ASSERT_TRUE(spinEventsUntil([&] { return model->composerAttachments().size() == 2; }));
    EXPECT_EQ(model->composerAttachments().back(), QUrl::fromLocalFile(plan));
}

// A modal sheet keeps drops from what it covers as it keeps clicks: a file
// let go over it is refused, not attached to the message hidden behind.
TEST_F(TaskScreenWindow, AFileDroppedOnAnOpenSheetIsNotAttachedToTheComposerBehindIt)
{
    openProjectFolder(QStringLiteral("sheet"));
    const QString notes = base + QStringLiteral("/work/sheet/notes.txt");
    writeFile(notes, "remember the milk\n");
    QQuickItem *composerItem = visibleNamed(QStringLiteral("RidirAravComposer"));
    ASSERT_TRUE(composerItem);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    const QPoint overComposer = composerItem->mapToScene(QPointF(composerItem->width() / 2, composerItem->height() / 2)).toPoint();
    shell.setShowingGuide(true);
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("VudavGuideSheet")); }));

    QMimeData file;
    file.setUrls({ QUrl::fromLocalFile(notes) });
    QDragEnterEvent enter(overComposer, Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QDropEvent dropped(QPointF(overComposer), Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &dropped);
    EXPECT_FALSE(dropped.isAccepted());
    spinEventsFor(200);
    EXPECT_TRUE(model->composerAttachments().isEmpty());
    EXPECT_EQ(visibleNamed(QStringLiteral("dropHighlight")), nullptr);

    shell.setShowingGuide(false);
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("VudavGuideSheet")); }));

    // An alert, the same.
    Q_EMIT sheets.alertRequested(QStringLiteral("An alert"), QStringLiteral("Over the composer."));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("windowAlert")); }));
    QDragEnterEvent onAlert(overComposer, Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &onAlert);
    QDropEvent droppedOnAlert(QPointF(overComposer), Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &droppedOnAlert);
    EXPECT_FALSE(droppedOnAlert.isAccepted());
    spinEventsFor(200);
    EXPECT_TRUE(model->composerAttachments().isEmpty());
    clickNamed(QStringLiteral("alertOkButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("windowAlert")); }));

    // Both closed, the composer takes the file again.
    QDragEnterEvent again(overComposer, Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &again);
    QDropEvent droppedAgain(QPointF(overComposer), Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &droppedAgain);
    EXPECT_TRUE(droppedAgain.isAccepted());
    ASSERT_TRUE(spinEventsUntil([&] { return model->composerAttachments().size() == 1; }));
}

// The keyboard removes attachments one after another: each chip's remove
// button is reached with Tab, and the focus moves on as its chip goes.
TEST_F(TaskScreenWindow, AttachmentsAreRemovedFromTheKeyboardOneAfterAnother)
{
    openProjectFolder(QStringLiteral("attach"));
    const QString notes = base + QStringLiteral("/work/attach/notes.txt");
    const QString plan = base + QStringLiteral("/work/attach/plan.txt");
    writeFile(notes, "remember the milk\n");
    writeFile(plan, "then the bread\n");
    model->addComposerAttachments({ QUrl::fromLocalFile(notes), QUrl::fromLocalFile(plan) });
    const auto removeButtons = [&] {
        QList<QQuickItem *> found;
        for (QQuickItem *item : allItems())
            if (item->objectName() == QStringLiteral("attachmentChipRemove") && item->isVisible())
                found << item;
        std::sort(found.begin(), found.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene(QPointF(0, 0)).x() < b->mapToScene(QPointF(0, 0)).x();
        });
        return found;
    };
    ASSERT_TRUE(spinEventsUntil([&] { return removeButtons().size() == 2; }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem *first = removeButtons().at(0);
    QQuickItem *second = removeButtons().at(1);
    first->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return model->composerAttachments().size() == 1; }));
    EXPECT_EQ(model->composerAttachments().front(), QUrl::fromLocalFile(plan));
    ASSERT_TRUE(spinEventsUntil([&] { return removeButtons().size() == 1; }));
    EXPECT_EQ(removeButtons().front(), second);
    EXPECT_EQ(window->activeFocusItem(), second);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return model->composerAttachments().isEmpty(); }));
    // The last one gone, the typing goes on in the message.
    EXPECT_EQ(focusedName(), QStringLiteral("draftField"));
}

TEST_F(TaskScreenWindow, RetrySendsTheLastRequestAgainWordForWord)
{
    openProjectFolder(QStringLiteral("gamma"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Explain  the build, twice?");
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return transcriptTexts().contains(QStringLiteral("Hello world")) && !model->liveTurnId();
    }));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("retryButton")) != nullptr; }));
    click(visibleNamed(QStringLiteral("retryButton")));
    // The request is shown again before its turn starts, so for a moment it
    // stands there with no live turn: only the agent's record says it went.
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return transcriptTexts().count(QStringLiteral("Explain  the build, twice?")) == 2 && !model->liveTurnId()
                && hostReceived(QStringLiteral("turn/start")) == 2;
    })) << transcriptTexts().join(u'|').toStdString() << " / turns started: " << hostReceived(QStringLiteral("turn/start"));
}

// Retry pressed again while the agent host is still coming back sends the
// request once: the second press meets the first still waiting for the host
// and must neither store the request twice nor hand it to the agent twice.
TEST_F(TaskScreenWindow, RetryPressedTwiceWhileTheHostReconnectsSendsTheRequestOnce)
{
    openProjectFolder(QStringLiteral("gamma"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    const QString request = QStringLiteral("Explain the build");
    typeAndSend(request.toStdString());
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return transcriptTexts().contains(QStringLiteral("Hello world")) && !model->liveTurnId();
    }));
    ASSERT_TRUE(QCoro::waitFor(model->shutdownRuntimeBounded(10)));
    ASSERT_FALSE(model->runtimeConnected());
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("retryButton")) != nullptr; }));
    visibleNamed(QStringLiteral("retryButton"))->forceActiveFocus(Qt::TabFocusReason);

    QTest::keyClick(window, Qt::Key_Space);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return model->runningBackgroundWork() == 0 && !model->liveTurnStarting() && !model->liveTurnId()
                && transcriptTexts().count(QStringLiteral("Hello world")) >= 2 && hostReceived(QStringLiteral("turn/start")) >= 1;
    })) << transcriptTexts().join(u'|').toStdString();
    spinEventsUntil([] { return false; }, 200);

    EXPECT_EQ(transcriptTexts().count(request), 2) << transcriptTexts().join(u'|').toStdString();
    // The record is the host's that came back.
    EXPECT_EQ(hostReceived(QStringLiteral("turn/start")), 1);
    EXPECT_EQ(hostReceived(QStringLiteral("turn/steer")), 0);
    EXPECT_FALSE(visibleNamed(QStringLiteral("chatError")));
}

// A link in a reply is handed to the link policy once per click: one tab
// for a web link, one refusal for a file link.
TEST_F(TaskScreenWindow, ALinkInAReplyOpensOncePerClick)
{
    writeFile(base + QStringLiteral("/bin/muse.scenario"), R"({
      "turnEvents": [
        { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
        { "notify": "item/started", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "r1", "turnId": "${turnId}", "kind": "agentMessage" } } },
        { "notify": "item/completed", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "r1", "turnId": "${turnId}", "kind": "agentMessage",
            "text": "Read [the docs](https://example.org/docs) or [this](file:///etc/passwd)." } } },
        { "notify": "turn/completed", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}",
            "terminal": "completed", "durationMs": 10 } } ]
    })");
    LinkPolicy *links = recordLinksHandedOn();
    ASSERT_TRUE(links);
    int refusals = 0;
    QObject::connect(links, &LinkPolicy::refused, links, [&] { ++refusals; });

    openProjectFolder(QStringLiteral("links"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Where are the docs?");
    const QString shown = QStringLiteral("Read the docs or this.");
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return visibleWithText(shown) != nullptr;
    })) << transcriptTexts().join(u'|').toStdString();
    QQuickItem *paragraph = visibleWithText(shown);
    QMetaObject::invokeMethod(paragraph, "linkActivated", Q_ARG(QString, QStringLiteral("https://example.org/docs")));
    QMetaObject::invokeMethod(paragraph, "linkActivated", Q_ARG(QString, QStringLiteral("file:///etc/passwd")));
    ASSERT_TRUE(spinEventsUntil([&] { return !linksHandedOn().isEmpty(); }));
    EXPECT_EQ(linksHandedOn(), QList<QUrl>{ QUrl(QStringLiteral("https://example.org/docs")) });
    EXPECT_EQ(refusals, 1);
}

TEST_F(TaskScreenWindow, ThePlanBannerDiscardsOnlyOnceConfirmedAndTheEditorSavesOneNewTask)
{
    openProjectFolder(QStringLiteral("delta"));
    // Adding the first project brings the host up by itself; the banner is
    // seen with the host stopped.
    ASSERT_TRUE(QCoro::waitFor(model->shutdownRuntimeBounded(10)));
    ASSERT_FALSE(model->runtimeConnected());
    const Uuid chatID = QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create())).id;
    model->setPendingPlan(PendingPlan{ Uuid::create(), QStringLiteral("1. Read the build\n2. Tidy the docs"),
                                       QStringLiteral("tidy it"), QStringLiteral("turn-1"), model->selectedID()->text(),
                                       chatID, clock.now() });
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("pendingPlanBanner")) != nullptr; }));
    ASSERT_TRUE(visibleNamed(QStringLiteral("pendingPlanText")));
    // Disconnected: approval waits, and says why.
    EXPECT_FALSE(visibleNamed(QStringLiteral("approveAndBuild"))->isEnabled());
    EXPECT_TRUE(visibleNamed(QStringLiteral("pendingPlanReconnect")));
    shoot(QStringLiteral("task-chat-plan-banner"));

    click(visibleNamed(QStringLiteral("pendingPlanDiscard")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("discardPlanCancel")) != nullptr; }));
    click(visibleNamed(QStringLiteral("discardPlanCancel")));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("discardPlanCancel")); }));
    EXPECT_TRUE(model->pendingPlan());
    // A revised plan that comes in while the question is up was not the
    // one asked about: confirming keeps it.
    click(visibleNamed(QStringLiteral("pendingPlanDiscard")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("discardPlanConfirm")) != nullptr; }));
    const PendingPlan revised{ Uuid::create(), QStringLiteral("1. Read the build\n2. Tidy the docs\n3. Test"),
                               QStringLiteral("tidy it"), QStringLiteral("turn-2"), model->selectedID()->text(),
                               chatID, clock.now() };
    model->setPendingPlan(revised);
    click(visibleNamed(QStringLiteral("discardPlanConfirm")));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("discardPlanConfirm")); }));
    EXPECT_EQ(model->pendingPlan(), revised);
    click(visibleNamed(QStringLiteral("pendingPlanDiscard")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("discardPlanConfirm")) != nullptr; }));
    click(visibleNamed(QStringLiteral("discardPlanConfirm")));
    ASSERT_TRUE(spinEventsUntil([&] { return !model->pendingPlan(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("pendingPlanBanner")); }));

    // The editor, for a project without tasks: a title, a plan, and Save
    // pressed twice in a row makes one task.
    QObject *chatView = visibleNamed(QStringLiteral("RidirAravChat"));
    ASSERT_TRUE(chatView);
    chatView->property("chatViewModel").value<QObject *>()->setProperty("showingPlanEditor", true);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("planSheetTitle")) != nullptr; }));
    EXPECT_EQ(visibleNamed(QStringLiteral("planSheetHeading"))->property("text").toString(), QStringLiteral("New plan"));
    EXPECT_FALSE(visibleNamed(QStringLiteral("planSheetSave"))->isEnabled());
    QQuickItem *planTitle = visibleNamed(QStringLiteral("planSheetTitle"));
    click(planTitle);
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(window, planTitle, QStringLiteral("Tidy docs")));
    QQuickItem *editor = visibleNamed(QStringLiteral("planSheetEditor"));
    ASSERT_TRUE(editor);
    click(editor);
    if (!editor->hasActiveFocus())
        editor->forceActiveFocus();
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(window, editor, QStringLiteral("1. tidy")));
    // Each field marks the keyboard's focus, as every field does.
    EXPECT_EQ(fieldEdgeWidth(editor), 2);
    EXPECT_LT(fieldEdgeWidth(planTitle), 2);
    planTitle->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_EQ(fieldEdgeWidth(planTitle), 2);
    EXPECT_LT(fieldEdgeWidth(editor), 2);
    ASSERT_TRUE(spinEventsUntil([&] {
        return visibleNamed(QStringLiteral("planSheetSave"))->isEnabled()
               && editor->property("text").toString() == QStringLiteral("1. tidy");
    })) << editor->property("text").toString().toStdString();
    shoot(QStringLiteral("task-chat-plan-sheet"));
    QQuickItem *save = visibleNamed(QStringLiteral("planSheetSave"));
    click(save);
    click(save);
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("planSheetTitle")); }));
    ASSERT_TRUE(spinEventsUntil([&] {
        return !model->objectives().isEmpty() && model->objectives().first().plan == QStringLiteral("1. tidy");
    }, 5000)) << (model->objectives().isEmpty() ? std::string("none") : model->objectives().first().plan.toStdString());
    ASSERT_EQ(model->objectives().size(), 1);
    EXPECT_EQ(model->objectives().first().title, QStringLiteral("Tidy docs"));
}

TEST_F(TaskScreenWindow, TheGoalIsRenamedFromItsSheetWhichSavesNoEmptyName)
{
    openProjectFolder(QStringLiteral("zeta"));
    QCoro::waitFor(model->draftObjective(QStringLiteral("Tidy docs"), QStringLiteral("tidy it"), CommandOrigin::Toolbar,
                                         Uuid::create()));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("goalTitleButton")) != nullptr; }));
    const auto title = [&] { return model->objectives().isEmpty() ? QString() : model->objectives().first().title; };

    click(visibleNamed(QStringLiteral("goalTitleButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("goalRenameSheet")); }));
    QQuickItem *field = visibleNamed(QStringLiteral("goalRenameField"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("Tidy docs"));
    ASSERT_TRUE(spinEventsUntil([&] { return field->hasActiveFocus(); }));
    shoot(QStringLiteral("task-goal-rename-sheet"));
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Delete);
    EXPECT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("goalRenameSave"))->isEnabled(); }));
    typeText(QStringLiteral("Tidy the docs"));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("goalRenameSheet")); }));
    ASSERT_TRUE(spinEventsUntil([&] { return title() == QStringLiteral("Tidy the docs"); })) << title().toStdString();

    // Escape leaves the name as it was.
    click(visibleNamed(QStringLiteral("goalTitleButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("goalRenameSheet")); }));
    typeText(QStringLiteral(" again"));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("goalRenameSheet")); }));
    EXPECT_EQ(title(), QStringLiteral("Tidy the docs"));
}

TEST_F(TaskScreenWindow, TheChatMenuRenamesTheChatOnScreen)
{
    openProjectFolder(QStringLiteral("epsilon"));
    QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
    model->setSelectedBranch(QStringLiteral("feature/tidy-the-docs"));
    model->setPlanMode(true);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("headerPlanBadge")) != nullptr; }));
    EXPECT_EQ(visibleNamed(QStringLiteral("headerProject"))->property("text").toString(), QStringLiteral("epsilon"));
    shoot(QStringLiteral("task-chat-header"));

    // The screen's sheets and confirmations are made when first asked for,
    // not with the screen.
    const auto made = [&](const char *name) { return !objectsNamed(QLatin1String(name)).isEmpty(); };
    for (const char *sheet : { "renameChatSheet", "deleteChatDialog", "stopTrackingDialog", "replaceDraftDialog", "VudavPlanSheet",
                               "renameSheet", "goalRenameSheet", "StaticSitePreviewSheet", "VudavRestorePreviewSheet",
                               "compactProjectsSheet", "compactInspectorSheet", "removalDialog", "VudavGuideSheet" })
        EXPECT_FALSE(made(sheet)) << sheet;

    click(visibleNamed(QStringLiteral("chatActionsButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("renameChatAction")) != nullptr; }));
    click(visibleNamed(QStringLiteral("renameChatAction")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("renameChatField")) != nullptr; }));
    EXPECT_TRUE(made("renameChatSheet"));
    QQuickItem *field = visibleNamed(QStringLiteral("renameChatField"));
    ASSERT_TRUE(spinEventsUntil([&] { return field->hasActiveFocus(); }));
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    typeText(QStringLiteral("  Docs pass "));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("renameChatField")); }));
    ASSERT_TRUE(spinEventsUntil([&] {
        return visibleNamed(QStringLiteral("headerChatTitle"))->property("text").toString() == QStringLiteral("Docs pass");
    }));
    EXPECT_EQ(model->conversationStore()->thread(*model->activeChatID())->title, QStringLiteral("Docs pass"));
}

// The one item of the chat's menu that cannot be taken back stands apart
// from the others, as it does in every other menu of the window.
TEST_F(TaskScreenWindow, TheChatMenuShowsDeleteAsTheDestructiveChoice)
{
    openProjectFolder(QStringLiteral("zeta"));
    QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
    click(visibleNamed(QStringLiteral("chatActionsButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("deleteChatAction")) != nullptr; }));
    for (const char *item : { "copyTranscriptAction", "newChatAction", "renameChatAction", "pinChatAction" })
        EXPECT_FALSE(visibleNamed(QLatin1String(item))->property("destructive").toBool()) << item;
    EXPECT_TRUE(visibleNamed(QStringLiteral("deleteChatAction"))->property("destructive").toBool());
}

// Both messages' menus copy by their named items: the request plain and
// with its label, the reply with its label.
TEST_F(TaskScreenWindow, EachMessagesMenuCopiesThroughItsNamedItems)
{
    openProjectFolder(QStringLiteral("eta"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Tidy the readme");
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return model->chatMessages().size() == 2 && !model->liveTurnId();
    }));
    const QString reply = model->chatMessages().constLast().text.toString();
    struct Case
    {
        const char *row, *menu, *item;
        QString copied;
    };
    const Case cases[] = {
        { "userMessageRow", "userMessageMenu", "copyMessageAction", QStringLiteral("Tidy the readme") },
        { "userMessageRow", "userMessageMenu", "copyMessageMarkdownAction", QStringLiteral("You:\nTidy the readme") },
        { "replyRow", "replyMessageMenu", "copyMessageAction", reply },
        { "replyRow", "replyMessageMenu", "copyMessageMarkdownAction", QStringLiteral("Corvel:\n") + reply },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        SCOPED_TRACE(c.menu);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QQuickItem *row = nullptr;
        ASSERT_TRUE(spinEventsUntil([&] { return (row = visibleNamed(QLatin1String(c.row))) != nullptr; }));
        QQuickItem *body = nullptr;
        for (QQuickItem *candidate : row->findChildren<QQuickItem *>())
            if (candidate->isVisible() && (candidate->objectName() == QStringLiteral("chatMessage")))
                body = candidate;
        ASSERT_TRUE(body);
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier,
                          body->mapToScene(QPointF(std::min<qreal>(body->width() / 2, 20), body->height() / 2)).toPoint());
        QObject *menu = nullptr;
        ASSERT_TRUE(spinEventsUntil([&] {
            menu = row->findChild<QObject *>(QLatin1String(c.menu));
            return menu && menu->property("opened").toBool();
        }));
        auto *item = menu->findChild<QQuickItem *>(QLatin1String(c.item));
        ASSERT_TRUE(item) << "no item named " << c.item;
        click(item);
        EXPECT_TRUE(spinEventsUntil([&] { return QGuiApplication::clipboard()->text() == c.copied; }))
                << QGuiApplication::clipboard()->text().toStdString();
        ASSERT_TRUE(spinEventsUntil([&] { return !menu->property("opened").toBool(); }));
    }
}

TEST_F(TaskScreenWindow, AChoiceInAComposerPickerTakesEffectAndClosesItsMenu)
{
    openProjectFolder(QStringLiteral("zeta"));
    QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));

    // Each choice rewrites its menu's rows; the menu must still close on it.
    struct Pick
    {
        const char *menu;
        const char *row;
        std::function<bool()> took;
    };
    const Pick picks[] = {
        { "planMenu", "planMenuRow_plan", [&] { return model->planMode(); } },
        { "effortMenu", "effortMenuRow_high", [&] { return model->chatReasoningEffort().value_or(model->projectReasoningEffort().value_or(QString())) == QStringLiteral("high"); } },
        { "approvalMenu", "approvalMenuRow_denyUnmatched", [&] { return model->chatApprovalMode().value_or(model->projectApprovalMode().value_or(QString())) == QStringLiteral("denyUnmatched"); } },
    };
    for (const Pick &pick : picks) {
        SCOPED_TRACE(pick.menu);
        const QString popup = QLatin1String(pick.menu) + QStringLiteral("Popup");
        ASSERT_TRUE(spinEventsUntil([&] {
            QQuickItem *button = visibleNamed(QLatin1String(pick.menu));
            return button && button->isEnabled();
        }));
        // Its help shows where the pointer rests, and gives way to its menu,
        // which opens in the same place. (The offscreen platform turns the
        // controls' own hover off; a desktop has it on.)
        QQuickItem *button = visibleNamed(QLatin1String(pick.menu));
        button->setProperty("hoverEnabled", true);
        QObject *help = button->findChild<QObject *>(QStringLiteral("vudavToolTip"), Qt::FindDirectChildrenOnly);
        ASSERT_TRUE(help);
        QTest::mouseMove(window, button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        ASSERT_TRUE(spinEventsUntil([&] { return help->property("showing").toBool(); }));
        click(button);
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QLatin1String(pick.row)) != nullptr; }));
        EXPECT_TRUE(spinEventsUntil([&] { return !help->property("showing").toBool(); }));
        click(visibleNamed(QLatin1String(pick.row)));
        EXPECT_TRUE(spinEventsUntil(pick.took));
        EXPECT_TRUE(spinEventsUntil([&] { return !visibleNamed(QLatin1String(pick.row)); }));
        // The menu and the item Qt shows it in carry its name.
        const QList<QObject *> menus = objectsNamed(popup);
        ASSERT_FALSE(menus.isEmpty());
        EXPECT_TRUE(spinEventsUntil([&] {
            return std::none_of(menus.begin(), menus.end(), [](QObject *menu) { return menu->property("visible").toBool(); });
        }));
    }

    // By keyboard, the first key reaches the first row shown, not a hidden
    // item above it that Return would choose unseen.
    click(visibleNamed(QStringLiteral("planMenu")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("planMenuRow_build")) != nullptr; }));
    QTest::keyClick(window, Qt::Key_Down);
    EXPECT_TRUE(spinEventsUntil(
            [&] { return visibleNamed(QStringLiteral("planMenuRow_build"))->property("highlighted").toBool(); }));
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_TRUE(spinEventsUntil([&] { return !model->planMode(); }));
    EXPECT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("planMenuRow_build")); }));
}

TEST_F(TaskScreenWindow, ASidebarRowKeepsItsItemWhileAnotherChatsTurnRunsAndEnds)
{
    openProjectFolder(QStringLiteral("eta"));
    QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
    const Uuid first = *model->activeChatID();
    QCoro::waitFor(model->renameChat(first, QStringLiteral("First"), CommandOrigin::Sidebar, Uuid::create()));
    QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
    const Uuid second = *model->activeChatID();
    QCoro::waitFor(model->renameChat(second, QStringLiteral("Second"), CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_TRUE(shows(QStringLiteral("chatRow:First")));
    ASSERT_TRUE(shows(QStringLiteral("chatRow:Second")));
    const auto nameOf = [](QQuickItem *item) {
        return item ? QQmlProperty(item, QStringLiteral("Accessible.name"), qmlContext(item)).read().toString() : QString();
    };
    const QPointer<QQuickItem> firstRow = visibleNamed(QStringLiteral("chatRow:First"));
    const QPointer<QQuickItem> secondRow = visibleNamed(QStringLiteral("chatRow:Second"));
    const QPointer<QQuickItem> projectRow = visibleNamed(QStringLiteral("projectRow:eta"));

    // A turn in the open chat: its row shows it running, in the same item.
    ASSERT_NO_FATAL_FAILURE(connectHost());
    model->setLiveTurnOrigin(TaskIdentity{ *model->selectedID(), second, QStringLiteral("session-1") });
    model->setLiveTurnId(QStringLiteral("turn-1"));
    ASSERT_TRUE(spinEventsUntil([&] { return nameOf(secondRow) == QStringLiteral("Chat Second, Running"); }))
            << nameOf(visibleNamed(QStringLiteral("chatRow:Second"))).toStdString();
    EXPECT_EQ(visibleNamed(QStringLiteral("chatRow:Second")), secondRow.data());
    model->setLiveTurnId(std::nullopt);
    model->setLiveTurnOrigin(std::nullopt);
    ASSERT_TRUE(spinEventsUntil([&] { return nameOf(secondRow) == QStringLiteral("Chat Second"); }));

    // A real turn, sent and answered, and a switch to the other chat: the
    // rows it did not change never lost their items.
    typeAndSend("Hi");
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return transcriptTexts().contains(QStringLiteral("Hello world")) && !model->liveTurnId();
    }));
    click(firstRow);
    ASSERT_TRUE(spinEventsUntil([&] { return model->activeChatID() == first; }));
    ASSERT_TRUE(firstRow && secondRow && projectRow);
    EXPECT_EQ(visibleNamed(QStringLiteral("chatRow:First")), firstRow.data());
    EXPECT_EQ(visibleNamed(QStringLiteral("chatRow:Second")), secondRow.data());
    EXPECT_EQ(visibleNamed(QStringLiteral("projectRow:eta")), projectRow.data());
    EXPECT_EQ(nameOf(secondRow), QStringLiteral("Chat Second"));
}

TEST_F(TaskScreenWindow, ALiveTurnShowsItsStepsThenFoldsThemAboveTheReply)
{
    // Two tool steps, a pause with each running until the test has seen
    // the live card (a busy machine may not draw the window within a pause
    // of fixed length), then the reply.
    const QString firstGate = base + QStringLiteral("/first-step-seen");
    const QString gate = base + QStringLiteral("/steps-seen");
    writeFile(base + QStringLiteral("/bin/muse.scenario"), QStringLiteral(R"({
      "on": { "turn/start": { "afterInBackground": true, "after": [
        { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
        { "notify": "item/started", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "t1", "turnId": "${turnId}", "kind": "toolCall", "tool": "view", "args": "{\"path\":\"README.md\"}" } } },
        { "waitForFile": "%2" },
        { "notify": "item/completed", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "t1", "turnId": "${turnId}", "kind": "toolCall", "tool": "view", "status": "completed" } } },
        { "notify": "item/started", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "t2", "turnId": "${turnId}", "kind": "toolCall", "tool": "shell", "args": "{\"command\":\"make\"}" } } },
        { "waitForFile": "%1" },
        { "notify": "item/completed", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "t2", "turnId": "${turnId}", "kind": "toolCall", "tool": "shell", "status": "completed" } } },
        { "notify": "item/started", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "r1", "turnId": "${turnId}", "kind": "agentMessage" } } },
        { "notify": "item/completed", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "r1", "turnId": "${turnId}", "kind": "agentMessage", "text": "Built." } } },
        { "notify": "turn/completed", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}",
            "terminal": "completed", "durationMs": 1200 } } ] } }
    })").arg(gate, firstGate).toUtf8());
    openProjectFolder(QStringLiteral("zeta"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Build it");

    // Live: the card with its step count in place of the working line.
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("RidirAravWorking")) != nullptr; }));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("activityStep:t1")) != nullptr; }));
    // A step's row stays as the turn goes on: the card is not made again
    // at each of the agent's events.
    const QPointer<QQuickItem> firstStep = visibleNamed(QStringLiteral("activityStep:t1"));
    writeFile(firstGate, QByteArray());
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *summary = visibleNamed(QStringLiteral("activitySummary"));
        return summary && summary->property("text").toString().startsWith(QStringLiteral("2 steps \u00B7 "));
    }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("pendingRow")));
    EXPECT_TRUE(firstStep);
    EXPECT_EQ(visibleNamed(QStringLiteral("activityStep:t1")), firstStep.data());
    // The finished step is ticked while the running one spins.
    EXPECT_TRUE(visibleNamed(QStringLiteral("activityStepDone")));
    EXPECT_TRUE(visibleNamed(QStringLiteral("activityStepRunning")));
    shoot(QStringLiteral("task-chat-live-activity"));
    writeFile(gate, QByteArray());

    // Settled: the live card goes; the finished one sits folded over the reply.
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return transcriptTexts().contains(QStringLiteral("Built.")) && !model->liveTurnId();
    }));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("RidirAravWorking")); }));
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *summary = visibleNamed(QStringLiteral("activitySummary"));
        return summary && summary->property("text").toString() == QStringLiteral("Worked for 1.2 s \u00B7 2 steps");
    })) << (visibleNamed(QStringLiteral("activitySummary"))
                    ? visibleNamed(QStringLiteral("activitySummary"))->property("text").toString().toStdString()
                    : std::string("no summary"));
    // Folded, the finished card lists no step; its summary opens them all.
    EXPECT_FALSE(visibleNamed(QStringLiteral("activityStepDone")));
    click(visibleNamed(QStringLiteral("activitySummaryButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("activityStepDone")) != nullptr; }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("activityStepRunning")));
    shoot(QStringLiteral("task-chat-finished-activity"));
}

TEST_F(TaskScreenWindow, AStepThatWentWrongShowsItsStatusBesideItsLabelNotOverIt)
{
    // One step that failed, then the reply: the finished card, opened, lists
    // the step with its status word ahead of its label.
    writeFile(base + QStringLiteral("/bin/muse.scenario"), QStringLiteral(R"({
      "on": { "turn/start": { "afterInBackground": true, "after": [
        { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
        { "notify": "item/started", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "t1", "turnId": "${turnId}", "kind": "toolCall", "tool": "shell", "args": "{\"command\":\"make\"}" } } },
        { "notify": "item/completed", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "t1", "turnId": "${turnId}", "kind": "toolCall", "tool": "shell", "status": "failed" } } },
        { "notify": "item/started", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "r1", "turnId": "${turnId}", "kind": "agentMessage" } } },
        { "notify": "item/completed", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "r1", "turnId": "${turnId}", "kind": "agentMessage", "text": "It failed." } } },
        { "notify": "turn/completed", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}",
            "terminal": "completed", "durationMs": 1200 } } ] } }
    })").toUtf8());
    openProjectFolder(QStringLiteral("zeta"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Build it");
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return transcriptTexts().contains(QStringLiteral("It failed.")) && !model->liveTurnId();
    }));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("activitySummaryButton")) != nullptr; }));
    click(visibleNamed(QStringLiteral("activitySummaryButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("activityStep:t1")) != nullptr; }));
    QQuickItem *step = visibleNamed(QStringLiteral("activityStep:t1"));
    QQuickItem *status = nullptr;
    QQuickItem *label = nullptr;
    for (QQuickItem *item : allItems()) {
        if (!item->isVisible() || !step->isAncestorOf(item))
            continue;
        if (item->objectName() == QStringLiteral("vudavStatusLabel"))
            status = item;
        else if (item->property("text").toString() == QStringLiteral("Ran make"))
            label = item;
    }
    ASSERT_TRUE(status && label);
    EXPECT_EQ(status->property("text").toString(), QStringLiteral("Failed"));
    const QRectF statusRect = status->mapRectToItem(step, QRectF(0, 0, status->width(), status->height()));
    const QRectF labelRect = label->mapRectToItem(step, QRectF(0, 0, label->width(), label->height()));
    EXPECT_GE(statusRect.left(), 0.0) << "the status word starts left of its row";
    EXPECT_LE(statusRect.right(), labelRect.left()) << "the status word runs into the step's label";
}

namespace {

// A speaker that says nothing.
class ComposerVoiceSpeaker : public SpeechSpeaking
{
public:
    QCoro::Task<void> speak(QString) override { co_return; }
    QCoro::Task<void> stop() override { co_return; }
    bool isSpeaking() const override { return false; }
};

} // namespace

TEST_F(TaskScreenWindow, TheTalkButtonAsksWhereSpeechIsHeardThenRunsAConversation)
{
    openProjectFolder(QStringLiteral("voice"));
    auto engine = std::make_shared<ScriptedSpeechEngine>();
    model->setSpeechEngine(engine);
    model->setSpeechOutput(std::make_shared<ComposerVoiceSpeaker>());

    QQuickItem *talk = visibleNamed(QStringLiteral("talkButton"));
    ASSERT_TRUE(talk);
    click(talk);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("voiceConsentRow")) != nullptr; }));
    EXPECT_EQ(visibleNamed(QStringLiteral("voiceConsentQuestion"))->property("text").toString(),
              QStringLiteral("Voice transcription: on-device speech"));
    EXPECT_FALSE(model->talkActive()) << "nothing starts before the answer";
    shoot(QStringLiteral("composer-voice-consent"));

    click(visibleNamed(QStringLiteral("voiceConsentOnDevice")));
    ASSERT_TRUE(spinEventsUntil([&] { return model->talkActive() && engine->current; }));
    EXPECT_TRUE(preferences.boolValue(QStringLiteral("corvel.voice.onDeviceOnly")));
    EXPECT_TRUE(preferences.boolValue(QStringLiteral("corvel.voice.serverChoiceMade")));
    EXPECT_FALSE(visibleNamed(QStringLiteral("voiceConsentRow")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("talkStateLabel")) != nullptr; }));
    EXPECT_EQ(visibleNamed(QStringLiteral("talkStateLabel"))->property("text").toString(), QStringLiteral("Listening"));
    QQuickItem *dictate = visibleNamed(QStringLiteral("dictateButton"));
    ASSERT_TRUE(dictate);
    EXPECT_FALSE(dictate->isEnabled()) << "no dictation during a conversation";

    engine->current->deliver(DictationEvent::ofPath(VoiceTranscriptionPath::onDevice));
    engine->current->deliver(DictationEvent::partial(QStringLiteral("fix the build")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("talkTranscript")) != nullptr; }));
    EXPECT_EQ(visibleNamed(QStringLiteral("talkTranscript"))->property("text").toString(), QStringLiteral("fix the build"));
    EXPECT_EQ(visibleNamed(QStringLiteral("talkPathCaption"))->property("text").toString(),
              QStringLiteral("Transcribed on this computer \u00b7 speech auto-sends; unsent turns are flagged"));
    shoot(QStringLiteral("composer-voice-talking"));

    click(visibleNamed(QStringLiteral("endConversationButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return !model->talkActive(); }));
    EXPECT_EQ(model->lastVoiceReceipt(), QStringLiteral("Voice: conversation ended."));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("talkStatus")); }));
    EXPECT_TRUE(visibleNamed(QStringLiteral("dictateButton"))->isEnabled());
}

// The talk button's help names the key it answers, in this desktop's words,
// and that key asks the same consent question the button does.
TEST_F(TaskScreenWindow, TheTalkButtonsHelpNamesTheKeyThatStartsATalk)
{
    openProjectFolder(QStringLiteral("voicekey"));
    model->setSpeechEngine(std::make_shared<ScriptedSpeechEngine>());
    model->setSpeechOutput(std::make_shared<ComposerVoiceSpeaker>());
    QQuickItem *talk = visibleNamed(QStringLiteral("talkButton"));
    ASSERT_TRUE(talk);
    QString help;
    for (QObject *child : talk->children())
        if (QString::fromLatin1(child->metaObject()->className()).startsWith(QLatin1String("VudavToolTip")))
            help = child->property("text").toString();
    EXPECT_EQ(help, QStringLiteral("Talk to Corvel: speak turns and hear replies (Ctrl+Shift+Space)"));

    QTest::keyClick(window, Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("voiceConsentRow")) != nullptr; }));
}

// A conversation's error is cut to two lines under the composer; the whole
// sentence, with the advice that ends it, shows where the pointer rests.
TEST_F(TaskScreenWindow, AVoiceErrorCutShortShowsWholeWhereThePointerRests)
{
    openProjectFolder(QStringLiteral("voiceerror"));
    auto engine = std::make_shared<ScriptedSpeechEngine>();
    model->setSpeechEngine(engine);
    model->setSpeechOutput(std::make_shared<ComposerVoiceSpeaker>());
    click(visibleNamed(QStringLiteral("talkButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("voiceConsentOnDevice")) != nullptr; }));
    click(visibleNamed(QStringLiteral("voiceConsentOnDevice")));
    ASSERT_TRUE(spinEventsUntil([&] { return model->talkActive() && engine->current; }));
    QString failure;
    for (int i = 0; i < 12; ++i)
        failure += QStringLiteral("The input device went away while it was being opened. ");
    engine->current->deliver(DictationEvent::ofPath(VoiceTranscriptionPath::onDevice));
    engine->current->deliver(DictationEvent::failure(DictationError::engineFailure(failure.trimmed())));
    ASSERT_TRUE(spinEventsUntil([&] { return !model->talkActive() && visibleNamed(QStringLiteral("talkErrorText")); }));
    const QString whole = model->talkError().value_or(QString());
    ASSERT_TRUE(whole.endsWith(QStringLiteral("Settings \u2192 Voice."))) << whole.toStdString();

    QQuickItem *error = visibleNamed(QStringLiteral("talkErrorText"));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    EXPECT_TRUE(error->property("truncated").toBool()) << "the sentence is long enough to be cut";
    QObject *help = error->findChild<QObject *>(QStringLiteral("vudavToolTip"), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(help) << "nothing shows the rest of the sentence";
    EXPECT_EQ(help->property("text").toString(), whole);
    QTest::mouseMove(window, error->mapToScene(QPointF(error->width() / 2, error->height() / 2)).toPoint());
    EXPECT_TRUE(spinEventsUntil([&] { return help->property("showing").toBool(); }));
    QTest::mouseMove(window, QPoint(2, window->height() - 2));
}

// Dictated text is there to be read over and added to. Pressing the
// microphone or the talk button, answering the question before them or
// ending a conversation leaves the cursor in the message field: what is
// typed next goes on in the draft, and a space does not start another
// dictation that would empty it.
TEST_F(TaskScreenWindow, TypingAfterAVoiceControlGoesOnInTheDraft)
{
    openProjectFolder(QStringLiteral("voicetyping"));
    auto engine = std::make_shared<ScriptedSpeechEngine>();
    model->setSpeechEngine(engine);
    model->setSpeechOutput(std::make_shared<ComposerVoiceSpeaker>());
    QQuickItem *draft = visibleNamed(QStringLiteral("draftField"));
    ASSERT_TRUE(draft);
    click(draft);
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == draft; }));

    const auto dictate = [&](const QString &heard) {
        const int starts = engine->starts;
        click(visibleNamed(QStringLiteral("dictateButton")));
        if (model->voiceConsentNeeded()) {
            ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("voiceConsentOnDevice")) != nullptr; }));
            click(visibleNamed(QStringLiteral("voiceConsentOnDevice")));
        }
        ASSERT_TRUE(spinEventsUntil([&] { return model->dictationActive() && engine->starts == starts + 1; }));
        engine->current->deliver(DictationEvent::finalText(heard));
        ASSERT_TRUE(spinEventsUntil([&] { return !model->dictationActive() && model->composerDraft() == heard; }))
                << model->composerDraft().toStdString();
    };

    // First through the question, then straight from the microphone.
    ASSERT_NO_FATAL_FAILURE(dictate(QStringLiteral("fix the build")));
    typeText(QStringLiteral(" now"));
    EXPECT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("fix the build now"); }))
            << model->composerDraft().toStdString();
    EXPECT_EQ(engine->starts, 1) << "a typed space started another dictation";

    ASSERT_NO_FATAL_FAILURE(dictate(QStringLiteral("run the tests")));
    typeText(QStringLiteral(" first"));
    EXPECT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("run the tests first"); }))
            << model->composerDraft().toStdString();
    EXPECT_EQ(engine->starts, 2) << "a typed space started another dictation";

    click(visibleNamed(QStringLiteral("talkButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return model->talkActive() && visibleNamed(QStringLiteral("endConversationButton")); }));
    click(visibleNamed(QStringLiteral("endConversationButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return !model->talkActive(); }));
    typeText(QStringLiteral(", please"));
    EXPECT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("run the tests first, please"); }))
            << model->composerDraft().toStdString();
}

namespace {

// The task inspector's cards: in the column when the window is wide enough,
// otherwise in the compact sheet its button opens.
bool taskScreenShowInspector(const std::function<QQuickItem *(const QString &)> &named,
                             const std::function<void(QQuickItem *)> &press)
{
    // The screen may still be laying out its columns after a send: wait for
    // either the inspector or the button that opens it before deciding.
    if (!spinEventsUntil([&] { return named(QStringLiteral("planButton")) || named(QStringLiteral("compactInspectorButton")); }))
        return false;
    if (named(QStringLiteral("planButton")))
        return true;
    press(named(QStringLiteral("compactInspectorButton")));
    return spinEventsUntil([&] { return named(QStringLiteral("planButton")) != nullptr; });
}

} // namespace

// Captured from the keyboard, the Changes card trades its Capture row for
// the changed files: the keyboard goes on to the card's first control
// instead of staying on the row that went.
TEST_F(TaskScreenWindow, ChangesCapturedFromTheKeyboardKeepTheKeyboardInTheCard)
{
    const QString repository = base + QStringLiteral("/work/captured");
    ASSERT_NO_FATAL_FAILURE(chooseCommittedRepository(repository, QStringLiteral("app.txt"), "one\n"));
    writeFile(repository + QStringLiteral("/app.txt"), "one, edited\n");
    ASSERT_TRUE(taskScreenShowInspector([&](const QString &n) { return visibleNamed(n); },
                                        [&](QQuickItem *item) { click(item); }));
    ASSERT_TRUE(shows(QStringLiteral("captureChangesButton")));
    visibleNamed(QStringLiteral("captureChangesButton"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return model->currentSnapshot().has_value(); }));
    ASSERT_TRUE(shows(QStringLiteral("reviewButton")));
    QQuickItem *card = visibleNamed(QStringLiteral("changesCard"));
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *focused = window->activeFocusItem();
        return focused && focused->isVisible() && focused->isEnabled() && card->isAncestorOf(focused)
            && focused->objectName() != QStringLiteral("captureChangesButton");
    })) << focusedName().toStdString();
}

// "Write a plan…" opens the sheet with the cursor in its first field: the
// title of a new plan, then the plan of the task it made. Typed before,
// the keys stayed on the button behind the sheet, and a space pressed it.
TEST_F(TaskScreenWindow, ThePlanSheetTakesWhatIsTypedAsItOpens)
{
    const QString repository = base + QStringLiteral("/work/planned");
    ASSERT_NO_FATAL_FAILURE(chooseCommittedRepository(repository, QStringLiteral("app.txt"), "one\n"));
    ASSERT_TRUE(taskScreenShowInspector([&](const QString &n) { return visibleNamed(n); },
                                        [&](QQuickItem *item) { click(item); }));
    ASSERT_TRUE(shows(QStringLiteral("planButton")));
    clickNamed(QStringLiteral("planButton"));
    ASSERT_TRUE(shows(QStringLiteral("planSheetTitle")));
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("planSheetTitle"); })) << focusedName().toStdString();
    typeText(QStringLiteral("Ship login"));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("planSheetHeading")); }));
    ASSERT_EQ(model->objectives().size(), 1);
    EXPECT_EQ(model->objectives().first().title, QStringLiteral("Ship login"));
    EXPECT_EQ(focusedName().toStdString(), "planButton");

    clickNamed(QStringLiteral("planButton"));
    ASSERT_TRUE(shows(QStringLiteral("planSheetHeading")));
    EXPECT_EQ(textOf(QStringLiteral("planSheetHeading")), QStringLiteral("Edit plan \u00b7 Ship login"));
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("planSheetEditor"); })) << focusedName().toStdString();
    typeText(QStringLiteral("1. Fix the form"));
    clickNamed(QStringLiteral("planSheetSave"));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("planSheetHeading")); }));
    ASSERT_TRUE(spinEventsUntil([&] { return model->objectives().first().plan == QStringLiteral("1. Fix the form"); }))
            << model->objectives().first().plan.toStdString();
}

TEST_F(TaskScreenWindow, APlanIsApprovedFromItsBannerAndRunsAsOneMoreTurnOnAWritableHost)
{
    // One record across the hosts the switches start, so turns are counted over restarts.
    writeFile(base + QStringLiteral("/bin/muse.scenario"), R"({"keepRecord": true})");
    openProjectFolder(QStringLiteral("plan"));
    ASSERT_NO_FATAL_FAILURE(connectHost());

    // The empty chat's greeting sits above the plan banner, never under it.
    QCoro::connect(model->switchPlanMode(true), window, [] {});
    ASSERT_TRUE(spinEventsUntil([&] { return model->planMode() && !model->planSwitching() && model->runtimeConnected(); }));
    const QStringList restricted = QString::fromUtf8(readFile(base + QStringLiteral("/bin/muse.record"))).split(u'"');
    EXPECT_TRUE(restricted.contains(QStringLiteral("--disable-write")));
    typeAndSend("Plan the tidy");
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return model->pendingPlan() && !model->liveTurnId() && visibleNamed(QStringLiteral("pendingPlanBanner"));
    }));
    EXPECT_EQ(model->pendingPlan()->text, QStringLiteral("Hello world"));
    QQuickItem *approve = visibleNamed(QStringLiteral("approveAndBuild"));
    ASSERT_TRUE(approve);
    ASSERT_TRUE(spinEventsUntil([&] { return approve->isEnabled(); }));
    shoot(QStringLiteral("task-chat-plan-ready"));

    // Approved from the keyboard: the banner goes with its button, and the
    // keyboard goes back to the message field.
    approve->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return !model->pendingPlan() && !model->planMode() && !model->planApprovalInFlight() && !model->liveTurnId()
            && !model->approvedPlanHandoff() && !model->approvedPlanExecution() && hostReceived(QStringLiteral("turn/start")) == 2;
    })) << "turn/start " << hostReceived(QStringLiteral("turn/start")) << ", pending plan " << bool(model->pendingPlan())
        << ", plan mode " << model->planMode() << ", approval in flight " << model->planApprovalInFlight() << ", live turn "
        << model->liveTurnId().value_or(QString()).toStdString() << ", handoff " << bool(model->approvedPlanHandoff())
        << ", execution " << bool(model->approvedPlanExecution()) << ", error "
        << model->planModeError().value_or(QString()).toStdString();
    EXPECT_FALSE(model->planModeError()) << model->planModeError().value_or(QString()).toStdString();
    EXPECT_FALSE(visibleNamed(QStringLiteral("pendingPlanBanner")));
    EXPECT_FALSE(visibleNamed(QStringLiteral("handoffBanner")));
    EXPECT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("draftField"); })) << focusedName().toStdString();
    // The execution turn ran on a host without the read-only flags.
    const QStringList writable = QString::fromUtf8(readFile(base + QStringLiteral("/bin/muse.record"))).split(u'"');
    EXPECT_FALSE(writable.contains(QStringLiteral("--disable-write")));
    EXPECT_FALSE(writable.contains(QStringLiteral("--disable-shell")));

    // The inspector opens the approved task's plan in the plan sheet.
    ASSERT_TRUE(taskScreenShowInspector([&](const QString &n) { return visibleNamed(n); },
                                        [&](QQuickItem *item) { click(item); }));
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *state = visibleNamed(QStringLiteral("planStateLabel"));
        return state && state->property("text").toString() == QStringLiteral("Approved plan");
    }));
    EXPECT_EQ(visibleNamed(QStringLiteral("planButton"))->property("text").toString(), QStringLiteral("Open plan\u2026"));
    click(visibleNamed(QStringLiteral("planButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("planSheetEditor")) != nullptr; }));
    EXPECT_EQ(visibleNamed(QStringLiteral("planSheetEditor"))->property("text").toString(), QStringLiteral("Hello world"));
    shoot(QStringLiteral("task-inspector-plan-sheet"));
    click(visibleNamed(QStringLiteral("planSheetCancel")));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("planSheetEditor")); }));
}

TEST_F(TaskScreenWindow, TheInspectorFollowsTheAgentsStepsGoalAndSubagentAndItsButtonsReachTheAgent)
{
    // The agent reports three steps, a goal and one delegated agent, and
    // holds the turn open until the delegated agent is stopped.
    writeFile(base + QStringLiteral("/bin/muse.scenario"), R"({
      "on": { "turn/start": { "after": [
        { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
        { "notify": "session/todoListChanged", "params": { "sessionId": "${params.sessionId}", "items": [
            { "text": "Read the build", "status": "completed" },
            { "text": "Tidy the docs", "status": "in_progress" },
            { "text": "Run the checks", "status": "pending" } ] } },
        { "notify": "session/goalChanged", "params": { "sessionId": "${params.sessionId}", "goal": {
            "objective": "Tidy the docs folder", "status": "active", "percentComplete": 40,
            "currentWork": "Sorting pages" } } },
        { "notify": "item/started", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "s1", "turnId": "${turnId}", "kind": "toolCall", "tool": "task", "status": "running",
            "subagentId": "agent-7", "fallbackText": "Docs reviewer" } } } ] },
        "subagent/stop": { "after": [
        { "notify": "item/started", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "r1", "turnId": "${lastTurnId}", "kind": "agentMessage" } } },
        { "notify": "item/completed", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "r1", "turnId": "${lastTurnId}", "kind": "agentMessage", "text": "Tidied." } } },
        { "notify": "turn/completed", "params": { "sessionId": "${params.sessionId}", "turnId": "${lastTurnId}",
            "terminal": "completed", "durationMs": 900 } } ] } }
    })");
    openProjectFolder(QStringLiteral("steps"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Tidy the docs");
    ASSERT_TRUE(taskScreenShowInspector([&](const QString &n) { return visibleNamed(n); },
                                        [&](QQuickItem *item) { click(item); }));

    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *progress = visibleNamed(QStringLiteral("planProgressLine"));
        return progress && progress->property("text").toString() == QStringLiteral("Step 2 of 3");
    }));
    EXPECT_EQ(visibleNamed(QStringLiteral("planButton"))->property("text").toString(), QStringLiteral("Open plan\u2026"));
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *goal = visibleNamed(QStringLiteral("sessionGoalText"));
        return goal && goal->property("text").toString() == QStringLiteral("Tidy the docs folder");
    }));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("subagent:agent-7")) != nullptr; }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("subagentsEmpty")));
    shoot(QStringLiteral("task-inspector-live-cards"));

    // Stop reaches the agent as its own request. The cards above it may still
    // be growing, so the click scrolls to the button where it finally rests.
    // The card's buttons follow the delegated agent a frame after its row.
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *stop = visibleNamed(QStringLiteral("stopAgentButton"));
        return stop && stop->isEnabled();
    }));
    // From the keyboard: the button keeps the focus as the agent's row
    // changes (here its label, as an agent's line changes while it works).
    QPointer<QQuickItem> stop = visibleNamed(QStringLiteral("stopAgentButton"));
    stop->forceActiveFocus(Qt::TabFocusReason);
    QList<ObservedAgent> agents = model->observedAgents();
    ASSERT_FALSE(agents.isEmpty());
    agents.first().label += QStringLiteral(" (reading)");
    model->setObservedAgents(agents);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    ASSERT_TRUE(stop);
    EXPECT_EQ(window->activeFocusItem(), stop.data());
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return hostReceived(QStringLiteral("subagent/stop")) == 1; }))
            << model->agentError().value_or(QStringLiteral("no agent error")).toStdString() << " | live turn "
            << model->liveTurnId().value_or(QString()).toStdString();

    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return transcriptTexts().contains(QStringLiteral("Tidied.")) && !model->liveTurnId();
    }));

    // The turn is over: its last steps no longer read as running.
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *progress = visibleNamed(QStringLiteral("planProgressLine"));
        return progress && progress->property("text").toString() == QStringLiteral("Stopped at step 2 of 3");
    }));
    EXPECT_EQ(visibleNamed(QStringLiteral("planButton"))->property("text").toString(), QStringLiteral("Open plan\u2026"));
}

TEST_F(TaskScreenWindow, AConnectorFailureReceiptOffersItsWaysOutUnderTheReply)
{
    openProjectFolder(QStringLiteral("repair"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Check the docs");
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return transcriptTexts().contains(QStringLiteral("Hello world")) && !model->liveTurnId();
    }));
    // The reply stands as the receipt of a turn a failing connector ended.
    const ChatMessage receipt = model->chatMessages().constLast();
    ASSERT_EQ(receipt.role, ChatMessage::Role::Assistant);
    model->setMcpConnectors({ MCPConnector{ QStringLiteral("docs"), QStringLiteral("stdio"), {}, {},
                                            QStringLiteral("/usr/bin/true"), {}, {}, true } });
    model->setMcpFailureReceiptMessageIDs({ receipt.id });
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("mcpRepairRow")) != nullptr; }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("repairLeavePlanMode")));
    QQuickItem *turnOff = visibleNamed(QStringLiteral("repairTurnOffConnectors"));
    ASSERT_TRUE(turnOff);
    EXPECT_TRUE(turnOff->isEnabled());
    EXPECT_EQ(turnOff->property("kind").toString(), QStringLiteral("primary"));
    shoot(QStringLiteral("task-chat-repair-row"));

    click(visibleNamed(QStringLiteral("repairOpenConnectors")));
    ASSERT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == QStringLiteral("mcp"); }))
            << shell.selectionRaw().toStdString();
    EXPECT_EQ(model->mcpFailureReceiptMessageIDs(), UuidSet{ receipt.id });
}

TEST_F(TaskScreenWindow, BeforeItsFirstStepATurnShowsItsWorkingLineAndTheServicesRetryNotice)
{
    // The reply waits until the test has looked at the pending row.
    const QString gate = base + QStringLiteral("/pending-seen");
    writeFile(base + QStringLiteral("/bin/muse.scenario"), QStringLiteral(R"({
      "on": { "turn/start": { "afterInBackground": true, "after": [
        { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
        { "notify": "turn/retryScheduled", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}",
            "nextAttempt": 2, "maxAttempts": 5, "httpStatus": 503 } },
        { "waitForFile": "%1" },
        { "notify": "item/started", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "r1", "turnId": "${turnId}", "kind": "agentMessage" } } },
        { "notify": "item/completed", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "r1", "turnId": "${turnId}", "kind": "agentMessage", "text": "Answered." } } },
        { "notify": "turn/completed", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}",
            "terminal": "completed" } } ] } }
    })").arg(gate).toUtf8());
    openProjectFolder(QStringLiteral("retry"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Answer me");

    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("pendingRetryLine")) != nullptr; }));
    QQuickItem *row = visibleNamed(QStringLiteral("pendingRow"));
    ASSERT_TRUE(row);
    EXPECT_EQ(visibleNamed(QStringLiteral("pendingRetryLine"))->property("text").toString(), model->liveTurnRetry()->line());
    const QString working = visibleNamed(QStringLiteral("workingLine"))->property("text").toString();
    EXPECT_TRUE(working.startsWith(QStringLiteral("Working\u2026"))) << working.toStdString();
    // The spinner is a whole small ring just before the line, level with it,
    // and turning.
    QQuickItem *spinner = visibleNamed(QStringLiteral("workingSpinner"));
    ASSERT_TRUE(spinner);
    EXPECT_EQ(spinner->size(), QSizeF(16, 16));
    QQuickItem *line = visibleNamed(QStringLiteral("workingLine"));
    const QRectF ring = spinner->mapRectToScene(QRectF(QPointF(), spinner->size()));
    const QRectF text = line->mapRectToScene(QRectF(QPointF(), line->size()));
    EXPECT_GE(text.left() - ring.right(), 0);
    EXPECT_LE(text.left() - ring.right(), 8.5);
    EXPECT_LE(std::abs(ring.center().y() - text.center().y()), 1.5);
    const int step = spinner->property("step").toInt();
    EXPECT_TRUE(spinEventsUntil([&] { return spinner->property("step").toInt() != step; }));
    shoot(QStringLiteral("task-chat-pending-row"));
    writeFile(gate, QByteArray());

    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return transcriptTexts().contains(QStringLiteral("Answered.")) && !model->liveTurnId();
    }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("pendingRow")));
}

TEST_F(TaskScreenWindow, AnUnsentApprovedPlanIsRetriedFromItsBannerAndAnUncertainOneIsOnlyEverDropped)
{
    writeFile(base + QStringLiteral("/bin/muse.scenario"), R"({"keepRecord": true})");
    openProjectFolder(QStringLiteral("handoff"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Start here");
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return transcriptTexts().contains(QStringLiteral("Hello world")) && !model->liveTurnId();
    }));
    // A task as approval leaves it, so the execution's outcome can move it.
    const Objective task = QCoro::waitFor(
            model->draftObjective(QStringLiteral("Tidy"), QStringLiteral("Tidy"), CommandOrigin::Toolbar, Uuid::create()));
    for (const ObjectiveState s : CorvelModel::planApprovalChain(ObjectiveState::Draft))
        QCoro::waitFor(model->transitionObjective(task.id, s, CommandOrigin::Toolbar, Uuid::create()));
    ApprovedPlanHandoff handoff{ Uuid::create(), model->selectedID()->text(), *model->activeChatID(), task.id,
                                 QStringLiteral("Tidy"), ApprovedPlanHandoff::Stage::readyToRetry, clock.now(),
                                 QStringLiteral("1. tidy the docs") };
    model->saveApprovedPlanHandoff(handoff);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("retryExecution")) != nullptr; }));
    EXPECT_EQ(visibleNamed(QStringLiteral("handoffTitle"))->property("text").toString(), QStringLiteral("Approved plan not sent"));
    shoot(QStringLiteral("task-chat-handoff-ready"));

    click(visibleNamed(QStringLiteral("retryExecution")));
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return hostReceived(QStringLiteral("turn/start")) == 2 && !model->approvedPlanHandoff() && !model->liveTurnId();
    })) << hostReceived(QStringLiteral("turn/start"));
    EXPECT_FALSE(visibleNamed(QStringLiteral("handoffBanner")));
    ASSERT_TRUE(spinEventsUntil([&] { return !model->approvedPlanExecution(); }));
    EXPECT_FALSE(model->planModeError()) << model->planModeError().value_or(QString()).toStdString();

    // A request that may have reached the host offers no retry; it can only be dropped.
    handoff.id = Uuid::create();
    handoff.stage = ApprovedPlanHandoff::Stage::dispatchUncertain;
    model->saveApprovedPlanHandoff(handoff);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("handoffBanner")) != nullptr; }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("retryExecution")));
    EXPECT_EQ(visibleNamed(QStringLiteral("handoffTitle"))->property("text").toString(),
              QStringLiteral("Check approved plan execution"));
    QQuickItem *stopTracking = visibleNamed(QStringLiteral("stopTrackingHandoff"));
    ASSERT_TRUE(spinEventsUntil([&] { return stopTracking->isEnabled(); }));
    shoot(QStringLiteral("task-chat-handoff-uncertain"));
    click(stopTracking);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("keepHandoff")) != nullptr; }))
            << stopTracking->mapToScene(QPointF(0, 0)).y();
    click(visibleNamed(QStringLiteral("keepHandoff")));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("keepHandoff")); }));
    EXPECT_EQ(model->approvedPlanHandoff(), handoff);
    click(visibleNamed(QStringLiteral("stopTrackingHandoff")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("confirmStopTracking")) != nullptr; }));
    click(visibleNamed(QStringLiteral("confirmStopTracking")));
    ASSERT_TRUE(spinEventsUntil([&] { return !model->approvedPlanHandoff() && !visibleNamed(QStringLiteral("handoffBanner")); }));
    EXPECT_EQ(hostReceived(QStringLiteral("turn/start")), 2);
}

namespace {

// Whether Qt WebEngine's library is mapped into this process.
bool webEngineMappedHere()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore.so");
}

} // namespace

// The preview runs the project's pages inside Corvel: the page loads its own
// files from the staged copy, while nothing outside the copy (the project's
// other files, the machine's files, the network) can be read or reached.
TEST_F(TaskScreenWindow, TheSitePreviewRunsTheStagedCopyConfinedAndClosingDeletesIt)
{
    // The engine comes in with the first preview, never with the window (its
    // libraries stay loaded after that, so a repeated run looks at the first).
    static const bool loadedWithTheWindow = webEngineMappedHere();
    EXPECT_FALSE(loadedWithTheWindow);
    LoopbackHttpServer network([](const LoopbackRequest &) {
        return LoopbackResponse{ 200, { { "Access-Control-Allow-Origin", "*" } }, "reached the network" };
    });
    ASSERT_TRUE(recordLinksHandedOn());

    const QString site = base + QStringLiteral("/work/site");
    writeFile(site + QStringLiteral("/index.html"),
              "<!doctype html><html><head><meta charset=\"utf-8\"><title>Harbour Tides</title>"
              "<link rel=\"stylesheet\" href=\"css/site.css\"><script src=\"js/app.js\"></script></head>"
              "<body><header><h1>Harbour Tides</h1><p>Tide tables for the north quay.</p></header>"
              "<main><table><tr><th>High water</th><td>06:42</td><td>19:03</td></tr>"
              "<tr><th>Low water</th><td>00:31</td><td>12:55</td></tr></table>"
              "<p><a href=\"https://example.com/charts\" id=\"charts\">Charts</a></p></main></body></html>");
    writeFile(site + QStringLiteral("/css/site.css"),
              "body { font-family: sans-serif; margin: 0; background: #f3efe6; color: #1d2b36; }"
              "header { background: #1f5f7a; color: white; padding: 24px 32px; } main { padding: 24px 32px; }"
              "table { border-collapse: collapse; } th, td { border: 1px solid #b9c4cc; padding: 6px 14px; }");
    writeFile(site + QStringLiteral("/js/app.js"), "window.tides = 'loaded from the copy';\n");
    // A project file the copy leaves out, and one beside the project.
    writeFile(site + QStringLiteral("/secrets.json"), "{\"token\": \"project secret\"}");
    writeFile(base + QStringLiteral("/work/outside.txt"), "beside the project");

    openProjectFolder(QStringLiteral("site"));
    ASSERT_TRUE(taskScreenShowInspector([&](const QString &n) { return visibleNamed(n); },
                                        [&](QQuickItem *item) { click(item); }));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("previewButton")) != nullptr; }));
    ASSERT_NO_FATAL_FAILURE(clickNamed(QStringLiteral("previewButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("sitePreviewWebView")) != nullptr; }));
    QQuickItem *web = visibleNamed(QStringLiteral("sitePreviewWebView"));
    EXPECT_TRUE(webEngineMappedHere());
    EXPECT_EQ(visibleNamed(QStringLiteral("sitePreviewTitle"))->property("text").toString(), QStringLiteral("Static preview"));
    EXPECT_EQ(visibleNamed(QStringLiteral("sitePreviewCaption"))->property("text").toString(),
              QStringLiteral("Local copy · no project-file access"));
    const QString staged = visibleNamed(QStringLiteral("WebPreviewView"))->property("folder").toString();
    EXPECT_TRUE(QFileInfo::exists(staged + QStringLiteral("/index.html"))) << staged.toStdString();
    EXPECT_FALSE(staged.startsWith(base + QStringLiteral("/work/")));
    ASSERT_TRUE(spinEventsUntil([&] { return web->property("title").toString() == QStringLiteral("Harbour Tides")
                                                 && web->property("loadProgress").toInt() == 100; }, 30000))
            << web->property("title").toString().toStdString() << " " << web->property("url").toString().toStdString();
    EXPECT_EQ(web->property("url").toUrl(), QUrl(QStringLiteral("corvel-preview://site/index.html")));

    // The page asks for files inside and outside its copy; the title carries the answers back.
    const QString probe = QStringLiteral(R"JS(
        (async () => {
            const xhr = (url) => new Promise((done) => {
                const request = new XMLHttpRequest();
                request.onload = () => done(request.status + ' ' + request.responseText.trim());
                request.onerror = () => done('failed');
                try { request.open('GET', url); request.send(); } catch (e) { done('failed'); }
            });
            const get = async (url) => {
                try { const reply = await fetch(url); return reply.status + ' ' + (await reply.text()).trim(); }
                catch (e) { return 'failed'; }
            };
            const answers = {
                script: window.tides || '',
                inside: await xhr('js/app.js'),
                hostnameXhr: await xhr('file:///etc/hostname'),
                hostnameFetch: await get('file:///etc/hostname'),
                projectFile: await xhr('file://%1/secrets.json'),
                leftOut: await xhr('secrets.json'),
                beside: await xhr('../outside.txt'),
                escaped: await xhr('/%2e%2e/%2e%2e/outside.txt'),
                network: await get('%2'),
            };
            document.title = 'answers ' + JSON.stringify(answers);
        })();
    )JS").arg(site, network.url(QStringLiteral("/")));
    QMetaObject::invokeMethod(web, "runJavaScript", Q_ARG(QString, probe));
    ASSERT_TRUE(spinEventsUntil([&] { return web->property("title").toString().startsWith(QStringLiteral("answers ")); }, 30000));
    const QJsonObject answers =
            QJsonDocument::fromJson(web->property("title").toString().mid(8).toUtf8()).object();
    EXPECT_EQ(answers.value(QStringLiteral("script")).toString(), QStringLiteral("loaded from the copy"));
    EXPECT_TRUE(answers.value(QStringLiteral("inside")).toString().contains(QStringLiteral("window.tides")))
            << answers.value(QStringLiteral("inside")).toString().toStdString();
    for (const char *key : { "hostnameXhr", "hostnameFetch", "projectFile", "leftOut", "beside", "escaped", "network" })
        EXPECT_EQ(answers.value(QLatin1String(key)).toString(), QStringLiteral("failed")) << key;
    EXPECT_TRUE(network.requests().isEmpty()) << "no request left the machine's loopback unasked";

    // Navigation away from the copy, by a script or a link, goes nowhere.
    QMetaObject::invokeMethod(web, "runJavaScript", Q_ARG(QString, QStringLiteral("location.href = 'file:///etc/hostname'")));
    QMetaObject::invokeMethod(web, "runJavaScript", Q_ARG(QString, QStringLiteral("document.getElementById('charts').click()")));
    QMetaObject::invokeMethod(web, "runJavaScript", Q_ARG(QString, QStringLiteral("window.open('https://example.com/popup')")));
    QTest::qWait(500);
    EXPECT_EQ(web->property("url").toUrl(), QUrl(QStringLiteral("corvel-preview://site/index.html")));
    EXPECT_TRUE(linksHandedOn().isEmpty()) << "a page's own doings never reach the desktop's browser";
    shoot(QStringLiteral("task-inspector-site-preview"));

    click(visibleNamed(QStringLiteral("sitePreviewClose")));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("sitePreviewWebView")); }));
    EXPECT_FALSE(QFileInfo::exists(staged));
    EXPECT_TRUE(visibleNamed(QStringLiteral("previewButton")));
}

namespace {

// The desktop's notification center of the session bus, made before the
// application that is composed with it.
struct TaskScreenNotificationCenter
{
    UserNotificationCenter notifications;
};

class TaskScreenNotifications : protected TaskScreenNotificationCenter, public TaskScreenWindow
{
protected:
    // Before the window or the model touch the session bus.
    static void SetUpTestSuite() { privateBus = usePrivateSessionBus(); }

    TaskScreenNotifications() : TaskScreenWindow(&notifications) { }

    static inline bool privateBus = false;
    ServedNotificationService desktop{ UserNotificationCenter::serviceName };
    NotificationServiceStandIn &service = desktop.service;
    const bool served = desktop.registered;
};

} // namespace

TEST_F(TaskScreenNotifications, AFailedTurnIsNotifiedAndAClickOnItOpensItsProject)
{
    if (!privateBus)
        GTEST_SKIP() << "no private session bus";
    ASSERT_TRUE(served);
    writeFile(base + QStringLiteral("/bin/muse.scenario"), R"({
      "on": { "turn/start": { "after": [
        { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
        { "notify": "turn/completed", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}",
            "terminal": "failed", "durationMs": 10, "error": { "message": "tests failed" } } } ] } }
    })");
    openProjectFolder(QStringLiteral("alpha"));
    const ProjectID alpha = model->selected()->id;
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Fix the build");
    ASSERT_TRUE(spinEventsUntil([&] { return !service.summaries.isEmpty(); }));
    EXPECT_EQ(service.summaries, QStringList{ QStringLiteral("Corvel needs you") });
    EXPECT_TRUE(service.bodies.first().contains(QStringLiteral("Fix the build"))) << service.bodies.first().toStdString();

    // The user has moved on to another project and screen when they click it.
    const QString beta = base + QStringLiteral("/work/beta");
    QDir().mkpath(beta);
    chooseProjectFolder(beta);
    ASSERT_TRUE(spinEventsUntil([&] { return model->selectedID() && model->selectedID() != alpha; }));
    const ProjectID betaID = *model->selectedID();
    // The added project's own opening runs to its end before the user moves on.
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("projectRow:beta")) != nullptr; }));
    spinEventsUntil([] { return false; }, 500);
    ASSERT_EQ(model->selectedID(), betaID);
    shell.setSelectionRaw(QStringLiteral("home"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("RidirAravScreen")) == nullptr; }));
    Q_EMIT service.ActionInvoked(service.lastID, QStringLiteral("default"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->selectedID() == alpha && shell.selectionRaw() == QStringLiteral("projects"); }))
            << "selection " << shell.selectionRaw().toStdString() << ", error " << shell.errorMessageText().toStdString()
            << ", delivered " << notifications.deliveredCount() << ", route " << model->pendingNotificationRoute().has_value();
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("RidirAravScreen")) != nullptr; }));
    EXPECT_FALSE(model->pendingNotificationRoute());
}


// A history longer than the sidebar: choosing a chat far below (as the
// window does when it opens on the last chat used) scrolls its row into view.
TEST_F(TaskScreenWindow, TheSelectedChatOfALongHistoryIsScrolledIntoTheSidebar)
{
    window->resize(1440, 800);
    openProjectFolder(QStringLiteral("theta"));
    QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
    const Uuid oldest = *model->activeChatID();
    QCoro::waitFor(model->renameChat(oldest, QStringLiteral("Oldest"), CommandOrigin::Sidebar, Uuid::create()));
    for (int i = 0; i < 40; ++i)
        QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_TRUE(shows(QStringLiteral("chatListScroll")));
    QQuickItem *sidebar = visibleNamed(QStringLiteral("chatListScroll"));
    model->recordActiveChat(oldest);
    // The list makes rows as they come into view and lets go of the others,
    // so the row is looked up afresh each time.
    qreal rowTop = -1;
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *row = visibleNamed(QStringLiteral("chatRow:Oldest"));
        if (!row)
            return false;
        const QRectF at = sidebar->mapRectFromItem(row, QRectF(0, 0, row->width(), row->height()));
        rowTop = at.top();
        return at.top() >= 0 && at.bottom() <= sidebar->height();
    })) << "row at " << rowTop << " of " << sidebar->height();
}

// An answer is typed key by key: every key lands in the field it was typed
// into, in the answer and in the note alike, and neither another prompt
// coming in nor a choice made meanwhile takes the typing away.
TEST_F(TaskScreenWindow, AnAnswerTypedIntoAQuestionTakesEveryKey)
{
    ASSERT_NO_FATAL_FAILURE(liveTurnInANewChat(QStringLiteral("kappa"), QStringLiteral("session-k")));
    UserInputQuestion name;
    name.id = QStringLiteral("name");
    name.question = QStringLiteral("Who reviews it?");
    UserInputQuestion branch;
    branch.id = QStringLiteral("branch");
    branch.question = QStringLiteral("Which branch?");
    branch.options = { UserInputOption{ QStringLiteral("main"), std::nullopt, std::nullopt, std::nullopt },
                       UserInputOption{ QStringLiteral("next"), std::nullopt, std::nullopt, std::nullopt } };
    UserInputPrompt prompt;
    prompt.userInputId = QStringLiteral("q-2");
    prompt.sessionId = QStringLiteral("session-k");
    prompt.questions = { name, branch };
    model->setPendingUserInputs({ prompt });
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("userInputAnswer-name")) != nullptr; }));
    // From the empty message field, the focus goes to the new card's header.
    ASSERT_TRUE(window->activeFocusItem());
    EXPECT_EQ(window->activeFocusItem()->objectName(), QStringLiteral("userInputHeader"));

    click(visibleNamed(QStringLiteral("userInputAnswer-name")));
    typeText(QStringLiteral("Dora"));
    // Another prompt comes in mid-word; the typing goes on where it was.
    UserInputPrompt another = prompt;
    another.userInputId = QStringLiteral("q-3");
    another.questions = { branch };
    model->setPendingUserInputs({ prompt, another });
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("UserInputCard-q-3")) != nullptr; }));
    typeText(QStringLiteral(" VEZ"));
    EXPECT_EQ(textOf(QStringLiteral("userInputAnswer-name")), QStringLiteral("Dora VEZ"));
    click(visibleNamed(QStringLiteral("userInputNote-name")));
    typeText(QStringLiteral("she knows it"));
    EXPECT_EQ(textOf(QStringLiteral("userInputNote-name")), QStringLiteral("she knows it"));
    // The choices take no focus of their own: the note keeps it.
    click(visibleNamed(QStringLiteral("userInputOption-branch-1")));
    ASSERT_TRUE(spinEventsUntil([&] {
        return visibleNamed(QStringLiteral("userInputOption-branch-1"))->property("modelData").toMap().value(QStringLiteral("chosen")).toBool();
    }));
    typeText(QStringLiteral("!"));
    EXPECT_EQ(textOf(QStringLiteral("userInputAnswer-name")), QStringLiteral("Dora VEZ"));
    EXPECT_EQ(textOf(QStringLiteral("userInputNote-name")), QStringLiteral("she knows it!"));
    shoot(QStringLiteral("task-chat-question-typed"));

    // From the keyboard: Tab goes on from the note to the choices, and Space
    // picks one with the keyboard staying on it.
    QQuickItem *card = visibleNamed(QStringLiteral("UserInputCard-q-2"));
    QQuickItem *mainChoice = visibleItemNamedIn(card, QStringLiteral("userInputOption-branch-0"));
    QQuickItem *nextChoice = visibleItemNamedIn(card, QStringLiteral("userInputOption-branch-1"));
    ASSERT_TRUE(mainChoice && nextChoice);
    EXPECT_TRUE(nextChoice->property("checked").toBool());
    QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_EQ(window->activeFocusItem(), mainChoice);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return mainChoice->property("checked").toBool(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return !nextChoice->property("checked").toBool(); }));
    EXPECT_EQ(visibleItemNamedIn(card, QStringLiteral("userInputOption-branch-0")), mainChoice);
    EXPECT_EQ(window->activeFocusItem(), mainChoice);
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_EQ(window->activeFocusItem(), nextChoice);
}

// A person on the keyboard in the sidebar stays on the row they reached as
// rows above it go.
TEST_F(TaskScreenWindow, ASidebarRowKeepsTheKeyboardAsRowsAboveItGo)
{
    openProjectFolder(QStringLiteral("mango"));
    const ProjectID mango = model->selected()->id;
    QCoro::waitFor(model->newChat(CommandOrigin::Sidebar, Uuid::create()));
    const QString other = base + QStringLiteral("/work/apple");
    QDir().mkpath(other);
    QCoro::waitFor(model->addProject(QStringLiteral("apple"), other, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("newChatButton:apple")) != nullptr; }));
    QQuickItem *row = visibleNamed(QStringLiteral("newChatButton:apple"));
    ASSERT_GT(row->mapToScene(QPointF()).y(), visibleNamed(QStringLiteral("projectRow:mango"))->mapToScene(QPointF()).y());
    row->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_EQ(window->activeFocusItem(), row);

    QCoro::waitFor(model->removeProject(mango, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("projectRow:mango")); }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem *focused = window->activeFocusItem();
    EXPECT_EQ(focused, row) << (focused ? focused->objectName().toStdString() : "nothing");
}

// Tab walks the sidebar as it reads, top to bottom, also after chats were
// made one by one: each new chat shows at the top of its project, and had
// been put last in the order Tab follows.
TEST_F(TaskScreenWindow, TabWalksTheSidebarsChatsInTheOrderTheyShow)
{
    openProjectFolder(QStringLiteral("mango"));
    for (int i = 0; i < 3; ++i) {
        clock.advance(std::chrono::seconds(1));
        QCoro::waitFor(model->newChat(CommandOrigin::Sidebar, Uuid::create()));
    }
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("chatRow:Chat 3")) != nullptr; }));
    ASSERT_LT(visibleNamed(QStringLiteral("chatRow:Chat 3"))->mapToScene(QPointF()).y(),
              visibleNamed(QStringLiteral("chatRow:Main"))->mapToScene(QPointF()).y());
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    QQuickItem *project = visibleNamed(QStringLiteral("projectRow:mango"));
    project->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_EQ(tabWalk(4).join(QStringLiteral(", ")).toStdString(),
              "newChatButton:mango, chatRow:Chat 3, chatRow:Chat 2, chatRow:Main");
}

// In a narrow window the projects list is a sheet. A chat opened from it,
// by a click or from the keyboard, closes the sheet on the chat.
TEST_F(TaskScreenWindow, AChatOpenedFromTheCompactProjectsSheetClosesIt)
{
    openProjectFolder(QStringLiteral("mango"));
    window->resize(1000, 800);
    for (int i = 0; i < 2; ++i) {
        clock.advance(std::chrono::seconds(1));
        QCoro::waitFor(model->newChat(CommandOrigin::Sidebar, Uuid::create()));
    }
    for (const bool fromKeyboard : { false, true }) {
        SCOPED_TRACE(fromKeyboard ? "keyboard" : "click");
        const QString other = model->activeChatID() && model->conversationStore()->thread(*model->activeChatID())->title
                                                              == QStringLiteral("Main")
                                      ? QStringLiteral("Chat 2")
                                      : QStringLiteral("Main");
        ASSERT_TRUE(shows(QStringLiteral("compactProjectsButton")));
        clickNamed(QStringLiteral("compactProjectsButton"));
        ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("compactProjectsSheet")); }));
        ASSERT_TRUE(shows(QStringLiteral("chatRow:") + other));
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        if (!fromKeyboard)
            shoot(QStringLiteral("task-compact-projects-sheet"));
        if (fromKeyboard) {
            visibleNamed(QStringLiteral("chatRow:") + other)->forceActiveFocus(Qt::TabFocusReason);
            QTest::keyClick(window, Qt::Key_Space);
        } else {
            clickWhereItIs(visibleNamed(QStringLiteral("chatRow:") + other));
        }
        ASSERT_TRUE(spinEventsUntil([&] {
            const auto chat = model->activeChatID() ? model->conversationStore()->thread(*model->activeChatID()) : std::nullopt;
            return chat && chat->title == other;
        }));
        EXPECT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("compactProjectsSheet")); }));
    }
}

// A rewind is confirmed with a click on Restore, never by a key struck
// while reading the list: after one rewind confirmed with the mouse, the
// space bar pressed in the next preview leaves the project's files as they
// are.
TEST_F(TaskScreenWindow, TheSpaceBarInTheNextRestorePreviewRewindsNothing)
{
    const QString folder = base + QStringLiteral("/work/rewound");
    const QString file = folder + QStringLiteral("/a.txt");
    ASSERT_NO_FATAL_FAILURE(chooseCommittedRepository(folder, QStringLiteral("a.txt"), "a\n"));
    ASSERT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == QStringLiteral("projects"); }));
    model->ensureMainThread();
    writeFile(file, "mine\n");
    QCoro::waitFor(model->captureCheckpoint(QStringLiteral("before"), CommandOrigin::Toolbar, Uuid::create()));
    writeFile(file, "the agent's\n");

    const auto openPreview = [&] {
        ASSERT_TRUE(shows(QStringLiteral("restoreCheckpointButton")));
        clickNamed(QStringLiteral("restoreCheckpointButton"));
        ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("VudavRestorePreviewSheet")); }));
        ASSERT_TRUE(spinEventsUntil([&] {
            QQuickItem *restore = visibleNamed(QStringLiteral("restoreButton"));
            return restore && restore->isEnabled() && !model->checkpointWorking();
        }));
    };
    ASSERT_NO_FATAL_FAILURE(openPreview());
    clickNamed(QStringLiteral("restoreButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("VudavRestorePreviewSheet")); }));
    ASSERT_TRUE(spinEventsUntil([&] { return !model->checkpointWorking(); }));
    ASSERT_EQ(readFile(file), QByteArray("mine\n"));

    writeFile(file, "mine, edited by hand\n");
    ASSERT_NO_FATAL_FAILURE(openPreview());
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_FALSE(model->checkpointWorking()) << "Return started a rewind; the focus was on " << focusedName().toStdString();
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_FALSE(model->checkpointWorking()) << "a key started a rewind; the focus was on " << focusedName().toStdString();
    EXPECT_TRUE(popupOpen(QStringLiteral("VudavRestorePreviewSheet")));
    // The keyboard still reaches both buttons.
    EXPECT_TRUE(tabWalk(3).contains(QStringLiteral("restoreButton")));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("VudavRestorePreviewSheet")); }));
    ASSERT_TRUE(spinEventsUntil([&] { return !model->checkpointWorking(); }));
    EXPECT_EQ(readFile(file), QByteArray("mine, edited by hand\n"));
}

// A chat title may hold a tab or a line break: the agent's title, an import,
// a first line pasted with a tab in it. Where one line of it is drawn (its
// sidebar row, the chat's header, a command bar row) it reads as one line
// of words, whole while there is room, and the row keeps its neighbours'
// height; a line break would hide what follows it, a tab stand as a gap.
TEST_F(TaskScreenWindow, AChatTitleWithATabOrALineBreakShowsOnOneLine)
{
    openProjectFolder(QStringLiteral("alpha"));
    const QString stored = QStringLiteral("Fix\tlogin\nbug");
    const QString shown = QStringLiteral("Fix login bug");
    for (const QString &title : { QStringLiteral("Plain first"), stored, QStringLiteral("Plain last") }) {
        QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
        QCoro::waitFor(model->renameChat(*model->activeChatID(), title, CommandOrigin::Sidebar, Uuid::create()));
    }
    // The visible text item under `item` that reads `text`.
    std::function<QQuickItem *(QQuickItem *, const QString &)> textIn = [&](QQuickItem *item, const QString &text) -> QQuickItem * {
        for (QQuickItem *child : item ? item->childItems() : QList<QQuickItem *>()) {
            if (child->isVisible() && child->inherits("QQuickText") && child->property("text").toString() == text)
                return child;
            if (QQuickItem *found = textIn(child, text))
                return found;
        }
        return nullptr;
    };
    const auto readsWhole = [&](QQuickItem *text) {
        return text && !text->property("truncated").toBool() && text->property("lineCount").toInt() == 1;
    };

    ASSERT_TRUE(shows(QStringLiteral("chatRow:") + shown));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem *row = visibleNamed(QStringLiteral("chatRow:") + shown);
    EXPECT_TRUE(readsWhole(textIn(row, shown)));
    EXPECT_EQ(row->height(), visibleNamed(QStringLiteral("chatRow:Plain last"))->height());
    EXPECT_EQ(row->height(), visibleNamed(QStringLiteral("chatRow:Plain first"))->height());

    clickNamed(QStringLiteral("chatRow:") + shown);
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("headerChatTitle")) == shown; }))
            << textOf(QStringLiteral("headerChatTitle")).toStdString();
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    EXPECT_TRUE(readsWhole(visibleNamed(QStringLiteral("headerChatTitle"))));
    shoot(QStringLiteral("task-chat-title-with-breaks"));

    clickNamed(QStringLiteral("collapsedSearchButton"));
    ASSERT_TRUE(shows(QStringLiteral("commandBarField")));
    ASSERT_NO_FATAL_FAILURE(
            typeOnceFocused(window, visibleNamed(QStringLiteral("commandBarField")), QStringLiteral("login"), options.waitMs));
    ASSERT_TRUE(spinEventsUntil([&] { return textIn(visibleNamed(QStringLiteral("paletteRow0")), shown) != nullptr; }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    EXPECT_TRUE(readsWhole(textIn(visibleNamed(QStringLiteral("paletteRow0")), shown)));
    // The chat is still the one its stored title names.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(model->conversationStore()->thread(*model->activeChatID())->title, stored);
}
