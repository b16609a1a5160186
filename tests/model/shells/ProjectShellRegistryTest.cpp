#include "agent/ProcessTree.h"
#include "support/TestSupport.h"
#include "model/CommandTestSupport.h"
#include "model/shells/ProjectTerminalSession.h"
#include "model/errors/WorkErrors.h"
#include "core/util/PrivateTemp.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>

#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

bool registrySpinUntil(const std::function<bool()> &pred, double seconds = 10)
{
    return spinEventsUntil(pred, int(seconds * 1000));
}

struct RegistryFixture : NoUserZshFiles, CommandFixture
{
};

} // namespace

TEST(ProjectShellRegistry, SessionsAreCreatedOnceWithTheModelsGuard)
{
    RegistryFixture f;
    const ProjectRecord a = f.addAndLoad(u"alpha"_qs);
    const auto session = f.model->terminalSession(a);
    EXPECT_EQ(f.model->terminalSession(a), session);
    EXPECT_EQ(session->root(), a.canonicalRoot);
    ASSERT_TRUE(session->operationAllowed);

    const struct
    {
        const char *name;
        std::function<void(CorvelModel &)> set, reset;
    } refusals[] = {
        { "quitting", [](CorvelModel &m) { m.setIsQuitting(true); }, [](CorvelModel &m) { m.setIsQuitting(false); } },
        { "removal recovery", [](CorvelModel &m) { m.setProjectRemovalRecoveryPending(true); },
          [](CorvelModel &m) { m.setProjectRemovalRecoveryPending(false); } },
        { "goal acceptance", [](CorvelModel &m) { m.setGoalAcceptanceInFlight(true); },
          [](CorvelModel &m) { m.setGoalAcceptanceInFlight(false); } },
        { "checkpoint restore", [](CorvelModel &m) { m.setCheckpointRestoring(true); },
          [](CorvelModel &m) { m.setCheckpointRestoring(false); } },
        { "being removed", [&](CorvelModel &m) { m.beginProjectRemoval(a.id); },
          [&](CorvelModel &m) { m.endProjectRemoval(a.id); } },
        { "no longer registered", [](CorvelModel &m) { m.setProjects({}); }, [&](CorvelModel &) { f.loadProjects(); } },
    };
    EXPECT_TRUE(session->operationAllowed());
    for (const auto &r : refusals) {
        r.set(*f.model);
        EXPECT_FALSE(session->operationAllowed()) << r.name;
        r.reset(*f.model);
        EXPECT_TRUE(session->operationAllowed()) << r.name;
    }
    // Two overlapping removals keep the guard until both end.
    f.model->beginProjectRemoval(a.id);
    f.model->beginProjectRemoval(a.id);
    f.model->endProjectRemoval(a.id);
    EXPECT_FALSE(session->operationAllowed());
    f.model->endProjectRemoval(a.id);
    EXPECT_TRUE(session->operationAllowed());
    EXPECT_FALSE(f.model->projectsBeingRemoved().contains(a.id));
}

TEST(ProjectShellRegistry, WithoutSecretsInMemoryOutputIsWithheld)
{
    RegistryFixture f;
    const ProjectRecord a = f.addAndLoad(u"alpha"_qs);
    const auto session = f.model->terminalSession(a);
    f.model->secretCache().clear();
    EXPECT_EQ(session->outputRedactor(QString()), CorvelModel::terminalWithheldText);
    EXPECT_EQ(session->outputRedactor(u"anything"_qs), CorvelModel::terminalWithheldText);
    EXPECT_FALSE(session->redactionSecretsProvider());
    const auto substitution = session->secretSubstituter(u"echo secret://tok"_qs);
    EXPECT_EQ(substitution.missing, QStringList{ u"tok"_qs });

    const auto snapshot = f.model->secretCache().getWithEpoch();
    f.model->secretCache().store({ { u"tok"_qs, u"value-1234"_qs } }, snapshot.epoch);
    EXPECT_EQ(session->outputRedactor(u"a value-1234 b"_qs), u"a secret://tok b"_qs);
    EXPECT_EQ(session->secretSubstituter(u"echo secret://tok"_qs).missing, QStringList{});
}

TEST(ProjectShellRegistry, CloseUnregistersOnlyOnceTheShellIsGone)
{
    RegistryFixture f;
    const ProjectRecord a = f.addAndLoad(u"alpha"_qs);
    // Never started: gone at once.
    f.model->terminalSession(a);
    f.model->closeTerminalSession(a.id);
    EXPECT_FALSE(f.model->terminalSessions().contains(a.id));

    f.model->secretCache().store({}, f.model->secretCache().getWithEpoch().epoch);
    const auto running = f.model->terminalSession(a);
    running->redactionSecretsProvider = [] { return std::optional<QList<NamedSecret>>(QList<NamedSecret>{}); };
    running->start();
    ASSERT_TRUE(running->isRunning());
    EXPECT_THROW(f.model->ensureProjectTerminalClosed(a.id), ProjectTerminalLifecycleError);
    f.model->closeTerminalSession(a.id);
    // Still stopping: the same session is handed out.
    EXPECT_EQ(f.model->terminalSession(a), running);
    ASSERT_TRUE(registrySpinUntil([&] { return !f.model->terminalSessions().contains(a.id); }));
    EXPECT_NE(f.model->terminalSession(a), running);
    EXPECT_NO_THROW(f.model->ensureProjectTerminalClosed(a.id));
}

// A strip opened again just as the closed shell's stop ends asks for the
// project's session before the model has heard of that end: it must get a new
// session, and the closed one, its old lines kept, must not start again.
TEST(ProjectShellRegistry, AClosedShellIsNeverStartedAgainEvenBeforeItIsUnregistered)
{
    RegistryFixture f;
    const ProjectRecord a = f.addAndLoad(u"alpha"_qs);
    f.model->secretCache().store({}, f.model->secretCache().getWithEpoch().epoch);
    const auto closed = f.model->terminalSession(a);
    closed->start();
    ASSERT_TRUE(closed->isRunning());
    f.model->closeTerminalSession(a.id);
    ASSERT_TRUE(closed->hasActiveWriter());

    std::shared_ptr<ProjectTerminalSession> handedOut;
    bool restarted = true;
    QObject::connect(closed.get(), &ProjectTerminalSession::stateChanged, closed.get(), [&] {
        if (handedOut || closed->hasActiveWriter())
            return;
        handedOut = f.model->terminalSession(a);
        closed->start();
        restarted = closed->isRunning();
    });
    ASSERT_TRUE(registrySpinUntil([&] { return handedOut != nullptr; }));
    EXPECT_NE(handedOut.get(), closed.get());
    EXPECT_FALSE(restarted);
    EXPECT_EQ(f.model->terminalSessions().value(a.id).get(), handedOut.get());
    handedOut->start();
    EXPECT_TRUE(handedOut->isRunning());
    // The wait for the closed shell's end must not take the new one away.
    spinEventsFor(100);
    EXPECT_EQ(f.model->terminalSessions().value(a.id).get(), handedOut.get());
    f.model->closeTerminalSession(a.id);
    ASSERT_TRUE(registrySpinUntil([&] { return !f.model->terminalSessions().contains(a.id); }));
}

// The terminal panel asks for its shell when it shows; shown while the
// project may not be touched (the launch's reload runs until after the
// window's first frame, a checkpoint restore), it is not asked again, so the
// shell starts once that ends. A shell closed meanwhile stays down.
TEST(ProjectShellRegistry, AShellHeldBackWhileTheProjectMayNotBeTouchedStartsWhenThatEnds)
{
    RegistryFixture f;
    const ProjectRecord a = f.addAndLoad(u"alpha"_qs);
    f.model->secretCache().store({}, f.model->secretCache().getWithEpoch().epoch);
    const auto session = f.model->terminalSession(a);

    auto reloading = f.model->reload();
    ASSERT_TRUE(f.model->projectRemovalRecoveryPending());
    session->start();
    EXPECT_FALSE(session->isRunning());
    wait(std::move(reloading));
    EXPECT_TRUE(registrySpinUntil([&] { return session->isRunning(); }));
    session->terminate();
    ASSERT_TRUE(registrySpinUntil([&] { return !session->hasActiveWriter(); }));

    f.model->setCheckpointRestoring(true);
    session->start();
    EXPECT_FALSE(session->isRunning());
    f.model->setCheckpointRestoring(false);
    EXPECT_TRUE(registrySpinUntil([&] { return session->isRunning(); }));
    session->terminate();
    ASSERT_TRUE(registrySpinUntil([&] { return !session->hasActiveWriter(); }));

    f.model->setGoalAcceptanceInFlight(true);
    session->start();
    session->terminate();
    f.model->setGoalAcceptanceInFlight(false);
    spinEventsFor(100);
    EXPECT_FALSE(session->isRunning());
    f.model->closeTerminalSession(a.id);
    ASSERT_TRUE(registrySpinUntil([&] { return !f.model->terminalSessions().contains(a.id); }));
}

// The user renamed the project's folder, put another folder where it was and
// pointed the project at the new name: the shell must follow the project, never
// start again in the folder that now stands at the old path.
TEST(ProjectShellRegistry, AShellStartsInTheFolderTheProjectWasLocatedTo)
{
    RegistryFixture f;
    const ProjectRecord a = f.addAndLoad(u"alpha"_qs);
    f.model->setSelectedID(a.id);
    f.model->secretCache().store({}, f.model->secretCache().getWithEpoch().epoch);
    const auto idle = f.model->terminalSession(a);
    const auto running = f.model->terminalSession(a);
    ASSERT_EQ(idle, running);
    running->start();
    ASSERT_TRUE(running->isRunning());

    const QString moved = f.data->file(u"alpha-renamed"_qs);
    ASSERT_TRUE(QDir().rename(a.canonicalRoot, moved));
    ASSERT_TRUE(QDir().mkpath(a.canonicalRoot));
    wait(f.model->locateSelected(moved, CommandOrigin::Toolbar, Uuid::create()));
    const ProjectRecord located = f.model->projects().front();
    ASSERT_EQ(located.canonicalRoot, moved);

    // The running shell went with its folder, stays on show and names the
    // folder it is now in.
    EXPECT_EQ(f.model->terminalSession(located), running);
    EXPECT_EQ(running->root(), moved);
    EXPECT_TRUE(running->operationAllowed());
    running->terminate();
    ASSERT_TRUE(registrySpinUntil([&] { return !running->hasActiveWriter(); }));

    // Once it has ended it starts again in the located folder, not at the old path.
    const auto next = f.model->terminalSession(located);
    EXPECT_EQ(next->root(), moved);
    next->start();
    ASSERT_TRUE(next->isRunning());
    EXPECT_EQ(next->lines().back().text, u"Shell started in "_qs + moved);
    f.model->closeTerminalSession(a.id);
    ASSERT_TRUE(registrySpinUntil([&] { return !f.model->terminalSessions().contains(a.id); }));
}

TEST(ProjectShellRegistry, QuitWaitsForEveryShellAndKeepsTheOnesThatSurvive)
{
    RegistryFixture f;
    EXPECT_TRUE(QCoro::waitFor(f.model->shutdownTerminalsAndWait(8)));
    EXPECT_TRUE(f.model->isQuitting());
    f.model->resumeAfterFailedTerminalQuit();
    EXPECT_FALSE(f.model->isQuitting());

    const ProjectRecord a = f.addAndLoad(u"alpha"_qs);
    const ProjectRecord b = f.addAndLoad(u"beta"_qs);
    const auto stops = f.model->terminalSession(a);
    const auto stuck = f.model->terminalSession(b);
    for (const auto &s : { stops, stuck }) {
        s->redactionSecretsProvider = [] { return std::optional<QList<NamedSecret>>(QList<NamedSecret>{}); };
        s->start();
        ASSERT_TRUE(s->isRunning());
    }
    // Its listing hangs until the test lets it go, so its stop is not
    // confirmed within the time-out.
    auto listingMayEnd = std::make_shared<std::atomic<bool>>(false);
    stuck->processListProvider = [listingMayEnd] {
        for (int i = 0; i < 3000 && !*listingMayEnd; ++i)
            QThread::msleep(10);
        return QString();
    };
    QElapsedTimer timer;
    timer.start();
    // Long enough for the other shell to stop on a busy machine (1.5 s was
    // not, beside a loaded suite under the sanitizers).
    EXPECT_FALSE(QCoro::waitFor(f.model->shutdownTerminalsAndWait(5)));
    // About one time-out and not the hung listing's thirty seconds: the quit
    // waited on its own clock, beside the listing rather than behind it.
    EXPECT_LT(timer.elapsed(), 15000);
    EXPECT_FALSE(f.model->terminalSessions().contains(a.id));
    EXPECT_TRUE(f.model->terminalSessions().contains(b.id));
    EXPECT_FALSE(stuck->operationAllowed());
    *listingMayEnd = true;
    QCoro::waitFor(stuck->waitForShutdown(10));
}

TEST(ProjectShellRegistry, OpenTerminalHereRunsTheTerminalInTheProjectFolder)
{
    RegistryFixture f;
    // Folder names that would break out of careless quoting.
    const QString name = u"it's $(touch pwned) `x`\nline"_qs;
    const ProjectRecord p = f.addAndLoad(name);
    const QString log = f.data->file(u"terminal.log"_qs);
    // A stand-in terminal: records its arguments and folder, then runs the
    // script with a "shell" that prints where it started.
    const QString terminal = f.data->file(u"bin/fake-terminal"_qs);
    const QString shell = f.data->file(u"bin/fake-shell"_qs);
    writeFile(shell, "#!/bin/sh\npwd > '" + log.toUtf8() + ".pwd'\n");
    writeFile(terminal, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.toUtf8() + "'\nSHELL='" + shell.toUtf8()
                                + "' exec \"$2\"\n");
    ::chmod(QFile::encodeName(terminal).constData(), 0755);
    ::chmod(QFile::encodeName(shell).constData(), 0755);
    f.prefs->setString(CorvelModel::terminalEmulatorKey, terminal);

    ASSERT_TRUE(f.model->openTerminalHere(p.id));
    // The shell's redirection creates the file before pwd writes to it.
    ASSERT_TRUE(registrySpinUntil([&] { return readFile(log + u".pwd"_qs).endsWith('\n'); }));
    const QStringList args = QString::fromUtf8(readFile(log)).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(args.size(), 2);
    EXPECT_EQ(args[0], u"-e"_qs);
    const QString script = args[1];
    EXPECT_EQ(QFileInfo(script).fileName(), u"corvel-shell-"_qs + p.id.text().toUpper() + u".command"_qs);
    EXPECT_EQ(QFileInfo(script).absolutePath(), PrivateTemp::base());
    EXPECT_EQ(QString::fromUtf8(readFile(log + u".pwd"_qs)).chopped(1), p.canonicalRoot);
    EXPECT_FALSE(QFileInfo::exists(p.canonicalRoot + u"/pwned"_qs));

    // A link planted at the script's name is replaced, never written through.
    const QString target = f.data->file(u"victim.txt"_qs);
    writeFile(target, "keep\n");
    QFile::remove(script);
    ASSERT_TRUE(QFile::link(target, script));
    ASSERT_TRUE(f.model->openTerminalHere(p.id));
    EXPECT_EQ(readFile(target), "keep\n");
    EXPECT_FALSE(QFileInfo(script).isSymLink());
    EXPECT_EQ(QString::fromUtf8(readFile(script)), CorvelModel::terminalHereScript(p.canonicalRoot));
    QFile::remove(script);

    // Unknown projects and missing folders write nothing.
    EXPECT_FALSE(f.model->openTerminalHere(ProjectID(Uuid::create())));
    QDir(p.canonicalRoot).removeRecursively();
    EXPECT_FALSE(f.model->openTerminalHere(p.id));
    EXPECT_FALSE(QFileInfo::exists(script));
    EXPECT_EQ(f.model->projectRootPath(p.id), p.canonicalRoot);
}

// SHELL unset, naming a shell that is gone, a folder, or a bare name: the
// script still starts a shell in the project folder, not a terminal that
// closes at once on a failed exec.
TEST(ProjectShellRegistry, OpenTerminalHereStartsAShellWhereSHELLNamesNone)
{
    RegistryFixture f;
    const ProjectRecord p = f.addAndLoad(u"shell-less"_qs);
    const QString folder = f.data->file(u"bin/zsh"_qs);
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Case
    {
        const char *name;
        QByteArray assignment;
    };
    int run = 0;
    for (const Case &c : { Case{ "unset", "unset SHELL" }, Case{ "empty", "SHELL=" },
                           Case{ "gone", "SHELL=/no/such/shell" },
                           Case{ "folder", "SHELL='" + QFile::encodeName(folder) + "'" },
                           Case{ "bare name", "SHELL=sh" } }) {
        const QString log = f.data->file(u"terminal-"_qs + QString::number(++run));
        const QString terminal = log + u".terminal"_qs;
        // A stand-in terminal: the script gets one command on its input and
        // the terminal notes how the script ended.
        writeFile(terminal, "#!/bin/sh\n" + c.assignment + "\necho \"pwd > '" + log.toUtf8() + ".pwd'\" | \"$2\"\necho $? > '"
                                    + log.toUtf8() + ".status'\n");
        ::chmod(QFile::encodeName(terminal).constData(), 0755);
        f.prefs->setString(CorvelModel::terminalEmulatorKey, terminal);

        ASSERT_TRUE(f.model->openTerminalHere(p.id)) << c.name;
        ASSERT_TRUE(registrySpinUntil([&] { return readFile(log + u".status"_qs).endsWith('\n'); })) << c.name;
        EXPECT_EQ(QString::fromUtf8(readFile(log + u".pwd"_qs)).trimmed(), p.canonicalRoot) << c.name;
    }
}

// The private temporary base on a file system mounted noexec, as hardened
// systems mount /tmp. Mounting needs privileges a test run may not have.
TEST(ProjectShellRegistry, OpenTerminalHereStillRunsWhereTheTemporaryFolderIsNoexec)
{
    RegistryFixture f;
    const ProjectRecord p = f.addAndLoad(u"noexec"_qs);
    TempDir mountPoint;
    if (::mount("none", QFile::encodeName(mountPoint.path()).constData(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV,
                "mode=0700")
        != 0)
        GTEST_SKIP() << "cannot mount a noexec tmpfs here: " << std::strerror(errno);
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(mountPoint.path()).constData(), MNT_DETACH); });
    PrivateTemp::setParentForTesting(mountPoint.path());
    const auto restoreBase = qScopeGuard([] { PrivateTemp::setParentForTesting(QString()); });

    // A terminal as x-terminal-emulator behaves: what follows -e is the
    // program and its arguments, run as they are.
    const QString log = f.data->file(u"terminal.log"_qs);
    const QString terminal = f.data->file(u"bin/fake-terminal"_qs);
    const QString shell = f.data->file(u"bin/fake-shell"_qs);
    writeFile(shell, "#!/bin/sh\npwd > '" + log.toUtf8() + ".pwd'\n");
    writeFile(terminal, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.toUtf8() + "'\nshift\nSHELL='" + shell.toUtf8()
                                + "' exec \"$@\"\n");
    ::chmod(QFile::encodeName(terminal).constData(), 0755);
    ::chmod(QFile::encodeName(shell).constData(), 0755);
    f.prefs->setString(CorvelModel::terminalEmulatorKey, terminal);

    ASSERT_TRUE(f.model->openTerminalHere(p.id));
    ASSERT_TRUE(registrySpinUntil([&] { return readFile(log + u".pwd"_qs).endsWith('\n'); }));
    EXPECT_EQ(QString::fromUtf8(readFile(log + u".pwd"_qs)).chopped(1), p.canonicalRoot);
}

// A terminal named without a folder is found in PATH's absolute folders: "."
// there is whatever folder Corvel was started from, a project's among them.
TEST(ProjectShellRegistry, ATerminalByNameIsNeverFoundThroughARelativePATHEntry)
{
    RegistryFixture f;
    const ProjectRecord p = f.addAndLoad(u"named"_qs);
    const QString bin = f.data->file(u"bin"_qs), here = f.data->file(u"here"_qs);
    const QString real = f.data->file(u"real-ran"_qs), planted = f.data->file(u"planted-ran"_qs);
    for (const auto &[folder, marker] : { std::pair{ bin, real }, std::pair{ here, planted } }) {
        writeFile(folder + u"/corvel-probe-terminal"_qs, "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n");
        ::chmod(QFile::encodeName(folder + u"/corvel-probe-terminal"_qs).constData(), 0755);
    }
    const QString before = QDir::currentPath();
    const QByteArray path = qgetenv("PATH");
    ASSERT_TRUE(QDir::setCurrent(here));
    const auto restore = qScopeGuard([&] {
        QDir::setCurrent(before);
        qputenv("PATH", path);
    });
    qputenv("PATH", ".:" + QFile::encodeName(bin) + ":/usr/bin:/bin");
    f.prefs->setString(CorvelModel::terminalEmulatorKey, u"corvel-probe-terminal"_qs);

    ASSERT_TRUE(f.model->openTerminalHere(p.id));
    ASSERT_TRUE(registrySpinUntil([&] { return QFileInfo::exists(real); }));
    EXPECT_FALSE(QFileInfo::exists(planted));
}

TEST(ProjectShellRegistry, ChangedFilesOpenOnlyWhenInsideAndHarmless)
{
    RegistryFixture f;
    const ProjectRecord p = f.addAndLoad(u"alpha"_qs);
    EXPECT_EQ(f.model->changeFileOpenVerdict(u"a.txt"_qs).kind, FileOpener::Verdict::Kind::NotOnDisk);
    f.model->setSelectedID(p.id);
    writeFile(p.canonicalRoot + u"/a.txt"_qs, "text\n");
    EXPECT_EQ(f.model->changeFilePath(u"  "_qs), std::nullopt);
    EXPECT_EQ(f.model->changeFilePath(u"../x"_qs), std::nullopt);
    EXPECT_EQ(f.model->changeFilePath(u"gone.txt"_qs), p.canonicalRoot + u"/gone.txt"_qs);
    EXPECT_EQ(f.model->changeFilePreviewPath(u"gone.txt"_qs), std::nullopt);
    EXPECT_EQ(f.model->changeFilePreviewPath(u"a.txt"_qs), p.canonicalRoot + u"/a.txt"_qs);

    QStringList opened;
    const auto refuse = [&](const QString &path) {
        opened.append(path);
        return false;
    };
    const auto verdict = f.model->openChangeFile(u"a.txt"_qs, refuse);
    EXPECT_EQ(verdict.kind, FileOpener::Verdict::Kind::Refused);
    EXPECT_EQ(verdict.reason, u"This computer could not open the file in an app"_qs);
    EXPECT_EQ(f.model->openChangeFile(u"../outside"_qs, refuse).kind, FileOpener::Verdict::Kind::OutsideRepository);
    EXPECT_EQ(opened, QStringList{ p.canonicalRoot + u"/a.txt"_qs });
}

// A shell asked for after the project's folder was deleted or unmounted says
// the folder is gone, not that the shell program is.
TEST(ProjectShellRegistry, AShellInAGoneFolderSaysTheFolderIsMissing)
{
    RegistryFixture f;
    const ProjectRecord a = f.addAndLoad(u"alpha"_qs);
    f.model->secretCache().store({}, f.model->secretCache().getWithEpoch().epoch);
    ASSERT_TRUE(QDir(a.canonicalRoot).removeRecursively());
    const auto session = f.model->terminalSession(a);
    // Asked again each time the panel shows, it says why once.
    for (int showing = 0; showing < 3; ++showing)
        session->start();
    EXPECT_FALSE(session->isRunning());
    EXPECT_EQ(session->lines().size(), 1);
    ASSERT_FALSE(session->lines().isEmpty());
    EXPECT_EQ(session->lines().back().text,
              u"Shell failed to start: This project's folder is missing ("_qs + a.canonicalRoot
                      + u"). Locate it, or remove the project from Corvel."_qs);

    // Put back, the next start runs there.
    ASSERT_TRUE(QDir().mkpath(a.canonicalRoot));
    session->start();
    ASSERT_TRUE(session->isRunning());
    EXPECT_EQ(session->lines().back().text, u"Shell started in "_qs + a.canonicalRoot);
    f.model->closeTerminalSession(a.id);
    ASSERT_TRUE(registrySpinUntil([&] { return !f.model->terminalSessions().contains(a.id); }));
}
