#include "core/secrets/IncrementalRedactor.h"

#include "core/util/Text.h"

#include <gtest/gtest.h>

#include <random>

using namespace corvel;

namespace {

QList<NamedSecret> incrementalSecrets(std::initializer_list<std::pair<const char *, const char *>> pairs)
{
    QList<NamedSecret> out;
    for (const auto &[name, value] : pairs)
        out.append(NamedSecret{ QString::fromUtf8(name), QString::fromUtf8(value) });
    return out;
}

// Feeds the pieces one by one and checks every answer, and the text that
// applying every change gives, against redacting the whole text received so
// far. Text not in canonical form is compared canonically: committed text
// keeps its own spelling where a later value respells the whole text.
void expectEqualsWholeRedaction(const QStringList &pieces, const QList<NamedSecret> &secrets, const std::string &label)
{
    IncrementalRedactor redactor;
    QString raw;
    QString applied;
    for (const QString &piece : pieces) {
        raw += piece;
        const QString whole = SecretReference::redacted(raw, secrets);
        const IncrementalRedactor::Change change = redactor.appendPiece(piece, raw, secrets);
        ASSERT_LE(change.kept, applied.size()) << label;
        applied.truncate(change.kept);
        applied += change.added;
        const std::string where = label + " after " + std::to_string(raw.size()) + " characters";
        ASSERT_EQ(redactor.output(), applied) << where;
        if (text::nfc(raw) == raw) {
            ASSERT_EQ(applied, whole) << where;
        } else {
            // Compared by size first: a mismatch of a long reply prints little.
            const QString shown = text::nfc(applied);
            const QString expected = text::nfc(whole);
            ASSERT_EQ(shown.size(), expected.size()) << where;
            ASSERT_EQ(shown, expected) << where;
        }
    }
}

} // namespace

TEST(IncrementalRedactor, EveryWayOfSplittingAReplyGivesTheWholeRedaction)
{
    const QList<NamedSecret> secrets =
            incrementalSecrets({ { "db", "hunter2-db-pass" }, { "api", "sk-ABCD" }, { "inner", "ABCD" }, { "short", "xy" } });
    const QString reply = QStringLiteral("use sk-ABCD then hunter2-db-pass, not ABCD; hunter2-db-pas is not it. sk-ABCDsk-ABCD!");
    // Every split into two and three pieces.
    for (qsizetype i = 0; i <= reply.size(); ++i) {
        expectEqualsWholeRedaction({ reply.left(i), reply.mid(i) }, secrets, "split at " + std::to_string(i));
        for (qsizetype j = i; j <= reply.size(); j += 3)
            expectEqualsWholeRedaction({ reply.left(i), reply.mid(i, j - i), reply.mid(j) }, secrets,
                                       "splits at " + std::to_string(i) + "," + std::to_string(j));
    }
    // Long replies in random pieces, so commits happen with values straddling the split points.
    std::mt19937 random(19);
    const QStringList words{ "hunter2-db-pass", "sk-ABCD", "ABCD", "plain text ", "é", "👩‍👩‍👧", " ", "hunter2-", "db-pass" };
    for (int run = 0; run < 40; ++run) {
        QString longReply;
        while (longReply.size() < 2000)
            longReply += words.at(random() % words.size());
        QStringList pieces;
        for (qsizetype at = 0; at < longReply.size();) {
            qsizetype n = 1 + qsizetype(random() % 40);
            // Never split inside a surrogate pair: deltas are whole characters.
            if (at + n < longReply.size() && longReply.at(at + n).isLowSurrogate())
                ++n;
            pieces.append(longReply.mid(at, n));
            at += n;
        }
        expectEqualsWholeRedaction(pieces, secrets, "random run " + std::to_string(run));
    }
}

// Replies in random pieces from words that stress one property each.
TEST(IncrementalRedactor, RandomPiecesEqualTheWholeRedactionForEveryKindOfText)
{
    struct Case
    {
        const char *name;
        QList<NamedSecret> secrets;
        QStringList words;
        QString start = {};
        qsizetype length = 1500;
        int runs = 25;
    };
    const Case cases[] = {
        // A value that overlaps itself: where the matches fall depends on the text before.
        { "repeating value", incrementalSecrets({ { "rep", "abab" }, { "long", "ababab-x" } }),
          { "a", "b", "ab", "abab", "ababab-x", "-", "x", " " } },
        // A later value spelled across an earlier value's reference.
        { "value ending in a reference's start", incrementalSecrets({ { "first", "0123456789" }, { "second", "my-pas" } }),
          { "my-pa", "0123456789", "s", "my-pas", " ", "sec" } },
        // More values than the direct search handles.
        { "many values",
          incrementalSecrets({ { "a", "alpha-one" }, { "b", "bravo-two" }, { "c", "charlie-3" }, { "d", "delta-44" },
                               { "e", "echo-555" }, { "f", "fox-6666" } }),
          { "alpha-one", "bravo-", "two", "charlie-3", "delta-4", "4", "echo-555", "fox-6666", " words ", "x" } },
        // Decomposed text: redaction respells the whole text once a value shows.
        { "decomposed spellings", incrementalSecrets({ { "acc", "caf\u00e9-key" }, { "db", "hunter2-db-pass" } }),
          { "cafe\u0301-key", "caf\u00e9-key", "e", "\u0301", " plain ", "hunter2-db-pass", "\u00e9" } },
        // Values in scripts whose units are not Latin.
        { "other scripts", incrementalSecrets({ { "jp", "秘密の合言葉" }, { "emoji", "🔑🔑-open" } }),
          { "秘密の", "合言葉", "🔑", "-open", "テキスト ", "👩‍👩‍👧" } },
        // A decomposed character before anything could be committed, then a
        // reply past the length where an unsettled tail is checked less often.
        { "non-NFC start, reply longer than tailCheckLength",
          incrementalSecrets({ { "acc", "caf\u00e9-key" }, { "db", "hunter2-db-pass" } }),
          { "plain words here ", "more text, ", "hunter2-db-pass", "cafe\u0301-key", " ", "\u00e9t\u00e9 " },
          QStringLiteral("Cafe\u0301 "), IncrementalRedactor::tailCheckLength + 2000, 2 },
    };
    for (const Case &c : cases) {
        std::mt19937 random(24);
        for (int run = 0; run < c.runs; ++run) {
            QString reply = c.start;
            while (reply.size() < c.length)
                reply += c.words.at(random() % c.words.size());
            QStringList pieces;
            for (qsizetype at = 0; at < reply.size();) {
                qsizetype n = 1 + qsizetype(random() % 30);
                if (at + n < reply.size() && reply.at(at + n).isLowSurrogate())
                    ++n;
                pieces.append(reply.mid(at, n));
                at += n;
            }
            expectEqualsWholeRedaction(pieces, c.secrets, std::string(c.name) + " run " + std::to_string(run));
        }
    }
}

TEST(IncrementalRedactor, PlainPiecesStreamAndAddOnlyThemselves)
{
    const QList<NamedSecret> secrets = incrementalSecrets({ { "db", "hunter2-db-password" }, { "api", "sk-live-0123456789" } });
    IncrementalRedactor redactor;
    QString raw = QStringLiteral("start ");
    redactor.restart(raw, secrets);
    for (int i = 0; i < 500; ++i) {
        const QString piece = QStringLiteral("abcdefghij klmnopqr ");
        const qsizetype before = redactor.outputSize();
        raw += piece;
        const IncrementalRedactor::Change change = redactor.appendPiece(piece, raw, secrets);
        ASSERT_EQ(change, (IncrementalRedactor::Change{ before, piece })) << i;
    }
    EXPECT_TRUE(redactor.streaming());
    // What stays open is bounded by the values, not by the reply.
    EXPECT_LE(redactor.outputSize() - redactor.committed.size(), 19 + 18);
    raw += QStringLiteral("sk-live-0123456789");
    redactor.appendPiece(QStringLiteral("sk-live-0123456789"), raw, secrets);
    EXPECT_EQ(redactor.output(), SecretReference::redacted(raw, secrets));
}

TEST(IncrementalRedactor, DecomposedTextRescansAndStreamsAgainOnceSettled)
{
    struct Case
    {
        const char *name;
        QString start;
        qsizetype plainAfter;
        bool streamsAgain;
    };
    const QString value = QStringLiteral("ZZZZZZZZZZ");
    const Case cases[] = {
        { "short of the threshold", QStringLiteral("e\u0301") + value, 240, false },
        { "past the threshold with a value in the head", QStringLiteral("e\u0301") + value, 260, true },
        // Settled in its own spelling: a later value respells only the rest.
        { "past the threshold without a value", QStringLiteral("e\u0301"), 300, true },
    };
    const QList<NamedSecret> secrets{ NamedSecret{ QStringLiteral("k"), value } };
    for (const Case &c : cases) {
        IncrementalRedactor redactor;
        QString raw = c.start;
        redactor.restart(raw, secrets);
        EXPECT_FALSE(redactor.streaming()) << c.name;
        const QString more(c.plainAfter, QLatin1Char('b'));
        raw += more;
        EXPECT_EQ(redactor.append(more, raw, secrets), SecretReference::redacted(raw, secrets)) << c.name;
        EXPECT_EQ(redactor.streaming(), c.streamsAgain) << c.name;
    }
}

// The next piece can still change the last character received: a mark
// composes with it. A value ending there must not have its start committed
// raw beforehand.
TEST(IncrementalRedactor, AMarkComposingWithTheLastCharacterCompletesAValueThatBeganInTheCommittedText)
{
    const QList<NamedSecret> secrets = incrementalSecrets({ { "acc", "a\u00e9c\u00e9" } });
    // In each, rescanning looks for a commit point at the piece "ce", just
    // before the mark that makes its "e" the value's last "é".
    const struct
    {
        const char *name;
        QStringList pieces;
    } cases[] = {
        { "canonical head", { QString(300, QLatin1Char('z')), QStringLiteral("a"), QStringLiteral("e\u0301"), QStringLiteral("ce"),
                              QStringLiteral("\u0301") } },
        { "decomposed head", { QString(300, QLatin1Char('z')), QStringLiteral("e\u0301"), QString(250, QLatin1Char('q')),
                               QStringLiteral("a"), QStringLiteral("e\u0301"), QStringLiteral("ce"), QStringLiteral("\u0301") } },
    };
    for (const auto &c : cases)
        expectEqualsWholeRedaction(c.pieces, secrets, c.name);
}

// A reply whose pieces keep changing form rescans each stretch once, not
// the whole reply each time: the part not yet committed stays short, and so
// does what each piece changes in the answer.
TEST(IncrementalRedactor, AReplyMixingDecomposedAndPlainPiecesKeepsOnlyAShortStretchOpen)
{
    const QList<NamedSecret> secrets = incrementalSecrets({ { "acc", "caf\u00e9-key" }, { "db", "hunter2-db-pass" } });
    IncrementalRedactor redactor;
    QString raw;
    qsizetype longestOpen = 0;
    qsizetype longestChange = 0;
    for (int i = 0; i < 2000; ++i) {
        const QString piece = i % 7 == 3 ? QStringLiteral("cafe\u0301 ") : i % 50 == 20 ? QStringLiteral("hunter2-db-pass ")
                                                                                        : QStringLiteral("plain text ");
        raw += piece;
        longestChange = std::max(longestChange, redactor.appendPiece(piece, raw, secrets).added.size());
        longestOpen = std::max(longestOpen, redactor.outputSize() - redactor.committed.size());
    }
    EXPECT_LE(longestOpen, 2 * IncrementalRedactor::minimumCommitLength);
    EXPECT_LE(longestChange, 2 * IncrementalRedactor::minimumCommitLength);
    EXPECT_EQ(text::nfc(redactor.output()), text::nfc(SecretReference::redacted(raw, secrets)));
}

TEST(IncrementalRedactor, ATailThatNeverSettlesIsRedactedAgainOnlyAsItGrows)
{
    // A value that repeats itself, in rescanned text, leaves no point to
    // split the tail at, so the tail keeps growing; the answer must stay an
    // exact redaction of some received prefix and never show the value,
    // while pieces past the check length mostly skip the work.
    const QString value = QStringLiteral("ha-ha");
    const QList<NamedSecret> secrets{ NamedSecret{ QStringLiteral("v"), value } };
    IncrementalRedactor redactor;
    QString raw = QStringLiteral("Cafe\u0301: ");
    redactor.restart(raw, secrets);
    int updatesPastCheck = 0;
    const QString piece = QStringLiteral("ha-ha-");
    for (int i = 0; i < 9000; ++i) {
        raw += piece;
        const qsizetype before = redactor.outputSize();
        const IncrementalRedactor::Change change = redactor.appendPiece(piece, raw, secrets);
        ASSERT_TRUE(redactor.committed.isEmpty()) << i;
        const QString shown = redactor.output();
        ASSERT_FALSE(shown.contains(value)) << i;
        if (change.added.isEmpty() && change.kept == before)
            continue; // the last exact answer stays
        ASSERT_EQ(shown, SecretReference::redacted(raw, secrets)) << i;
        if (raw.size() > IncrementalRedactor::tailCheckLength + 100)
            ++updatesPastCheck;
    }
    // 54,000 units in pieces of 6: past 16 Ki units the tail is redacted again
    // each time it grows by half, a handful of times rather than 6,000.
    EXPECT_GE(updatesPastCheck, 1);
    EXPECT_LE(updatesPastCheck, 6);
    EXPECT_EQ(redactor.restart(raw, secrets), SecretReference::redacted(raw, secrets));
}

TEST(IncrementalRedactor, ASecretSetChangeRebuildsFromTheWholeReply)
{
    const QList<NamedSecret> first = incrementalSecrets({ { "a", "alpha-value" }, { "b", "beta-value" } });
    IncrementalRedactor redactor;
    QString raw;
    for (int i = 0; i < 40; ++i) {
        const QString piece = QStringLiteral("alpha-value and gamma-value ");
        raw += piece;
        redactor.append(piece, raw, first);
    }
    ASSERT_FALSE(redactor.committed.isEmpty());
    // A new secret whose value already sits in committed text.
    const QList<NamedSecret> grown = first + incrementalSecrets({ { "c", "gamma-value" } });
    raw += QStringLiteral("x");
    EXPECT_EQ(redactor.append(QStringLiteral("x"), raw, grown), SecretReference::redacted(raw, grown));
    EXPECT_FALSE(raw.isEmpty());
    EXPECT_FALSE(SecretReference::redacted(raw, grown).contains(QStringLiteral("gamma-value")));
    // The same pairs in another order count as a change: one rebuild from the whole reply.
    const QList<NamedSecret> reordered{ grown.at(2), grown.at(0), grown.at(1) };
    raw += QStringLiteral("y");
    const IncrementalRedactor::Change rebuilt = redactor.appendPiece(QStringLiteral("y"), raw, reordered);
    EXPECT_EQ(rebuilt, (IncrementalRedactor::Change{ 0, SecretReference::redacted(raw, reordered) }));

    // Without active secrets the reply comes back as it is and the state empties.
    raw += QStringLiteral("z");
    EXPECT_EQ(redactor.append(QStringLiteral("z"), raw, incrementalSecrets({ { "tiny", "abc" } })), raw);
    EXPECT_EQ(redactor, IncrementalRedactor());
    // Then a secret again: the next call rebuilds from the whole raw text.
    raw += QStringLiteral("alpha-value");
    EXPECT_EQ(redactor.append(QStringLiteral("alpha-value"), raw, first), SecretReference::redacted(raw, first));
}
