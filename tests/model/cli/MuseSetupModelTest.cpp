#include "model/LiveTestSupport.h"
#include "agent/AgentTestSupport.h"

#include "agent/MCPAuthChild.h"
#include "agent/MCPAuthCommand.h"
#include "agent/MCPAuthError.h"
#include "core/store/ProjectStore.h"
#include "model/review/ReviewErrors.h"

#include <QtCore/QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include <sys/stat.h>

using namespace corvel;
using namespace corvel::test;

namespace {

struct MuseSetup : ::testing::Test
{
    MuseSetup()
    {
        QDir().mkpath(config);
        f.model->setProviderAuthURL(QUrl::fromLocalFile(authFile));
    }

    Json recorded() const { return f.launched(); }
    QByteArray recordedStdin() const { return readFile(f.record() + QStringLiteral(".stdin")); }

    // The environment is set before the model starts and restored after it
    // has stopped: its threads and the hosts it starts read it meanwhile.
    TempDir configRoot;
    QString config = configRoot.file(QStringLiteral("config"));
    ScopedEnv xdg { "XDG_CONFIG_HOME", QFile::encodeName(config) };
    LiveFixture f;
    QString authFile = config + QStringLiteral("/muse/auth.json");
};

} // namespace

TEST_F(MuseSetup, PreviewShowsThePlanOrWhyThereIsNone)
{
    EXPECT_EQ(wait(f.model->initPreview(CommandOrigin::Toolbar)), QStringLiteral("Select a project first."));
    const ProjectRecord project = f.selectProjectWithChat(QStringLiteral("alpha"));

    EXPECT_EQ(wait(f.model->initPreview(CommandOrigin::Toolbar)),
              QStringLiteral("Would create MUSE.md\nWould create .muse/settings.json"));
    EXPECT_EQ(QString::fromStdString(recorded()["cwd"].get<std::string>()), project.canonicalRoot);
    EXPECT_FALSE(QFile::exists(project.canonicalRoot + QStringLiteral("/MUSE.md")));

    f.scenario(R"({"initOutput": []})");
    EXPECT_EQ(wait(f.model->initPreview(CommandOrigin::Toolbar)), QStringLiteral("(empty preview)"));

    // A failing run shows why, never the plan it printed first.
    f.scenario(R"({"initExitCode": 4, "initStderr": "no write access"})");
    const QString failed = wait(f.model->initPreview(CommandOrigin::Toolbar));
    EXPECT_TRUE(failed.startsWith(QStringLiteral("Preview failed: "))) << failed.toStdString();
    EXPECT_FALSE(failed.contains(QStringLiteral("Would create")));

    // An empty stored path means "not found", with no search behind it.
    f.model->preferences().setString(QStringLiteral("corvel.museExecutable"), QString());
    EXPECT_EQ(wait(f.model->initPreview(CommandOrigin::Toolbar)), QStringLiteral("Could not preview: muse not found."));
}

TEST_F(MuseSetup, PreviewKeepsItsByteBudget)
{
    f.selectProjectWithChat(QStringLiteral("alpha"));
    // 49 lines of 999 bytes plus one byte each fill 49,000; one of 999 more
    // fits exactly, the next crosses the budget.
    const std::string line(999, 'x');
    Json lines = Json::array();
    for (int i = 0; i < 50; ++i)
        lines.push_back(line);
    f.scenario(QByteArray::fromStdString(Json { { "initOutput", lines } }.dump()));
    const QString whole = wait(f.model->initPreview(CommandOrigin::Toolbar));
    EXPECT_EQ(whole.count(QLatin1Char('\n')), 49);
    EXPECT_FALSE(whole.contains(QStringLiteral("truncated")));

    lines.push_back("y");
    lines.push_back("z");
    f.scenario(QByteArray::fromStdString(Json { { "initOutput", lines } }.dump()));
    const QString cut = wait(f.model->initPreview(CommandOrigin::Toolbar));
    EXPECT_TRUE(cut.endsWith(QStringLiteral("\n\u2026(preview truncated)")));
    EXPECT_FALSE(cut.contains(QStringLiteral("z")));
}

TEST_F(MuseSetup, APromptingOrHangingInitCannotHoldTheModel)
{
    f.selectProjectWithChat(QStringLiteral("alpha"));
    // The CLI asks a question: standard input is /dev/null, so it gets no
    // answer and the preview ends at once instead of waiting for good.
    f.scenario(R"({"initReadsStdin": true})");
    QElapsedTimer timer;
    timer.start();
    const QString prompted = wait(f.model->initPreview(CommandOrigin::Toolbar));
    EXPECT_TRUE(prompted.startsWith(QStringLiteral("Preview failed: "))) << prompted.toStdString();
    EXPECT_LT(timer.elapsed(), 10000);

    f.scenario(R"({"initSleep": 60})");
    f.model->initPreviewTimeoutSeconds = 0.5;
    timer.restart();
    const QString timedOut = wait(f.model->initPreview(CommandOrigin::Toolbar));
    EXPECT_TRUE(timedOut.startsWith(QStringLiteral("Preview failed: "))) << timedOut.toStdString();
    EXPECT_LT(timer.elapsed(), 10000);

    f.model->scaffoldTimeoutSeconds = 0.5;
    EXPECT_TRUE(isError<SafeRedactionError>(failureOf(f.model->scaffoldProject(CommandOrigin::Toolbar, Uuid::create()))));

    f.model->scaffoldTimeoutSeconds = 60;
    CancellationToken cancel;
    QTimer::singleShot(300, [cancel] { cancel.cancel(); });
    timer.restart();
    EXPECT_TRUE(isError<SafeRedactionError>(
            failureOf(f.model->scaffoldProject(CommandOrigin::Toolbar, Uuid::create(), std::nullopt, cancel))));
    EXPECT_LT(timer.elapsed(), 10000);
}

TEST_F(MuseSetup, ScaffoldRunsInitThroughTheGate)
{
    EXPECT_TRUE(isError<ProjectStore::StoreError>(failureOf(f.model->scaffoldProject(CommandOrigin::Toolbar, Uuid::create())),
                                                  [](const ProjectStore::StoreError &e) {
                                                      return e.payload() == QStringLiteral("none-selected");
                                                  }));
    const ProjectRecord project = f.selectProjectWithChat(QStringLiteral("alpha"));
    const Uuid id = Uuid::create();
    EXPECT_EQ(wait(f.model->scaffoldProject(CommandOrigin::Toolbar, id)), QStringLiteral("Project initialised"));
    EXPECT_TRUE(QFile::exists(project.canonicalRoot + QStringLiteral("/MUSE.md")));

    // A repeated command id is refused at the gate and runs nothing.
    QFile::remove(project.canonicalRoot + QStringLiteral("/MUSE.md"));
    EXPECT_TRUE(failureOf(f.model->scaffoldProject(CommandOrigin::Toolbar, id)));
    EXPECT_FALSE(QFile::exists(project.canonicalRoot + QStringLiteral("/MUSE.md")));

    f.scenario(R"({"initOutput": []})");
    EXPECT_EQ(wait(f.model->scaffoldProject(CommandOrigin::Toolbar, Uuid::create())), QStringLiteral("done"));
    // The line's first 4096 characters as the user sees them, none cut in two.
    const QString thumbs = QString::fromUtf16(u"\U0001F44D\U0001F3FD");
    for (const auto &[line, shown] : { std::pair{ thumbs.repeated(1100), thumbs.repeated(1100) },
                                       std::pair{ QString(4095, u'a') + thumbs.repeated(10),
                                                  QString(4095, u'a') + thumbs } }) {
        f.scenario(QByteArray::fromStdString(Json{ { "initOutput", Json::array({ line.toStdString() }) } }.dump()));
        EXPECT_EQ(wait(f.model->scaffoldProject(CommandOrigin::Toolbar, Uuid::create())), shown);
    }
    f.scenario(R"({"initExitCode": 3, "initOutput": [], "initStderr": "refused"})");
    const auto failure = failureOf(f.model->scaffoldProject(CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_TRUE(isError<SafeRedactionError>(failure, [](const SafeRedactionError &e) {
        return e.description().startsWith(QStringLiteral("Command failed: "));
    }));
}

TEST_F(MuseSetup, ApiKeyTravelsOnStandardInputOnlyAndIsNeverShown)
{
    const QString key = QStringLiteral("sk-test-0123456789abcdef");
    EXPECT_FALSE(wait(f.model->providerSetKey(QStringLiteral(" \n "), CommandOrigin::Toolbar, Uuid::create())));
    EXPECT_EQ(f.model->providerAuthNote(), std::nullopt);

    EXPECT_TRUE(wait(f.model->providerSetKey(QStringLiteral("  ") + key + QStringLiteral("\n"), CommandOrigin::Toolbar,
                                             Uuid::create())));
    EXPECT_EQ(f.model->providerAuthNote(), QStringLiteral("Key stored: Stored API key for meta"));
    EXPECT_EQ(recordedStdin(), key.toUtf8() + "\n");
    const QByteArray launch = QByteArray::fromStdString(recorded().dump());
    EXPECT_FALSE(launch.contains(key.toUtf8())) << "the key reached argv or the environment";
    EXPECT_EQ(MuseAccountKind::from(f.model->providerAuth()).kind, MuseAccountKind::Kind::apiKey);

    f.scenario(R"({"authEchoesKey": true, "authExitCode": 1})");
    EXPECT_FALSE(wait(f.model->providerSetKey(key, CommandOrigin::Toolbar, Uuid::create())));
    const QString note = f.model->providerAuthNote().value_or(QString());
    EXPECT_EQ(note, QStringLiteral("Key storage failed: exited with status 1: rejected key \u2022\u2022\u2022\u2022"));

    // A long line is shown by its last 300 characters: a key that cut goes
    // through shows no part of it either.
    const std::string reason(290, 'r');
    f.scenario(QByteArray::fromStdString(
            Json{ { "authEchoesKey", true }, { "authRejection", reason }, { "authExitCode", 1 } }.dump()));
    EXPECT_FALSE(wait(f.model->providerSetKey(key, CommandOrigin::Toolbar, Uuid::create())));
    const QString cut = f.model->providerAuthNote().value_or(QString());
    EXPECT_TRUE(cut.endsWith(QString::fromStdString(reason))) << cut.toStdString();
    EXPECT_FALSE(cut.contains(key.right(6))) << cut.toStdString();

    f.model->preferences().setString(QStringLiteral("corvel.museExecutable"), QString());
    EXPECT_FALSE(wait(f.model->providerSetKey(key, CommandOrigin::Toolbar, Uuid::create())));
    EXPECT_EQ(f.model->providerAuthNote(), QStringLiteral("Could not store key: muse not found."));
}

TEST(MuseSetupTexts, LastLineKeepsItsLastCharactersWhole)
{
    const QString thumbs = QString::fromUtf16(u"\U0001F44D\U0001F3FD");
    const struct
    {
        QString out, err, line;
    } cases[] = {
        { QStringLiteral("first\nlast  \n\n"), QString(), QStringLiteral("last") },
        { QString(), QStringLiteral("only error"), QStringLiteral("only error") },
        { QString(400, u'a') + QString(300, u'b'), QString(), QString(300, u'b') },
        // 301 characters in 1201 code units: the last 300, none cut in two.
        { QStringLiteral("x") + thumbs.repeated(300), QString(), thumbs.repeated(300) },
        { thumbs.repeated(200) + QStringLiteral("!"), QString(), thumbs.repeated(200) + QStringLiteral("!") },
    };
    for (const auto &c : cases)
        EXPECT_EQ(CorvelModel::museOutputLastLine(c.out.toUtf8(), c.err.toUtf8(), {}), c.line) << c.out.toStdString();
}

// The CLI reads the key as one line: a key pasted with a line break, or
// another control character, inside it would be stored cut at the break, or
// with the character in it, and reported stored.
TEST_F(MuseSetup, AnApiKeyHoldingALineBreakIsRefusedAndNothingRuns)
{
    for (const QString &key : { QStringLiteral("sk-test-0123\n456789abcdef"), QStringLiteral("sk-test-0123\r\n456789"),
                                QStringLiteral("sk-test\t0123456789"), QStringLiteral("sk-test") + QChar(0) + QStringLiteral("0123") }) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_FALSE(wait(f.model->providerSetKey(key, CommandOrigin::Toolbar, Uuid::create())));
        EXPECT_EQ(f.model->providerAuthNote(),
                  QStringLiteral("Could not store key: it holds a line break or another control character. Paste the key "
                                 "on its own."));
        EXPECT_FALSE(QFile::exists(f.record() + QStringLiteral(".stdin"))) << "the CLI was run";
        EXPECT_FALSE(QFile::exists(authFile));
    }
}

// Quitting while the CLI stores a pasted key: nothing else cancels the
// storage, and its time limit is kept by a thread the process's end takes
// with it, so a CLI that hangs (a keyring waiting to be unlocked) would go
// on after Corvel, with nothing left to end it.
TEST_F(MuseSetup, ClosingTheModelStopsAKeyStorageStillRunning)
{
    const QString gate = configRoot.file(QStringLiteral("never"));
    f.scenario(QByteArray::fromStdString(Json{ { "authWaitForFile", gate.toStdString() } }.dump()));
    f.model->startViewWork([](CorvelModel &model) -> QCoro::Task<void> {
        auto storing = model.providerSetKey(QStringLiteral("sk-test-0123456789abcdef"), CommandOrigin::Toolbar, Uuid::create());
        co_await std::move(storing);
    }(*f.model));
    ASSERT_TRUE(spinEventsUntil([&] { return f.hostLog().contains(QStringLiteral("waiting ") + gate); }));
    const Json launch = recorded();
    ASSERT_EQ(launch["argv"][1], "auth") << launch.dump();
    const pid_t child = pid_t(launch["pid"].get<int>());

    const auto closing = std::chrono::steady_clock::now();
    f.releaseModel();
    const auto closed = std::chrono::steady_clock::now() - closing;

    const bool stillRunning = ::kill(child, 0) == 0;
    if (stillRunning)
        ::kill(child, SIGKILL);
    EXPECT_FALSE(stillRunning) << "the key storage outlived the model";
    EXPECT_LT(closed, std::chrono::seconds(8)) << "closing waited out its bound for the key storage";
}

TEST_F(MuseSetup, BrowserSignInStreamsThePromptAndSignsOut)
{
    wait(f.model->providerLogin(CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(f.model->providerLoginOutcome(), ProviderLoginOutcome::succeeded);
    EXPECT_FALSE(f.model->providerLoginRunning());
    EXPECT_EQ(f.model->providerAuthNote(), QStringLiteral("Logged in: Logged in as fake@example.org"));
    ASSERT_TRUE(f.model->providerLoginPrompt());
    EXPECT_EQ(f.model->providerLoginPrompt()->code, QStringLiteral("ABCD-EFGH"));
    EXPECT_TRUE(f.model->providerLoginPrompt()->canOpenURL());
    EXPECT_EQ(MuseAccountKind::from(f.model->providerAuth()).summary(),
              QStringLiteral("Signed in with Meta as fake@example.org."));

    wait(f.model->providerLogout(CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(f.model->providerAuthNote(), QStringLiteral("Logged out: Logged out of meta"));
    EXPECT_EQ(f.model->providerAuth().status(), ProviderAuthState::Status::loggedOut);

    f.scenario(R"({"loginExitCode": 1, "loginOutput": []})");
    wait(f.model->providerLogin(CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(f.model->providerLoginOutcome(), ProviderLoginOutcome::failed);
}

TEST_F(MuseSetup, ACancelledSignInIgnoresWhatComesLater)
{
    f.scenario(R"({"loginSleep": 30})");
    bool ended = false;
    // Named, so the coroutine's captures outlive its first suspension.
    auto body = [&]() -> QCoro::Task<void> {
        co_await f.model->providerLogin(CommandOrigin::Toolbar, Uuid::create());
        ended = true;
    };
    auto running = body();
    ASSERT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return f.model->providerLoginPrompt().has_value();
    }));
    EXPECT_TRUE(f.model->providerLoginRunning());
    // A second sign-in while one runs changes nothing.
    wait(f.model->providerLogin(CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_TRUE(f.model->providerLoginRunning());

    f.model->cancelProviderLogin();
    EXPECT_FALSE(f.model->providerLoginRunning());
    EXPECT_EQ(f.model->providerAuthNote(), QStringLiteral("Login cancelled."));
    ASSERT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return ended;
    }, 10));
    EXPECT_EQ(f.model->providerLoginOutcome(), ProviderLoginOutcome::cancelled);
    EXPECT_EQ(f.model->providerAuthNote(), QStringLiteral("Login cancelled."));
    EXPECT_FALSE(QFile::exists(authFile));
}

TEST_F(MuseSetup, ASignOutTheQuitStopsEndsAtOnceAndTheNextOneRunsAgain)
{
    QDir().mkpath(config + QStringLiteral("/muse"));
    writeFile(authFile, R"({"providers":{"meta":{"mechanism":"oauth"}}})");
    f.scenario(R"({"logoutSleep": 60})");
    bool ended = false;
    auto body = [&]() -> QCoro::Task<void> {
        co_await f.model->providerLogout(CommandOrigin::Toolbar, Uuid::create());
        ended = true;
    };
    auto running = body();
    pid_t child = 0;
    ASSERT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        if (const auto process = f.model->providerAuthHolder()->process())
            child = process->pid();
        return child > 0;
    }));

    QElapsedTimer timer;
    timer.start();
    f.model->cancelConnectMuseWork();
    ASSERT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return ended;
    }, 10));
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_EQ(f.model->providerAuthNote(), QStringLiteral("Logout cancelled."));
    EXPECT_NE(::kill(child, 0), 0) << "the sign-out's child outlived its cancel";
    EXPECT_EQ(f.model->providerAuth().status(), ProviderAuthState::Status::authenticated);

    // The cancel spent that holder; a sign-out asked for later still runs.
    f.scenario("{}");
    wait(f.model->providerLogout(CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(f.model->providerAuthNote(), QStringLiteral("Logged out: Logged out of meta"));
}

// A sign-out that hangs may be asked for again; the quit must still stop
// every sign-out it started, not only the last.
TEST_F(MuseSetup, ASecondSignOutWhileOneHangsLeavesNoChildBehindTheQuit)
{
    QDir().mkpath(config + QStringLiteral("/muse"));
    writeFile(authFile, R"({"providers":{"meta":{"mechanism":"oauth"}}})");
    f.scenario(R"({"logoutSleep": 60})");
    int ended = 0;
    auto body = [&]() -> QCoro::Task<void> {
        co_await f.model->providerLogout(CommandOrigin::Toolbar, Uuid::create());
        ++ended;
    };
    const auto childOtherThan = [&](pid_t other) {
        pid_t child = 0;
        EXPECT_TRUE(eventually([&] {
            QCoreApplication::processEvents();
            if (const auto process = f.model->providerAuthHolder()->process())
                child = process->pid();
            return child > 0 && child != other;
        }));
        return child;
    };
    auto first = body();
    const pid_t firstChild = childOtherThan(0);
    auto second = body();
    // The second is refused or runs a child of its own; either way the
    // first's child is the one that must not be lost.
    QCoreApplication::processEvents();
    eventually([&] {
        QCoreApplication::processEvents();
        return ended > 0 || f.model->providerAuthHolder()->process()->pid() != firstChild;
    }, 3);

    f.model->cancelConnectMuseWork();
    ASSERT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return ended == 2;
    }, 15));
    EXPECT_TRUE(eventually([&] { return ::kill(firstChild, 0) != 0; }, 5)) << "the first sign-out's child outlived the quit";
}

TEST_F(MuseSetup, CredentialFileStates)
{
    // The keys the credential file holds count as secrets.
    QDir().mkpath(config + QStringLiteral("/muse"));
    writeFile(authFile, R"({"providers":{"meta":{"mechanism":"api_key","api_key":"mk-live-5d1c9a77e0b2"}}})");
    ASSERT_TRUE(wait(f.model->redactionSnapshotWithEpoch()));
    EXPECT_FALSE(f.model->redactSecrets(QStringLiteral("key mk-live-5d1c9a77e0b2")).contains(QStringLiteral("mk-live")));
    QFile::remove(authFile);
    f.model->invalidateSecretValues();

    f.model->refreshProviderAuth();
    EXPECT_EQ(f.model->providerAuth(), ProviderAuthState());
    QDir().mkpath(config + QStringLiteral("/muse"));
    writeFile(authFile, "");
    f.model->refreshProviderAuth();
    EXPECT_EQ(f.model->providerAuth().status(), ProviderAuthState::Status::unknown);
    EXPECT_TRUE(f.model->providerAuthNote()->startsWith(QStringLiteral("Credential file unreadable: ")));

    writeFile(authFile, R"({"providers":{"meta":{}}})");
    f.model->refreshProviderAuth();
    EXPECT_EQ(f.model->providerAuth().status(), ProviderAuthState::Status::authenticated);
    // The old note stays until an operation writes another.
    EXPECT_TRUE(f.model->providerAuthNote()->startsWith(QStringLiteral("Credential file unreadable: ")));

    QFile::remove(authFile);
    QDir().mkpath(authFile);
    f.model->refreshProviderAuth();
    EXPECT_EQ(f.model->providerAuth().status(), ProviderAuthState::Status::unknown);
}

// The window's thread reads the credential file when the shell is shown:
// what stands at its path, whatever it is, must not hold the window.
TEST_F(MuseSetup, ACredentialFileThatIsNoPlainFileIsReadWithoutWaiting)
{
    QDir().mkpath(config + QStringLiteral("/muse"));
    const QString elsewhere = configRoot.file(QStringLiteral("dotfiles-auth.json"));
    writeFile(elsewhere, R"({"providers":{"meta":{"user_email":"ada@example.com"}}})");

    {
        PipeInPlaceOfFile pipe(authFile);
        ASSERT_TRUE(pipe.made());
        f.model->refreshProviderAuth();
        EXPECT_FALSE(pipe.finish()) << "the credential file was read as a pipe waits for its writer";
        EXPECT_EQ(f.model->providerAuth().status(), ProviderAuthState::Status::unknown);
        EXPECT_TRUE(f.model->providerAuthNote().value_or(QString()).startsWith(QStringLiteral("Credential file unreadable: ")));
    }

    // A link is followed to the file it names; one that names nothing is
    // there but cannot be read.
    QFile::remove(authFile);
    ASSERT_TRUE(QFile::link(elsewhere, authFile));
    f.model->refreshProviderAuth();
    EXPECT_EQ(f.model->providerAuth().status(), ProviderAuthState::Status::authenticated);
    EXPECT_EQ(f.model->providerAuth().email, QStringLiteral("ada@example.com"));
    QFile::remove(elsewhere);
    f.model->refreshProviderAuth();
    EXPECT_EQ(f.model->providerAuth().status(), ProviderAuthState::Status::unknown);
}

// The redaction snapshot reads the same file on a thread of its own; a pipe
// there once must not keep every later snapshot from being taken.
TEST_F(MuseSetup, ACredentialFileOnceAPipeStillGivesItsKeysOnceItIsAFile)
{
    QDir().mkpath(config + QStringLiteral("/muse"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(authFile).constData(), 0600), 0);
    EXPECT_FALSE(wait(f.model->redactionSnapshotWithEpoch()));

    QFile::remove(authFile);
    writeFile(authFile, R"({"providers":{"meta":{"mechanism":"api_key","api_key":"mk-live-5d1c9a77e0b2"}}})");
    f.model->invalidateSecretValues();
    ASSERT_TRUE(wait(f.model->redactionSnapshotWithEpoch()));
    EXPECT_FALSE(f.model->redactSecrets(QStringLiteral("key mk-live-5d1c9a77e0b2")).contains(QStringLiteral("mk-live")));
}

// Valid JSON nested far deeper than the agent CLI writes, beside a key.
TEST_F(MuseSetup, ACredentialFileNestedDeepStillGivesItsKeys)
{
    constexpr int depth = 1000000;
    QByteArray content = R"({"providers":{"meta":{"mechanism":"api_key","api_key":"mk-live-5d1c9a77e0b2","extra":)";
    content += QByteArray(depth, '[') + QByteArray(depth, ']') + "}}}";
    QDir().mkpath(config + QStringLiteral("/muse"));
    writeFile(authFile, content);

    f.model->refreshProviderAuth();
    EXPECT_EQ(f.model->providerAuth().status(), ProviderAuthState::Status::authenticated);
    ASSERT_TRUE(wait(f.model->redactionSnapshotWithEpoch()));
    EXPECT_FALSE(f.model->redactSecrets(QStringLiteral("key mk-live-5d1c9a77e0b2")).contains(QStringLiteral("mk-live")));
}

TEST_F(MuseSetup, ABrokenCredentialFileIsPlacedButNeverQuoted)
{
    // A write caught half-way or a slip in a hand edit breaks the file inside
    // the key; the note and the cause say where, never what was read there.
    const QByteArray marker = "sk-meta-MARKER7c41";
    const QByteArray head = R"({"providers":{"meta":{"mechanism":"api_key","api_key":")";
    const struct
    {
        const char *name;
        QByteArray content;
        const char *place;
    } cases[] = {
        { "cut off inside the key", head + marker, "line 1, column 74" },
        { "raw line feed in the key", "{\n  \"providers\": {\"meta\": {\"api_key\": \"" + marker + "\n\"}}}", "line 2, column 56" },
        { "unknown escape in the key", head + marker + "\\q\"}}}", "line 1, column 75" },
        { "ill-formed UTF-8 in the key", head + "\xC3\xA9" + marker + "\xFF\"}}}", "line 1, column 75" },
        { "comma missing after the key", head + marker + R"(" "user_email":"a@b"}}})", "line 1, column 87" },
    };
    QDir().mkpath(config + QStringLiteral("/muse"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(authFile, c.content);
        f.model->refreshProviderAuth();
        const QString place = QString::fromUtf8(c.place);
        EXPECT_EQ(f.model->providerAuth().status(), ProviderAuthState::Status::unknown);
        const QString cause = f.model->providerAuth().unreadableCause.value_or(QString());
        const QString note = f.model->providerAuthNote().value_or(QString());
        EXPECT_EQ(cause.toStdString(), "The credential file is not valid JSON at " + place.toStdString() + '.');
        EXPECT_EQ(note.toStdString(), "Credential file unreadable: " + cause.toStdString());
        for (const QString &shown : { cause, note })
            EXPECT_FALSE(shown.contains(QStringLiteral("MARKER"))) << shown.toStdString();
    }
}
