#pragma once

#include "core/util/Errors.h"

#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <stop_token>

namespace corvel {

class ChildProcess;

class GhError : public Error
{
public:
    enum class Kind { LaunchFailed, Failed, NotFound, NoURLInOutput };

    static GhError launchFailed(const QString &text);
    // `command` names what failed: "gh pr create", "gh pr list".
    static GhError failed(const QString &text, const QString &command = QStringLiteral("gh pr create"));
    static GhError notFound();
    static GhError noURLInOutput();

    Kind kind() const { return m_kind; }
    const QString &text() const { return m_text; }
    friend bool operator==(const GhError &a, const GhError &b) { return a.m_kind == b.m_kind && a.m_text == b.m_text; }

private:
    GhError(Kind kind, QString text, QString description)
        : Error(std::move(description)), m_kind(kind), m_text(std::move(text)) { }
    Kind m_kind;
    QString m_text;
};

// Runs GitHub's command-line tool inside a repository to find the pull
// request of a branch or to open one. Owns the whole life of each child:
// lookup, environment, time-out, cancellation and termination of the child's
// whole process group.
//
// A plain value; every operation blocks the calling thread while gh runs.
struct GhClient
{
    using Environment = QMap<QString, QString>;

    static constexpr qint64 outputCap = 100000;

    // The gh to run; absent means looking it up for each run.
    std::optional<QString> executable;
    double timeoutSeconds = 60;
    // Stops the running gh; the operation then throws CancelledError.
    std::stop_token stopToken;
    // The environment gh starts from and is looked up in; absent means this process's own.
    std::optional<Environment> baseEnvironment;
    // Time between SIGTERM and SIGKILL when gh is stopped.
    double terminationGraceSeconds = 2;

    // The first executable "gh" in an absolute folder of the environment's
    // PATH, then in the usual install folders.
    static std::optional<QString> resolveExecutable(const Environment &environment);

    // The URL of the branch's first pull request; absent when gh names none.
    std::optional<QString> existingPRURL(const QString &repo, const QString &headBranch) const;
    // The URL of the new pull request. Throws GhError::noURLInOutput when gh prints none.
    QString createPR(const QString &repo, const QString &title, const QString &body,
                     const std::optional<QString> &headBranch) const;
    // gh's standard output as text; `input`, when given, is its standard
    // input. Throws GhError or CancelledError.
    QString runGh(const QString &repo, const QStringList &args, const std::optional<QByteArray> &input = std::nullopt) const;

    // The first https address that names a pull request, else the last https address.
    static std::optional<QString> pickPRURL(const QString &text);

    // Stops a started gh and everything it started; returns once they are gone or given up on.
    static void kill(ChildProcess &process, double graceSeconds = 2);
};

} // namespace corvel
