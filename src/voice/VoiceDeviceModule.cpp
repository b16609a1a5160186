#include "voice/VoiceDeviceModule.h"

#include "core/util/Log.h"
#include "voice/VoiceDevices.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPluginLoader>

namespace corvel::VoiceDeviceModule {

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

namespace {

const Opened &defaultModule()
{
    // The Voice settings list the installed voices on a worker thread while
    // the main thread may be starting dictation or speech: whichever comes
    // first opens the module, and the other waits for it.
    static const Opened opened = [] {
        Opened module = open(defaultPath());
        if (!module.devices)
            qCWarning(Log::lifecycle()) << "voice module unavailable:" << module.error;
        return module;
    }();
    return opened;
}

} // namespace

VoiceDevices *devices()
{
    return defaultModule().devices;
}

QString unavailableText(const QString &path, const QString &error)
{
    // The loader's words end in a full stop of their own; the sentence
    // closes the bracket and says what brings voice back.
    QString reason = error.trimmed();
    while (reason.endsWith(u'.'))
        reason.chop(1);
    return QStringLiteral("Voice is unavailable: Corvel's voice module %1 could not be loaded (%2). Reinstall Corvel to "
                          "restore voice.")
            .arg(QDir::toNativeSeparators(QDir::cleanPath(path)), reason);
}

QString unavailableText()
{
    return unavailableText(defaultPath(), defaultModule().error);
}

} // namespace corvel::VoiceDeviceModule
