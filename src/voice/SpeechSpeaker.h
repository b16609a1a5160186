#pragma once

#include "voice/SpeechSpeaking.h"
#include "voice/VoiceDevices.h"

#include <QtCore/QObject>
#include <QtCore/QPromise>

#include <functional>
#include <memory>
#include <optional>

namespace corvel {

/**
 * The platform's speech synthesizer as the system speaker uses it: say()
 * speaks one utterance (in the voice named by an identifier of
 * SpokenVoiceCatalog, or the default voice for an unknown or empty one);
 * utteranceEnded reports its end, finished or cut off, once.
 */
class SpeechSynthesizer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void say(quint64 utterance, const QString &text, const QString &voiceIdentifier) = 0;
    virtual void stopNow() = 0;

Q_SIGNALS:
    void utteranceEnded(quint64 utterance);
};

// Speech through the voice module's Qt text-to-speech (speech-dispatcher and
// espeak-ng here), which is loaded at the first utterance.
class QtSpeechSynthesizer final : public SpeechSynthesizer
{
    Q_OBJECT
public:
    explicit QtSpeechSynthesizer(QObject *parent = nullptr);
    ~QtSpeechSynthesizer() override;
    void say(quint64 utterance, const QString &text, const QString &voiceIdentifier) override;
    void stopNow() override;

private:
    void reportEnd();
    std::unique_ptr<SynthesizerDevice> m_device;
    std::optional<quint64> m_current;
};

/**
 * The system-voice reply speaker: speaks a text in the voice chosen for
 * spoken replies and returns when the utterance is over. An epoch keeps a
 * cut-off call from clearing the speaking flag of the call that replaced it.
 */
class SpeechSpeaker final : public SpeechSpeaking, public std::enable_shared_from_this<SpeechSpeaker>
{
public:
    using VoiceIdentifier = std::function<QString()>;

    // The voice identifier is read afresh at every speak().
    explicit SpeechSpeaker(VoiceIdentifier voiceIdentifier = {}, std::unique_ptr<SpeechSynthesizer> synthesizer = {});
    ~SpeechSpeaker() override;

    QCoro::Task<void> speak(QString text) override;
    QCoro::Task<void> stop() override;
    bool isSpeaking() const override { return m_speaking; }

private:
    // Whichever comes first of the utterance's end and a cancel resumes the
    // waiting speak(); the other finds the gate empty.
    void finish(quint64 utterance);
    void cancelGate();

    VoiceIdentifier m_voiceIdentifier;
    std::unique_ptr<SpeechSynthesizer> m_synthesizer;
    bool m_speaking = false;
    qint64 m_speakEpoch = 0;
    quint64 m_nextUtterance = 1;
    std::optional<quint64> m_gateCurrent;
    std::shared_ptr<QPromise<void>> m_gateContinuation;
};

} // namespace corvel
