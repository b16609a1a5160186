// The routines screen end to end: the real window QML under the offscreen
// platform, a real model on a temporary data folder, fake-muse as the agent
// CLI, and the user's steps given as clicks.

#include "app/AppMenus.h"
#include "app/SheetQuitPolicy.h"
#include "app/UpdateSettingsBridge.h"
#include "app/WindowShellServices.h"
#include "core/conversation/ConversationStore.h"
#include "core/json/Json.h"
#include "core/prefs/PreferenceStore.h"
#include "core/secrets/SecretStore.h"
#include "core/store/ProjectStore.h"
#include "core/store/RoutineStore.h"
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

bool routinesSpinUntil(const std::function<bool()> &done, int ms = 15000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

void routinesCollect(QQuickItem *root, QList<QQuickItem *> &out)
{
    if (!root)
        return;
    out.append(root);
    for (QQuickItem *child : root->childItems())
        routinesCollect(child, out);
}

QString routinesDataFolder(const QString &base, PreferenceStore &preferences)
{
    const QString bin = base + QStringLiteral("/bin");
    QDir().mkpath(bin);
    const QString muse = bin + QStringLiteral("/muse");
    QFile::link(toolPath(QStringLiteral("fake-muse")), muse);
    const Json scenario = { { "exec",
                              { { "lines",
                                  { Json{ { "payload_type", "run.terminal.completed" },
                                          { "payload", { { "text", "Found one bug in parser.c" } } } } } } } } };
    writeFile(muse + QStringLiteral(".scenario"), QByteArray::fromStdString(scenario.dump()));
    preferences.setString(QStringLiteral("corvel.museExecutable"), muse);
    const QString folder = base + QStringLiteral("/data");
    CorvelModel::prepareDataDirectory(folder);
    return folder;
}

CorvelModelEnvironment routinesEnvironment(PreferenceStore &preferences, Clock &clock)
{
    return CorvelModelEnvironment{ &preferences, &clock, std::make_shared<EphemeralSecretStore>(),
                                   std::make_shared<EphemeralSecretStore>(), std::make_shared<EphemeralSecretStore>() };
}

class RoutinesWindow : public testing::Test
{
protected:
    RoutinesWindow()
        : base(PrivateTemp::makeFolder(QStringLiteral("corvel-routines-screen-")))
        , preferences(QString())
        , model(CorvelModel::openDataFolder(routinesDataFolder(base, preferences), routinesEnvironment(preferences, clock)))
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

    ~RoutinesWindow() override
    {
        engine.clearComponentCache();
        files::removeAll(base);
    }

    void SetUp() override
    {
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(routinesSpinUntil([&] { return shell.didRestoreNavigation() || !shell.errorMessageText().isEmpty(); }));
        // Every command is refused until the launch's reload of the data folder
        // has looked for an unfinished project removal; a busy machine ends it late.
        ASSERT_TRUE(routinesSpinUntil([&] { return !model->projectRemovalRecoveryPending(); }));
    }

    QQuickItem *visibleNamed(const QString &objectName)
    {
        QList<QQuickItem *> items;
        routinesCollect(window->contentItem(), items);
        // Sheets and dialogs live in the overlay.
        for (QObject *child : window->contentItem()->parentItem() ? window->contentItem()->parentItem()->children()
                                                                   : QObjectList())
            if (auto *item = qobject_cast<QQuickItem *>(child); item && item != window->contentItem())
                routinesCollect(item, items);
        for (QQuickItem *item : items)
            if (item->isVisible() && item->objectName() == objectName)
                return item;
        return nullptr;
    }

    QString textOf(const QString &objectName)
    {
        QQuickItem *item = visibleNamed(objectName);
        return item ? item->property("text").toString() : QStringLiteral("<none>");
    }

    void click(QQuickItem *item)
    {
        ASSERT_TRUE(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    void clickNamed(const QString &objectName)
    {
        ASSERT_TRUE(routinesSpinUntil([&] { return visibleNamed(objectName) != nullptr; })) << objectName.toStdString();
        click(visibleNamed(objectName));
    }

    QList<ScheduledRoutine> stored()
    {
        RoutineStore store(base + QStringLiteral("/data"));
        return store.allRoutines().result();
    }

    // Light and dark pictures, when CORVEL_APP_TEST_SHOTS names a folder.
    void shoot(const QString &name)
    {
        const QString folder = qEnvironmentVariable("CORVEL_APP_TEST_SHOTS");
        if (folder.isEmpty())
            return;
        QQmlComponent holder(&engine);
        holder.setData("import QtQml\nimport Corvel.Ui\nQtObject { property QtObject theme: VudavTheme }", QUrl());
        std::unique_ptr<QObject> object(holder.create());
        QObject *theme = object ? object->property("theme").value<QObject *>() : nullptr;
        for (const bool dark : { false, true }) {
            if (theme)
                theme->setProperty("dark", dark);
            QCoreApplication::processEvents();
            window->grabWindow().save(folder + QLatin1Char('/') + name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"))
                                      + QStringLiteral(".png"));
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

TEST_F(RoutinesWindow, AddFromATemplateRunHeadlessAndDelete)
{
    // Without a project the empty state says where routines come from.
    shell.setSelectionRaw(QStringLiteral("routines"));
    ASSERT_TRUE(routinesSpinUntil([&] { return visibleNamed(QStringLiteral("routinesEmptyTitle")) != nullptr; }));
    EXPECT_TRUE(visibleNamed(QStringLiteral("routinesNoProjects")));
    EXPECT_FALSE(visibleNamed(QStringLiteral("routineTemplate_bug")));
    shoot(QStringLiteral("routines-no-projects"));

    // With a project the starter templates show; one fills the add sheet.
    const QString folder = base + QStringLiteral("/work/alpha");
    QDir().mkpath(folder);
    QCoro::waitFor(model->addProject(QStringLiteral("alpha"), folder, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_TRUE(routinesSpinUntil([&] { return visibleNamed(QStringLiteral("routineTemplate_bug")) != nullptr; }));
    shoot(QStringLiteral("routines-templates"));
    clickNamed(QStringLiteral("routineTemplate_bug"));
    ASSERT_TRUE(routinesSpinUntil([&] { return visibleNamed(QStringLiteral("routineName")) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("routineName")), QStringLiteral("Find and fix a bug"));
    EXPECT_TRUE(textOf(QStringLiteral("routinePrompt")).startsWith(QStringLiteral("Find one real bug in this project.")));
    shoot(QStringLiteral("routines-add-sheet"));
    clickNamed(QStringLiteral("routineAddConfirm"));

    // The routine is stored and shown as a card.
    ASSERT_TRUE(routinesSpinUntil([&] { return stored().size() == 1; }));
    const ScheduledRoutine routine = stored().first();
    EXPECT_EQ(routine.name, QStringLiteral("Find and fix a bug"));
    EXPECT_FALSE(routine.headless);
    const QString id = routine.id.text();
    ASSERT_TRUE(routinesSpinUntil([&] { return visibleNamed(QStringLiteral("routineLine_") + id) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("routineLine_") + id),
              QStringLiteral("Runs on demand \u00b7 alpha \u00b7 never ran \u00b7 chat"));
    EXPECT_EQ(textOf(QStringLiteral("routineCount")), QStringLiteral("1 routine"));

    // Options…: make it headless.
    clickNamed(QStringLiteral("routineOptions_") + id);
    ASSERT_TRUE(routinesSpinUntil([&] { return visibleNamed(QStringLiteral("routineOptionsTitle")) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("routineOptionsTitle")), QStringLiteral("Run options \u00b7 Find and fix a bug"));
    clickNamed(QStringLiteral("routineHeadless"));
    ASSERT_TRUE(routinesSpinUntil([&] { return visibleNamed(QStringLiteral("routineWorktree")) != nullptr; }));
    shoot(QStringLiteral("routines-options-sheet"));
    clickNamed(QStringLiteral("routineOptionsSave"));
    ASSERT_TRUE(routinesSpinUntil([&] { return !stored().isEmpty() && stored().first().headless; }));
    ASSERT_TRUE(routinesSpinUntil([&] { return !visibleNamed(QStringLiteral("routineOptionsTitle")); }));
    EXPECT_TRUE(textOf(QStringLiteral("routineLine_") + id).endsWith(QStringLiteral("headless")));

    // Run now: the CLI runs headless and its answer lands in the project's chat.
    clickNamed(QStringLiteral("routineRun_") + id);
    ASSERT_TRUE(routinesSpinUntil([&] { return stored().first().lastRunAt.has_value(); }));
    ASSERT_TRUE(routinesSpinUntil([&] {
        return textOf(QStringLiteral("routineLine_") + id).contains(QStringLiteral("ran just now"));
    })) << textOf(QStringLiteral("routineLine_") + id).toStdString() << " | " << textOf(QStringLiteral("routinesError")).toStdString();
    EXPECT_EQ(textOf(QStringLiteral("routineRun_") + id), QStringLiteral("Run now"));
    model->conversationStore()->flush();
    const QByteArray history = readFile(base + QStringLiteral("/data/conversations.json"));
    EXPECT_TRUE(history.contains("Found one bug in parser.c"));
    EXPECT_TRUE(history.contains("Find one real bug in this project."));
    shoot(QStringLiteral("routines-list"));

    // Delete asks first; Cancel keeps it, Delete removes it.
    clickNamed(QStringLiteral("routineDelete_") + id);
    ASSERT_TRUE(routinesSpinUntil([&] { return visibleNamed(QStringLiteral("routineDeleteTitle")) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("routineDeleteTitle")),
              QStringLiteral("Delete \u201cFind and fix a bug\u201d?"));
    shoot(QStringLiteral("routines-delete"));
    clickNamed(QStringLiteral("routineDeleteCancel"));
    ASSERT_TRUE(routinesSpinUntil([&] { return !visibleNamed(QStringLiteral("routineDeleteTitle")); }));
    EXPECT_EQ(stored().size(), 1);
    clickNamed(QStringLiteral("routineDelete_") + id);
    clickNamed(QStringLiteral("routineDeleteConfirm"));
    ASSERT_TRUE(routinesSpinUntil([&] { return stored().isEmpty(); }));
    ASSERT_TRUE(routinesSpinUntil([&] { return visibleNamed(QStringLiteral("routinesEmptyTitle")) != nullptr; }));
}
