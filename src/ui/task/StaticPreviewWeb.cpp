#include "ui/task/StaticPreviewWeb.h"

#include "ui/shell/VudavLinkPolicy.h"

#include <QtCore/QCoreApplication>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace corvel::StaticPreviewWeb {

void prepare(int &argc, char **&argv)
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    // Chromium will not start its sandbox as root (containers, CI); only
    // there is it turned off, and for the engine alone: a switch among the
    // engine's arguments rather than the environment variable, which the
    // agent, its tools and every shell would inherit.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        static std::vector<char *> withSwitch;
        static char separator[] = "--webEngineArgs";
        static char noSandbox[] = "--no-sandbox";
        withSwitch.assign(argv, argv + argc);
        const bool separated = std::any_of(withSwitch.begin(), withSwitch.end(),
                                           [](const char *a) { return std::strcmp(a, separator) == 0; });
        if (!separated)
            withSwitch.push_back(separator);
        withSwitch.push_back(noSandbox);
        argc = int(withSwitch.size());
        withSwitch.push_back(nullptr);
        argv = withSwitch.data();
    }
    // All the engine asks of the process before its application exists: the
    // window's GL contexts share with the engine's, and the scene graph draws
    // with OpenGL. Both cost nothing now; the engine itself is loaded later.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
}

void addOnDemandImportPath(QQmlEngine &engine)
{
    engine.addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../qml"));
}

bool offersExternally(const QUrl &url, bool userClicked)
{
    if (!userClicked || allowsInView(url))
        return false;
    const QString kind = url.scheme().toLower();
    return (kind == QLatin1String("http") || kind == QLatin1String("https"))
           && !VudavLinkPolicy::refusal(url).has_value();
}

} // namespace corvel::StaticPreviewWeb
