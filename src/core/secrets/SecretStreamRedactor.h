#pragma once

#include "core/secrets/SecretReference.h"

#include <memory>

namespace corvel {

struct StreamPatternSearch;

/**
 * Redacts output that arrives in chunks (a child's pipe) so that what it
 * emits, put together, equals redactData() of the whole stream, wherever the
 * chunks split.
 *
 * Redacting each chunk first and holding back only what could begin a value
 * is not enough: a value that begins a longer one (a short token that is the
 * first bytes of a long one) would match in one chunk and leave the rest of
 * the long value readable after its reference. So the raw bytes are cut
 * first: everything that could still begin a value is held back unredacted,
 * the cut never falls inside a value found whole, and only the part before
 * the cut is redacted and emitted.
 */
class SecretStreamRedactor
{
public:
    explicit SecretStreamRedactor(QList<NamedSecret> secrets);

    // The redacted bytes that are final; the rest is held for the next chunk.
    QByteArray feed(const QByteArray &chunk);
    // The same bytes in two pieces, so that a chunk with no value in it is
    // not copied: appends to before what was held and is now final, and
    // answers how many of the chunk's first bytes follow it unchanged (none
    // when a value was replaced: then before has everything final).
    qsizetype feed(const QByteArray &chunk, QByteArray &before);
    // Everything still held, redacted; the stream has ended.
    QByteArray finish();
    // Redacts from now on with other secrets; bytes still held are kept and
    // will be searched for the new values.
    void setSecrets(QList<NamedSecret> secrets);
    const QList<NamedSecret> &secrets() const { return m_secrets; }
    qsizetype heldSize() const { return m_held.size(); }

private:
    QList<NamedSecret> m_secrets;
    QList<QByteArray> m_patterns;
    std::shared_ptr<const StreamPatternSearch> m_search;
    QByteArray m_held;
};

} // namespace corvel
