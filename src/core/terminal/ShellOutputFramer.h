#pragma once

#include "core/secrets/SecretReference.h"
#include "core/secrets/SecretStreamRedactor.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace corvel {

// What one line of a project shell's panel is.
enum class TerminalLineKind { command, output, error, note };

/**
 * Lines a framer hands to the main thread: their bytes side by side in one
 * buffer, each line an entry pointing into it. A flood of short lines thus
 * costs one copy per read rather than one string per line, and a line is
 * decoded only when someone reads its text (the panel keeps only its newest
 * lines, so most of a large batch is never decoded).
 */
class ShellOutputBatch
{
public:
    using Item = std::pair<TerminalLineKind, QString>;

    qsizetype size() const { return qsizetype(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    TerminalLineKind kind(qsizetype i) const { return m_entries[size_t(i)].kind; }
    // The UTF-8 size of the line as shown: an invalid byte counts as the
    // replacement character it becomes.
    qsizetype utf8Size(qsizetype i) const { return m_entries[size_t(i)].utf8Size; }
    // The line decoded (invalid sequences as U+FFFD), with the truncation
    // marker when it is a cut of a longer line.
    QString text(qsizetype i) const;
    Item operator[](qsizetype i) const { return { kind(i), text(i) }; }
    QList<Item> toList() const;
    // The secret values every line was redacted with: the framer's list when
    // the batch was taken, none when any of its bytes were redacted with
    // another list (the values changed while they waited).
    const std::optional<QList<NamedSecret>> &redactedWith() const { return m_redactedWith; }

    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Item;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = Item;

        const_iterator() = default;
        const_iterator(const ShellOutputBatch *batch, qsizetype at) : m_batch(batch), m_at(at) {}
        Item operator*() const { return (*m_batch)[m_at]; }
        const_iterator &operator++()
        {
            ++m_at;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++m_at;
            return was;
        }
        friend bool operator==(const const_iterator &, const const_iterator &) = default;

    private:
        const ShellOutputBatch *m_batch = nullptr;
        qsizetype m_at = 0;
    };
    const_iterator begin() const { return { this, 0 }; }
    const_iterator end() const { return { this, size() }; }

private:
    friend class ShellOutputFramer;
    // A batch stays within the queue bound (a few tens of MiB even counting
    // the newlines), so 32 bits address it; a flood of short lines writes
    // one entry per line, and half the size is half the memory it touches.
    struct Entry
    {
        quint32 start = 0;
        quint32 length = 0;
        quint32 utf8Size = 0;
        TerminalLineKind kind = TerminalLineKind::output;
        // A piece of a line longer than the line cap: shown with the marker.
        bool cut = false;
    };
    // The lines' bytes. Unlike a vector's, room taken for bytes about to be
    // written is not filled first: the framer copies each read's lines in
    // while it looks for their line breaks, one pass over the bytes.
    class Bytes
    {
    public:
        Bytes() = default;
        Bytes(Bytes &&other) noexcept { *this = std::move(other); }
        Bytes &operator=(Bytes &&other) noexcept
        {
            m_data = std::move(other.m_data);
            m_size = std::exchange(other.m_size, 0);
            m_capacity = std::exchange(other.m_capacity, 0);
            return *this;
        }
        const char *data() const { return m_data.get(); }
        size_t size() const { return m_size; }
        size_t capacity() const { return m_capacity; }
        void clear() { m_size = 0; }
        // n more bytes at the end, for the caller to write.
        char *grow(size_t n)
        {
            if (m_size + n > m_capacity) {
                const size_t capacity = std::max(m_size + n, m_capacity * 2);
                auto data = std::make_unique_for_overwrite<char[]>(capacity);
                if (m_size)
                    std::memcpy(data.get(), m_data.get(), m_size);
                m_data = std::move(data);
                m_capacity = capacity;
            }
            char *at = m_data.get() + m_size;
            m_size += n;
            return at;
        }
        void append(const char *bytes, size_t n)
        {
            if (n)
                std::memcpy(grow(n), bytes, n);
        }

    private:
        std::unique_ptr<char[]> m_data;
        size_t m_size = 0;
        size_t m_capacity = 0;
    };

    // Empties the batch but keeps its memory for the next one.
    void reset()
    {
        m_bytes.clear();
        m_entries.clear();
    }
    qsizetype capacityBytes() const
    {
        return qsizetype(m_bytes.capacity() + m_entries.capacity() * sizeof(Entry));
    }
    qsizetype usedBytes() const { return qsizetype(m_bytes.size() + m_entries.size() * sizeof(Entry)); }

    Bytes m_bytes;
    std::vector<Entry> m_entries;
    std::optional<QList<NamedSecret>> m_redactedWith;
};

/**
 * Cuts one shell's two output streams into lines off the main thread.
 *
 * Secret values are replaced in the raw bytes before any line is cut: each
 * stream has a streaming redactor that holds back only the bytes that could
 * still begin a value, so a value split across reads is never seen in clear
 * and only new bytes (plus that short tail) are searched on each read.
 *
 * What waits for the main thread is bounded (queueBound bytes of lines); past
 * it the framer drops everything for the rest of its shell's life. A reader
 * that waits for room before it reads (waitForRoom) leaves a flood in its
 * pipe, which holds the writer back, so a main thread that is slow but
 * still taking batches never loses output to the bound. A partial
 * line longer than lineCap is shown in cuts. Thread-safe: the readers of
 * both streams and the main thread share one lock.
 */
class ShellOutputFramer
{
public:
    using Item = ShellOutputBatch::Item;

    static constexpr qsizetype lineCap = 262144;
    static constexpr qsizetype queueBound = 16777216;
    static inline const QString truncationMarker = QStringLiteral("…[line truncated at 256 KiB]");

    // Frames new bytes of one stream; true when the caller must ask the main
    // thread for a delivery (one request per batch).
    // The reader may hand in its read buffer itself: the framer keeps a
    // reference only where it keeps bytes, so a buffer that is no longer
    // shared afterwards can take the next read without a copy.
    bool frame(const QByteArray &data, TerminalLineKind kind);
    // Takes every waiting line; the overflow flag stays as it is.
    ShellOutputBatch takeDelivery();
    // Gives a batch the main thread is done with back, so the next batch
    // reuses its memory instead of allocating (and faulting in) new pages.
    // While output floods in, batches of any size within the bound are
    // kept; once a small batch comes, the large memory goes.
    void recycle(ShellOutputBatch &&batch);
    // The stream's unfinished last line, secret values already replaced.
    QByteArray takeRemainder(TerminalLineKind kind);
    bool outputOverflowed() const;
    // Waits at most within until a read's worth of new lines fits well
    // within the bound: at once while no delivery is asked for (nothing
    // waits for the main thread) or after an overflow. False when the time
    // ran out first.
    bool waitForRoom(std::chrono::milliseconds within);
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
        // The snapshot under which the oldest byte of buffer was redacted.
        quint64 bufferEpoch = 0;
    };
    Stream &stream(TerminalLineKind kind) { return kind == TerminalLineKind::error ? m_error : m_output; }
    void enqueueCutLocked(TerminalLineKind kind, const char *bytes, qsizetype length, quint64 epoch);
    void tripOverflowLocked();

    mutable std::mutex m_mutex;
    // Signalled whenever the main thread takes what waits.
    std::condition_variable m_roomFreed;
    Stream m_output, m_error;
    ShellOutputBatch m_queued;
    // A batch given back, kept only while small: what waits for the main
    // thread stays within its bound, and memory held idle stays modest.
    ShellOutputBatch m_spare;
    qsizetype m_queuedBytes = 0;
    bool m_overflowed = false;
    bool m_deliveryScheduled = false;
    QList<NamedSecret> m_snapshot;
    // Advances with every change of the snapshot; what is queued remembers
    // the oldest snapshot any of its bytes were redacted under.
    quint64 m_epoch = 0;
    quint64 m_queuedEpoch = std::numeric_limits<quint64>::max();
};

} // namespace corvel
