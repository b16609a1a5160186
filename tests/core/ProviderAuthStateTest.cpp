/*
 * Checks how the agent CLI's credential JSON becomes a ProviderAuthState and from there a
 * MuseAccountKind. One test feeds literal documents through both steps; the other lets a helper
 * program write the file itself, then finds it through the default path and parses it. The second
 * depends on this process and the helper seeing the same HOME.
 */
#include "core/cli/ProviderAuthState.h"
#include "core/util/Errors.h"
#include "support/TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>

#include <gtest/gtest.h>

using namespace corvel;

TEST(ProviderAuthStateTest, ReadsOnlyTheProviderEntry)
{
    using K = MuseAccountKind::Kind;
    // Any object under "meta" counts as signed in, even an empty one, while other JSON types there
    // mean signed out. The kind then comes from "mechanism": "key" is matched in either case and
    // inside a word, so even "monkeys" gives apiKey.
    const std::tuple<const char *, bool, K> cases[] = {
        { R"({"providers":{"meta":{}}})", true, K::signedIn },
        { R"({"providers":{"meta":"x"}})", false, K::signedOut },
        { R"({"providers":{"meta":[1]}})", false, K::signedOut },
        { R"({"providers":{"other":{}}})", false, K::signedOut },
        { R"({"providers":[]})", false, K::signedOut },
        { R"([1,2])", false, K::signedOut },
        { R"({"providers":{"meta":{"mechanism":"API_KEY","user_email":"a@b"}}})", true, K::apiKey },
        { R"({"providers":{"meta":{"mechanism":"oauth-key"}}})", true, K::apiKey },
        { R"({"providers":{"meta":{"mechanism":"monkeys"}}})", true, K::apiKey },
        { R"({"providers":{"meta":{"mechanism":"device_code"}}})", true, K::browser },
    };
    for (const auto &[json, loggedIn, kind] : cases) {
        const ProviderAuthState state = ProviderAuthState::parse(json);
        EXPECT_EQ(state.loggedIn, loggedIn) << json;
        EXPECT_EQ(MuseAccountKind::from(state).kind, kind) << json;
    }
    // An empty full name counts as absent, so the summary falls back to the email.
    const auto named = ProviderAuthState::parse(
            R"({"providers":{"meta":{"user_email":"ada@example.org","user_full_name":"","mechanism":"browser","token":"t"}}})");
    EXPECT_EQ(MuseAccountKind::from(named).summary(), QStringLiteral("Signed in with Meta as ada@example.org."));
    EXPECT_EQ(ProviderAuthState::parse(R"({"providers":{"meta":{"user_email":5}}})").email, std::nullopt);

    // Broken JSON and bare scalars throw, unlike the array in the table above, which parses as
    // signed out.
    for (const char *bad : { "", "\"text\"", "42", "{" })
        EXPECT_THROW(ProviderAuthState::parse(bad), DecodingError) << bad;

    ProviderAuthState unreadable;
    unreadable.unreadableCause = QStringLiteral("broken");
    EXPECT_EQ(unreadable.status(), ProviderAuthState::Status::unknown);
    const MuseAccountKind unknown = MuseAccountKind::from(unreadable);
    EXPECT_FALSE(unknown.isSignedIn());
    EXPECT_EQ(unknown.billingNote(), std::nullopt);
}

// The agent CLI keeps its credentials under the HOME it is given, and Corvel
// hands it its own: a HOME other than the account's home in the password
// entry (a container's, a second profile's) must be where Corvel reads them,
// or a finished sign-in reads as signed out. A folder with spaces and
// non-ASCII letters, under a C locale, is read at the same bytes.
TEST(ProviderAuthStateTest, TheCredentialFileIsTheOneTheCLIWritesUnderHOME)
{
    test::TempDir dir;
    const QString home = dir.file(QString::fromUtf8("J\xc3\xb6rg's home \xe5\xae\xb6"));
    ASSERT_TRUE(QDir().mkpath(home));
    QProcessEnvironment env;
    // The child gets these three variables and nothing inherited, so the runner's own settings
    // cannot move its credential file.
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    QProcess cli;
    cli.setProcessEnvironment(env);
    cli.start(test::toolPath(QStringLiteral("fake-muse")), { QStringLiteral("auth"), QStringLiteral("set") });
    ASSERT_TRUE(cli.waitForStarted());
    cli.write("key\n");
    cli.closeWriteChannel();
    ASSERT_TRUE(cli.waitForFinished(30000));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();

    // The child's environment does not reach this process, so HOME is set again here.
    // XDG_CONFIG_HOME is cleared because the expected path lies under HOME.
    const test::ScopedEnv noConfigHome("XDG_CONFIG_HOME", std::nullopt);
    const test::ScopedEnv scopedHome("HOME", QFile::encodeName(home));
    const QString path = ProviderAuthState::defaultAuthPath();
    EXPECT_EQ(path, home + QStringLiteral("/.config/muse/auth.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ProviderAuthState::parse(file.readAll()).loggedIn);
}
