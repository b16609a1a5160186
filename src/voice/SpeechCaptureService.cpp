/*
 * Carries microphone samples through a converter and a recognizer into a stream of dictation
 * events, with one Run for each start(). The stream is returned at once and the devices are opened
 * in a later turn of the event loop, so their failures arrive as events rather than exceptions. A
 * run ends by a finished recognition, the silence limit, a failure or stop(). Each of these sets
 * the run's stopping flag, and callbacks that come later check it and drop what they bring.
 */
#include "voice/SpeechCaptureService.h"

#include "core/util/Text.h"
#include "voice/VoiceDeviceModule.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

namespace corvel {

std::unique_ptr<SpeechRecognizer> makePocketSphinxRecognizer()
{
    VoiceDevices *devices = VoiceDeviceModule::devices();
    if (!devices)
        throw DictationFailure(DictationError::engineFailure(VoiceDeviceModule::unavailableText()));
    return devices->onDeviceRecognizer();
}

// --- Service ---------------------------------------------------------------------

struct SpeechCaptureService::Run
{
    qint64 generation = 0;
    DictationStreamRef stream;
    std::optional<quint64> silenceNanoseconds;
    // Set by whatever ends the run and never cleared; a new start() makes a new Run.
    bool stopping = false;
    QString lastPartial;
    // Counts the partial texts that differed from the one before. A silence timer carries the
    // count it was set at, which shows whether it is outdated.
    qint64 partialRevision = 0;
    std::optional<Clock::TimerId> silenceTimer;
    std::unique_ptr<SpeechRecognizer> recognizer;
    std::unique_ptr<AudioCaptureSource> microphone;
    PcmMonoConverter converter{ SpeechRecognizer::sampleRate };
};

SpeechCaptureService::SpeechCaptureService(bool onDeviceOnly, std::optional<double> autoFinalizeAfterSilence,
                                           bool voiceProcessingForTalk, AudioCaptureFactory microphone,
                                           SpeechRecognizerFactory recognizer, Clock &clock, QObject *parent)
    : QObject(parent),
      m_onDeviceOnly(onDeviceOnly),
      m_voiceProcessingForTalk(voiceProcessingForTalk),
      m_microphone(std::move(microphone)),
      m_recognizer(std::move(recognizer)),
      m_clock(clock)
{
    // A limit of 1.5 becomes 1500000000 ns. An absent, zero or negative value leaves no limit, and
    // silence then does not end a run.
    if (autoFinalizeAfterSilence && *autoFinalizeAfterSilence > 0)
        m_silenceNanoseconds = quint64(*autoFinalizeAfterSilence * 1e9);
}

SpeechCaptureService::~SpeechCaptureService()
{
    stop();
    *m_alive = false;
}

bool SpeechCaptureService::isCurrent(const std::shared_ptr<Run> &run) const
{
    return run && run->generation == m_generation && !run->stopping;
}

DictationStreamRef SpeechCaptureService::start()
{
    stop();
    const qint64 generation = ++m_generation;
    auto run = std::make_shared<Run>();
    run->generation = generation;
    run->stream = std::make_shared<DictationStream>();
    run->silenceNanoseconds = m_silenceNanoseconds;
    m_currentRun = run;
    // Deferred so that the caller holds the stream before the capture can put events into it. A
    // stop() or another start() may come in between, which runCapture checks first.
    QTimer::singleShot(0, this, [this, run] { runCapture(run); });
    return run->stream;
}

void SpeechCaptureService::runCapture(std::shared_ptr<Run> run)
{
    if (!isCurrent(run)) {
        run->stream->finish();
        return;
    }
    // A recognizer that cannot be made at all (the voice module is missing)
    // fails before the path is told: nothing was heard on this computer, so
    // the failure is not worded as a recognition that ran here and lacked
    // its speech models.
    try {
        run->recognizer = m_recognizer ? m_recognizer() : nullptr;
    } catch (const DictationFailure &failure) {
        fail(run, failure.error());
        return;
    } catch (...) {
        fail(run, DictationError::engineFailure(captureStartFailedText));
        return;
    }
    // Recognition here never leaves the computer, whatever the setting.
    run->stream->deliver(DictationEvent::ofPath(VoiceTranscriptionPath::onDevice));
    try {
        if (!run->recognizer) {
            fail(run, DictationError::recognizerUnavailable());
            return;
        }
        run->microphone = m_microphone ? m_microphone() : nullptr;
        if (!run->microphone)
            throw DictationFailure(DictationError::engineFailure(captureStartFailedText));
        // The run owns the microphone that is given this sink, so a strong reference here could
        // form a cycle and keep the run alive.
        std::weak_ptr<Run> weak = run;
        run->microphone->start(m_voiceProcessingForTalk, [this, weak](const QByteArray &samples, const AudioSampleFormat &format) {
            if (auto r = weak.lock())
                onSamples(r, m_hold.pass(samples), format);
        });
        // Starting may already have delivered enough to end the run.
        if (run->microphone)
            m_hold.noteStarted(*run->microphone);
    } catch (const DictationFailure &failure) {
        fail(run, failure.error());
    } catch (...) {
        fail(run, DictationError::engineFailure(captureStartFailedText));
    }
}

void SpeechCaptureService::fail(const std::shared_ptr<Run> &run, const DictationError &error)
{
    // A run that is already over gets no failure event. For the current one, stopping is set
    // before the microphone is stopped, so samples that still arrive meanwhile are ignored.
    if (isCurrent(run)) {
        run->stream->deliver(DictationEvent::failure(error));
        run->stopping = true;
        tearDown(run);
    }
    run->stream->finish();
}

void SpeechCaptureService::onSamples(const std::shared_ptr<Run> &run, const QByteArray &samples, const AudioSampleFormat &format)
{
    if (!isCurrent(run) || !run->recognizer)
        return;
    const QByteArray pcm = run->converter.convert(samples, format);
    const auto result = run->recognizer->feed(pcm);
    if (!result)
        return;
    const RecognitionStep step = resolveRecognitionEvents(result->text, result->isFinal, result->failed, run->stopping);
    if (emitEvents(run, step.events, step.finished))
        tearDown(run);
}

bool SpeechCaptureService::emitEvents(const std::shared_ptr<Run> &run, const QList<DictationEvent> &events, bool finished)
{
    // True is returned only by the call that ends the run, so onSamples tears it down once.
    if (run->stopping)
        return false;
    for (const DictationEvent &event : events) {
        run->stream->deliver(event);
        // Only a changed partial text restarts the countdown; a repeated one counts as silence.
        // With a limit of 1.5 s, the same text at 0 s and again at 1 s becomes final at 1.5 s.
        if (event.kind != DictationEvent::Kind::partial || !run->silenceNanoseconds || event.text == run->lastPartial)
            continue;
        run->lastPartial = event.text;
        const qint64 revision = ++run->partialRevision;
        if (run->silenceTimer)
            m_clock.cancel(*run->silenceTimer);
        std::weak_ptr<Run> weak = run;
        std::weak_ptr<bool> alive = m_alive;
        // The clock's callback only posts to the main event loop. Both the service and the run may
        // be gone by the time the posted call is handled, so each is checked there.
        run->silenceTimer = m_clock.schedule(std::chrono::nanoseconds(*run->silenceNanoseconds), [this, weak, alive, revision] {
            QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [this, weak, alive, revision] {
                        auto a = alive.lock();
                        auto r = weak.lock();
                        if (a && *a && r)
                            finishAfterSilence(r, revision);
                    },
                    Qt::QueuedConnection);
        });
    }
    if (finished) {
        run->stopping = true;
        if (run->silenceTimer)
            m_clock.cancel(*std::exchange(run->silenceTimer, std::nullopt));
        run->stream->finish();
    }
    return finished;
}

void SpeechCaptureService::finishAfterSilence(const std::shared_ptr<Run> &run, qint64 revision)
{
    // Cancelling a timer does not recall a call it has already posted. One set at revision 3 that
    // arrives when the count is 4 is dropped here, since newer text has started its own countdown.
    if (run->stopping || revision != run->partialRevision)
        return;
    // Blank text is not made final. The run goes on listening, and the next changed partial sets a
    // new timer.
    if (text::trimmed(run->lastPartial).isEmpty())
        return;
    run->stopping = true;
    run->silenceTimer.reset();
    run->stream->deliver(DictationEvent::finalText(run->lastPartial));
    run->stream->finish();
    tearDown(run);
}

void SpeechCaptureService::tearDown(const std::shared_ptr<Run> &run)
{
    // Moving the pointer out leaves it null, so a second call does nothing and runCapture can see
    // after start() that the run has already ended.
    if (auto microphone = std::move(run->microphone))
        microphone->stop();
}

void SpeechCaptureService::stop()
{
    // A run that ended by itself is still held here, so its recognizer is released only now, at an
    // explicit stop, the next start() or destruction.
    if (auto run = std::exchange(m_currentRun, nullptr)) {
        run->stopping = true;
        if (run->silenceTimer)
            m_clock.cancel(*std::exchange(run->silenceTimer, std::nullopt));
        run->stream->finish();
        tearDown(run);
        run->recognizer.reset();
    }
}

} // namespace corvel
