#include "core/secrets/IncrementalRedactor.h"

#include "core/util/Text.h"

#include <algorithm>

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

bool samePairs(const QList<NamedSecret> &a, const QList<NamedSecret> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a.at(i).name != b.at(i).name || a.at(i).value != b.at(i).value)
            return false;
    return true;
}

} // namespace

const IncrementalRedactor::Derived &IncrementalRedactor::derive(const QList<NamedSecret> &secrets)
{
    if (m_derivedValid && samePairs(m_derived.input, secrets))
        return m_derived;
    m_derived.input = secrets;
    m_derived.active = active(secrets);
    m_derived.usable = SecretReference::usableSecrets(m_derived.active);
    m_derived.signature = signatureOf(m_derived.active);
    m_derived.longest = 0;
    for (const NamedSecret &secret : m_derived.active)
        m_derived.longest = std::max(m_derived.longest, text::graphemeCount(secret.value));
    m_derivedValid = true;
    return m_derived;
}

QString IncrementalRedactor::restart(const QString &fullRaw, const QList<NamedSecret> &secrets)
{
    const Derived &d = derive(secrets);
    signature = d.signature;
    committed.clear();
    if (d.active.isEmpty()) {
        rawTail.clear();
        return fullRaw;
    }
    rawTail = fullRaw;
    return SecretReference::redactedWithUsable(fullRaw, d.usable);
}

QString IncrementalRedactor::append(const QString &delta, const QString &fullRaw, const QList<NamedSecret> &secrets)
{
    const Derived &d = derive(secrets);
    if (d.active.isEmpty()) {
        if (!signature.isEmpty() || !rawTail.isEmpty() || !committed.isEmpty()) {
            signature.clear();
            rawTail.clear();
            committed.clear();
        }
        return fullRaw;
    }
    if (d.signature != signature)
        return restart(fullRaw, secrets);

    rawTail += delta;
    const QList<NamedSecret> &usable = d.usable;
    const QString t = SecretReference::redactedWithUsable(rawTail, usable);
    const qsizetype longest = d.longest;
    const qsizetype keep = longest - 1;
    // Cheap bound first: a tail shorter in UTF-16 units is shorter in characters.
    const qsizetype threshold = std::max(minimumCommitLength, 4 * longest);
    if (rawTail.size() < threshold)
        return committed + t;
    const qsizetype n = text::graphemeCount(rawTail);
    if (n < threshold)
        return committed + t;

    const QString head = text::graphemePrefix(rawTail, n - keep);
    const QString tail = rawTail.mid(head.size());
    const QString rh = SecretReference::redactedWithUsable(head, usable);
    const QString rk = SecretReference::redactedWithUsable(tail, usable);
    if (rh.size() + rk.size() == t.size() && QStringView(t).startsWith(rh) && QStringView(t).endsWith(rk)) {
        committed += rh;
        rawTail = tail;
        return committed + rk;
    }
    return committed + t;
}

} // namespace corvel
