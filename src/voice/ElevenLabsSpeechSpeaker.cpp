/*
 * Speaks a reply as a run of premium audio clips and hands the rest to a fallback speaker when a
 * piece fails. speak() and stop() each raise m_epoch, wait for the gate, clear what the earlier
 * utterance left running and let the gate go. speakCurrent() then reads the key and, piece by
 * piece, requests the audio and plays it to its end. After a wait the code compares m_epoch with
 * the number it started with, so an utterance that has been overtaken ends without touching the
 * state of the newer one.
 */
#include "voice/ElevenLabsSpeechSpeaker.h"

#include "core/util/Text.h"
#include "voice/ElevenLabsSpeechSegmenter.h"
#include "voice/VoiceDeviceModule.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include <QtCore/QFuture>

namespace corvel {

// --- Playback ------------------------------------------------------------------

ElevenLabsAudioPlayback::ElevenLabsAudioPlayback(MakePlayer makePlayer, Poll poll)
    : m_makePlayer(makePlayer ? std::move(makePlayer) : defaultMakePlayer()),
      m_poll(poll ? std::move(poll) : Poll([]() -> QCoro::Task<void> { co_await QCoro::sleepFor(std::chrono::milliseconds(40)); }))
{
}

QCoro::Task<void> ElevenLabsAudioPlayback::play(QByteArray audio)
{
    auto self = shared_from_this();
    if (auto previous = std::exchange(m_player, nullptr))
        previous->stop();
    std::shared_ptr<ElevenLabsAudioPlayer> clip;
    try {
        clip = m_makePlayer(audio);
    } catch (...) {
    }
    if (!clip)
        throw ElevenLabsSpeechError::of(ElevenLabsSpeechError::Kind::playback);
    m_player = clip;
    if (!clip->play()) {
        if (m_player == clip) {
            clip->stop();
            m_player.reset();
        }
        throw ElevenLabsSpeechError::of(ElevenLabsSpeechError::Kind::playback);
    }
    while (clip->isPlaying()) {
        auto waiting = m_poll();
        co_await std::move(waiting);
    }
    // A newer play() may have put in its own clip during the wait, and stop() may have emptied
    // m_player; neither must be touched from here. A stopped clip ends play() without an
    // exception, so the caller has to consult its own epoch.
    if (m_player == clip) {
        clip->stop();
        m_player.reset();
    }
}

QCoro::Task<void> ElevenLabsAudioPlayback::stop()
{
    if (auto clip = std::exchange(m_player, nullptr))
        clip->stop();
    co_return;
}

ElevenLabsAudioPlayback::MakePlayer ElevenLabsAudioPlayback::defaultMakePlayer()
{
    return [](const QByteArray &mp3) -> std::unique_ptr<ElevenLabsAudioPlayer> {
        // Looked up for each clip, not once at construction. Without devices the null clip makes
        // play() throw the playback error.
        VoiceDevices *devices = VoiceDeviceModule::devices();
        return devices ? devices->mp3Clip(mp3) : nullptr;
    };
}

// --- Transition gate -----------------------------------------------------------

QCoro::Task<void> ElevenLabsSpeechSpeaker::Gate::acquire()
{
    if (!m_busy) {
        m_busy = true;
        co_return;
    }
    auto waiter = std::make_shared<QPromise<void>>();
    waiter->start();
    m_waiters.push_back(waiter);
    QFuture<void> turn = waiter->future();
    co_await turn;
}

void ElevenLabsSpeechSpeaker::Gate::release()
{
    if (m_waiters.empty()) {
        m_busy = false;
        return;
    }
    // Handed over while it stays busy: first come, first served.
    auto next = m_waiters.front();
    // With B and C waiting, the release by A finishes B's promise and leaves m_busy true, so a D
    // that calls acquire() before B resumes queues behind C. Every acquire() needs one release(),
    // on early returns too, or the queue stands still.
    m_waiters.pop_front();
    next->finish();
}

// --- Speaker -------------------------------------------------------------------

ElevenLabsSpeechSpeaker::ElevenLabsSpeechSpeaker(SecretStoreRef credentials, QString voiceID, QString modelID,
                                                 ElevenLabsSpeechClient client, SpeechSpeakingRef fallback,
                                                 std::shared_ptr<ElevenLabsAudioPlaying> playback, PremiumVoiceKeyIO &keyIO)
    : m_credentials(std::move(credentials)),
      m_client(std::move(client)),
      m_fallback(std::move(fallback)),
      m_playback(playback ? std::move(playback) : std::make_shared<ElevenLabsAudioPlayback>()),
      m_keyIO(keyIO),
      m_voiceID(std::move(voiceID)),
      m_modelID(std::move(modelID))
{
}

QCoro::Task<void> ElevenLabsSpeechSpeaker::speak(QString text)
{
    auto self = shared_from_this();
    // Raised before waiting, so a running utterance learns at its next look
    // that it is no longer current.
    const qint64 number = ++m_epoch;
    auto acquiring = m_gate.acquire();
    co_await std::move(acquiring);
    // Take speak, speak, stop, numbered 1, 2 and 3, while the first still holds the gate: the
    // second finds m_epoch at 3 when its turn comes and only passes the gate on, leaving the
    // clearing to the stop.
    if (m_epoch != number) {
        m_gate.release();
        co_return;
    }
    auto clearing = clearCurrentResources();
    co_await std::move(clearing);
    // A blank text still silences the earlier utterance but starts none.
    const bool worth = m_epoch == number && !text::trimmed(text).isEmpty();
    if (m_epoch == number) {
        m_speaking = worth;
        m_lastFailure.reset();
    }
    // Released before the speaking starts; if it were held throughout, a stop() would wait until
    // the whole reply had been heard.
    m_gate.release();
    if (worth && m_epoch == number) {
        auto speaking = speakCurrent(text, number);
        co_await std::move(speaking);
    }
}

QCoro::Task<void> ElevenLabsSpeechSpeaker::speakCurrent(QString text, qint64 current)
{
    auto self = shared_from_this();
    const auto still = [this, current] { return m_epoch == current; };
    if (!still())
        co_return;
    const QStringList pieces = ElevenLabsSpeechSegmenter::segments(text);

    const PremiumKeyRead keyRead = m_keyIO.startRead(m_credentials, PremiumVoiceKeyIO::defaultTimeout);
    m_cancelKeyRead = keyRead.cancel;
    QFuture<std::optional<QString>> keyFuture = keyRead.result;
    co_await keyFuture;
    QString key;
    std::exception_ptr keyFailure;
    try {
        const std::optional<QString> stored = keyFuture.result();
        if (!stored)
            throw PremiumVoiceKeyError(PremiumVoiceKeyError::Kind::missing);
        key = *stored;
    } catch (const PremiumVoiceKeyError &e) {
        keyFailure = std::make_exception_ptr(ElevenLabsSpeechError::of(e.kind() == PremiumVoiceKeyError::Kind::missing
                                                                                 ? ElevenLabsSpeechError::Kind::missingKey
                                                                                 : ElevenLabsSpeechError::Kind::keyUnavailable));
    } catch (...) {
        keyFailure = std::make_exception_ptr(ElevenLabsSpeechError::of(ElevenLabsSpeechError::Kind::keyUnavailable));
    }
    if (keyFailure) {
        auto failing = failAt(pieces, 0, keyFailure, current);
        co_await std::move(failing);
        co_return;
    }
    if (!still())
        co_return;
    // Cleared only after the epoch check, since a newer utterance may have stored its own cancel
    // function here.
    m_cancelKeyRead = nullptr;

    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (!still())
            co_return;
        if (text::trimmed(pieces.at(i)).isEmpty())
            continue;
        // A fresh one for each piece, kept in m_request so that clearCurrentResources() can abort
        // it from another call.
        auto abort = std::make_shared<PremiumRequestAbort>();
        m_request = abort;
        QByteArray audio;
        std::exception_ptr failure;
        try {
            auto requesting = m_client.audio(pieces.at(i), m_voiceID, m_modelID, key, abort);
            audio = co_await std::move(requesting);
        } catch (...) {
            // Kept for later because co_await is not allowed inside a catch block, and failAt()
            // has to be awaited.
            failure = std::current_exception();
        }
        if (failure) {
            auto failing = failAt(pieces, i, failure, current);
            co_await std::move(failing);
            co_return;
        }
        if (!still())
            co_return;
        m_request.reset();
        try {
            auto playing = m_playback->play(audio);
            co_await std::move(playing);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // The failed piece counts as unspoken, so the fallback says it again from its start
            // even if part of it was heard.
            auto failing = failAt(pieces, i, failure, current);
            co_await std::move(failing);
            co_return;
        }
        if (!still())
            co_return;
    }
    if (still()) {
        m_request.reset();
        m_speaking = false;
    }
}

QCoro::Task<void> ElevenLabsSpeechSpeaker::failAt(QStringList pieces, qsizetype index, std::exception_ptr error,
                                                   qint64 current)
{
    auto self = shared_from_this();
    const auto still = [this, current] { return m_epoch == current; };
    bool cancelled = false;
    try {
        std::rethrow_exception(error);
    } catch (const ElevenLabsTransportError &e) {
        cancelled = e.isCancellation();
    } catch (...) {
    }
    // A cancellation is no failure to report: no sentence is kept and no fallback speaks. When the
    // abort came from clearCurrentResources(), m_epoch has already moved and stopIfCurrent() does
    // nothing.
    if (cancelled) {
        auto stopping = stopIfCurrent(current);
        co_await std::move(stopping);
        co_return;
    }
    if (!still())
        co_return;
    // Stays set after the fallback has finished; the next speak() or stop() that is still current
    // at its turn clears it.
    m_lastFailure = elevenLabsFailureSentence(error);
    // With three pieces and a failure at index 1, the fallback speaks the second and third joined.
    const QString rest = pieces.mid(index).join(QString());
    if (!text::trimmed(rest).isEmpty() && m_fallback) {
        m_fallbackRunning = true;
        auto speaking = m_fallback->speak(rest);
        co_await std::move(speaking);
        if (still())
            m_fallbackRunning = false;
    }
    if (still()) {
        m_request.reset();
        m_speaking = false;
    }
}

QCoro::Task<void> ElevenLabsSpeechSpeaker::stop()
{
    auto self = shared_from_this();
    const qint64 number = ++m_epoch;
    auto transition = stopTransition(number);
    co_await std::move(transition);
}

// Compares and raises the epoch with no wait in between, so it cannot end a newer speak(), whereas
// stop() ends whatever is current.
QCoro::Task<void> ElevenLabsSpeechSpeaker::stopIfCurrent(qint64 number)
{
    if (m_epoch != number)
        co_return;
    m_epoch = number + 1;
    auto transition = stopTransition(number + 1);
    co_await std::move(transition);
}

QCoro::Task<void> ElevenLabsSpeechSpeaker::stopTransition(qint64 number)
{
    auto self = shared_from_this();
    auto acquiring = m_gate.acquire();
    co_await std::move(acquiring);
    if (m_epoch != number) {
        m_gate.release();
        co_return;
    }
    auto clearing = clearCurrentResources();
    co_await std::move(clearing);
    if (m_epoch == number) {
        m_speaking = false;
        m_lastFailure.reset();
    }
    m_gate.release();
}

// Call it with the gate held, as both callers do. Each handle is moved out of its member before
// use, so it is fired at most once. Playback and fallback are both stopped, whichever was
// speaking.
QCoro::Task<void> ElevenLabsSpeechSpeaker::clearCurrentResources()
{
    auto self = shared_from_this();
    if (auto cancel = std::exchange(m_cancelKeyRead, nullptr))
        cancel();
    if (auto request = std::exchange(m_request, nullptr))
        request->abort();
    m_fallbackRunning = false;
    auto stoppingPlayback = m_playback->stop();
    co_await std::move(stoppingPlayback);
    if (m_fallback) {
        auto stoppingFallback = m_fallback->stop();
        co_await std::move(stoppingFallback);
    }
}

} // namespace corvel
