#include "support/TestSupport.h"

#include <QtGui/QGuiApplication>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuick/QQuickWindow>

#include <memory>

Q_IMPORT_QML_PLUGIN(Corvel_UiPlugin)
Q_IMPORT_QML_PLUGIN(Corvel_ClassicPlugin)

// The classic views need windows; under the offscreen platform they need no display.
std::unique_ptr<QCoreApplication> corvelTestApplication(int &argc, char **argv)
{
    corvel::test::useDesktopSizedOffscreenScreen();
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return std::make_unique<QGuiApplication>(argc, argv);
}
