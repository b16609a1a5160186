#include "voice/devices/VoiceDevicesPlugin.h"

#include <QtCore/QFile>

#include <pocketsphinx.h>

namespace corvel {

namespace {

const char *const sphinxModelFolder = "/usr/share/pocketsphinx/model/en-us";

// Two seconds of quiet after speech end the utterance, as a system recognizer
// ends one: dictation sets no silence limit of its own and relies on it.
constexpr qsizetype finishingPauseSamples = 2 * SpeechRecognizer::sampleRate;

/**
 * Keeps the text of finished stretches of speech and adds the hypothesis of
 * the current one, so the transcript grows across short pauses like a
 * dictation; a long pause makes it final.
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
        if (m_finished || samples.size() < 2)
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
        m_quietSamples = inSpeech ? 0 : m_quietSamples + samples.size() / 2;
        if (!inSpeech && m_quietSamples >= finishingPauseSamples && !text.trimmed().isEmpty()) {
            m_finished = true;
            return RecognitionResult{ text, true, false };
        }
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
    bool m_finished = false;
    qsizetype m_quietSamples = 0;
    QString m_committed;
    QString m_current;
    QString m_lastReported;
};

} // namespace

std::unique_ptr<SpeechRecognizer> makePocketSphinxRecognizerDevice()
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

} // namespace corvel
