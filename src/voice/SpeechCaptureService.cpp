#include "voice/SpeechCaptureService.h"

#include "core/util/Text.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QTimer>

#include <pocketsphinx.h>

namespace corvel {

// --- PocketSphinx ----------------------------------------------------------------

namespace {

const char *const sphinxModelFolder = "/usr/share/pocketsphinx/model/en-us";

/**
 * Keeps the text of finished stretches of speech and adds the hypothesis of
 * the current one, so the transcript grows across pauses like a dictation.
 */
class PocketSphinxRecognizer final : public SpeechRecognizer
{
public:
    PocketSphinxRecognizer(ps_decoder_t *decoder, cmd_ln_t *config) : m_decoder(decoder), m_config(config)
    {
        ps_start_utt(m_decoder);
    }
    ~PocketSphinxRecognizer() override
    {
        ps_end_utt(m_decoder);
        ps_free(m_decoder);
        cmd_ln_free_r(m_config);
    }

    std::optional<RecognitionResult> feed(const QByteArray &samples) override
    {
        if (samples.size() < 2)
            return std::nullopt;
        if (ps_process_raw(m_decoder, reinterpret_cast<const int16 *>(samples.constData()), size_t(samples.size() / 2), FALSE,
                           FALSE)
            < 0)
            return RecognitionResult{ transcript(), false, true };
        const bool inSpeech = ps_get_in_speech(m_decoder);
        if (m_wasInSpeech && !inSpeech) {
            // A pause: the stretch is done; its text stays and a new one starts.
            ps_end_utt(m_decoder);
            m_committed = transcript();
            m_current.clear();
            ps_start_utt(m_decoder);
        } else if (inSpeech) {
            int32 score = 0;
            const char *hyp = ps_get_hyp(m_decoder, &score);
            m_current = hyp ? QString::fromUtf8(hyp) : QString();
        }
        m_wasInSpeech = inSpeech;
        const QString text = transcript();
        if (text == m_lastReported)
            return std::nullopt;
        m_lastReported = text;
        return RecognitionResult{ text, false, false };
    }

private:
    QString transcript()
    {
        if (!m_current.isEmpty() && m_wasInSpeech) {
            int32 score = 0;
            const char *hyp = ps_get_hyp(m_decoder, &score);
            if (hyp)
                m_current = QString::fromUtf8(hyp);
        }
        if (m_committed.isEmpty())
            return m_current;
        if (m_current.isEmpty())
            return m_committed;
        return m_committed + QLatin1Char(' ') + m_current;
    }

    ps_decoder_t *m_decoder;
    cmd_ln_t *m_config;
    bool m_wasInSpeech = false;
    QString m_committed;
    QString m_current;
    QString m_lastReported;
};

} // namespace

std::unique_ptr<SpeechRecognizer> makePocketSphinxRecognizer()
{
    const QByteArray folder(sphinxModelFolder);
    const QByteArray hmm = folder + "/en-us";
    const QByteArray lm = folder + "/en-us.lm.bin";
    const QByteArray dict = folder + "/cmudict-en-us.dict";
    if (!QFile::exists(QString::fromUtf8(lm)) || !QFile::exists(QString::fromUtf8(dict)))
        return nullptr;
    cmd_ln_t *config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                   dict.constData(), "-logfn", "/dev/null", nullptr);
    if (!config)
        return nullptr;
    ps_decoder_t *decoder = ps_init(config);
    if (!decoder) {
        cmd_ln_free_r(config);
        return nullptr;
    }
    return std::make_unique<PocketSphinxRecognizer>(decoder, config);
}

// --- Service ---------------------------------------------------------------------

struct SpeechCaptureService::Run
{
    qint64 generation = 0;
    DictationStreamRef stream;
    std::optional<quint64> silenceNanoseconds;
    bool stopping = false;
    QString lastPartial;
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
    QTimer::singleShot(0, this, [this, run] { runCapture(run); });
    return run->stream;
}

void SpeechCaptureService::runCapture(std::shared_ptr<Run> run)
{
    if (!isCurrent(run)) {
        run->stream->finish();
        return;
    }
    // Recognition here never leaves the computer, whatever the setting.
    run->stream->deliver(DictationEvent::ofPath(VoiceTranscriptionPath::onDevice));
    run->recognizer = m_recognizer ? m_recognizer() : nullptr;
    if (!run->recognizer) {
        fail(run, DictationError::recognizerUnavailable());
        return;
    }
    try {
        run->microphone = m_microphone ? m_microphone() : nullptr;
        if (!run->microphone)
            throw DictationFailure(DictationError::engineFailure(captureStartFailedText));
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
    if (run->stopping)
        return false;
    for (const DictationEvent &event : events) {
        run->stream->deliver(event);
        if (event.kind != DictationEvent::Kind::partial || !run->silenceNanoseconds || event.text == run->lastPartial)
            continue;
        run->lastPartial = event.text;
        const qint64 revision = ++run->partialRevision;
        if (run->silenceTimer)
            m_clock.cancel(*run->silenceTimer);
        std::weak_ptr<Run> weak = run;
        std::weak_ptr<bool> alive = m_alive;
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
    if (run->stopping || revision != run->partialRevision)
        return;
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
    if (auto microphone = std::move(run->microphone))
        microphone->stop();
}

void SpeechCaptureService::stop()
{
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
