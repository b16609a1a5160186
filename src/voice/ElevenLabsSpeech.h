#pragma once

#include "core/util/Errors.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace corvel {

// One voice of the premium account.
struct ElevenLabsVoice
{
    QString id;
    QString name;
    friend bool operator==(const ElevenLabsVoice &, const ElevenLabsVoice &) = default;
};

// The failures the premium speech client and speaker decide, each with the
// sentence the user sees.
class ElevenLabsSpeechError : public Error
{
public:
    enum class Kind { http, missingKey, keyUnavailable, noVoice, invalidResponse, oversizedAudio, oversizedText, playback };

    static ElevenLabsSpeechError http(int status) { return ElevenLabsSpeechError(Kind::http, status); }
    static ElevenLabsSpeechError of(Kind kind) { return ElevenLabsSpeechError(kind, 0); }

    Kind kind() const noexcept { return m_kind; }
    int status() const noexcept { return m_status; }
    QString errorDescription() const { return description(); }

    friend bool operator==(const ElevenLabsSpeechError &a, const ElevenLabsSpeechError &b)
    {
        return a.m_kind == b.m_kind && a.m_status == b.m_status;
    }

private:
    ElevenLabsSpeechError(Kind kind, int status);
    static QString sentence(Kind kind, int status);
    Kind m_kind;
    int m_status;
};

// A transport failure (no connection, time-out, cancellation), passed on
// unchanged: its text is the network layer's own. A cancellation is only ever
// an abort the request's owner asked for; a request that ran out of time
// fails as a time-out.
class ElevenLabsTransportError : public Error
{
public:
    ElevenLabsTransportError(int networkError, QString text) : Error(std::move(text)), m_networkError(networkError) { }
    int networkError() const noexcept { return m_networkError; }
    bool isCancellation() const noexcept;

private:
    int m_networkError;
};

// Lets the owner of a request in flight cancel it; the request then fails
// with a cancellation transport error.
class PremiumRequestAbort
{
public:
    void abort();
    void attach(QObject *reply);
    bool isAborted() const { return m_aborted; }

private:
    QPointer<QObject> m_reply;
    bool m_aborted = false;
};

/**
 * The client of the premium text-to-speech service. Holds no key: every call
 * is given one, and it travels only in the "xi-api-key" header. Redirects are
 * never followed (an answer of 3xx fails as that status) and cookies are
 * neither sent nor kept.
 *
 * Main thread only; the network manager is shared by every client built
 * without one.
 */
class ElevenLabsSpeechClient
{
public:
    static constexpr qint64 maxAudioBytes = 12000000;
    static constexpr int maxTextCharacters = 2000;
    static constexpr int maxVoicePages = 5;
    // A page holds at most 100 voices of a few kilobytes each: an answer
    // far larger is no voice page, and is not read on to its end.
    static constexpr qint64 maxVoicePageBytes = 8000000;
    static inline const QString defaultBaseURL = QStringLiteral("https://api.elevenlabs.io");
    // How long a synthesis request may go without receiving anything.
    static constexpr std::chrono::milliseconds defaultSynthesisTimeout = std::chrono::seconds(45);

    explicit ElevenLabsSpeechClient(QUrl baseURL = QUrl(defaultBaseURL), QNetworkAccessManager *network = nullptr,
                                    std::chrono::milliseconds synthesisTimeout = defaultSynthesisTimeout);

    const QUrl &baseURL() const { return m_baseURL; }

    // Every voice of the key's account (at most five pages), in name order.
    QCoro::Task<QList<ElevenLabsVoice>> voices(QString key) const;
    // MP3 audio of text; empty without a request for an empty text.
    QCoro::Task<QByteArray> audio(QString text, QString voiceID, QString modelID, QString key,
                                  std::shared_ptr<PremiumRequestAbort> abort = {}) const;
    // The voice list, returned only after the key has also produced speech once.
    QCoro::Task<QList<ElevenLabsVoice>> validatedVoicesForKeySave(QString key, QString preferredVoiceID, QString modelID) const;

    static bool isValidVoiceID(const QString &voiceID);
    // The file-browser order of names (numbers by value), stable.
    static void sortByName(QList<ElevenLabsVoice> &voices);

private:
    QUrl m_baseURL;
    QNetworkAccessManager *m_network;
    std::chrono::milliseconds m_synthesisTimeout;
};

// The user sentence for a failure of premium speech: the error's own
// sentence, or "Could not connect to ElevenLabs." for anything else.
QString elevenLabsFailureSentence(std::exception_ptr error);

} // namespace corvel
