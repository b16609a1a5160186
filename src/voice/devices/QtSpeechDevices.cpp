#include "voice/devices/VoiceDevicesPlugin.h"

#include <QtCore/QTimer>
#include <QtTextToSpeech/QTextToSpeech>

namespace corvel {

namespace {

class QtSynthesizerDevice final : public SynthesizerDevice
{
public:
    explicit QtSynthesizerDevice(std::function<void()> ended) : m_ended(std::move(ended)) { }

    void say(const QString &text, const QString &language, const QString &name) override;
    void stop() override;

private:
    QTextToSpeech *engine();
    void end();

    std::function<void()> m_ended;
    std::unique_ptr<QTextToSpeech> m_engine;
    bool m_sawSpeaking = false;
    // What the engine started in, the system's default voice, and whether
    // it was moved off it: the engine keeps a voice until told another.
    QLocale m_defaultLocale;
    QVoice m_defaultVoice;
    bool m_voiceChosen = false;
};

QTextToSpeech *QtSynthesizerDevice::engine()
{
    // Made at the first utterance: connecting to the speech service (and
    // starting it) waits until something is to be said.
    if (!m_engine) {
        m_engine = std::make_unique<QTextToSpeech>();
        m_defaultLocale = m_engine->locale();
        m_defaultVoice = m_engine->voice();
        QObject::connect(m_engine.get(), &QTextToSpeech::stateChanged, m_engine.get(), [this](QTextToSpeech::State state) {
            if (state == QTextToSpeech::Speaking)
                m_sawSpeaking = true;
            else if (state == QTextToSpeech::Error || (state == QTextToSpeech::Ready && m_sawSpeaking))
                end();
        });
    }
    return m_engine.get();
}

void QtSynthesizerDevice::end()
{
    m_sawSpeaking = false;
    m_ended();
}

void QtSynthesizerDevice::say(const QString &text, const QString &language, const QString &name)
{
    m_sawSpeaking = false;
    if (!language.isEmpty()) {
        engine()->setLocale(QLocale(language));
        for (const QVoice &voice : engine()->availableVoices())
            if (voice.name() == name) {
                engine()->setVoice(voice);
                break;
            }
        m_voiceChosen = true;
    } else if (m_voiceChosen) {
        engine()->setLocale(m_defaultLocale);
        if (!m_defaultVoice.name().isEmpty())
            engine()->setVoice(m_defaultVoice);
        m_voiceChosen = false;
    }
    if (engine()->state() == QTextToSpeech::Error) {
        // No synthesizer answers: the utterance ends at once rather than
        // leaving its caller waiting for good.
        QTimer::singleShot(0, m_engine.get(), [this] { end(); });
        return;
    }
    engine()->say(text);
}

void QtSynthesizerDevice::stop()
{
    // Cut off here, the utterance's end is told by the caller: the engine's
    // own report of it, maybe after a newer say(), must not count.
    m_sawSpeaking = false;
    if (m_engine)
        m_engine->stop();
}

} // namespace

std::unique_ptr<SynthesizerDevice> makeQtSynthesizerDevice(std::function<void()> ended)
{
    return std::make_unique<QtSynthesizerDevice>(std::move(ended));
}

QList<SystemVoice> qtSystemVoices()
{
    QList<SystemVoice> voices;
    QTextToSpeech engine;
    if (engine.state() == QTextToSpeech::Error)
        return voices;
    for (const QLocale &locale : engine.availableLocales()) {
        engine.setLocale(locale);
        const QString language = locale.bcp47Name();
        for (const QVoice &voice : engine.availableVoices())
            voices.append({ language, voice.name() });
    }
    return voices;
}

} // namespace corvel
