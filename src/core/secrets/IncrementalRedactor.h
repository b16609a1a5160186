#pragma once

#include "core/secrets/SecretReference.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

namespace corvel {

struct IncrementalPatternSearch;

/**
 * Redaction of a reply that grows piece by piece, equal at every step to
 * redacting the whole reply at once (up to spelling, for text that is not in
 * canonical form).
 *
 * Text already in canonical (NFC) form, which is nearly all text, streams:
 * whole-text redaction is one search-and-replace per pattern after another,
 * so each pattern is a stage that passes on everything except the last
 * pattern length minus one units it was given, and what the last stage
 * passes on never changes again (committed). The stages' held units make the
 * rest of the reply. While none of them holds a replacement, a piece is only
 * searched together with the units before it that a value could start in,
 * so a piece costs about a plain search of its own characters.
 *
 * A piece that is not in canonical form, or that could compose with the text
 * before it, switches the reply to rescanning from where streaming began:
 * the beginning of the reply is kept redacted (committed) and only the raw
 * tail is redacted again for each piece. A part of the tail moves into the
 * committed text only when redacting it apart from the rest gives the same
 * text as redacting them together, spelling aside, and the tail kept raw is
 * as long as the longest value, since the next piece can still change its
 * last character. Committed text keeps the spelling it had: where a later
 * value makes whole-text redaction respell the reply in canonical form, the
 * answer differs from it in spelling only. A tail that never splits that way
 * (a value repeating itself, say) is redacted again only each time it grew
 * by half past tailCheckLength; meanwhile the last exact redaction stays the
 * answer, so nothing is ever shown that redacting some received prefix
 * would not show.
 *
 * Any change of the secret set throws the state away. Counts of the rescan
 * are user-perceived characters. A plain value; main thread only.
 */
class IncrementalRedactor
{
public:
    // How the redacted reply changed: the previous answer's first `kept`
    // units stay, followed by `added`.
    struct Change
    {
        qsizetype kept = 0;
        QString added;

        friend bool operator==(const Change &, const Change &) = default;
    };

    // Redacted text that no later piece can change.
    QString committed;
    // While rescanning: the raw text after committed.
    QString rawTail;
    QStringList signature;

    // The pairs whose value is long enough to be redacted, in the given order.
    static QList<NamedSecret> active(const QList<NamedSecret> &secrets);
    // One entry per active pair: name, NUL, value.
    static QStringList signatureOf(const QList<NamedSecret> &active);

    // delta has just been appended to the raw reply, which is now fullRaw.
    // Returns how the redacted reply changed.
    Change appendPiece(const QString &delta, const QString &fullRaw, const QList<NamedSecret> &secrets);
    // The same, returning the whole reply redacted with secrets.
    QString append(const QString &delta, const QString &fullRaw, const QList<NamedSecret> &secrets);
    // Builds the state from the whole raw reply (a new row, a replaced text,
    // secrets readable again) and returns the reply redacted.
    QString restart(const QString &fullRaw, const QList<NamedSecret> &secrets);

    // The current answer: committed text and the redacted rest.
    QString output() const { return committed + rest(); }
    qsizetype outputSize() const { return committed.size() + rest().size(); }
    // Whether pieces are searched as they come (not rescanning a tail).
    bool streaming() const { return m_streaming; }

    // While rescanning, the tail is not searched for a commit point before it
    // holds this many characters.
    static constexpr qsizetype minimumCommitLength = 256;
    // While rescanning, a tail this many units long that found no commit
    // point is redacted again only at growing intervals.
    static constexpr qsizetype tailCheckLength = 16384;

    friend bool operator==(const IncrementalRedactor &a, const IncrementalRedactor &b)
    {
        return a.committed == b.committed && a.rawTail == b.rawTail && a.signature == b.signature
                && a.m_rest == b.m_rest && a.m_streaming == b.m_streaming && a.m_held == b.m_held;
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
        // The usable values in canonical form and their references, in order.
        QStringList patterns;
        QStringList references;
        // The longest pattern, and all stages' held units together, in units.
        qsizetype longestPattern = 0;
        qsizetype heldTotal = 0;
        std::shared_ptr<const IncrementalPatternSearch> search;
    };
    const Derived &derive(const QList<NamedSecret> &secrets);
    void clear();
    // While the stages hold plain recent units, those are the rest.
    const QString &rest() const { return m_streaming && m_plain ? m_recent : m_rest; }
    // Streams the rest of the reply, which follows its first rawBefore units.
    void startStreaming(const QString &streamed, qsizetype rawBefore, const Derived &d);
    void startRescanning(const QString &fullRaw, const Derived &d);
    Change streamPiece(const QString &delta, const Derived &d);
    // A piece that could compose with what streamed: rescanning from where streaming began.
    Change rescanSinceStreaming(const QString &delta, const QString &fullRaw, const Derived &d);
    Change rescanPiece(const QString &delta, const QString &fullRaw, const Derived &d);
    // Runs text through the stages; returns what the last one passes on.
    QString feedStages(QStringView text, const Derived &d);
    // What the stages' held units redact to, were the reply to end now.
    QString heldRedacted(const Derived &d) const;
    // Whether the stages hold exactly what they would hold had no value ever
    // been found in the recent raw units.
    bool heldIsPlain(const Derived &d) const;
    void splitRecentIntoStages(const Derived &d);

    Derived m_derived;
    bool m_derivedValid = false;
    bool m_streaming = false;
    // Streaming: the units each stage holds; the latest raw units (at most
    // heldTotal); whether the stages hold those units unchanged.
    QStringList m_held;
    QString m_recent;
    bool m_plain = false;
    // Streaming: the committed size and the raw units before the streamed text.
    qsizetype m_streamedFromCommitted = 0;
    qsizetype m_streamedFromRaw = 0;
    // The redacted text after committed.
    QString m_rest;
    // Rescanning: the tail length at which it is redacted again.
    qsizetype m_nextTailCheck = 0;
};

} // namespace corvel
