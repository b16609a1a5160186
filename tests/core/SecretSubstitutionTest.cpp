#include "core/secrets/SecretReference.h"

#include "support/TestSupport.h"

#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>

#include <gtest/gtest.h>

using namespace corvel;

namespace {

SecretReference::Resolve resolver(const QMap<QString, QString> &values)
{
    return [values](const QString &name) -> std::optional<QString> {
        if (values.contains(name))
            return values.value(name);
        return std::nullopt;
    };
}

// What sh prints for a script.
QByteArray shellOutput(const QString &script)
{
    const test::RunResult result = test::run({ "sh", "-c", script });
    EXPECT_EQ(result.status, 0) << script.toStdString() << "\n" << result.err.toStdString();
    return result.out;
}

} // namespace

TEST(SecretSubstitution, PlainTextTakesBareValues)
{
    const auto resolve = resolver({ { "tok", "v@lue" } });
    const auto none = SecretReference::substitute("nothing here", resolve);
    EXPECT_EQ(none, (SecretReference::Substitution{ "nothing here", {}, {}, false }));
    const auto some = SecretReference::substitute("a secret://tok b secret://tok secret://: secret://gone secret://gone",
                                                  resolve);
    EXPECT_EQ(some.text, "a v@lue b v@lue secret://: secret://gone secret://gone");
    EXPECT_EQ(some.resolved, QStringList{ "tok" });
    EXPECT_EQ(some.missing, QStringList{ "gone" });
}

TEST(SecretSubstitution, ShellQuotingFollowsEachContext)
{
    const auto resolve = resolver({ { "q", "it's" }, { "d", "a$b\"c\\d`e" }, { "empty", "" }, { "eof", "EOF" },
                                    { "nl", "x\nEOF" }, { "plain", "p" } });
    struct Case
    {
        const char *script;
        const char *text; // empty with refused
        bool refused;
    };
    const Case cases[] = {
        { "echo secret://q", "echo 'it'\\''s'", false },
        { "echo secret://empty", "echo ''", false },
        { "echo 'pre secret://d post'", "echo 'pre '\"a\\$b\\\"c\\\\d\\`e\"' post'", false },
        { "echo \"secret://d\"", "echo \"a\\$b\\\"c\\\\d\\`e\"", false },
        { "echo hi # secret://q", "echo hi # secret://q", false },
        { "#secret://q\necho", "#secret://q\necho", false },
        { "echo word#secret://plain", "echo word#'p'", false },
        { "echo \\secret://q", "echo \\secret://q", false },
        { "cat <<<secret://plain", "cat <<<'p'", false },
        { "cat <<EOF\nsecret://d\nEOF", "cat <<EOF\na\\$b\"c\\\\d\\`e\nEOF", false },
        { "cat <<'EOF'\nsecret://d\nEOF", "cat <<'EOF'\na$b\"c\\d`e\nEOF", false },
        { "cat <<-EOF\n\tsecret://plain\n\tEOF\necho secret://plain", "cat <<-EOF\n\tp\n\tEOF\necho 'p'", false },
        { "cat <<EOF\nsecret://nl\nEOF", "", true },
        { "cat <<EOF\nsecret://eof\nEOF", "", true },
        { "cat <<$X\nbody\n$X\necho secret://plain", "", true },
        { "cat <<$X\nbody\n$X\necho secret://absent", "cat <<$X\nbody\n$X\necho secret://absent", false },
        { "cat <<EOF\nline\\\nEOF\necho secret://plain", "", true },
        { "cat <<'EOF'\nline\\\nEOF\necho secret://plain", "cat <<'EOF'\nline\\\nEOF\necho 'p'", false },
        { "echo secret://plain\r\n# secret://plain", "echo 'p'\r\n# secret://plain", false },
        // Values inside anything the shell parses again are refused.
        { "echo \"$(echo secret://plain)\"", "", true },
        { "echo $(printf %s secret://plain)", "", true },
        { "echo `echo secret://plain`", "", true },
        { "echo \"${X:-secret://plain}\"", "", true },
        { "echo \"$(case a in a) echo x;; esac) secret://plain\"", "", true },
        { "cat <<EOF\n$(cat)\nsecret://plain\nEOF", "", true },
        { "echo \"$(date)\" secret://plain", "echo \"$(date)\" 'p'", false },
        // A "#" glued to a command substitution is part of the word.
        { "echo $(date)#secret://plain", "echo $(date)#'p'", false },
        // zsh reads "$$'" as "$" and an ANSI-C string, bash as "$$" and a
        // single-quoted one.
        { "echo $$'a\\'b' secret://plain", "", true },
    };
    for (const Case &c : cases) {
        const auto result = SecretReference::substituteForShell(QString::fromUtf8(c.script), resolve);
        EXPECT_EQ(result.unsafeHeredoc, c.refused) << c.script;
        EXPECT_EQ(result.text, QString::fromUtf8(c.text)) << c.script;
    }
}

TEST(SecretSubstitution, CommentsAndEscapesAreListedAsTheyShould)
{
    const auto resolve = resolver({ { "a", "1234" } });
    const auto comment = SecretReference::substituteForShell("# secret://a secret://b", resolve);
    EXPECT_EQ(comment.resolved, QStringList{ "a" });
    EXPECT_EQ(comment.missing, QStringList{ "b" });
    const auto escaped = SecretReference::substituteForShell("echo \\secret://a", resolve);
    EXPECT_TRUE(escaped.resolved.isEmpty());
    EXPECT_TRUE(escaped.missing.isEmpty());
    const auto twoBodies = SecretReference::substituteForShell("cat <<A <<'B'\nsecret://a\nA\nsecret://a\nB", resolve);
    EXPECT_EQ(twoBodies.text, "cat <<A <<'B'\n1234\nA\n1234\nB");
}

// Random values with every character the shell treats specially, in every
// quoting context: the shell prints exactly the value, or the script is refused.
TEST(SecretSubstitution, ShellReadsBackExactlyTheValueInEveryContext)
{
    const QString alphabet = QStringLiteral("'\"$\\`\n ;|&(){}*?#~!%abcXYZ019\t-=");
    QRandomGenerator random(20261213);
    const QStringList templates = {
        QStringLiteral("printf '%s' secret://v"),
        QStringLiteral("printf '%s' 'secret://v'"),
        QStringLiteral("printf '%s' \"secret://v\""),
        QStringLiteral("printf '%s' pre_secret://v_post"),
        QStringLiteral("printf '%s' \"pre 'secret://v' post\""),
        QStringLiteral("printf '%s' \"$(printf '%s' 'secret://v')\""),
        QStringLiteral("x=secret://v; printf '%s' \"$x\""),
        QStringLiteral("cat <<EOF\nsecret://v\nEOF"),
        QStringLiteral("cat <<'EOF'\nsecret://v\nEOF"),
    };
    const QStringList expectedAround = { "", "", "", "pre_|_post", "pre '|' post", "", "", "|\n", "|\n" };
    int ran = 0;
    for (int round = 0; round < 12; ++round) {
        QString value;
        const int length = 1 + int(random.bounded(14));
        for (int i = 0; i < length; ++i)
            value += alphabet[qsizetype(random.bounded(quint32(alphabet.size())))];
        const auto resolve = resolver({ { "v", value } });
        for (qsizetype t = 0; t < templates.size(); ++t) {
            const auto result = SecretReference::substituteForShell(templates[t], resolve);
            if (result.unsafeHeredoc) {
                EXPECT_TRUE(result.text.isEmpty());
                continue;
            }
            QString expected = value;
            if (!expectedAround[t].isEmpty()) {
                const QStringList around = expectedAround[t].split(u'|');
                expected = around[0] + value + around[1];
            }
            EXPECT_EQ(QString::fromUtf8(shellOutput(result.text)), expected)
                    << templates[t].toStdString() << " with " << value.toStdString();
            ++ran;
        }
    }
    EXPECT_GT(ran, 40);
}

// Scripts whose quoting a lexer easily reads otherwise than zsh and bash do:
// each shell must write exactly the value into the file, or the script is
// refused; the value never runs.
TEST(SecretSubstitution, ZshAndBashReadBackTheValueWhereQuotingIsEasyToMisread)
{
    // One led by a backslash, which a backslash written right before it would
    // swallow, one led by "(", which a "$" written right before it would
    // turn into a command substitution, and one over two lines, whose second
    // line runs as a command if its first is taken for a comment.
    const QString values[] = { QStringLiteral("\\$(touch pwned);a'b\"c`touch pwned`"),
                               QStringLiteral("(touch pwned);a'b\\c\"$(touch pwned)"),
                               QStringLiteral("first line\ntouch pwned #") };
    struct Case
    {
        const char *script; // writes the file "out"
        const char *around; // the file's text, "|" standing for the value
        bool agreed;        // zsh and bash read it alike, so it must not be refused
    };
    const Case cases[] = {
        { "(true)#it's\nprintf %s secret://v > out", "|", false },
        { "printf %s x >#it's\nprintf %s secret://v > out", "|", false },
        { "cat <#it's\nprintf %s secret://v > out", "|", false },
        { "printf %s $'a\\'b' secret://v > out", "a'b|", true },
        { "printf %s $'a\\'b secret://v c' > out", "a'b | c", true },
        { "cat > out <<EOF\r\nsecret://v\r\nEOF\r\n", "|\r\n", true },
        { "#it's\r\nprintf %s secret://v > out", "|", true },
        { "printf %s '\u0301 secret://v' > out", "\u0301 |", false },
        { "printf %s $secret://v > out", "$|", false },
        { "printf %s \"$secret://v\" > out", "$|", false },
        { "cat > out <<EOF\n\\secret://v\nEOF", "\\|\n", false },
        { "cat > out <<\u00e9\ne\u0301\nsecret://v\n\u00e9", "e\u0301\n|\n", false },
        // A backslash that only joins two lines leaves the body expanded.
        { "cat > out <<\\\nEOF\nsecret://v\nEOF", "|\n", true },
        // "$[...]" is arithmetic in both shells: a value there is refused,
        // and one after it is not.
        { "printf %s $[secret://v] > out", "|", false },
        { "printf %s $[ a[1] + secret://v ] > out", "|", false },
        { "printf %s \"$[1]secret://v\" > out", "1|", true },
        // So is one in an arithmetic command, and one in a subscript zsh
        // reads straight after a parameter.
        { "(( secret://v > 1 )); printf %s secret://v > out", "|", false },
        { "((1))#c secret://v\nprintf %s secret://v > out", "|", false },
        { "printf %s $path[secret://v] > out", "|", false },
        { "printf %s $~=[secret://v] > out", "|", false },
    };
    for (const QString &value : values) {
        const auto resolve = resolver({ { "v", value } });
        for (const Case &c : cases) {
            const auto result = SecretReference::substituteForShell(QString::fromUtf8(c.script), resolve);
            if (result.unsafeHeredoc) {
                EXPECT_FALSE(c.agreed) << c.script;
                EXPECT_TRUE(result.text.isEmpty()) << c.script;
                continue;
            }
            const QStringList around = QString::fromUtf8(c.around).split(u'|');
            const QString expected = around[0] + value + around[1];
            for (const char *shell : { "/usr/bin/zsh", "/bin/bash" }) {
                const test::TempDir dir;
                test::run({ QString::fromLatin1(shell), QStringLiteral("-c"), result.text }, dir.path());
                EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("pwned"))))
                        << shell << " ran the value " << value.toStdString() << " in " << c.script;
                EXPECT_EQ(QString::fromUtf8(test::readFile(dir.file(QStringLiteral("out")))), expected)
                        << shell << " with " << c.script;
            }
        }
    }
}
