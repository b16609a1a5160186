#pragma once

#include "core/secrets/SecretStore.h"
#include "voice/ElevenLabsSpeech.h"
#include "voice/PremiumVoiceKeyIO.h"
#include "voice/SpeechSpeaking.h"
#include "voice/VoiceDevices.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>

#include <QCoro/QCoroTask>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace corvel {

// What the premium speaker plays through: play() plays one clip to its end
// (throws ElevenLabsSpeechError playback when it cannot), stop() silences it.
class ElevenLabsAudioPlaying
{
public:
    virtual ~ElevenLabsAudioPlaying() = default;
    virtual QCoro::Task<void> play(QByteArray audio) = 0;
    virtual QCoro::Task<void> stop() = 0;
};

/**
 * Plays MP3 clips one at a time, looking every poll interval whether the clip
 * still sounds. The player factory decodes; by default the voice module's
 * MP3 clips, played to the default audio output.
 */
class ElevenLabsAudioPlayback : public ElevenLabsAudioPlaying, public std::enable_shared_from_this<ElevenLabsAudioPlayback>
{
public:
    using MakePlayer = std::function<std::unique_ptr<ElevenLabsAudioPlayer>(const QByteArray &)>;
    using Poll = std::function<QCoro::Task<void>()>;

    explicit ElevenLabsAudioPlayback(MakePlayer makePlayer = {}, Poll poll = {});

    QCoro::Task<void> play(QByteArray audio) override;
    QCoro::Task<void> stop() override;

    static MakePlayer defaultMakePlayer();

private:
    MakePlayer m_makePlayer;
    Poll m_poll;
    std::shared_ptr<ElevenLabsAudioPlayer> m_player;
};

/**
 * Speaks replies with the premium voice, piece by piece: reads the key once
 * per utterance through PremiumVoiceKeyIO (8 s), asks for each piece's audio
 * and plays it to its end before asking for the next. On any failure the
 * sentence for the user goes to lastFailure and the rest of the reply, from
 * the failed piece on, is spoken by the system voice.
 *
 * A newer speak() or a stop() ends the current utterance at once; every wait
 * is followed by a look at the epoch, so a late answer of an older utterance
 * touches nothing. Main thread only; hold it in a shared_ptr.
 */
class ElevenLabsSpeechSpeaker : public PremiumVoicePreviewing, public std::enable_shared_from_this<ElevenLabsSpeechSpeaker>
{
public:
    ElevenLabsSpeechSpeaker(SecretStoreRef credentials, QString voiceID, QString modelID, ElevenLabsSpeechClient client,
                            SpeechSpeakingRef fallback, std::shared_ptr<ElevenLabsAudioPlaying> playback,
                            PremiumVoiceKeyIO &keyIO = PremiumVoiceKeyIO::shared());

    QCoro::Task<void> speak(QString text) override;
    QCoro::Task<void> stop() override;
    bool isSpeaking() const override { return m_speaking; }
    std::optional<QString> lastFailure() const override { return m_lastFailure; }

    const QString &voiceID() const { return m_voiceID; }
    const QString &modelID() const { return m_modelID; }
    const SecretStoreRef &credentials() const { return m_credentials; }

private:
    class Gate
    {
    public:
        QCoro::Task<void> acquire();
        void release();

    private:
        bool m_busy = false;
        std::deque<std::shared_ptr<QPromise<void>>> m_waiters;
    };

    QCoro::Task<void> speakCurrent(QString text, qint64 current);
    QCoro::Task<void> failAt(QStringList pieces, qsizetype index, std::exception_ptr error, qint64 current);
    QCoro::Task<void> stopIfCurrent(qint64 number);
    QCoro::Task<void> stopTransition(qint64 number);
    QCoro::Task<void> clearCurrentResources();

    SecretStoreRef m_credentials;
    ElevenLabsSpeechClient m_client;
    SpeechSpeakingRef m_fallback;
    std::shared_ptr<ElevenLabsAudioPlaying> m_playback;
    PremiumVoiceKeyIO &m_keyIO;
    Gate m_gate;
    QString m_voiceID;
    QString m_modelID;
    std::function<void()> m_cancelKeyRead;
    std::shared_ptr<PremiumRequestAbort> m_request;
    bool m_fallbackRunning = false;
    qint64 m_epoch = 0;
    bool m_speaking = false;
    std::optional<QString> m_lastFailure;
};

} // namespace corvel
