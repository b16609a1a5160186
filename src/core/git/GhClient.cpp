#include "core/git/GhClient.h"

#include "core/git/CancelledError.h"
#include "core/git/GitSandbox.h"
#include "core/process/ChildProcess.h"
#include "core/process/ChildReaper.h"
#include "core/process/PipeCollector.h"
#include "core/util/Text.h"
#include "core/util/Files.h"

#include <QtCore/QFile>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStringDecoder>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace corvel {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Where gh lands when it is installed outside the system's package manager.
const QStringList kUsualLocations{ QStringLiteral("/home/linuxbrew/.linuxbrew/bin/gh"), QStringLiteral("/usr/local/bin/gh") };

constexpr qsizetype kFailureTextLimit = 500;

QString strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

GhClient::Environment processEnvironment()
{
    GhClient::Environment env;
    const auto system = QProcessEnvironment::systemEnvironment();
    for (const QString &key : system.keys())
        env.insert(key, system.value(key));
    return env;
}

} // namespace

GhError GhError::launchFailed(const QString &text)
{
    return GhError(Kind::LaunchFailed, text, QStringLiteral("gh would not start: ") + text);
}

GhError GhError::failed(const QString &text, const QString &command)
{
    const QString head = command + QStringLiteral(" failed");
    return GhError(Kind::Failed, text, text.isEmpty() ? head : head + QStringLiteral(": ") + text);
}

GhError GhError::notFound()
{
    return GhError(Kind::NotFound, {}, QStringLiteral("gh not found \u2014 install it (brew install gh) and run gh auth login"));
}

GhError GhError::noURLInOutput()
{
    return GhError(Kind::NoURLInOutput, {}, QStringLiteral("gh pr create printed no PR URL"));
}

std::optional<QString> GhClient::resolveExecutable(const Environment &environment)
{
    // Never through a relative folder: that is found from wherever Corvel
    // runs but started from the repository gh works in, and a "gh" there
    // would run instead.
    if (const QString found = files::findInSearchPath(QStringLiteral("gh"), environment.value(QStringLiteral("PATH")));
        !found.isEmpty())
        return found;
    for (const QString &candidate : kUsualLocations)
        if (files::isExecutableFile(candidate))
            return candidate;
    return std::nullopt;
}

void GhClient::kill(ChildProcess &process, double graceSeconds)
{
    ChildReaper::stopTree(process, graceSeconds);
}

QString GhClient::runGh(const QString &repo, const QStringList &args, const std::optional<QByteArray> &input) const
{
    // Failures name the subcommand: "gh pr list", "gh pr create".
    const QString command = (QStringList{ QStringLiteral("gh") } + args.mid(0, 2)).join(QLatin1Char(' '));
    if (stopToken.stop_requested())
        throw CancelledError();
    const Environment base = baseEnvironment ? *baseEnvironment : processEnvironment();
    std::optional<QString> path = executable;
    if (!path)
        path = resolveExecutable(base);
    if (!path)
        throw GhError::notFound();

    SpawnOptions options;
    options.executable = *path;
    options.arguments = args;
    options.workingDirectory = repo;
    // gh finds the repository, its remotes and branch through git: an
    // inherited GIT_DIR would have it open the pull request on another one.
    // The git it runs, and the ssh git runs, are found through PATH in the
    // repository's folder.
    options.environment = GitSandbox::withAbsolutePATH(GitSandbox::unlocated(base));
    // GH_REPO, left from a shell where the user scripted another repository,
    // would have gh look up and open the pull request there, while the branch
    // was pushed to this checkout's origin.
    options.environment.remove(QStringLiteral("GH_REPO"));
    options.environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    options.environment.insert(QStringLiteral("GH_PROMPT_DISABLED"), QStringLiteral("1"));
    // Its own group: a helper gh starts (a credential helper, git) is stopped
    // with it. Its own session: none of them can ask on the terminal Corvel
    // was started from and stop there waiting for an answer.
    options.grouping = ProcessGrouping::NewSession;
    options.stdinMode = input ? StreamMode::Pipe : StreamMode::Null;
    options.stdoutMode = StreamMode::Pipe;
    options.stderrMode = StreamMode::Pipe;

    if (stopToken.stop_requested())
        throw CancelledError();
    std::shared_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(options);
    } catch (const PosixError &e) {
        throw GhError::launchFailed(e.description());
    }
    PipeCollector out(child->takeStdout(), outputCap);
    PipeCollector err(child->takeStderr(), outputCap);
    // The input goes in from a thread of its own, so a gh that writes before
    // it has read everything never blocks against us; gh ending early only
    // cuts the write short.
    std::optional<std::jthread> feeder;
    if (input)
        feeder.emplace(feedPipe, child->takeStdin(), *input);

    const double limit = std::isfinite(timeoutSeconds) ? std::max(0.0, timeoutSeconds) : 0.0;
    const auto deadline = SteadyClock::now()
                          + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(limit));
    for (;;) {
        const bool running = child->isRunning();
        // Done only when gh ended and nothing it left behind holds its pipes.
        if (!running && out.isDone() && err.isDone())
            break;
        if (SteadyClock::now() > deadline) {
            kill(*child, terminationGraceSeconds);
            throw GhError::failed(QStringLiteral("timed out after %1s").arg(qint64(timeoutSeconds)), command);
        }
        if (running)
            child->waitFor(50);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (stopToken.stop_requested()) {
            kill(*child, terminationGraceSeconds);
            throw CancelledError();
        }
    }

    const QByteArray outBytes = out.valueSync();
    const QByteArray errBytes = err.valueSync();
    const int status = child->terminationStatus().value_or(-1);
    if (status != 0) {
        const QString text = text::trimmed(strictUtf8(errBytes.isEmpty() ? outBytes : errBytes));
        throw GhError::failed(text::graphemeSuffix(text, kFailureTextLimit), command);
    }
    return strictUtf8(outBytes);
}

std::optional<QString> GhClient::existingPRURL(const QString &repo, const QString &headBranch) const
{
    // gh matches --head by branch name alone, so a fork's pull request from a
    // branch of the same name would pass for ours, and ours would never be
    // opened. A bare branch name is a branch of the repository gh works
    // against, which is where createPR opens it from: only a pull request
    // whose head lies there is ours.
    const QString output = text::trimmed(runGh(
            repo, { QStringLiteral("pr"), QStringLiteral("list"), QStringLiteral("--head"), headBranch, QStringLiteral("--json"),
                    QStringLiteral("url,isCrossRepository"), QStringLiteral("--jq"),
                    QStringLiteral("map(select(.isCrossRepository | not)) | .[0].url") }));
    if (output.isEmpty() || output == QLatin1String("null"))
        return std::nullopt;
    // Anything but an https address (a warning, a message) names no pull
    // request; taking it for one would publish nonsense as a link.
    return pickPRURL(output);
}

QString GhClient::createPR(const QString &repo, const QString &title, const QString &body,
                           const std::optional<QString> &headBranch) const
{
    // The body goes on standard input: one argument may hold at most
    // 128 KiB, and a description can be longer.
    QStringList args{ QStringLiteral("pr"), QStringLiteral("create"), QStringLiteral("--title"), title,
                      QStringLiteral("--body-file"), QStringLiteral("-") };
    if (headBranch)
        args << QStringLiteral("--head") << *headBranch;
    const auto url = pickPRURL(runGh(repo, args, body.toUtf8()));
    if (!url)
        throw GhError::noURLInOutput();
    return *url;
}

std::optional<QString> GhClient::pickPRURL(const QString &text)
{
    QStringList addresses;
    QString piece;
    const auto flush = [&] {
        if (piece.startsWith(QLatin1String("https://")))
            addresses.append(piece);
        piece.clear();
    };
    for (const QChar c : text) {
        if (c.isSpace())
            flush();
        else
            piece.append(c);
    }
    flush();
    if (addresses.isEmpty())
        return std::nullopt;
    for (const QString &a : addresses)
        if (a.contains(QLatin1String("/pull/")))
            return a;
    return addresses.last();
}

} // namespace corvel
