#include "agent/ProcessTree.h"
#include "core/process/ChildProcess.h"
#include "core/process/ProcessTable.h"
#include "core/secrets/SecretTextRedactor.h"
#include "model/shells/ProjectTerminalSession.h"
#include "model/ModelTestSupport.h"
#include "support/TestSupport.h"

#include <QCoro/QCoroTimer>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QSet>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using namespace corvel;
using namespace corvel::test;

namespace {

using Kind = TerminalLine::Kind;

bool shellSpinUntil(const std::function<bool()> &pred, double seconds = 10)
{
    return spinEventsUntil(pred, int(seconds * 1000));
}

QStringList shellTexts(const ProjectTerminalSession &session, std::optional<Kind> kind = std::nullopt)
{
    QStringList texts;
    for (const TerminalLine &line : session.lines())
        if (!kind || line.kind == *kind)
            texts.append(line.text);
    return texts;
}

bool shellHasLine(const ProjectTerminalSession &session, const QString &text)
{
    return shellTexts(session).contains(text);
}

bool shellPidAlive(pid_t pid)
{
    return ProcessTree::processStartTime(pid).has_value();
}

// A session on a fresh folder with a zsh that reads no start-up files of the
// user's, and secrets the hooks resolve and redact like the model's.
struct ShellFixture : testing::Test
{
    TempDir dir;
    NoUserZshFiles zsh;
    std::shared_ptr<ProjectTerminalSession> session;
    std::optional<QList<NamedSecret>> secrets = QList<NamedSecret>{};

    ShellFixture()
    {
        session = std::make_shared<ProjectTerminalSession>(ProjectID(Uuid::create()), dir.path());
        session->shellTermGraceSeconds = 0.5;
        session->shellKillGraceSeconds = 2;
        session->interruptEscalationSeconds = 0.3;
        session->redactionRetryDelays = { std::chrono::milliseconds(10), std::chrono::milliseconds(10) };
        session->redactionSecretsProvider = [this] { return secrets; };
        session->outputRedactor = [this](const QString &text) {
            return secrets ? SecretReference::redacted(text, *secrets)
                           : QStringLiteral("[terminal output withheld pending keyring access]");
        };
        session->secretSubstituter = [this](const QString &text) {
            return SecretReference::substituteForShell(text, [this](const QString &name) -> std::optional<QString> {
                for (const NamedSecret &s : secrets.value_or(QList<NamedSecret>{}))
                    if (s.name == name)
                        return s.value;
                return std::nullopt;
            });
        };
    }

    ~ShellFixture() override
    {
        if (session->hasActiveWriter())
            runShutdown(5);
    }

    ShutdownResult runShutdown(double seconds)
    {
        return QCoro::waitFor(session->terminateAndWait(seconds));
    }

    bool sendAndWaitFor(const QString &command, const QString &expected)
    {
        if (!session->send(command))
            return false;
        return shellSpinUntil([&] { return shellHasLine(*session, expected); });
    }

    // The pid the shell prints for a background program it started.
    pid_t startInBackground(const QString &command)
    {
        const QString marker = QStringLiteral("pid-") + QString::number(session->lines().size());
        session->send(command + QStringLiteral(" & echo ") + marker + QStringLiteral(" $!"));
        pid_t pid = 0;
        shellSpinUntil([&] {
            for (const QString &t : shellTexts(*session, Kind::output))
                if (t.startsWith(marker + QLatin1Char(' ')))
                    pid = t.mid(marker.size() + 1).toInt();
            return pid != 0;
        });
        return pid;
    }
};

} // namespace

TEST(ProjectTerminalSessionRules, AssembledPathKeepsFirstOccurrencesInOrder)
{
    const QString home = QStringLiteral("/home/someone");
    const QString path = ProjectTerminalSession::assembledPATH(
            { { QStringLiteral("PATH"), QStringLiteral("/usr/bin::/bin:/usr/bin") } }, { QStringLiteral("~/tools/bin") }, home);
    EXPECT_EQ(path, QStringLiteral("/usr/bin:/bin:/home/someone/tools/bin:/home/someone/.local/bin:/home/linuxbrew/.linuxbrew/bin:"
                                   "/usr/local/bin:/usr/sbin:/sbin"));
}

TEST(ProjectTerminalSessionRules, NotFoundCommandReadsZshAndBashForms)
{
    const struct
    {
        QString line;
        std::optional<QString> name;
    } cases[] = {
        { QStringLiteral("zsh: command not found: frob"), QStringLiteral("frob") },
        { QStringLiteral("ZSH: Command Not Found:   frob  extra"), QStringLiteral("frob") },
        { QStringLiteral("bash: frob: command not found"), QStringLiteral("frob") },
        { QStringLiteral("bash: line 3: frob: command not found"), QStringLiteral("frob") },
        { QStringLiteral("frob: command not found"), std::nullopt },
        { QStringLiteral("bash: two words: command not found"), std::nullopt },
        { QStringLiteral("bash: bash: command not found"), std::nullopt },
        { QStringLiteral("zsh: no such file or directory: x"), std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProjectTerminalSession::notFoundCommand(c.line), c.name) << c.line.toStdString();
}

TEST(ProjectTerminalSessionRules, OutputTextLosesEscapesAndSurroundingSpace)
{
    const struct
    {
        QString raw;
        QString shown;
    } cases[] = {
        { QStringLiteral("  \x1B[31mred\x1B[0m  "), QStringLiteral("red") },
        { QStringLiteral("\x1B]0;title\x07text"), QStringLiteral("text") },
        { QStringLiteral("\x1B]0;title\x1B\\text"), QStringLiteral("text") },
        { QStringLiteral("\x1B(Bplain"), QStringLiteral("plain") },
        { QStringLiteral("lone \x1B here"), QStringLiteral("lone \x1B here") },
        { QStringLiteral("\t    indented"), QStringLiteral("indented") },
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProjectTerminalSession::strippedOutputText(c.raw), c.shown);
}

TEST(ProjectTerminalSessionRules, EvictionKeepsCountAndBytesButNeverTheNewestLine)
{
    ProjectTerminalSession session;
    for (int i = 0; i < ProjectTerminalSession::lineCap; ++i)
        session.note(QString::number(i));
    session.note(QStringLiteral("last"));
    EXPECT_EQ(session.lines().size(), ProjectTerminalSession::lineCap);
    EXPECT_EQ(session.lines().first().text, QStringLiteral("1"));

    ProjectTerminalSession big;
    big.note(QString(ProjectTerminalSession::retainedByteCap + 10, QLatin1Char('x')));
    EXPECT_EQ(big.lines().size(), 1);
    big.note(QStringLiteral("next"));
    EXPECT_EQ(shellTexts(big), QStringList{ QStringLiteral("next") });
    EXPECT_EQ(big.retainedBytes(), 4);
}

// The bound counts each line's UTF-8 bytes: ASCII is counted a block of four
// units at a time, so wider characters are placed inside a block, in the
// units past the last whole block, and as a pair split between two blocks.
TEST(ProjectTerminalSessionRules, RetainedBytesAreTheLinesUtf8Size)
{
    const QString texts[] = {
        QStringLiteral("a"),
        QStringLiteral("abcd"),
        QStringLiteral("abcdefg"),
        QString::fromUtf8("caf\xc3\xa9"),
        QString::fromUtf8("abcd caf\xc3\xa9"),
        QString::fromUtf8("\xe2\x82\xac" "100 and \xe2\x82\xac"),
        QString::fromUtf8("abc\xf0\x9f\x98\x80 split"),
        QString::fromUtf8("ab\xf0\x9f\x98\x80"),
        QString::fromUtf8("\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"),
    };
    for (const QString &text : texts) {
        ProjectTerminalSession session;
        session.note(text);
        EXPECT_EQ(session.retainedBytes(), text.toUtf8().size()) << text.toStdString();
    }
}

TEST(ProjectTerminalSessionRules, ErrorLinesNamingAMissingCommandGetOneNote)
{
    ProjectTerminalSession session;
    session.appendEmittable({ { Kind::error, QStringLiteral("zsh: command not found: frob") },
                              { Kind::output, QStringLiteral("zsh: command not found: frob") },
                              { Kind::output, QStringLiteral("   ") } });
    ASSERT_EQ(session.lines().size(), 3);
    EXPECT_EQ(session.lines()[1].kind, Kind::note);
    EXPECT_TRUE(session.lines()[1].text.startsWith(QStringLiteral("'frob' was not found on Corvel's terminal PATH. ")));
    EXPECT_TRUE(session.lines()[1].text.endsWith(
            QStringLiteral(" Or add its folder under Settings → Toolchain → Extra PATH entries, then restart the shell.")));
    EXPECT_EQ(session.lines()[2].kind, Kind::output);
}

// A batch is made into lines newest first and stops once the rest would be
// evicted at once; what stays must be what adding its lines one by one keeps,
// whether the batch comes as a list or straight from the framer's buffer.
TEST(ProjectTerminalSessionRules, ALargeBatchKeepsWhatLineByLineWouldKeep)
{
    const QString secret = QStringLiteral("tok-9f8e7d6c5b4a");
    const QList<NamedSecret> pairs{ { QStringLiteral("deploy"), secret } };
    const auto outputs = [](int count, const QString &prefix) {
        QList<ProjectTerminalSession::Item> items;
        for (int i = 0; i < count; ++i)
            items.append({ Kind::output, prefix + QString::number(i) });
        return items;
    };
    const ProjectTerminalSession::Item missing{ Kind::error, QStringLiteral("zsh: command not found: frob") };
    const int cap = ProjectTerminalSession::lineCap;
    const QString mib(1024 * 1024, QLatin1Char('m'));
    const struct
    {
        const char *name;
        QList<ProjectTerminalSession::Item> items;
    } cases[] = {
        { "far more lines than the count cap", outputs(3 * cap, QStringLiteral("line ")) },
        { "lines of a MiB past the byte cap",
          QList<ProjectTerminalSession::Item>{ { Kind::output, mib + 'a' }, { Kind::error, mib + 'b' }, { Kind::output, mib },
                                               { Kind::output, mib + 'c' }, { Kind::output, mib + 'd' }, { Kind::output, mib } } },
        { "a missing command whose note is the oldest line kept",
          outputs(cap, QStringLiteral("o")) + QList{ missing } + outputs(cap - 1, QStringLiteral("p")) },
        { "a missing command and its note both kept",
          outputs(cap, QStringLiteral("o")) + QList{ missing } + outputs(cap - 2, QStringLiteral("p")) },
        { "blank, escaped and secret lines",
          outputs(cap - 3, QStringLiteral("x"))
                  + QList<ProjectTerminalSession::Item>{ { Kind::output, QStringLiteral("   ") },
                                                         { Kind::output, QStringLiteral("\x1B[31mred\x1B[0m") },
                                                         { Kind::error, QStringLiteral("key=") + secret },
                                                         { Kind::output, QString() },
                                                         { Kind::output, QStringLiteral("  end  ") } } },
        { "a newest line alone over the byte cap",
          outputs(5, QStringLiteral("s")) + QList<ProjectTerminalSession::Item>{
                  { Kind::output, QString(ProjectTerminalSession::retainedByteCap + 10, QLatin1Char('z')) } } },
    };
    const auto shown = [](const ProjectTerminalSession &session) {
        QList<std::pair<Kind, QString>> out;
        for (const TerminalLine &line : session.lines())
            out.append({ line.kind, line.text });
        return out;
    };
    for (const auto &c : cases) {
        // One line by line with the per-line hook, one as a list and one from
        // the framer with the per-batch hook, each after a few lines shown.
        ProjectTerminalSession single, listed, framed;
        single.outputRedactor = [&](const QString &text) { return SecretReference::redacted(text, pairs); };
        listed.outputRedactor = single.outputRedactor;
        framed.outputBatchRedactor = [&]() -> std::function<QString(const QString &)> {
            return [redactor = std::make_shared<const SecretTextRedactor>(pairs)](const QString &text) {
                return (*redactor)(text);
            };
        };
        for (ProjectTerminalSession *s : { &single, &listed, &framed })
            s->note(QStringLiteral("Shell started"));
        for (const auto &item : c.items)
            single.appendEmittable(QList{ item });
        listed.appendEmittable(c.items);
        ShellOutputFramer framer;
        for (const auto &[kind, text] : c.items)
            framer.frame(text.toUtf8() + '\n', kind);
        framed.appendFramedBatch(framer.takeDelivery());

        EXPECT_EQ(shown(listed), shown(single)) << c.name;
        EXPECT_EQ(shown(framed), shown(single)) << c.name;
        EXPECT_EQ(listed.retainedBytes(), single.retainedBytes()) << c.name;
        EXPECT_EQ(framed.retainedBytes(), single.retainedBytes()) << c.name;
        EXPECT_LE(single.lines().size(), cap) << c.name;
        QSet<QUuid> ids;
        for (const TerminalLine &line : framed.lines())
            ids.insert(line.id);
        EXPECT_EQ(ids.size(), framed.lines().size()) << c.name;
        EXPECT_FALSE(shown(framed).isEmpty()) << c.name;
        for (const TerminalLine &line : framed.lines())
            EXPECT_FALSE(line.text.contains(secret)) << c.name;
    }
}

// While secret values cannot be read, a framer's batch is held as it came
// (invalid bytes as replacement characters, counted as shown) up to the hold
// bound, inclusive.
TEST(ProjectTerminalSessionRules, AFramedBatchIsHeldAsShownUpToTheBound)
{
    ProjectTerminalSession session;
    session.redactionSecretsProvider = [] { return std::optional<QList<NamedSecret>>(); };
    ShellOutputFramer framer;
    framer.frame("ok\nbad\xff\n", Kind::error);
    session.appendFramedBatch(framer.takeDelivery());
    EXPECT_EQ(session.heldOutputBytes(), 2 + 6);
    const QList<ProjectTerminalSession::Item> held{ { Kind::error, QStringLiteral("ok") },
                                                    { Kind::error, QStringLiteral("bad\uFFFD") } };
    EXPECT_EQ(session.heldOutput(), held);

    framer.frame(QByteArray(ProjectTerminalSession::heldByteCap - 8, 'h') + '\n', Kind::output);
    session.appendFramedBatch(framer.takeDelivery());
    EXPECT_FALSE(session.discardTerminalOutput()) << "exactly at the bound still holds";
    framer.frame("x\n", Kind::output);
    session.appendFramedBatch(framer.takeDelivery());
    EXPECT_TRUE(session.discardTerminalOutput());
    EXPECT_TRUE(session.heldOutput().isEmpty());
}

// The framer hides values in the raw bytes; a line it redacted with the
// values the hooks hide now is not searched again. Each case below leaves a
// value in a line that byte redaction alone does not catch (or that only the
// stream's hold-back catches), and the panel must show none of them.
TEST(ProjectTerminalSessionRules, AFramedLineShowsNoSecretWhereverItsBytesWereSplit)
{
    const NamedSecret token{ QStringLiteral("deploy"), QStringLiteral("tok-9f8e7d6c5b4a") };
    const NamedSecret accented{ QStringLiteral("accent"), QStringLiteral("caf\u00e9-4242") };
    const QList<NamedSecret> both{ token, accented };
    struct Step
    {
        std::optional<QList<NamedSecret>> secrets; // the values from this step on
        QByteArray bytes; // framed on standard output
        bool deliver = false;
    };
    const struct
    {
        const char *name;
        std::vector<Step> steps;
        QString shown;
    } cases[] = {
        { "a value split across two reads",
          { { both, "key=tok-9f8e" }, { std::nullopt, "7d6c5b4a end\n", true } },
          QStringLiteral("key=secret://deploy end") },
        { "a value split across two batches",
          { { both, "key=tok-9f8e", true }, { std::nullopt, "7d6c5b4a end\n", true } },
          QStringLiteral("key=secret://deploy end") },
        { "a value stored after its line was framed",
          { { QList<NamedSecret>{}, "key=tok-9f8e7d6c5b4a end\n" }, { both, "", true } },
          QStringLiteral("key=secret://deploy end") },
        { "a value stored while its first half waited for the rest of its line",
          { { QList<NamedSecret>{}, "key=tok-9f8e" }, { both, "7d6c5b4a end\n", true } },
          QStringLiteral("key=secret://deploy end") },
        { "halves joined once an escape sequence is stripped",
          { { both, "key=tok-9f8e\x1B[0m7d6c5b4a end\n", true } },
          QStringLiteral("key=secret://deploy end") },
        { "another spelling of a value",
          { { both, QStringLiteral("key=cafe\u0301-4242 end\n").toUtf8(), true } },
          QStringLiteral("key=secret://accent end") },
    };
    for (const auto &c : cases) {
        ProjectTerminalSession session;
        QList<NamedSecret> current;
        session.redactionSecretsProvider = [&] { return std::optional(current); };
        session.outputBatchRedactor = [&]() -> std::function<QString(const QString &)> {
            return [redactor = std::make_shared<const SecretTextRedactor>(current)](const QString &text) {
                return (*redactor)(text);
            };
        };
        const std::shared_ptr<ShellOutputFramer> framer = session.framer();
        for (const Step &step : c.steps) {
            if (step.secrets) {
                current = *step.secrets;
                session.refreshRedactionSnapshot();
            }
            if (!step.bytes.isEmpty())
                framer->frame(step.bytes, Kind::output);
            if (step.deliver) {
                session.refreshRedactionSnapshot();
                session.appendFramedBatch(framer->takeDelivery());
            }
        }
        ASSERT_EQ(session.lines().size(), 1) << c.name;
        EXPECT_EQ(session.lines().last().text.toStdString(), c.shown.toStdString()) << c.name;
    }
}

TEST_F(ShellFixture, RunsCommandsInTheProjectFolderAndEchoesThem)
{
    EXPECT_FALSE(session->send(QStringLiteral("  \n ")));
    EXPECT_TRUE(session->lines().isEmpty());

    session->start();
    ASSERT_TRUE(session->isRunning());
    ASSERT_TRUE(sendAndWaitFor(QStringLiteral("pwd"), QFileInfo(dir.path()).canonicalFilePath()));
    ASSERT_TRUE(sendAndWaitFor(QStringLiteral("echo \"$TERM $NO_COLOR\""), QStringLiteral("dumb 1")));
    EXPECT_EQ(shellTexts(*session).first(), QStringLiteral("Shell started in ") + dir.path());
    EXPECT_TRUE(shellHasLine(*session, QStringLiteral("$ pwd")));

    // A second start while it runs changes nothing.
    const auto before = session->lines().size();
    const int generation = session->generation();
    session->start();
    EXPECT_EQ(session->lines().size(), before);
    EXPECT_EQ(session->generation(), generation);
}

TEST_F(ShellFixture, TheShellLeadsASessionOfItsOwnSoNoProgramReachesCorvelsTerminal)
{
    // A session leader without a terminal: git, ssh or sudo run here cannot
    // ask on the terminal Corvel was started from and wait there for good.
    session->start();
    ASSERT_TRUE(session->isRunning());
    EXPECT_TRUE(sendAndWaitFor(
            QStringLiteral("[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ] && echo own-session || echo shared-session"),
            QStringLiteral("own-session")))
            << shellTexts(*session).join(QLatin1Char('\n')).toStdString();
}

TEST_F(ShellFixture, AProjectFolderWithAColonLeavesNoRelativeFolderOnPath)
{
    const QString root = dir.path() + QStringLiteral("/Meeting 10:30");
    writeFile(root + QStringLiteral("/.venv/pyvenv.cfg"), "home = /usr/bin\n");
    writeFile(root + QStringLiteral("/.venv/bin/python3"), "#!/bin/sh\n");
    auto named = std::make_shared<ProjectTerminalSession>(ProjectID(Uuid::create()), root);
    named->shellTermGraceSeconds = session->shellTermGraceSeconds;
    named->shellKillGraceSeconds = session->shellKillGraceSeconds;
    named->redactionSecretsProvider = session->redactionSecretsProvider;
    named->outputRedactor = session->outputRedactor;
    session = named;
    session->start();
    ASSERT_TRUE(session->isRunning());
    ASSERT_TRUE(session->send(QStringLiteral("case \":$PATH:\" in *:[!/]*) echo path-relative ;; *) echo path-absolute ;; esac")));
    ASSERT_TRUE(shellSpinUntil([&] {
        return shellHasLine(*session, QStringLiteral("path-relative")) || shellHasLine(*session, QStringLiteral("path-absolute"));
    }));
    EXPECT_TRUE(shellHasLine(*session, QStringLiteral("path-absolute")));

    // Nor does any other folder with one: an agent installed there, a home named so.
    const QString path = ProjectTerminalSession::assembledPATH({ { QStringLiteral("PATH"), QStringLiteral("/usr/bin") } },
                                                               { QStringLiteral("/opt/muse 1:2/bin") },
                                                               QStringLiteral("/home/a:b"));
    EXPECT_EQ(path, QStringLiteral("/usr/bin:/home/linuxbrew/.linuxbrew/bin:/usr/local/bin:/bin:/usr/sbin:/sbin"));
}

TEST_F(ShellFixture, ACommandAfterTheShellExitedStartsANewOne)
{
    session->start();
    ASSERT_TRUE(sendAndWaitFor(QStringLiteral("exit"), QStringLiteral("Shell exited.")));
    EXPECT_FALSE(session->hasActiveWriter());
    const auto before = session->lines().size();
    ASSERT_TRUE(session->send(QStringLiteral("echo again")));
    const QStringList after = shellTexts(*session).mid(before);
    ASSERT_GE(after.size(), 3);
    EXPECT_EQ(after[0], QStringLiteral("Shell started in ") + dir.path());
    EXPECT_EQ(after[1], QStringLiteral("Shell restarted."));
    EXPECT_EQ(after[2], QStringLiteral("$ echo again"));
    EXPECT_TRUE(shellSpinUntil([&] { return shellHasLine(*session, QStringLiteral("again")); }));
}

TEST_F(ShellFixture, SecretsAreSubstitutedInCommandsAndHiddenInEveryLine)
{
    secrets = QList<NamedSecret>{ { QStringLiteral("tok"), QStringLiteral("s3cr3t-value") } };
    session->start();
    // The value goes to the shell; the echo keeps the reference.
    ASSERT_TRUE(session->send(QStringLiteral("echo secret://tok | rev | rev")));
    EXPECT_TRUE(shellHasLine(*session, QStringLiteral("$ echo secret://tok | rev | rev")));
    ASSERT_TRUE(shellSpinUntil([&] { return shellHasLine(*session, QStringLiteral("secret://tok")); }));
    // Split across two writes with a pause between, and on standard error.
    ASSERT_TRUE(sendAndWaitFor(QStringLiteral("printf s3cr3t-; sleep 0.3; printf 'value\\n'"), QStringLiteral("secret://tok")));
    ASSERT_TRUE(sendAndWaitFor(QStringLiteral("{ printf 'err s3cr3'; sleep 0.3; printf 't-value\\n'; } >&2"),
                               QStringLiteral("err secret://tok")));
    // Typed in clear, the echo hides it too.
    ASSERT_TRUE(sendAndWaitFor(QStringLiteral("echo s3cr3t-value tail"), QStringLiteral("secret://tok tail")));
    for (const QString &text : shellTexts(*session))
        EXPECT_FALSE(text.contains(QStringLiteral("s3cr3t-value"))) << text.toStdString();

    const auto before = session->lines().size();
    EXPECT_FALSE(session->send(QStringLiteral("echo secret://a secret://b")));
    ASSERT_EQ(session->lines().size(), before + 1);
    EXPECT_EQ(session->lines().last().text,
              QStringLiteral("Refused: unknown secret secret://a, secret://b — store it in Settings first."));
    EXPECT_EQ(session->lines().last().kind, Kind::error);
}

// A refusal names what stands in the way: a command without a
// here-document is not told about one.
TEST_F(ShellFixture, ARefusedCommandIsToldWhatStandsInTheWay)
{
    secrets = QList<NamedSecret>{ { QStringLiteral("tok"), QStringLiteral("s3cr3t-value") } };
    session->start();
    const QString heredoc = QStringLiteral("Refused: this here-document cannot safely substitute the secret. Choose a "
                                           "simple, unique delimiter or pass the secret through the environment.");
    const struct
    {
        QString command;
        bool aboutHeredoc;
    } cases[] = {
        { QStringLiteral("echo \"$(printf %s secret://tok)\""), false },
        { QStringLiteral("echo `echo secret://tok`"), false },
        { QStringLiteral("echo ${X:-secret://tok}"), false },
        { QStringLiteral("cat <<$D\nsecret://tok\n$D"), true },
        { QStringLiteral("cat <<EOF\n$(echo secret://tok)\nEOF"), true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        const auto before = session->lines().size();
        EXPECT_FALSE(session->send(c.command));
        ASSERT_EQ(session->lines().size(), before + 1);
        const TerminalLine &line = session->lines().last();
        EXPECT_EQ(line.kind, Kind::error);
        EXPECT_TRUE(line.text.startsWith(QStringLiteral("Refused: "))) << line.text.toStdString();
        EXPECT_EQ(line.text == heredoc, c.aboutHeredoc) << line.text.toStdString();
        EXPECT_EQ(line.text.contains(QStringLiteral("here-document")), c.aboutHeredoc) << line.text.toStdString();
    }
}

// The shell reads its commands line by line and goes on after a line it
// cannot parse: a typo before a value was enough for the value's own lines,
// or a here-document's body, to run as commands.
TEST_F(ShellFixture, AValueNeverRunsAsCommandsAfterAParseError)
{
    const QString ran = dir.file(QStringLiteral("ran"));
    secrets = QList<NamedSecret>{ { QStringLiteral("multi"), QStringLiteral("first line\ntouch ") + ran + QStringLiteral("-1 #") },
                                  { QStringLiteral("one"), QStringLiteral("touch ") + ran + QStringLiteral("-2") } };
    session->start();
    const QString cases[] = {
        QStringLiteral(") echo secret://multi"),
        QStringLiteral("&& echo 'secret://multi'"),
        QStringLiteral("fi; echo \"secret://multi\""),
        QStringLiteral(") cat <<EOF\nsecret://one\nEOF"),
    };
    int n = 0;
    for (const QString &command : cases) {
        SCOPED_TRACE(command.toStdString());
        ASSERT_TRUE(session->send(command));
        const QString done = QStringLiteral("checked-") + QString::number(++n);
        ASSERT_TRUE(sendAndWaitFor(QStringLiteral("echo ") + done, done));
        EXPECT_FALSE(QFileInfo::exists(ran + QStringLiteral("-1")));
        EXPECT_FALSE(QFileInfo::exists(ran + QStringLiteral("-2")));
        QFile::remove(ran + QStringLiteral("-1"));
        QFile::remove(ran + QStringLiteral("-2"));
    }
    // A command that parses still runs in the shell itself: what it sets stays.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    ASSERT_TRUE(session->send(QStringLiteral("V=secret://one; cd sub")));
    ASSERT_TRUE(sendAndWaitFor(QStringLiteral("echo ${#V} ${PWD:t}"), QString::number(secrets->at(1).value.size())
                                                                       + QStringLiteral(" sub")));
}

TEST_F(ShellFixture, GuardRefusesCommandsAndStarts)
{
    bool allowed = false;
    session->operationAllowed = [&] { return allowed; };
    session->start();
    EXPECT_FALSE(session->isRunning());
    EXPECT_TRUE(session->lines().isEmpty());
    EXPECT_FALSE(session->send(QStringLiteral("echo x")));
    EXPECT_EQ(shellTexts(*session),
              QStringList{ QStringLiteral("Wait for goal acceptance or checkpoint restore to finish before using the shell.") });
}

TEST_F(ShellFixture, ALaunchFailureIsANoteAndAdvancesTheGeneration)
{
    session->shellPath = dir.file(QStringLiteral("no-such-shell"));
    const int generation = session->generation();
    session->start();
    EXPECT_FALSE(session->isRunning());
    EXPECT_EQ(session->generation(), generation + 1);
    ASSERT_EQ(session->lines().size(), 1);
    EXPECT_TRUE(session->lines()[0].text.startsWith(QStringLiteral("Shell failed to start: ")));
}

// The panel asks for a shell each time it is shown: a launch that keeps
// failing for the same reason says so once, not once per showing, and says
// it again once something else was shown after it.
TEST_F(ShellFixture, ARepeatedLaunchFailureIsNotedOnce)
{
    session->shellPath = dir.file(QStringLiteral("no-such-shell"));
    session->start();
    ASSERT_EQ(session->lines().size(), 1);
    const QString failure = session->lines()[0].text;
    const int generation = session->generation();
    session->start();
    session->start();
    EXPECT_FALSE(session->send(QStringLiteral("echo x")));
    EXPECT_EQ(session->generation(), generation + 3);
    EXPECT_EQ(shellTexts(*session), QStringList{ failure });

    bool allowed = false;
    session->operationAllowed = [&] { return allowed; };
    EXPECT_FALSE(session->send(QStringLiteral("echo x")));
    allowed = true;
    session->start();
    EXPECT_EQ(shellTexts(*session),
              (QStringList{ failure,
                            QStringLiteral("Wait for goal acceptance or checkpoint restore to finish before using the shell."),
                            failure }));
}

TEST_F(ShellFixture, OutputIsHeldWhileSecretsCannotBeReadAndReleasedRedacted)
{
    int loads = 0;
    std::optional<QList<NamedSecret>> later = QList<NamedSecret>{ { QStringLiteral("k"), QStringLiteral("held-value") } };
    session->redactionSnapshotLoader = [&]() -> QCoro::Task<bool> {
        ++loads;
        co_return false;
    };
    secrets = std::nullopt;
    session->appendEmittable({ { Kind::output, QStringLiteral("one held-value") } });
    session->appendEmittable({});
    session->appendEmittable({ { Kind::error, QStringLiteral("two") } });
    EXPECT_EQ(shellTexts(*session), QStringList{ ProjectTerminalSession::waitingNote });
    // Every attempt fails: the note turns into the unavailable one.
    ASSERT_TRUE(shellSpinUntil([&] { return session->redactionAccessDenied(); }));
    EXPECT_EQ(loads, 3);
    EXPECT_EQ(shellTexts(*session), QStringList{ ProjectTerminalSession::unavailableNote });
    EXPECT_FALSE(session->send(QStringLiteral("echo no")));

    // Retry succeeds: the held lines come out as one redacted line.
    session->redactionSnapshotLoader = [&]() -> QCoro::Task<bool> {
        secrets = later;
        co_return true;
    };
    session->retryRedactionAccess();
    ASSERT_TRUE(shellSpinUntil([&] { return !session->redactionReloadRunning(); }));
    EXPECT_EQ(shellTexts(*session), (QStringList{ ProjectTerminalSession::unavailableNote, ProjectTerminalSession::restoredNote,
                                                  QStringLiteral("one secret://k\ntwo") }));
}

// The pauses between keyring attempts wait on the session's clock, and a
// session that goes or stops in the middle of one leaves nothing behind: no
// timer still due, no reload suspended for good (its frame holds the loader).
TEST(ProjectTerminalSessionRules, AKeyringPauseEndsWithTheSessionOrItsStop)
{
    const struct
    {
        const char *name;
        void (*end)(std::shared_ptr<ProjectTerminalSession> &);
    } endings[] = {
        { "destroyed", [](std::shared_ptr<ProjectTerminalSession> &session) { session.reset(); } },
        { "stopped", [](std::shared_ptr<ProjectTerminalSession> &session) { session->terminate(); } },
    };
    for (const auto &ending : endings) {
        SCOPED_TRACE(ending.name);
        ManualClock clock;
        auto session = std::make_shared<ProjectTerminalSession>();
        session->redactionRetryClock = &clock;
        session->redactionRetryDelays = { std::chrono::seconds(60), std::chrono::seconds(60) };
        session->redactionSecretsProvider = [] { return std::optional<QList<NamedSecret>>(); };
        int loads = 0;
        // Shared with the reload's own copy of the loader, alive while its frame is.
        const auto frameToken = std::make_shared<int>(0);
        session->redactionSnapshotLoader = [&loads, frameToken]() -> QCoro::Task<bool> {
            ++loads;
            co_return false;
        };
        session->scheduleRedactionReload();
        session->redactionSnapshotLoader = nullptr;
        EXPECT_EQ(loads, 1);
        EXPECT_EQ(clock.pendingCount(), 1U);
        clock.advance(std::chrono::seconds(60));
        ASSERT_TRUE(shellSpinUntil([&] { return loads == 2; }));
        // In the second pause.
        EXPECT_EQ(clock.pendingCount(), 1U);
        EXPECT_EQ(frameToken.use_count(), 2);

        ending.end(session);
        EXPECT_EQ(clock.pendingCount(), 0U);
        EXPECT_EQ(frameToken.use_count(), 1);
        clock.advance(std::chrono::hours(1));
        QCoreApplication::processEvents();
        EXPECT_EQ(loads, 2);
        if (session) {
            EXPECT_FALSE(session->redactionReloadRunning());
            EXPECT_FALSE(session->redactionAccessDenied());
            EXPECT_FALSE(shellHasLine(*session, ProjectTerminalSession::unavailableNote));
        }
    }
}

TEST_F(ShellFixture, AStartDeferredForSecretsHappensOnceTheyLoad)
{
    secrets = std::nullopt;
    session->redactionSnapshotLoader = [&]() -> QCoro::Task<bool> {
        secrets = QList<NamedSecret>{};
        co_return true;
    };
    session->start();
    ASSERT_TRUE(shellSpinUntil([&] { return session->isRunning(); }));
    EXPECT_EQ(shellTexts(*session).first(), ProjectTerminalSession::restoredNote);
}

// The values in memory go after a secret is saved and after some idle
// minutes. A command typed then waits for them to be read again and runs once
// they are, so the Enter that sent it is not lost; a command the person has
// changed since, or one whose values could not be read, does not run.
TEST_F(ShellFixture, ACommandSentWhileSecretsAreReadAgainRunsOnceTheyAre)
{
    const struct
    {
        const char *name;
        bool loads;
        bool editedMeanwhile;
        bool runs;
    } cases[] = {
        { "values read again", true, false, true },
        { "field changed meanwhile", true, true, false },
        { "values unreadable", false, false, false },
    };
    session->start();
    ASSERT_TRUE(session->isRunning());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        session->clear();
        int typedCleared = 0;
        const auto counting = QObject::connect(session.get(), &ProjectTerminalSession::typedCommandCleared,
                                               [&] { ++typedCleared; });
        const QString command = QStringLiteral("echo deferred-") + QString::fromLatin1(c.name).replace(u' ', u'-');
        const QString printed = command.mid(5);
        std::optional<QList<NamedSecret>> reread = QList<NamedSecret>{};
        secrets = std::nullopt;
        // The keyring answers a moment later, as it does in the application.
        session->redactionSnapshotLoader = [&, loads = c.loads]() -> QCoro::Task<bool> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            if (loads)
                secrets = reread;
            co_return loads;
        };
        session->setTypedCommand(command);
        EXPECT_FALSE(session->send(command));
        if (c.editedMeanwhile)
            session->setTypedCommand(command + QStringLiteral(" and more"));
        ASSERT_TRUE(shellSpinUntil([&] { return !session->redactionReloadRunning(); }));
        if (c.runs) {
            EXPECT_TRUE(shellSpinUntil([&] { return shellHasLine(*session, printed); }))
                    << shellTexts(*session).join(u'|').toStdString();
            EXPECT_TRUE(shellHasLine(*session, QStringLiteral("$ ") + command));
            EXPECT_EQ(session->typedCommand(), QString());
            EXPECT_EQ(typedCleared, 1);
        } else {
            // A later command of the same shell runs, and the earlier one
            // has not run before it.
            secrets = QList<NamedSecret>{};
            session->redactionSnapshotLoader = []() -> QCoro::Task<bool> { co_return true; };
            session->retryRedactionAccess();
            ASSERT_TRUE(shellSpinUntil([&] { return !session->redactionReloadRunning(); }));
            ASSERT_TRUE(sendAndWaitFor(QStringLiteral("echo later-one"), QStringLiteral("later-one")));
            EXPECT_FALSE(shellHasLine(*session, printed)) << shellTexts(*session).join(u'|').toStdString();
            EXPECT_EQ(typedCleared, 0);
        }
        QObject::disconnect(counting);
        secrets = QList<NamedSecret>{};
    }
}

TEST_F(ShellFixture, HeldOutputPastItsBoundIsDiscardedAndTheShellStopped)
{
    session->redactionSnapshotLoader = []() -> QCoro::Task<bool> { co_return false; };
    session->redactionRetryDelays = { std::chrono::seconds(60) };
    session->start();
    ASSERT_TRUE(session->isRunning());
    secrets = std::nullopt;
    session->appendEmittable({ { Kind::output, QString(ProjectTerminalSession::heldByteCap, QLatin1Char('h')) } });
    EXPECT_FALSE(session->discardTerminalOutput());
    session->appendEmittable({ { Kind::output, QStringLiteral("x") } });
    EXPECT_TRUE(session->discardTerminalOutput());
    EXPECT_TRUE(session->heldOutput().isEmpty());
    EXPECT_TRUE(shellHasLine(*session, QStringLiteral("Terminal output exceeded the safety buffer while keyring access "
                                                       "was unavailable. The shell was stopped; output was not shown.")));
    EXPECT_TRUE(session->isStopping());
    EXPECT_TRUE(QCoro::waitFor(session->waitForShutdown(10)).reaped);
}

TEST_F(ShellFixture, StopReapsTheShellAndEveryProgramBelowIt)
{
    session->start();
    const pid_t shell = session->shellPID();
    const pid_t plain = startInBackground(QStringLiteral("sleep 300"));
    const pid_t stubborn = startInBackground(QStringLiteral("sh -c \"trap '' TERM INT; while :; do sleep 0.1; done\""));
    ASSERT_GT(plain, 0);
    ASSERT_GT(stubborn, 0);
    // The shell itself ignores SIGTERM too, so it needs the kill after its grace.
    ASSERT_TRUE(session->send(QStringLiteral("trap '' TERM")));
    QElapsedTimer timer;
    timer.start();
    session->terminate();
    EXPECT_TRUE(session->hasActiveWriter());
    EXPECT_FALSE(session->send(QStringLiteral("echo x")));
    EXPECT_EQ(session->lines().last().text,
              QStringLiteral("The previous shell is still stopping. Wait for it to close, then send again."));
    const ShutdownResult result = QCoro::waitFor(session->waitForShutdown(10));
    EXPECT_TRUE(result.reaped);
    EXPECT_LT(timer.elapsed(), 8000);
    EXPECT_FALSE(shellPidAlive(shell));
    EXPECT_FALSE(shellPidAlive(plain));
    EXPECT_FALSE(shellPidAlive(stubborn));
    EXPECT_FALSE(session->hasActiveWriter());
}

TEST_F(ShellFixture, StopReapsAProgramStartedDetachedFromTheShell)
{
    // "( cmd & )" leaves cmd to init at once: no longer below the shell, but
    // still in its session, and still running in the project folder.
    session->start();
    ASSERT_TRUE(session->send(QStringLiteral("( sleep 300 & echo detached $! )")));
    pid_t detached = 0;
    shellSpinUntil([&] {
        for (const QString &t : shellTexts(*session, Kind::output))
            if (t.startsWith(QLatin1String("detached ")))
                detached = t.mid(9).toInt();
        return detached != 0;
    });
    ASSERT_GT(detached, 0);
    shellSpinUntil([&] {
        const auto entry = ProcessTable::read(detached);
        return entry && entry->parent != session->shellPID();
    });
    session->terminate();
    const ShutdownResult result = QCoro::waitFor(session->waitForShutdown(10));
    const bool survived = shellPidAlive(detached);
    if (survived)
        ::kill(detached, SIGKILL);
    EXPECT_TRUE(result.reaped);
    EXPECT_FALSE(survived);
}

// Run by the test below as a process of its own, standing for Corvel: it
// starts a shell with a job in the background and one in the foreground,
// says their pids, and waits to be killed.
TEST_F(ShellFixture, DISABLED_ChildKeepsAShellWithJobs)
{
    const QString said = qEnvironmentVariable("CORVEL_TEST_SHELL_JOBS");
    ASSERT_FALSE(said.isEmpty());
    session->start();
    ASSERT_TRUE(session->isRunning());
    // Its folders go with the pids: nothing of the killed process removes them.
    ASSERT_TRUE(session->send(QStringLiteral("sleep 1000 & echo $$ $! %2 %3 > '%1.part'; mv '%1.part' '%1'; sleep 1001")
                                      .arg(said, dir.path(), zsh.folder.path())));
    for (;;)
        shellSpinUntil([] { return false; }, 60);
}

// Corvel killed outright (a crash, SIGKILL) leaves no terminal to close: the
// shell and every program it runs end with it all the same, instead of
// running on unseen.
TEST_F(ShellFixture, TheShellAndItsJobsEndWhenCorvelIsKilled)
{
    const QString said = dir.file(QStringLiteral("jobs"));
    const QList<QByteArray> pids = pidsSaidByARunKilledOutright(QStringLiteral("ShellFixture.DISABLED_ChildKeepsAShellWithJobs"),
                                                                QStringLiteral("CORVEL_TEST_SHELL_JOBS"), said);
    ASSERT_EQ(pids.size(), 4) << readFile(said).constData();
    struct Remove
    {
        QStringList folders;
        ~Remove()
        {
            for (const QString &f : folders)
                QDir(f).removeRecursively();
        }
    } leftFolders{ { QString::fromUtf8(pids[2]), QString::fromUtf8(pids[3]) } };
    const pid_t shell = pid_t(pids[0].toInt());
    ASSERT_GT(shell, 0);
    EXPECT_TRUE(sessionEndsWithin(shell, 20)) << "still running after Corvel was killed";
}

TEST_F(ShellFixture, WaitsOnOneStopShareItsResultAndTimeOutEmpty)
{
    session->start();
    session->processListProvider = [] {
        QThread::msleep(600);
        return QString();
    };
    session->terminate();
    session->terminate();
    auto first = session->waitForShutdown(0.05);
    EXPECT_EQ(QCoro::waitFor(std::move(first)), ShutdownResult::failed({}));
    auto second = session->waitForShutdown(10);
    auto third = session->waitForShutdown(10);
    EXPECT_TRUE(QCoro::waitFor(std::move(second)).reaped);
    EXPECT_TRUE(QCoro::waitFor(std::move(third)).reaped);
}

TEST_F(ShellFixture, TerminateWithoutAShellAnswersReapedAtOnce)
{
    const int generation = session->generation();
    session->terminate();
    EXPECT_EQ(session->generation(), generation + 1);
    EXPECT_FALSE(session->isStopping());
    EXPECT_TRUE(QCoro::waitFor(session->waitForShutdown(0)).reaped);
}

TEST_F(ShellFixture, RestartStartsAFreshShellOnceTheOldOneIsGone)
{
    session->start();
    const pid_t first = session->shellPID();
    session->restart();
    ASSERT_TRUE(shellSpinUntil([&] { return session->isRunning(); }));
    EXPECT_NE(session->shellPID(), first);
    EXPECT_FALSE(shellPidAlive(first));
    EXPECT_EQ(shellTexts(*session, Kind::note).count(QStringLiteral("Shell started in ") + dir.path()), 2);
}

TEST_F(ShellFixture, InterruptStopsTheForegroundProgramButNotTheShell)
{
    session->start();
    auto idle = session->interrupt();
    QCoro::waitFor(std::move(idle));
    EXPECT_EQ(session->lines().last().text, QStringLiteral("No foreground program to stop — the shell is idle."));

    const pid_t stubborn = startInBackground(QStringLiteral("sh -c \"trap '' INT; while :; do sleep 0.1; done\""));
    ASSERT_GT(stubborn, 0);
    auto stopping = session->interrupt();
    QCoro::waitFor(std::move(stopping));
    // Ignored SIGINT: killed after the escalation delay.
    EXPECT_TRUE(shellSpinUntil([&] { return !shellPidAlive(stubborn); }, 5));
    EXPECT_TRUE(session->isRunning());
    EXPECT_TRUE(sendAndWaitFor(QStringLiteral("echo still here"), QStringLiteral("still here")));
}

// A loop typed at the prompt runs in the shell itself: its programs come and
// go, so stopping only them leaves the loop going for good.
TEST_F(ShellFixture, InterruptEndsALoopTheShellRunsAndKeepsItsFolderAndVariables)
{
    const QString inner = dir.path() + QStringLiteral("/inner");
    ASSERT_TRUE(QDir().mkpath(inner));
    session->start();
    ASSERT_TRUE(sendAndWaitFor(QStringLiteral("cd inner && KEPT=yes && echo moved"), QStringLiteral("moved")));

    struct Case
    {
        const char *name;
        QString loop;
    };
    const Case cases[] = {
        { "a loop that prints between short programs", QStringLiteral("while true; do echo tick; sleep 0.1; done") },
        { "a loop of one long program", QStringLiteral("echo tick; while :; do sleep 30; done") },
        { "a loop inside a function", QStringLiteral("spin() { while :; do echo tick; sleep 0.1; done }; spin") },
    };
    int round = 0;
    for (const Case &c : cases) {
        const pid_t shell = session->shellPID();
        ASSERT_TRUE(sendAndWaitFor(c.loop, QStringLiteral("tick"))) << c.name;
        ASSERT_TRUE(shellSpinUntil([&] { return !ProcessTree::liveDescendantJobsSync(shell).empty(); })) << c.name;
        QCoro::waitFor(session->interrupt());

        // The shell reads the next line only once the loop has ended.
        const QString marker = QStringLiteral("after-") + QString::number(++round);
        ASSERT_TRUE(sendAndWaitFor(QStringLiteral("echo ") + marker + QStringLiteral(" $KEPT $PWD"),
                                   marker + QStringLiteral(" yes ") + QFileInfo(inner).canonicalFilePath()))
                << c.name << ": " << shellTexts(*session).mid(std::max<qsizetype>(0, session->lines().size() - 5)).join(u'|').toStdString();
        EXPECT_TRUE(session->isRunning()) << c.name;
        EXPECT_EQ(session->shellPID(), shell) << c.name;
        session->clear();
    }
}

TEST(ProjectTerminalSessionStop, SurvivorsAreSignalledOnlyWhileConfirmedOurs)
{
    SpawnOptions o;
    o.executable = QStringLiteral("/bin/sleep");
    o.arguments = { QStringLiteral("30") };
    o.stdoutMode = StreamMode::Null;
    o.stderrMode = StreamMode::Null;
    const auto child = ChildProcess::spawn(o);
    const pid_t pid = child->pid();
    const quint64 start = *ProcessTree::processStartTime(pid);
    const StartTimeResolver real = [](pid_t p) { return ProcessTree::processStartTime(p); };

    // Unknown start time: never signalled, never adopted, kept while the pid lives.
    ShutdownResult unknown = ProjectTerminalSession::reapJobsOnlySync({ { pid, 0 } }, real);
    EXPECT_EQ(unknown, ShutdownResult::failed({ { pid, 0 } }));
    EXPECT_TRUE(child->isRunning());

    // The pid shows another start time now (taken over): left alone and dropped.
    ShutdownResult reused = ProjectTerminalSession::reapJobsOnlySync({ { pid, start + 1 } }, real);
    EXPECT_TRUE(reused.reaped);
    EXPECT_TRUE(child->isRunning());

    // Confirmed ours: killed.
    ShutdownResult owned = ProjectTerminalSession::reapJobsOnlySync({ { pid, start } }, [&](pid_t p) -> std::optional<quint64> {
        return child->isRunning() ? real(p) : std::nullopt;
    });
    EXPECT_TRUE(owned.reaped);
    EXPECT_TRUE(child->waitFor(2000));
    EXPECT_EQ(child->terminationStatus(), 128 + SIGKILL);

    // Once the pid is gone, a job without a start time is dropped.
    EXPECT_TRUE(ProjectTerminalSession::reapJobsOnlySync({ { pid, 0 } }, real).reaped);
}

TEST_F(ShellFixture, AnOutputFloodKeepsTheMainThreadFreeAndMemoryBounded)
{
    // A sanitized build's threads run several times slower, beside other
    // test processes on a loaded machine, so the processor is shared more
    // thinly there (one run beside a loaded suite turned the loop 105 times
    // in 34 s), and a quarter of the flood (still 16 times what the session
    // keeps) ends within the wait; the plain build holds the bound users get
    // over the whole flood.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int sharedProcessor = 8;
    const QString flood = QStringLiteral("64M");
#else
    constexpr int sharedProcessor = 1;
    const QString flood = QStringLiteral("256M");
#endif
    session->start();
    ASSERT_TRUE(session->isRunning());
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(20);
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(session->send(QStringLiteral("head -c %1 /dev/zero | tr '\\0' 'a'; echo; echo flood-done").arg(flood)));
    ASSERT_TRUE(shellSpinUntil([&] {
        return shellHasLine(*session, QStringLiteral("flood-done")) || session->discardTerminalOutput();
    }, 300));
    // The event loop kept turning while the bytes came.
    EXPECT_GT(ticks, int(timer.elapsed() / 20 / 4 / sharedProcessor));
    EXPECT_LE(session->retainedBytes(), ProjectTerminalSession::retainedByteCap + 262144 + 64);
}

// A main thread that falls behind a flood for a while (a busy machine, a
// long turn elsewhere) holds the shell back rather than losing its output:
// every line still comes, and the session neither drops the flood nor stops
// the shell.
TEST_F(ShellFixture, AFloodOutlastingABusyMainThreadIsShownNotDropped)
{
    session->start();
    ASSERT_TRUE(session->isRunning());
    ASSERT_TRUE(session->send(
            QStringLiteral("head -c 96000000 /dev/zero | tr '\\0' 'a' | fold -w 1000; echo; echo flood-done")));
    // Long enough for the writer to pass the queue's bound several times over.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(shellSpinUntil([&] {
        return shellHasLine(*session, QStringLiteral("flood-done")) || session->discardTerminalOutput();
    }, 120));
    EXPECT_FALSE(session->discardTerminalOutput());
    EXPECT_TRUE(session->isRunning());
    const QStringList shown = shellTexts(*session, Kind::output);
    ASSERT_GT(shown.size(), 2);
    EXPECT_EQ(shown[shown.size() - 2], QString(1000, QLatin1Char('a')));
}

// A batch still being made into lines when a command is sent or the shell
// is stopped is shown whole first, in order, and nothing of the stopped
// shell comes after the stop.
TEST_F(ShellFixture, ABatchPartMadeIsShownWholeBeforeACommandOrAStop)
{
    session->deliveryTurnBudget = std::chrono::microseconds(0);
    session->start();
    // Ten thousand numbers at a time, in order, for a few seconds.
    ASSERT_TRUE(session->send(
            QStringLiteral("for i in {1..400}; do seq $((i*10000-9999)) $((i*10000)); sleep 0.01; done; sleep 30")));
    // A command sent meanwhile comes after the output that came before it.
    ASSERT_TRUE(shellSpinUntil([&] { return session->deliveryInProgress(); }));
    ASSERT_TRUE(session->send(QStringLiteral(":")));
    EXPECT_FALSE(session->deliveryInProgress());
    EXPECT_EQ(session->lines().last().text, QStringLiteral("$ :"));
    ASSERT_TRUE(shellSpinUntil([&] { return session->deliveryInProgress(); }));
    session->terminate();
    EXPECT_FALSE(session->deliveryInProgress());
    // The last line may be the part of a line the stop cut off.
    const QStringList shown = shellTexts(*session, Kind::output);
    ASSERT_GT(shown.size(), 1);
    for (qsizetype i = 1; i + 1 < shown.size(); ++i)
        ASSERT_EQ(shown[i].toInt(), shown[i - 1].toInt() + 1) << "after " << shown[i - 1].toStdString();
    EXPECT_TRUE(QString::number(shown[shown.size() - 2].toInt() + 1).startsWith(shown.last()));
    const QList<TerminalLine> atStop = session->lines();
    EXPECT_TRUE(QCoro::waitFor(session->waitForShutdown(10)).reaped);
    spinEventsUntil([] { return false; }, 200);
    EXPECT_EQ(session->lines(), atStop);
}

// The shell's last lines may still sit in its output pipe when it has exited
// and its error stream has ended: they are shown, in order and before the
// shell's end, not dropped with the reader. Which stream ends first is up to
// the threads, so a few rounds give the late order its chance; with no time
// for a batch per turn, every batch takes many turns and the stream's end
// and the shell's exit wait behind them.
TEST_F(ShellFixture, LinesWrittenJustBeforeTheShellExitsAreAllShownBeforeItsEnd)
{
    for (const auto budget : { ProjectTerminalSession().deliveryTurnBudget, std::chrono::microseconds(0) }) {
        session->deliveryTurnBudget = budget;
        for (int round = 0; round < 4; ++round) {
            const std::string label = "budget " + std::to_string(budget.count()) + "us, round " + std::to_string(round);
            session->start();
            ASSERT_TRUE(session->isRunning());
            ASSERT_TRUE(session->send(QStringLiteral("seq 1 300000; exit")));
            ASSERT_TRUE(shellSpinUntil([&] {
                return !session->lines().isEmpty() && session->lines().last().text == QStringLiteral("Shell exited.");
            }, 60)) << label;
            EXPECT_FALSE(session->deliveryInProgress()) << label;
            const QStringList shown = shellTexts(*session, Kind::output);
            ASSERT_FALSE(shown.isEmpty());
            EXPECT_EQ(shown.last().toStdString(), "300000") << label;
            // The kept tail has no gap.
            for (qsizetype i = 1; i < shown.size(); ++i)
                ASSERT_EQ(shown[i].toInt(), shown[i - 1].toInt() + 1) << label << " after " << shown[i - 1].toStdString();
            session->clear();
        }
    }
}
