#include "model/CommandTestSupport.h"
#include "model/ModelTestSupport.h"

#include "voice/ElevenLabsSpeechSpeaker.h"
#include "voice/MuseVoiceCaptureService.h"
#include "voice/SpeechCaptureService.h"
#include "voice/SpeechSpeaker.h"

#include <gtest/gtest.h>

namespace corvel::test {
namespace {

using namespace std::chrono_literals;

// Runs a fixed 20 rounds of at most 5 ms each and reports nothing. It gives work the model has
// started but not awaited a chance to finish; the caller checks the outcome.
void spinUntilIdle()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(ModelSpeakerEchoTest, VerbatimEchoBoundaries)
{
    const QString reply = QStringLiteral("Sure — the build passed, and all forty tests are green!");
    struct Row
    {
        const char *name;
        QString heard;
        QString reply;
        // Seconds since the reply. The limit of 12 is inclusive, and the value is ignored while
        // the reply is still playing, as the row with 500 shows.
        double age;
        bool speaking;
        bool echo;
    };
    // The heard text must occur inside the reply, not the other way round, so a reply with extra
    // words after it is no echo. Length decides at the edge: "all forty t" has 11 characters with
    // its blanks and fails, one more letter makes 12 and passes.
    const QList<Row> rows{
        { "11 characters never count", "all forty t", reply, 1, false, false },
        { "12 characters do", "all forty te", reply, 1, false, true },
        { "case, punctuation and blanks do not matter", "THE BUILD,   passed!", reply, 1, false, true },
        { "12.0 s after the reply still counts", "the build passed", reply, 12.0, false, true },
        { "later does not", "the build passed", reply, 12.01, false, false },
        { "while it plays the age does not matter", "the build passed", reply, 500, true, true },
        { "a short reply never makes an echo", "ok ok", "ok ok ok", 1, true, false },
        { "the test is one way", reply + " and more", reply, 1, true, false },
    };
    for (const Row &row : rows)
        EXPECT_EQ(CorvelModel::isLikelySpeakerEcho(row.heard, row.reply, row.age, row.speaking), row.echo) << row.name;
}

TEST(ModelSpeakerEchoTest, ParaphraseNeedsThreeQuartersOfTheTerms)
{
    struct Row
    {
        const char *name;
        QString heard;
        QString reply;
        bool echoLike;
    };
    // Terms are compared after their endings are cut, so "tested" meets "tests" and "builds" meets
    // "build". With "quickly" unmatched that is 3 of 4, or 0.75; adding "today" gives 3 of 5, or
    // 0.6, until the reply contains it too and makes 4 of 5.
    const QList<Row> rows{
        { "3 of 4 terms", "tested builds pass quickly", "the build tests pass", true },
        { "3 of 5 terms are not enough", "tested builds pass quickly today", "the build tests pass", false },
        { "4 of 5 are", "tested builds pass quickly today", "the build tests pass today", true },
        { "2 terms never are", "builds pass", "builds pass", false },
        { "stop words and single letters do not count", "it is in the build", "build", false },
    };
    for (const Row &row : rows)
        EXPECT_EQ(CorvelModel::isEchoLikeParaphrase(row.heard, row.reply), row.echoLike) << row.name;
}

TEST(ModelSpeakerEchoTest, TwoEchoLikeUtterancesInARowEndTheConversation)
{
    ModelFixture f;
    CorvelModel &m = *f.model;
    m.setTalkActive(true);
    // The heard sentences below use the reply's words in another order. They are therefore no
    // verbatim echo, but all four of their terms match, which makes them echo-like.
    m.setTalkRecentReply(QStringLiteral("the build tests pass today"));
    m.setTalkRecentReplyAt(m.voiceUptime());
    m.setTalkLastPlaybackEndedAt(m.voiceUptime());
    f.clock.advance(600ms);
    EXPECT_EQ(m.screenFinishedUtterance("tests builds pass today", false), CorvelModel::EchoScreening::passed);
    EXPECT_EQ(m.talkFeedbackGuard().consecutiveEchoLikeFinals, 0) << "0.6 s after playback and not heard during it";

    // The second argument says that the words were heard during playback, and that alone makes the
    // same sentence count now. One such utterance still passes; the next in a row ends the
    // conversation.
    EXPECT_EQ(m.screenFinishedUtterance("tests builds pass today", true), CorvelModel::EchoScreening::passed);
    EXPECT_EQ(m.talkFeedbackGuard().consecutiveEchoLikeFinals, 1);
    EXPECT_EQ(m.screenFinishedUtterance("today the tests builds pass", true), CorvelModel::EchoScreening::ended);
    EXPECT_FALSE(m.talkActive());
    EXPECT_EQ(m.talkError(), CorvelModel::speakerFeedbackText);
    EXPECT_EQ(m.lastVoiceReceipt(), CorvelModel::speakerFeedbackText);
    ASSERT_FALSE(m.talkTurns().isEmpty());
    EXPECT_EQ(m.talkTurns().last().who, "Voice");

    // This text stands word for word in the new reply, so it is dropped at once. Only paraphrases
    // need a second occurrence before anything is done.
    m.setTalkRecentReply(QStringLiteral("the whole reply was about the release notes"));
    EXPECT_EQ(m.screenFinishedUtterance("about the release notes", false), CorvelModel::EchoScreening::ignored);
    EXPECT_EQ(m.lastVoiceReceipt(), "Voice: speaker echo ignored.");
}

TEST(ModelSpokenCommandTest, ReceiptsOfTheSpokenCommandPath)
{
    CommandFixture f;
    CorvelModel &m = *f.model;
    m.setVoiceTranscript(QStringLiteral(" \n "));
    runTask(m.sendVoiceTranscript());
    EXPECT_EQ(m.lastVoiceReceipt(), "Type something first.");

    m.setVoiceTranscript(QStringLiteral("  hello there "));
    // In dictation the words go to the composer and are not run as a command. The receipt shows
    // them trimmed, while the stored transcript keeps its blanks.
    m.setVoiceIsDictation(true);
    runTask(m.sendVoiceTranscript());
    EXPECT_EQ(m.lastVoiceReceipt(), QStringLiteral("Dictation → composer: “hello there”"));
    EXPECT_EQ(m.voiceTranscript(), "  hello there ") << "dictation leaves the transcript";

    m.setVoiceIsDictation(false);
    runTask(m.sendVoiceTranscript());
    EXPECT_EQ(m.lastVoiceReceipt(), "Clarify: Say which project or task this is for.") << "nothing pinned yet";

    const ProjectRecord project = f.addFolderProject(QStringLiteral("voice"));
    f.loadProjects();
    runTask(m.select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    // The utterance begins after the project is selected, so the command that follows has a
    // target. A handled command empties the transcript, unlike dictation.
    runTask(m.beginVoiceUtterance());
    m.setVoiceTranscript(QStringLiteral("new objective tidy the docs"));
    runTask(m.sendVoiceTranscript());
    EXPECT_TRUE(m.lastVoiceReceipt().startsWith("Voice: ")) << m.lastVoiceReceipt().toStdString();
    EXPECT_TRUE(m.voiceTranscript().isEmpty());

    m.setSelectedID(std::nullopt);
    m.setVoiceTranscript(QStringLiteral("status"));
    runTask(m.sendVoiceTranscript());
    EXPECT_EQ(m.lastVoiceReceipt(), "Voice: no project selected.");
    EXPECT_TRUE(m.voiceTranscript().isEmpty());
}

// An engine of neither type that the model builds itself. Its stream never delivers anything, and
// it counts stops so that a test can see when voice was ended.
class ForeignEngine : public SpeechCapturing
{
public:
    DictationStreamRef start() override { return std::make_shared<DictationStream>(); }
    void stop() override { ++stops; }
    bool holdInput(bool) override { return false; }
    int stops = 0;
};

TEST(ModelVoiceEngineTest, EngineFollowsThePreferences)
{
    ModelFixture f;
    CorvelModel &m = *f.model;
    struct Row
    {
        const char *name;
        bool onDeviceOnly;
        CorvelModel::VoiceProvider provider;
        bool talk;
        bool realtime;
    };
    const QList<Row> rows{
        { "on-device wins over the realtime provider", true, CorvelModel::VoiceProvider::museVoice, true, false },
        { "system provider, dictation", false, CorvelModel::VoiceProvider::apple, false, false },
        { "realtime provider, talk", false, CorvelModel::VoiceProvider::museVoice, true, true },
    };
    for (const Row &row : rows) {
        m.setVoiceOnDeviceOnly(row.onDeviceOnly);
        m.setVoiceProvider(row.provider);
        // The key argument is optional, and an empty string is not the same as none: it is a key
        // that was handed in, and the realtime engine keeps it.
        const SpeechCapturingRef engine = m.configuredSpeechEngine(row.talk, QString());
        EXPECT_EQ(m.speechEngine(), engine) << row.name;
        if (row.realtime) {
            auto *realtime = dynamic_cast<MuseVoiceCaptureService *>(engine.get());
            ASSERT_TRUE(realtime) << row.name;
            EXPECT_EQ(realtime->apiKey(), "") << "an empty key handed in is kept, the environment is not asked";
            EXPECT_EQ(realtime->voiceProcessingForTalk(), row.talk);
        } else {
            auto *system = dynamic_cast<SpeechCaptureService *>(engine.get());
            ASSERT_TRUE(system) << row.name;
            EXPECT_EQ(system->voiceProcessingForTalk(), row.talk) << row.name;
            // Talk finishes an utterance after 2,000,000,000 ns, that is 2 s, of silence;
            // dictation with the system provider has no such limit.
            EXPECT_EQ(system->silenceNanoseconds(), row.talk ? std::optional<quint64>(2000000000ull) : std::nullopt) << row.name;
        }
    }
    // Keeping this reference alive matters for the comparison: if the first engine were freed, the
    // second could be placed at the same address and look equal.
    const SpeechCapturingRef first = m.configuredSpeechEngine(true, std::nullopt);
    EXPECT_NE(m.configuredSpeechEngine(true, std::nullopt), first) << "each start builds a new engine";

    auto foreign = std::make_shared<ForeignEngine>();
    // An engine set from outside is not replaced by one built from the preferences, even though
    // the realtime provider is still chosen.
    m.setSpeechEngine(foreign);
    EXPECT_EQ(m.configuredSpeechEngine(false, std::nullopt), foreign);
    EXPECT_EQ(runTaskValue(m.museVoiceKeyOffMain()), std::nullopt);
}

TEST(ModelVoiceEngineTest, RealtimeKeyIsReadThroughTheBoundedKeyAccess)
{
    ModelFixture f{ ModelFixture::OwnPremiumKeyAccess{} };
    CorvelModel &m = *f.model;
    m.setVoiceProvider(CorvelModel::VoiceProvider::museVoice);
    // setValue takes the value first and the name under which it is stored second.
    m.secretStore()->setValue(QStringLiteral("rt-key"), QStringLiteral("meta-voice"));
    EXPECT_EQ(runTaskValue(m.museVoiceKeyOffMain()), std::optional<QString>("rt-key"));
    // The key is still stored and the provider unchanged, so the missing result comes from the
    // on-device setting alone.
    m.setVoiceOnDeviceOnly(true);
    EXPECT_EQ(runTaskValue(m.museVoiceKeyOffMain()), std::nullopt) << "not needed, not read";
}

TEST(ModelVoiceEngineTest, ReplySpeakerFollowsTheReplyProvider)
{
    ModelFixture f;
    CorvelModel &m = *f.model;
    EXPECT_TRUE(dynamic_cast<SpeechSpeaker *>(m.configuredSpeechOutput().get()));
    m.setSpokenReplyProvider(CorvelModel::SpokenReplyProvider::elevenLabs);
    m.setElevenLabsSpeechModel(CorvelModel::ElevenLabsSpeechModel::fast);
    auto premium = std::dynamic_pointer_cast<ElevenLabsSpeechSpeaker>(m.configuredSpeechOutput());
    ASSERT_TRUE(premium);
    EXPECT_EQ(premium->voiceID(), "") << "no voice stored";
    EXPECT_EQ(premium->modelID(), "eleven_flash_v2_5");
    // The speaker shares the model's key store, so what is compared is the identity of the store,
    // not its content.
    EXPECT_EQ(premium->credentials(), m.elevenLabsKeyStore()) << "the store, never a key";
}

TEST(ModelVoiceEngineTest, ServiceAddressesThatWouldExposeTheKeyAreNotUsed)
{
    ModelFixture f;
    CorvelModel &m = *f.model;
    struct Row
    {
        const char *stored;
        const char *used;
    };
    // An https address is kept as stored. Plain http is kept for the loopback host but not for a
    // named one, and that case, like another scheme, falls back to the default address.
    const QList<Row> rows{
        { "https://speech.example/api", "https://speech.example/api" },
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080" },
        { "http://speech.example", "https://api.elevenlabs.io" },
        { "ftp://speech.example", "https://api.elevenlabs.io" },
    };
    for (const Row &row : rows) {
        // The address is worked out from the preference at each call, so one model serves all
        // rows.
        m.preferences().setString(CorvelModel::elevenLabsBaseURLKey, QString::fromLatin1(row.stored));
        EXPECT_EQ(m.elevenLabsBaseURL().toString(), QString::fromLatin1(row.used)) << row.stored;
    }
}

TEST(ModelPremiumKeyTest, SaveTrimsRemoveSwitchesRepliesBack)
{
    ModelFixture f{ ModelFixture::OwnPremiumKeyAccess{} };
    CorvelModel &m = *f.model;
    try {
        (void)runTaskValue(m.saveElevenLabsKey(QStringLiteral(" \n")));
        // Reached only if saving did not throw. The exception leaves the coroutine through
        // runTaskValue and is caught here by its type.
        ADD_FAILURE() << "a blank key is refused";
    } catch (const ElevenLabsSpeechError &e) {
        EXPECT_EQ(e.kind(), ElevenLabsSpeechError::Kind::missingKey);
    }
    // Nothing is stored yet, and removing a missing key is reported as a failure.
    EXPECT_EQ(runTaskValue(m.removeElevenLabsKey()), PremiumVoiceKeyChange::failed);
    m.setSpokenReplyProvider(CorvelModel::SpokenReplyProvider::elevenLabs);
    EXPECT_EQ(m.spokenReplyProvider(), CorvelModel::SpokenReplyProvider::elevenLabs) << "a failed removal changes nothing";

    EXPECT_EQ(runTaskValue(m.saveElevenLabsKey(QStringLiteral("  sk-1\n"))), PremiumVoiceKeyChange::completed);
    EXPECT_EQ(m.elevenLabsKeyStore()->value("api-key"), "sk-1");
    EXPECT_TRUE(runTaskValue(m.hasElevenLabsKey()));
    EXPECT_EQ(runTaskValue(m.removeElevenLabsKey()), PremiumVoiceKeyChange::completed);
    // Without a key the premium voice cannot speak, so a completed removal also puts the reply
    // provider back to the system one.
    EXPECT_EQ(m.spokenReplyProvider(), CorvelModel::SpokenReplyProvider::apple);
    EXPECT_FALSE(runTaskValue(m.hasElevenLabsKey()));
}

class CountingSpeaker : public SpeechSpeaking
{
public:
    QCoro::Task<void> speak(QString) override { co_return; }
    QCoro::Task<void> stop() override
    {
        ++stops;
        co_return;
    }
    bool isSpeaking() const override { return false; }
    int stops = 0;
};

// What the quit sequence calls to end voice.
TEST(ModelVoiceQuitTest, EndingTalkAndDictationStopsTheirEngines)
{
    ModelFixture f;
    CorvelModel &m = *f.model;
    auto engine = std::make_shared<ForeignEngine>();
    auto output = std::make_shared<CountingSpeaker>();
    // Room for five turns with two waiting; the two are what the closing receipt has to report as
    // not sent.
    auto queue = std::make_shared<TalkTurnQueue>(5);
    queue->offer(QStringLiteral("one"));
    queue->offer(QStringLiteral("two"));
    m.setSpeechEngine(engine);
    m.setSpeechOutput(output);
    m.setTurnContinuation(queue);
    m.setTalkActive(true);
    m.setTalkSpeaking(true);
    m.voice().setState(VoiceState::speaking);
    // Kept for comparison, because ending a conversation gives the model a new session id.
    const Uuid session = m.talkSessionID();
    m.endTalk();
    EXPECT_FALSE(m.talkActive());
    EXPECT_FALSE(m.talkSpeaking());
    EXPECT_NE(m.talkSessionID(), session);
    EXPECT_TRUE(queue->isFinished());
    EXPECT_EQ(engine->stops, 1);
    EXPECT_EQ(m.voice().state(), VoiceState::inactive);
    EXPECT_EQ(m.lastVoiceReceipt(), "Voice: conversation ended. 2 queued spoken turns were not sent.");
    // No turn was ever delivered, so the list holds just the notice about the unsent ones.
    ASSERT_EQ(m.talkTurns().size(), 1);
    EXPECT_EQ(m.talkTurns().first().who, "Voice");
    // The engine is stopped within endTalk(), but the speaker's stop() is a coroutine, so its
    // count is read only after events have been processed.
    spinUntilIdle();
    EXPECT_EQ(output->stops, 1);

    m.setDictationActive(true);
    const qint64 epoch = m.dictationEpoch();
    m.setDictation(false);
    EXPECT_FALSE(m.dictationActive());
    // Each stop of dictation raises the epoch by one. The engine's count goes on from the
    // conversation's end above, hence two stops in all.
    EXPECT_EQ(m.dictationEpoch(), epoch + 1);
    EXPECT_EQ(engine->stops, 2);
}

} // namespace
} // namespace corvel::test
