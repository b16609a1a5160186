#include "agent/MSPFrame.h"

#include <cstring>
#include <utility>

namespace corvel {

MSPFrameDecoder::DecodeError::DecodeError(Kind kind, qint64 bytes) : m_kind(kind), m_bytes(bytes) { }

QString MSPFrameDecoder::DecodeError::caseText() const
{
    const char *name = "frameTooLarge";
    switch (m_kind) {
    case Kind::frameTooLarge: break;
    case Kind::lineOverrunWithoutTerminator: name = "lineOverrunWithoutTerminator"; break;
    case Kind::invalidUTF8: name = "invalidUTF8"; break;
    }
    return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(m_bytes);
}

void MSPFrameDecoder::takeLine(QByteArrayView line, FeedResult &result) const
{
    // One CR right before the LF belongs to the terminator; any other CR is data.
    if (!line.isEmpty() && line.back() == '\r')
        line.chop(1);
    if (line.isEmpty())
        return;
    if (line.size() > m_limit) {
        result.errors.append(DecodeError::frameTooLarge(line.size()));
        return;
    }
    result.frames.append(line.toByteArray());
}

MSPFrameDecoder::FeedResult MSPFrameDecoder::feed(QByteArrayView data)
{
    FeedResult result;
    const char *p = data.data();
    const qsizetype n = data.size();
    qsizetype pos = 0;

    if (m_discardingOverrun) {
        // While discarding, the buffer is always empty: drop up to the next LF.
        const void *lf = n > 0 ? std::memchr(p, '\n', size_t(n)) : nullptr;
        if (!lf) {
            m_buffer.clear();
            return result;
        }
        pos = static_cast<const char *>(lf) - p + 1;
        m_discardingOverrun = false;
    }

    if (!m_buffer.isEmpty() && pos < n) {
        // The buffered bytes were searched before; only the new ones are.
        const void *lf = std::memchr(p + pos, '\n', size_t(n - pos));
        if (!lf) {
            m_buffer.append(p + pos, n - pos);
            pos = n;
        } else {
            const qsizetype end = static_cast<const char *>(lf) - p;
            m_buffer.append(p + pos, end - pos);
            // The completed line leaves with the buffer's storage: no copy,
            // and nothing stays shared with the decoder.
            QByteArray line = std::exchange(m_buffer, QByteArray());
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.size() > m_limit)
                result.errors.append(DecodeError::frameTooLarge(line.size()));
            else if (!line.isEmpty())
                result.frames.append(std::move(line));
            pos = end + 1;
        }
    }

    if (m_buffer.isEmpty()) {
        // Lines are cut straight from the caller's bytes; only an unterminated
        // tail is copied into the buffer.
        while (pos < n) {
            const void *lf = std::memchr(p + pos, '\n', size_t(n - pos));
            if (!lf)
                break;
            const qsizetype end = static_cast<const char *>(lf) - p;
            takeLine(QByteArrayView(p + pos, end - pos), result);
            pos = end + 1;
        }
        if (pos < n)
            m_buffer.append(p + pos, n - pos);
    }

    // A tail of limit + 1 bytes may still be a full-size frame waiting for its
    // CR LF; anything longer can never become an acceptable frame.
    if (m_buffer.size() > m_limit + 1) {
        result.errors.append(DecodeError::lineOverrunWithoutTerminator(m_buffer.size()));
        m_buffer.clear();
        m_buffer.squeeze();
        m_discardingOverrun = true;
    }
    return result;
}

void MSPFrameDecoder::reset()
{
    m_buffer.clear();
    m_discardingOverrun = false;
}

namespace utf8 {

bool isValid(QByteArrayView bytes)
{
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time: the common case of protocol text.
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0)
                lo = 0xA0; // overlong
            else if (c == 0xED)
                hi = 0x9F; // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        if (i + extra >= n)
            return false; // truncated sequence
        if (s[i + 1] < lo || s[i + 1] > hi)
            return false;
        for (int k = 2; k <= extra; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF)
                return false;
        i += extra + 1;
    }
    return true;
}

} // namespace utf8

Json MSPFrameDecoder::decodeJSON(QByteArrayView frame)
{
    if (frame.size() > maxFrameBytes)
        throw DecodeError::frameTooLarge(frame.size());
    if (!utf8::isValid(frame))
        throw DecodeError::invalidUTF8(frame.size());
    Json value;
    try {
        value = Json::parse(frame.begin(), frame.end());
    } catch (const nlohmann::json::exception &e) {
        throw FrameJSONError::malformed(QString::fromUtf8(e.what()));
    }
    if (!value.is_object() && !value.is_array())
        throw FrameJSONError::malformed(QStringLiteral("top-level value is neither an object nor an array"));
    return value;
}

QByteArray MSPFrameDecoder::encode(const Json &message)
{
    QByteArray out = json::encodeBytes(message);
    // Compact output escapes every control character inside strings, so a
    // line feed here would be a writer fault, not a message's.
    Q_ASSERT(!out.contains('\n'));
    out.append('\n');
    return out;
}

} // namespace corvel
