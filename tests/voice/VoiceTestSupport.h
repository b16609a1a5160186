/*
 * Plays the audio device for voice tests and pumps the event loop while a test waits for a result.
 * The test sets up a Shared block, passes it to the code under test through factory(), and later
 * feeds buffers with push(), which go to the sink that start() stored. Nothing is delivered before
 * start() or after stop().
 */
#pragma once

#include "voice/AudioCapture.h"
#include "support/TaskWaiting.h"
#include "support/TestSupport.h"
#include "voice/Dictation.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

#include <exception>
#include <functional>
#include <optional>

namespace corvel::test {

// Keeps the event loop running until pred holds or `seconds` pass.
inline bool spinUntil(const std::function<bool()> &pred, double seconds = 5)
{
    return spinEventsUntil(pred, int(seconds * 1000));
}

// A microphone the test drives: start() records the request, then the test
// pushes buffers through push().
class FakeMicrophone : public AudioCaptureSource
{
public:
    // Held by shared pointer, so the test can read the counters and push buffers without having
    // the microphone object itself.
    struct Shared
    {
        int starts = 0;
        int stops = 0;
        bool lastVoiceProcessing = false;
        std::optional<DictationError> refuseWith;
        Sink sink;
        // Buffers handed over synchronously inside start().
        QList<QByteArray> atStart;
        AudioSampleFormat format{ 48000, 1, AudioSampleFormat::Sample::int16 };
        bool running = false;
        bool cancelsEcho = false;
    };

    explicit FakeMicrophone(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) { }

    void start(bool voiceProcessingRequired, Sink sink) override
    {
        // Counted ahead of the refusal, so a refused start adds to starts but leaves sink and
        // running as they were.
        ++m_shared->starts;
        m_shared->lastVoiceProcessing = voiceProcessingRequired;
        if (m_shared->refuseWith)
            throw DictationFailure(*m_shared->refuseWith);
        m_shared->sink = sink;
        m_shared->running = true;
        for (const QByteArray &buffer : m_shared->atStart) {
            // The sink may call stop() from within the callback; the remaining buffers are then
            // held back.
            if (!m_shared->running)
                break;
            sink(buffer, m_shared->format);
        }
    }

    void stop() override
    {
        // A second stop() in a row is not counted.
        if (m_shared->running)
            ++m_shared->stops;
        m_shared->running = false;
    }

    bool cancelsEcho() const override { return m_shared->cancelsEcho; }

    static AudioCaptureFactory factory(std::shared_ptr<Shared> shared)
    {
        return [shared] { return std::make_unique<FakeMicrophone>(shared); };
    }

    static void push(Shared &shared, const QByteArray &buffer)
    {
        if (shared.running && shared.sink)
            shared.sink(buffer, shared.format);
    }

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace corvel::test
