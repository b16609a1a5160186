#pragma once

#include <QtGui/QGuiApplication>

#include <benchmark/benchmark.h>

namespace corvel::bench {

// The main of a benchmark that lays out or draws Qt Quick items: a GUI
// application, offscreen unless the environment names another platform.
inline int runOffscreenBenchmarks(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace corvel::bench
