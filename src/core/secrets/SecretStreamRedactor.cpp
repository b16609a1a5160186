#include "core/secrets/SecretStreamRedactor.h"

#include "core/secrets/SecretPatternScan.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace corvel {

// The prepared search over a stream's patterns: the one-pass scan, and each
// pattern's prefix function for the held-back tail.
struct StreamPatternSearch
{
    explicit StreamPatternSearch(const QList<QByteArray> &patterns) : bytes(patterns)
    {
        views.reserve(size_t(patterns.size()));
        failures.reserve(size_t(patterns.size()));
        for (const QByteArray &p : std::as_const(bytes)) {
            views.emplace_back(p.constData(), size_t(p.size()));
            longest = std::max(longest, p.size());
            std::vector<qsizetype> failure(size_t(p.size()), 0);
            for (qsizetype i = 1, k = 0; i < p.size(); ++i) {
                while (k > 0 && p[i] != p[k])
                    k = failure[size_t(k - 1)];
                if (p[i] == p[k])
                    ++k;
                failure[size_t(i)] = k;
            }
            failures.push_back(std::move(failure));
        }
        scan = std::make_unique<PatternScan<char>>(views);
    }

    bool anyIn(QByteArrayView data) const { return scan->anyIn(std::string_view(data.data(), size_t(data.size()))); }

    // How many bytes at the end of data could begin a value: the answer of
    // SecretReference::holdbackLength(), with the prefix functions built once.
    qsizetype holdback(QByteArrayView data) const
    {
        qsizetype most = 0;
        for (size_t p = 0; p < views.size(); ++p) {
            const std::string_view pattern = views[p];
            const std::vector<qsizetype> &failure = failures[p];
            const qsizetype m = qsizetype(pattern.size());
            const qsizetype examined = std::min(m, data.size());
            qsizetype state = 0;
            for (qsizetype i = data.size() - examined; i < data.size(); ++i) {
                if (state == m)
                    state = failure[size_t(m - 1)];
                while (state > 0 && data[i] != pattern[size_t(state)])
                    state = failure[size_t(state - 1)];
                if (data[i] == pattern[size_t(state)])
                    ++state;
            }
            most = std::max(most, state);
        }
        return most;
    }

    const QList<QByteArray> bytes;
    std::vector<std::string_view> views;
    std::vector<std::vector<qsizetype>> failures;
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
    if (m_patterns.isEmpty()) {
        m_held += chunk;
        QByteArray all;
        all.swap(m_held);
        return all;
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
        const qsizetype total = m_held.size() + chunk.size();
        const qsizetype cut = total - hold;
        QByteArray out;
        if (cut <= m_held.size()) {
            out = m_held.left(cut);
            m_held = m_held.mid(cut) + chunk;
        } else if (m_held.isEmpty() && cut == chunk.size()) {
            // The whole chunk is final: pass it on without a copy.
            out = chunk;
        } else {
            out.reserve(cut);
            out += m_held;
            out.append(chunk.constData(), cut - m_held.size());
            m_held = chunk.mid(cut - m_held.size());
        }
        return out;
    }
    m_held += chunk;
    const qsizetype cut = streamCutAroundValues(m_held, m_patterns, *search);
    const QByteArray ready = SecretReference::redactData(m_held.left(cut), m_secrets);
    m_held.remove(0, cut);
    return ready;
}

QByteArray SecretStreamRedactor::finish()
{
    const QByteArray rest = SecretReference::redactData(m_held, m_secrets);
    m_held.clear();
    return rest;
}

} // namespace corvel
