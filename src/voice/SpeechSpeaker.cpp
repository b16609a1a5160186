#include "voice/SpeechSpeaker.h"

#include "core/util/Text.h"
#include "voice/SpokenVoiceCatalog.h"

#include <QCoro/QCoroFuture>

#include <QtCore/QFuture>
#include <QtCore/QTimer>
#include <QtTextToSpeech/QTextToSpeech>

namespace corvel {

// --- Qt synthesizer --------------------------------------------------------------

QtSpeechSynthesizer::QtSpeechSynthesizer(QObject *parent) : SpeechSynthesizer(parent) { }

QTextToSpeech *QtSpeechSynthesizer::engine()
{
    // Made at the first utterance: connecting to the speech service (and
    // starting it) waits until something is to be said.
    if (!m_engine) {
        m_engine = new QTextToSpeech(this);
        connect(m_engine, &QTextToSpeech::stateChanged, this, [this](QTextToSpeech::State state) {
            if (state == QTextToSpeech::Speaking)
                m_sawSpeaking = true;
            else if (state == QTextToSpeech::Error || (state == QTextToSpeech::Ready && m_sawSpeaking))
                reportEnd();
        });
    }
    return m_engine;
}

QtSpeechSynthesizer::~QtSpeechSynthesizer() = default;

void QtSpeechSynthesizer::reportEnd()
{
    m_sawSpeaking = false;
    if (const auto ended = std::exchange(m_current, std::nullopt))
        Q_EMIT utteranceEnded(*ended);
}

void QtSpeechSynthesizer::say(quint64 utterance, const QString &text, const QString &voiceIdentifier)
{
    m_current = utterance;
    m_sawSpeaking = false;
    if (const auto option = SpokenVoiceCatalog::installedVoice(voiceIdentifier)) {
        const QLocale locale(option->language);
        engine()->setLocale(locale);
        for (const QVoice &voice : engine()->availableVoices())
            if (voice.name() == option->name) {
                engine()->setVoice(voice);
                break;
            }
    }
    if (engine()->state() == QTextToSpeech::Error) {
        // No synthesizer answers: the utterance ends at once rather than
        // leaving its caller waiting for good.
        QTimer::singleShot(0, this, [this] { reportEnd(); });
        return;
    }
    engine()->say(text);
}

void QtSpeechSynthesizer::stopNow()
{
    if (m_engine)
        m_engine->stop();
    reportEnd();
}

// --- Speaker ---------------------------------------------------------------------

SpeechSpeaker::SpeechSpeaker(VoiceIdentifier voiceIdentifier, std::unique_ptr<SpeechSynthesizer> synthesizer)
    : m_voiceIdentifier(std::move(voiceIdentifier)),
      m_synthesizer(synthesizer ? std::move(synthesizer) : std::make_unique<QtSpeechSynthesizer>())
{
    QObject::connect(m_synthesizer.get(), &SpeechSynthesizer::utteranceEnded, m_synthesizer.get(),
                     [this](quint64 utterance) { finish(utterance); });
}

SpeechSpeaker::~SpeechSpeaker()
{
    cancelGate();
}

void SpeechSpeaker::finish(quint64 utterance)
{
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
    auto self = shared_from_this();
    const QString trimmed = text::trimmed(text);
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
    m_gateCurrent = utterance;
    m_gateContinuation = continuation;
    m_synthesizer->say(utterance, trimmed, voice);
    QFuture<void> ended = continuation->future();
    co_await ended;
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
