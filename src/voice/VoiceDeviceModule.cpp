#include "voice/VoiceDeviceModule.h"

#include "core/util/Log.h"
#include "voice/VoiceDevices.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPluginLoader>

#include <optional>

namespace corvel::VoiceDeviceModule {

namespace {

std::optional<Opened> &defaultModule()
{
    static std::optional<Opened> opened;
    return opened;
}

} // namespace

QString defaultPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../plugins/corvel/corvel-voice.so");
}

Opened open(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    // The loader may go: the library stays loaded until the process ends.
    QPluginLoader loader(path);
    QObject *instance = loader.instance();
    if (!instance)
        return { nullptr, loader.errorString() };
    auto *devices = qobject_cast<VoiceDevices *>(instance);
    if (!devices)
        return { nullptr, QStringLiteral("%1 is not Corvel's voice module").arg(path) };
    qCInfo(Log::lifecycle()) << "voice module loaded in" << timer.elapsed() << "ms";
    return { devices, {} };
}

VoiceDevices *devices()
{
    std::optional<Opened> &opened = defaultModule();
    if (!opened) {
        opened = open(defaultPath());
        if (!opened->devices)
            qCWarning(Log::lifecycle()) << "voice module unavailable:" << opened->error;
    }
    return opened->devices;
}

QString unavailableText()
{
    const std::optional<Opened> &opened = defaultModule();
    const QString why = opened ? opened->error : QString();
    return QStringLiteral("Voice is unavailable: Corvel's voice module could not be loaded (%1).").arg(why);
}

} // namespace corvel::VoiceDeviceModule
