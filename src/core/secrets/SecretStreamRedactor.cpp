#include "core/secrets/SecretStreamRedactor.h"

#include "core/secrets/SecretPatternScan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace corvel {

// The prepared search over a stream's patterns: the one-pass scan, and the
// patterns sorted with a table of their first bytes for the held-back tail.
struct StreamPatternSearch
{
    explicit StreamPatternSearch(const QList<QByteArray> &patterns) : bytes(patterns)
    {
        views.reserve(size_t(patterns.size()));
        for (const QByteArray &p : std::as_const(bytes)) {
            views.emplace_back(p.constData(), size_t(p.size()));
            longest = std::max(longest, p.size());
            firstBytes[uchar(p.front())] = true;
        }
        sorted = views;
        std::sort(sorted.begin(), sorted.end());
        scan = std::make_unique<PatternScan<char>>(views);
    }

    bool anyIn(QByteArrayView data) const { return scan->anyIn(std::string_view(data.data(), size_t(data.size()))); }

    // How many bytes at the end of data could begin a value: the answer of
    // SecretReference::holdbackLength(), the longest end of data that is the
    // start of some pattern (or a whole one). Every read asks this of its
    // last bytes, so the ends are tried longest first and only where a
    // pattern's first byte stands, each with one search of the sorted
    // patterns (those starting with a given end follow right after it),
    // instead of matching every pattern against the tail.
    qsizetype holdback(QByteArrayView data) const
    {
        const qsizetype n = data.size();
        for (qsizetype i = n - std::min(longest, n); i < n; ++i) {
            if (!firstBytes[uchar(data[i])])
                continue;
            const std::string_view end(data.data() + i, size_t(n - i));
            const auto it = std::lower_bound(sorted.begin(), sorted.end(), end);
            if (it != sorted.end() && it->starts_with(end))
                return n - i;
        }
        return 0;
    }

    const QList<QByteArray> bytes;
    std::vector<std::string_view> views;
    std::vector<std::string_view> sorted;
    std::array<bool, 256> firstBytes{};
    qsizetype longest = 0;
    std::unique_ptr<PatternScan<char>> scan;
};


SecretStreamRedactor::SecretStreamRedactor(QList<NamedSecret> secrets)
{
    setSecrets(std::move(secrets));
}

void SecretStreamRedactor::setSecrets(QList<NamedSecret> secrets)
{
    m_secrets = std::move(secrets);
    m_patterns.clear();
    // The byte patterns redactData() searches: every usable value and line.
    for (const NamedSecret &s : SecretReference::usableSecrets(m_secrets))
        m_patterns.append(s.value.toUtf8());
    // Prepared once per list: every read of the stream searches with it.
    m_search = m_patterns.isEmpty() ? nullptr : std::make_shared<const StreamPatternSearch>(m_patterns);
}

namespace {

// Where to cut held bytes in which some value occurs: before everything that
// could begin a value, and never through a value found whole.
qsizetype streamCutAroundValues(const QByteArray &held, const QList<QByteArray> &patterns,
                                const StreamPatternSearch &search)
{
    const qsizetype n = held.size();
    qsizetype cut = n - search.holdback(held);
    // Never cut through a value found whole: move the cut to its start.
    for (bool moved = true; moved && cut > 0;) {
        moved = false;
        for (const QByteArray &p : patterns) {
            const qsizetype from = std::max<qsizetype>(0, cut - p.size() + 1);
            const char *base = held.constData();
            for (qsizetype at = from; at < cut;) {
                const void *hit = memmem(base + at, size_t(std::min(n, cut + p.size() - 1) - at), p.constData(),
                                         size_t(p.size()));
                if (!hit)
                    break;
                const qsizetype start = static_cast<const char *>(hit) - base;
                if (start < cut && start + p.size() > cut) {
                    cut = start;
                    moved = true;
                    break;
                }
                at = start + 1;
            }
        }
    }
    return cut;
}

} // namespace

QByteArray SecretStreamRedactor::feed(const QByteArray &chunk)
{
    QByteArray out;
    const qsizetype fromChunk = feed(chunk, out);
    // The whole chunk is final: pass it on without a copy.
    if (out.isEmpty() && fromChunk == chunk.size())
        return chunk;
    out.append(chunk.constData(), fromChunk);
    return out;
}

qsizetype SecretStreamRedactor::feed(const QByteArray &chunk, QByteArray &before)
{
    if (m_patterns.isEmpty()) {
        before += m_held;
        m_held.clear();
        return chunk.size();
    }
    const std::shared_ptr<const StreamPatternSearch> search = m_search;
    // A value in held + chunk lies in the chunk, or starts in the held bytes
    // and ends within the chunk's first (longest - 1) bytes.
    const QByteArray seam = m_held.isEmpty() ? QByteArray() : m_held + chunk.left(search->longest - 1);
    const bool found = (!seam.isEmpty() && search->anyIn(seam)) || search->anyIn(chunk);
    if (!found) {
        // Nothing to replace, so no value crosses the cut: emit all but what
        // could begin a value.
        qsizetype hold = 0;
        if (chunk.size() >= search->longest) {
            hold = search->holdback(chunk);
        } else {
            const QByteArray joined = m_held + chunk;
            hold = search->holdback(QByteArrayView(joined).last(std::min(joined.size(), search->longest)));
        }
        const qsizetype cut = m_held.size() + chunk.size() - hold;
        if (cut <= m_held.size()) {
            before.append(m_held.constData(), cut);
            m_held = m_held.mid(cut) + chunk;
            return 0;
        }
        const qsizetype fromChunk = cut - m_held.size();
        before += m_held;
        m_held = chunk.mid(fromChunk);
        return fromChunk;
    }
    m_held += chunk;
    const qsizetype cut = streamCutAroundValues(m_held, m_patterns, *search);
    before += SecretReference::redactData(m_held.left(cut), m_secrets);
    m_held.remove(0, cut);
    return 0;
}

QByteArray SecretStreamRedactor::finish()
{
    const QByteArray rest = SecretReference::redactData(m_held, m_secrets);
    m_held.clear();
    return rest;
}

} // namespace corvel
