#include "core/prefs/CorvelDefaults.h"

#include "core/platform/UserAccount.h"
#include "core/prefs/PreferenceStore.h"
#include "core/util/Errors.h"
#include "core/util/Log.h"
#include "core/util/PrivateTemp.h"

#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

#include <cstdlib>
#include <mutex>

#include <unistd.h>

// Resolved only when the GoogleTest runner is part of the process; the
// reference is weak, so the application itself links without it.
extern "C" void corvel_gtest_unit_test_instance() __asm__("_ZN7testing8UnitTest11GetInstanceEv")
    __attribute__((weak));

namespace corvel::CorvelDefaults {

namespace {

PreferenceStore *g_store = nullptr;
std::once_flag g_once;

void removePrivateDomainAtExit()
{
    // A fresh object, as the store itself may be mid-destruction by now.
    PreferenceStore(privateDomainPath()).removePersistentDomain();
}

QString xdgConfigHome()
{
    const QByteArray configured = qgetenv("XDG_CONFIG_HOME");
    if (!configured.isEmpty() && configured.startsWith('/'))
        return QFile::decodeName(configured);
    return UserAccount::homeFolder() + QStringLiteral("/.config");
}

// The store lives until the process ends; its last writes must still land
// (and land before a private domain is removed).
void finishWritesAtExit()
{
    g_store->waitForWrites();
}

void choose()
{
    if (chooseDomain(isTesting(), processArguments()) == Domain::Private) {
        const QString path = privateDomainPath();
        if (!path.isEmpty()) {
            g_store = new PreferenceStore(path);
            std::atexit(removePrivateDomainAtExit);
            std::atexit(finishWritesAtExit); // runs first
            return;
        }
        qCWarning(Log::lifecycle()) << "no private preference domain; using the standard one";
    }
    g_store = new PreferenceStore(standardDomainPath());
    std::atexit(finishWritesAtExit);
}

} // namespace

PreferenceStore &store()
{
    std::call_once(g_once, choose);
    return *g_store;
}

bool isTesting()
{
    if (qEnvironmentVariableIsSet("CORVEL_TESTING"))
        return true;
    return corvel_gtest_unit_test_instance != nullptr;
}

Domain chooseDomain(bool testing, const QStringList &arguments)
{
    if (testing || arguments.contains(QStringLiteral("--smoke")) || arguments.contains(QStringLiteral("--probe-runtime")))
        return Domain::Private;
    return Domain::Standard;
}

QString testSuiteName()
{
    return QString::fromLatin1(Log::subsystem) + QStringLiteral(".tests.") + QString::number(qint32(::getpid()));
}

QString standardDomainPath()
{
    return xdgConfigHome() + QStringLiteral("/Corvel/") + QString::fromLatin1(Log::subsystem) + QStringLiteral(".json");
}

QString privateDomainPath()
{
    try {
        return PrivateTemp::base() + QLatin1Char('/') + testSuiteName() + QStringLiteral(".json");
    } catch (const Error &e) {
        qCWarning(Log::lifecycle()) << "private temporary base unavailable:" << e.description();
        return {};
    }
}

QStringList processArguments()
{
    QFile file(QStringLiteral("/proc/self/cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList result;
    for (const QByteArray &piece : file.readAll().split('\0'))
        result.append(QFile::decodeName(piece));
    // The record ends in a NUL, which leaves one empty piece behind.
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

} // namespace corvel::CorvelDefaults
