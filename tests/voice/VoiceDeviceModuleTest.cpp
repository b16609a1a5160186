// The voice module: opened from beside the executable the first time a
// voice feature needs it, and refused with its reason when it is missing or
// not Corvel's.

#include "voice/VoiceDeviceModule.h"
#include "voice/VoiceDevices.h"

#include "support/TestSupport.h"

#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"

#include <QtCore/QFileInfo>
#include <QtCore/QLibraryInfo>

#include <gtest/gtest.h>

namespace corvel::test {
namespace {

TEST(VoiceDeviceModule, OpensOnceFromBesideTheExecutableAndServesItsDevices)
{
    VoiceDevices *devices = VoiceDeviceModule::devices();
    ASSERT_TRUE(devices) << VoiceDeviceModule::unavailableText().toStdString();
    EXPECT_EQ(VoiceDeviceModule::devices(), devices);
    EXPECT_TRUE(devices->onDeviceRecognizer()) << "the PocketSphinx model is part of the test set-up";
    EXPECT_FALSE(devices->mp3Clip(QByteArray(4096, 'x'))) << "not audio";
    EXPECT_FALSE(devices->mp3Clip(QByteArray()));
}

TEST(VoiceDeviceModule, AModuleThatIsMissingOrNotOursIsRefusedWithItsReason)
{
    const QString folder = PrivateTemp::makeFolder(QStringLiteral("corvel-voice-module-"));
    writeFile(folder + QStringLiteral("/corvel-voice.so"), "not a library");
    const QString otherPlugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/libqminimal.so");
    ASSERT_TRUE(QFileInfo::exists(otherPlugin)) << "Qt's own platform plugins are installed with Qt";
    for (const QString &path : { folder + QStringLiteral("/missing.so"), folder + QStringLiteral("/corvel-voice.so"), otherPlugin }) {
        const VoiceDeviceModule::Opened opened = VoiceDeviceModule::open(path);
        EXPECT_FALSE(opened.devices) << path.toStdString();
        EXPECT_FALSE(opened.error.isEmpty()) << path.toStdString();
    }
    files::removeAll(folder);
}

// The sentence a person reads names the file that is missing and what
// brings voice back, in one sentence however the loader ends its words.
TEST(VoiceDeviceModule, TheUnavailableSentenceNamesTheFileAndTheRemedy)
{
    const QString folder = PrivateTemp::makeFolder(QStringLiteral("corvel-voice-module-"));
    const QString path = folder + QStringLiteral("/plugins/../missing.so");
    const VoiceDeviceModule::Opened opened = VoiceDeviceModule::open(path);
    ASSERT_FALSE(opened.devices);
    const QString text = VoiceDeviceModule::unavailableText(path, opened.error);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Voice is unavailable: Corvel's voice module ") + folder
                                + QStringLiteral("/missing.so could not be loaded (")))
            << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("). Reinstall Corvel to restore voice."))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral(".)"))) << text.toStdString();
    files::removeAll(folder);
}

} // namespace
} // namespace corvel::test
