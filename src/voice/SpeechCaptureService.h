#pragma once

#include "core/util/Clock.h"
#include "voice/AudioCapture.h"
#include "voice/Dictation.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace corvel {

// PocketSphinx with its US English model, from the voice module; none when
// the model is not installed. Throws DictationFailure, with the sentence for
// the user, when the voice module cannot be loaded.
std::unique_ptr<SpeechRecognizer> makePocketSphinxRecognizer();

using SpeechRecognizerFactory = std::function<std::unique_ptr<SpeechRecognizer>()>;

/**
 * The system recognizer engine: the microphone through an on-device
 * recognizer. Talk gets a silence limit, after which the last partial text
 * becomes the final one; dictation gets none. Runs are numbered, and a run
 * that is not current delivers nothing. Main thread only.
 */
class SpeechCaptureService : public QObject, public SpeechCapturing
{
    Q_OBJECT
public:
    SpeechCaptureService(bool onDeviceOnly, std::optional<double> autoFinalizeAfterSilence, bool voiceProcessingForTalk,
                         AudioCaptureFactory microphone, SpeechRecognizerFactory recognizer = makePocketSphinxRecognizer,
                         Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~SpeechCaptureService() override;

    DictationStreamRef start() override;
    void stop() override;
    bool holdInput(bool held) override { return m_hold.set(held); }

    bool onDeviceOnly() const { return m_onDeviceOnly; }
    void setOnDeviceOnly(bool value) { m_onDeviceOnly = value; }
    bool voiceProcessingForTalk() const { return m_voiceProcessingForTalk; }
    std::optional<quint64> silenceNanoseconds() const { return m_silenceNanoseconds; }

private:
    struct Run;
    void runCapture(std::shared_ptr<Run> run);
    void fail(const std::shared_ptr<Run> &run, const DictationError &error);
    void onSamples(const std::shared_ptr<Run> &run, const QByteArray &samples, const AudioSampleFormat &format);
    bool emitEvents(const std::shared_ptr<Run> &run, const QList<DictationEvent> &events, bool finished);
    void finishAfterSilence(const std::shared_ptr<Run> &run, qint64 revision);
    void tearDown(const std::shared_ptr<Run> &run);
    bool isCurrent(const std::shared_ptr<Run> &run) const;

    bool m_onDeviceOnly;
    bool m_voiceProcessingForTalk;
    InputHold m_hold;
    std::optional<quint64> m_silenceNanoseconds;
    AudioCaptureFactory m_microphone;
    SpeechRecognizerFactory m_recognizer;
    Clock &m_clock;
    qint64 m_generation = 0;
    std::shared_ptr<Run> m_currentRun;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

inline const QString captureStartFailedText = QStringLiteral("Could not start audio capture — no input device or engine failure.");

} // namespace corvel
