/*
 * Checks three parts of the dictation contract: how one recognizer callback becomes events, which
 * events a stream accepts, and how path names are read back. The callback rules run as a table
 * through resolveRecognitionEvents. The stream tests call deliver and finish themselves, then look
 * at what stayed queued or drain it through collectEvents, so the order of calls matters there.
 */
#include "voice/Dictation.h"

#include "VoiceTestSupport.h"

#include <gtest/gtest.h>

namespace corvel::test {
namespace {

// Expected by the three rows in which an error arrives without usable final text.
const DictationEvent endedEarly = DictationEvent::failure(DictationError::engineFailure(recognitionEndedEarlyText));

TEST(RecognitionEventsTest, EveryCallbackShapeGivesItsEventsInOrder)
{
    struct Row
    {
        const char *name;
        bool stopping;
        bool error;
        bool isFinal;
        std::optional<QString> text;
        QList<DictationEvent> events;
        bool finished;
    };
    const std::optional<QString> none;
    // Stopping drops even a final with text, a final with text hides an error, and a partial is
    // still delivered ahead of the failure. Only a callback with no stopping, no error and no
    // final leaves the run unfinished.
    const QList<Row> rows{
        { "stopping swallows everything", true, true, true, QStringLiteral("abc"), {}, true },
        { "final text", false, false, true, QStringLiteral("abc"), { DictationEvent::finalText(QStringLiteral("abc")) }, true },
        { "final without text is an empty final", false, false, true, none, { DictationEvent::finalText(QString()) }, true },
        { "partial without text is nothing", false, false, false, QString(), {}, false },
        { "white space counts as text", false, false, false, QStringLiteral(" "), { DictationEvent::partial(QStringLiteral(" ")) }, false },
        { "error with final text keeps the final", false, true, true, QStringLiteral("abc"), { DictationEvent::finalText(QStringLiteral("abc")) }, true },
        { "error with empty final fails", false, true, true, QString(), { endedEarly }, true },
        { "error with partial text: partial then failure", false, true, false, QStringLiteral("abc"),
          { DictationEvent::partial(QStringLiteral("abc")), endedEarly }, true },
        { "error without text fails", false, true, false, none, { endedEarly }, true },
    };
    for (const Row &row : rows) {
        // Row lists its flags as stopping, error, isFinal, but the call takes isFinal, error,
        // stopping. All are bool, so a swapped pair would still compile.
        const RecognitionStep step = resolveRecognitionEvents(row.text, row.isFinal, row.error, row.stopping);
        EXPECT_EQ(step.events, row.events) << row.name;
        EXPECT_EQ(step.finished, row.finished) << row.name;
    }
}

TEST(DictationStreamTest, RefusesEventsOutOfTheContractsOrder)
{
    DictationStream stream;
    EXPECT_TRUE(stream.deliver(DictationEvent::partial(QStringLiteral("a"))));
    EXPECT_FALSE(stream.deliver(DictationEvent::ofPath(VoiceTranscriptionPath::onDevice))) << "a path only comes first";
    EXPECT_TRUE(stream.deliver(DictationEvent::finalText(QStringLiteral("a b"))));
    EXPECT_TRUE(stream.isFinished()) << "a final ends the run";
    EXPECT_FALSE(stream.deliver(DictationEvent::partial(QStringLiteral("late"))));
    EXPECT_FALSE(stream.deliver(DictationEvent::failure(DictationError::recognizerUnavailable())));
    stream.finish();
    // Only "a" and "a b" are queued: the three refused events left nothing behind, and finish()
    // after a final adds no event.
    EXPECT_EQ(stream.pending().size(), 2);
}

TEST(DictationStreamTest, ConsumerDrainsThenSeesTheEnd)
{
    auto stream = std::make_shared<DictationStream>();
    stream->deliver(DictationEvent::ofPath(VoiceTranscriptionPath::museVoice));
    EXPECT_FALSE(stream->deliver(DictationEvent::ofPath(VoiceTranscriptionPath::museVoice))) << "at most one path";
    stream->deliver(DictationEvent::partial(QStringLiteral("x")));
    // No final or failure was delivered, so without this call nothing here would end the run that
    // collectEvents drains.
    stream->finish();
    const auto events = runTaskValue(collectEvents(stream));
    EXPECT_EQ(events, (QList<DictationEvent>{ DictationEvent::ofPath(VoiceTranscriptionPath::museVoice),
                                              DictationEvent::partial(QStringLiteral("x")) }));
}

TEST(VoiceVocabularyTest, OnlyExactRawValuesReadBack)
{
    EXPECT_EQ(voiceTranscriptionPath(QStringLiteral("museVoice")), VoiceTranscriptionPath::museVoice);
    // A null string gives no path, and neither does a name that differs from onDevice only in its
    // first letter.
    EXPECT_FALSE(voiceTranscriptionPath(QString()));
    EXPECT_FALSE(voiceTranscriptionPath(QStringLiteral("OnDevice")));
}

} // namespace
} // namespace corvel::test
