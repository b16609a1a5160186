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

QString IncrementalRedactor::restart(const QString &fullRaw, const QList<NamedSecret> &secrets)
{
    const QList<NamedSecret> a = active(secrets);
    signature = signatureOf(a);
    committed.clear();
    if (a.isEmpty()) {
        rawTail.clear();
        return fullRaw;
    }
    rawTail = fullRaw;
    return SecretReference::redacted(fullRaw, a);
}

QString IncrementalRedactor::append(const QString &delta, const QString &fullRaw, const QList<NamedSecret> &secrets)
{
    const QList<NamedSecret> a = active(secrets);
    if (a.isEmpty()) {
        if (!signature.isEmpty() || !rawTail.isEmpty() || !committed.isEmpty()) {
            signature.clear();
            rawTail.clear();
            committed.clear();
        }
        return fullRaw;
    }
    const QStringList s = signatureOf(a);
    if (s != signature)
        return restart(fullRaw, secrets);

    rawTail += delta;
    const QList<NamedSecret> usable = SecretReference::usableSecrets(a);
    const QString t = SecretReference::redactedWithUsable(rawTail, usable);
    qsizetype longest = 0;
    for (const NamedSecret &secret : a)
        longest = std::max(longest, text::graphemeCount(secret.value));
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
