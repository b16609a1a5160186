#include "app/SceneGraphChoice.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtQuick/QQuickWindow>

#include <unistd.h>

#include <algorithm>

namespace corvel::SceneGraphChoice {

namespace {

constexpr char kGlIntegration[] = "QT_XCB_GL_INTEGRATION";
bool setGlIntegration = false;

bool opensAny(const QDir &folder, const QStringList &patterns)
{
    const QStringList names = folder.entryList(patterns, QDir::System | QDir::Files);
    return std::any_of(names.cbegin(), names.cend(), [&](const QString &name) {
        return ::access(QFile::encodeName(folder.filePath(name)).constData(), R_OK | W_OK) == 0;
    });
}

} // namespace

bool hasGraphicsDevice(const QString &devices)
{
    const QDir folder(devices);
    return opensAny(QDir(folder.filePath(QStringLiteral("dri"))), { QStringLiteral("card*"), QStringLiteral("renderD*") })
           || opensAny(folder, { QStringLiteral("nvidia*"), QStringLiteral("dxg") });
}

void prepare(const QString &devices)
{
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")
        || hasGraphicsDevice(devices))
        return;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // The web engine's request for shared contexts stays: the application
    // then fails to make the context (Qt says so in one line), and the
    // engine draws without OpenGL. Asked for later, or not at all, the
    // engine ends the process when its first view opens.
    if (qEnvironmentVariableIsEmpty(kGlIntegration)) {
        qputenv(kGlIntegration, "none");
        setGlIntegration = true;
    }
}

void applicationMade()
{
    if (setGlIntegration)
        qunsetenv(kGlIntegration);
    setGlIntegration = false;
}

} // namespace corvel::SceneGraphChoice
