/*
 * Drives spoken conversations and dictation through the model with a scripted speech engine and a
 * speaker that only records. A test delivers recognition events to the engine's current stream,
 * pumps the Qt event loop until the model reacts, then reads its turns, receipts, errors and queue
 * count. Time limits run on the fixture's clock, which moves only when a test advances it, so
 * waiting for a limit means alternating clock steps with event processing. The voice choice has to
 * be answered before anything listens, and a conversation also needs a project. The last dictation
 * test uses real recognition on a synthesised recording instead.
 */
#include "model/LiveTestSupport.h"
#include "support/ScriptedSpeechEngine.h"
#include "support/SpokenAudio.h"
#include "support/TestSupport.h"
#include "voice/SpeechCaptureService.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QPromise>

#include <QCoro/QCoroFuture>

#include <gtest/gtest.h>

namespace corvel::test {
namespace {

using namespace std::chrono_literals;

// Drops the result of spinEventsUntil, so running out of time is not a failure by itself; the
// caller has to check the awaited state afterwards. It does not move the fixture's clock, so a
// condition that depends on a model time limit must advance the clock itself.
void talkPumpUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    spinEventsUntil(done, timeoutMs);
}

// A reply speaker that records what it was asked to say. With `hold` set a
// reply plays until the test releases it; stop() then changes nothing, as a
// speaker slow to fall silent.
class RecordingSpeaker : public SpeechSpeaking
{
public:
    // The text is taken by value because the coroutine may be suspended while the caller's string
    // is gone. It is recorded before the hold check, so a new entry in `spoken` means that a reply
    // has begun, not that it has ended.
    QCoro::Task<void> speak(QString text) override
    {
        spoken.append(text);
        if (!hold)
            co_return;
        // Raised before the coroutine suspends and lowered only after it resumes, so isSpeaking()
        // is true for exactly the held stretch. A reply that is not held never raises it, and
        // tests then wait on `spoken` instead.
        m_speaking = true;
        QFuture<void> released = m_release.future();
        co_await released;
        m_speaking = false;
    }
    QCoro::Task<void> stop() override
    {
        ++stops;
        co_return;
    }
    bool isSpeaking() const override { return m_speaking; }
    // Finishing the promise resumes the suspended speak(). A promise finishes once, so one speaker
    // can hold back only until its first release; set `hold` to false before later replies.
    void release()
    {
        m_release.start();
        m_release.finish();
    }

    QStringList spoken;
    int stops = 0;
    bool hold = false;

private:
    QPromise<void> m_release;
    bool m_speaking = false;
};

// Puts the scripted engine and recording speaker into a fixture's model and keeps shared handles
// to both, so a test can act on them while the model uses them. The fixture is held by reference
// and must outlive the rig, so declare it first.
struct TalkRig
{
    // The member initialisers run before this body, so the engine and speaker exist by the time
    // they are handed over. With the voice choice already answered, requestTalk() goes on to start
    // instead of stopping at the question.
    explicit TalkRig(CommandFixture &fixture) : f(fixture)
    {
        // The transcription question was answered: on this computer only.
        f.model->setVoiceServerChoiceMade(true);
        f.model->setVoiceOnDeviceOnly(true);
        f.model->setSpeechEngine(engine);
        f.model->setSpeechOutput(speaker);
    }

    // The model begins capture asynchronously, so the request is followed by a wait for the engine
    // to listen. A project must be selected beforehand. A failed assertion here returns from this
    // helper only, and the calling test runs on.
    void start()
    {
        f.model->requestTalk();
        talkPumpUntil([&] { return engine->listening(); });
        ASSERT_TRUE(f.model->talkActive());
        ASSERT_TRUE(engine->listening());
    }

    // One finished utterance; the next capture run starts 250 ms later.
    void say(const QString &text)
    {
        ASSERT_TRUE(engine->listening()) << text.toStdString();
        // Read before the final text is delivered, so that the loop below can recognise the next
        // capture run by a changed count.
        const int starts = engine->starts;
        engine->current->deliver(DictationEvent::partial(text.left(3)));
        engine->current->deliver(DictationEvent::finalText(text));
        // The final text ends the current run. Waiting for that first keeps the old run from being
        // mistaken for the new one.
        talkPumpUntil([&] { return !engine->listening(); }, 2000);
        // Each round moves the clock 50 ms and lets due work run, so the 250 ms pause is covered
        // by the fifth round. The limit of 50 rounds allows 2.5 s of clock time, and the loop also
        // stops when the utterance has ended the conversation, since no new run follows then.
        for (int i = 0; i < 50 && engine->starts == starts && f.model->talkActive(); ++i) {
            f.clock.advance(50ms);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    // Counts turns that were delivered, not everything that was said: a turn still waiting in the
    // queue, or refused by it, has no "You" line.
    int youLines() const
    {
        const TalkTurnList turns = f.model->talkTurns();
        return int(std::count_if(turns.begin(), turns.end(), [](const TalkTurn &t) { return t.who == "You"; }));
    }

    CommandFixture &f;
    std::shared_ptr<ScriptedSpeechEngine> engine = std::make_shared<ScriptedSpeechEngine>();
    std::shared_ptr<RecordingSpeaker> speaker = std::make_shared<RecordingSpeaker>();
};

TEST(ModelTalkTest, ASpokenTurnIsSentLikeATypedMessageAndItsReplyIsSpoken)
{
    LiveFixture f;
    f.selectProjectWithChat(QStringLiteral("voice"));
    f.connect();
    ASSERT_TRUE(f.model->runtimeConnected());
    TalkRig rig(f);
    QList<int> counts;
    QObject::connect(f.model.get(), &CorvelModel::talkQueuedCountChanged, [&] { counts.append(f.model->talkQueuedCount()); });

    rig.start();
    EXPECT_EQ(f.model->lastVoiceReceipt(), QStringLiteral("Voice: listening\u2026"));
    EXPECT_EQ(f.model->talkBoundThreadID(), f.model->activeChatID());
    // The blanks around the words do not survive: the turn checked below holds the trimmed text.
    rig.say(QStringLiteral("  please say hello  "));
    talkPumpUntil([&] { return rig.speaker->spoken.size() == 1; });

    const TalkTurnList turns = f.model->talkTurns();
    // The size is asserted fatally because the lines after it index into the list.
    ASSERT_EQ(turns.size(), 2);
    EXPECT_EQ(turns[0].who, "You");
    EXPECT_EQ(turns[0].text, "please say hello");
    EXPECT_EQ(turns[1].who, "Corvel");
    EXPECT_EQ(turns[1].text, "Hello world");
    EXPECT_EQ(rig.speaker->spoken, QStringList{ "Hello world" });
    EXPECT_EQ(f.model->lastVoiceReceipt(), "Voice: Hello world");
    EXPECT_EQ(counts, (QList<int>{ 1, 0 })) << "raised once when queued, lowered once on admission";
    EXPECT_FALSE(f.model->talkWorking());
    EXPECT_TRUE(f.model->talkActive()) << "the conversation goes on";

    // Looks at what went out rather than at the model's own state: one spoken turn must give
    // exactly one request, and that request must carry the words.
    const auto starts = f.requests(QStringLiteral("turn/start"));
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NE(starts.front().dump().find("please say hello"), std::string::npos);

    f.model->endTalk();
    EXPECT_EQ(f.model->lastVoiceReceipt(), "Voice: conversation ended.");
    EXPECT_EQ(f.model->talkTurns().size(), 2) << "no unsent line";
}

// Without an echo canceller the conversation is half-duplex: the input is
// held exactly while each reply is spoken, and the user hears why once.
TEST(ModelTalkTest, ASpokenTurnMuseNeverStartsForGoesBackToTheComposerAndSaysSo)
{
    LiveFixture f;
    // The scripted start waits for a file that this test never creates, and the test does not call
    // connect() either, so the spoken turn has no connection to go out on.
    f.scenario(QStringLiteral(R"({"start": [{"waitForFile": "%1"}]})").arg(f.dir.file(QStringLiteral("never"))).toUtf8());
    f.selectProjectWithChat(QStringLiteral("voice"));
    TalkRig rig(f);
    rig.start();
    rig.say(QStringLiteral("please say hello"));
    // The condition also advances the clock, 100 ms each time it is evaluated, so that the model's
    // wait for a connection can run out while events are being processed.
    talkPumpUntil([&] {
        f.clock.advance(100ms);
        return f.model->talkError().has_value();
    }, 30000);
    const QString error = f.model->talkError().value_or(QString());
    // Only the beginning and the end of the sentence are fixed here; whatever reason stands
    // between them is left open.
    EXPECT_TRUE(error.startsWith(QStringLiteral("Send refused: Muse did not connect"))) << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral(". Your message was not sent. It is back in the composer."))) << error.toStdString();
    EXPECT_EQ(f.model->composerDraft(), QStringLiteral("please say hello"));
    f.model->endTalk();
}

TEST(ModelTalkTest, WithoutAnEchoCancellerTheInputIsHeldWhileEachReplyIsSpoken)
{
    LiveFixture f;
    f.selectProjectWithChat(QStringLiteral("voice"));
    f.connect();
    TalkRig rig(f);
    // Set before the conversation starts, so the first reply already meets an engine that cannot
    // cancel echo.
    rig.engine->cancelsEcho = false;
    rig.speaker->hold = true;
    rig.start();
    rig.say(QStringLiteral("please say hello"));
    talkPumpUntil([&] { return rig.speaker->isSpeaking(); });
    // The scripted engine lists each hold request in order. One `true` while the reply plays means
    // the input was closed once and has not been reopened.
    EXPECT_EQ(rig.engine->holds, QList<bool>{ true });
    rig.speaker->release();
    talkPumpUntil([&] { return !f.model->talkSpeaking(); });
    EXPECT_EQ(rig.engine->holds, (QList<bool>{ true, false }));

    // The speaker's promise is already finished, so this reply ends at once. Even so it must get
    // its own pair of hold and release, which is why the list grows to four entries.
    rig.speaker->hold = false;
    rig.say(QStringLiteral("and once more please"));
    talkPumpUntil([&] { return rig.speaker->spoken.size() == 2; });
    talkPumpUntil([&] { return !f.model->talkSpeaking(); });
    EXPECT_EQ(rig.engine->holds, (QList<bool>{ true, false, true, false }));
    const TalkTurnList turns = f.model->talkTurns();
    // The notice is an ordinary talk line from "Voice". Two replies were held by now, so a count
    // of one shows that the second hold did not repeat it.
    const auto notices = std::count_if(turns.begin(), turns.end(), [](const TalkTurn &t) {
        return t.who == "Voice" && t.text == CorvelModel::talkHalfDuplexText;
    });
    EXPECT_EQ(notices, 1);
    f.model->endTalk();
}

TEST(ModelTalkTest, TheSixthWaitingTurnIsRefusedAndEndingDeliversNoneOfTheQueue)
{
    CommandFixture f;
    const ProjectRecord project = f.addAndLoad(QStringLiteral("queue"));
    wait(f.model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    TalkRig rig(f);
    // The first reply never finishes by itself, which keeps the conversation busy and makes each
    // later utterance wait in the queue.
    rig.speaker->hold = true;

    rig.start();
    rig.say(QStringLiteral("first turn"));
    talkPumpUntil([&] { return rig.speaker->spoken.size() == 1; });
    ASSERT_EQ(rig.youLines(), 1) << "the first turn was answered and its reply is playing";
    // Turns 2 to 6 are five utterances and fill the queue exactly, so no error may show yet.
    for (int i = 2; i <= 6; ++i)
        rig.say(QStringLiteral("waiting turn %1").arg(i));
    EXPECT_EQ(f.model->talkQueuedCount(), 5);
    EXPECT_FALSE(f.model->talkError());

    rig.say(QStringLiteral("one too many"));
    EXPECT_EQ(f.model->talkError(), CorvelModel::voiceQueueFullText);
    EXPECT_EQ(f.model->lastVoiceReceipt(), CorvelModel::voiceQueueFullText);
    // A second refusal in a row leaves the five waiting turns as they were and must not repeat the
    // notice in the list.
    rig.say(QStringLiteral("and another"));
    EXPECT_EQ(f.model->talkQueuedCount(), 5);
    const TalkTurnList turns = f.model->talkTurns();
    EXPECT_EQ(std::count_if(turns.begin(), turns.end(), [](const TalkTurn &t) { return t.text == CorvelModel::voiceQueueFullText; }), 1)
            << "two refusals in a row add one line";
    EXPECT_TRUE(f.model->talkActive());

    f.model->endTalk();
    EXPECT_EQ(f.model->lastVoiceReceipt(), "Voice: conversation ended. 5 queued spoken turns were not sent.");
    EXPECT_EQ(f.model->talkTurns().last().text, "Voice: 5 queued spoken turns were not sent.");
    // The held reply is let go only after the end, so that the suspended conversation gets to
    // resume. The event rounds that follow give a wrongly kept turn the chance to be delivered and
    // show up in the counts.
    rig.speaker->release();
    for (int i = 0; i < 30; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(rig.youLines(), 1) << "buffered turns are drained, never delivered";
    EXPECT_EQ(rig.speaker->spoken.size(), 1);
}

TEST(ModelTalkTest, EndingWithThreeQueuedTurnsNamesThemAndSendsNone)
{
    CommandFixture f;
    const ProjectRecord project = f.addAndLoad(QStringLiteral("three"));
    wait(f.model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    TalkRig rig(f);
    rig.speaker->hold = true;
    rig.start();
    rig.say(QStringLiteral("first turn"));
    talkPumpUntil([&] { return rig.speaker->spoken.size() == 1; });
    for (const char *text : { "two", "three", "four" })
        rig.say(QString::fromLatin1(text));
    ASSERT_EQ(f.model->talkQueuedCount(), 3);
    const auto chat = *f.model->activeChatID();
    // Taken while the three turns are waiting, so the first exchange is already included and any
    // later growth could come only from the queue or the late end of the reply.
    const int stored = int(f.model->conversationStore()->thread(chat)->messages.size());

    f.model->endTalk();
    EXPECT_EQ(f.model->lastVoiceReceipt(), "Voice: conversation ended. 3 queued spoken turns were not sent.");
    EXPECT_EQ(f.model->talkTurns().last().who, "Voice");
    EXPECT_EQ(f.model->talkTurns().last().text, "Voice: 3 queued spoken turns were not sent.");
    rig.speaker->release();
    for (int i = 0; i < 30; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(int(f.model->conversationStore()->thread(chat)->messages.size()), stored) << "nothing more reached the chat";
    EXPECT_EQ(f.model->talkQueuedCount(), 0);
}

TEST(ModelTalkTest, StartingAsksConsentFirstAndNeedsAProject)
{
    CommandFixture f;
    CorvelModel &m = *f.model;
    // Built by hand instead of with TalkRig, because the rig's constructor answers the very
    // question this test is about.
    auto engine = std::make_shared<ScriptedSpeechEngine>();
    m.setSpeechEngine(engine);
    m.setSpeechOutput(std::make_shared<RecordingSpeaker>());

    // Nothing answered yet: the question shows and nothing starts.
    ASSERT_TRUE(m.needsVoiceConsent());
    m.requestDictation();
    EXPECT_EQ(m.pendingVoiceMode(), PendingVoiceMode::dictation);
    m.requestTalk();
    EXPECT_TRUE(m.voiceConsentNeeded());
    EXPECT_EQ(m.pendingVoiceMode(), PendingVoiceMode::talk) << "the last request waits";
    EXPECT_EQ(engine->starts, 0);

    // Cancelling stores nothing; the next request asks again.
    m.cancelVoiceConsent();
    EXPECT_FALSE(m.voiceConsentNeeded());
    EXPECT_TRUE(m.needsVoiceConsent());
    m.requestTalk();
    ASSERT_TRUE(m.voiceConsentNeeded());

    // Answering starts the waiting conversation, which finds no project.
    m.confirmVoiceChoice(false);
    EXPECT_TRUE(m.voiceOnDeviceOnly());
    EXPECT_TRUE(m.voiceServerChoiceMade());
    EXPECT_FALSE(m.voiceChoiceReaskPending());
    // The start runs as a task, so its refusal arrives only after events have been processed.
    talkPumpUntil([&] { return m.talkError().has_value(); }, 2000);
    EXPECT_EQ(m.talkError(), "Open a project before starting a voice conversation.");
    EXPECT_FALSE(m.talkActive());
    EXPECT_FALSE(m.talkTask());
    EXPECT_EQ(engine->starts, 0);

    // With a project (and no chat yet) the start makes a chat and binds to it;
    // a new start clears the old failure.
    const ProjectRecord project = f.addAndLoad(QStringLiteral("consent"));
    wait(m.select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    m.requestTalk();
    talkPumpUntil([&] { return engine->listening(); });
    EXPECT_TRUE(m.talkActive());
    EXPECT_FALSE(m.talkError());
    EXPECT_EQ(m.talkBoundProjectID(), project.id);
    EXPECT_TRUE(m.talkBoundThreadID().has_value());

    // Asking again while it runs ends it.
    m.requestTalk();
    EXPECT_FALSE(m.talkActive());
    EXPECT_EQ(m.lastVoiceReceipt(), "Voice: conversation ended.");

    // Re-asking the question makes the next request ask even after an answer.
    m.reaskVoiceChoice();
    m.requestTalk();
    EXPECT_TRUE(m.voiceConsentNeeded());
}

TEST(ModelTalkTest, AChangedChatEndsTheConversationAtTheNextPartial)
{
    CommandFixture f;
    const ProjectRecord project = f.addAndLoad(QStringLiteral("moved"));
    wait(f.model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    TalkRig rig(f);
    rig.start();
    const OptText before = f.model->talkError();
    // Changing the chat does not end anything at this point; the model compares it with the chat
    // it is bound to when the next recognition event arrives.
    f.model->setActiveChatID(Uuid::create());
    rig.engine->current->deliver(DictationEvent::partial(QStringLiteral("half a sent")));
    talkPumpUntil([&] { return !f.model->talkActive(); }, 2000);
    EXPECT_FALSE(f.model->talkActive());
    EXPECT_EQ(f.model->lastVoiceReceipt(), "Voice conversation ended because the project or chat changed.");
    EXPECT_EQ(f.model->talkError(), before) << "with nothing queued the error is left alone";
}

TEST(ModelTalkTest, RecognitionFailuresEndTheConversationWithTheirSentence)
{
    struct Row
    {
        const char *name;
        DictationError error;
        // The transcription path the engine reports before it fails, or nothing when it reports
        // none. It decides the wording: an engine failure on this computer gets advice added,
        // while one elsewhere shows its own message alone.
        std::optional<VoiceTranscriptionPath> path;
        QString expected;
    };
    const QList<Row> rows{
        { "unavailable", DictationError::recognizerUnavailable(), std::nullopt,
          "Speech recognition is unavailable on this computer." },
        { "permission", DictationError::permissionDenied("No microphone."), std::nullopt, "No microphone." },
        { "engine off this computer", DictationError::engineFailure("Socket closed."), VoiceTranscriptionPath::museVoice,
          "Socket closed." },
        { "engine on this computer", DictationError::engineFailure("No model."), VoiceTranscriptionPath::onDevice,
          "No model. On-device transcription failed \u2014 this computer may lack the speech models for your language, "
          "or choose Muse Voice in Settings \u2192 Voice." },
    };
    for (const Row &row : rows) {
        // A new fixture for each row, because a failure ends the conversation and leaves its error
        // behind.
        CommandFixture f;
        const ProjectRecord project = f.addAndLoad(QStringLiteral("fail"));
        wait(f.model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
        TalkRig rig(f);
        rig.start();
        // The path has to be delivered ahead of the failure, since the failure's sentence depends
        // on it.
        if (row.path)
            rig.engine->current->deliver(DictationEvent::ofPath(*row.path));
        rig.engine->current->deliver(DictationEvent::failure(row.error));
        talkPumpUntil([&] { return !f.model->talkActive(); }, 2000);
        EXPECT_EQ(f.model->talkError(), row.expected) << row.name;
        EXPECT_EQ(f.model->lastVoiceReceipt(), "Conversation ended: " + row.expected) << row.name;
    }
}

TEST(ModelTalkTest, TimeLimitsEndAQuietConversationButNotOneAwaitingAReply)
{
    CommandFixture f;
    const ProjectRecord project = f.addAndLoad(QStringLiteral("quiet"));
    wait(f.model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    TalkRig rig(f);
    rig.start();
    // Moves the clock in steps of 5 s and processes events after each, so 130 s takes 26 steps.
    // This lets a periodic check in the model run along the way instead of seeing one large jump.
    auto pass = [&](std::chrono::seconds by) {
        for (auto left = by; left > 0s; left -= 5s) {
            f.clock.advance(5s);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    };
    f.model->setTalkWorking(true);
    pass(130s);
    EXPECT_TRUE(f.model->talkActive()) << "a reply is awaited";
    // Clearing the flag does not restart the two-minute limit: 130 s have already gone by, and 10
    // s more are enough to end the conversation. A count starting afresh would still have 110 s
    // left.
    f.model->setTalkWorking(false);
    pass(10s);
    EXPECT_FALSE(f.model->talkActive());
    EXPECT_EQ(f.model->lastVoiceReceipt(), "Voice: conversation ended after 2 minutes without a turn.");
}

TEST(ModelDictationTest, ASilentRealtimeServiceEndsDictationAfterThirtySeconds)
{
    CommandFixture f;
    CorvelModel &m = *f.model;
    const ProjectRecord project = f.addAndLoad(QStringLiteral("dictate"));
    wait(m.select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    m.setVoiceServerChoiceMade(true);
    // The watchdog goes with the chosen provider, not with the kind of engine, so the scripted
    // engine set below is watched as well.
    m.setVoiceProvider(CorvelModel::VoiceProvider::museVoice);
    auto engine = std::make_shared<ScriptedSpeechEngine>();
    m.setSpeechEngine(engine);

    m.requestDictation();
    talkPumpUntil([&] { return engine->listening(); });
    ASSERT_TRUE(m.voiceIsDictation());
    ASSERT_TRUE(m.dictationWatchdogTask().has_value()) << "the realtime service is watched";
    engine->current->deliver(DictationEvent::partial(QStringLiteral("hello")));
    // The partial must have reached the model before the clock moves, because the 30 seconds count
    // from it.
    talkPumpUntil([&] { return m.dictationText() == "hello"; });

    auto second = [&](int count) {
        for (int i = 0; i < count; ++i) {
            f.clock.advance(1s);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    };
    // At 20 s the same text comes again, at 29 s dictation is still on and at 31 s it is off. Had
    // the repeat counted as activity, the limit would have moved to 50 s.
    second(20);
    engine->current->deliver(DictationEvent::partial(QStringLiteral("hello")));
    second(9);
    EXPECT_TRUE(m.voiceIsDictation()) << "the same partial again is no activity, but 30 s have not passed";
    second(2);
    EXPECT_FALSE(m.voiceIsDictation());
    EXPECT_FALSE(m.dictationActive());
    EXPECT_EQ(m.dictationError(), "Muse Voice stopped responding. Check the connection and try again.");
    EXPECT_EQ(m.lastVoiceReceipt(), "Dictation unavailable: Muse Voice stopped responding. Check the connection and try again.");
    EXPECT_EQ(m.dictationText(), "hello") << "the text is kept for the draft";
    EXPECT_GE(engine->stops, 1);
}

TEST(ModelDictationTest, FinalTextStopsTheEngineAndStopWordingFollowsTheText)
{
    CommandFixture f;
    CorvelModel &m = *f.model;
    m.setVoiceServerChoiceMade(true);
    m.setVoiceOnDeviceOnly(true);
    auto engine = std::make_shared<ScriptedSpeechEngine>();
    m.setSpeechEngine(engine);

    m.setDictation(true);
    talkPumpUntil([&] { return engine->listening(); });
    EXPECT_FALSE(m.dictationWatchdogTask()) << "no watchdog on this computer's recognizer";
    // An empty final text still ends dictation, but with a receipt of its own, since there is
    // nothing to put in the composer.
    engine->current->deliver(DictationEvent::finalText(QString()));
    talkPumpUntil([&] { return !m.voiceIsDictation(); });
    EXPECT_EQ(m.lastVoiceReceipt(), "Heard nothing usable \u2014 try again, or type instead.");

    // Stopping when nothing runs is allowed and only resets the receipt.
    m.setDictation(false);
    EXPECT_EQ(m.lastVoiceReceipt(), "Voice idle.");
    m.setDictation(true);
    talkPumpUntil([&] { return engine->listening(); });
    engine->current->deliver(DictationEvent::partial(QStringLiteral("fix the")));
    talkPumpUntil([&] { return m.dictationText() == "fix the"; });
    // Stopping by hand takes effect within the call, and the receipt points to the text because a
    // partial had been heard.
    m.setDictation(false);
    EXPECT_EQ(m.lastVoiceReceipt(), "Dictation stopped \u2014 review the text, then Send.");
    EXPECT_FALSE(engine->listening());
}

TEST(ModelDictationTest, OnDeviceDictationFinishesWhenTheSpeakerPauses)
{
    const auto audio = speak(QStringLiteral("fix the build"));
    ASSERT_TRUE(audio) << "espeak-ng is part of the test set-up";
    ASSERT_TRUE(makePocketSphinxRecognizer()) << "the PocketSphinx model is part of the test set-up";
    // Shared with the recorded microphone, so the test can still read after dictation whether the
    // input is open.
    auto listening = std::make_shared<bool>(false);
    // A model that hears the recording in place of the microphone.
    ModelFixture f;
    // The fixture's model is released before another is built on the same preferences, folder and
    // clock. Take references to the model only after the replacement; an earlier one would dangle.
    f.releaseModel();
    CorvelModelEnvironment environment = ModelFixture::inMemoryEnvironment(f.prefs.get(), f.clock);
    // Captures the recording and the flag by reference. Both are declared before the fixture, so
    // they are destroyed after the model that may call this.
    environment.microphone = [&] { return std::make_unique<RecordedMicrophone>(*audio, listening); };
    f.model = std::make_unique<CorvelModel>(ModelFixture::storesIn(f.dir.path(), f.clock), environment);
    CorvelModel &m = *f.model;
    m.setVoiceServerChoiceMade(true);
    m.setVoiceOnDeviceOnly(true);

    m.setDictation(true);
    // Real recognition may mishear words, so the test asks for some text and not for the exact
    // sentence.
    ASSERT_TRUE(spinEventsUntil([&] { return !m.dictationText().isEmpty(); }, 60000)) << "the words are heard";
    // The recording ends in quiet, as a speaker who has said what they meant.
    spinEventsUntil([&] { return !m.voiceIsDictation(); }, 60000);

    EXPECT_FALSE(m.voiceIsDictation()) << "a pause finishes the dictation, as the composer tells the user";
    EXPECT_FALSE(m.dictationActive());
    EXPECT_FALSE(m.dictationText().trimmed().isEmpty());
    EXPECT_EQ(m.lastVoiceReceipt(), "Dictation \u2192 composer. Review, edit, then Send.");
    EXPECT_FALSE(*listening) << "the microphone is closed";
}

} // namespace
} // namespace corvel::test
