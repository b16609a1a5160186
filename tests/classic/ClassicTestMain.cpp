#include <QtGui/QGuiApplication>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuick/QQuickWindow>

#include <memory>

Q_IMPORT_QML_PLUGIN(Corvel_UiPlugin)
Q_IMPORT_QML_PLUGIN(Corvel_ClassicPlugin)

// The classic views need windows; under the offscreen platform they need no display.
std::unique_ptr<QCoreApplication> corvelTestApplication(int &argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return std::make_unique<QGuiApplication>(argc, argv);
}
