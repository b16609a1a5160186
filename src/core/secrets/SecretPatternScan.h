#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace corvel {

/**
 * Answers "does any of these patterns occur?" in one pass over the text, so
 * that redaction of output holding no secret costs about one scan rather than
 * one scan per secret.
 *
 * Every pattern must be at least four units long (a secret value of four
 * user-perceived characters has at least four bytes and four UTF-16 units).
 * With few patterns and a long text each pattern is searched on its own (the C
 * library's searches are faster than any filter, but each call costs a setup
 * that a short text does not repay). Otherwise the text is only sampled: every
 * occurrence of a pattern covers one word-sized window at a multiple of the
 * stride, and a table of each pattern's windows at the offsets such a sample
 * can fall on names the candidates, which are then compared in full. Long
 * values (tokens, keys) are thus found by looking at a small fraction of the
 * positions, and a value's first units shared with ordinary text ("tok_",
 * "sk-") do not make every pattern a candidate.
 *
 * The table holds stride windows per pattern and the scan takes one sample
 * per stride units, so a search made for one text of known length picks the
 * stride that balances the two: with many values and a short text, building
 * the table for the longest stride would cost more than the search it saves.
 * A search kept for many texts uses the longest stride the shortest pattern
 * allows, (shortest pattern - window + 1).
 */
template<typename Unit>
class PatternScan
{
public:
    // For any number of texts.
    explicit PatternScan(const std::vector<std::basic_string_view<Unit>> &patterns) : PatternScan(patterns, SIZE_MAX) { }

    // For texts of about textLength units.
    PatternScan(const std::vector<std::basic_string_view<Unit>> &patterns, size_t textLength) : m_patterns(patterns)
    {
        if (m_patterns.empty())
            return;
        size_t shortest = m_patterns.front().size();
        for (const auto &p : m_patterns)
            shortest = std::min(shortest, p.size());
        m_shortest = shortest;
        m_window = std::min(shortest, unitsPerWord);
        m_stride = strideFor(shortest - m_window + 1, m_patterns.size(), textLength);
        const size_t entries = m_patterns.size() * m_stride;
        const size_t bits = std::clamp<size_t>(std::bit_ceil(entries * 16), size_t(1) << 12, size_t(1) << 22);
        m_shift = unsigned(64 - std::countr_zero(bits));
        m_bitmap.assign(bits / 64, 0);
        // The windows grouped by the high bits of their hash, about one per
        // group: counted, then placed, so the table costs two passes and no sort.
        m_bucketStart.assign(bits / bitsPerBucket + 1, 0);
        for (size_t i = 0; i < m_patterns.size(); ++i) {
            for (size_t o = 0; o < m_stride; ++o) {
                const uint64_t h = hash(windowAt(m_patterns[i].data() + o));
                m_bitmap[h >> 6] |= uint64_t(1) << (h & 63);
                ++m_bucketStart[h / bitsPerBucket + 1];
            }
        }
        for (size_t b = 1; b < m_bucketStart.size(); ++b)
            m_bucketStart[b] += m_bucketStart[b - 1];
        std::vector<uint32_t> next(m_bucketStart.begin(), m_bucketStart.end() - 1);
        m_heads.resize(entries);
        for (size_t i = 0; i < m_patterns.size(); ++i) {
            for (size_t o = 0; o < m_stride; ++o) {
                const uint64_t w = windowAt(m_patterns[i].data() + o);
                m_heads[next[hash(w) / bitsPerBucket]++] = Head{ w, uint32_t(i), uint32_t(o) };
            }
        }
    }

    bool anyIn(std::basic_string_view<Unit> text) const
    {
        if (m_patterns.empty())
            return false;
        if (m_patterns.size() <= directLimit && text.size() >= directMinimumText) {
            for (const auto &p : m_patterns)
                if (findDirect(text, p))
                    return true;
            return false;
        }
        const size_t n = text.size();
        if (n < m_shortest)
            return false;
        const Unit *data = text.data();
        // A sample at k reads units k .. k + window - 1; an occurrence that
        // ends by n has its sample there.
        for (size_t k = 0; k + m_window <= n; k += m_stride) {
            const uint64_t w = windowAt(data + k);
            const uint64_t h = hash(w);
            if (!(m_bitmap[h >> 6] & (uint64_t(1) << (h & 63))))
                continue;
            const size_t bucket = h / bitsPerBucket;
            for (uint32_t e = m_bucketStart[bucket]; e < m_bucketStart[bucket + 1]; ++e) {
                const Head &head = m_heads[e];
                if (head.window != w || head.offset > k)
                    continue;
                const size_t start = k - head.offset;
                const auto &p = m_patterns[head.index];
                if (p.size() <= n - start && std::memcmp(data + start, p.data(), p.size() * sizeof(Unit)) == 0)
                    return true;
            }
        }
        return false;
    }

    // Units between two samples; for tests.
    size_t stride() const { return m_stride; }

private:
    static constexpr size_t directLimit = 4;
    static constexpr size_t directMinimumText = 1024;
    static constexpr size_t unitsPerWord = sizeof(uint64_t) / sizeof(Unit);
    static constexpr size_t bitsPerBucket = 16;

    struct Head
    {
        uint64_t window;
        uint32_t index;
        uint32_t offset;
    };

    // A table entry costs about two samples (it is hashed twice and placed),
    // so patterns * stride * 2 + textLength / stride is least near
    // sqrt(textLength / (2 * patterns)).
    static size_t strideFor(size_t longest, size_t patterns, size_t textLength)
    {
        if (textLength == SIZE_MAX)
            return longest;
        const double best = std::sqrt(double(textLength) / (2.0 * double(patterns)));
        return std::clamp<size_t>(size_t(best + 0.5), 1, longest);
    }

    uint64_t windowAt(const Unit *p) const
    {
        uint64_t w = 0;
        if (m_window == unitsPerWord)
            std::memcpy(&w, p, sizeof w);
        else
            std::memcpy(&w, p, m_window * sizeof(Unit));
        return w;
    }
    uint64_t hash(uint64_t w) const { return (w * 0x9E3779B97F4A7C15ull) >> m_shift; }

    static bool findDirect(std::basic_string_view<Unit> text, std::basic_string_view<Unit> p)
    {
        if constexpr (sizeof(Unit) == 1) {
            return memmem(text.data(), text.size(), p.data(), p.size()) != nullptr;
        } else {
            // The C library's byte search skips ahead by about the pattern's
            // length, where a unit-by-unit find stops at every first unit. A
            // hit that starts inside a unit is no match: search on after it.
            const char *base = reinterpret_cast<const char *>(text.data());
            const size_t size = text.size() * sizeof(Unit);
            const size_t length = p.size() * sizeof(Unit);
            size_t from = 0;
            while (from + length <= size) {
                const void *hit = memmem(base + from, size - from, p.data(), length);
                if (!hit)
                    return false;
                const size_t at = size_t(static_cast<const char *>(hit) - base);
                if (at % sizeof(Unit) == 0)
                    return true;
                from = at + 1;
            }
            return false;
        }
    }

    const std::vector<std::basic_string_view<Unit>> &m_patterns;
    size_t m_shortest = 0;
    size_t m_window = unitsPerWord;
    size_t m_stride = 1;
    unsigned m_shift = 48;
    std::vector<uint64_t> m_bitmap;
    std::vector<uint32_t> m_bucketStart;
    std::vector<Head> m_heads;
};

} // namespace corvel
