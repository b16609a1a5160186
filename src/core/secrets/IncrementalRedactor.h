#pragma once

#include "core/secrets/SecretReference.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace corvel {

/**
 * Redaction of a reply that grows piece by piece, equal at every step to
 * redacting the whole reply at once.
 *
 * The beginning of the reply is kept already redacted (committed) and only a
 * short raw tail is redacted again for each piece. A part of the tail moves
 * into the committed text only when redacting it apart from the rest gives
 * the same text as redacting them together, and the tail kept raw is one
 * character shorter than the longest value, so no value that later pieces
 * complete can begin in the committed text. Any change of the secret set
 * throws the state away.
 *
 * Counts are user-perceived characters. A plain value; main thread only.
 */
class IncrementalRedactor
{
public:
    QString committed;
    QString rawTail;
    QStringList signature;

    // The pairs whose value is long enough to be redacted, in the given order.
    static QList<NamedSecret> active(const QList<NamedSecret> &secrets);
    // One entry per active pair: name, NUL, value.
    static QStringList signatureOf(const QList<NamedSecret> &active);

    // delta has just been appended to the raw reply, which is now fullRaw.
    // Returns the whole reply redacted with secrets.
    QString append(const QString &delta, const QString &fullRaw, const QList<NamedSecret> &secrets);
    // Builds the state from the whole raw reply (a new row, a replaced text,
    // secrets readable again) and returns the reply redacted.
    QString restart(const QString &fullRaw, const QList<NamedSecret> &secrets);

    // The tail is not searched for a commit point before it holds this many characters.
    static constexpr qsizetype minimumCommitLength = 256;

    friend bool operator==(const IncrementalRedactor &a, const IncrementalRedactor &b)
    {
        return a.committed == b.committed && a.rawTail == b.rawTail && a.signature == b.signature;
    }

private:
    // What the last call derived from its secret pairs, kept so that a
    // delta under the same pairs does no character counting or sorting.
    struct Derived
    {
        QList<NamedSecret> input;
        QList<NamedSecret> active;
        QList<NamedSecret> usable;
        QStringList signature;
        qsizetype longest = 0;
    };
    const Derived &derive(const QList<NamedSecret> &secrets);
    Derived m_derived;
    bool m_derivedValid = false;
};

} // namespace corvel
