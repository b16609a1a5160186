#include "core/secrets/SecretStreamRedactor.h"

#include <cstring>

namespace corvel {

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
}

QByteArray SecretStreamRedactor::feed(const QByteArray &chunk)
{
    m_held += chunk;
    if (m_patterns.isEmpty()) {
        QByteArray all;
        all.swap(m_held);
        return all;
    }
    const qsizetype n = m_held.size();
    qsizetype cut = n - SecretReference::holdbackLength(m_held, m_secrets);
    // Never cut through a value found whole: move the cut to its start.
    for (bool moved = true; moved && cut > 0;) {
        moved = false;
        for (const QByteArray &p : m_patterns) {
            const qsizetype from = std::max<qsizetype>(0, cut - p.size() + 1);
            const char *base = m_held.constData();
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
