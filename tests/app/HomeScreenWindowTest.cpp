// The home screen end to end: the real window QML under the offscreen
// platform, a real model on a temporary data folder, fake-muse as the agent,
// and the user's steps given as clicks and key presses.

#include "app/AppMenus.h"
#include "app/SheetQuitPolicy.h"
#include "app/UpdateSettingsBridge.h"
#include "agent/RuntimeService.h"
#include "app/WindowShellServices.h"
#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"
#include "core/secrets/SecretStore.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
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
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlComponent>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <functional>

using namespace corvel;
using namespace corvel::test;

namespace {

bool homeWindowSpinUntil(const std::function<bool()> &done, int ms = 15000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

void homeWindowCollect(QQuickItem *root, QList<QQuickItem *> &out)
{
    if (!root)
        return;
    out.append(root);
    for (QQuickItem *child : root->childItems())
        homeWindowCollect(child, out);
}

// A data folder whose agent CLI is fake-muse playing its default turn.
QString homeWindowDataFolder(const QString &base, PreferenceStore &preferences)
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

// Keyrings in memory: the session bus's keyring starts locked, and a locked
// keyring rightly holds the agent's text back until it opens.
CorvelModelEnvironment homeWindowEnvironment(PreferenceStore &preferences, Clock &clock)
{
    return CorvelModelEnvironment{ &preferences, &clock, std::make_shared<EphemeralSecretStore>(),
                                   std::make_shared<EphemeralSecretStore>(), std::make_shared<EphemeralSecretStore>() };
}

class HomeScreenWindow : public testing::Test
{
protected:
    HomeScreenWindow()
        : base(PrivateTemp::makeFolder(QStringLiteral("corvel-home-screen-")))
        , preferences(QString())
        , model(CorvelModel::openDataFolder(homeWindowDataFolder(base, preferences),
                                            homeWindowEnvironment(preferences, clock)))
        , dialogs(std::make_shared<ProjectHealthDialogs>(*model))
        , shell(*model, windowShellServices(*model, dialogs.get()))
    {
        // Past the first-run walkthrough, which would cover the window.
        model->setHasOnboarded(true);
        model->setProjectDialogs(dialogs);
        // No saved secrets: the agent's text is shown as it comes.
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

    ~HomeScreenWindow() override
    {
        if (model->runtime())
            model->runtime()->disconnect().waitForFinished();
        engine.clearComponentCache();
        files::removeAll(base);
    }

    void SetUp() override
    {
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(homeWindowSpinUntil([&] { return shell.didRestoreNavigation() || !shell.errorMessageText().isEmpty(); }));
        // Every command is refused until the launch's reload of the data folder
        // has looked for an unfinished project removal; a busy machine ends it late.
        ASSERT_TRUE(homeWindowSpinUntil([&] { return !model->projectRemovalRecoveryPending(); }));
        ASSERT_EQ(shell.errorMessageText(), QString());
    }

    QList<QQuickItem *> allItems()
    {
        QList<QQuickItem *> items;
        homeWindowCollect(window->contentItem(), items);
        return items;
    }

    QQuickItem *visibleNamed(const QString &objectName)
    {
        for (QQuickItem *item : allItems())
            if (item->isVisible() && item->objectName() == objectName)
                return item;
        return nullptr;
    }

    // Every visible message text of the transcript.
    QStringList transcriptTexts()
    {
        QStringList texts;
        for (QQuickItem *item : allItems())
            if (item->isVisible() && item->objectName() == QStringLiteral("chatMessage"))
                texts << item->property("text").toString();
        return texts;
    }

    void click(QQuickItem *item)
    {
        ASSERT_TRUE(item);
        // Laid out first: a busy machine polishes late.
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    // Registers a project folder through the sidebar's own button and panel.
    void openProjectFolder(const QString &name, bool untilTheShellIsDone = true)
    {
        shell.setSelectionRaw(QStringLiteral("projects"));
        ASSERT_TRUE(homeWindowSpinUntil([&] { return visibleNamed(QStringLiteral("RidirAravScreen")) != nullptr; }));
        click(visibleNamed(QStringLiteral("openProjectButton")));
        const QString folder = base + QStringLiteral("/work/") + name;
        QDir().mkpath(folder);
        // The folder is chosen in the panel the button opened, as a person
        // chooses it: the panel closes. Left open, its modal layer would
        // take every later click in the window.
        QObject *panel = window->findChild<QObject *>(QStringLiteral("projectFolderPanel"));
        ASSERT_TRUE(panel);
        ASSERT_TRUE(homeWindowSpinUntil([&] { return panel->property("visible").toBool(); }));
        panel->setProperty("selectedFolder", QUrl::fromLocalFile(folder));
        QMetaObject::invokeMethod(panel, "accept");
        ASSERT_TRUE(homeWindowSpinUntil([&] { return !panel->property("visible").toBool(); }));
        // The shell shows the projects screen when its add finishes, which on
        // a busy machine is well after the model has the selection: wait for
        // that work too, or it would take a later step back to this screen.
        ASSERT_TRUE(homeWindowSpinUntil([&] {
            return model->selected().has_value() && (!untilTheShellIsDone || model->runningBackgroundWork() == 0);
        })) << model->runningBackgroundWork();
    }

    void typeAndSend(const std::string &text)
    {
        QQuickItem *draft = visibleNamed(QStringLiteral("draftField"));
        ASSERT_TRUE(draft);
        click(draft);
        ASSERT_TRUE(homeWindowSpinUntil([&] { return draft->hasActiveFocus(); }));
        for (const char c : text)
            QTest::keyClick(window, c);
        ASSERT_TRUE(homeWindowSpinUntil([&] { return model->composerDraft() == QString::fromStdString(text); }));
        QTest::keyClick(window, Qt::Key_Return);
    }

    // Requests of one method that the agent received.
    int hostReceived(const QString &method)
    {
        const QString log = QString::fromUtf8(readFile(base + QStringLiteral("/bin/muse.record.log")));
        return int(log.split(QLatin1Char('\n')).count(QStringLiteral("recv ") + method));
    }

    void shoot(const QString &name)
    {
        if (const QString folder = qEnvironmentVariable("CORVEL_APP_TEST_SHOTS"); !folder.isEmpty())
            window->grabWindow().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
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

// Light and dark pictures of the window for a person to look at, when
// CORVEL_APP_TEST_SHOTS names a folder.
void homeWindowShots(QQmlApplicationEngine &engine, QQuickWindow *window, const QString &name)
{
    const QString folder = qEnvironmentVariable("CORVEL_APP_TEST_SHOTS");
    if (folder.isEmpty())
        return;
    QQmlComponent holder(&engine);
    holder.setData("import QtQml\nimport Corvel.Ui\nQtObject { property QtObject theme: VudavTheme }", QUrl());
    std::unique_ptr<QObject> object(holder.create());
    QObject *theme = object ? object->property("theme").value<QObject *>() : nullptr;
    if (!theme)
        return;
    const bool wasDark = theme->property("dark").toBool();
    for (const bool dark : { false, true }) {
        theme->setProperty("dark", dark);
        QTest::qWait(150);
        window->grabWindow().save(folder + QLatin1Char('/') + name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
    }
    theme->setProperty("dark", wasDark);
}

} // namespace

TEST_F(HomeScreenWindow, AnApprovalFromTheHostIsDecidedFromAHomeCard)
{
    // Commands are refused until the launch's reload of the data folder is done.
    ASSERT_TRUE(homeWindowSpinUntil([&] { return !model->projectRemovalRecoveryPending(); }));
    // The agent asks to run a five-line command and waits for the answer.
    writeFile(base + QStringLiteral("/bin/muse.scenario"), R"({
      "on": { "turn/start": { "after": [
        { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
        { "notify": "approval/request", "params": {
            "approvalId": "ap-1", "sessionId": "${params.sessionId}", "turnId": "${turnId}", "toolName": "shell",
            "currentRequirementId": { "approvalId": "ap-1", "sourceIndex": 0 },
            "subject": { "kind": "shell", "command": "make clean\nmake\nmake test\nmake install\nrm -rf build" },
            "availableChoices": [
              { "choiceId": "c-allow", "decision": "approved", "label": "Allow once" },
              { "choiceId": "c-deny", "decision": "denied", "label": "Deny" } ] } } ] } }
    })");
    // The window opens on Home, which has nothing to show yet.
    ASSERT_TRUE(homeWindowSpinUntil([&] { return visibleNamed(QStringLiteral("VudavHomeScreen")) != nullptr; }));
    EXPECT_TRUE(visibleNamed(QStringLiteral("homeNothingNeedsAttention")));
    EXPECT_TRUE(visibleNamed(QStringLiteral("homeNothingRunning")));
    EXPECT_TRUE(visibleNamed(QStringLiteral("homeNoProjects")));
    EXPECT_EQ(visibleNamed(QStringLiteral("homeSubheading"))->property("text").toString(),
              QStringLiteral("Nothing needs you right now."));
    homeWindowShots(engine, window, QStringLiteral("home-empty"));

    openProjectFolder(QStringLiteral("alpha"));
    QCoro::connect(model->refreshRuntimeModels(), window, [] {});
    ASSERT_TRUE(homeWindowSpinUntil([&] { return model->runtimeConnected(); }));
    typeAndSend("Install it");
    ASSERT_TRUE(homeWindowSpinUntil([&] { return !model->pendingApprovals().isEmpty(); }));

    // Back home: the request is a card; the long command keeps Allow locked.
    shell.setSelectionRaw(QStringLiteral("home"));
    ASSERT_TRUE(homeWindowSpinUntil([&] { return visibleNamed(QStringLiteral("homeApproval:ap-1")) != nullptr; }));
    QQuickItem *card = visibleNamed(QStringLiteral("homeApproval:ap-1"));
    QQuickItem *allow = nullptr;
    QQuickItem *deny = nullptr;
    QQuickItem *expand = nullptr;
    QList<QQuickItem *> inside;
    homeWindowCollect(card, inside);
    for (QQuickItem *item : inside) {
        if (item->objectName() == QStringLiteral("homeApprovalAllow"))
            allow = item;
        else if (item->objectName() == QStringLiteral("homeApprovalDeny"))
            deny = item;
        else if (item->objectName() == QStringLiteral("showFullCommandButton") && item->isVisible())
            expand = item;
    }
    ASSERT_TRUE(allow && deny && expand);
    EXPECT_FALSE(allow->isEnabled());
    EXPECT_TRUE(deny->isEnabled());
    EXPECT_EQ(visibleNamed(QStringLiteral("homeSubheading"))->property("text").toString(),
              QStringLiteral("1 thing needs you \u00B7 1 run in progress"));
    EXPECT_TRUE(visibleNamed(QStringLiteral("homeRunningRow:turn:Install it")));
    EXPECT_FALSE(visibleNamed(QStringLiteral("homeNothingRunning")));
    EXPECT_TRUE(visibleNamed(QStringLiteral("homeProject:alpha")));
    // Inbox entries of earlier work, for the pictures: a failed check waits
    // for the user, a finished turn is only recent activity.
    const ProjectID alpha = *model->selectedID();
    model->appendAttentionItem(AttentionItem{ Uuid::create(), AttentionItem::Kind::CompletedWork, alpha, std::nullopt, std::nullopt,
                                              QStringLiteral("Explain the build") },
                               false);
    model->appendAttentionItem(AttentionItem{ Uuid::create(), AttentionItem::Kind::FailedVerification, alpha, std::nullopt,
                                              std::nullopt, QStringLiteral("lint") },
                               false);
    ASSERT_TRUE(homeWindowSpinUntil([&] { return visibleNamed(QStringLiteral("homeLedger:lint")) != nullptr; }))
            << "ledger " << model->attentionLedger().size() << " needs " << model->needsAttentionItems().size()
            << " selection " << shell.selectionRaw().toStdString() << " home shown "
            << (visibleNamed(QStringLiteral("VudavHomeScreen")) != nullptr) << " approval card "
            << (visibleNamed(QStringLiteral("homeApproval:ap-1")) != nullptr) << " pending " << model->pendingApprovals().size();
    EXPECT_TRUE(visibleNamed(QStringLiteral("homeActivityRow:Explain the build")));
    homeWindowShots(engine, window, QStringLiteral("home-approval"));

    // Shown in full once, Allow unlocks and sends the one-time choice.
    click(expand);
    ASSERT_TRUE(homeWindowSpinUntil([&] {
        for (QQuickItem *item : allItems())
            if (item->objectName() == QStringLiteral("homeApprovalAllow") && item->isVisible() && item->isEnabled())
                return (allow = item) != nullptr;
        return false;
    }));
    click(allow);
    ASSERT_TRUE(homeWindowSpinUntil([&] { return model->pendingApprovals().isEmpty(); }))
            << model->approvalError().value_or(QString()).toStdString() << " | decide sent "
            << hostReceived(QStringLiteral("approval/decide")) << " | " << allow->isVisible() << allow->isEnabled()
            << " at " << allow->mapToScene(QPointF(0, 0)).x() << "," << allow->mapToScene(QPointF(0, 0)).y();
    ASSERT_TRUE(homeWindowSpinUntil([&] { return !visibleNamed(QStringLiteral("homeApproval:ap-1")); }));
    EXPECT_EQ(hostReceived(QStringLiteral("approval/decide")), 1);
    const QString sent = QString::fromUtf8(readFile(base + QStringLiteral("/bin/muse.record.stdin")));
    EXPECT_TRUE(sent.contains(QStringLiteral("\"c-allow\""))) << sent.toStdString();
    EXPECT_FALSE(sent.contains(QStringLiteral("\"c-deny\"")));
}

TEST_F(HomeScreenWindow, NewTaskWithoutAProjectSaysWhyAndARecentProjectOpens)
{
    ASSERT_TRUE(homeWindowSpinUntil([&] { return visibleNamed(QStringLiteral("homeNewTask")) != nullptr; }));
    click(visibleNamed(QStringLiteral("homeNewTask")));
    ASSERT_TRUE(homeWindowSpinUntil([&] { return visibleNamed(QStringLiteral("homeErrorBanner")) != nullptr; }));
    QQuickItem *banner = visibleNamed(QStringLiteral("homeErrorBanner"));
    QList<QQuickItem *> inside;
    homeWindowCollect(banner, inside);
    QString text;
    QQuickItem *dismiss = nullptr;
    for (QQuickItem *item : inside) {
        if (item->objectName() == QStringLiteral("homeErrorText"))
            text = item->property("text").toString();
        if (item->objectName() == QStringLiteral("homeErrorDismiss"))
            dismiss = item;
    }
    EXPECT_EQ(text, QStringLiteral("Add a project first — chats belong to a project."));
    EXPECT_EQ(shell.selectionRaw(), QStringLiteral("home"));
    click(dismiss);
    ASSERT_TRUE(homeWindowSpinUntil([&] { return !visibleNamed(QStringLiteral("homeErrorBanner")); }));

    // A project added elsewhere shows as a card; a click opens it on the
    // projects screen. The add is over before Home shows, so the switch can
    // only come from the click.
    openProjectFolder(QStringLiteral("beta"));
    shell.setSelectionRaw(QStringLiteral("home"));
    ASSERT_TRUE(homeWindowSpinUntil([&] { return visibleNamed(QStringLiteral("homeProject:beta")) != nullptr; }));
    click(visibleNamed(QStringLiteral("homeProject:beta")));
    ASSERT_TRUE(homeWindowSpinUntil([&] { return shell.selectionRaw() == QStringLiteral("projects"); }))
            << shell.selectionRaw().toStdString() << " | dispatch " << model->lastDispatch().toStdString() << " | banner "
            << (visibleNamed(QStringLiteral("homeErrorBanner")) != nullptr) << " | work " << model->runningBackgroundWork()
            << " | at " << visibleNamed(QStringLiteral("homeProject:beta"))->mapToScene(QPointF(0, 0)).y() << " of "
            << window->height();
}

TEST_F(HomeScreenWindow, ThePlanCardsReviewPanelShowsTheRequestAndThePlanAndDiscardsOnlyOnceConfirmed)
{
    openProjectFolder(QStringLiteral("plans"));
    model->setPendingPlan(PendingPlan{ Uuid::create(), QStringLiteral("# Tidy\n1. Read the build\n2. Tidy the docs"),
                                       QStringLiteral("tidy it"), QStringLiteral("turn-1"), model->selectedID()->text(),
                                       std::nullopt, Date::fromUnixSeconds(1000) });
    shell.setSelectionRaw(QStringLiteral("home"));
    ASSERT_TRUE(homeWindowSpinUntil([&] { return visibleNamed(QStringLiteral("homePlanReview")) != nullptr; }));
    click(visibleNamed(QStringLiteral("homePlanReview")));
    ASSERT_TRUE(homeWindowSpinUntil([&] { return visibleNamed(QStringLiteral("planReviewApprove")) != nullptr; }));
    EXPECT_EQ(visibleNamed(QStringLiteral("planReviewRequest"))->property("text").toString(), QStringLiteral("Request: tidy it"));
    homeWindowShots(engine, window, QStringLiteral("home-plan-review"));
    // The plan's text shows in full, rendered.
    EXPECT_TRUE(visibleNamed(QStringLiteral("planReviewText")));
    EXPECT_FALSE(visibleNamed(QStringLiteral("planReviewEmpty")));

    ASSERT_TRUE(homeWindowSpinUntil([&] { return visibleNamed(QStringLiteral("planReviewDiscard")) != nullptr; }));
    click(visibleNamed(QStringLiteral("planReviewDiscard")));
    ASSERT_TRUE(homeWindowSpinUntil([&] { return visibleNamed(QStringLiteral("discardPlanCancel")) != nullptr; }));
    click(visibleNamed(QStringLiteral("discardPlanCancel")));
    ASSERT_TRUE(homeWindowSpinUntil([&] { return !visibleNamed(QStringLiteral("discardPlanCancel")); }));
    EXPECT_TRUE(model->pendingPlan());
    click(visibleNamed(QStringLiteral("planReviewDiscard")));
    ASSERT_TRUE(homeWindowSpinUntil([&] { return visibleNamed(QStringLiteral("discardPlanConfirm")) != nullptr; }));
    click(visibleNamed(QStringLiteral("discardPlanConfirm")));
    ASSERT_TRUE(homeWindowSpinUntil([&] { return !model->pendingPlan() && !visibleNamed(QStringLiteral("homePlanCard")); }));
}
