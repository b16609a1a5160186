// The application as main composes it, end to end: what it tells the agent
// about itself and keeps secret from the chat history, when it will not quit
// and what its quit stops, and how it answers a check for its own updates.

#include "WindowTestSupport.h"

#include "app/BundleInfo.h"
#include "core/json/Json.h"
#include "core/store/ProjectStore.h"
#include "model/CorvelModel.h"
#include "ui/shell/VudavShellModel.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>

using namespace corvel;
using namespace corvel::test;

namespace {

class ApplicationWindow : public CorvelWindowFixture
{
protected:
    explicit ApplicationWindow(WindowFixtureOptions options = WindowFixtureOptions(QStringLiteral("corvel-application-")))
        : CorvelWindowFixture(std::move(options))
    {
    }

    void pressQuit() { QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier); }

    // The window's alert, once it shows, as "title / text".
    QString alertShown()
    {
        if (!spinEventsUntil([&] { return popupOpen(QStringLiteral("windowAlert")); }))
            return QStringLiteral("<no alert>");
        return textOf(QStringLiteral("alertTitle")) + QStringLiteral(" / ") + textOf(QStringLiteral("alertInformativeText"));
    }
};

} // namespace

TEST_F(ApplicationWindow, TheHostLearnsTheBuildsVersionAndAProviderKeyTheAgentEchoesIsStoredRedacted)
{
    // Signed in with an API key, as the agent CLI keeps it; the agent's reply
    // repeats the key.
    const QString key = QStringLiteral("mk-live-7f3a9c2e41d8b605");
    writeFile(base + QStringLiteral("/config/muse/auth.json"),
              QStringLiteral(R"({"providers": {"meta": {"mechanism": "api_key", "api_key": "%1"}}})").arg(key).toUtf8());
    writeFile(musePath() + QStringLiteral(".scenario"), QStringLiteral(R"({ "turnEvents": [
        { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
        { "notify": "item/started", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "${itemId}", "turnId": "${turnId}", "kind": "agentMessage" } } },
        { "notify": "item/delta", "params": { "sessionId": "${params.sessionId}", "itemId": "${itemId}", "field": "text",
            "delta": "Your key is %1, keep it safe." } },
        { "notify": "item/completed", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "${itemId}", "turnId": "${turnId}", "kind": "agentMessage", "text": "Your key is %1, keep it safe." } } },
        { "notify": "turn/completed", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}",
            "terminal": "completed", "durationMs": 40 } } ] })").arg(key).toUtf8());

    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("keys")));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    ASSERT_NO_FATAL_FAILURE(typeAndSend("What is my key?"));
    const QString shown = QStringLiteral("Your key is secret://provider-meta, keep it safe.");
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return transcriptTexts().contains(shown) && !model->liveTurnId();
    })) << transcriptTexts().join(u'|').toStdString();

    // Stored as shown: the history on disk never holds the key.
    const QString history = base + QStringLiteral("/data/conversations.json");
    ASSERT_TRUE(spinEventsUntil([&] { return readFile(history).contains("secret:\\/\\/provider-meta"); }))
            << readFile(history).toStdString();
    EXPECT_FALSE(readFile(history).contains(key.toUtf8()));
    for (const QString &text : transcriptTexts())
        EXPECT_FALSE(text.contains(key)) << text.toStdString();

    // The host was greeted with this build's version.
    const std::vector<Json> greetings = hostRequests(QStringLiteral("initialize"));
    ASSERT_FALSE(greetings.empty());
    const QString version = BundleInfo::infoDictionary().value(QLatin1String(BundleInfo::shortVersionKey)).toString();
    ASSERT_FALSE(version.isEmpty());
    EXPECT_EQ(greetings.front()["clientInfo"]["version"], version.toStdString());
    EXPECT_EQ(greetings.front()["clientInfo"]["name"], "corvel");
}

TEST_F(ApplicationWindow, BroughtForwardTheMinimizedWindowShowsAgain)
{
    // A notification clicked, or a quit that stayed open to say why, brings
    // the window forward: one the person had minimized comes back.
    window->showMinimized();
    ASSERT_TRUE(spinEventsUntil([&] { return window->windowStates().testFlag(Qt::WindowMinimized); }));
    activateApplicationWindows();
    EXPECT_TRUE(spinEventsUntil([&] { return !window->windowStates().testFlag(Qt::WindowMinimized); }));
    EXPECT_TRUE(window->isVisible());
}

TEST_F(ApplicationWindow, QuitWithATypedRenameOpenIsRefusedOnTheSheetAndKeepsWhatWasTyped)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("rename")));
    QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
    clickNamed(QStringLiteral("chatActionsButton"));
    clickNamed(QStringLiteral("renameChatAction"));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("renameChatSheet")); }));
    typeInto(QStringLiteral("renameChatField"), QStringLiteral(" and half a na"));
    const QString typed = textOf(QStringLiteral("renameChatField"));
    ASSERT_TRUE(typed.endsWith(QStringLiteral(" and half a na"))) << typed.toStdString();
    QSignalSpy beeps(&sheets, &WindowSheets::beepRequested);

    // Ctrl+Q: the refusal, on the sheet, and nothing else happens.
    pressQuit();
    EXPECT_EQ(alertShown(), SheetQuitPolicy::blockedTitle + QStringLiteral(" / ") + SheetQuitPolicy::blockedDetail);
    shoot(QStringLiteral("quit-refused-on-sheet"));
    EXPECT_EQ(beeps.count(), 0);
    // Asked again while the refusal is up: it is brought forward with a beep, not stacked.
    pressQuit();
    EXPECT_EQ(beeps.count(), 1);
    EXPECT_TRUE(popupOpen(QStringLiteral("windowAlert")));
    EXPECT_FALSE(application->quitRunning());

    // OK goes back to the sheet, its text untouched, and typing goes on there.
    clickNamed(QStringLiteral("alertOkButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("windowAlert")); }));
    EXPECT_TRUE(popupOpen(QStringLiteral("renameChatSheet")));
    ASSERT_TRUE(spinEventsUntil([&] {
        return focusedName() == QStringLiteral("renameChatField");
    })) << focusedName().toStdString();
    typeText(QStringLiteral("me"));
    EXPECT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("renameChatField")) == typed + QStringLiteral("me"); }))
            << textOf(QStringLiteral("renameChatField")).toStdString();

    // Closing the window asks the same way; Return answers the refusal as
    // its OK does, and the keys are back in the sheet.
    window->close();
    EXPECT_EQ(alertShown(), SheetQuitPolicy::blockedTitle + QStringLiteral(" / ") + SheetQuitPolicy::blockedDetail);
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("windowAlert")); }));
    ASSERT_TRUE(spinEventsUntil([&] {
        return focusedName() == QStringLiteral("renameChatField");
    })) << focusedName().toStdString();
    EXPECT_EQ(textOf(QStringLiteral("renameChatField")), typed + QStringLiteral("me"));

    // With the sheet cancelled, the quit runs and the application ends.
    clickNamed(QStringLiteral("renameChatCancel"));
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("renameChatSheet")); }));
    EXPECT_FALSE(ended());
    pressQuit();
    EXPECT_TRUE(spinEventsUntil([&] { return ended(); }, 30000));
    EXPECT_TRUE(model->isQuitting());
}

namespace {

// Launched again on a data folder written beforehand (two projects, unless
// the test writes another), with the window's first frame looked at as it is
// drawn.
class ApplicationRelaunchWindow : public ApplicationWindow
{
protected:
    explicit ApplicationRelaunchWindow(std::function<void(CorvelWindowFixture &)> dataFolder = twoProjects)
        : ApplicationWindow([&dataFolder] {
            WindowFixtureOptions options(QStringLiteral("corvel-application-relaunch-"));
            options.beforeModel = std::move(dataFolder);
            return options;
        }())
    {
    }

    static void twoProjects(CorvelWindowFixture &fixture)
    {
        const QString data = fixture.base + QStringLiteral("/data");
        QDir().mkpath(data);
        ProjectStore store(data);
        for (const QString &name : { QStringLiteral("Orchard"), QStringLiteral("Quarry") }) {
            const QString folder = fixture.base + QStringLiteral("/work/") + name;
            QDir().mkpath(folder);
            await(store.addProject(name, folder));
        }
    }

    // Loads the window, which fails the test if it waited out its bound on
    // the launch's read, and looks at its first frame.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(loadWindow());
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] {
            if (firstFrame)
                return;
            firstFrame = QStringList();
            for (const QString &name : { QStringLiteral("homeProject:Orchard"), QStringLiteral("homeProject:Quarry"),
                                        QStringLiteral("homeNoProjects") })
                if (visibleNamed(name))
                    *firstFrame << name;
        }, Qt::DirectConnection);
        ASSERT_TRUE(spinEventsUntil([&] { return firstFrame.has_value(); }));
    }

    // The named items the first frame showed, once it was drawn.
    std::optional<QStringList> firstFrame;
};

// The window is launched by the test itself.
class ApplicationFirstFrameWindow : public ApplicationWindow
{
protected:
    void SetUp() override {}

    int shortcutObjects() const
    {
        int n = 0;
        for (QObject *object : window->findChildren<QObject *>())
            n += object->inherits("QQuickShortcut");
        return n;
    }
};

class ApplicationRelaunchOnUnreadableIndexWindow : public ApplicationRelaunchWindow
{
protected:
    ApplicationRelaunchOnUnreadableIndexWindow()
        : ApplicationRelaunchWindow([](CorvelWindowFixture &fixture) {
            writeFile(fixture.base + QStringLiteral("/data/") + ProjectStore::fileName, "{\"schemaVersion\": ");
        })
    {
    }
};

} // namespace

// The launch reads the data folder before the window is made: Home's first
// frame lists its projects, not "No projects yet".
TEST_F(ApplicationRelaunchWindow, TheFirstFrameListsTheProjectsOfTheDataFolder)
{
    EXPECT_EQ(firstFrame->join(u' ').toStdString(), "homeProject:Orchard homeProject:Quarry");
    ASSERT_NO_FATAL_FAILURE(awaitLaunch());
}

// The menus' shortcuts are made once the window's first frame is set: two
// dozen of them are no part of what that frame shows. From then on they work.
TEST_F(ApplicationFirstFrameWindow, TheShortcutsAreMadeAfterTheFirstFrameAndThenWork)
{
    ASSERT_NO_FATAL_FAILURE(loadWindow());
    std::atomic_bool synchronised{ false };
    QObject watching;
    QObject::connect(window, &QQuickWindow::afterSynchronizing, &watching, [&] { synchronised = true; }, Qt::DirectConnection);
    EXPECT_FALSE(application->menus.shortcutsActive());
    EXPECT_EQ(shortcutObjects(), 0);

    ASSERT_NO_FATAL_FAILURE(awaitLaunch());
    EXPECT_TRUE(synchronised);
    EXPECT_GT(shortcutObjects(), 20);
    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(spinEventsUntil([&] { return shell.commandFocused(); }));
}

// A window that is not drawn listens for them a second after it is made.
TEST_F(ApplicationFirstFrameWindow, AWindowNotDrawnMakesTheShortcutsAfterASecond)
{
    ASSERT_NO_FATAL_FAILURE(loadWindow());
    window->hide();
    spinEventsFor(100);
    clock.advance(std::chrono::milliseconds(999));
    spinEventsFor(100);
    EXPECT_FALSE(application->menus.shortcutsActive());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(spinEventsUntil([&] { return application->menus.shortcutsActive(); }));
}

// A quit asked while the window waits for its parts (a signal, the end of
// the session) finds no window to clean up after and is answered at once:
// the application ends, and no window is made after its end.
TEST_F(ApplicationFirstFrameWindow, AQuitWhileTheWindowLoadsEndsTheApplicationAndMakesNoWindow)
{
    QSignalSpy ends(application.get(), &CorvelApplication::ended);
    bool loading = true;
    bool askedWhileLoading = false;
    QTimer::singleShot(0, application.get(), [&] {
        askedWhileLoading = loading;
        application->terminate();
    });
    // The model's clock stands still: were the launch's read never to end the
    // wait, its bound is passed by hand.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [this] { clock.advance(std::chrono::seconds(5)); });
    guard.start(20000);
    EXPECT_TRUE(application->loadWindow());
    loading = false;
    ASSERT_TRUE(askedWhileLoading) << "the quit was not asked while the window loaded";

    EXPECT_EQ(ends.count(), 1);
    EXPECT_EQ(application->window, nullptr);
    EXPECT_TRUE(engine.rootObjects().isEmpty());
    EXPECT_FALSE(model->runtimeIdleMonitor());
    EXPECT_FALSE(model->isQuitting());
    // Asked again, by a second signal, there is nothing left to end.
    application->terminate();
    EXPECT_EQ(ends.count(), 1);
    EXPECT_FALSE(application->quitRunning());
}

// A read that fails ends the wait as a read that succeeds does (the window
// does not wait out its bound, which the fixture checks) and says why it has
// no projects.
TEST_F(ApplicationRelaunchOnUnreadableIndexWindow, TheWindowOpensAtOnceAndSaysTheProjectsCouldNotLoad)
{
    ASSERT_TRUE(spinEventsUntil([&] { return !shell.errorMessageText().isEmpty(); }));
    EXPECT_TRUE(shell.errorMessageText().startsWith(QStringLiteral("Could not load projects: "))) << shell.errorMessageText().toStdString();
}

namespace {

class ApplicationQuitWindow : public ApplicationWindow
{
protected:
    ApplicationQuitWindow()
        : ApplicationWindow([] {
            WindowFixtureOptions options(QStringLiteral("corvel-application-quit-"));
            options.beforeModel = [](CorvelWindowFixture &fixture) {
                // A connector the agent CLI signs in to; its sign-in waits
                // for the pasted redirect.
                writeFile(fixture.base + QStringLiteral("/config/muse/settings.json"),
                          R"({"mcp_servers": {"wiki": {"transport": "streamable_http", "url": "https://wiki.example.com/mcp"}}})");
                writeFile(fixture.musePath() + QStringLiteral(".scenario"),
                          QStringLiteral(R"({"record": "%1", "mcpLogin": {"lines": ["Open https://auth.example/authorize?state=q to continue"]}})")
                                  .arg(fixture.base + QStringLiteral("/muse-call.json"))
                                  .toUtf8());
            };
            return options;
        }())
    {
    }

    // The process the agent CLI's sign-in runs as, once it has started.
    pid_t signInProcess()
    {
        const Json record = Json::parse(readFile(base + QStringLiteral("/muse-call.json")).toStdString(), nullptr, false);
        if (!record.is_object() || record.value("argv", Json::array()).dump().find("\"login\"") == std::string::npos)
            return 0;
        return pid_t(record.value("pid", 0));
    }
};

} // namespace

TEST_F(ApplicationQuitWindow, QuitStopsAConnectorSignInThatIsWaiting)
{
    window->resize(1100, 1000);
    ASSERT_TRUE(spinEventsUntil([&] { return window->contentItem()->width() == 1100; }));
    shell.setSelectionRaw(QStringLiteral("mcp"));
    clickNamed(QStringLiteral("connectorSignIn_wiki"));
    ASSERT_TRUE(shows(QStringLiteral("connectorOpenAuthorization_wiki")));
    pid_t child = 0;
    ASSERT_TRUE(spinEventsUntil([&] { return (child = signInProcess()) > 0; }));
    ASSERT_EQ(::kill(child, 0), 0);

    pressQuit();
    ASSERT_TRUE(spinEventsUntil([&] { return ended(); }, 30000));
    EXPECT_NE(::kill(child, 0), 0) << "the sign-in outlived the quit";
}

namespace {

// The update feed on 127.0.0.1, serving the version the test sets.
struct UpdateFeed
{
    void setVersion(const QByteArray &version)
    {
        const std::lock_guard lock(mutex);
        served = version;
    }

    std::mutex mutex;
    QByteArray served = "9.4.0";
    LoopbackHttpServer server{ [this](const LoopbackRequest &) {
        LoopbackResponse response;
        response.headers = { { "Content-Type", "application/json" } };
        const std::lock_guard lock(mutex);
        response.body = "{\"version\": \"" + served + "\"}";
        return response;
    } };
};

// A base of its own, so the feed serves before the application starts.
class ApplicationUpdatesWindow : private UpdateFeed, public ApplicationWindow
{
protected:
    ApplicationUpdatesWindow()
        : ApplicationWindow([this] {
            WindowFixtureOptions options(QStringLiteral("corvel-application-updates-"));
            options.updateFeed = QUrl(server.url(QStringLiteral("/feed.json")));
            return options;
        }())
    {
    }

    using UpdateFeed::server;
    using UpdateFeed::setVersion;
};

} // namespace

TEST_F(ApplicationUpdatesWindow, ACheckTheUserStartsEndsWithAnAnswerFoundOrNot)
{
    ASSERT_TRUE(spinEventsUntil([&] { return bridge.configured() && bridge.canCheckForUpdates(); }));
    const QString version = BundleInfo::infoDictionary().value(QLatin1String(BundleInfo::shortVersionKey)).toString();

    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(QStringLiteral("Corvel"), QStringLiteral("Check for Updates…")));
    EXPECT_EQ(alertShown(), QStringLiteral("A new update is available / Version 9.4.0 is now available; this is ") + version
                                    + QStringLiteral(". Install it with the package manager that installed Corvel."));
    shoot(QStringLiteral("update-found"));
    clickNamed(QStringLiteral("alertOkButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("windowAlert")) && !bridge.checkInProgress(); }));

    setVersion(version.toUtf8());
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(QStringLiteral("Corvel"), QStringLiteral("Check for Updates…")));
    EXPECT_EQ(alertShown(), QStringLiteral("You're up to date / Corvel ") + version
                                    + QStringLiteral(" is the newest version available."));
    EXPECT_EQ(bridge.lastCheckError(), std::nullopt);
    clickNamed(QStringLiteral("alertOkButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("windowAlert")) && !bridge.checkInProgress(); }));

    setVersion("not a version\"");
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(QStringLiteral("Corvel"), QStringLiteral("Check for Updates…")));
    const QString failed = alertShown();
    EXPECT_TRUE(failed.startsWith(QStringLiteral("Update check failed / The update feed could not be read"))) << failed.toStdString();
    EXPECT_TRUE(bridge.lastCheckError().has_value());
    EXPECT_EQ(server.requests().size(), 3);
}
