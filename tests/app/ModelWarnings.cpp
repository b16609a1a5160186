#include "ModelWarnings.h"

#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>

#include <atomic>
#include <utility>

namespace corvel::test {

namespace {

QMutex s_modelWarningsMutex;
QStringList s_modelWarnings;
std::atomic<QtMessageHandler> s_nextHandler = nullptr;

void noteModelWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("inconsistent changes reported by source model"))
        || message.contains(QLatin1String("invalid inserted rows reported by source model"))
        // A view asked to make an item of a component whose last making is
        // not complete yet; that item is not made.
        || message.contains(QLatin1String("Cannot create new component instance before completing the previous"))) {
        QMutexLocker lock(&s_modelWarningsMutex);
        s_modelWarnings.append(message);
    }
    // Qt gives its default handler as the previous one when none was installed.
    if (const QtMessageHandler next = s_nextHandler.load())
        next(type, context, message);
}

// Installed before any test runs; a handler installed later (the
// application's log, a test's own capture) hands messages on to this one.
const bool s_installed = [] {
    s_nextHandler = qInstallMessageHandler(&noteModelWarning);
    return true;
}();

} // namespace

QStringList takeModelWarnings()
{
    (void)s_installed;
    QMutexLocker lock(&s_modelWarningsMutex);
    return std::exchange(s_modelWarnings, {});
}

} // namespace corvel::test
