/*
 * Checks how SpeechSpeaker starts, replaces and stops utterances, and how SpokenVoiceCatalog
 * orders and finds voices. The first tests use a synthesizer that ends an utterance only when told
 * to, so a waiting speak() call can be watched before and after its end. Another runs the speaker
 * with a recording plugin and compares the file it writes, since the voice really used shows only
 * there.
 */
#include "voice/SpeechSpeaker.h"
#include "voice/SpokenVoiceCatalog.h"

#include "VoiceTestSupport.h"

#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"

#include <gtest/gtest.h>

namespace corvel::test {
namespace {

// Records what it is told; the test ends utterances by hand.
class HandSynthesizer : public SpeechSynthesizer
{
public:
    // Shared with the test, which can still read it whatever becomes of the synthesizer that the
    // speaker owns. `said` and `voices` grow together, one entry per utterance; `current` is set
    // only while one is running.
    struct Log
    {
        QStringList said;
        QStringList voices;
        int stops = 0;
        std::optional<quint64> current;
    };
    explicit HandSynthesizer(std::shared_ptr<Log> log) : m_log(std::move(log)) { }
    // Replaces `current` without ending it: a running utterance has to be cut with stopNow()
    // first, or no end is ever emitted for it.
    void say(quint64 utterance, const QString &text, const QString &voice) override
    {
        m_log->current = utterance;
        m_log->said.append(text);
        m_log->voices.append(voice);
    }
    void stopNow() override
    {
        // Counted even when nothing is running. The exchange below clears `current` before the
        // signal goes out, so a slot that starts a new utterance at once doesn't have its number
        // wiped.
        ++m_log->stops;
        // The platform reports the cut-off utterance as cancelled.
        if (const auto cut = std::exchange(m_log->current, std::nullopt))
            Q_EMIT utteranceEnded(*cut);
    }
    void finishCurrent()
    {
        if (const auto done = std::exchange(m_log->current, std::nullopt))
            Q_EMIT utteranceEnded(*done);
    }

private:
    std::shared_ptr<Log> m_log;
};

// Speaker and text are taken by value because the coroutine outlives the call that starts it.
// `done` is only a pointer, so the flag must outlive the task; it stays false if speak() throws.
QCoro::Task<void> speakAndMark(std::shared_ptr<SpeechSpeaker> speaker, QString text, bool *done)
{
    co_await speaker->speak(text);
    *done = true;
}

TEST(SpeechSpeakerTest, ANewerUtteranceCutsTheFirstAndKeepsSpeaking)
{
    auto log = std::make_shared<HandSynthesizer::Log>();
    auto synthesizerOwned = std::make_unique<HandSynthesizer>(log);
    // Taken before ownership moves into the speaker, and usable only as long as the speaker lives.
    HandSynthesizer *synthesizer = synthesizerOwned.get();
    QString voice = QStringLiteral("en-GB/alan");
    auto speaker = std::make_shared<SpeechSpeaker>([&voice] { return voice; }, std::move(synthesizerOwned));

    bool blankDone = false;
    bool firstDone = false;
    bool secondDone = false;
    // The surrounding blanks are there to be trimmed: the log below holds just "first".
    auto first = speakAndMark(speaker, QStringLiteral("  first \n"), &firstDone);
    EXPECT_TRUE(speaker->isSpeaking());
    auto blank = speakAndMark(speaker, QStringLiteral(" \n "), &blankDone);
    EXPECT_TRUE(blankDone) << "blank text returns at once";
    EXPECT_TRUE(speaker->isSpeaking()) << "and the utterance goes on";
    voice = QString();
    auto second = speakAndMark(speaker, QStringLiteral("second"), &secondDone);
    ASSERT_TRUE(spinUntil([&] { return firstDone; }));
    EXPECT_TRUE(speaker->isSpeaking()) << "the cut-off call leaves the newer call's flag alone";
    synthesizer->finishCurrent();
    ASSERT_TRUE(spinUntil([&] { return secondDone; }));
    EXPECT_FALSE(speaker->isSpeaking());
    EXPECT_EQ(log->said, (QStringList{ "first", "second" }));
    EXPECT_EQ(log->voices, (QStringList{ "en-GB/alan", "" })) << "the voice is read at every utterance";
}

TEST(SpeechSpeakerTest, StopReleasesTheWaitingCall)
{
    auto log = std::make_shared<HandSynthesizer::Log>();
    auto speaker = std::make_shared<SpeechSpeaker>(SpeechSpeaker::VoiceIdentifier(), std::make_unique<HandSynthesizer>(log));
    bool done = false;
    auto speaking = speakAndMark(speaker, QStringLiteral("words"), &done);
    runTask(speaker->stop());
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_FALSE(speaker->isSpeaking());
    // A second stop with nothing left to cut must also return.
    runTask(speaker->stop());
    EXPECT_FALSE(speaker->isSpeaking());
}

// The system's synthesizer is told a voice only when one is chosen, and it
// keeps the last one it was told: back on "System default", or on a chosen
// voice that was removed since, replies must not go on in the voice chosen
// before.
TEST(SpeechSpeakerTest, WithoutAnInstalledChosenVoiceTheSystemDefaultVoiceSpeaks)
{
    const QString folder = PrivateTemp::makeFolder(QStringLiteral("corvel-spoken-"));
    const QString record = folder + QStringLiteral("/said");
    // The record path and the plugin folder are set before the catalogue and the speaker are first
    // used here, and both are undone at the end for the tests that follow in this process.
    qputenv("CORVEL_RECORDED_SPEECH", record.toLocal8Bit());
    QCoreApplication::addLibraryPath(buildFolder() + QStringLiteral("/tests/plugins"));
    QString alan;
    for (const SpokenVoiceOption &voice : SpokenVoiceCatalog::available())
        if (voice.name == QLatin1String("Alan"))
            alan = voice.id;
    ASSERT_FALSE(alan.isEmpty()) << "the recording synthesizer stands in for this computer's";

    QString chosen;
    auto speaker = std::make_shared<SpeechSpeaker>([&chosen] { return chosen; });
    // Each step without a usable voice comes right after one spoken by Alan, so a voice that was
    // wrongly kept would show up as Alan in the record instead of Ava.
    const QList<std::pair<QString, QString>> steps{
        { QString(), QStringLiteral("first") },
        { alan, QStringLiteral("chosen") },
        { QString(), QStringLiteral("default") },
        { alan, QStringLiteral("chosen again") },
        { QStringLiteral("en-GB/Removed"), QStringLiteral("removed") },
    };
    for (const auto &[voice, text] : steps) {
        chosen = voice;
        runTask(speaker->speak(text));
    }
    EXPECT_EQ(readFile(record).toStdString(),
              "en_US|Ava|first\nen_GB|Alan|chosen\nen_US|Ava|default\nen_GB|Alan|chosen again\nen_US|Ava|removed\n");
    QCoreApplication::removeLibraryPath(buildFolder() + QStringLiteral("/tests/plugins"));
    qunsetenv("CORVEL_RECORDED_SPEECH");
    files::removeAll(folder);
}

TEST(SpokenVoiceCatalogTest, OrderIsLanguageQualityNameIdentifier)
{
    using Q = SpokenVoiceOption::Quality;
    const auto source = [] {
        return QList<SpokenVoiceOption>{ { "en-US/zed", "Zed", "en-US", Q::premium, false },
                                         { "en-US/b", "Amy", "en-US", Q::standard, false },
                                         { "en-US/a", "Amy", "en-US", Q::standard, false },
                                         { "en-GB/x", "Xan", "en-GB", Q::standard, false } };
    };
    QStringList ids;
    for (const auto &v : SpokenVoiceCatalog::available(source))
        ids.append(v.id);
    // en-GB leads although Zed is premium, so language outweighs quality. Zed then comes before
    // both Amys, so quality outweighs name, and the two Amys fall back to their identifiers, a
    // before b.
    EXPECT_EQ(ids, (QStringList{ "en-GB/x", "en-US/zed", "en-US/a", "en-US/b" }));
    EXPECT_FALSE(SpokenVoiceCatalog::installedVoice(QString(), [] {
        ADD_FAILURE() << "the empty identifier never asks the synthesizer";
        return QList<SpokenVoiceOption>{};
    }));
    EXPECT_FALSE(SpokenVoiceCatalog::installedVoice("en-US/gone", source));
    EXPECT_EQ(SpokenVoiceOption({ "i", "Amy", "en-US", Q::enhanced, false }).title(), "Amy · en-US · Enhanced");
}

} // namespace
} // namespace corvel::test
