#include "WindowTestSupport.h"

#include "ModelWarnings.h"
#include "WindowShots.h"
#include "agent/RuntimeService.h"
#include "app/BundleInfo.h"
#include "core/secrets/SecretStore.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "support/TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QWheelEvent>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <qcoro/qcorotask.h>

#include <algorithm>

namespace corvel::test {

namespace {

QPointF sceneCentre(const QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

} // namespace

CorvelWindowFixture::CorvelWindowFixture(WindowFixtureOptions fixtureOptions)
    : options(std::move(fixtureOptions))
    , base(PrivateTemp::makeFolder(options.folderPrefix))
    , preferences(base + QStringLiteral("/config/Corvel/dev.corvel.Corvel.json"))
    , application(compose())
    , model(application->model)
    , center(application->notifications)
    , dialogs(application->projectDialogs)
    , shell(application->shell)
    , bridge(application->updateBridge)
    , menus(&application->menus)
    , appearance(application->appearance)
    , accessibility(application->accessibility)
    , sheets(application->sheets)
    , engine(application->engine)
{
    QObject::connect(application.get(), &CorvelApplication::ended, application.get(), [this] { m_ended = true; });
    if (options.onboarded)
        model->setHasOnboarded(true);
}

std::unique_ptr<CorvelApplication> CorvelWindowFixture::compose()
{
    // The user's own folders for the agent CLI's files (its credentials,
    // its settings, its memory and sessions), so nothing of the person
    // running the tests is read or written.
    setEnvironment("XDG_CONFIG_HOME", QFile::encodeName(base + QStringLiteral("/config")));
    setEnvironment("XDG_DATA_HOME", QFile::encodeName(base + QStringLiteral("/data-home")));
    if (options.signedIn)
        writeFile(base + QStringLiteral("/config/muse/auth.json"), R"({"providers": {"meta": {"mechanism": "oauth"}}})");
    // The keyring is the session bus's, as the application's is: every
    // window test runs under dbus-run-session, where the first of them
    // starts gnome-keyring with its login keyring open. Before anything of
    // the test runs (an earlier launch from beforeModel): a launch that asks
    // for a secret first has the bus start the daemon of the person running
    // the tests, whose login keyring is not there.
    if (!secretServiceRunning())
        ADD_FAILURE() << "no Secret Service on the session bus: run the window tests under dbus-run-session";
    // What main hands the application, but for the preferences and the
    // clock, which are the test's.
    CorvelApplication::Outside outside = CorvelApplication::standard(prepareDataFolder());
    outside.preferences = &preferences;
    outside.clock = &clock;
    if (!options.sessionBusNotifications)
        outside.notifications = options.notifications;
    if (options.updateFeed) {
        outside.bundleInfo.insert(QLatin1String(UpdateConfiguration::feedURLKey), options.updateFeed->toString());
        outside.bundleInfo.insert(QLatin1String(UpdateConfiguration::publicKeyKey),
                                  QString::fromLatin1(QByteArray(32, 'k').toBase64()));
    }
    resetUpdateBridge();
    modelOpened = true;
    return std::make_unique<CorvelApplication>(std::move(outside));
}

CorvelWindowFixture::~CorvelWindowFixture()
{
    if (model->runtime())
        model->runtime()->disconnect().waitForFinished();
    engine.clearComponentCache();
    // The application goes first, and its last preference writes land, so
    // nothing is written into the folder once it is removed.
    application.reset();
    resetUpdateBridge();
    preferences.waitForWrites();
    // The environment is put back while nothing of the test runs: a write
    // failing meanwhile reads the environment for its error's words, and
    // reading it as it changes can crash.
    environment.clear();
    files::removeAll(base);
}

void CorvelWindowFixture::resetUpdateBridge()
{
    // The shared one itself: this runs before the fixture's reference to it is bound.
    UpdateSettingsBridge &bridge = UpdateSettingsBridge::shared();
    bridge.setConfigured(false);
    bridge.setCanCheckForUpdates(false);
    bridge.setAutomaticallyChecksField(false);
    bridge.setAutomaticallyDownloadsField(false);
    bridge.setLastCheckDate(std::nullopt);
    bridge.setCheckInProgress(false);
    bridge.setLastCheckError(std::nullopt);
    bridge.setAutomaticChecks = nullptr;
    bridge.setAutomaticDownloads = nullptr;
}

QString CorvelWindowFixture::prepareDataFolder()
{
    if (options.fakeMuse) {
        QDir().mkpath(base + QStringLiteral("/bin"));
        QFile::link(toolPath(QStringLiteral("fake-muse")), musePath());
        writeFile(musePath() + QStringLiteral(".scenario"), "{}");
        preferences.setString(QStringLiteral("corvel.museExecutable"), musePath());
    }
    if (options.beforeModel)
        options.beforeModel(*this);
    const QString folder = base + QStringLiteral("/data");
    CorvelModel::prepareDataDirectory(folder);
    return folder;
}

void CorvelWindowFixture::setEnvironment(const char *name, std::optional<QByteArray> value)
{
    if (modelOpened) {
        ADD_FAILURE() << "set " << name << " from beforeModel: the model's threads read the environment";
        return;
    }
    environment.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
}

QString CorvelWindowFixture::musePath() const
{
    return base + QStringLiteral("/bin/muse");
}

void CorvelWindowFixture::SetUp()
{
    ASSERT_NO_FATAL_FAILURE(loadWindow());
    ASSERT_NO_FATAL_FAILURE(awaitLaunch());
}

void CorvelWindowFixture::TearDown()
{
    const QStringList faults = qmlFaults();
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
    const QStringList modelFaults = takeModelWarnings();
    EXPECT_TRUE(modelFaults.isEmpty()) << modelFaults.join(u'\n').toStdString();
}

QStringList CorvelWindowFixture::qmlFaults() const
{
    // A layout whose size depends on itself reports a polish loop: as much a
    // loop as a binding's, and it lays out wrongly while it lasts.
    QStringList loops = qmlWarnings.filter(QStringLiteral("Binding loop detected"));
    loops << qmlWarnings.filter(QStringLiteral("Polish loop detected"));
    // Attached key handlers on something that is not an item do nothing.
    loops << qmlWarnings.filter(QStringLiteral("Could not attach"));
    return loops;
}

void CorvelWindowFixture::loadWindow()
{
    QObject::connect(&engine, &QQmlEngine::warnings, &engine, [this](const QList<QQmlError> &warnings) {
        for (const QQmlError &warning : warnings)
            qmlWarnings << warning.toString();
    });
    // The window waits for the launch's read of the data folder up to a bound
    // on the model's clock, which stands still here. Were the read never to
    // end that wait, the bound is passed by hand after a while, and the test
    // fails instead of waiting for good.
    QTimer guard;
    guard.setSingleShot(true);
    bool waitedOut = false;
    QObject::connect(&guard, &QTimer::timeout, [this, &waitedOut] {
        waitedOut = true;
        clock.advance(std::chrono::seconds(5));
    });
    guard.start(20000);
    ASSERT_TRUE(application->loadWindow());
    guard.stop();
    EXPECT_FALSE(waitedOut) << "the window waited out its bound on the launch's read of the data folder";
    window = application->window;
    ASSERT_TRUE(window);
    if (options.windowSize)
        window->resize(*options.windowSize);
    application->finishLaunching();
}

void CorvelWindowFixture::awaitLaunch()
{
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The window listens for its shortcuts from its first frame on.
    ASSERT_TRUE(spinEventsUntil([&] { return application->menus.shortcutsActive(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return shell.didRestoreNavigation() || !shell.errorMessageText().isEmpty(); }));
    // Every command is refused until the launch's reload of the data folder
    // has looked for an unfinished project removal; a busy machine ends it late.
    ASSERT_TRUE(spinEventsUntil([&] { return !model->projectRemovalRecoveryPending(); }));
    ASSERT_EQ(shell.errorMessageText(), QString());
}

QList<QQuickItem *> CorvelWindowFixture::allItems()
{
    QList<QQuickItem *> items;
    collectWindowItems(window->contentItem(), items);
    // Sheets, menus and dialogs live in the overlay, beside the content when
    // the root is not the window's own.
    if (QQuickItem *root = window->contentItem()->parentItem())
        for (QObject *child : root->children())
            if (auto *item = qobject_cast<QQuickItem *>(child); item && item != window->contentItem())
                collectWindowItems(item, items);
    return items;
}

QList<QQuickItem *> CorvelWindowFixture::itemsNamedFromTop(QStringView prefix)
{
    QList<QQuickItem *> found;
    for (QQuickItem *item : allItems())
        if (item->objectName().startsWith(prefix))
            found << item;
    std::sort(found.begin(), found.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->mapToScene(QPointF(0, 0)).y() < b->mapToScene(QPointF(0, 0)).y();
    });
    return found;
}

QList<QObject *> CorvelWindowFixture::objectsNamed(const QString &objectName)
{
    QList<QObject *> found = window->findChildren<QObject *>(objectName);
    for (QQuickItem *item : allItems())
        found << item->findChildren<QObject *>(objectName, Qt::FindDirectChildrenOnly);
    return found;
}

QQuickItem *CorvelWindowFixture::visibleNamed(const QString &objectName)
{
    for (QQuickItem *item : allItems())
        if (item->isVisible() && item->objectName() == objectName)
            return item;
    return nullptr;
}

QString CorvelWindowFixture::focusedName() const
{
    QQuickItem *focused = window ? window->activeFocusItem() : nullptr;
    return focused ? focused->objectName() : QStringLiteral("(nothing)");
}

QQuickItem *CorvelWindowFixture::visibleWithText(const QString &text)
{
    for (QQuickItem *item : allItems())
        if (item->isVisible() && item->property("text").toString() == text)
            return item;
    return nullptr;
}

bool CorvelWindowFixture::shows(const QString &objectName)
{
    return spinEventsUntil([&] { return visibleNamed(objectName) != nullptr; }, options.waitMs);
}

QString CorvelWindowFixture::textOf(const QString &objectName)
{
    QQuickItem *item = visibleNamed(objectName);
    return item ? item->property("text").toString() : QStringLiteral("<absent>");
}

QString CorvelWindowFixture::symbolOf(const QString &objectName)
{
    QQuickItem *item = visibleNamed(objectName);
    if (!item)
        return QStringLiteral("<absent>");
    for (QQuickItem *icon : item->findChildren<QQuickItem *>(QStringLiteral("vudavIconView")))
        if (icon->isVisible())
            return icon->property("icon").toString();
    return {};
}

bool CorvelWindowFixture::popupOpen(const QString &objectName)
{
    for (QObject *popup : window->findChildren<QObject *>(objectName))
        if (popup->property("opened").toBool())
            return true;
    return false;
}

QStringList CorvelWindowFixture::transcriptTexts()
{
    // In the order they are read, top to bottom: a list makes its rows in
    // whatever order it reaches them, and from its end when it opens there.
    QList<std::pair<qreal, QString>> rows;
    for (QQuickItem *item : allItems())
        if (item->isVisible() && item->objectName() == QStringLiteral("chatMessage"))
            rows.append({ item->mapToScene(QPointF()).y(), item->property("text").toString() });
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList texts;
    for (const auto &[y, text] : rows)
        texts << text;
    return texts;
}

void CorvelWindowFixture::click(QQuickItem *item, Qt::KeyboardModifiers modifiers)
{
    clickWindowItem(window, item, modifiers);
}

void CorvelWindowFixture::clickWhereItIs(QQuickItem *item)
{
    ASSERT_TRUE(item);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, sceneCentre(item).toPoint());
}

bool drawnAt(const QQuickWindow *window, const QQuickItem *item, QPointF point)
{
    if (!QRectF(0, 0, window->width(), window->height()).contains(point))
        return false;
    for (const QQuickItem *p = item->parentItem(); p; p = p->parentItem())
        if (p->clip() && !p->contains(p->mapFromScene(point)))
            return false;
    return true;
}

QQuickItem *CorvelWindowFixture::menuBarItem(const QString &title)
{
    for (QQuickItem *item : allItems())
        if (item->objectName() == QStringLiteral("windowMenuBarItem") && item->property("text").toString() == title)
            return item;
    return nullptr;
}

QQuickItem *CorvelWindowFixture::openMenuItem(const QString &title)
{
    for (QQuickItem *item : allItems())
        if (item->isVisible() && item->inherits("QQuickMenuItem") && item->property("text").toString() == title)
            return item;
    return nullptr;
}

void CorvelWindowFixture::chooseFromMenu(const QString &menu, const QString &title)
{
    QQuickItem *bar = menuBarItem(menu);
    ASSERT_TRUE(bar) << menu.toStdString();
    click(bar);
    QQuickItem *item = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (item = openMenuItem(title)) != nullptr; }))
            << menu.toStdString() << " ▸ " << title.toStdString();
    ASSERT_TRUE(item->isEnabled()) << menu.toStdString() << " ▸ " << title.toStdString() << " is greyed";
    click(item);
    ASSERT_TRUE(spinEventsUntil([&] { return openMenuItem(title) == nullptr; }));
}

void CorvelWindowFixture::clickNamed(const QString &objectName)
{
    ASSERT_TRUE(shows(objectName)) << objectName.toStdString();
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window)) << objectName.toStdString();
    QPointF centre;
    ASSERT_TRUE(spinEventsUntil([&] {
        QPointer<QQuickItem> item = visibleNamed(objectName);
        if (!item)
            return false;
        // Content laid out after an earlier scroll may have carried the item
        // out of sight again: scroll once more, then see it keep still.
        if (!drawnAt(window, item, sceneCentre(item)))
            bringIntoView(item);
        if (!item)
            return false;
        const QPointF before = sceneCentre(item);
        QTest::qWait(30);
        if (!item)
            return false;
        centre = sceneCentre(item);
        return centre == before && drawnAt(window, item, centre);
    }, options.waitMs)) << objectName.toStdString() << " at " << centre.x() << "," << centre.y();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void CorvelWindowFixture::typeText(const QString &text)
{
    typeIntoWindow(window, text);
}

QStringList CorvelWindowFixture::tabWalk(int presses)
{
    QStringList walked;
    for (int i = 0; i < presses; ++i) {
        QTest::keyClick(window, Qt::Key_Tab);
        walked << focusedName();
    }
    return walked;
}

void CorvelWindowFixture::wheelOver(QQuickItem *item, int notches)
{
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    for (int i = 0; i < std::abs(notches); ++i) {
        const QPoint delta(0, notches > 0 ? 120 : -120);
        QWheelEvent event(at, window->mapToGlobal(at), QPoint(), delta, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // A wheel turned by a hand: the notches come apart in time.
        m_wheelStamp += 50;
        event.setTimestamp(m_wheelStamp);
        QCoreApplication::sendEvent(window, &event);
        QCoreApplication::processEvents();
    }
}

void CorvelWindowFixture::emptyFocusedField(const EmptiedThenBack &way, const QString &objectName)
{
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    for (int i = 0; i < 20 && !textOf(objectName).isEmpty(); ++i)
        QTest::keyClick(window, way.emptyKey, way.emptyModifiers);
    ASSERT_EQ(textOf(objectName), QString());
}

void CorvelWindowFixture::typeInto(const QString &objectName, const QString &text)
{
    ASSERT_TRUE(shows(objectName)) << objectName.toStdString();
    QQuickItem *field = visibleNamed(objectName);
    field->forceActiveFocus();
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(window, field, text, options.waitMs));
}

void CorvelWindowFixture::clearField(const QString &objectName)
{
    ASSERT_TRUE(shows(objectName)) << objectName.toStdString();
    QQuickItem *field = visibleNamed(objectName);
    field->forceActiveFocus();
    ASSERT_TRUE(spinEventsUntil([&] { return holdsActiveFocus(window, field); }, options.waitMs)) << objectName.toStdString();
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Delete);
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(objectName).isEmpty(); })) << textOf(objectName).toStdString();
}

void CorvelWindowFixture::bringIntoView(QQuickItem *item)
{
    // A page that is as tall as its content sits in the screen's own scroll
    // view: the nearest ancestor that can scroll at all is the one to move.
    for (QQuickItem *p = item ? item->parentItem() : nullptr; p; p = p->parentItem()) {
        if (!p->inherits("QQuickFlickable"))
            continue;
        const qreal room = p->property("contentHeight").toReal() - p->height();
        if (room <= 0)
            continue;
        auto *content = p->property("contentItem").value<QQuickItem *>();
        const qreal y = item->mapToItem(content, QPointF(0, 0)).y();
        p->setProperty("contentY", std::clamp(y - 40.0, 0.0, room));
        QCoreApplication::processEvents();
        return;
    }
}

void CorvelWindowFixture::typeAndSend(const std::string &text)
{
    QQuickItem *draft = visibleNamed(QStringLiteral("draftField"));
    ASSERT_TRUE(draft);
    click(draft);
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(window, draft, QString::fromStdString(text), options.waitMs));
    ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QString::fromStdString(text); }));
    QTest::keyClick(window, Qt::Key_Return);
}

void CorvelWindowFixture::openProjectFolder(const QString &name)
{
    const QString folder = base + QStringLiteral("/work/") + name;
    QDir().mkpath(folder);
    chooseProjectFolder(folder);
}

void CorvelWindowFixture::chooseCommittedRepository(const QString &folder, const QString &file, const QByteArray &contents)
{
    initRepository(folder);
    writeFile(folder + u'/' + file, contents);
    commitAll(folder, QStringLiteral("first"));
    chooseProjectFolder(folder);
}

void CorvelWindowFixture::chooseProjectFolder(const QString &folder)
{
    shell.setSelectionRaw(QStringLiteral("projects"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("RidirAravScreen")) != nullptr; }));
    // The sidebar offers its button until there is a project; after that the
    // File menu's item opens the same panel.
    if (QQuickItem *button = visibleNamed(QStringLiteral("openProjectButton"))) {
        click(button);
    } else {
        menus->refresh();
        ASSERT_TRUE(menus->isEnabled(QStringLiteral("command:openProject")));
        menus->trigger(QStringLiteral("command:openProject"));
    }
    ASSERT_NO_FATAL_FAILURE(pickInFolderPanel(folder));
    // The shell shows the projects screen when its add finishes, which on a
    // busy machine is well after the model has the selection: wait for that
    // work too, or it would take a later step back to this screen. Another
    // project may be selected already, so the wait is for this one.
    const QString root = QFileInfo(folder).canonicalFilePath();
    ASSERT_TRUE(spinEventsUntil([&] {
        return model->selected() && model->selected()->canonicalRoot == root && model->runningBackgroundWork() == 0;
    })) << (model->selected() ? model->selected()->canonicalRoot.toStdString() : std::string("no selection")) << " | work "
        << model->runningBackgroundWork() << " | " << shell.errorMessageText().toStdString();
}

QObject *CorvelWindowFixture::openedFolderPanel()
{
    QObject *panel = nullptr;
    const bool opened = spinEventsUntil([&] {
        panel = window->findChild<QObject *>(QStringLiteral("projectFolderPanel"));
        return panel && panel->property("opened").toBool();
    });
    return opened ? panel : nullptr;
}

void CorvelWindowFixture::pickInFolderPanel(const QString &folder)
{
    QObject *panel = openedFolderPanel();
    ASSERT_TRUE(panel);
    // The path typed into the panel's field, then its button.
    QQuickItem *path = visibleNamed(QStringLiteral("folderPanelPath"));
    ASSERT_TRUE(path);
    path->setProperty("text", folder);
    QMetaObject::invokeMethod(panel, "accept");
    ASSERT_TRUE(spinEventsUntil([&] { return !panel->property("visible").toBool(); }));
}

void CorvelWindowFixture::liveTurnInANewChat(const QString &name, const QString &sessionId)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(name));
    const ProjectID project = model->selected()->id;
    const Uuid chat = QCoro::waitFor(model->newChat(CommandOrigin::Sidebar, Uuid::create())).id;
    ASSERT_TRUE(spinEventsUntil([&] { return model->activeChatID() == chat; }));
    model->setLiveTurnId(QStringLiteral("turn-5"));
    model->setLiveTurnOrigin(TaskIdentity{ project, chat, sessionId });
}

void CorvelWindowFixture::liveTurnInTheFirstChat(const QString &name, const QString &turnId)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(name));
    // Opening a folder ends on the projects screen; let it get there first.
    ASSERT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == QStringLiteral("projects"); }));
    model->ensureMainThread();
    ASSERT_TRUE(spinEventsUntil([&] { return model->activeChatID().has_value(); }));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    model->setLiveTurnOrigin(TaskIdentity{ model->selected()->id, *model->activeChatID(), QStringLiteral("session-1") });
    model->setLiveTurnId(turnId);
}

LinkPolicy *CorvelWindowFixture::recordLinksHandedOn(bool opens)
{
    auto *links = engine.singletonInstance<LinkPolicy *>(qmlTypeId("Corvel.Ui", 1, 0, "LinkPolicy"));
    EXPECT_TRUE(links);
    m_desktop = std::make_unique<corvel::test::DesktopOpenerStandIn>(opens);
    return links;
}

QList<QUrl> CorvelWindowFixture::linksHandedOn() const
{
    QList<QUrl> urls;
    if (m_desktop)
        for (const QString &line : m_desktop->handedOn())
            urls.append(QUrl(line, QUrl::StrictMode));
    return urls;
}

void CorvelWindowFixture::turnsEndOnceThere(const QString &gate)
{
    writeFile(musePath() + QStringLiteral(".scenario"), QStringLiteral(R"({
      "on": { "turn/start": { "afterInBackground": true, "after": [
        { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
        { "waitForFile": "%1" },
        { "notify": "turn/completed", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}",
                                                   "terminal": "completed", "durationMs": 900 } } ] } }
    })").arg(gate).toUtf8());
}

void CorvelWindowFixture::connectHost()
{
    // Shared: the refresh may end after a failed wait has returned.
    const auto refreshed = std::make_shared<bool>(false);
    QCoro::connect(model->refreshRuntimeModels(), window, [refreshed] { *refreshed = true; });
    ASSERT_TRUE(spinEventsUntil([&] { return *refreshed && model->runtimeConnected(); }))
            << model->runtimeError().value_or(QString()).toStdString();
}

void CorvelWindowFixture::hostAsksToRun(const QString &command)
{
    writeFile(musePath() + QStringLiteral(".scenario"), QStringLiteral(R"({
      "on": { "turn/start": { "after": [
        { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
        { "notify": "approval/request", "params": {
            "approvalId": "ap-1", "sessionId": "${params.sessionId}", "turnId": "${turnId}", "toolName": "shell",
            "currentRequirementId": { "approvalId": "ap-1", "sourceIndex": 0 },
            "subject": { "kind": "shell", "command": %1 },
            "availableChoices": [
              { "choiceId": "c-allow", "decision": "approved", "label": "Allow once" },
              { "choiceId": "c-deny", "decision": "denied", "label": "Deny" } ] } } ] } }
    })").arg(QString::fromStdString(Json(command.toStdString()).dump())).toUtf8());
}

void CorvelWindowFixture::followRealTime()
{
    if (!m_realTime.isValid())
        m_realTime.start();
    const qint64 now = m_realTime.elapsed();
    if (now > m_realTimeGiven) {
        clock.advance(std::chrono::milliseconds(now - m_realTimeGiven));
        m_realTimeGiven = now;
    }
}

int CorvelWindowFixture::hostReceived(const QString &method)
{
    const QString log = QString::fromUtf8(readFile(musePath() + QStringLiteral(".record.log")));
    return int(log.split(QLatin1Char('\n')).count(QStringLiteral("recv ") + method));
}

std::vector<Json> CorvelWindowFixture::hostRequests(const QString &method)
{
    std::vector<Json> found;
    for (const QByteArray &line : readFile(musePath() + QStringLiteral(".record.stdin")).split('\n')) {
        const Json message = Json::parse(line.toStdString(), nullptr, false);
        if (message.is_object() && message.value("method", std::string()) == method.toStdString())
            found.push_back(message.value("params", Json::object()));
    }
    return found;
}

void CorvelWindowFixture::shoot(const QString &name)
{
    saveWindowShots(engine, window, name);
}

void CorvelWindowFixture::shootAsItStands(const QString &name)
{
    if (const QString folder = qEnvironmentVariable("CORVEL_APP_TEST_SHOTS"); !folder.isEmpty())
        window->grabWindow().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace corvel::test
