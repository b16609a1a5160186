#pragma once

#include <algorithm>
#include <bit>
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
 * With few patterns each is searched on its own (the C library's searches are
 * faster than any filter); with many, a bitmap of the patterns' first four
 * units filters the positions and only candidates are compared in full.
 */
template<typename Unit>
class PatternScan
{
public:
    explicit PatternScan(const std::vector<std::basic_string_view<Unit>> &patterns) : m_patterns(patterns)
    {
        if (m_patterns.size() <= directLimit)
            return;
        m_bitmap.assign(bitmapWords, 0);
        m_heads.reserve(m_patterns.size());
        for (size_t i = 0; i < m_patterns.size(); ++i) {
            const Window head = windowAt(m_patterns[i].data());
            m_heads.push_back({ head, i });
            const uint32_t h = hash(head);
            m_bitmap[h >> 6] |= uint64_t(1) << (h & 63);
        }
        std::sort(m_heads.begin(), m_heads.end());
    }

    bool anyIn(std::basic_string_view<Unit> text) const
    {
        if (m_patterns.size() <= directLimit) {
            for (const auto &p : m_patterns)
                if (findDirect(text, p))
                    return true;
            return false;
        }
        if (text.size() < 4)
            return false;
        const Unit *data = text.data();
        const size_t last = text.size() - 4;
        for (size_t i = 0; i <= last; ++i) {
            const Window w = windowAt(data + i);
            const uint32_t h = hash(w);
            if (!(m_bitmap[h >> 6] & (uint64_t(1) << (h & 63))))
                continue;
            auto it = std::lower_bound(m_heads.begin(), m_heads.end(), Head{ w, 0 });
            for (; it != m_heads.end() && it->window == w; ++it) {
                const auto &p = m_patterns[it->index];
                if (p.size() <= text.size() - i && std::memcmp(data + i, p.data(), p.size() * sizeof(Unit)) == 0)
                    return true;
            }
        }
        return false;
    }

private:
    static constexpr size_t directLimit = 4;
    static constexpr uint32_t bitmapBits = 16;
    static constexpr size_t bitmapWords = (size_t(1) << bitmapBits) / 64;
    using Window = std::conditional_t<sizeof(Unit) == 1, uint32_t, uint64_t>;

    struct Head
    {
        Window window;
        size_t index;
        friend bool operator<(const Head &a, const Head &b) { return a.window < b.window; }
    };

    static Window windowAt(const Unit *p)
    {
        Window w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }
    static uint32_t hash(Window w)
    {
        return uint32_t((uint64_t(w) * 0x9E3779B97F4A7C15ull) >> (64 - bitmapBits));
    }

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
    std::vector<uint64_t> m_bitmap;
    std::vector<Head> m_heads;
};

} // namespace corvel
