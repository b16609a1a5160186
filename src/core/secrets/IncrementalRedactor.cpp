#include "core/secrets/IncrementalRedactor.h"

#include "core/secrets/SecretPatternScan.h"
#include "core/util/GrowingText.h"
#include "core/util/Text.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace corvel {

QList<NamedSecret> IncrementalRedactor::active(const QList<NamedSecret> &secrets)
{
    QList<NamedSecret> kept;
    for (const NamedSecret &s : secrets)
        // A value shorter in UTF-16 units than the minimum is shorter in
        // characters too: the grapheme count is only taken for the rest.
        if (s.value.size() >= SecretReference::minimumValueLength
            && text::graphemeCount(s.value) >= SecretReference::minimumValueLength)
            kept.append(s);
    return kept;
}

QStringList IncrementalRedactor::signatureOf(const QList<NamedSecret> &active)
{
    QStringList out;
    out.reserve(active.size());
    for (const NamedSecret &s : active)
        out.append(s.name + QChar(u'\0') + s.value);
    return out;
}

namespace {

bool sameIncrementalPairs(const QList<NamedSecret> &a, const QList<NamedSecret> &b)
{
    if (a.size() != b.size())
        return false;
    // Callers pass the same snapshot for every piece of a reply.
    if (a.isSharedWith(b))
        return true;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a.at(i).name != b.at(i).name || a.at(i).value != b.at(i).value)
            return false;
    return true;
}

// Units below this are canonical on their own and never compose with what
// comes before them.
constexpr char16_t firstComposingUnit = 0x0300;

// Whether text appended to any canonical text leaves the whole canonical, so
// that redacting it as it comes equals redacting the whole.
bool keepsCanonicalForm(QStringView piece)
{
    if (piece.isEmpty())
        return true;
    const bool plain = std::all_of(piece.begin(), piece.end(), [](QChar c) { return c.unicode() < firstComposingUnit; });
    if (plain)
        return true;
    if (piece.front().isLowSurrogate() || piece.back().isHighSurrogate())
        return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *norm = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !norm)
        return false;
    const icu::UnicodeString alias(false, reinterpret_cast<const UChar *>(piece.utf16()), int32_t(piece.size()));
    if (!norm->isNormalized(alias, status) || U_FAILURE(status))
        return false;
    return norm->hasBoundaryBefore(alias.char32At(0));
}

qsizetype commonPrefixLength(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype i = 0;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// Whether redacting a head and its tail apart gave whole, the redaction of
// both together, up to spelling: once a value shows, whole-text redaction
// respells the text in canonical form, which a head redacted alone without
// a value does not.
bool splitsCleanly(const QString &head, const QString &tail, const QString &whole)
{
    const auto joined = [](QStringView h, QStringView k, QStringView w) {
        return h.size() + k.size() == w.size() && w.startsWith(h) && w.endsWith(k);
    };
    if (joined(head, tail, whole))
        return true;
    return joined(text::nfc(head), text::nfc(tail), text::nfc(whole));
}

} // namespace

// The patterns' search, shared by copies of a redactor: the scanner keeps
// pointers into the texts it holds.
struct IncrementalPatternSearch
{
    explicit IncrementalPatternSearch(const QStringList &texts) : patterns(texts)
    {
        views.reserve(size_t(patterns.size()));
        for (const QString &p : std::as_const(patterns))
            views.emplace_back(reinterpret_cast<const char16_t *>(p.utf16()), size_t(p.size()));
        scan = std::make_unique<PatternScan<char16_t>>(views);
    }
    bool anyIn(QStringView text) const
    {
        return scan->anyIn(std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size())));
    }

    const QStringList patterns;
    std::vector<std::u16string_view> views;
    std::unique_ptr<PatternScan<char16_t>> scan;
};

const IncrementalRedactor::Derived &IncrementalRedactor::derive(const QList<NamedSecret> &secrets)
{
    if (m_derivedValid && sameIncrementalPairs(m_derived.input, secrets))
        return m_derived;
    m_derived = Derived{};
    m_derived.input = secrets;
    m_derived.active = active(secrets);
    m_derived.usable = SecretReference::usableSecrets(m_derived.active);
    m_derived.signature = signatureOf(m_derived.active);
    for (const NamedSecret &secret : m_derived.active)
        m_derived.longest = std::max(m_derived.longest, text::graphemeCount(secret.value));
    for (const NamedSecret &s : m_derived.usable) {
        // Whole-text redaction matches canonical spellings: canonical text
        // holds a value exactly where it holds the value's canonical form.
        const QString pattern = text::nfc(s.value);
        m_derived.patterns.append(pattern);
        m_derived.references.append(SecretReference::reference(s.name));
        m_derived.longestPattern = std::max(m_derived.longestPattern, pattern.size());
        m_derived.heldTotal += pattern.size() - 1;
    }
    if (!m_derived.patterns.isEmpty())
        m_derived.search = std::make_shared<const IncrementalPatternSearch>(m_derived.patterns);
    m_derivedValid = true;
    return m_derived;
}

void IncrementalRedactor::clear()
{
    committed.clear();
    rawTail.clear();
    signature.clear();
    m_held.clear();
    m_recent.clear();
    m_rest.clear();
    m_plain = false;
    m_streaming = false;
    m_streamedFromCommitted = 0;
    m_streamedFromRaw = 0;
    m_nextTailCheck = 0;
}

QString IncrementalRedactor::restart(const QString &fullRaw, const QList<NamedSecret> &secrets)
{
    const Derived &d = derive(secrets);
    clear();
    signature = d.signature;
    if (d.active.isEmpty())
        return fullRaw;
    if (keepsCanonicalForm(fullRaw))
        startStreaming(fullRaw, 0, d);
    else
        startRescanning(fullRaw, d);
    return output();
}

void IncrementalRedactor::startStreaming(const QString &streamed, qsizetype rawBefore, const Derived &d)
{
    m_streaming = true;
    m_streamedFromCommitted = committed.size();
    m_streamedFromRaw = rawBefore;
    rawTail.clear();
    m_held = QStringList(d.patterns.size());
    m_recent.clear();
    m_rest.clear();
    text::appendGrowing(committed, feedStages(streamed, d));
    m_recent = streamed.right(d.heldTotal);
    m_plain = heldIsPlain(d);
    if (!m_plain)
        m_rest = heldRedacted(d);
}

void IncrementalRedactor::startRescanning(const QString &fullRaw, const Derived &d)
{
    m_streaming = false;
    m_held.clear();
    m_recent.clear();
    m_plain = false;
    committed.clear();
    rawTail = fullRaw;
    m_rest = SecretReference::redactedWithUsable(fullRaw, d.usable);
    m_nextTailCheck = 0;
}

QString IncrementalRedactor::append(const QString &delta, const QString &fullRaw, const QList<NamedSecret> &secrets)
{
    if (derive(secrets).active.isEmpty()) {
        clear();
        return fullRaw;
    }
    appendPiece(delta, fullRaw, secrets);
    return output();
}

IncrementalRedactor::Change IncrementalRedactor::appendPiece(const QString &delta, const QString &fullRaw,
                                                             const QList<NamedSecret> &secrets)
{
    const Derived &d = derive(secrets);
    if (d.active.isEmpty()) {
        // Nothing to redact: the reply is its own answer. Up to the piece the
        // caller holds it already, unless the last answer was redacted.
        const bool wasRaw = signature.isEmpty();
        clear();
        if (wasRaw)
            return Change{ fullRaw.size() - delta.size(), delta };
        return Change{ 0, fullRaw };
    }
    if (d.signature != signature) {
        restart(fullRaw, secrets);
        return Change{ 0, output() };
    }
    if (m_streaming) {
        if (keepsCanonicalForm(delta))
            return streamPiece(delta, d);
        return rescanSinceStreaming(delta, fullRaw, d);
    }
    return rescanPiece(delta, fullRaw, d);
}

IncrementalRedactor::Change IncrementalRedactor::rescanSinceStreaming(const QString &delta, const QString &fullRaw,
                                                                      const Derived &d)
{
    // The piece may compose with anything that streamed, so that is taken up
    // raw again; what rescanning committed before it stays whatever follows,
    // so a reply that keeps changing form costs each stretch once, not the
    // whole reply every time.
    QString shown = QStringView(committed).mid(m_streamedFromCommitted).toString() + rest();
    committed.truncate(m_streamedFromCommitted);
    rawTail = fullRaw.mid(m_streamedFromRaw, fullRaw.size() - m_streamedFromRaw - delta.size());
    m_streaming = false;
    m_held.clear();
    m_recent.clear();
    m_plain = false;
    // What the answer showed after the committed text, so that the change
    // counts only what differs.
    m_rest = std::move(shown);
    m_nextTailCheck = 0;
    return rescanPiece(delta, fullRaw, d);
}

QString IncrementalRedactor::feedStages(QStringView text, const Derived &d)
{
    QString carry = text.toString();
    for (qsizetype i = 0; i < d.patterns.size(); ++i) {
        QString &held = m_held[i];
        held += carry;
        const QString &pattern = d.patterns.at(i);
        const qsizetype m = pattern.size();
        QString out;
        qsizetype pos = 0;
        for (;;) {
            const qsizetype at = held.indexOf(pattern, pos);
            if (at < 0)
                break;
            out += QStringView(held).mid(pos, at - pos);
            out += d.references.at(i);
            pos = at + m;
        }
        // A value that later text completes can begin only in the last m - 1 units.
        const qsizetype keepFrom = std::max(pos, held.size() - (m - 1));
        out += QStringView(held).mid(pos, keepFrom - pos);
        held.remove(0, keepFrom);
        carry = std::move(out);
    }
    return carry;
}

QString IncrementalRedactor::heldRedacted(const Derived &d) const
{
    QString rest;
    for (qsizetype i = 0; i < d.patterns.size(); ++i) {
        // A stage holds text older than what the stages before it still hold.
        QString stage = m_held.at(i) + rest;
        stage.replace(d.patterns.at(i), d.references.at(i));
        rest = std::move(stage);
    }
    return rest;
}

bool IncrementalRedactor::heldIsPlain(const Derived &d) const
{
    if (d.search->anyIn(m_recent))
        return false;
    qsizetype end = m_recent.size();
    for (qsizetype i = 0; i < d.patterns.size(); ++i) {
        const qsizetype length = std::min(d.patterns.at(i).size() - 1, end);
        if (QStringView(m_held.at(i)) != QStringView(m_recent).mid(end - length, length))
            return false;
        end -= length;
    }
    return true;
}

void IncrementalRedactor::splitRecentIntoStages(const Derived &d)
{
    m_held = QStringList(d.patterns.size());
    qsizetype end = m_recent.size();
    for (qsizetype i = 0; i < d.patterns.size(); ++i) {
        const qsizetype length = std::min(d.patterns.at(i).size() - 1, end);
        m_held[i] = m_recent.mid(end - length, length);
        end -= length;
    }
}

IncrementalRedactor::Change IncrementalRedactor::streamPiece(const QString &delta, const Derived &d)
{
    const qsizetype committedBefore = committed.size();
    if (m_plain) {
        m_recent += delta;
        // The recent units hold no value, so a value now present ends in the piece.
        const QStringView fresh = QStringView(m_recent).right(delta.size() + d.longestPattern - 1);
        if (!d.search->anyIn(fresh)) {
            const qsizetype settled = m_recent.size() - d.heldTotal;
            if (settled > 0) {
                text::appendGrowing(committed, QStringView(m_recent).left(settled));
                m_recent.remove(0, settled);
            }
            return Change{ committedBefore + m_recent.size() - delta.size() + std::max<qsizetype>(settled, 0), delta };
        }
        m_recent.chop(delta.size());
        splitRecentIntoStages(d);
        m_rest = m_recent;
        m_plain = false;
    }
    const QString oldRest = m_rest;
    const QString passed = feedStages(delta, d);
    text::appendGrowing(committed, passed);
    m_recent += delta;
    if (m_recent.size() > d.heldTotal)
        m_recent.remove(0, m_recent.size() - d.heldTotal);
    m_plain = heldIsPlain(d);
    const QString newRest = m_plain ? m_recent : heldRedacted(d);
    m_rest = m_plain ? QString() : newRest;
    const QString after = passed + newRest;
    const qsizetype same = commonPrefixLength(oldRest, after);
    return Change{ committedBefore + same, after.mid(same) };
}

IncrementalRedactor::Change IncrementalRedactor::rescanPiece(const QString &delta, const QString &fullRaw,
                                                             const Derived &d)
{
    const qsizetype committedBefore = committed.size();
    const qsizetype before = outputSize();
    rawTail += delta;
    // A tail that found no commit point is not redacted again for every
    // piece: the answer stays the last exact redaction until it has grown.
    if (m_nextTailCheck > 0 && rawTail.size() < m_nextTailCheck)
        return Change{ before, QString() };

    const QList<NamedSecret> &usable = d.usable;
    const QString t = SecretReference::redactedWithUsable(rawTail, usable);
    const QString oldRest = std::exchange(m_rest, t);
    auto changeTo = [&](const QString &after) {
        const qsizetype same = commonPrefixLength(oldRest, after);
        return Change{ committedBefore + same, after.mid(same) };
    };
    // The tail kept raw is as long as the longest value: a value that begins
    // in the head then ends before the last character, the one a mark in
    // the next piece can still compose with.
    const qsizetype keep = d.longest;
    // Cheap bound first: a tail shorter in UTF-16 units is shorter in characters.
    const qsizetype threshold = std::max(minimumCommitLength, 4 * d.longest);
    const auto noCommit = [&] {
        m_nextTailCheck = rawTail.size() >= tailCheckLength ? rawTail.size() + rawTail.size() / 2 : 0;
        return changeTo(t);
    };
    if (rawTail.size() < threshold)
        return noCommit();
    const qsizetype n = text::graphemeCount(rawTail);
    if (n < threshold)
        return noCommit();

    const QString head = text::graphemePrefix(rawTail, n - keep);
    const QString tail = rawTail.mid(head.size());
    const QString rh = SecretReference::redactedWithUsable(head, usable);
    const QString rk = SecretReference::redactedWithUsable(tail, usable);
    // A head without a value is committed in its own spelling, though a
    // later value makes whole-text redaction respell it: it reads the same,
    // and a reply that is not in canonical form settles at all.
    if (!splitsCleanly(rh, rk, t))
        return noCommit();
    text::appendGrowing(committed, rh);
    rawTail = tail;
    m_nextTailCheck = 0;
    if (keepsCanonicalForm(tail)) {
        // Back to streaming from the settled point.
        rawTail.clear();
        m_rest.clear();
        startStreaming(tail, fullRaw.size() - tail.size(), d);
        return changeTo(committed.mid(committedBefore) + (m_plain ? m_recent : m_rest));
    }
    m_rest = rk;
    return changeTo(rh + rk);
}

} // namespace corvel
