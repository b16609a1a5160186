#include "ui/design/ControlStyle.h"
#include "ui/task/StaticPreviewWeb.h"
#include "support/TestSupport.h"

#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickWindow>

#include <memory>

// The view suite needs windows; under the offscreen platform they need no display.
std::unique_ptr<QCoreApplication> corvelTestApplication(int &argc, char **argv)
{
    corvel::test::useDesktopSizedOffscreenScreen();
    // The site preview's web view needs the engine readied before the application.
    corvel::StaticPreviewWeb::prepare(argc, argv);
    // Qt's file panel is drawn in the style the application chooses.
    corvel::ControlStyle::chooseBasic(argc, argv);
    // The software renderer draws scenes and screenshots without a GPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return std::make_unique<QGuiApplication>(argc, argv);
}
