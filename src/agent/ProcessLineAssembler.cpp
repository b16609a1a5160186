/*
 * Joins each chunk to the unfinished rest of its stream and cuts the result at line breaks. Every
 * piece goes through clean(), which decodes it, has stripANSI() drop the escapes and then trims
 * it. What follows the last break waits in m_pending until the next feed() or a closing flush().
 * One mutex guards that map; clean() and stripANSI() keep no state.
 */
#include "agent/ProcessLineAssembler.h"

namespace corvel {

QStringList ProcessLineAssembler::feed(const QByteArray &chunk, bool isStdout)
{
    std::lock_guard g(m_lock);
    // Decoding waits for the line's end, so a UTF-8 character or an escape sequence split between
    // two chunks is whole again here.
    QByteArray buffer = m_pending[isStdout] + chunk;
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < buffer.size(); ++i) {
        if (buffer[i] != '\r' && buffer[i] != '\n')
            continue;
        // CR LF cuts twice, but clean() returns nothing for the empty piece between: "a\r\nb\n"
        // gives just a and b.
        if (auto line = clean(buffer.mid(start, i - start)))
            lines.append(*line);
        start = i + 1;
    }
    QByteArray rest = buffer.mid(start);
    // The oldest bytes go first, so the cut may fall inside a character or an escape sequence.
    if (rest.size() > kPendingLimit)
        rest = rest.right(kPendingLimit);
    m_pending[isStdout] = rest;
    return lines;
}

QStringList ProcessLineAssembler::flush()
{
    std::lock_guard g(m_lock);
    QStringList lines;
    for (bool isStdout : { true, false }) {
        const auto it = m_pending.find(isStdout);
        if (it == m_pending.end())
            continue;
        if (auto line = clean(it->second))
            lines.append(*line);
    }
    m_pending.clear();
    return lines;
}

std::optional<QString> ProcessLineAssembler::clean(const QByteArray &bytes)
{
    const QString text = stripANSI(QString::fromUtf8(bytes));
    qsizetype start = 0, end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    if (start == end)
        return std::nullopt;
    return text.mid(start, end - start);
}

QString ProcessLineAssembler::stripANSI(const QString &text)
{
    constexpr char32_t esc = 0x1B;
    if (!text.contains(QChar(esc)))
        return text;
    const QList<uint> scalars = text.toUcs4();
    QList<uint> out;
    out.reserve(scalars.size());
    for (qsizetype i = 0; i < scalars.size(); ++i) {
        if (scalars[i] != esc) {
            out.append(scalars[i]);
            continue;
        }
        if (i + 1 >= scalars.size())
            break;
        const uint next = scalars[i + 1];
        if (next == '(' || next == ')') {
            i += 2; // ESC, the selector and the character set named after it
        } else if (next == '[') {
            qsizetype j = i + 2;
            // For ESC [ 3 1 m, j passes 3 and 1 (0x33, 0x31) and stops at m (0x6D).
            while (j < scalars.size() && !(scalars[j] >= 0x40 && scalars[j] <= 0x7E))
                ++j;
            i = j; // through the final character, or to the end when there is none
        } else {
            i += 1;
        }
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(out.constData()), out.size());
}

} // namespace corvel
