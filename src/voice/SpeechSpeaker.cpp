/*
 * Speaks one text at a time and lets the caller of speak() wait for its end. The synthesizer
 * reports an ended utterance by its number, and the speaker compares that with its gate, the
 * number and promise of the utterance under way. A match finishes the promise; a newer speak() or
 * a stop() finishes it early, so the earlier caller returns as well.
 */
#include "voice/SpeechSpeaker.h"

#include "core/util/Text.h"
#include "voice/SpokenVoiceCatalog.h"
#include "voice/VoiceDeviceModule.h"

#include <QCoro/QCoroFuture>

#include <QtCore/QFuture>
#include <QtCore/QTimer>

namespace corvel {

// --- Qt synthesizer --------------------------------------------------------------

QtSpeechSynthesizer::QtSpeechSynthesizer(QObject *parent) : SpeechSynthesizer(parent) { }

QtSpeechSynthesizer::~QtSpeechSynthesizer() = default;

void QtSpeechSynthesizer::reportEnd()
{
    // Both the device and stopNow() can lead here. Clearing the number first means one utterance
    // is reported once.
    if (const auto ended = std::exchange(m_current, std::nullopt))
        Q_EMIT utteranceEnded(*ended);
}

void QtSpeechSynthesizer::say(quint64 utterance, const QString &text, const QString &voiceIdentifier)
{
    m_current = utterance;
    // Made at the first utterance: loading the module and connecting to the
    // speech service (and starting it) wait until something is to be said.
    if (!m_device) {
        if (VoiceDevices *devices = VoiceDeviceModule::devices())
            m_device = devices->synthesizer([this] { reportEnd(); });
    }
    if (!m_device) {
        // Nothing can speak: the utterance ends at once rather than leaving
        // its caller waiting for good.
        QTimer::singleShot(0, this, [this] { reportEnd(); });
        return;
    }
    const auto option = SpokenVoiceCatalog::installedVoice(voiceIdentifier);
    // For a voice that is not installed, the language and name are passed on empty.
    m_device->say(text, option ? option->language : QString(), option ? option->name : QString());
}

void QtSpeechSynthesizer::stopNow()
{
    if (m_device)
        m_device->stop();
    reportEnd();
}

// --- Speaker ---------------------------------------------------------------------

SpeechSpeaker::SpeechSpeaker(VoiceIdentifier voiceIdentifier, std::unique_ptr<SpeechSynthesizer> synthesizer)
    : m_voiceIdentifier(std::move(voiceIdentifier)),
      m_synthesizer(synthesizer ? std::move(synthesizer) : std::make_unique<QtSpeechSynthesizer>())
{
    // The synthesizer is also the context object, so the connection ends with it.
    QObject::connect(m_synthesizer.get(), &SpeechSynthesizer::utteranceEnded, m_synthesizer.get(),
                     [this](quint64 utterance) { finish(utterance); });
}

SpeechSpeaker::~SpeechSpeaker()
{
    cancelGate();
}

void SpeechSpeaker::finish(quint64 utterance)
{
    // A late end of utterance 4 must not release the caller waiting for utterance 5.
    if (!m_gateCurrent || *m_gateCurrent != utterance)
        return;
    m_gateCurrent.reset();
    if (auto continuation = std::exchange(m_gateContinuation, nullptr))
        continuation->finish();
}

void SpeechSpeaker::cancelGate()
{
    m_gateCurrent.reset();
    if (auto continuation = std::exchange(m_gateContinuation, nullptr))
        continuation->finish();
}

QCoro::Task<void> SpeechSpeaker::speak(QString text)
{
    // Keeps the speaker alive while the coroutine is suspended; it must therefore be owned by a
    // shared_ptr.
    auto self = shared_from_this();
    const QString trimmed = text::trimmed(text);
    // Blank text returns before anything is stopped, so speech under way goes on.
    if (trimmed.isEmpty())
        co_return;
    ++m_speakEpoch;
    cancelGate();
    m_synthesizer->stopNow();
    m_speaking = false;

    const QString voice = m_voiceIdentifier ? m_voiceIdentifier() : QString();
    const qint64 mine = ++m_speakEpoch;
    m_speaking = true;
    const quint64 utterance = m_nextUtterance++;
    auto continuation = std::make_shared<QPromise<void>>();
    continuation->start();
    // The gate is set before say(), so an end reported at once still finds it.
    m_gateCurrent = utterance;
    m_gateContinuation = continuation;
    m_synthesizer->say(utterance, trimmed, voice);
    QFuture<void> ended = continuation->future();
    co_await ended;
    // If the first call holds epoch 2, a second one takes 4. The first then resumes, sees the
    // difference and leaves the flag to the second.
    if (m_speakEpoch == mine)
        m_speaking = false;
}

QCoro::Task<void> SpeechSpeaker::stop()
{
    ++m_speakEpoch;
    cancelGate();
    m_synthesizer->stopNow();
    m_speaking = false;
    co_return;
}

} // namespace corvel
