/*
 * Tests dictation with a recognizer on this computer, once with synthesized speech through
 * PocketSphinx and otherwise with scripted results. A microphone buffer goes to the recognizer's
 * feed(), a result becomes a partial on the stream, and the stream finishes when the text has not
 * changed for the silence time. That time runs on a ManualClock, so tests move it by hand, while
 * short real waits with spinUntil let pending work run. Tests that push buffers wait until the
 * microphone is running first.
 */
#include "voice/SpeechCaptureService.h"

#include "VoiceTestSupport.h"
#include "support/SpokenAudio.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace corvel::test {
namespace {

using namespace std::chrono_literals;

TEST(OnDeviceRecognitionTest, SpokenWordsBecomePartialsThenAFinalAfterSilence)
{
    const auto audio = speak(QStringLiteral("hello world"));
    ASSERT_TRUE(audio) << "espeak-ng is part of the test set-up";
    // Builds a recognizer and throws it away, so a missing model fails here with a clear message
    // and not as a run without events.
    ASSERT_TRUE(makePocketSphinxRecognizer()) << "the PocketSphinx model is part of the test set-up";
    ManualClock clock;
    SpeechCaptureService service(
            true, 2.0, true, [audio] { return std::make_unique<RecordedMicrophone>(*audio); }, makePocketSphinxRecognizer,
            clock);
    auto stream = service.start();
    // Let the recording play out, then two seconds of quiet on the clock.
    ASSERT_TRUE(spinUntil([&] {
        for (const auto &e : stream->pending())
            if (e.kind == DictationEvent::Kind::partial)
                return true;
        return false;
    }, 60));
    // The condition is never true, so this is a plain wait of one second. It lets the last
    // partials arrive before the clock moves: a changed text after the advance would set a new
    // deadline, and the clock would not move again to reach it.
    spinUntil([] { return false; }, 1.0);
    clock.advance(2s);
    const auto events = runTaskValue(collectEvents(stream));
    // The path, at least one partial and the final. Which words were recognized is not checked,
    // since that depends on the model and the synthesized voice; they are printed for whoever
    // reads the log.
    ASSERT_GE(events.size(), 3);
    EXPECT_EQ(events.first(), DictationEvent::ofPath(VoiceTranscriptionPath::onDevice));
    EXPECT_EQ(events.last().kind, DictationEvent::Kind::final);
    EXPECT_FALSE(events.last().text.trimmed().isEmpty());
    std::cerr << "recognised: " << events.last().text.toStdString() << std::endl;
}

// Stands in for a recognizer: answers each buffer with the next scripted text.
class ScriptedRecognizer : public SpeechRecognizer
{
public:
    // The list behind heard belongs to the test and must outlive the recognizer; null means that
    // nothing is recorded.
    explicit ScriptedRecognizer(QList<RecognitionResult> script, QList<QByteArray> *heard = nullptr)
        : m_script(std::move(script)), m_heard(heard)
    {
    }
    std::optional<RecognitionResult> feed(const QByteArray &pcm) override
    {
        // Recorded before the script is looked at, so buffers still show up in the list when no
        // answers are left.
        if (m_heard)
            m_heard->append(pcm);
        if (m_script.isEmpty())
            return std::nullopt;
        return m_script.takeFirst();
    }

private:
    QList<RecognitionResult> m_script;
    QList<QByteArray> *m_heard;
};

// The first partial comes at 0 ms and the second at 1500 ms. A repeated "hello" leaves the
// deadline at 2000 ms; "hello world" moves it to 1500 + 2000 = 3500 ms.
TEST(SpeechCaptureServiceTest, OnlyAChangedPartialRestartsTheSilenceWait)
{
    struct Row
    {
        const char *name;
        QString second;
        std::chrono::milliseconds finishedAfter;
    };
    const QList<Row> rows{
        { "a repeat keeps the first deadline", QStringLiteral("hello"), 2000ms },
        { "a new text moves it", QStringLiteral("hello world"), 3500ms },
    };
    for (const Row &row : rows) {
        ManualClock clock;
        auto microphone = std::make_shared<FakeMicrophone::Shared>();
        const QList<RecognitionResult> script{ { QStringLiteral("hello"), false, false }, { row.second, false, false } };
        SpeechCaptureService service(
                false, 2.0, false, FakeMicrophone::factory(microphone),
                [script] { return std::make_unique<ScriptedRecognizer>(script); }, clock);
        auto stream = service.start();
        ASSERT_TRUE(spinUntil([&] { return microphone->running; }));
        FakeMicrophone::push(*microphone, QByteArray(2048, '\0'));
        clock.advance(1500ms);
        FakeMicrophone::push(*microphone, QByteArray(2048, '\0'));
        // Stops 1 ms short of the deadline: the first row advances 499 ms to 1999, the second 1999
        // ms to 3499. The last millisecond must then finish the run, which pins the deadline from
        // both sides.
        clock.advance(row.finishedAfter - 1500ms - 1ms);
        // Gives a timer that fired too early the real time to show itself before the check.
        spinUntil([] { return false; }, 0.05);
        EXPECT_FALSE(stream->isFinished()) << row.name;
        clock.advance(1ms);
        const auto events = runTaskValue(collectEvents(stream));
        // The final repeats the latest partial, because the recognizer itself gave no final
        // result.
        EXPECT_EQ(events.last(), DictationEvent::finalText(row.second)) << row.name;
        EXPECT_FALSE(microphone->running) << row.name;
    }
}

TEST(SpeechCaptureServiceTest, APartialOfOnlySpacesNeverFinishesBySilence)
{
    ManualClock clock;
    auto microphone = std::make_shared<FakeMicrophone::Shared>();
    SpeechCaptureService service(
            false, 2.0, false, FakeMicrophone::factory(microphone),
            [] { return std::make_unique<ScriptedRecognizer>(QList<RecognitionResult>{ { QStringLiteral("   "), false, false } }); },
            clock);
    auto stream = service.start();
    ASSERT_TRUE(spinUntil([&] { return microphone->running; }));
    FakeMicrophone::push(*microphone, QByteArray(2048, '\0'));
    // Five times the silence time. Spaces do not count as speech, so no deadline is running and
    // the run goes on until stop().
    clock.advance(10s);
    spinUntil([] { return false; }, 0.05);
    EXPECT_FALSE(stream->isFinished());
    service.stop();
}

TEST(SpeechCaptureServiceTest, StopEndsTheRunAndLaterResultsDeliverNothing)
{
    ManualClock clock;
    auto microphone = std::make_shared<FakeMicrophone::Shared>();
    // Without a silence time the clock cannot end this run, so the end seen below comes from
    // stop().
    SpeechCaptureService service(
            false, std::nullopt, false, FakeMicrophone::factory(microphone),
            [] {
                return std::make_unique<ScriptedRecognizer>(QList<RecognitionResult>{ { QStringLiteral("a"), false, false },
                                                                                      { QStringLiteral("ab"), false, true } });
            },
            clock);
    auto stream = service.start();
    ASSERT_TRUE(spinUntil([&] { return microphone->running; }));
    FakeMicrophone::push(*microphone, QByteArray(2048, '\0'));
    service.stop();
    // The script still holds "ab" for this buffer. It must not appear, and stop() does not turn
    // "a" into a final either.
    FakeMicrophone::push(*microphone, QByteArray(2048, '\0'));
    const auto events = runTaskValue(collectEvents(stream));
    EXPECT_EQ(events, (QList<DictationEvent>{ DictationEvent::ofPath(VoiceTranscriptionPath::onDevice),
                                              DictationEvent::partial(QStringLiteral("a")) }));
    EXPECT_FALSE(microphone->running);
}

TEST(SpeechCaptureServiceTest, ARefusedInputOrNoRecognizerFailsTheStart)
{
    auto microphone = std::make_shared<FakeMicrophone::Shared>();
    microphone->refuseWith = DictationError::engineFailure(captureStartFailedText);
    SpeechCaptureService service(false, 2.0, true, FakeMicrophone::factory(microphone),
                                 [] { return std::make_unique<ScriptedRecognizer>(QList<RecognitionResult>{}); });
    const auto events = runTaskValue(collectEvents(service.start()));
    EXPECT_EQ(events.last(), DictationEvent::failure(DictationError::engineFailure(captureStartFailedText)));
    // The request for voice processing reaches the microphone even though the start is then
    // refused.
    EXPECT_TRUE(microphone->lastVoiceProcessing);
    // The microphone is still set to refuse, yet the missing recognizer is what gets reported: its
    // failure takes precedence.
    SpeechCaptureService noRecognizer(false, std::nullopt, false, FakeMicrophone::factory(microphone), [] {
        return std::unique_ptr<SpeechRecognizer>();
    });
    EXPECT_EQ(runTaskValue(collectEvents(noRecognizer.start())).last(), DictationEvent::failure(DictationError::recognizerUnavailable()));
}

// Without the voice module no recognizer can be made and nothing runs on
// this computer: the failure comes alone, not after the on-device path,
// which would word it as a recognition here that lacked its speech models.
TEST(SpeechCaptureServiceTest, ARecognizerThatCannotBeMadeFailsBeforeAnyPath)
{
    auto microphone = std::make_shared<FakeMicrophone::Shared>();
    const DictationError missing = DictationError::engineFailure(QStringLiteral("Voice is unavailable: no module here."));
    SpeechCaptureService service(true, std::nullopt, false, FakeMicrophone::factory(microphone),
                                 [missing]() -> std::unique_ptr<SpeechRecognizer> { throw DictationFailure(missing); });
    // The full list is compared, so a path event ahead of the failure would fail the test. The
    // thrown error arrives with its own wording, unlike a null recognizer, which gives the general
    // one.
    EXPECT_EQ(runTaskValue(collectEvents(service.start())), QList<DictationEvent>{ DictationEvent::failure(missing) });
    EXPECT_FALSE(microphone->running);
}

// Talk on an input without an echo canceller: while a reply is spoken the
// recognizer hears silence, before and after it hears the room; an input
// that cancels echo is never held.
TEST(SpeechCaptureServiceTest, AnInputWithoutEchoCancellingIsHeldWhileAReplyIsSpoken)
{
    for (const bool cancels : { false, true }) {
        auto microphone = std::make_shared<FakeMicrophone::Shared>();
        microphone->cancelsEcho = cancels;
        // Declared before the service, so it outlives the recognizer that writes to it.
        QList<QByteArray> heard;
        SpeechCaptureService service(false, 2.0, true, FakeMicrophone::factory(microphone),
                                     [&heard] { return std::make_unique<ScriptedRecognizer>(QList<RecognitionResult>{}, &heard); });
        auto stream = service.start();
        ASSERT_TRUE(spinUntil([&] { return microphone->running; }));
        // No byte is zero, so a buffer replaced by silence can be told from one passed through.
        const QByteArray voice(960, '\x11');
        FakeMicrophone::push(*microphone, voice);
        // The result says whether the input is now held: true without echo cancelling, false with
        // it. Releasing returns false in both cases.
        EXPECT_EQ(service.holdInput(true), !cancels);
        FakeMicrophone::push(*microphone, voice);
        EXPECT_FALSE(service.holdInput(false));
        FakeMicrophone::push(*microphone, voice);
        service.stop();
        // The held buffer is replaced by zeros, not dropped, so the recognizer gets three buffers
        // and its audio has no gap.
        ASSERT_EQ(heard.size(), 3);
        EXPECT_EQ(heard[1].count('\0') == heard[1].size(), !cancels) << "echo cancelled: " << cancels;
        EXPECT_NE(heard[0].count('\0'), heard[0].size());
        EXPECT_NE(heard[2].count('\0'), heard[2].size());
    }
}

} // namespace
} // namespace corvel::test
