#include "core/secrets/SecretReference.h"

#include "core/secrets/SecretPatternScan.h"
#include "core/secrets/SecretTextRedactor.h"
#include "core/util/Text.h"

#include <QtCore/QTextBoundaryFinder>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvel {

namespace {

bool isNameUnit(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
}

// Whether a grapheme boundary follows the ASCII unit at i. Two ASCII units
// always have one between them except CR LF; a following non-ASCII unit may
// be a combining mark that joins the ASCII character.
bool boundaryAfterAscii(QStringView s, qsizetype i)
{
    if (i + 1 >= s.size())
        return true;
    const char16_t next = s[i + 1].unicode();
    if (next < 0x80)
        return !(s[i] == u'\r' && next == u'\n');
    if (next < 0x300)
        return true;
    const QString slice = s.mid(i, std::min<qsizetype>(4, s.size() - i)).toString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, slice);
    finder.setPosition(1);
    return finder.isAtBoundary();
}

// User-perceived length without ICU for the common ASCII case.
qsizetype graphemeLength(const QString &s)
{
    qsizetype crlf = 0;
    const char16_t *p = reinterpret_cast<const char16_t *>(s.utf16());
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] >= 0x80)
            return text::graphemeCount(s);
        if (p[i] == u'\r' && i + 1 < n && p[i + 1] == u'\n')
            ++crlf;
    }
    return n - crlf;
}

bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

// The lines of a multi-line value that are long enough to stand alone.
QStringList qualifyingLines(const QString &value)
{
    QStringList out;
    qsizetype start = 0;
    bool split = false;
    for (qsizetype i = 0; i <= value.size(); ++i) {
        if (i < value.size() && !isLineBreak(value[i].unicode()))
            continue;
        if (i < value.size())
            split = true;
        const QString piece = value.mid(start, i - start);
        if (split && piece != value && graphemeLength(piece) >= SecretReference::minimumValueLength)
            out.append(piece);
        start = i + 1;
    }
    return split ? out : QStringList();
}

bool hasUnitAtLeast(QStringView s, char16_t floor)
{
    const char16_t *p = reinterpret_cast<const char16_t *>(s.utf16());
    // Branch-free OR of the high bits, four units a word, so the common
    // ASCII case costs a fraction of a step per unit.
    const char16_t mask = char16_t(~(floor - 1)) & 0xFF00;
    const uint64_t wideMask = uint64_t(mask) * 0x0001000100010001ull;
    uint64_t wide = 0;
    qsizetype i = 0;
    for (; i + 4 <= s.size(); i += 4) {
        uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        wide |= w;
    }
    char16_t acc = 0;
    for (; i < s.size(); ++i)
        acc |= char16_t(p[i] & mask);
    if (!acc && !(wide & wideMask))
        return false;
    for (qsizetype j = 0; j < s.size(); ++j)
        if (p[j] >= floor)
            return true;
    return false;
}

// Below U+0300 every character is already in its composed canonical form.
constexpr char16_t firstDecomposable = 0x0300;

struct BytePattern
{
    QByteArray bytes;
    QByteArray reference;
};

std::vector<BytePattern> bytePatterns(const QList<NamedSecret> &secrets)
{
    std::vector<BytePattern> out;
    for (const NamedSecret &s : secrets) {
        if (s.value.size() < SecretReference::minimumValueLength || graphemeLength(s.value) < SecretReference::minimumValueLength)
            continue;
        const QByteArray reference = SecretReference::reference(s.name).toUtf8();
        out.push_back({ s.value.toUtf8(), reference });
        for (const QString &line : qualifyingLines(s.value))
            out.push_back({ line.toUtf8(), reference });
    }
    std::stable_sort(out.begin(), out.end(), [](const BytePattern &a, const BytePattern &b) {
        if (a.bytes.size() != b.bytes.size())
            return a.bytes.size() > b.bytes.size();
        return std::lexicographical_compare(a.reference.begin(), a.reference.end(), b.reference.begin(),
                                            b.reference.end(), [](char x, char y) { return uchar(x) < uchar(y); });
    });
    return out;
}

// The encoded patterns of a list of secrets in one buffer, unordered: enough
// to learn whether any occurs, which is all that output holding no secret
// needs. The order and the references matter only once something matched.
struct Needles
{
    enum class Encoding { Utf8, Latin1 };

    std::string bytes;
    std::vector<std::string_view> views;

    Needles(const QList<NamedSecret> &secrets, Encoding encoding)
    {
        std::vector<std::pair<size_t, size_t>> spans;
        spans.reserve(size_t(secrets.size()));
        const auto add = [&](QByteArrayView encoded) {
            spans.emplace_back(bytes.size(), size_t(encoded.size()));
            bytes.append(encoded.data(), size_t(encoded.size()));
        };
        // A piece with a unit from U+0100 on has no Latin-1 spelling, so no
        // Latin-1 text holds it.
        const auto addPiece = [&](const QString &piece) {
            if (encoding == Encoding::Utf8)
                add(piece.toUtf8());
            else if (!hasUnitAtLeast(piece, 0x100))
                add(piece.toLatin1());
        };
        for (const NamedSecret &s : secrets) {
            const qsizetype n = s.value.size();
            if (n < SecretReference::minimumValueLength)
                continue;
            // The common value, ASCII on one line, is its own bytes in either
            // encoding and a pattern of its own alone.
            const char16_t *p = reinterpret_cast<const char16_t *>(s.value.utf16());
            const size_t from = bytes.size();
            bytes.resize(from + size_t(n));
            bool plain = true;
            for (qsizetype i = 0; i < n && plain; ++i) {
                plain = p[i] < 0x80 && !isLineBreak(p[i]);
                bytes[from + size_t(i)] = char(p[i]);
            }
            if (plain) {
                spans.emplace_back(from, size_t(n));
                continue;
            }
            bytes.resize(from);
            if (graphemeLength(s.value) < SecretReference::minimumValueLength)
                continue;
            addPiece(s.value);
            for (const QString &line : qualifyingLines(s.value))
                addPiece(line);
        }
        views.reserve(spans.size());
        for (const auto &[at, length] : spans)
            views.emplace_back(bytes.data() + at, length);
    }

    bool anyIn(std::string_view text) const { return PatternScan<char>(views, text.size()).anyIn(text); }
};

// Replaces every occurrence left to right, resuming after each inserted
// reference; false when there was none.
bool replaceAllBytes(QByteArray &data, const QByteArray &pattern, const QByteArray &replacement)
{
    const char *base = data.constData();
    const qsizetype n = data.size();
    const void *hit = memmem(base, size_t(n), pattern.constData(), size_t(pattern.size()));
    if (!hit)
        return false;
    QByteArray out;
    out.reserve(n);
    qsizetype from = 0;
    while (hit) {
        const qsizetype at = static_cast<const char *>(hit) - base;
        out.append(base + from, at - from);
        out.append(replacement);
        from = at + pattern.size();
        hit = from <= n - pattern.size()
                ? memmem(base + from, size_t(n - from), pattern.constData(), size_t(pattern.size()))
                : nullptr;
    }
    out.append(base + from, n - from);
    data = std::move(out);
    return true;
}

} // namespace

// --- Names and references -----------------------------------------------------

bool SecretName::isNameCharacter(QStringView grapheme)
{
    return grapheme.size() == 1 && isNameUnit(grapheme[0].unicode());
}

bool SecretName::isValid(const QString &name)
{
    // A non-ASCII unit fails on its own, so units stand for characters here.
    if (name.isEmpty() || name.size() > maximumLength)
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) { return isNameUnit(c.unicode()); });
}

QString SecretReference::reference(const QString &name)
{
    return QString::fromUtf16(scheme) + name;
}

std::optional<SecretReference> SecretReference::parse(const QString &text)
{
    if (!text.startsWith(QStringView(scheme)))
        return std::nullopt;
    const QString rest = text.mid(schemeLength);
    if (!SecretName::isValid(rest))
        return std::nullopt;
    return SecretReference{ rest };
}

namespace secretscan {

// The name run that starts at from, or an empty one; ends before a name
// character that a combining mark turns into another character.
qsizetype nameRunLength(QStringView s, qsizetype from)
{
    qsizetype i = from;
    while (i < s.size() && isNameUnit(s[i].unicode()) && boundaryAfterAscii(s, i))
        ++i;
    return i - from;
}

} // namespace secretscan

QList<SecretReference> SecretReference::scan(const QString &text)
{
    QList<SecretReference> out;
    const QStringView view(text);
    qsizetype from = 0;
    while (true) {
        const qsizetype at = view.indexOf(QStringView(scheme), from);
        if (at < 0)
            break;
        from = at + schemeLength;
        if (!boundaryAfterAscii(view, from - 1))
            continue;
        const qsizetype length = secretscan::nameRunLength(view, from);
        if (length > 0)
            out.append(SecretReference{ text.mid(from, length) });
    }
    return out;
}

// --- Text redaction -----------------------------------------------------------

QList<NamedSecret> SecretReference::usableSecrets(const QList<NamedSecret> &secrets)
{
    QList<std::pair<qsizetype, NamedSecret>> sized;
    for (const NamedSecret &s : secrets) {
        // Cheap rejection first: fewer code units can never make enough characters.
        if (s.value.size() < minimumValueLength)
            continue;
        const qsizetype length = graphemeLength(s.value);
        if (length < minimumValueLength)
            continue;
        sized.append({ length, s });
        for (const QString &line : qualifyingLines(s.value))
            sized.append({ graphemeLength(line), NamedSecret{ s.name, line } });
    }
    std::stable_sort(sized.begin(), sized.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QList<NamedSecret> out;
    out.reserve(sized.size());
    for (auto &[length, s] : sized)
        out.append(std::move(s));
    return out;
}

namespace {

bool anyPatternIn(QStringView text, const QList<NamedSecret> &usable)
{
    std::vector<std::u16string_view> patterns;
    patterns.reserve(size_t(usable.size()));
    for (const NamedSecret &s : usable)
        patterns.emplace_back(reinterpret_cast<const char16_t *>(s.value.utf16()), size_t(s.value.size()));
    const std::u16string_view haystack(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size()));
    return PatternScan<char16_t>(patterns).anyIn(haystack);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Thirty-two units a step where the processor can; the caller finishes the rest.
__attribute__((target("avx2"))) bool narrowLatin1Wide(const char16_t *p, size_t n, char *dst, size_t &done)
{
    __m256i high = _mm256_setzero_si256();
    const __m256i highMask = _mm256_set1_epi16(short(0xFF00));
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 16));
        high = _mm256_or_si256(high, _mm256_and_si256(_mm256_or_si256(a, b), highMask));
        // packus works per 128-bit lane; the permute puts the halves in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i), packed);
    }
    done = i;
    return _mm256_testz_si256(high, high);
}

bool hasWideVectors()
{
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}
#endif

// The text's units as bytes, when every one is below U+0100. Such a text is
// already composed (nothing below U+0300 composes), so a search of its bytes
// answers for it. One pass both checks and narrows.
bool narrowToLatin1(QStringView text, char *dst)
{
    const char16_t *p = reinterpret_cast<const char16_t *>(text.utf16());
    const size_t n = size_t(text.size());
    size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (hasWideVectors() && !narrowLatin1Wide(p, n, dst, i))
        return false;
#endif
#if defined(__SSE2__)
    __m128i high = _mm_setzero_si128();
    const __m128i highMask = _mm_set1_epi16(short(0xFF00));
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 8));
        high = _mm_or_si128(high, _mm_and_si128(_mm_or_si128(a, b), highMask));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_packus_epi16(a, b));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(high, _mm_setzero_si128())) != 0xFFFF)
        return false;
#endif
    char16_t rest = 0;
    for (; i < n; ++i) {
        rest |= p[i];
        dst[i] = char(p[i]);
    }
    return rest < 0x100;
}

// Whether any usable value occurs in the text, searched as bytes; none when
// the byte search cannot answer (a unit at or above U+0100 in the text, or
// one at or above U+0300 in a value, which composition could match).
std::optional<bool> anyPatternInLatin1(QStringView text, const QList<NamedSecret> &usable)
{
    if (std::any_of(usable.begin(), usable.end(),
                    [](const NamedSecret &s) { return hasUnitAtLeast(s.value, firstDecomposable); }))
        return std::nullopt;
    // Uninitialised on purpose: every byte is written before it is read.
    const std::unique_ptr<char[]> narrow(new char[size_t(text.size())]);
    if (!narrowToLatin1(text, narrow.get()))
        return std::nullopt;
    std::vector<QByteArray> bytes;
    bytes.reserve(size_t(usable.size()));
    for (const NamedSecret &s : usable)
        // A value with a unit from U+0100 on cannot occur in such a text.
        if (!hasUnitAtLeast(s.value, 0x100))
            bytes.push_back(s.value.toLatin1());
    std::vector<std::string_view> patterns;
    patterns.reserve(bytes.size());
    for (const QByteArray &b : bytes)
        patterns.emplace_back(b.constData(), size_t(b.size()));
    return PatternScan<char>(patterns).anyIn(std::string_view(narrow.get(), size_t(text.size())));
}

// The quick answer for a few secrets, before any pattern list is built:
// whether a value occurs in the bytes, each value searched on its own. Values
// shorter than the minimum are never patterns. None when some value needs
// the full list: a unit at or above limit (not one byte per unit), a line
// break (its lines are patterns too) or more values than a direct search
// serves well.
std::optional<bool> fewPlainValuesIn(std::string_view bytes, const QList<NamedSecret> &secrets, char16_t limit)
{
    constexpr qsizetype longestQuickValue = 256;
    if (secrets.size() > 4)
        return std::nullopt;
    char value[longestQuickValue];
    for (const NamedSecret &s : secrets) {
        const qsizetype n = s.value.size();
        if (n < SecretReference::minimumValueLength)
            continue;
        if (n > longestQuickValue)
            return std::nullopt;
        const char16_t *p = reinterpret_cast<const char16_t *>(s.value.utf16());
        for (qsizetype i = 0; i < n; ++i) {
            if (p[i] >= limit || isLineBreak(p[i]))
                return std::nullopt;
            value[i] = char(p[i]);
        }
        if (memmem(bytes.data(), bytes.size(), value, size_t(n)))
            return true;
    }
    return false;
}

QString replaceInOrder(QString text, const QList<NamedSecret> &usable, bool &changed)
{
    for (const NamedSecret &s : usable) {
        if (text.contains(s.value)) {
            text.replace(s.value, SecretReference::reference(s.name));
            changed = true;
        }
    }
    return text;
}

} // namespace

QString SecretReference::redactedWithUsable(const QString &text, const QList<NamedSecret> &usable)
{
    if (usable.isEmpty() || text.isEmpty())
        return text;
    if (const std::optional<bool> found = anyPatternInLatin1(text, usable)) {
        if (!*found)
            return text;
        bool changed = false;
        return replaceInOrder(text, usable, changed);
    }
    const bool canonical = hasUnitAtLeast(text, firstDecomposable)
            || std::any_of(usable.begin(), usable.end(),
                           [](const NamedSecret &s) { return hasUnitAtLeast(s.value, firstDecomposable); });
    if (!canonical) {
        // Nothing can be inserted unless something matched first.
        if (!anyPatternIn(text, usable))
            return text;
        bool changed = false;
        return replaceInOrder(text, usable, changed);
    }
    // Composed and decomposed spellings match each other; a text with no
    // match keeps its own spelling.
    QList<NamedSecret> composed = usable;
    for (NamedSecret &s : composed)
        s.value = text::nfc(s.value);
    bool changed = false;
    QString out = replaceInOrder(text::nfc(text), composed, changed);
    return changed ? out : text;
}

QString SecretReference::redacted(const QString &text, const QList<NamedSecret> &secrets)
{
    if (text.isEmpty() || secrets.isEmpty())
        return text;
    // Output holding no secret is the common case: answer it from the bytes
    // of a Latin-1 text before the patterns are put in order.
    constexpr qsizetype onStack = 8192;
    char stackBytes[onStack];
    std::unique_ptr<char[]> heapBytes;
    char *narrow = stackBytes;
    if (text.size() > onStack) {
        heapBytes.reset(new char[size_t(text.size())]);
        narrow = heapBytes.get();
    }
    if (narrowToLatin1(text, narrow)) {
        const std::string_view bytes(narrow, size_t(text.size()));
        if (const std::optional<bool> found = fewPlainValuesIn(bytes, secrets, 0x100)) {
            if (!*found)
                return text;
        } else if (std::none_of(secrets.begin(), secrets.end(),
                                [](const NamedSecret &s) { return hasUnitAtLeast(s.value, firstDecomposable); })
                   && !Needles(secrets, Needles::Encoding::Latin1).anyIn(bytes)) {
            // Such a text is already composed, and so is every value below
            // U+0300, so the bytes answer for it.
            return text;
        }
    }
    return redactedWithUsable(text, usableSecrets(secrets));
}

bool SecretReference::containsAnyUsable(const QString &text, const QList<NamedSecret> &usable)
{
    if (usable.isEmpty() || text.isEmpty())
        return false;
    if (const std::optional<bool> found = anyPatternInLatin1(text, usable))
        return *found;
    if (!hasUnitAtLeast(text, firstDecomposable)
        && std::none_of(usable.begin(), usable.end(),
                        [](const NamedSecret &s) { return hasUnitAtLeast(s.value, firstDecomposable); }))
        return anyPatternIn(text, usable);
    const QString composedText = text::nfc(text);
    return std::any_of(usable.begin(), usable.end(),
                       [&](const NamedSecret &s) { return composedText.contains(text::nfc(s.value)); });
}

SecretTextRedactor::SecretTextRedactor(const QList<NamedSecret> &secrets)
    : m_usable(SecretReference::usableSecrets(secrets))
{
    m_plainValues = std::none_of(m_usable.begin(), m_usable.end(),
                                 [](const NamedSecret &s) { return hasUnitAtLeast(s.value, firstDecomposable); });
    if (m_usable.isEmpty() || !m_plainValues)
        return;
    // The views point into m_usable's values, which never change after this.
    m_views.reserve(size_t(m_usable.size()));
    for (const NamedSecret &s : std::as_const(m_usable))
        m_views.emplace_back(reinterpret_cast<const char16_t *>(s.value.utf16()), size_t(s.value.size()));
    m_scan = std::make_unique<const PatternScan<char16_t>>(m_views);
}

SecretTextRedactor::~SecretTextRedactor() = default;

QString SecretTextRedactor::operator()(const QString &text) const
{
    if (m_usable.isEmpty() || text.isEmpty())
        return text;
    if (m_scan && !hasUnitAtLeast(text, firstDecomposable)
        && !m_scan->anyIn(std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size()))))
        return text;
    return SecretReference::redactedWithUsable(text, m_usable);
}

std::shared_ptr<const SecretTextRedactor> SecretTextRedactorCache::redactorFor(const QList<NamedSecret> &secrets)
{
    if (!m_redactor || secrets != m_secrets) {
        m_redactor = std::make_shared<const SecretTextRedactor>(secrets);
        m_secrets = secrets;
    }
    return m_redactor;
}

void SecretTextRedactorCache::clear()
{
    m_redactor.reset();
    m_secrets.clear();
}

// --- Byte redaction -----------------------------------------------------------

QByteArray SecretReference::redactData(const QByteArray &data, const QList<NamedSecret> &secrets)
{
    // ASCII values are their own UTF-8 bytes: no pattern list is needed to
    // learn that none occurs.
    if (const std::optional<bool> found = fewPlainValuesIn(std::string_view(data.constData(), size_t(data.size())), secrets, 0x80);
        found && !*found)
        return data;
    if (data.isEmpty()
        || !Needles(secrets, Needles::Encoding::Utf8).anyIn(std::string_view(data.constData(), size_t(data.size()))))
        return data;
    QByteArray out = data;
    const std::vector<BytePattern> patterns = bytePatterns(secrets);
    for (const BytePattern &p : patterns)
        replaceAllBytes(out, p.bytes, p.reference);
    return out;
}

qsizetype SecretReference::prefixMatchAgainstEnd(QByteArrayView data, QByteArrayView pattern)
{
    const qsizetype m = pattern.size();
    if (m == 0 || data.isEmpty())
        return 0;
    // Prefix (failure) function of the pattern, then the examined tail fed
    // through it; the state after the last byte is the answer.
    std::vector<qsizetype> failure(size_t(m), 0);
    for (qsizetype i = 1, k = 0; i < m; ++i) {
        while (k > 0 && pattern[i] != pattern[k])
            k = failure[size_t(k - 1)];
        if (pattern[i] == pattern[k])
            ++k;
        failure[size_t(i)] = k;
    }
    const qsizetype examined = std::min(m, data.size());
    qsizetype state = 0;
    for (qsizetype i = data.size() - examined; i < data.size(); ++i) {
        if (state == m)
            state = failure[size_t(m - 1)];
        while (state > 0 && data[i] != pattern[state])
            state = failure[size_t(state - 1)];
        if (data[i] == pattern[state])
            ++state;
    }
    return state;
}

qsizetype SecretReference::holdbackLength(const QByteArray &data, const QList<NamedSecret> &secrets)
{
    if (data.isEmpty())
        return 0;
    qsizetype longest = 0;
    for (const BytePattern &p : bytePatterns(secrets))
        longest = std::max(longest, prefixMatchAgainstEnd(data, p.bytes));
    return longest;
}

} // namespace corvel
