#include "AppWindowScenarios.h"

#include "agent/MuseInstaller.h"
#include "agent/RuntimeService.h"
#include "app/CorvelApp.h"
#include "app/CorvelApplication.h"
#include "core/conversation/ConversationStore.h"
#include "core/prefs/CorvelDefaults.h"
#include "core/prefs/PreferenceStore.h"
#include "core/secrets/SecretServiceBackend.h"
#include "core/util/Sha256.h"
#include "model/AppNotifications.h"
#include "model/CorvelModel.h"
#include "model/secrets/SecretRedactionSource.h"
#include "ui/design/CorvelAppearance.h"
#include "voice/SpeechCaptureService.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <qcoro/qcorotask.h>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>

#include <QtCore/QFutureWatcher>
#include <QtCore/QUuid>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace corvel::test {

namespace {

// Those of `libraries` the process maps now, in their order, space-separated.
QString mappedLibraries(std::initializer_list<const char *> libraries)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    const QByteArray text = maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
    QStringList found;
    for (const char *library : libraries)
        if (text.contains(library))
            found << QString::fromLatin1(library);
    return found.join(u' ');
}

QCoro::Task<void> sendIntoNewProject(CorvelModel &model, QString folder)
{
    try {
        auto adding = model.addProject(QStringLiteral("cut"), folder, CommandOrigin::Sidebar, Uuid::create());
        const ProjectRecord project = co_await std::move(adding);
        auto selecting = model.select(project.id, CommandOrigin::Sidebar, Uuid::create());
        co_await std::move(selecting);
        auto sending = model.sendChat(scenarioRequest);
        co_await std::move(sending);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "scenario: the send failed: %s\n", e.what());
    }
}

// Sends into a new project whose agent starts a reply and never ends it,
// and says "scenario: streaming" once the reply and the running turn's mark
// have reached the disk; the test then kills the process.
void holdAReply(CorvelModel &model)
{
    // No keyring here: the reply is shown and saved as it comes.
    model.setSecretRedaction(std::make_shared<NoSavedSecrets>());
    auto *poll = new QTimer(&model);
    auto sent = std::make_shared<bool>(false);
    QObject::connect(poll, &QTimer::timeout, &model, [&model, poll, sent] {
        // Commands wait for the launch's look at the data folder.
        if (!*sent) {
            if (model.projectRemovalRecoveryPending() || !model.navigationRestored())
                return;
            *sent = true;
            model.startViewWork(sendIntoNewProject(model, qEnvironmentVariable(scenarioProjectVariable)));
        }
        const QString history = model.storeDirectory().value_or(QString()) + QStringLiteral("/conversations.json");
        QFile chats(history);
        QFile preferences(CorvelDefaults::store().path());
        if (!chats.open(QIODevice::ReadOnly) || !chats.readAll().contains(scenarioReplyStart.toUtf8()))
            return;
        if (!preferences.open(QIODevice::ReadOnly) || !preferences.readAll().contains("corvel.liveTurnInFlight"))
            return;
        poll->stop();
        std::fprintf(stderr, "scenario: streaming\n");
        std::fflush(stderr);
    });
    poll->start(50);
}

// Sends as holdAReply does, and once the reply's start is in the history
// but not yet written (the saves of streamed text wait a second at least),
// leaves with exit(1) from the main thread, as Qt's display platforms do
// when the display server goes away under the window.
void loseTheDisplayMidReply(CorvelModel &model)
{
    model.setSecretRedaction(std::make_shared<NoSavedSecrets>());
    auto *poll = new QTimer(&model);
    auto sent = std::make_shared<bool>(false);
    QObject::connect(poll, &QTimer::timeout, &model, [&model, sent] {
        if (!*sent) {
            if (model.projectRemovalRecoveryPending() || !model.navigationRestored())
                return;
            *sent = true;
            model.startViewWork(sendIntoNewProject(model, qEnvironmentVariable(scenarioProjectVariable)));
        }
        bool streamed = false;
        for (const ChatMessage &message : model.chatMessages())
            streamed = streamed || message.text.toString().startsWith(scenarioReplyStart);
        QFile preferences(CorvelDefaults::store().path());
        if (!streamed || !preferences.open(QIODevice::ReadOnly) || !preferences.readAll().contains("corvel.liveTurnInFlight"))
            return;
        const bool unsaved = model.conversationStore()->saveStatus().pendingChanges;
        // A test run's preferences go with its process: what the next launch
        // would read is kept beside them.
        QFile::copy(preferences.fileName(), preferences.fileName() + QStringLiteral(".left"));
        std::fprintf(stderr, "scenario: leaving with the reply %s\n", unsaved ? "unsaved" : "saved");
        std::fflush(stderr);
        std::exit(1);
    });
    poll->start(10);
}

// Opens a new project, types an early word into its chat's composer and,
// once that is on disk, the last words; then leaves with exit(1) from the
// main thread, as Qt's display platforms do when the display server goes
// away, long before the last words' own save would come.
void loseTheDisplayUnderADraft(CorvelModel &model)
{
    auto *poll = new QTimer(&model);
    auto opened = std::make_shared<bool>(false);
    QObject::connect(poll, &QTimer::timeout, &model, [&model, poll, opened] {
        if (!*opened) {
            if (model.projectRemovalRecoveryPending() || !model.navigationRestored())
                return;
            *opened = true;
            model.startViewWork([](CorvelModel &model, QString folder) -> QCoro::Task<void> {
                auto adding = model.addProject(QStringLiteral("cut"), folder, CommandOrigin::Sidebar, Uuid::create());
                const ProjectRecord project = co_await std::move(adding);
                auto selecting = model.select(project.id, CommandOrigin::Sidebar, Uuid::create());
                co_await std::move(selecting);
                // As the window's chat does once it shows the project.
                model.ensureMainThread();
            }(model, qEnvironmentVariable(scenarioProjectVariable)));
        }
        if (!model.activeChatID())
            return;
        poll->stop();
        model.setComposerDraft(QStringLiteral("An early word"));
        // Queued behind any write the draft began, so what that write set
        // off has run before the last words are typed.
        model.conversationStore()->flushQueued().then(&model, [&model] {
            QMetaObject::invokeMethod(
                    &model,
                    [&model] {
                        model.setComposerDraft(scenarioDraft);
                        const bool unsaved = model.conversationStore()->saveStatus().pendingChanges;
                        std::fprintf(stderr, "scenario: leaving with the draft %s\n", unsaved ? "unsaved" : "saved");
                        std::fflush(stderr);
                        std::exit(1);
                    },
                    Qt::QueuedConnection);
        });
    });
    poll->start(10);
}

// Connects the host, then calls `then`.
template<typename Then>
void onceTheHostIsUp(CorvelModel &model, Then then)
{
    auto *watcher = new QFutureWatcher<ModelList>(&model);
    QObject::connect(watcher, &QFutureWatcherBase::finished, &model, [watcher, then] {
        watcher->deleteLater();
        try {
            (void)watcher->result();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "scenario: the host did not start: %s\n", e.what());
        }
        then();
    });
    watcher->setFuture(model.runtime()->connect());
}

// Connects the host, then makes a chat and hands it to `then`.
template<typename Then>
void withAChatOnceTheHostIsUp(CorvelModel &model, Then then)
{
    onceTheHostIsUp(model, [&model, then] {
        then(model.conversationStore()->newThread(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    });
}

// The quit writes the history before it stops the host, and the window
// stays open while the host takes its time to go: what is typed meanwhile
// is still written.
void typeWhileTheHostStops(CorvelModel &model)
{
    withAChatOnceTheHostIsUp(model, [&model](const ChatThread &thread) {
        // The quit retires the host right after its flush of the history.
        QObject::connect(&model, &CorvelModel::runtimeGenerationChanged, &model, [&model, id = thread.id] {
            static bool typed = false;
            if (std::exchange(typed, true))
                return;
            std::fprintf(stderr, "scenario: typing while the host stops\n");
            model.conversationStore()->setDraft(id, scenarioDraft);
        });
        std::raise(SIGTERM);
    });
}

// Starts the sign-out or the CLI's update with the `muse` named by
// scenarioMuseVariable, and quits by signal once that `muse` has said, by
// the file it writes beside itself, that it runs.
void quitWhileTheCLIRuns(CorvelModel &model, bool update)
{
    model.setSecretRedaction(std::make_shared<NoSavedSecrets>());
    const QString muse = qEnvironmentVariable(scenarioMuseVariable);
    model.museUpdateInstallerOverride = MuseInstaller::make(QFileInfo(muse).absolutePath());
    model.startViewWork(update ? model.updateMuseCLI(CommandOrigin::Toolbar, Uuid::create())
                               : model.providerLogout(CommandOrigin::Toolbar, Uuid::create(), muse));
    auto *poll = new QTimer(&model);
    QObject::connect(poll, &QTimer::timeout, &model, [poll, muse] {
        if (!QFileInfo::exists(QFileInfo(muse).absolutePath() + QStringLiteral("/muse.pids")))
            return;
        poll->stop();
        std::fprintf(stderr, "scenario: the CLI runs\n");
        std::fflush(stderr);
        std::raise(SIGTERM);
    });
    poll->start(20);
}

// Brings the host up, quits by signal and, while the quit stops the host
// (the window still open), starts the CLI's update or sign-in with the
// `muse` named by scenarioMuseVariable.
void startTheCLIWhileQuitting(CorvelModel &model, bool update)
{
    model.setSecretRedaction(std::make_shared<NoSavedSecrets>());
    const QString muse = qEnvironmentVariable(scenarioMuseVariable);
    model.museUpdateInstallerOverride = MuseInstaller::make(QFileInfo(muse).absolutePath());
    onceTheHostIsUp(model, [&model, muse, update] {
        QObject::connect(&model, &CorvelModel::runtimeGenerationChanged, &model, [&model, muse, update] {
            static bool started = false;
            if (std::exchange(started, true))
                return;
            std::fprintf(stderr, "scenario: starting the CLI while the host stops\n");
            model.startViewWork(update ? model.updateMuseCLI(CommandOrigin::Toolbar, Uuid::create())
                                       : model.providerLogin(CommandOrigin::Toolbar, Uuid::create(), muse));
        });
        // The saved secrets are read first, as any earlier command would
        // have: the CLI then starts at once.
        model.startViewWork([](CorvelModel &model) -> QCoro::Task<void> {
            auto reading = model.redactionSnapshotWithEpoch();
            co_await std::move(reading);
            std::raise(SIGTERM);
        }(model));
    });
}

// Played once the window was first shown.
void playWindowScenario(CorvelModel &model, const QString &scenario)
{
    if (scenario == QLatin1String("pictures")) {
        // Pictures of the whole window for a look, light then dark, into
        // the folder named by CORVEL_APP_TEST_SHOTS; then quits.
        const QString folder = qEnvironmentVariable("CORVEL_APP_TEST_SHOTS");
        const auto grab = [folder](const QString &name) {
            for (QWindow *window : QGuiApplication::topLevelWindows())
                if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->isVisible())
                    quick->grabWindow().save(folder + u'/' + name + QStringLiteral(".png"));
        };
        QTimer::singleShot(2500, &model, [grab] {
            grab(QStringLiteral("window-light"));
            AppNotificationCenter::defaultCenter().post(AppNotification::corvelOpenCommandBar);
        });
        QTimer::singleShot(3000, &model, [grab] {
            grab(QStringLiteral("window-light-bar"));
            CorvelDefaults::store().setString(Appearance::defaultsKey, QStringLiteral("dark"));
        });
        QTimer::singleShot(3500, &model, [grab] {
            grab(QStringLiteral("window-dark-bar"));
            std::raise(SIGTERM);
        });
        return;
    }
    if (scenario == QLatin1String("railConnected")) {
        // Brings the host up as the window would, then reports what the
        // rail's footer shows once the CLI's version is known.
        auto refresh = model.refreshRuntimeModels();
        auto refreshed = std::make_shared<bool>(false);
        QCoro::connect(std::move(refresh), &model, [refreshed] { *refreshed = true; });
        auto *poll = new QTimer(&model);
        auto *waited = new QElapsedTimer;
        waited->start();
        QObject::connect(poll, &QTimer::timeout, &model, [&model, poll, waited, refreshed] {
            const bool known = model.runtimeConnected() && model.cliVersionLine().has_value();
            const bool failed = *refreshed && !model.runtimeConnected();
            if (!known && !failed && waited->elapsed() < 20000)
                return;
            poll->stop();
            delete waited;
            QTimer::singleShot(300, &model, [&model] {
                QStringList texts;
                for (QWindow *window : QGuiApplication::topLevelWindows())
                    for (const char *name : { "runtimeLabel", "runtimeLine" })
                        if (QObject *item = window->findChild<QObject *>(QLatin1String(name)))
                            texts << item->property("text").toString();
                std::fprintf(stderr, "rail: %s\n", qPrintable(texts.join(QStringLiteral(" | "))));
                std::fprintf(stderr, "idle monitor: %s\n", model.runtimeIdleMonitor() ? "running" : "none");
                std::raise(SIGTERM);
            });
        });
        poll->start(100);
        return;
    }
    if (scenario == QLatin1String("openingSize")) {
        // Reports the size the window opened at beside its screen's free
        // area, and the least size it can be made (without and with its
        // frame) once the work its first frame queued has run, then quits.
        QTimer::singleShot(0, &model, [] {
            for (QWindow *window : QGuiApplication::topLevelWindows()) {
                if (auto *quick = qobject_cast<QQuickWindow *>(window)) {
                    const QRect free = quick->screen()->availableGeometry();
                    std::fprintf(stderr, "window %dx%d on %dx%d\n", quick->width(), quick->height(), free.width(), free.height());
                    const QMargins frame = quick->frameMargins();
                    std::fprintf(stderr, "least %dx%d\n", quick->minimumWidth(), quick->minimumHeight());
                    std::fprintf(stderr, "least framed %dx%d\n", quick->minimumWidth() + frame.left() + frame.right(),
                                 quick->minimumHeight() + frame.top() + frame.bottom());
                }
            }
            std::raise(SIGTERM);
        });
        return;
    }
    if (scenario == QLatin1String("sceneGraph")) {
        // Reports the renderer the window was given and what of the choice
        // a child process would inherit; then quits.
        std::fprintf(stderr, "scene graph: %s\n",
                     QQuickWindow::sceneGraphBackend() == QLatin1String("software") ? "software" : "opengl");
        std::fprintf(stderr, "gl integration: %s\n",
                     qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION") ? qgetenv("QT_XCB_GL_INTEGRATION").constData() : "unset");
        std::raise(SIGTERM);
        return;
    }
    if (scenario == QLatin1String("stylesAtFirstFrame")) {
        // Reports which of Qt's control and style libraries the process maps
        // once its window is shown, and again once the window's engine has
        // made a control of Qt's own, as its file panel does; then quits.
        std::fprintf(stderr, "style libraries at first: %s\n",
                     qPrintable(mappedLibraries({ "libQt6QuickControls2.so", "libqtquickcontrols2plugin.so",
                                                  "libqtquickcontrols2basicstyleplugin.so", "libQt6QuickControls2Basic.so",
                                                  "libQt6QuickControls2Impl.so", "libqtquickcontrols2fusionstyleplugin.so" })));
        QQmlEngine *engine = nullptr;
        for (QWindow *window : QGuiApplication::topLevelWindows())
            engine = engine ? engine : qmlEngine(window);
        QQmlComponent control(engine);
        control.setData("import QtQuick\nimport QtQuick.Controls\nControl {}\n", QUrl());
        const std::unique_ptr<QObject> made(control.create());
        std::fprintf(stderr, "control: %s\n", made ? "made" : qPrintable(control.errorString()));
        std::fprintf(stderr, "style libraries with a control: %s\n",
                     qPrintable(mappedLibraries({ "libQt6QuickControls2.so", "libqtquickcontrols2basicstyleplugin.so",
                                                  "libqtquickcontrols2fusionstyleplugin.so" })));
        std::raise(SIGTERM);
        return;
    }
    if (scenario == QLatin1String("digestOnDemand")) {
        // Reports whether OpenSSL is mapped once the window is shown, and
        // again after one digest taken off the main thread, as the skills'
        // and checkpoints' are; then quits.
        std::fprintf(stderr, "digest library at first: %s\n", qPrintable(mappedLibraries({ "libcrypto.so" })));
        std::thread([] {
            std::fprintf(stderr, "digest: %s\n", qPrintable(Sha256::hex("abc")));
            std::fprintf(stderr, "digest library after: %s\n", qPrintable(mappedLibraries({ "libcrypto.so" })));
            std::raise(SIGTERM);
        }).detach();
        return;
    }
    if (scenario == QLatin1String("voiceOnDemand")) {
        // Reports which of the voice stack's libraries (and libcurl, also
        // opened on first use) the process maps once its window is shown,
        // and again once the on-device recognizer dictation starts with has
        // been made; then quits. (Qt Multimedia itself is never started
        // here: the test has no sound server.)
        const auto mapped = [] {
            return mappedLibraries({ "corvel-voice.so", "libQt6Multimedia.so", "libQt6TextToSpeech.so", "libpocketsphinx.so",
                                     "libsphinxbase.so", "libmpg123.so", "libpulse.so", "libcurl.so" });
        };
        std::fprintf(stderr, "voice libraries at first: %s\n", qPrintable(mapped()));
        QTimer::singleShot(0, &model, [mapped] {
            const bool made = makePocketSphinxRecognizer() != nullptr;
            std::fprintf(stderr, "recognizer: %s\n", made ? "made" : "none");
            std::fprintf(stderr, "voice libraries after: %s\n", qPrintable(mapped()));
            std::raise(SIGTERM);
        });
        return;
    }
    if (scenario == QLatin1String("keyringOnDemand")) {
        // Reports whether the keyring's libraries are mapped once the window
        // is shown, and again after one look into the keyring through the
        // backend the application uses; then quits. The look runs off the
        // main thread, as the backend's calls must, and may fail: the
        // test's session bus may have no Secret Service.
        const auto mapped = [] { return mappedLibraries({ "libsecret-1.so", "libgio-2.0.so", "libgobject-2.0.so" }); };
        std::fprintf(stderr, "keyring libraries at first: %s\n", qPrintable(mapped()));
        std::thread([mapped] {
            SecretServiceBackend backend;
            const auto found = backend.copyMatching({ { KeychainBackend::kService, QStringLiteral("dev.corvel.Corvel.scenario") },
                                                      { KeychainBackend::kUseDataProtection, true } });
            std::fprintf(stderr, "keyring looked: %d\n", int(found.status));
            std::fprintf(stderr, "keyring libraries after: %s\n", qPrintable(mapped()));
            std::raise(SIGTERM);
        }).detach();
        return;
    }
    if (scenario == QLatin1String("replyThenHold")) {
        holdAReply(model);
        return;
    }
    if (scenario == QLatin1String("replyThenDisplayLost")) {
        loseTheDisplayMidReply(model);
        return;
    }
    if (scenario == QLatin1String("draftThenDisplayLost")) {
        loseTheDisplayUnderADraft(model);
        return;
    }
    if (scenario == QLatin1String("signOutThenTerm") || scenario == QLatin1String("updateThenTerm")) {
        quitWhileTheCLIRuns(model, scenario == QLatin1String("updateThenTerm"));
        return;
    }
    if (scenario == QLatin1String("updateWhileQuitting") || scenario == QLatin1String("signInWhileQuitting")) {
        startTheCLIWhileQuitting(model, scenario == QLatin1String("updateWhileQuitting"));
        return;
    }
    if (scenario == QLatin1String("draftWhileQuitting")) {
        typeWhileTheHostStops(model);
        return;
    }
    if (scenario != QLatin1String("draftThenTerm"))
        return;
    withAChatOnceTheHostIsUp(model, [&model](const ChatThread &thread) {
        // A draft is saved about a second later, unless the quit writes it first.
        model.conversationStore()->setDraft(thread.id, scenarioDraft);
        std::raise(SIGTERM);
    });
}

} // namespace

int runWindowScenario(int argc, char **argv, const QString &scenario)
{
    CorvelApp::WindowProcess process(argc, argv);
    if (const std::optional<int> status = process.compose())
        return *status;
    CorvelApplication &application = process.application();
    QObject::connect(&application, &CorvelApplication::windowShown, &application,
                     [&application, scenario] { playWindowScenario(*application.model, scenario); });
    if (scenario == QLatin1String("quitWhileLoading") || scenario == QLatin1String("termWhileLoading")) {
        // The first turn of an event loop is the window's wait for its parts.
        const bool bySignal = scenario == QLatin1String("termWhileLoading");
        QTimer::singleShot(0, &application, [&application, bySignal] {
            std::fprintf(stderr, "scenario: quit asked %s the window was made\n", application.window ? "after" : "before");
            std::fflush(stderr);
            if (bySignal)
                std::raise(SIGTERM);
            else
                application.terminate();
        });
    }
    return process.exec();
}

} // namespace corvel::test
