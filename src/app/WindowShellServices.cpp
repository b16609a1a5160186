#include "app/WindowShellServices.h"

#include "app/AppMenus.h"
#include "app/CommandAvailability.h"
#include "app/SheetQuitPolicy.h"
#include "app/WorkspaceCommands.h"
#include "core/platform/FileOpener.h"
#include "model/CorvelModel.h"
#include "ui/design/AccessibilitySettings.h"
#include "ui/design/Announcer.h"
#include "ui/design/CorvelAppearance.h"
#include "ui/design/VudavControlAccessible.h"
#include "ui/design/VudavFont.h"
#include "ui/design/VudavIcon.h"
#include "ui/design/VudavReadOnlyTextKeys.h"
#include "ui/design/VudavSecretFieldAccessible.h"
#include "ui/shell/ProjectHealthDialogs.h"
#include "ui/task/RidirAravInspectorModel.h"
#include "ui/task/StaticPreviewWeb.h"
#include "ui/review/VudavVerificationCardModel.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlComponent>
#include <QtQuick/QQuickWindow>

#include <functional>

namespace corvel {

VudavPalette::Catalog workspacePaletteCatalog(const CorvelModel &model)
{
    VudavPalette::Catalog catalog;
    catalog.commandTitle = [](WorkspaceCommandID id) { return WorkspaceCommands::title(id); };
    catalog.commandShortcut = [](WorkspaceCommandID id) -> std::optional<QString> {
        if (const auto shortcut = WorkspaceCommands::shortcut(id))
            return WorkspaceCommands::displayShortcut(*shortcut);
        return std::nullopt;
    };
    catalog.screenShortcut = [](VudavRailDestination destination) -> std::optional<QString> {
        if (const auto shortcut = WorkspaceCommands::screenShortcut(destination))
            return WorkspaceCommands::displayShortcut(*shortcut);
        return std::nullopt;
    };
    catalog.guideShortcut = WorkspaceCommands::displayShortcut(WorkspaceCommands::guideShortcut());
    catalog.commandBarShortcut = WorkspaceCommands::displayShortcut(Shortcut{ QStringLiteral("k"), Shortcut::command });
    const CorvelModel *reader = &model;
    catalog.isAvailable = [reader](WorkspaceCommandID id) {
        return WorkspaceCommands::isAvailable(id, CommandAvailabilityInputs::from(*reader));
    };
    return catalog;
}

VudavShellModel::Services windowShellServices(CorvelModel &model)
{
    VudavShellModel::Services services;
    services.palette = workspacePaletteCatalog(model);
    for (const KeyboardReferenceRow &row : WorkspaceCommands::keyboardReference())
        services.keyboardReference.append({ row.title, row.keys });
    services.railHelp = [](VudavRailDestination destination) {
        const auto shortcut = WorkspaceCommands::screenShortcut(destination);
        return shortcut ? title(destination) + QStringLiteral(" (") + WorkspaceCommands::displayShortcut(*shortcut) + u')'
                        : title(destination);
    };
    services.revealFolder = [](const QString &folder) {
        // The folder itself, else its nearest existing parent.
        QString shown = folder;
        if (!QFileInfo(shown).isDir())
            shown = QFileInfo(folder).absolutePath();
        if (!QFileInfo(shown).isDir())
            return false;
        return FileOpener().launch(QUrl::fromLocalFile(shown));
    };
    // The inspector's "Run checks" follows the same rule as the workspace command.
    RidirAravInspectorModel::setRunChecksReason([](const CorvelModel &reader) {
        return WorkspaceCommands::runChecksUnavailableReason(CommandAvailabilityInputs::from(reader), false);
    });
    VudavVerificationCardModel::setRunChecksReason([](const CorvelModel &reader, bool isStarting) {
        return WorkspaceCommands::runChecksUnavailableReason(CommandAvailabilityInputs::from(reader), isStarting);
    });
    return services;
}

namespace {

const QString &windowModuleFolder()
{
    static const QString folder = QStringLiteral("qrc:/qt/qml/Corvel/Ui/");
    return folder;
}

QUrl mainWindowFile()
{
    return QUrl(windowModuleFolder() + QStringLiteral("Main.qml"));
}

} // namespace

std::unique_ptr<QQmlComponent> startMainWindowCompile(QQmlApplicationEngine &engine)
{
    StaticPreviewWeb::addOnDemandImportPath(engine);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    auto compile = std::make_unique<QQmlComponent>(&engine);
    compile->loadUrl(mainWindowFile(), QQmlComponent::Asynchronous);
    return compile;
}

void awaitMainWindowPrerequisites(QQmlComponent &compile, CorvelModel &model, const std::future<void> &fontsAdded,
                                  VudavFont::EngineWarmUp &fonts, Clock::Duration readBound)
{
    QEventLoop loop;
    bool boundPassed = false;
    const auto ready = [&] {
        return !compile.isLoading()
                && (boundPassed || model.navigationRestored() || model.projectRemovalRecoveryError());
    };
    const auto quitWhenReady = [&] {
        if (ready())
            loop.quit();
    };
    if (ready())
        return;
    QObject::connect(&compile, &QQmlComponent::statusChanged, &loop, quitWhenReady);
    QObject::connect(&model, &CorvelModel::navigationRestoredChanged, &loop, quitWhenReady);
    QObject::connect(&model, &CorvelModel::projectRemovalRecoveryErrorChanged, &loop, quitWhenReady);
    // Timed by the model's clock, which fires on a thread of its own: handed
    // to this thread, where the loop is known to be still waiting or gone.
    const QPointer<QEventLoop> waiting(&loop);
    const std::function<void()> reachBound = [&] {
        boundPassed = true;
        quitWhenReady();
    };
    const Clock::TimerId bound = model.clock().schedule(readBound, [waiting, &reachBound] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [waiting, &reachBound] {
            if (waiting)
                reachBound();
        });
    });
    // Until the fonts are in, their first use here would hold this thread,
    // and with it the loader thread, on the thread adding them.
    QTimer warming;
    QObject::connect(&warming, &QTimer::timeout, &loop, [&] {
        if (fontsAdded.valid() && fontsAdded.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            warming.setInterval(1);
            return;
        }
        warming.setInterval(0);
        if (!fonts.warmNext())
            warming.stop();
    });
    warming.start(0);
    loop.exec(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    model.clock().cancel(bound);
}

std::future<void> startAddingDesignFonts()
{
    return std::async(std::launch::async, [] {
        VudavIcons::ensureIconFont();
        VudavFont::ensureRegistered();
    });
}

QQuickWindow *loadMainWindow(QQmlApplicationEngine &engine, const MainWindowObjects &objects)
{
    const auto object = [](QObject *o) { return QVariant::fromValue(o); };
    engine.setInitialProperties({
            { QStringLiteral("appMenus"), object(objects.appMenus) },
            { QStringLiteral("appearance"), object(objects.appearance) },
            { QStringLiteral("accessibility"), object(objects.accessibility) },
            { QStringLiteral("sheets"), object(objects.sheets) },
            { QStringLiteral("shell"), object(objects.shell) },
            { QStringLiteral("projectDialogs"), object(objects.projectDialogs) },
    });
    // The engine compiles on its loader thread while this one waits. The
    // window's types are compiled first, on their own (begun by
    // startMainWindowCompile, ended by now when awaitMainWindowPrerequisites
    // has run, else waited for here); then the first screen's, which the
    // shell makes only once the window's items are made, are compiled on
    // that thread while this one makes them, instead of after them while
    // this one waits again.
    const QUrl main = mainWindowFile();
    const QQmlComponent window(&engine, main);
    // Every font added once a window exists makes that window lay out all its
    // text again at its next frame; the design system's fonts are added
    // before it is made, so its first frame lays out its text once. Begun by
    // startAddingDesignFonts, these wait for that thread if it has not ended;
    // without it, they add the fonts here.
    VudavIcons::ensureIconFont();
    VudavFont::ensureRegistered();
    QQmlComponent firstScreen(&engine);
    const QString screen = screenFile(objects.shell->selection());
    if (window.isReady() && !screen.isEmpty())
        firstScreen.loadUrl(QUrl(windowModuleFolder() + screen), QQmlComponent::Asynchronous);
    engine.load(main);
    if (engine.rootObjects().isEmpty())
        return nullptr;
    auto *made = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    VudavReadOnlyTextKeys::install(made);
    VudavSecretFieldAccessible::install(made);
    VudavControlAccessible::install(made);
    return made;
}

void announceInWindow(const QPointer<QQmlApplicationEngine> &engine, const QString &text)
{
    if (!engine)
        return;
    if (auto *announcer = engine->singletonInstance<Announcer *>(qmlTypeId("Corvel.Ui", 1, 0, "Announcer")))
        announcer->announce(text);
}

} // namespace corvel
