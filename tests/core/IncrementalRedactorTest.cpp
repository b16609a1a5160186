#include "core/secrets/IncrementalRedactor.h"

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

// Feeds the pieces one by one and checks every answer against redacting the
// whole text received so far.
void expectEqualsWholeRedaction(const QStringList &pieces, const QList<NamedSecret> &secrets, const std::string &label)
{
    IncrementalRedactor redactor;
    QString raw;
    for (const QString &piece : pieces) {
        raw += piece;
        const QString got = redactor.append(piece, raw, secrets);
        ASSERT_EQ(got, SecretReference::redacted(raw, secrets)) << label << " after " << raw.size() << " characters";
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

TEST(IncrementalRedactor, CommitsOnlyPastTheThresholdAndKeepsOneCharacterLessThanTheLongestValue)
{
    struct Case
    {
        const char *name;
        qsizetype valueLength;
        qsizetype tailLength;
        bool commits;
        qsizetype keptRaw;
    };
    const Case cases[] = {
        { "255 with a 10-character value", 10, 255, false, 255 },
        { "256 with a 10-character value", 10, 256, true, 9 },
        { "399 with a 100-character value", 100, 399, false, 399 },
        { "400 with a 100-character value", 100, 400, true, 99 },
    };
    for (const Case &c : cases) {
        const QList<NamedSecret> secrets{ NamedSecret{ QStringLiteral("k"), QString(c.valueLength, QLatin1Char('Z')) } };
        IncrementalRedactor redactor;
        QString raw = QStringLiteral("a");
        redactor.append(raw, raw, secrets); // builds the state for the set
        const QString more(c.tailLength - 1, QLatin1Char('b'));
        raw += more;
        redactor.append(more, raw, secrets);
        EXPECT_EQ(!redactor.committed.isEmpty(), c.commits) << c.name;
        EXPECT_EQ(redactor.rawTail.size(), c.keptRaw) << c.name;
    }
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
    // The same pairs in another order count as a change: one rebuild, nothing committed.
    const QList<NamedSecret> reordered{ grown.at(2), grown.at(0), grown.at(1) };
    raw += QStringLiteral("y");
    redactor.append(QStringLiteral("y"), raw, reordered);
    EXPECT_TRUE(redactor.committed.isEmpty());
    EXPECT_EQ(redactor.rawTail, raw);

    // Without active secrets the reply comes back as it is and the state empties.
    raw += QStringLiteral("z");
    EXPECT_EQ(redactor.append(QStringLiteral("z"), raw, incrementalSecrets({ { "tiny", "abc" } })), raw);
    EXPECT_EQ(redactor, IncrementalRedactor());
    // Then a secret again: the next call rebuilds from the whole raw text.
    raw += QStringLiteral("alpha-value");
    EXPECT_EQ(redactor.append(QStringLiteral("alpha-value"), raw, first), SecretReference::redacted(raw, first));
    EXPECT_EQ(redactor.rawTail, raw);
}
