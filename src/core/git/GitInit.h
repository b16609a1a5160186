#pragma once

#include <QtCore/QFuture>
#include <QtCore/QString>

namespace corvel {

// Runs "git init" in a project folder as a bounded child: standard input from
// the null device, standard output to the null device, standard error
// captured up to a cap, the environment inherited (less what would point
// git at another repository), a time-out followed by SIGTERM, a grace period
// and SIGKILL.
class GitInit
{
public:
    struct Options
    {
        QString executable = QStringLiteral("/usr/bin/git");
        double timeoutSeconds = 60;
        double graceSeconds = 2;
        double collectSeconds = 2; // for the error output after the child ended
        qint64 errorCap = 100000;
    };

    struct Result
    {
        int status = 0;     // -1 when git had to be stopped
        QString errorText;  // empty when not valid UTF-8
    };

    GitInit() = default;
    // Test seam: another program in place of git, or shorter limits.
    explicit GitInit(Options options) : m_options(std::move(options)) { }

    // Runs on the shared pool for blocking work. A child that cannot be
    // started fails the future with its PosixError.
    QFuture<Result> run(const QString &folder) const;
    Result runSync(const QString &folder) const;

    static inline const QString timedOutText = QStringLiteral("git init timed out");

private:
    Options m_options;
};

} // namespace corvel
