/*
 * Turns recognizer results into dictation events and passes events to a coroutine consumer through
 * a queue. resolveRecognitionEvents() maps one result to at most two events and tells whether the
 * run is over. DictationStream::deliver() queues events until a final text or a failure closes the
 * stream, and next() takes them one by one, waiting on a promise that wake() completes. Events
 * queued before the close can still be read after it.
 */
#include "voice/Dictation.h"

#include <QCoro/QCoroFuture>

#include <QtCore/QPointer>

namespace corvel {

// voiceTranscriptionPath() reads these strings back, so changing one makes values stored with the
// old spelling unreadable.
QString rawValue(VoiceTranscriptionPath path)
{
    switch (path) {
    case VoiceTranscriptionPath::onDevice:
        return QStringLiteral("onDevice");
    case VoiceTranscriptionPath::appleServers:
        return QStringLiteral("appleServers");
    case VoiceTranscriptionPath::museVoice:
        return QStringLiteral("museVoice");
    }
    return {};
}

std::optional<VoiceTranscriptionPath> voiceTranscriptionPath(const QString &raw)
{
    // A new path must be added to this list as well, or its stored name reads as no path. The
    // match is exact, including case.
    for (auto p : { VoiceTranscriptionPath::onDevice, VoiceTranscriptionPath::appleServers, VoiceTranscriptionPath::museVoice })
        if (rawValue(p) == raw)
            return p;
    return std::nullopt;
}

QString caption(VoiceTranscriptionPath path)
{
    switch (path) {
    case VoiceTranscriptionPath::onDevice:
        return QStringLiteral("Transcribed on this computer");
    case VoiceTranscriptionPath::appleServers:
        // The system recognizer here never leaves the computer; the case is
        // kept only so stored values keep reading.
        return QStringLiteral("Transcribed on this computer");
    case VoiceTranscriptionPath::museVoice:
        return QStringLiteral("Transcribed by Muse Voice (Meta)");
    }
    return {};
}

QString describe(const DictationEvent &event)
{
    switch (event.kind) {
    case DictationEvent::Kind::path:
        return QStringLiteral("path(%1)").arg(rawValue(event.path));
    case DictationEvent::Kind::partial:
        return QStringLiteral("partial(%1)").arg(event.text);
    case DictationEvent::Kind::final:
        return QStringLiteral("final(%1)").arg(event.text);
    case DictationEvent::Kind::failure:
        return QStringLiteral("failure(%1)").arg(event.error.text);
    }
    return {};
}

bool DictationStream::deliver(const DictationEvent &event)
{
    if (m_finished)
        return false;
    // A path may only open a stream: path, partial, final is accepted whole, while a path after a
    // partial is refused and leaves the stream open.
    if (event.kind == DictationEvent::Kind::path && m_sawAny)
        return false;
    m_sawAny = true;
    m_queue.append(event);
    if (event.kind == DictationEvent::Kind::final || event.kind == DictationEvent::Kind::failure)
        m_finished = true;
    wake();
    return true;
}

void DictationStream::finish()
{
    if (m_finished)
        return;
    // Ends the stream without adding an event; what is already queued stays readable.
    m_finished = true;
    wake();
}

void DictationStream::wake()
{
    // The waiter is taken out before it is finished, so a consumer that calls next() again makes a
    // fresh promise instead of waiting on a used one.
    if (auto waiter = std::exchange(m_waiter, nullptr))
        waiter->finish();
    Q_EMIT changed();
}

QCoro::Task<std::optional<DictationEvent>> DictationStream::next()
{
    QPointer<DictationStream> self(this);
    // Checked again after each wake, because several callers can share one promise and another may
    // have taken the only event.
    while (self && self->m_queue.isEmpty() && !self->m_finished) {
        if (!self->m_waiter) {
            self->m_waiter = std::make_shared<QPromise<void>>();
            self->m_waiter->start();
        }
        QFuture<void> woken = self->m_waiter->future();
        co_await woken;
    }
    if (!self || self->m_queue.isEmpty())
        co_return std::nullopt;
    co_return self->m_queue.takeFirst();
}

QCoro::Task<QList<DictationEvent>> collectEvents(DictationStreamRef stream)
{
    // Completes only once the stream is closed and drained, so a stream that is never finished
    // keeps the caller waiting.
    QList<DictationEvent> events;
    for (;;) {
        auto nextEvent = stream->next();
        auto event = co_await std::move(nextEvent);
        if (!event)
            break;
        events.append(*event);
    }
    co_return events;
}

RecognitionStep resolveRecognitionEvents(const std::optional<QString> &text, bool isFinal, bool hasError, bool stopping)
{
    // After a requested stop, late results and errors are dropped, so stopping is not reported as
    // a failure.
    if (stopping)
        return { {}, true };
    const bool hasText = text && !text->isEmpty();
    const auto failed = DictationEvent::failure(DictationError::engineFailure(recognitionEndedEarlyText));
    if (!hasError) {
        // A final result without text still yields a final event, with an empty text.
        if (isFinal)
            return { { DictationEvent::finalText(text.value_or(QString())) }, true };
        if (!hasText)
            return { {}, false };
        return { { DictationEvent::partial(*text) }, false };
    }
    // An error together with a final result keeps the text if there is any and reports the failure
    // only when there is none.
    if (isFinal)
        return { { hasText ? DictationEvent::finalText(*text) : failed }, true };
    // With the text "hello" and an error before the final result, the consumer gets partial(hello)
    // and then the failure, so the words heard so far are not lost.
    if (hasText)
        return { { DictationEvent::partial(*text), failed }, true };
    return { { failed }, true };
}

} // namespace corvel
