#include "core/git/GitInit.h"
#include "core/git/GitSandbox.h"

#include "core/process/BlockingPool.h"
#include "core/process/ChildProcess.h"
#include "core/process/ChildReaper.h"
#include "core/process/PipeCollector.h"

#include <QtCore/QProcessEnvironment>
#include <QtCore/QStringDecoder>

namespace corvel {

GitInit::Result GitInit::runSync(const QString &folder) const
{
    SpawnOptions options;
    options.executable = m_options.executable;
    options.arguments = { QStringLiteral("init") };
    const QProcessEnvironment inherited = QProcessEnvironment::systemEnvironment();
    for (const QString &name : inherited.keys())
        options.environment.insert(name, inherited.value(name));
    // With an inherited GIT_DIR, "git init" reinitialises that repository,
    // succeeds, and leaves the folder without one.
    options.environment = GitSandbox::withAbsolutePATH(GitSandbox::unlocated(options.environment));
    options.workingDirectory = folder;
    options.grouping = ProcessGrouping::NewGroup;
    options.stdinMode = StreamMode::Null;
    // Never read, and not the application's own: where that is gone (a pipe
    // whose reader quit, a closed terminal, a full disk) git would end on
    // writing what it made, and a repository made would read as a failure.
    options.stdoutMode = StreamMode::Null;
    options.stderrMode = StreamMode::Pipe;

    std::shared_ptr<ChildProcess> child = ChildProcess::spawn(options); // a launch failure goes to the caller
    PipeCollector errors(child->takeStderr(), m_options.errorCap);
    // The whole group, so a process git started cannot keep the error pipe open.
    const auto outcome = ChildReaper::waitSync(*child, m_options.timeoutSeconds, m_options.graceSeconds,
                                               ChildReaper::Target::Group);
    const QByteArray bytes = errors.valueSync(m_options.collectSeconds);
    if (outcome.kind() != ChildReaper::Outcome::Kind::Exited)
        return { -1, timedOutText };

    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError())
        text.clear();
    return { outcome.status().value_or(0), text };
}

QFuture<GitInit::Result> GitInit::run(const QString &folder) const
{
    return runBlockingTask([self = *this, folder] { return self.runSync(folder); });
}

} // namespace corvel
