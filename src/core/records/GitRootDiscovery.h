#pragma once

#include "core/util/Errors.h"

#include <QtCore/QByteArray>
#include <QtCore/QFuture>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace corvel {

// Why a repository root could not be asked for. Carries no text of its own:
// the application words it for the user.
class GitRootError : public Error
{
public:
    enum class Kind {
        LaunchFailed,         // payload: the system's description of the start failure
        GitExecutableMissing, // the git program is not an executable file
        TimedOut,             // git had to be stopped, or could not be confirmed stopped
    };

    static GitRootError launchFailed(QString reason) { return GitRootError(Kind::LaunchFailed, std::move(reason)); }
    static GitRootError gitExecutableMissing() { return GitRootError(Kind::GitExecutableMissing, {}); }
    static GitRootError timedOut() { return GitRootError(Kind::TimedOut, {}); }

    Kind kind() const { return m_kind; }
    const QString &payload() const { return m_payload; }

    friend bool operator==(const GitRootError &a, const GitRootError &b)
    {
        return a.m_kind == b.m_kind && a.m_payload == b.m_payload;
    }

private:
    GitRootError(Kind kind, QString payload) : m_kind(kind), m_payload(std::move(payload)) { }
    Kind m_kind;
    QString m_payload;
};

// Turns a chosen folder into its canonical root, the text that identifies it,
// and asks git for the top folder of the work tree that contains it.
//
// Holds no state beyond its settings; every call may run on any thread.
class GitRootDiscovery
{
public:
    // The only git used to find a repository root: no PATH search.
    static inline const QString gitExecutable = QStringLiteral("/usr/bin/git");

    struct Options
    {
        QString executable = gitExecutable;
        double timeoutSeconds = 10;
        double graceSeconds = 2;
    };

    GitRootDiscovery() = default;
    // Test seam: another program in place of git, or shorter time limits.
    explicit GitRootDiscovery(Options options) : m_options(std::move(options)) { }

    // Absolute, "." and ".." resolved as text, symbolic links of the existing
    // part of the path resolved, no trailing slash. Never fails; the path
    // need not exist. Two roots name the same folder exactly when they are
    // equal byte for byte: on Linux composed and decomposed spellings of a
    // name are different folders, and letter case always counts.
    static QString canonicalRoot(const QString &path);

    // Runs git in `path` (as given) and returns the canonical root of the
    // work tree's top folder, or absent when git names none (outside any
    // repository). Blocks the calling thread for at most the time limit plus
    // the stop sequence. Throws GitRootError.
    std::optional<QString> gitRoot(const QString &path) const;

    // The same, run on the shared pool for blocking work; exactly one result
    // or error is delivered.
    QFuture<std::optional<QString>> gitRootAsync(const QString &path) const;

    const Options &options() const { return m_options; }

private:
    // What a successful git run printed; nothing for any other ending.
    struct Run
    {
        bool succeeded = false;
        QByteArray output;
    };
    // Throws GitRootError for a launch failure or a run past its time limit.
    Run runGit(const QString &path, const QStringList &arguments, const QMap<QString, QString> &environment,
               qint64 cap) const;

    Options m_options;
};

} // namespace corvel
