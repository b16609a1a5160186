/*
 * Checks the preferences that the model works out from the PreferenceStore on each use. The
 * parameterised test writes raw values into the store and reads the model's answers; the plain
 * tests mostly set values through the model and read the store. Together they fix the keys and
 * texts that are stored, what an unknown text falls back to, and that a write notifies no
 * observer.
 */
#include "model/CorvelModel.h"
#include "ModelTestSupport.h"

#include <gtest/gtest.h>

using namespace corvel;
using corvel::test::ChangeLog;
using corvel::test::ModelFixture;
using Model = corvel::CorvelModel;

namespace {

// One content of the store and the four answers expected from it. stored writes only the keys its
// case is about, so the others read as absent.
struct VoiceCase
{
    const char *name;
    std::function<void(PreferenceStore &)> stored;
    Model::VoiceProvider provider;
    Model::SpokenReplyProvider reply;
    Model::ElevenLabsSpeechModel speech;
    bool needsConsent;
};

// Named in test listings by its case rather than by its bytes.
void PrintTo(const VoiceCase &c, std::ostream *os)
{
    *os << c.name;
}

class VoicePreferences : public ::testing::TestWithParam<VoiceCase>
{
};

TEST_P(VoicePreferences, ReadFromTheStoreOnEveryUse)
{
    const auto &c = GetParam();
    ModelFixture f;
    // Runs after the model was built, so a model that read its preferences once at construction
    // would fail here.
    c.stored(*f.prefs);
    EXPECT_EQ(f.model->voiceProvider(), c.provider);
    EXPECT_EQ(f.model->spokenReplyProvider(), c.reply);
    EXPECT_EQ(f.model->elevenLabsSpeechModel(), c.speech);
    EXPECT_EQ(f.model->needsVoiceConsent(), c.needsConsent);
}

// The keys are spelt out here and not taken from the model, so a key renamed there fails these
// tests. Such a rename would also leave values that are already stored unread.
const QString kProvider = QStringLiteral("corvel.voice.provider");
const QString kReply = QStringLiteral("corvel.voice.replyProvider");
const QString kModel = QStringLiteral("corvel.voice.elevenLabsModel");
const QString kReask = QStringLiteral("corvel.voice.reaskChoicePending");
const QString kServer = QStringLiteral("corvel.voice.serverChoiceMade");
const QString kOnDevice = QStringLiteral("corvel.voice.onDeviceOnly");

// The first case gives the defaults: apple for both providers, expressive speech, and consent
// still needed. The later cases each change a few keys and show which answers move.
INSTANTIATE_TEST_SUITE_P(
    Stored, VoicePreferences,
    ::testing::Values(
        VoiceCase{ "Nothing", [](PreferenceStore &) {}, Model::VoiceProvider::apple, Model::SpokenReplyProvider::apple,
                   Model::ElevenLabsSpeechModel::expressive, true },
        VoiceCase{ "ExactTexts",
                   [](PreferenceStore &p) {
                       // Exact texts are recognised, with eleven_flash_v2_5 read as fast. Choosing
                       // a provider does not settle consent, which is still needed.
                       p.setString(kProvider, QStringLiteral("museVoice"));
                       p.setString(kReply, QStringLiteral("elevenLabs"));
                       p.setString(kModel, QStringLiteral("eleven_flash_v2_5"));
                   },
                   Model::VoiceProvider::museVoice, Model::SpokenReplyProvider::elevenLabs,
                   Model::ElevenLabsSpeechModel::fast, true },
        VoiceCase{ "OtherCaseOrPrefixFallsBack",
                   [](PreferenceStore &p) {
                       // Each text is close to a known one but not equal: MuseVoice differs from
                       // museVoice in case, and eleven is only the start of elevenLabs. They count
                       // as if nothing were stored.
                       p.setString(kProvider, QStringLiteral("MuseVoice"));
                       p.setString(kReply, QStringLiteral("eleven"));
                       p.setString(kModel, QStringLiteral("ELEVEN_FLASH_V2_5"));
                   },
                   Model::VoiceProvider::apple, Model::SpokenReplyProvider::apple,
                   Model::ElevenLabsSpeechModel::expressive, true },
        VoiceCase{ "ReaskWinsOverAChoiceMade",
                   [](PreferenceStore &p) {
                       // The server choice alone would end the need for consent, as the next case
                       // shows; the pending question brings it back.
                       p.setBool(kServer, true);
                       p.setBool(kReask, true);
                   },
                   Model::VoiceProvider::apple, Model::SpokenReplyProvider::apple,
                   Model::ElevenLabsSpeechModel::expressive, true },
        VoiceCase{ "ServerChoiceMade", [](PreferenceStore &p) { p.setBool(kServer, true); }, Model::VoiceProvider::apple,
                   Model::SpokenReplyProvider::apple, Model::ElevenLabsSpeechModel::expressive, false },
        VoiceCase{ "OnDeviceOnly", [](PreferenceStore &p) { p.setBool(kOnDevice, true); }, Model::VoiceProvider::apple,
                   Model::SpokenReplyProvider::apple, Model::ElevenLabsSpeechModel::expressive, false }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ComputedPreferences, WritesStoreTheRawTextsAndNotifyNobody)
{
    ModelFixture f;
    ChangeLog log(*f.model);
    int reruns = 0;
    // The first function is run to note what it reads, and the second counts changes reported for
    // it. The provider is then really changed, so reruns staying at 0 shows that code watching
    // these values is not told of a write.
    auto observation = withObservationTracking([&] { (void)f.model->voiceProvider(); }, [&] { ++reruns; });
    f.model->setVoiceProvider(Model::VoiceProvider::museVoice);
    // Expressive is also what an empty store gives, yet choosing it still writes its text,
    // eleven_v3.
    f.model->setElevenLabsSpeechModel(Model::ElevenLabsSpeechModel::expressive);
    f.model->setHasOnboarded(true);
    EXPECT_EQ(f.prefs->string(kProvider), QStringLiteral("museVoice"));
    EXPECT_EQ(f.prefs->string(kModel), QStringLiteral("eleven_v3"));
    EXPECT_TRUE(f.model->hasOnboarded());
    EXPECT_TRUE(log.events.empty());
    EXPECT_EQ(reruns, 0);
}

TEST(ComputedPreferences, TheExecutableOverrideIsStoredTrimmedOrRemoved)
{
    ModelFixture f;
    const QString key = QStringLiteral("corvel.museExecutable");
    f.model->setMuseExecutableOverride(QStringLiteral("  /opt/muse/bin/muse\n"));
    EXPECT_EQ(f.prefs->string(key), QStringLiteral("/opt/muse/bin/muse"));
    // White space alone trims to nothing, and then the key is removed, so the getter gives no
    // value instead of an empty path.
    f.model->setMuseExecutableOverride(QStringLiteral(" \t\n"));
    EXPECT_FALSE(f.prefs->contains(key));
    EXPECT_FALSE(f.model->museExecutableOverride());

    // A path is stored first so that the call without a value has something to remove.
    f.model->setMuseExecutableOverride(QStringLiteral("/x"));
    f.model->setMuseExecutableOverride(std::nullopt);
    EXPECT_FALSE(f.prefs->contains(key));

    // Text stored by other code is read back as it stands.
    f.prefs->setString(key, QStringLiteral(" /y "));
    EXPECT_EQ(f.model->museExecutableOverride(), QStringLiteral(" /y "));
}

// Nothing unsent gives an empty text, and the others begin with a space, so the result can be
// appended to a sentence without a check. One turn takes the singular wording and three take the
// plural.
TEST(ComputedPreferences, UnsentVoiceTurnSuffix)
{
    EXPECT_EQ(Model::unsentVoiceTurnSuffix(0), QString());
    EXPECT_EQ(Model::unsentVoiceTurnSuffix(1), QStringLiteral(" 1 queued spoken turn was not sent."));
    EXPECT_EQ(Model::unsentVoiceTurnSuffix(3), QStringLiteral(" 3 queued spoken turns were not sent."));
}

} // namespace
