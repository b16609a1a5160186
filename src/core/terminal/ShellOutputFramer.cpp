#include "core/terminal/ShellOutputFramer.h"

#include "core/util/Utf8.h"

#include <algorithm>
#include <bit>

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvel {

namespace {

qsizetype shellFramerUtf8Size(const QString &text)
{
    // A line decoded from bytes that were not all ASCII: counting its UTF-8
    // size again keeps the bound exact for replacement characters.
    qsizetype n = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80)
            n += 1;
        else if (u < 0x800)
            n += 2;
        else if (QChar::isHighSurrogate(u))
            n += 4;
        else if (QChar::isLowSurrogate(u))
            n += 0;
        else
            n += 3;
    }
    return n;
}

// Whether every byte is below 0x80, eight at a time.
bool shellFramerAllAscii(const char *p, qsizetype n)
{
    constexpr uint64_t high = 0x8080808080808080ull;
    uint64_t acc = 0;
    qsizetype i = 0;
    for (; i + 32 <= n; i += 32) {
        uint64_t w[4];
        std::memcpy(w, p + i, sizeof w);
        acc |= w[0] | w[1] | w[2] | w[3];
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        acc |= w;
    }
    for (; i < n; ++i)
        acc |= uint8_t(p[i]);
    return (acc & high) == 0;
}

// Calls found(offset) for every line break in p[from, to), in order, until
// it returns false; answers whether every byte it looked at was ASCII.
// Sixteen bytes at a time where the processor has the instructions: shell
// output is mostly short lines, on which a search per line costs more in
// its setup than in its search.
template<typename Found>
bool shellFramerScanLineBreaks(const char *p, qsizetype from, qsizetype to, Found &&found)
{
    qsizetype i = from;
    unsigned high = 0;
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    __m128i seen = _mm_setzero_si128();
    for (; i + 16 <= to; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        seen = _mm_or_si128(seen, block);
        for (auto breaks = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(block, newline))); breaks;
             breaks &= breaks - 1)
            if (!found(i + std::countr_zero(breaks)))
                return false;
    }
    high = unsigned(_mm_movemask_epi8(seen));
#endif
    for (; i < to; ++i) {
        high |= uchar(p[i]) & 0x80u;
        if (p[i] == '\n' && !found(i))
            return false;
    }
    return high == 0;
}

// Copies n bytes from src to dst and calls found(offset + i) for every line
// break among them, in order, until it returns false; answers whether every
// byte it copied was ASCII. The same walk as shellFramerScanLineBreaks over
// the copy, but one pass: a read's bytes are then read once while still in
// the cache and written once, where a copy and a scan read them twice.
template<typename Found>
bool shellFramerCopyScanningLineBreaks(char *dst, const char *src, qsizetype n, qsizetype offset, Found &&found)
{
    qsizetype i = 0;
    unsigned high = 0;
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    __m128i seen = _mm_setzero_si128();
    for (; i + 32 <= n; i += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), a);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i + 16), b);
        seen = _mm_or_si128(seen, _mm_or_si128(a, b));
        auto breaks = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, newline)))
                      | unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(b, newline))) << 16;
        for (; breaks; breaks &= breaks - 1)
            if (!found(offset + i + std::countr_zero(breaks)))
                return false;
    }
    high = unsigned(_mm_movemask_epi8(seen));
#endif
    for (; i < n; ++i) {
        dst[i] = src[i];
        high |= uchar(src[i]) & 0x80u;
        if (src[i] == '\n' && !found(offset + i))
            return false;
    }
    return high == 0;
}

// Calls line(bytes, length) for every complete line of buffer, searching for
// newlines from scanFrom, and removes them. When line returns false the walk
// ends at once and the buffer is not touched again: an overflow has emptied it.
// Before the lines leave the buffer, taken(bytes, length) sees all of them at
// once (newlines included).
template<typename Line, typename Taken>
void shellFramerEachCompleteLine(QByteArray &buffer, qsizetype scanFrom, Line &&line, Taken &&taken)
{
    const char *base = buffer.constData();
    const qsizetype size = buffer.size();
    qsizetype lineStart = 0;
    qsizetype at = std::clamp<qsizetype>(scanFrom, 0, size);
    while (at < size) {
        const void *hit = std::memchr(base + at, '\n', size_t(size - at));
        if (!hit)
            break;
        const qsizetype nl = static_cast<const char *>(hit) - base;
        if (!line(base + lineStart, nl - lineStart))
            return;
        lineStart = nl + 1;
        at = lineStart;
    }
    if (lineStart > 0) {
        taken(base, lineStart);
        buffer.remove(0, lineStart);
    }
}

// The UTF-8 size of bytes once decoded and shown: their own size when they
// are ASCII, else counted on the decoded text (invalid bytes become U+FFFD).
qsizetype shellFramerShownSize(const char *bytes, qsizetype length)
{
    if (shellFramerAllAscii(bytes, length))
        return length;
    return shellFramerUtf8Size(QString::fromUtf8(bytes, length));
}

// Where to cut a partial line of more than cap bytes: at cap, or before
// the character that would be cut through there, so neither side shows it
// as replacement characters. Bytes that are no character are cut at cap.
qsizetype shellFramerCutLength(const char *bytes, qsizetype cap)
{
    // Only the byte after the cut tells that a character goes on past it.
    if ((uchar(bytes[cap]) & 0xC0) != 0x80)
        return cap;
    const qsizetype whole = utf8::wholeCharacters(QByteArrayView(bytes, cap)).size();
    return whole > 0 ? whole : cap;
}

// Batches given back up to this size are always kept for reuse; larger
// ones only while output floods in, which fills each batch past a quarter of
// this size. However full a large batch was: in a flood their sizes swing
// with how long the main thread took over the one before, and letting one
// go that was only partly filled meant growing the next one again from
// nothing, each time on fresh pages the system must first clear (clearing
// pages is a large share of the reader's time in a flood). A flood that ends
// leaves a small batch behind it, and that lets the large memory go.
constexpr qsizetype shellFramerSpareLimit = 1 << 20;
constexpr qsizetype shellFramerFloodSpareLimit = qsizetype(4) * ShellOutputFramer::queueBound;

bool shellFramerFlooding(qsizetype usedBytes)
{
    return usedBytes > shellFramerSpareLimit / 4;
}

} // namespace

QString ShellOutputBatch::text(qsizetype i) const
{
    const Entry &e = m_entries[size_t(i)];
    QString text = QString::fromUtf8(m_bytes.data() + e.start, e.length);
    if (e.cut)
        text += ShellOutputFramer::truncationMarker;
    return text;
}

QList<ShellOutputBatch::Item> ShellOutputBatch::toList() const
{
    QList<Item> items;
    items.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        items.append((*this)[i]);
    return items;
}

QList<QString> ShellOutputFramer::drainCompleteLines(QByteArray &buffer, qsizetype scanFrom)
{
    QList<QString> lines;
    shellFramerEachCompleteLine(buffer, scanFrom, [&](const char *bytes, qsizetype length) {
        lines.append(QString::fromUtf8(bytes, length));
        return true;
    }, [](const char *, qsizetype) {});
    return lines;
}

void ShellOutputFramer::tripOverflowLocked()
{
    m_overflowed = true;
    m_queued = ShellOutputBatch();
    m_spare = ShellOutputBatch();
    m_queuedBytes = 0;
    m_output = Stream();
    m_error = Stream();
}

void ShellOutputFramer::enqueueCutLocked(TerminalLineKind kind, const char *bytes, qsizetype length, quint64 epoch)
{
    if (m_overflowed)
        return;
    static const qsizetype markerSize = truncationMarker.toUtf8().size();
    const qsizetype size = shellFramerShownSize(bytes, length) + markerSize;
    if (m_queuedBytes + size > queueBound) {
        tripOverflowLocked();
        return;
    }
    const auto start = quint32(m_queued.m_bytes.size());
    m_queued.m_bytes.append(bytes, size_t(length));
    m_queued.m_entries.push_back({ start, quint32(length), quint32(size), kind, true });
    m_queuedBytes += size;
    m_queuedEpoch = std::min(m_queuedEpoch, epoch);
}

bool ShellOutputFramer::frame(const QByteArray &data, TerminalLineKind kind)
{
    std::lock_guard lock(m_mutex);
    if (m_overflowed)
        return false;
    Stream &s = stream(kind);
    if (s.buffer.isEmpty())
        s.bufferEpoch = m_epoch;
    // What of the new bytes is final: held-back bytes the redactor let go
    // join the buffer (they came before this read), then come the read's
    // own first bytes, looked at where they lie, not copied.
    const QByteArrayView fresh(data.constData(), s.redactor ? s.redactor->feed(data, s.buffer) : data.size());
    // The complete lines are the buffer and the new bytes up to the last
    // newline; the buffer holds no newline before s.scanned.
    qsizetype complete = 0;
    if (const void *nl = fresh.isEmpty() ? nullptr : ::memrchr(fresh.data(), '\n', size_t(fresh.size())))
        complete = s.buffer.size() + (static_cast<const char *>(nl) - fresh.data()) + 1;
    else if (s.scanned < s.buffer.size())
        if (const void *nl = ::memrchr(s.buffer.constData() + s.scanned, '\n', size_t(s.buffer.size() - s.scanned)))
            complete = (static_cast<const char *>(nl) - s.buffer.constData()) + 1;
    if (complete == 0) {
        s.buffer.append(fresh.data(), fresh.size());
    } else {
        // The complete lines are copied once, straight into the queue's
        // buffer, where each line is only an entry pointing into it; the
        // stream's buffer keeps only the partial rest. The new bytes are
        // searched for line breaks as they are copied.
        const qsizetype oldSize = s.buffer.size();
        const qsizetype fromBuffer = std::min(complete, oldSize);
        const qsizetype queuedAt = qsizetype(m_queued.m_bytes.size());
        char *base = m_queued.m_bytes.grow(size_t(complete));
        if (fromBuffer > 0)
            std::memcpy(base, s.buffer.constData(), size_t(fromBuffer));
        // Each line is first counted at its length, which its shown size
        // never falls below (an invalid sequence shows as a replacement
        // character of at least its own bytes), so a read that passes the
        // bound stops early; a line's shown size is its length when all the
        // bytes are ASCII, which the same pass learns.
        const qsizetype at = std::min(s.scanned, complete);
        const size_t firstEntry = m_queued.m_entries.size();
        qsizetype lineStart = 0;
        qsizetype counted = 0;
        bool overBound = false;
        const auto found = [&](qsizetype nl) {
            const qsizetype length = nl - lineStart;
            m_queued.m_entries.push_back(
                    { quint32(queuedAt + lineStart), quint32(length), quint32(length), kind, false });
            // An empty line still takes an entry: counted as nothing, a
            // flood of line breaks would wait without any bound.
            counted += std::max<qsizetype>(length, 1);
            lineStart = nl + 1;
            overBound = m_queuedBytes + counted > queueBound;
            return !overBound;
        };
        // No line break lies in the buffer before s.scanned (at <= fromBuffer).
        bool asciiLines = shellFramerAllAscii(base, at);
        if (at < fromBuffer)
            asciiLines = shellFramerScanLineBreaks(base, at, fromBuffer, found) && asciiLines;
        if (!overBound && complete > fromBuffer)
            asciiLines = shellFramerCopyScanningLineBreaks(base + fromBuffer, fresh.data(), complete - fromBuffer,
                                                           fromBuffer, found)
                         && asciiLines;
        if (!overBound && !asciiLines) {
            counted = 0;
            for (size_t e = firstEntry; e < m_queued.m_entries.size(); ++e) {
                ShellOutputBatch::Entry &entry = m_queued.m_entries[e];
                entry.utf8Size = quint32(shellFramerShownSize(m_queued.m_bytes.data() + entry.start, entry.length));
                counted += std::max<qsizetype>(entry.utf8Size, 1);
            }
            overBound = m_queuedBytes + counted > queueBound;
        }
        if (overBound) {
            tripOverflowLocked();
            return !std::exchange(m_deliveryScheduled, true);
        }
        m_queuedBytes += counted;
        m_queuedEpoch = std::min(m_queuedEpoch, s.bufferEpoch);
        // The partial rest goes into the stream's own buffer, whose memory
        // serves every read (one the reader still shares is left to it).
        if (complete >= oldSize) {
            const qsizetype restAt = complete - oldSize;
            if (s.buffer.isDetached()) {
                s.buffer.resize(0);
                s.buffer.append(fresh.data() + restAt, fresh.size() - restAt);
            } else {
                s.buffer = QByteArray(fresh.data() + restAt, fresh.size() - restAt);
            }
            s.bufferEpoch = m_epoch;
        } else {
            s.buffer.remove(0, complete);
            s.buffer.append(fresh.data(), fresh.size());
        }
    }
    while (s.buffer.size() > lineCap && !m_overflowed) {
        const qsizetype cut = shellFramerCutLength(s.buffer.constData(), lineCap);
        enqueueCutLocked(kind, s.buffer.constData(), cut, s.bufferEpoch);
        if (!m_overflowed)
            s.buffer.remove(0, cut);
    }
    if (!m_overflowed)
        s.scanned = s.buffer.size();
    if (!m_deliveryScheduled && (m_overflowed || !m_queued.isEmpty())) {
        m_deliveryScheduled = true;
        return true;
    }
    return false;
}

ShellOutputBatch ShellOutputFramer::takeDelivery()
{
    // Wakes a reader waiting for room once the lock is let go.
    struct Notify
    {
        std::condition_variable &roomFreed;
        ~Notify() { roomFreed.notify_all(); }
    } notify{ m_roomFreed };
    std::lock_guard lock(m_mutex);
    ShellOutputBatch taken = std::move(m_queued);
    if (m_queuedEpoch >= m_epoch)
        taken.m_redactedWith = m_snapshot;
    m_queuedEpoch = std::numeric_limits<quint64>::max();
    // A small batch ends a flood: the large memory kept for it goes.
    if (taken.usedBytes() <= shellFramerSpareLimit / 4 && m_spare.capacityBytes() > shellFramerSpareLimit)
        m_spare = ShellOutputBatch();
    m_queued = std::move(m_spare);
    m_queued.reset();
    m_spare = ShellOutputBatch();
    m_queuedBytes = 0;
    m_deliveryScheduled = false;
    return taken;
}

void ShellOutputFramer::recycle(ShellOutputBatch &&batch)
{
    const qsizetype capacity = batch.capacityBytes();
    if (capacity > shellFramerFloodSpareLimit
        || (capacity > shellFramerSpareLimit && !shellFramerFlooding(batch.usedBytes())))
        return;
    batch.reset();
    std::lock_guard lock(m_mutex);
    if (m_overflowed || m_spare.capacityBytes() >= batch.capacityBytes())
        return;
    m_spare = std::move(batch);
}

QByteArray ShellOutputFramer::takeRemainder(TerminalLineKind kind)
{
    std::lock_guard lock(m_mutex);
    Stream &s = stream(kind);
    QByteArray rest;
    rest.swap(s.buffer);
    s.scanned = 0;
    if (s.redactor)
        rest += s.redactor->finish();
    return rest;
}

bool ShellOutputFramer::outputOverflowed() const
{
    std::lock_guard lock(m_mutex);
    return m_overflowed;
}

bool ShellOutputFramer::waitForRoom(std::chrono::milliseconds within)
{
    // Half the bound leaves room for one more read however it is shown: a
    // read of 64 KiB, the partial line and held-back bytes before it, each
    // byte at most a replacement character or part of a secret's reference.
    std::unique_lock lock(m_mutex);
    return m_roomFreed.wait_for(lock, within, [this] {
        return m_overflowed || !m_deliveryScheduled || m_queuedBytes <= queueBound / 2;
    });
}

void ShellOutputFramer::setRedactSnapshot(const QList<NamedSecret> &secrets)
{
    std::lock_guard lock(m_mutex);
    if (secrets == m_snapshot)
        return;
    m_snapshot = secrets;
    for (Stream *s : { &m_output, &m_error }) {
        if (s->buffer.isEmpty())
            s->bufferEpoch = m_epoch;
        if (secrets.isEmpty()) {
            // Nothing to hide any more: what was held back is plain output.
            if (s->redactor)
                s->buffer += s->redactor->finish();
            s->redactor.reset();
        } else if (s->redactor) {
            s->redactor->setSecrets(secrets);
        } else {
            s->redactor.emplace(secrets);
        }
    }
    ++m_epoch;
}

QList<NamedSecret> ShellOutputFramer::redactSnapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_snapshot;
}

qsizetype ShellOutputFramer::bufferedBytes(TerminalLineKind kind) const
{
    std::lock_guard lock(m_mutex);
    const Stream &s = kind == TerminalLineKind::error ? m_error : m_output;
    return s.buffer.size() + (s.redactor ? s.redactor->heldSize() : 0);
}

} // namespace corvel
