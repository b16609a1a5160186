#pragma once

#include "core/secrets/SecretReference.h"
#include "core/secrets/SecretStreamRedactor.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <mutex>
#include <optional>
#include <utility>

namespace corvel {

// What one line of a project shell's panel is.
enum class TerminalLineKind { command, output, error, note };

/**
 * Cuts one shell's two output streams into lines off the main thread.
 *
 * Secret values are replaced in the raw bytes before any line is cut: each
 * stream has a streaming redactor that holds back only the bytes that could
 * still begin a value, so a value split across reads is never seen in clear
 * and only new bytes (plus that short tail) are searched on each read.
 *
 * What waits for the main thread is bounded (queueBound bytes of lines); past
 * it the framer drops everything for the rest of its shell's life. A partial
 * line longer than lineCap is shown in cuts. Thread-safe: the readers of
 * both streams and the main thread share one lock.
 */
class ShellOutputFramer
{
public:
    using Item = std::pair<TerminalLineKind, QString>;

    static constexpr qsizetype lineCap = 262144;
    static constexpr qsizetype queueBound = 16777216;
    static inline const QString truncationMarker = QStringLiteral("…[line truncated at 256 KiB]");

    // Frames new bytes of one stream; true when the caller must ask the main
    // thread for a delivery (one request per batch).
    bool frame(const QByteArray &data, TerminalLineKind kind);
    // Takes every waiting line; the overflow flag stays as it is.
    QList<Item> takeDelivery();
    // The stream's unfinished last line, secret values already replaced.
    QByteArray takeRemainder(TerminalLineKind kind);
    bool outputOverflowed() const;
    // The secret values to hide; empty hides nothing.
    void setRedactSnapshot(const QList<NamedSecret> &secrets);
    QList<NamedSecret> redactSnapshot() const;
    // Bytes kept for the stream: the partial line and the held-back tail.
    qsizetype bufferedBytes(TerminalLineKind kind) const;

    // Every complete line of buffer, searching for newlines from scanFrom (no
    // newline lies before it); removes them and leaves the partial rest.
    static QList<QString> drainCompleteLines(QByteArray &buffer, qsizetype scanFrom);

private:
    struct Stream
    {
        QByteArray buffer;
        // How much of buffer is known to hold no newline.
        qsizetype scanned = 0;
        std::optional<SecretStreamRedactor> redactor;
    };
    Stream &stream(TerminalLineKind kind) { return kind == TerminalLineKind::error ? m_error : m_output; }
    void enqueueLocked(TerminalLineKind kind, QString text);
    void tripOverflowLocked();

    mutable std::mutex m_mutex;
    Stream m_output, m_error;
    QList<Item> m_queued;
    qsizetype m_queuedBytes = 0;
    bool m_overflowed = false;
    bool m_deliveryScheduled = false;
    QList<NamedSecret> m_snapshot;
};

} // namespace corvel
