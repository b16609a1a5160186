#pragma once

#include <QtCore/QString>

namespace corvel {

class VoiceDevices;

/**
 * Opens the voice module (corvel-voice): a Qt plugin built beside the
 * executable that serves VoiceDevices. It is opened the first time a voice
 * feature needs it and stays for the life of the process, so a session that
 * never speaks or dictates never loads the sound, speech and recognition
 * libraries behind it. Any thread may ask for it.
 */
namespace VoiceDeviceModule {

// Where the module lies for every executable of a build: the folder
// plugins/corvel beside the executable's own folder.
QString defaultPath();

struct Opened
{
    VoiceDevices *devices = nullptr;
    // Why devices is none: the loader's own words.
    QString error;
};

// Opens the module at path; it is never closed.
Opened open(const QString &path);

// The module at defaultPath(), opened on the first call; none when it cannot
// be loaded, and unavailableText() then says why.
VoiceDevices *devices();

// The sentence for the user when devices() is none.
QString unavailableText();
// The same for the module at path that the loader refused with error.
QString unavailableText(const QString &path, const QString &error);

} // namespace VoiceDeviceModule

} // namespace corvel
