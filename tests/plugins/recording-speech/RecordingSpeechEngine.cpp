// A speech synthesizer for tests, loaded by Qt TextToSpeech as this
// computer's own: it says nothing aloud, and writes every utterance with the
// language and voice it would be spoken in as one line "language|voice|text"
// to the file that CORVEL_RECORDED_SPEECH names. Its default is the first of
// its two voices, as a real synthesizer starts in the system's default voice.

#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtTextToSpeech/QTextToSpeechEngine>
#include <QtTextToSpeech/QTextToSpeechPlugin>
#include <QtTextToSpeech/QVoice>

namespace {

// The voice list is fixed at construction and m_voice is always a copy of one of its entries. The
// current language is read from m_voice rather than stored, so changing the voice changes the
// language with it.
class RecordingSpeechEngine final : public QTextToSpeechEngine
{
public:
    explicit RecordingSpeechEngine(QObject *parent) : QTextToSpeechEngine(parent)
    {
        m_voices = { createVoice(QStringLiteral("Ava"), QLocale(QLocale::English, QLocale::UnitedStates), QVoice::Female,
                                 QVoice::Adult, {}),
                     createVoice(QStringLiteral("Alan"), QLocale(QLocale::English, QLocale::UnitedKingdom), QVoice::Male,
                                 QVoice::Adult, {}) };
        // Must follow the filling of m_voices, as first() needs a list that is not empty.
        m_voice = m_voices.first();
    }

    QList<QLocale> availableLocales() const override
    {
        QList<QLocale> locales;
        for (const QVoice &voice : m_voices)
            if (!locales.contains(voice.locale()))
                locales.append(voice.locale());
        return locales;
    }
    // Lists only the voices of the current language: after setLocale() to en_GB the answer is Alan
    // alone.
    QList<QVoice> availableVoices() const override
    {
        QList<QVoice> voices;
        for (const QVoice &voice : m_voices)
            if (voice.locale() == m_voice.locale())
                voices.append(voice);
        return voices;
    }

    void say(const QString &text) override
    {
        // The variable is read anew at each utterance, and Append adds to what earlier ones wrote.
        // With the starting voice, "Hello" is recorded as "en_US|Ava|Hello". If the file cannot be
        // opened, the states below still change as usual.
        QFile record(qEnvironmentVariable("CORVEL_RECORDED_SPEECH"));
        if (record.open(QIODevice::Append))
            record.write((m_voice.locale().name() + QLatin1Char('|') + m_voice.name() + QLatin1Char('|') + text
                          + QLatin1Char('\n'))
                                 .toUtf8());
        setState(QTextToSpeech::Speaking);
        // Ready comes from the event loop, after say() has returned and its QFile has closed, so
        // the line is in the file by then. Two calls before the loop runs give one Speaking and
        // one Ready, since setState() drops repeats.
        QTimer::singleShot(0, this, [this] { setState(QTextToSpeech::Ready); });
    }
    // Takes effect at once; the timer left by say() then finds Ready already set and signals
    // nothing.
    void stop(QTextToSpeech::BoundaryHint) override { setState(QTextToSpeech::Ready); }
    void pause(QTextToSpeech::BoundaryHint) override { }
    void resume() override { }

    double rate() const override { return 0; }
    bool setRate(double) override { return true; }
    double pitch() const override { return 0; }
    bool setPitch(double) override { return true; }
    double volume() const override { return 1; }
    bool setVolume(double) override { return true; }

    QLocale locale() const override { return m_voice.locale(); }
    // As the system's synthesizers do: a new language speaks in its first voice.
    bool setLocale(const QLocale &locale) override
    {
        for (const QVoice &voice : m_voices)
            if (voice.locale() == locale) {
                m_voice = voice;
                return true;
            }
        // No match leaves the voice as it was: en_AU equals neither en_US nor en_GB.
        return false;
    }
    QVoice voice() const override { return m_voice; }
    bool setVoice(const QVoice &voice) override
    {
        // Name and language alone decide the match, and the engine's own entry is kept rather than
        // the caller's object.
        for (const QVoice &known : m_voices)
            if (known.name() == voice.name() && known.locale() == voice.locale()) {
                m_voice = known;
                return true;
            }
        return false;
    }

    QTextToSpeech::State state() const override { return m_state; }
    QTextToSpeech::ErrorReason errorReason() const override { return QTextToSpeech::ErrorReason::NoError; }
    QString errorString() const override { return {}; }

private:
    void setState(QTextToSpeech::State state)
    {
        if (state == m_state)
            return;
        // Stored before the signal, so a slot that calls state() reads the new value.
        m_state = state;
        Q_EMIT stateChanged(state);
    }

    QList<QVoice> m_voices;
    QVoice m_voice;
    QTextToSpeech::State m_state = QTextToSpeech::Ready;
};

} // namespace

class RecordingSpeechPlugin : public QObject, public QTextToSpeechPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.qt.speech.tts.plugin/6.0" FILE "RecordingSpeechEngine.json")
    Q_INTERFACES(QTextToSpeechPlugin)

public:
    QTextToSpeechEngine *createTextToSpeechEngine(const QVariantMap &, QObject *parent, QString *) const override
    {
        // The engine belongs to the given parent, which deletes it.
        return new RecordingSpeechEngine(parent);
    }
};

#include "RecordingSpeechEngine.moc"
