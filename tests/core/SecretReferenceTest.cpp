#include "core/secrets/SecretReference.h"
#include "core/secrets/SecretStreamRedactor.h"
#include "core/secrets/SecretTextRedactor.h"

#include <gtest/gtest.h>

using namespace corvel;

TEST(SecretReference, ReplacesValuesLongestFirstAndIgnoresShortOnes)
{
    const QList<NamedSecret> secrets{
        { QStringLiteral("SHORT"), QStringLiteral("abc") },
        { QStringLiteral("PREFIX"), QStringLiteral("tok-12") },
        { QStringLiteral("TOKEN"), QStringLiteral("tok-123456") },
        { QStringLiteral("ACCENT"), QString::fromUtf16(u"e\u0301e\u0301e\u0301") }, // 3 characters, 6 units
        { QStringLiteral("PIN"), QStringLiteral("9876") },
    };
    struct Case
    {
        const char *text;
        const char *redacted;
    };
    const Case cases[] = {
        { "nothing here", "nothing here" },
        { "abc stays: too short", "abc stays: too short" },
        { "key tok-123456 and tok-12", "key secret://TOKEN and secret://PREFIX" },
        { "9876 9876 9876", "secret://PIN secret://PIN secret://PIN" },
        { "TOK-123456 differs in case", "TOK-123456 differs in case" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(SecretReference::redacted(QString::fromUtf8(c.text), secrets), QString::fromUtf8(c.redacted)) << c.text;

    const QString accents = QString::fromUtf16(u"e\u0301e\u0301e\u0301");
    // Length is counted in characters, not UTF-16 units: six units here, but three characters,
    // which is below the four a value needs.
    EXPECT_EQ(SecretReference::redacted(accents, secrets), accents);
    EXPECT_EQ(SecretReference::reference(QStringLiteral("API_KEY")), QStringLiteral("secret://API_KEY"));
}

namespace {

QString u(const char16_t *s)
{
    return QString::fromUtf16(s);
}

QStringList names(const QList<SecretReference> &refs)
{
    QStringList out;
    for (const SecretReference &r : refs)
        out.append(r.name);
    return out;
}

} // namespace

// A name is 1 to 64 lower-case ASCII letters, digits or hyphens. An accented letter fails in both
// its composed and its decomposed spelling.
TEST(SecretName, FollowsTheNameRule)
{
    struct Case
    {
        QString name;
        bool valid;
    };
    const Case cases[] = {
        { QString(), false },
        { QStringLiteral("a"), true },
        { QString(64, u'a'), true },
        { QString(65, u'a'), false },
        { QStringLiteral("-"), true },
        { QStringLiteral("--"), true },
        { QStringLiteral("7"), true },
        { QStringLiteral("deploy-Key"), false },
        { QStringLiteral("a_b"), false },
        { QStringLiteral("a.b"), false },
        { QStringLiteral("a b"), false },
        { u(u"caf\u00e9"), false },
        { u(u"cafe\u0301"), false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(SecretName::isValid(c.name), c.valid) << c.name.toStdString();
}

TEST(SecretReference, ScanFindsEveryNameAfterTheScheme)
{
    struct Case
    {
        QString text;
        QStringList names;
    };
    const Case cases[] = {
        { QString(), {} },
        { QStringLiteral("secret://"), {} },
        { QStringLiteral("secret://Upper"), {} },
        { QStringLiteral("use secret://github-token, then secret://npm."), { "github-token", "npm" } },
        { QStringLiteral("secret://a and secret://a"), { "a", "a" } },
        { QStringLiteral("secret://abc_def"), { "abc" } },
        { QStringLiteral("secret://a-b.c"), { "a-b" } },
        { QStringLiteral("secret://secret://x"), { "secret", "x" } },
        { QStringLiteral("secret://:secret://x"), { "x" } },
        { QStringLiteral("wordsecret://glued"), { "glued" } },
        { QStringLiteral("secret://crlf\r\nnext"), { "crlf" } },
        { u(u"secret://abce\u0301"), { "abc" } },
        { QStringLiteral("secret://") + QString(65, u'z'), { QString(65, u'z') } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(names(SecretReference::scan(c.text)), c.names) << c.text.toStdString();
}

TEST(SecretReference, ParseAcceptsOnlyAWholeValidReference)
{
    EXPECT_EQ(SecretReference::parse(QStringLiteral("secret://abc")), SecretReference{ QStringLiteral("abc") });
    // Unlike scan, parse allows nothing before or after the reference and does apply the length
    // limit, so 65 letters are refused.
    for (const QString &text : { QStringLiteral(" secret://abc"), QStringLiteral("secret://abc "),
                                 QStringLiteral("secret://abc\n"), QStringLiteral("secret://"),
                                 QStringLiteral("secret://aBc"), QStringLiteral("secret://") + QString(65, u'a') })
        EXPECT_FALSE(SecretReference::parse(text)) << text.toStdString();
}

TEST(SecretRedaction, TextAndBytesAgreeOnOrderAndLength)
{
    const QList<NamedSecret> nested{ { "b", "abcd" }, { "a", "abcdefgh" } };
    EXPECT_EQ(SecretReference::redacted("x abcdefgh y", nested), "x secret://a y");
    EXPECT_EQ(SecretReference::redactData("x abcdefgh y", nested), QByteArray("x secret://a y"));

    // Equal lengths: text keeps the caller's order, bytes order by reference.
    const QList<NamedSecret> tie{ { "zz", "wxyz" }, { "aa", "xyzq" } };
    EXPECT_EQ(SecretReference::redacted("wxyzq", tie), "secret://zzq");
    EXPECT_EQ(SecretReference::redactData("wxyzq", tie), QByteArray("wsecret://aa"));

    // A later value is searched in the references already inserted.
    const QList<NamedSecret> inScheme{ { "long", "0123456789" }, { "piece", "cret" } };
    EXPECT_EQ(SecretReference::redacted("0123456789", inScheme), "sesecret://piece://long");

    EXPECT_EQ(SecretReference::redacted("abc abc", { { "s", "abc" } }), "abc abc");
    EXPECT_EQ(SecretReference::redactData("abc", {}), QByteArray("abc"));
}

TEST(SecretRedaction, EachLineOfAMultiLineValueIsRedactedAlone)
{
    // Mixes LF and CRLF line ends, so a line has to be cut without a stray carriage return to
    // match on its own.
    const QString key = QStringLiteral("-----BEGIN KEY-----\nMIIEvQIBADANBgkq\r\nhkiG9w0BAQEFAASC\n-----END KEY-----");
    const QList<NamedSecret> secrets{ { "pem", key }, { "other", "tiny\nab" } };
    const QString lone = QStringLiteral("log: hkiG9w0BAQEFAASC seen");
    EXPECT_EQ(SecretReference::redacted(lone, secrets), "log: secret://pem seen");
    EXPECT_EQ(SecretReference::redactData(lone.toUtf8(), secrets), QByteArray("log: secret://pem seen"));
    // The whole value is longer than any of its lines, so it is replaced first and gives one
    // reference, not one for each line.
    EXPECT_EQ(SecretReference::redacted("whole " + key, secrets), "whole secret://pem");
    // "ab" is too short to stand alone.
    EXPECT_EQ(SecretReference::redacted("ab tiny", secrets), "ab secret://other");
}

TEST(SecretRedaction, CanonicallyEquivalentSpellingsMatch)
{
    const QList<NamedSecret> secrets{ { "accent", u(u"caf\u00e9-key") } };
    EXPECT_EQ(SecretReference::redacted(u(u"a cafe\u0301-key b"), secrets), "a secret://accent b");
    const QString untouched = u(u"nothing cafe\u0301 here");
    // A text without a match has to come back unit for unit, with its decomposed accent not
    // composed on the way.
    EXPECT_EQ(SecretReference::redacted(untouched, secrets), untouched);
    // Four emoji qualify; three accented letters do not.
    EXPECT_EQ(SecretReference::redacted(u(u"\U0001F600\U0001F600\U0001F600\U0001F600"), { { "e", u(u"\U0001F600\U0001F600\U0001F600\U0001F600") } }),
              "secret://e");
}

TEST(SecretRedaction, HoldbackCountsBytesOfAPossibleBeginning)
{
    const QList<NamedSecret> secrets{ { "pin", "wxyz" } };
    EXPECT_EQ(SecretReference::holdbackLength("...wx", secrets), 2);
    EXPECT_EQ(SecretReference::holdbackLength("...wxyz", secrets), 4);
    EXPECT_EQ(SecretReference::holdbackLength("...wxq", secrets), 0);
    EXPECT_EQ(SecretReference::holdbackLength("", secrets), 0);
    EXPECT_EQ(SecretReference::holdbackLength("abc", {}), 0);
    const QList<NamedSecret> wide{ { "w", u(u"\u00e9tude") } };
    // 0xC3 is the first of the two UTF-8 bytes of U+00E9, so a character cut in half is held back
    // too.
    EXPECT_EQ(SecretReference::holdbackLength(QByteArray("x\xc3"), wide), 1);
    EXPECT_EQ(SecretReference::prefixMatchAgainstEnd("aab", "aabaab"), 3);
    // The ends a, aa and aabaa all begin the pattern; the longest one, 5, has to win.
    EXPECT_EQ(SecretReference::prefixMatchAgainstEnd("xaabaa", "aabaab"), 5);
}

namespace {

// What a chunked reader emits, chunk by chunk, plus what it flushes at the end.
QByteArray redactInChunks(const QByteArray &data, const QList<qsizetype> &splits, const QList<NamedSecret> &secrets)
{
    SecretStreamRedactor redactor(secrets);
    QByteArray emitted;
    qsizetype from = 0;
    QList<qsizetype> points = splits;
    points.append(data.size());
    for (qsizetype to : points) {
        emitted += redactor.feed(data.mid(from, to - from));
        from = to;
    }
    return emitted + redactor.finish();
}

} // namespace

TEST(SecretRedaction, ChunkedRedactionEqualsOneShotAtEverySplit)
{
    // short is the beginning of token, so after ghp_01 the stream cannot yet tell which of the two
    // it has. Near its end the data has token without its last letter, where short has to be
    // replaced after all.
    const QList<NamedSecret> secrets{
        { "token", "ghp_0123456789abcdef" }, { "short", "ghp_01" }, { "pem", "line-one-aaaa\nline-two-bbbb" },
        { "uni", u(u"p\u00e4ss-w\u00f6rd") },
    };
    const QByteArray data = QByteArray("start ghp_0123456789abcdef mid ghp_01x line-two-bbbb and ")
            + u(u"p\u00e4ss-w\u00f6rd").toUtf8() + " line-one-aaaa\nline-two-bbbb ghp_0123456789abcde end";
    const QByteArray oneShot = SecretReference::redactData(data, secrets);
    // Without this, a one-shot redaction that replaced nothing would agree with a stream that did
    // the same.
    ASSERT_FALSE(oneShot.contains("ghp_0123456789abcdef"));
    for (qsizetype a = 0; a <= data.size(); ++a) {
        ASSERT_EQ(redactInChunks(data, { a }, secrets), oneShot) << "split at " << a;
        // Steps of 7 keep the number of pairs down; starting at a gives an empty middle chunk.
        for (qsizetype b = a; b <= data.size(); b += 7)
            ASSERT_EQ(redactInChunks(data, { a, b }, secrets), oneShot) << "splits at " << a << ", " << b;
    }
}

// A hundred values sharing their first bytes with the text around them, one
// the beginning of another and one of several bytes per character: any way
// of cutting the stream gives the one-shot redaction, and no value is seen.
TEST(SecretRedaction, ChunkedRedactionWithManyValuesEqualsOneShot)
{
    QList<NamedSecret> secrets;
    for (int i = 0; i < 100; ++i)
        secrets.append({ QStringLiteral("s%1").arg(i), QStringLiteral("tok_%1-%2").arg(i * 7919, 8, 10, QChar(u'0')).arg(i) });
    // The two values appended here are at index 100 and 101, which the data below refers to by
    // number.
    secrets.append({ "long", secrets.at(42).value + "-extended" });
    secrets.append({ "wide", u(u"été-中文-key") });
    QByteArray data;
    for (int i = 0; i < 40; ++i)
        data += "tok_ tok_0000 words ok ";
    // The lone tok_ in front of a real value is a false start: bytes held for it have to be let go
    // without losing the value that follows.
    data += secrets.at(42).value.toUtf8() + " " + secrets.at(100).value.toUtf8() + " tok_"
            + secrets.at(101).value.toUtf8() + secrets.at(7).value.toUtf8() + " " + secrets.at(99).value.toUtf8();
    // Five bytes of UTF-8 are é, t and é (2 + 1 + 2), so the data ends in the middle of a value
    // and finish() has to release them.
    data += QByteArray(" end ") + secrets.at(101).value.toUtf8().left(5);
    const QByteArray oneShot = SecretReference::redactData(data, secrets);
    for (const NamedSecret &s : secrets)
        ASSERT_FALSE(oneShot.contains(s.value.toUtf8())) << s.name.toStdString();
    for (qsizetype a = 0; a <= data.size(); a += 3)
        for (qsizetype b = a; b <= data.size(); b += 61)
            ASSERT_EQ(redactInChunks(data, { a, b }, secrets), oneShot) << "splits at " << a << ", " << b;
    // A chunk with no value in it comes out as it went in, but for a tail
    // that could begin one.
    SecretStreamRedactor redactor(secrets);
    // The end "to" could begin tok_, so it is held until finish() shows that nothing follows.
    EXPECT_EQ(redactor.feed("plain output\nno values here to"), QByteArray("plain output\nno values here "));
    EXPECT_EQ(redactor.finish(), QByteArray("to"));
}

TEST(SecretRedaction, ManySecretsUseTheSameResultsAsFew)
{
    QList<NamedSecret> many;
    for (int i = 0; i < 300; ++i)
        many.append({ QStringLiteral("s%1").arg(i), QStringLiteral("value-%1-xyz").arg(i * 7919) });
    const QString hit = QStringLiteral("a value-%1-xyz b").arg(150 * 7919);
    EXPECT_EQ(SecretReference::redacted(hit, many), "a secret://s150 b");
    EXPECT_EQ(SecretReference::redactData(hit.toUtf8(), many), QByteArray("a secret://s150 b"));
    EXPECT_EQ(SecretReference::redacted("value-1-xy nothing", many), "value-1-xy nothing");
    EXPECT_TRUE(SecretReference::containsAnyUsable(hit, SecretReference::usableSecrets(many)));
}

// A list long enough to be searched as a whole answers as each value does
// alone: values of every spelling, their lines, and those that are too short
// in characters though long in units, in texts with and without them.
TEST(SecretRedaction, ALongListAnswersAsEachValueAlone)
{
    // No filler occurs in a text below, so adding them may change the way of searching but not the
    // result.
    QList<NamedSecret> fillers;
    for (int i = 0; i < 20; ++i)
        fillers.append({ QStringLiteral("f%1").arg(i), QStringLiteral("filler-%1-unseen").arg(i) });
    // In the value a, CR LF, b the line break is one character, so it has four units but three
    // characters, and both its lines are too short as well.
    const struct
    {
        QString value;
        QString text;
    } cases[] = {
        { u(u"caf\u00e9-cl\u00e9"), u(u"x caf\u00e9-cl\u00e9 y") },
        { u(u"caf\u00e9-cl\u00e9"), QStringLiteral("x cafe-cle y") },
        { QStringLiteral("first-line\nsecond-line"), QStringLiteral("only second-line here") },
        { u(u"\u0100\u0100-wide\nplain-line"), QStringLiteral("a plain-line b") },
        { u(u"\u0100\u0100-wide\nplain-line"), u(u"a \u0100\u0100-wide b") },
        { QStringLiteral("a\r\nb"), QStringLiteral("xa\r\nby") },
        { QStringLiteral("tok_abcdef"), u(u"\u4e2d tok_abcdef") },
        { QStringLiteral("tok_abcdef"), QStringLiteral("tok_abcde tok_bcdef") },
    };
    for (const auto &c : cases) {
        const QList<NamedSecret> alone{ { "k", c.value } };
        const QList<NamedSecret> many = fillers + alone;
        EXPECT_EQ(SecretReference::redacted(c.text, many), SecretReference::redacted(c.text, alone)) << c.text.toStdString();
        EXPECT_EQ(SecretReference::redactData(c.text.toUtf8(), many), SecretReference::redactData(c.text.toUtf8(), alone))
                << c.text.toStdString();
        // Also ties bytes to text: the first two checks would pass if both forms were consistently
        // wrong in their own way.
        EXPECT_EQ(SecretReference::redactData(c.text.toUtf8(), many), SecretReference::redacted(c.text, alone).toUtf8())
                << c.text.toStdString();
    }
}

// The text search looks at bytes: a Latin-1 text as one byte per unit, any
// other as its UTF-16 bytes. Either way a value is found wherever it stands,
// whatever characters come before or after it, and bytes that line up with
// a value only from the middle of a unit are no match.
TEST(SecretRedaction, TextSearchFindsWholeValuesInEveryKindOfText)
{
    // U+0200 U+0201... is 00 02 01 02 01 02 in little-endian bytes, which holds
    // U+0102 U+0102... from its second byte on.
    const QString wide = QString::fromUtf16(u"\u0102\u0102\u0102\u0102");
    const QString shifted = QString::fromUtf16(u"\u0200\u0201\u0201\u0201\u0201\u0201");
    const QString latin = QString::fromUtf16(u"caf\u00e9-key");
    const QString ascii = QStringLiteral("tok_abcdef");
    // Twenty characters, repeated to move the value further into the text, up to 180 units in the
    // longest case.
    const QString padding = QStringLiteral("0123456789abcdefghij");
    const struct
    {
        QString value;
        QString text;
        bool holds;
    } cases[] = {
        { wide, shifted, false },
        { wide, shifted + u' ' + wide, true },
        { wide, wide + shifted, true },
        { wide, QStringLiteral("plain text"), false },
        { wide, padding + padding, false },
        { latin, QString::fromUtf16(u"x caf\u00e9-key y"), true },
        { latin, QStringLiteral("x cafe-key y"), false },
        { ascii, padding + ascii + padding, true },
        { ascii, padding + QString::fromUtf16(u"\u0100") + ascii, true },
        { ascii, QString::fromUtf16(u"\u0100") + padding + padding + ascii, true },
        { ascii, padding + padding + QString::fromUtf16(u"\u0100") + ascii, true },
        { ascii, (padding + padding + padding).repeated(3) + ascii, true },
        { ascii, ascii + padding + QString::fromUtf16(u"\u4e2d"), true },
        { ascii, padding + QString::fromUtf16(u"\u00ff\u0100"), false },
        { ascii, QStringLiteral("tok_abcde"), false },
    };
    for (const auto &c : cases) {
        const QList<NamedSecret> secrets{ { "k", c.value } };
        EXPECT_EQ(SecretReference::containsAnyUsable(c.text, SecretReference::usableSecrets(secrets)), c.holds)
                << c.text.toStdString();
        EXPECT_EQ(SecretReference::redacted(c.text, secrets).contains(u"secret://k"), c.holds) << c.text.toStdString();
    }
}

// The prepared redactor a shell batch uses must answer as redacted() does for
// every kind of text and value, including those only composition matches.
TEST(SecretRedaction, APreparedRedactorAnswersAsRedacted)
{
    // The accented value is listed composed and decomposed, and the texts hold both spellings, so
    // each pairing is tried. The empty list and the too-short value leave nothing to search for.
    const QList<NamedSecret> secretLists[] = {
        {},
        { { QStringLiteral("short"), QStringLiteral("abc") } },
        { { QStringLiteral("api"), QStringLiteral("tok-12345678") }, { QStringLiteral("api-long"), QStringLiteral("tok-12345678-more") } },
        { { QStringLiteral("key"), QStringLiteral("line-one-value\nline-two-value") } },
        { { QStringLiteral("accent"), QString::fromUtf8("caf\xc3\xa9-password") } },
        { { QStringLiteral("decomposed"), QString::fromUtf8("cafe\xcc\x81-password") } },
        { { QStringLiteral("accent-last"), QString::fromUtf8("password-caf\xc3\xa9") } },
    };
    const QString texts[] = {
        QString(),
        QStringLiteral("nothing secret here"),
        QStringLiteral("a tok-12345678-more and tok-12345678 and abc"),
        QStringLiteral("only line-two-value shows"),
        QString::fromUtf8("pw=caf\xc3\xa9-password"),
        QString::fromUtf8("pw=cafe\xcc\x81-password"),
        QString::fromUtf8("\xe2\x82\xac wide text tok-12345678 \xf0\x9f\x98\x80"),
        // The combining accent is the text's last unit, past its last whole
        // group of four.
        QString::fromUtf8("password-cafe\xcc\x81"),
    };
    for (const QList<NamedSecret> &secrets : secretLists) {
        // One redactor serves all the texts, so a call must leave nothing behind that changes the
        // next answer.
        const SecretTextRedactor prepared(secrets);
        for (const QString &text : texts)
            EXPECT_EQ(prepared(text), SecretReference::redacted(text, secrets))
                    << text.toStdString() << " with " << secrets.size() << " secrets";
    }
}

// A shell's batches share one prepared redactor while the secrets stay the
// same; a changed list must be prepared again, or a new value would show.
TEST(SecretRedaction, ACachedRedactorFollowsTheListItWasAskedFor)
{
    const QList<NamedSecret> first{ { QStringLiteral("old"), QStringLiteral("old-value-1234") } };
    const QList<NamedSecret> second{ { QStringLiteral("new"), QStringLiteral("new-value-5678") } };
    const QString text = QStringLiteral("old-value-1234 new-value-5678");
    SecretTextRedactorCache cache;
    const auto prepared = cache.redactorFor(first);
    // Built from iterators, so the list shares no storage with first: the cache has to recognise
    // it by content.
    EXPECT_EQ(cache.redactorFor(QList<NamedSecret>(first.cbegin(), first.cend())), prepared) << "an equal list";
    EXPECT_EQ((*prepared)(text), QStringLiteral("secret://old new-value-5678"));
    const auto changed = cache.redactorFor(second);
    // The old value shows again because the second list lacks it; nothing of the first redactor
    // may remain.
    EXPECT_EQ((*changed)(text), QStringLiteral("old-value-1234 secret://new"));
    cache.clear();
    const auto again = cache.redactorFor(second);
    // After clear() an equal list gets a newly prepared redactor, not the earlier one, with the
    // same answers.
    EXPECT_NE(again, changed);
    EXPECT_EQ((*again)(text), QStringLiteral("old-value-1234 secret://new"));
}

// Many values that share their first bytes, as a store of tokens does: what a
// read holds back is exactly the end that could begin one of them (neither
// less, which would show a value cut across reads, nor more), and a value
// split anywhere still comes out replaced.
TEST(SecretRedaction, ManyValuesWithOneStartHoldBackExactlyWhatCouldBeginOne)
{
    QList<NamedSecret> secrets;
    // i * 7919 % 1000 differs for each of the 100 values, as 7919 and 1000 share no factor: i = 1
    // gives tok_0919_1, and i = 42 gives tok_0598_0.
    for (int i = 0; i < 100; ++i)
        secrets.append({ QStringLiteral("t%1").arg(i), QStringLiteral("tok_%1_%2").arg(i * 7919 % 1000, 4, 10, QChar(u'0')).arg(i % 7) });
    // Extends tok_0000_0, the value of t0, so a complete t0 at the end of a chunk may still grow
    // into this one.
    secrets.append({ QStringLiteral("tt"), QStringLiteral("tok_0000_0_longer") });
    secrets.append({ QStringLiteral("other"), QStringLiteral("zz-kkkk") });
    // Holds near misses beside whole values: zz-kkk lacks its last letter, and the first nine
    // bytes of value 99, tok_0981_, lack its last digit.
    const QByteArray data = QByteArray("build tok_ test tok_0 tok_0000_0 and tok_0000_0_longer, tok_0000_0_long zz-kkk ")
            + secrets[42].value.toUtf8() + " tt" + secrets[99].value.toUtf8().left(9) + " zz-kkkk tok_0919_1";
    const QByteArray oneShot = SecretReference::redactData(data, secrets);
    ASSERT_FALSE(oneShot.contains(secrets[42].value.toUtf8()));
    for (qsizetype a = 0; a <= data.size(); ++a) {
        const QByteArray head = data.left(a);
        SecretStreamRedactor redactor(secrets);
        const QByteArray out = redactor.feed(head);
        // Redaction that changes nothing means head holds no complete value; the exact held size
        // is compared in that case alone.
        if (SecretReference::redactData(head, secrets) == head) {
            EXPECT_EQ(redactor.heldSize(), SecretReference::holdbackLength(head, secrets)) << "after " << head.constData();
        }
        // Treats head as a whole stream that ends here: the held bytes have to come out redacted
        // like the rest.
        EXPECT_EQ(out + redactor.finish(), SecretReference::redactData(head, secrets)) << "after " << head.constData();
        ASSERT_EQ(redactInChunks(data, { a }, secrets), oneShot) << "split at " << a;
    }
}
