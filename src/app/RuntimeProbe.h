#pragma once

#include <QtCore/QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace corvel {

/**
 * The "--probe-runtime" mode: finds muse, starts one agent host through a
 * fresh runtime service, prints its model list and stops it again. It opens
 * no window, builds no model and reads or writes no preference or store.
 *
 * Output, one line each on standard output: "PROBE exe=<path>" (or
 * "(not found)"), then "PROBE connected models=<ids joined by ,>" or
 * "PROBE ERROR: <description>". The status is 0 when the host connected and
 * listed its models, 1 otherwise.
 */
class RuntimeProbe
{
public:
    struct Options
    {
        // Where the lines go; standard output when empty.
        std::function<void(const QString &line)> print;
        // The service's request time-out; its own default when absent.
        std::optional<double> requestTimeoutSeconds;
    };

    static QCoro::Task<int> run(Options options = {});
};

} // namespace corvel
