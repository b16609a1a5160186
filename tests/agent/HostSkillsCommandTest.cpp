/*
 * Runs HostSkillsCommand on small /bin/sh scripts and checks what comes back, either the output or
 * a HostSkillsError. hostShell builds the command, hostRun blocks on its coroutine until it ends,
 * and hostRunError turns the exception into a value whose texts a test can compare.
 */
#include "agent/HostSkillsCommand.h"
#include "support/TestSupport.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

HostSkillsCommand hostShell(const QString &script, double timeout = 30)
{
    HostSkillsCommand c;
    c.executable = QStringLiteral("/bin/sh");
    c.arguments = { QStringLiteral("-c"), script };
    c.environment = { { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin") } };
    c.timeoutSeconds = timeout;
    return c;
}

QString hostRun(const HostSkillsCommand &c)
{
    return QCoro::waitFor(c.run());
}

HostSkillsError hostRunError(const HostSkillsCommand &c)
{
    try {
        hostRun(c);
    } catch (const HostSkillsError &e) {
        return e;
    }
    ADD_FAILURE() << "the run succeeded";
    // ADD_FAILURE records the failure but does not leave the function, so a value is still needed
    // here.
    return HostSkillsError(HostSkillsError::Kind::UnknownSkill, {});
}

} // namespace

TEST(HostSkillsCommand, FailuresBecomeFixedTexts)
{
    EXPECT_EQ(hostRunError(hostShell(QStringLiteral("exit 1"))).description(), QStringLiteral("muse skills failed"));
    // 9000 a's and END make 9003 bytes on standard error; the text keeps the last 500 characters,
    // which are 497 a's and END.
    const HostSkillsError tail = hostRunError(hostShell(QStringLiteral("head -c 9000 /dev/zero | tr '\\0' a >&2; printf 'END' >&2; exit 3")));
    EXPECT_EQ(tail.text().size(), 500);
    EXPECT_TRUE(tail.text().endsWith(QStringLiteral("aaaEND")));

    HostSkillsCommand slow = hostShell(QStringLiteral("sleep 5"), 0.3);
    EXPECT_EQ(hostRunError(slow).description(), QStringLiteral("timed out: /bin/sh -c sleep 5"));

    HostSkillsCommand missing = hostShell(QString());
    missing.executable = QStringLiteral("/nonexistent/muse");
    const HostSkillsError notStarted = hostRunError(missing);
    EXPECT_TRUE(notStarted.text().startsWith(QStringLiteral("would not start: "))) << notStarted.text().toStdString();
}

TEST(HostSkillsCommand, OutputIsCappedAndTheEnvironmentIsExactlyTheGivenOne)
{
    // The script writes 100 bytes past the cap: they are dropped and the run still succeeds, since
    // a failure would throw out of hostRun.
    const QString out = hostRun(hostShell(QStringLiteral("head -c 2000100 /dev/zero | tr '\\0' b")));
    EXPECT_EQ(out.size(), 2000000);
    HostSkillsCommand env = hostShell(QStringLiteral("env | sort"));
    env.environment.insert(QStringLiteral("ONLY"), QStringLiteral("this"));
    const QString printed = hostRun(env);
    EXPECT_TRUE(printed.contains(QStringLiteral("ONLY=this")));
    EXPECT_FALSE(printed.contains(QStringLiteral("HOME=")));
}
