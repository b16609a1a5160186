// The agents screen end to end: the real window QML under the offscreen
// platform, a real model on a temporary data folder, fake-muse as the agent
// host, and the user's steps given as clicks and key presses.

#include "app/AppMenus.h"
#include "app/SheetQuitPolicy.h"
#include "app/UpdateSettingsBridge.h"
#include "agent/RuntimeService.h"
#include "app/WindowShellServices.h"
#include "core/prefs/PreferenceStore.h"
#include "core/secrets/SecretStore.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "core/json/Json.h"
#include "model/AppNotifications.h"
#include "model/CorvelModel.h"
#include "model/SecretRedactionSource.h"
#include "support/TestSupport.h"
#include "ui/AccessibilitySettings.h"
#include "ui/CorvelAppearance.h"
#include "ui/ProjectHealthDialogs.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlComponent>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <functional>

using namespace corvel;
using namespace corvel::test;

namespace {

bool agentsWindowSpinUntil(const std::function<bool()> &done, int ms = 15000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

void agentsWindowCollect(QQuickItem *root, QList<QQuickItem *> &out)
{
    if (!root)
        return;
    out.append(root);
    for (QQuickItem *child : root->childItems())
        agentsWindowCollect(child, out);
}

QString agentsWindowDataFolder(const QString &base, PreferenceStore &preferences)
{
    const QString bin = base + QStringLiteral("/bin");
    QDir().mkpath(bin);
    const QString muse = bin + QStringLiteral("/muse");
    QFile::link(toolPath(QStringLiteral("fake-muse")), muse);
    writeFile(muse + QStringLiteral(".scenario"), "{}");
    preferences.setString(QStringLiteral("corvel.museExecutable"), muse);
    const QString folder = base + QStringLiteral("/data");
    CorvelModel::prepareDataDirectory(folder);
    return folder;
}

CorvelModelEnvironment agentsWindowEnvironment(PreferenceStore &preferences, Clock &clock)
{
    return CorvelModelEnvironment{ &preferences, &clock, std::make_shared<EphemeralSecretStore>(),
                                   std::make_shared<EphemeralSecretStore>(), std::make_shared<EphemeralSecretStore>() };
}

class AgentsScreenWindow : public testing::Test
{
protected:
    AgentsScreenWindow()
        : base(PrivateTemp::makeFolder(QStringLiteral("corvel-agents-screen-")))
        , preferences(QString())
        , model(CorvelModel::openDataFolder(agentsWindowDataFolder(base, preferences),
                                            agentsWindowEnvironment(preferences, clock)))
        , dialogs(std::make_shared<ProjectHealthDialogs>(*model))
        , shell(*model, windowShellServices(*model, dialogs.get()))
    {
        // Past the first-run walkthrough, which would cover the window.
        model->setHasOnboarded(true);
        model->setProjectDialogs(dialogs);
        model->setSecretRedaction(std::make_shared<NoSavedSecrets>());
        shell.listen(center);
        AppMenus::Services services;
        services.model = model.get();
        services.bridge = &bridge;
        services.notifications = &center;
        menus = std::make_unique<AppMenus>(services, AppMenus::Actions{});

        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.setInitialProperties({
                { QStringLiteral("appMenus"), QVariant::fromValue<QObject *>(menus.get()) },
                { QStringLiteral("appearance"), QVariant::fromValue<QObject *>(&appearance) },
                { QStringLiteral("accessibility"), QVariant::fromValue<QObject *>(&accessibility) },
                { QStringLiteral("sheets"), QVariant::fromValue<QObject *>(&sheets) },
                { QStringLiteral("shell"), QVariant::fromValue<QObject *>(&shell) },
                { QStringLiteral("projectDialogs"), QVariant::fromValue<QObject *>(dialogs.get()) },
        });
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvel/Ui/Main.qml")));
        if (!engine.rootObjects().isEmpty())
            window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    }

    ~AgentsScreenWindow() override
    {
        if (model->runtime())
            model->runtime()->disconnect().waitForFinished();
        engine.clearComponentCache();
        files::removeAll(base);
    }

    void SetUp() override
    {
        ASSERT_TRUE(window);
        window->resize(1700, 950);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(agentsWindowSpinUntil([&] { return shell.didRestoreNavigation() || !shell.errorMessageText().isEmpty(); }));
        // Every command is refused until the launch's reload of the data folder
        // has looked for an unfinished project removal; a busy machine ends it late.
        ASSERT_TRUE(agentsWindowSpinUntil([&] { return !model->projectRemovalRecoveryPending(); }));
    }

    QQuickItem *visibleNamed(const QString &objectName)
    {
        QList<QQuickItem *> items;
        agentsWindowCollect(window->contentItem(), items);
        for (QQuickItem *item : items)
            if (item->isVisible() && item->objectName() == objectName)
                return item;
        return nullptr;
    }

    // Whether a popup (a sheet or a confirmation) of that name is open.
    bool popupOpen(const QString &objectName)
    {
        for (QObject *popup : window->findChildren<QObject *>(objectName))
            if (popup->property("opened").toBool())
                return true;
        return false;
    }

    void click(QQuickItem *item)
    {
        ASSERT_TRUE(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    // The parameters of every request of a method that the host received.
    std::vector<Json> hostRequests(const QString &method)
    {
        std::vector<Json> found;
        for (const QByteArray &line : readFile(base + QStringLiteral("/bin/muse.record.stdin")).split('\n')) {
            const Json message = Json::parse(line.toStdString(), nullptr, false);
            if (message.is_object() && message.value("method", std::string()) == method.toStdString())
                found.push_back(message.value("params", Json::object()));
        }
        return found;
    }

    // A project with a live turn on the host's first session and four children.
    void liveTurnWithChildren()
    {
        const QString folder = base + QStringLiteral("/work/alpha");
        QDir().mkpath(folder);
        shell.folderChosen(QUrl::fromLocalFile(folder));
        ASSERT_TRUE(agentsWindowSpinUntil([&] { return model->selected().has_value(); }));
        // Opening a folder ends on the projects screen; let it get there first.
        ASSERT_TRUE(agentsWindowSpinUntil([&] { return shell.selectionRaw() == QStringLiteral("projects"); }));
        model->ensureMainThread();
        ASSERT_TRUE(agentsWindowSpinUntil([&] { return model->activeChatID().has_value(); }));
        QCoro::connect(model->refreshRuntimeModels(), window, [] {});
        ASSERT_TRUE(agentsWindowSpinUntil([&] { return model->runtimeConnected(); }));
        model->setLiveTurnOrigin(TaskIdentity{ model->selected()->id, *model->activeChatID(), QStringLiteral("session-1") });
        model->setLiveTurnId(QStringLiteral("turn-7f3a9c21"));
        model->setLiveTurnRequest(QStringLiteral("Split the parser into modules"));
        const Date now = clock.now();
        const auto child = [&](const char *id, const char *status, const char *label, double age) {
            return ObservedAgent{ QString::fromLatin1(id), QStringLiteral("turn-7f3a9c21"), QString::fromLatin1(status),
                                  QString::fromLatin1(label), now.addingSeconds(-age) };
        };
        model->setObservedAgents({ child("c-lexer", "running", "lexer-split", 40), child("c-tests", "in_progress", "test-writer", 30),
                                   child("c-docs", "completed", "doc-updater", 20), child("c-bench", "failed", "bench-runner", 10) });
        TurnSpend spend;
        spend.totalTokens = 48210;
        spend.costUSD = 0.37;
        model->setSessionSpend(spend);
    }

    void shoot(const QString &name)
    {
        const QString folder = qEnvironmentVariable("CORVEL_APP_TEST_SHOTS");
        if (folder.isEmpty())
            return;
        QQmlComponent holder(&engine);
        holder.setData("import QtQml\nimport Corvel.Ui\nQtObject { property QtObject theme: VudavTheme }", QUrl());
        std::unique_ptr<QObject> made(holder.create());
        QObject *theme = made ? made->property("theme").value<QObject *>() : nullptr;
        for (const bool dark : { false, true }) {
            if (theme)
                theme->setProperty("dark", dark);
            QCoreApplication::processEvents();
            window->grabWindow().save(folder + QStringLiteral("/%1-%2.png").arg(name, dark ? "dark" : "light"));
        }
        if (theme)
            theme->setProperty("dark", false);
    }

    QString base;
    ManualClock clock;
    PreferenceStore preferences;
    AppNotificationCenter center;
    std::unique_ptr<CorvelModel> model;
    std::shared_ptr<ProjectHealthDialogs> dialogs;
    VudavShellModel shell;
    UpdateSettingsBridge bridge;
    std::unique_ptr<AppMenus> menus;
    AppearanceController appearance{ preferences, nullptr };
    AccessibilitySettings accessibility{ preferences };
    WindowSheets sheets;
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
};

} // namespace

TEST_F(AgentsScreenWindow, MessageAllAndStopAllReachEachChildOneAfterTheOther)
{
    liveTurnWithChildren();
    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(agentsWindowSpinUntil([&] { return visibleNamed(QStringLiteral("agentsCenter")) != nullptr; }));
    QQuickItem *pill = visibleNamed(QStringLiteral("agentCountPill"));
    ASSERT_TRUE(pill);
    EXPECT_EQ(pill->property("text").toString(), QStringLiteral("4 agents \u00b7 2 running"));
    ASSERT_TRUE(visibleNamed(QStringLiteral("inspectorColumn")));
    ASSERT_TRUE(visibleNamed(QStringLiteral("childCard_c-lexer")));
    shoot(QStringLiteral("agents-screen-wide"));

    // The view picker: a click shows the timeline, Left from the focused
    // picker goes back to the tree.
    ASSERT_TRUE(visibleNamed(QStringLiteral("agentsTree")));
    click(visibleNamed(QStringLiteral("modeTimeline")));
    ASSERT_TRUE(agentsWindowSpinUntil([&] { return visibleNamed(QStringLiteral("agentsTimeline")) != nullptr; }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("agentsTree")));
    EXPECT_TRUE(visibleNamed(QStringLiteral("modeTimeline"))->property("selected").toBool());
    shoot(QStringLiteral("agents-screen-timeline"));
    QTest::keyClick(window, Qt::Key_Left);
    ASSERT_TRUE(agentsWindowSpinUntil([&] { return visibleNamed(QStringLiteral("agentsTree")) != nullptr; }));

    // Message all: every child not completed, with the trimmed note.
    click(visibleNamed(QStringLiteral("messageAllButton")));
    ASSERT_TRUE(agentsWindowSpinUntil([&] { return popupOpen(QStringLiteral("messageSheet")); }));
    EXPECT_EQ(visibleNamed(QStringLiteral("messageSheetTitle"))->property("text").toString(), QStringLiteral("Message 3 agents"));
    QQuickItem *field = visibleNamed(QStringLiteral("messageBodyField"));
    click(field);
    ASSERT_TRUE(agentsWindowSpinUntil([&] { return field->hasActiveFocus(); }));
    for (const char c : std::string("  rebase first "))
        QTest::keyClick(window, c);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(agentsWindowSpinUntil([&] { return hostRequests(QStringLiteral("subagent/sendMessage")).size() == 3; }))
            << model->agentError().value_or(QString()).toStdString() << " | " << field->property("text").toString().toStdString()
            << " | " << hostRequests(QStringLiteral("subagent/sendMessage")).size();
    EXPECT_FALSE(popupOpen(QStringLiteral("messageSheet")));
    QStringList messaged;
    for (const Json &params : hostRequests(QStringLiteral("subagent/sendMessage"))) {
        messaged.append(QString::fromStdString(params.dump()));
        EXPECT_NE(params.dump().find("rebase first"), std::string::npos);
        EXPECT_EQ(params.dump().find("  rebase"), std::string::npos);
    }

    // Stop all asks first, then stops each live child once.
    ASSERT_TRUE(agentsWindowSpinUntil([&] { return visibleNamed(QStringLiteral("stopAllButton")) != nullptr; }))
            << model->agentError().value_or(QString()).toStdString() << " | center "
            << (visibleNamed(QStringLiteral("agentsCenter")) != nullptr) << " | selection " << shell.selectionRaw().toStdString()
            << " | segment " << shell.agentsSegmentRaw().toStdString();
    click(visibleNamed(QStringLiteral("stopAllButton")));
    ASSERT_TRUE(agentsWindowSpinUntil([&] { return popupOpen(QStringLiteral("stopAllDialog")); }));
    EXPECT_EQ(visibleNamed(QStringLiteral("stopAllTitle"))->property("text").toString(), QStringLiteral("Stop 2 running agents?"));
    shoot(QStringLiteral("agents-stop-all"));
    EXPECT_TRUE(hostRequests(QStringLiteral("subagent/stop")).empty());
    click(visibleNamed(QStringLiteral("stopAllConfirmButton")));
    ASSERT_TRUE(agentsWindowSpinUntil([&] { return hostRequests(QStringLiteral("subagent/stop")).size() == 2; }))
            << model->agentError().value_or(QString()).toStdString() << " | open " << popupOpen(QStringLiteral("stopAllDialog"))
            << " | " << model->lastDispatch().toStdString();
    ASSERT_TRUE(agentsWindowSpinUntil([&] { return model->actingAgentIDs().isEmpty(); }));
    const auto stops = hostRequests(QStringLiteral("subagent/stop"));
    EXPECT_NE(stops[0].dump().find("c-lexer"), std::string::npos);
    EXPECT_NE(stops[1].dump().find("c-tests"), std::string::npos);
    EXPECT_EQ(model->agentError(), std::nullopt);

    // Narrowed below 1280 for the view: the inspector folds into a button.
    window->resize(1200, 900);
    ASSERT_TRUE(agentsWindowSpinUntil([&] { return visibleNamed(QStringLiteral("inspectorToggleButton")) != nullptr; }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("inspectorColumn")));
    QQuickItem *toggle = visibleNamed(QStringLiteral("inspectorToggleButton"));
    EXPECT_EQ(toggle->property("text").toString(), QStringLiteral("Show inspector"));
    QMetaObject::invokeMethod(toggle, "clicked");
    EXPECT_TRUE(agentsWindowSpinUntil([&] { return visibleNamed(QStringLiteral("compactInspector")) != nullptr; }));
    shoot(QStringLiteral("agents-screen-compact"));
}

TEST_F(AgentsScreenWindow, TheSessionsSegmentShowsTheTeamBoardAndAddsATask)
{
    liveTurnWithChildren();
    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(agentsWindowSpinUntil([&] { return visibleNamed(QStringLiteral("segmentSessions")) != nullptr; }));
    click(visibleNamed(QStringLiteral("segmentSessions")));
    ASSERT_TRUE(agentsWindowSpinUntil([&] { return visibleNamed(QStringLiteral("tasksCard")) != nullptr; }));
    QQuickItem *title = visibleNamed(QStringLiteral("taskTitleField"));
    click(title);
    ASSERT_TRUE(agentsWindowSpinUntil([&] { return title->hasActiveFocus(); }));
    for (const char c : std::string("Review the lexer"))
        QTest::keyClick(window, c);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(agentsWindowSpinUntil([&] { return model->teamTasks().size() == 1; }));
    EXPECT_EQ(model->teamTasks().first().title, QStringLiteral("Review the lexer"));
    EXPECT_TRUE(model->lastDispatch().startsWith(QStringLiteral("Dispatched: addTeamTask"))) << model->lastDispatch().toStdString();
    const QString id = model->teamTasks().first().id.text();
    ASSERT_TRUE(agentsWindowSpinUntil([&] { return visibleNamed(QStringLiteral("taskStatus_") + id) != nullptr; }));
    EXPECT_EQ(visibleNamed(QStringLiteral("taskStatus_") + id)->property("text").toString(), QStringLiteral("todo"));
    shoot(QStringLiteral("team-board"));
}
