// The command palette's ranking and the command bar of the window's shell,
// over a real model and conversation store, with the command registry's own
// texts and availability and the model's manual clock.

#include "model/CommandTestSupport.h"

#include "app/WindowShellServices.h"
#include "core/conversation/ConversationStore.h"
#include "model/AppNotifications.h"
#include "ui/shell/VudavPalette.h"
#include "ui/shell/VudavShellModel.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;
using namespace corvel::VudavPalette;

namespace {

QStringList paletteTitles(const QList<Item> &items)
{
    QStringList titles;
    for (const Item &item : items)
        titles << item.title;
    return titles;
}

struct CommandBarFixture : CommandFixture
{
    CommandBarFixture()
    {
        shell = std::make_unique<VudavShellModel>(*model, windowShellServices(*model));
        shell->listen(center);
    }

    // The shell's tasks are not kept: let the last ones finish while the
    // model they use still exists.
    ~CommandBarFixture() { QTest::qWait(100); }

    // A project with one chat of that title, its messages appended in order.
    ProjectRecord projectWithChat(const QString &name, const QString &chatTitle, const QStringList &messages = {})
    {
        const ProjectRecord project = addFolderProject(name);
        const ChatThread thread = model->conversationStore()->newThread(project.id.text(), chatTitle);
        for (const QString &text : messages) {
            clock.advance(std::chrono::seconds(1));
            model->conversationStore()->appendToThread(thread.id, ChatMessage::Role::User, text);
        }
        model->conversationStore()->setThreadTitle(thread.id, chatTitle);
        wait(model->reload());
        return project;
    }

    // Moves the manual clock and lets the shell's queued work run.
    void pass(int ms)
    {
        clock.advance(std::chrono::milliseconds(ms));
        QTest::qWait(20);
    }

    AppNotificationCenter center;
    std::unique_ptr<VudavShellModel> shell;
};

} // namespace

TEST(VudavPaletteRanking, Examples)
{
    CommandBarFixture f;
    const Catalog catalog = workspacePaletteCatalog(*f.model);
    const QList<ChatEntry> chats{ { Uuid::create(), u"edit notes"_qs, u"Docs"_qs } };
    const auto ranked = [&](const QString &query) {
        return paletteTitles(results(query, {}, chats, commands(), allScreens(), {}, limit, catalog));
    };

    EXPECT_TRUE(ranked(u"  \n "_qs).isEmpty());

    // Settings categories begin with the query; "Go to Settings" only holds it.
    const QStringList set = ranked(u"set"_qs);
    ASSERT_EQ(set.size(), 12);
    EXPECT_EQ(set[0], u"Settings \u203A General"_qs);
    EXPECT_EQ(set[1], u"Settings \u203A Dora VEZ & Account"_qs);
    EXPECT_EQ(set[9], u"Settings \u203A About & Updates"_qs);
    EXPECT_EQ(set[10], u"Go to Settings"_qs);
    EXPECT_EQ(set[11], u"Reset Workspace Layout"_qs);

    // Screens first, then the two Agents segments, all at the same rank.
    EXPECT_EQ(ranked(u"go"_qs).mid(0, 9),
              (QStringList{ u"Go to Home"_qs, u"Go to Projects"_qs, u"Go to Agents"_qs, u"Go to Routines"_qs,
                            u"Go to Skills"_qs, u"Go to MCP"_qs, u"Go to Settings"_qs,
                            u"Go to Agents \u00B7 Mine"_qs, u"Go to Agents \u00B7 Sessions"_qs }));

    // A keyword match ranks after title matches.
    EXPECT_EQ(ranked(u"dashboard"_qs), QStringList{ u"Go to Home"_qs });

    // Case and diacritics are ignored; the chat title outranks the keyword
    // hits in "credential".
    const QStringList edit = ranked(u"\u00C9DIT"_qs);
    ASSERT_FALSE(edit.isEmpty());
    EXPECT_EQ(edit[0], u"edit notes"_qs);

    // Unavailable commands are not offered, even when their title matches.
    EXPECT_TRUE(paletteTitles(results(u"new chat"_qs, *f.model, catalog)).isEmpty());
}

TEST(VudavPaletteRanking, MessagesNeedThreeCharactersAndAMatchedChatIsListedOnce)
{
    CommandBarFixture f;
    f.projectWithChat(u"Docs"_qs, u"older"_qs, { u"the zebra crossing"_qs });
    f.projectWithChat(u"Site"_qs, u"newer"_qs, { u"a zebra again"_qs, u"nothing here"_qs });
    f.projectWithChat(u"Zeb"_qs, u"zebra chat"_qs, { u"zebra inside"_qs });
    const Catalog catalog = workspacePaletteCatalog(*f.model);

    EXPECT_TRUE(messageHits(u"ze"_qs, *f.model, messageHitCap).isEmpty());
    const QList<MessageHit> hits = messageHits(u"zebra"_qs, *f.model, messageHitCap);
    ASSERT_EQ(hits.size(), 3);
    // Newest chat first.
    EXPECT_EQ(hits[0].title, u"zebra chat"_qs);
    EXPECT_EQ(hits[1].title, u"newer"_qs);
    EXPECT_EQ(hits[1].snippet, u"a zebra again"_qs);
    EXPECT_EQ(hits[2].project, u"Docs"_qs);

    const QList<Item> items = results(u"zebra"_qs, *f.model, catalog);
    QStringList details;
    for (const Item &item : items)
        details << item.detail;
    // The chat titled "zebra chat" is a chat row; its messages add no message row.
    EXPECT_EQ(details, (QStringList{ u"Chat \u00B7 Zeb"_qs, u"newer \u00B7 Site"_qs, u"older \u00B7 Docs"_qs }));
}

TEST(VudavPaletteRanking, NormalizingFoldsCaseAndMarksAndTrimsTheEnds)
{
    struct Case { const char16_t *text; const char16_t *normalized; };
    const Case cases[] = {
        { u"  Hello WORLD\n", u"hello world" },
        { u"\u00C9DIT caf\u00E9", u"edit cafe" },
        { u"cafe\u0301 NA\u0308IVE", u"cafe naive" },        // decomposed marks
        { u"Stra\u00DFe", u"strasse" },                      // folding that grows the text
        { u"\u0130stanbul", u"istanbul" },
        { u"\u03A9mega \u00C5ngstr\u00F6m", u"\u03C9mega angstrom" },
        { u"x\u0338<\u0338", u"x<" },                       // a mark never composes an ASCII character away
        { u"\uD55C\uAE00 ABC", u"\uD55C\uAE00 abc" },         // Hangul composes again
        { u"\u00A0\t", u"" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(normalized(QString::fromUtf16(c.text)), QString::fromUtf16(c.normalized))
                << QString::fromUtf16(c.text).toStdString();
}

// The search reads stored texts as they lie in memory, not as the QStrings
// the ranking folds: each case is a message and the queries that must find
// it, or must not, as folding both sides finds them.
TEST(VudavPaletteRanking, MessageSearchFoldsStoredTextsAsTheQueryIsFolded)
{
    struct Case
    {
        const char16_t *text;
        std::vector<const char16_t *> found;
        std::vector<const char16_t *> missed;
    };
    const std::vector<Case> cases = {
        { u"Hello WORLD", { u"world", u"HELLO world", u"lo wo" }, { u"worlds", u"hello  world" } },
        { u"  padded \t\n", { u"padded", u" PADDED " }, {} },
        { u"\u00A0\u2028caf\u00E9 au lait\u3000", { u"cafe au", u"CAF\u00C9", u"lait" }, { u"cafe  au" } },
        { u"R\u00C9SUM\u00C9: r\u00E9sum\u00E9", { u"resume: resume", u"sum\u00E9: r\u00C9" }, { u"resum\u00E9e" } },
        { u"cafe\u0301 NA\u0308IVE", { u"naive", u"caf\u00E9 n", u"e naive" }, { u"cafe\u0301\u0301x" } },
        { u"Stra\u00DFe \u2014 \u0130stanbul \u2014 Ankara", { u"strasse", u"e \u2014 is", u"istanbul", u"l \u2014 ankara" },
          { u"strase" } },
        { u"an emoji \U0001F600 here", { u"\U0001F600 he", u"emoji \U0001F600" }, { u"\U0001F601 here" } },
        { u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8", { u"\u8A9E\u306E\u30C6", u"\u30AD\u30B9\u30C8" }, { u"\u30C8\u30C8\u30C8" } },
        { u"\u03A9mega and \u00C5ngstr\u00F6m, \u00C5\u00C4\u00D6 \u00C5\u00C4\u00D6",
          { u"\u03C9MEGA", u"angstrom", u"\u2126mega", u"aao aao" }, { u"omega" } },
        // A mark after a space folds away and leaves the query ending in
        // that space; the message is trimmed before it is searched.
        { u"the fox \n", { u"fox" }, { u"ox \u0301" } },
        { u"box y", { u"ox \u0301" }, {} },
        // A reply caught mid-stream ends in half a pair.
        { u"partial reply \xD83D", { u"partial", u"reply" }, {} },
        // Half a pair in the query matches the stored pair's first half.
        { u"grab\U0001F600", { u"rab\xD83D" }, {} },
    };

    CommandBarFixture f;
    const ProjectRecord project = f.addFolderProject(u"Folds"_qs);
    for (size_t i = 0; i < cases.size(); ++i) {
        const ChatThread thread = f.model->conversationStore()->newThread(project.id.text(), u"c%1"_qs.arg(i));
        f.clock.advance(std::chrono::seconds(1));
        f.model->conversationStore()->appendToThread(thread.id, ChatMessage::Role::User, QString::fromUtf16(cases[i].text));
    }
    wait(f.model->reload());

    const auto foundIn = [&](const char16_t *query) {
        QStringList titles;
        for (const MessageHit &hit : messageHits(QString::fromUtf16(query), *f.model, 100))
            titles << hit.title;
        return titles;
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const QString title = u"c%1"_qs.arg(i);
        for (const char16_t *query : cases[i].found)
            EXPECT_TRUE(foundIn(query).contains(title))
                    << "case " << i << " not found by " << QString::fromUtf16(query).toStdString();
        for (const char16_t *query : cases[i].missed)
            EXPECT_FALSE(foundIn(query).contains(title))
                    << "case " << i << " found by " << QString::fromUtf16(query).toStdString();
    }
}

// With many projects, what the command bar shows lists the history once:
// never once for each project.
TEST(VudavPaletteRanking, ManyProjectsListTheHistoryOnceForSuggestionsAndMessageHits)
{
    CommandBarFixture f;
    ConversationStore &store = *f.model->conversationStore();
    QList<ProjectRecord> records;
    for (int i = 0; i < 40; ++i) {
        ProjectRecord record;
        record.id = Uuid::create();
        record.displayName = u"proj %1"_qs.arg(i);
        record.canonicalRoot = f.data->path();
        records.append(record);
        f.clock.advance(std::chrono::seconds(1));
        const ChatThread thread = store.newThread(record.id.text(), u"chat %1"_qs.arg(i));
        store.appendToThread(thread.id, ChatMessage::Role::User, u"walrus number %1"_qs.arg(i));
    }
    f.model->setProjects(records);
    const Catalog catalog = workspacePaletteCatalog(*f.model);

    int before = store.threadListings();
    const QList<Item> suggested = suggestions(*f.model, catalog);
    EXPECT_LE(store.threadListings() - before, 1);
    // The newest chats first.
    ASSERT_GE(suggested.size(), recentChatLimit);
    EXPECT_EQ(paletteTitles(suggested).mid(0, recentChatLimit),
              (QStringList{ u"chat 39"_qs, u"chat 38"_qs, u"chat 37"_qs, u"chat 36"_qs }));

    before = store.threadListings();
    const QList<MessageHit> hits = messageHits(u"walrus"_qs, *f.model, messageHitCap);
    EXPECT_LE(store.threadListings() - before, 1);
    ASSERT_EQ(hits.size(), messageHitCap);
    EXPECT_EQ(hits[0].title, u"chat 39"_qs);
    EXPECT_EQ(hits[0].project, u"proj 39"_qs);
    EXPECT_EQ(hits[5].title, u"chat 34"_qs);
}

TEST(VudavPaletteRanking, NoListHasMoreThanTwelveRows)
{
    QList<ProjectEntry> projects;
    QList<ChatEntry> chats;
    for (int i = 0; i < 20; ++i) {
        projects.append({ Uuid::create(), u"proj %1"_qs.arg(i) });
        chats.append({ Uuid::create(), u"chat %1"_qs.arg(i), u"proj"_qs });
    }
    const Catalog catalog;
    EXPECT_EQ(results(u"proj"_qs, projects, chats, commands(), allScreens(), {}, limit, catalog).size(), 12);
    const QList<Item> suggested = suggestions(chats, allScreens(), recentChatLimit, limit, catalog);
    ASSERT_EQ(suggested.size(), 12);
    EXPECT_EQ(suggested[3].title, u"chat 3"_qs);
    EXPECT_EQ(suggested[11].title, u"Open the Guide"_qs);
    // Without chats: the seven screens and the guide.
    EXPECT_EQ(suggestions({}, allScreens(), recentChatLimit, limit, catalog).size(), 8);
}

TEST(VudavPaletteRanking, SnippetsAndStepping)
{
    QString message;
    for (int i = 0; i < 200; ++i)
        message += QChar(u'a' + i % 26);
    const QString folded = normalized(message);
    EXPECT_EQ(snippet(folded, message, 100), u"\u2026"_qs + message.mid(70, 90) + u"\u2026"_qs);
    EXPECT_EQ(snippet(folded, message, 10), message.left(70) + u"\u2026"_qs);
    // A stored text with a line break at its start no longer lines up with
    // the folded one: its first 80 characters, line feeds as spaces.
    const QString broken = u"\nfirst line\nsecond"_qs + QString(100, u'x');
    EXPECT_EQ(snippet(normalized(broken), broken, 3), (u" first line second"_qs + QString(100, u'x')).left(80));

    struct StepCase { std::optional<int> from; int by; int count; std::optional<int> to; };
    const StepCase cases[] = {
        { std::nullopt, 1, 5, 0 }, { std::nullopt, -1, 5, 4 }, { std::nullopt, 0, 5, 4 },
        { 4, 1, 5, 0 }, { 0, -1, 5, 4 }, { 2, 1, 5, 3 }, { 3, 1, 0, std::nullopt },
    };
    for (const StepCase &c : cases)
        EXPECT_EQ(step(c.from, c.by, c.count), c.to) << c.from.value_or(-1) << " by " << c.by;
}

TEST(ShellCommandBar, OpensHighlightsStepsAndDismisses)
{
    CommandBarFixture f;
    EXPECT_FALSE(f.shell->showsPalette());
    EXPECT_FALSE(f.shell->commandKey(Qt::Key_Down)) << "a collapsed bar lets the key pass";

    f.center.post(AppNotification::corvelOpenCommandBar);
    EXPECT_TRUE(f.shell->showsPalette());
    EXPECT_TRUE(f.shell->commandFocused());
    EXPECT_EQ(f.shell->paletteIndex(), 0);
    EXPECT_EQ(f.shell->paletteItems().size(), 8);

    EXPECT_TRUE(f.shell->commandKey(Qt::Key_Up));
    EXPECT_EQ(f.shell->paletteIndex(), 7);
    EXPECT_TRUE(f.shell->commandKey(Qt::Key_Down));
    EXPECT_EQ(f.shell->paletteIndex(), 0);

    // Typing highlights the first row; nothing matching highlights none, and
    // the arrows still answer.
    f.shell->setCommandText(u"zzzz"_qs);
    EXPECT_EQ(f.shell->paletteIndex(), std::nullopt);
    EXPECT_TRUE(f.shell->commandKey(Qt::Key_Down));
    EXPECT_EQ(f.shell->paletteIndex(), std::nullopt);
    f.shell->submitCommand();
    EXPECT_TRUE(f.shell->showsPalette()) << "Return with no rows leaves the bar open";

    EXPECT_TRUE(f.shell->commandKey(Qt::Key_Escape));
    EXPECT_FALSE(f.shell->showsPalette());
    EXPECT_EQ(f.shell->commandText(), QString());
    EXPECT_FALSE(f.shell->commandFocused());
    EXPECT_FALSE(f.shell->commandKey(Qt::Key_Escape));

    // The review covering the window keeps the bar shut.
    f.shell->setShowReview(true);
    f.shell->openCommandBar();
    EXPECT_FALSE(f.shell->showsPalette());
    EXPECT_FALSE(f.shell->commandFocused());
}

TEST(ShellCommandBar, LosingFocusCollapsesAfter180MillisecondsUnlessItComesBack)
{
    CommandBarFixture f;
    f.shell->openCommandBar();
    f.shell->setCommandText(u"go"_qs);
    f.shell->setPaletteIndex(2);

    f.shell->setCommandFocused(false);
    f.pass(100);
    f.shell->setCommandFocused(true);
    f.pass(100);
    EXPECT_TRUE(f.shell->showsPalette()) << "focus came back in time";
    EXPECT_EQ(f.shell->commandText(), u"go"_qs);
    EXPECT_EQ(f.shell->paletteIndex(), 2);

    f.shell->setCommandFocused(false);
    f.pass(179);
    EXPECT_TRUE(f.shell->showsPalette());
    f.pass(1);
    EXPECT_FALSE(f.shell->showsPalette());
    EXPECT_EQ(f.shell->commandText(), QString());
    EXPECT_EQ(f.shell->paletteIndex(), std::nullopt);
}

TEST(ShellCommandBar, ChoosingARowClosesTheBarFirstAndActs)
{
    CommandBarFixture f;
    QStringList categories;
    QObject::connect(&f.center, &AppNotificationCenter::showSettingsCategory,
                     [&](const QVariant &object) { categories << object.toString(); });

    // A stale highlight past the end opens the last row: the guide.
    f.shell->openCommandBar();
    f.shell->setPaletteIndex(40);
    f.shell->submitCommand();
    EXPECT_FALSE(f.shell->showsPalette());
    EXPECT_TRUE(f.shell->showingGuide());

    f.shell->setCommandText(u"sandbox"_qs);
    f.shell->submitCommand();
    EXPECT_EQ(f.shell->selection(), VudavRailDestination::settings);
    EXPECT_EQ(f.model->preferences().string(u"corvel.settings.category"_qs), u"privacyPermissions"_qs);
    EXPECT_EQ(categories, QStringList{ u"privacyPermissions"_qs });

    f.shell->setCommandText(u"sessions"_qs);
    f.shell->submitCommand();
    EXPECT_EQ(f.shell->selection(), VudavRailDestination::agents);
    EXPECT_EQ(f.shell->agentsSegment(), VudavShellModel::AgentsSegment::sessions);

    // A project that cannot be selected: the bar is closed all the same and
    // the screen stays.
    f.shell->setCommandText(u"x"_qs);
    f.shell->openPaletteItem({ ProjectTarget{ Uuid::create() }, u"gone"_qs, u"Project"_qs, {} });
    EXPECT_EQ(f.shell->commandText(), QString());
    EXPECT_FALSE(f.shell->showsPalette());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.shell->errorMessageText().isEmpty(); }, 60000));
    EXPECT_TRUE(f.shell->errorMessageText().startsWith(u"Could not open project: "_qs)) << qPrintable(f.shell->errorMessageText());
    EXPECT_EQ(f.shell->selection(), VudavRailDestination::agents);

    // A message row opens its chat on the Projects screen; Return pressed
    // before the search found it is answered once it has.
    const ProjectRecord project = f.projectWithChat(u"Docs"_qs, u"notes"_qs, { u"find the needle here"_qs });
    const Uuid chat = f.model->conversationStore()->threads(project.id.text()).front().id;
    f.projectWithChat(u"Site"_qs, u"other"_qs);
    wait(f.model->select(f.model->projects().back().id, CommandOrigin::Sidebar, Uuid::create()));
    f.shell->setCommandText(u"needle"_qs);
    EXPECT_TRUE(f.shell->paletteItems().isEmpty());
    f.shell->submitCommand();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.shell->selection() == VudavRailDestination::projects; }, 60000));
    EXPECT_EQ(f.model->activeChatID(), chat);
    EXPECT_FALSE(f.shell->showsPalette());
}

TEST(ShellCommandBar, RankedRowsShowAtOnceAndMessageRowsJoinThemWhenTheirSearchIsStillTheLatest)
{
    CommandBarFixture f;
    f.projectWithChat(u"Docs"_qs, u"older"_qs, { u"the zebra crossing"_qs });
    f.projectWithChat(u"Site"_qs, u"newer"_qs, { u"a zebra again"_qs, u"nothing here"_qs });
    f.projectWithChat(u"Zeb"_qs, u"zebra chat"_qs, { u"zebra inside"_qs });
    const ProjectRecord farm = f.projectWithChat(u"Farm"_qs, u"animals"_qs, { u"one quagga"_qs });
    const Catalog catalog = workspacePaletteCatalog(*f.model);
    const auto searched = [&] { return QTest::qWaitFor([&] { return !f.shell->searchingMessages(); }, 5000); };
    // Every list the view was given, in order.
    QList<QStringList> shown;
    QObject::connect(f.shell.get(), &VudavShellModel::paletteChanged,
                     [&] { shown << paletteTitles(f.shell->paletteItems()); });
    f.shell->openCommandBar();

    // The chat whose title matches is there at the keystroke; the messages follow.
    f.shell->setCommandText(u"zebra"_qs);
    EXPECT_EQ(paletteTitles(f.shell->paletteItems()), QStringList{ u"zebra chat"_qs });
    EXPECT_EQ(f.shell->paletteIndex(), 0);
    EXPECT_TRUE(f.shell->searchingMessages());
    ASSERT_TRUE(searched());
    EXPECT_EQ(f.shell->paletteItems(), results(u"zebra"_qs, *f.model, catalog));
    EXPECT_EQ(paletteTitles(f.shell->paletteItems()),
              (QStringList{ u"zebra chat"_qs, u"a zebra again"_qs, u"the zebra crossing"_qs }));

    // Ranked again for a change elsewhere, the message rows stay meanwhile.
    Q_EMIT f.shell->modelStateChanged();
    EXPECT_EQ(f.shell->paletteItems().size(), 3);
    ASSERT_TRUE(searched());

    // A query replaced before its search landed never shows its rows; a
    // list that was empty at the keystroke highlights its first row once
    // the messages fill it.
    shown.clear();
    f.shell->setCommandText(u"crossing"_qs);
    f.shell->setCommandText(u"quagga"_qs);
    EXPECT_EQ(f.shell->paletteIndex(), std::nullopt);
    ASSERT_TRUE(searched());
    EXPECT_EQ(paletteTitles(f.shell->paletteItems()), QStringList{ u"one quagga"_qs });
    EXPECT_EQ(f.shell->paletteIndex(), 0);
    for (const QStringList &titles : shown)
        EXPECT_FALSE(titles.contains(u"the zebra crossing"_qs)) << titles.join(u" | "_qs).toStdString();

    // Texts changed or added since the last search are searched as they are now.
    const ChatThread animals = f.model->conversationStore()->threads(farm.id.text()).front();
    f.model->conversationStore()->setMessageText(animals.id, animals.messages.front().id, u"one zebra"_qs);
    f.clock.advance(std::chrono::seconds(10));
    f.model->conversationStore()->appendToThread(animals.id, ChatMessage::Role::Assistant, u"no stripes"_qs);
    f.shell->setCommandText(u"zebra"_qs);
    ASSERT_TRUE(searched());
    EXPECT_EQ(f.shell->paletteItems(), results(u"zebra"_qs, *f.model, catalog));
    EXPECT_EQ(paletteTitles(f.shell->paletteItems()).value(1), u"one zebra"_qs);
    f.shell->setCommandText(u"quagga"_qs);
    ASSERT_TRUE(searched());
    EXPECT_TRUE(f.shell->paletteItems().isEmpty());

    // A closed bar ranks nothing.
    f.shell->dismissCommandBar();
    EXPECT_TRUE(f.shell->paletteItems().isEmpty());
    EXPECT_FALSE(f.shell->searchingMessages());
}

// The list can change under a highlight the user moved to (a reply makes
// another chat the most recent, a chat is renamed): the highlight stays on
// the row it was on, and Return opens that row.
TEST(ShellCommandBar, AHighlightedRowStaysHighlightedWhenTheListChangesUnderIt)
{
    CommandBarFixture f;
    const ProjectRecord first = f.projectWithChat(u"P1"_qs, u"alpha"_qs, { u"one"_qs });
    const ProjectRecord second = f.projectWithChat(u"P2"_qs, u"beta"_qs, { u"two"_qs });
    f.projectWithChat(u"P3"_qs, u"gamma"_qs, { u"three"_qs });
    const Uuid alpha = f.model->conversationStore()->threads(first.id.text()).front().id;
    const Uuid beta = f.model->conversationStore()->threads(second.id.text()).front().id;
    const auto highlighted = [&] {
        const QList<Item> items = f.shell->paletteItems();
        const int at = f.shell->paletteIndexValue();
        return at >= 0 && at < items.size() ? items[at].title : QString();
    };

    // Before anything is typed: the recent chats, newest first.
    f.shell->openCommandBar();
    ASSERT_EQ(paletteTitles(f.shell->paletteItems()).mid(0, 3), (QStringList{ u"gamma"_qs, u"beta"_qs, u"alpha"_qs }));
    f.shell->commandKey(Qt::Key_Down);
    ASSERT_EQ(highlighted(), u"beta"_qs);
    // A reply in the oldest chat makes it the newest.
    f.clock.advance(std::chrono::seconds(5));
    f.model->conversationStore()->appendToThread(alpha, ChatMessage::Role::Assistant, u"reply"_qs);
    Q_EMIT f.shell->modelStateChanged();
    ASSERT_EQ(paletteTitles(f.shell->paletteItems()).mid(0, 3), (QStringList{ u"alpha"_qs, u"gamma"_qs, u"beta"_qs }));
    EXPECT_EQ(highlighted(), u"beta"_qs);

    // A typed query: a chat renamed to match ranks above the highlighted row.
    f.shell->setCommandText(u"bet"_qs);
    ASSERT_EQ(paletteTitles(f.shell->paletteItems()), (QStringList{ u"beta"_qs }));
    f.model->conversationStore()->setThreadTitle(alpha, u"bets are off"_qs);
    Q_EMIT f.shell->modelStateChanged();
    ASSERT_EQ(paletteTitles(f.shell->paletteItems()), (QStringList{ u"bets are off"_qs, u"beta"_qs }));
    EXPECT_EQ(highlighted(), u"beta"_qs);
    f.shell->submitCommand();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.shell->selection() == VudavRailDestination::projects; }, 60000));
    EXPECT_EQ(f.model->activeChatID(), beta);
}

// The highlighted command can go from the rows while the bar is open (the
// snapshot under "Review Changes…" dropped, say): Return then runs nothing
// rather than the row that took its place, and the highlight comes back to
// the command when it does.
TEST(ShellCommandBar, ReturnRunsNothingWhenTheHighlightedRowHasGone)
{
    CommandBarFixture f;
    const ProjectRecord project = f.projectWithChat(u"web"_qs, u"Notes"_qs);
    wait(f.model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    ChangeSnapshot snapshot;
    snapshot.id = Uuid::create();
    snapshot.projectID = project.id;
    f.model->setChangeSnapshots({ snapshot });
    f.model->setCurrentSnapshotID(snapshot.id);
    QTest::qWait(20);
    const auto highlighted = [&] {
        const QList<Item> items = f.shell->paletteItems();
        const int at = f.shell->paletteIndexValue();
        return at >= 0 && at < items.size() ? items[at].title : QString();
    };
    const QString review = u"Review Changes\u2026"_qs;
    const QString advanced = u"Settings \u203A Advanced"_qs;

    // "preview" is a keyword of the advanced settings: they rank under it.
    struct Case { const char *name; QString query; QStringList rows; int down; };
    const Case cases[] = {
        { "the first row, as typed", u"review"_qs, { review, advanced }, 0 },
        { "a row moved to", u"rev"_qs, { u"Reveal in the file manager"_qs, review, u"Settings \u203A Data"_qs, advanced }, 1 },
    };
    for (const Case &c : cases) {
        f.shell->openCommandBar();
        f.shell->setCommandText(c.query);
        ASSERT_EQ(paletteTitles(f.shell->paletteItems()).join(u" | "_qs).toStdString(), c.rows.join(u" | "_qs).toStdString())
                << c.name;
        for (int i = 0; i < c.down; ++i)
            f.shell->commandKey(Qt::Key_Down);
        ASSERT_EQ(highlighted(), review) << c.name;

        f.model->setCurrentSnapshotID(std::nullopt);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !paletteTitles(f.shell->paletteItems()).contains(review); }, 60000))
                << c.name;
        EXPECT_EQ(f.shell->paletteIndex(), std::nullopt) << c.name;
        f.shell->submitCommand();
        QTest::qWait(20);
        EXPECT_TRUE(f.shell->showsPalette()) << c.name;
        EXPECT_EQ(f.shell->selection(), VudavRailDestination::home) << c.name;
        EXPECT_FALSE(f.shell->showReview()) << c.name;

        // The snapshot comes back, and the highlight with it.
        f.model->setCurrentSnapshotID(snapshot.id);
        ASSERT_TRUE(QTest::qWaitFor([&] { return paletteTitles(f.shell->paletteItems()).contains(review); }, 60000))
                << c.name;
        EXPECT_EQ(highlighted(), review) << c.name;
        f.shell->dismissCommandBar();
    }

    // Gone again, then a key moves the highlight: Return runs what it is on.
    f.shell->openCommandBar();
    f.shell->setCommandText(u"review"_qs);
    ASSERT_EQ(highlighted(), review);
    f.model->setCurrentSnapshotID(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !paletteTitles(f.shell->paletteItems()).contains(review); }, 60000));
    f.shell->commandKey(Qt::Key_Down);
    ASSERT_EQ(highlighted(), advanced);
    f.shell->submitCommand();
    EXPECT_EQ(f.shell->selection(), VudavRailDestination::settings);
}

// The view builds its rows afresh on every change it is told of: a keystroke
// that leaves the rows and the bar's form as they were tells it nothing, and
// one that changes either always does.
TEST(ShellCommandBar, TheViewHearsOfTheRowsOnlyWhenTheyOrTheBarsFormChange)
{
    CommandBarFixture f;
    f.projectWithChat(u"Docs"_qs, u"older"_qs, { u"the zebra crossing"_qs });
    const auto searched = [&] { return QTest::qWaitFor([&] { return !f.shell->searchingMessages(); }, 5000); };
    QList<bool> told; // showsPalette at each change the view heard of
    QObject::connect(f.shell.get(), &VudavShellModel::paletteChanged, [&] { told << f.shell->showsPalette(); });

    // Typed into the collapsed row, with no rows on either side: it expands all the same.
    f.shell->setCommandText(u"qq"_qs);
    EXPECT_EQ(told, QList<bool>{ true });
    EXPECT_TRUE(f.shell->paletteItems().isEmpty());

    const struct
    {
        QString typed; // empty: the same query ranked again for a change elsewhere
        int heard;     // changes the view hears of, once any search has landed
    } steps[] = {
        { u"qqx"_qs, 0 },   // still nothing, and no message holds it
        { u"qqxy"_qs, 0 },
        { u"zeb"_qs, 1 },   // the message row joins from its search
        { QString(), 0 },   // the same rows, ranked and searched again
        { u"older"_qs, 1 }, // the chat by its title
        { QString(), 0 },
    };
    for (const auto &step : steps) {
        told.clear();
        if (step.typed.isEmpty())
            Q_EMIT f.shell->modelStateChanged();
        else
            f.shell->setCommandText(step.typed);
        ASSERT_TRUE(searched());
        QTest::qWait(20);
        EXPECT_EQ(told.size(), step.heard) << f.shell->commandText().toStdString();
    }

    // Emptied, the row collapses though the rows were already none.
    f.shell->setCommandText(u"qq"_qs);
    ASSERT_TRUE(searched());
    told.clear();
    f.shell->setCommandText(QString());
    EXPECT_EQ(told, QList<bool>{ false });
    EXPECT_FALSE(f.shell->showsPalette());
}

TEST(ShellCommandBar, CommandsThatHaveNothingToActOnDoNothing)
{
    CommandBarFixture f;
    QGuiApplication::clipboard()->setText(u"kept"_qs);
    f.shell->performCommand(WorkspaceCommandID::copyProjectPath);
    f.shell->performCommand(WorkspaceCommandID::stopTurn);
    QTest::qWait(20);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"kept"_qs);
    EXPECT_EQ(f.shell->errorMessageText(), QString());

    f.shell->performCommand(WorkspaceCommandID::toggleTerminal);
    EXPECT_EQ(f.shell->selection(), VudavRailDestination::projects);

    const ProjectRecord project = f.addFolderProject(u"web"_qs);
    wait(f.model->reload());
    wait(f.model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    f.shell->performCommand(WorkspaceCommandID::copyProjectPath);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), f.model->selected()->canonicalRoot);
}

TEST(ShellMenuCommands, EverySixteenInAnEmptyWorkspaceWithTheWindowsServices)
{
    struct Case { AppNotification notification; QVariant object; const char *error; const char *screen; bool panel = false; };
    const Case cases[] = {
        { AppNotification::corvelOpenProject, {}, "", "home", true },
        { AppNotification::corvelNewChat, {}, "Select a project first \u2014 chats belong to a project.", "home" },
        { AppNotification::corvelRevealProject, {}, "", "home" },
        { AppNotification::corvelRemoveProject, {}, "", "home" },
        { AppNotification::corvelOpenReview, {}, "Nothing to review \u2014 capture a snapshot first.", "home" },
        { AppNotification::corvelRunChecks, {}, "Checks refused: ", "home" },
        { AppNotification::corvelNextAttention, {}, "Nothing needs attention.", "home" },
        { AppNotification::corvelNextChat, {}, "", "home" },
        { AppNotification::corvelPreviousChat, {}, "", "home" },
        { AppNotification::corvelReviewPlan, {}, "No pending plan to review.", "home" },
        { AppNotification::corvelToggleSidebar, {}, "", "home" },
        { AppNotification::corvelToggleInspector, {}, "", "home" },
        { AppNotification::corvelResetLayout, {}, "", "home" },
        { AppNotification::corvelShowScreen, u"settings"_qs, "", "settings" },
        { AppNotification::corvelOpenTerminalHere, {}, "", "home" },
        { AppNotification::corvelReportIssue, {}, "", "home" },
    };
    for (const Case &c : cases) {
        CommandBarFixture f;
        int panels = 0;
        QObject::connect(f.shell.get(), &VudavShellModel::folderPanelRequested, [&](const QString &message) {
            EXPECT_EQ(message, u"Open a project folder (import runs nothing)"_qs);
            ++panels;
        });
        f.center.post(c.notification, c.object);
        QTest::qWait(50);
        const QString name = notificationName(c.notification);
        const QString expected = QString::fromUtf8(c.error);
        // A sentence ending in ": " continues with the model's own reason.
        if (expected.endsWith(u": "_qs))
            EXPECT_TRUE(f.shell->errorMessageText().startsWith(expected) && f.shell->errorMessageText().size() > expected.size())
                << qPrintable(name) << ": " << qPrintable(f.shell->errorMessageText());
        else
            EXPECT_EQ(f.shell->errorMessageText(), expected) << qPrintable(name);
        EXPECT_EQ(f.shell->selectionRaw(), QString::fromUtf8(c.screen)) << qPrintable(name);
        EXPECT_EQ(panels, c.panel ? 1 : 0) << qPrintable(name);
        EXPECT_EQ(f.shell->showingDiagnostics(), c.notification == AppNotification::corvelReportIssue) << qPrintable(name);
        EXPECT_FALSE(f.model->pendingProjectRemoval()) << qPrintable(name);
    }
}

// Commands come and go from the typed query's rows as the work under them
// changes, while the bar stays open: a run of checks starting or ending, a
// restore, a turn going live in the chat shown, a snapshot dropped.
TEST(ShellCommandBar, TheCommandsOfferedFollowWhatMayRunWhileTheBarIsOpen)
{
    CommandBarFixture f;
    const ProjectRecord project = f.projectWithChat(u"web"_qs, u"Notes"_qs);
    wait(f.model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    const ChatThread chat = f.model->conversationStore()->threads(project.id.text()).first();
    f.model->setActiveChatID(chat.id);
    ChangeSnapshot snapshot;
    snapshot.id = Uuid::create();
    snapshot.projectID = project.id;
    f.model->setChangeSnapshots({ snapshot });
    f.model->setCurrentSnapshotID(snapshot.id);
    f.model->setRecipeExecutable(u"make"_qs);
    QTest::qWait(20);

    struct Case { const char *name; QString query; QString command; std::function<void(bool)> allow; };
    const Case cases[] = {
        { "checks running", u"run checks"_qs, u"Run Checks"_qs,
          [&](bool allowed) { f.model->setVerificationInFlight(allowed ? 0 : 1); } },
        { "a restore", u"run checks"_qs, u"Run Checks"_qs, [&](bool allowed) { f.model->setCheckpointRestoring(!allowed); } },
        { "a snapshot", u"review ch"_qs, u"Review Changes\u2026"_qs,
          [&](bool allowed) { f.model->setCurrentSnapshotID(allowed ? std::optional<Uuid>(snapshot.id) : std::nullopt); } },
        { "a live turn", u"stop turn"_qs, u"Stop Turn"_qs,
          [&](bool allowed) {
              f.model->setLiveTurnOrigin(allowed ? std::optional<TaskIdentity>(TaskIdentity{ project.id, chat.id, u"s-1"_qs })
                                                 : std::nullopt);
              f.model->setLiveTurnId(allowed ? std::optional<QString>(u"turn-1"_qs) : std::nullopt);
          } },
    };
    for (const Case &c : cases) {
        for (const bool startsAllowed : { true, false }) {
            c.allow(startsAllowed);
            f.shell->openCommandBar();
            f.shell->setCommandText(c.query);
            const auto shown = [&] { return paletteTitles(f.shell->paletteItems()).join(u" | "_qs).toStdString(); };
            EXPECT_EQ(shown(), startsAllowed ? c.command.toStdString() : std::string()) << c.name;
            c.allow(!startsAllowed);
            QTest::qWait(20);
            EXPECT_EQ(shown(), startsAllowed ? std::string() : c.command.toStdString())
                    << c.name << (startsAllowed ? ", gone" : ", come");
            f.shell->dismissCommandBar();
        }
        c.allow(true);
    }
    f.model->setLiveTurnId(std::nullopt);
}


// Next Chat and Previous Chat pressed again before the chat the first press
// opens is open go on from that chat, as the presses were meant.
TEST(ShellMenuCommands, NextAndPreviousChatPressedTwiceQuicklyMoveTwice)
{
    struct Case { const char *name; QList<int> presses; const char *lands; };
    const Case cases[] = {
        { "down twice", { 1, 1 }, "One" },
        { "down, then up", { 1, -1 }, "Three" },
        { "down past the end", { 1, 1, 1 }, "One" },
    };
    for (const Case &c : cases) {
        CommandBarFixture f;
        const ProjectRecord project = f.projectWithChat(u"web"_qs, u"One"_qs);
        for (const char *title : { "Two", "Three" }) {
            f.clock.advance(std::chrono::seconds(5));
            f.model->conversationStore()->newThread(project.id.text(), QString::fromUtf8(title));
        }
        wait(f.model->reload());
        wait(f.model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
        // Newest first: Three, Two, One.
        const QList<ChatThread> chats = f.model->sidebarThreads().value(project.id);
        ASSERT_EQ(chats.size(), 3);
        ASSERT_EQ(chats.first().title, u"Three"_qs);
        wait(f.model->openThreadID(chats.first().id, CommandOrigin::Sidebar));
        // Each press that moves opens a chat of its own: two opens.
        int opened = 0;
        QObject::connect(f.model.get(), &CorvelModel::activeChatIDChanged, [&] { ++opened; });
        for (const int step : c.presses)
            f.shell->stepChat(step);
        EXPECT_TRUE(QTest::qWaitFor([&] { return opened >= 2; }, 5000)) << c.name;
        QTest::qWait(20);
        ASSERT_TRUE(f.model->activeChatID()) << c.name;
        EXPECT_EQ(f.model->conversationStore()->thread(*f.model->activeChatID())->title.toStdString(), c.lands) << c.name;
        EXPECT_EQ(f.shell->errorMessageText(), QString()) << c.name;
    }
}
