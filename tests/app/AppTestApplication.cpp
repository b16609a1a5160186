#include "AppWindowScenarios.h"
#include "support/TestSupport.h"

#include "ui/design/ControlStyle.h"
#include "ui/task/StaticPreviewWeb.h"

#include <QtGui/QGuiApplication>

#include <cstdlib>
#include <memory>

// The app suite needs windows (under the offscreen platform, no display). Run
// with CORVEL_APP_TEST_WINDOW set, the suite's executable is a Corvel window
// instead, playing that scenario, so tests can quit a real Corvel process.
std::unique_ptr<QCoreApplication> corvelTestApplication(int &argc, char **argv)
{
    corvel::test::useDesktopSizedOffscreenScreen();
    if (qEnvironmentVariableIsSet(corvel::test::windowScenarioVariable))
        std::exit(corvel::test::runWindowScenario(argc, argv, qEnvironmentVariable(corvel::test::windowScenarioVariable)));
    // The site preview's web view needs the engine readied before the application.
    corvel::StaticPreviewWeb::prepare(argc, argv);
    // Qt's file panel is drawn in the style the application chooses.
    corvel::ControlStyle::chooseBasic(argc, argv);
    return std::make_unique<QGuiApplication>(argc, argv);
}
