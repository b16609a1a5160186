#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPromise>
#include <QtCore/QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <variant>

namespace corvel {

// Where the recognition of one capture run happens.
enum class VoiceTranscriptionPath { onDevice, appleServers, museVoice };

QString rawValue(VoiceTranscriptionPath path);
std::optional<VoiceTranscriptionPath> voiceTranscriptionPath(const QString &raw);
QString caption(VoiceTranscriptionPath path);

// Why a capture run failed; equal when kind and text are equal.
struct DictationError
{
    enum class Kind { permissionDenied, engineFailure, recognizerUnavailable };
    Kind kind = Kind::engineFailure;
    QString text;

    static DictationError permissionDenied(QString text) { return { Kind::permissionDenied, std::move(text) }; }
    static DictationError engineFailure(QString text) { return { Kind::engineFailure, std::move(text) }; }
    static DictationError recognizerUnavailable() { return { Kind::recognizerUnavailable, {} }; }

    friend bool operator==(const DictationError &, const DictationError &) = default;
};

// The same failure as something a step can throw.
class DictationFailure : public std::exception
{
public:
    explicit DictationFailure(DictationError error) : m_error(std::move(error)), m_what(m_error.text.toStdString()) { }
    const DictationError &error() const noexcept { return m_error; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    DictationError m_error;
    std::string m_what;
};

// One event of a capture run.
struct DictationEvent
{
    enum class Kind { path, partial, final, failure };
    Kind kind = Kind::partial;
    VoiceTranscriptionPath path = VoiceTranscriptionPath::onDevice;
    QString text;
    DictationError error;

    static DictationEvent ofPath(VoiceTranscriptionPath p) { return { Kind::path, p, {}, {} }; }
    static DictationEvent partial(QString t) { return { Kind::partial, {}, std::move(t), {} }; }
    static DictationEvent finalText(QString t) { return { Kind::final, {}, std::move(t), {} }; }
    static DictationEvent failure(DictationError e) { return { Kind::failure, {}, {}, std::move(e) }; }

    friend bool operator==(const DictationEvent &a, const DictationEvent &b)
    {
        if (a.kind != b.kind)
            return false;
        switch (a.kind) {
        case Kind::path:
            return a.path == b.path;
        case Kind::partial:
        case Kind::final:
            return a.text == b.text;
        case Kind::failure:
            return a.error == b.error;
        }
        return false;
    }
};

QString describe(const DictationEvent &event);

/**
 * The events of one capture run, in the order the contract allows: at most
 * one path first, then partials, then at most one final or failure, then the
 * end. The stream itself refuses anything out of that order, so no engine can
 * deliver a partial after the final or anything after the end.
 *
 * Lives on the main thread; the engine keeps the producer side (deliver,
 * finish), the consumer awaits next().
 */
class DictationStream : public QObject
{
    Q_OBJECT
public:
    DictationStream() = default;

    // False (and nothing delivered) when the event breaks the order or the
    // stream has ended. A final or failure ends the stream.
    bool deliver(const DictationEvent &event);
    // Ends the stream; ending it again does nothing.
    void finish();
    bool isFinished() const { return m_finished; }

    // The next event, or none once the stream has ended and been drained.
    QCoro::Task<std::optional<DictationEvent>> next();
    // Events delivered so far and not yet taken by next().
    QList<DictationEvent> pending() const { return m_queue; }

Q_SIGNALS:
    void changed();

private:
    void wake();

    QList<DictationEvent> m_queue;
    bool m_finished = false;
    bool m_sawAny = false;
    // The consumer's wait. A promise, not a signal await: several events in
    // one go must not resume a wait that is already over.
    std::shared_ptr<QPromise<void>> m_waiter;
};

using DictationStreamRef = std::shared_ptr<DictationStream>;

// Drains a stream to its end.
QCoro::Task<QList<DictationEvent>> collectEvents(DictationStreamRef stream);

/**
 * A speech-capture engine. start() ends an earlier run and returns the new
 * run's stream at once; stop() ends the current run: its stream finishes
 * without a final and nothing of that run is delivered later. Neither throws.
 */
class SpeechCapturing
{
public:
    virtual ~SpeechCapturing() = default;
    virtual DictationStreamRef start() = 0;
    virtual void stop() = 0;
    // Holds the input while a reply is spoken, or lifts the hold, for this
    // run and later ones; answers whether the input is held now (only an
    // input that does not cancel echo is). See InputHold.
    virtual bool holdInput(bool held) = 0;
};

// One recognizer callback, as events. Pure.
struct RecognitionStep
{
    QList<DictationEvent> events;
    bool finished = false;
};
RecognitionStep resolveRecognitionEvents(const std::optional<QString> &text, bool isFinal, bool hasError, bool stopping);

inline const QString recognitionEndedEarlyText = QStringLiteral("Recognition ended before a final transcript — try again.");

} // namespace corvel
