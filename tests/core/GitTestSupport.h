#pragma once

#include "core/git/SnapshotService.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "support/TestSupport.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

// Readable QStrings in test failures.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

// Shared pieces of the git service tests: repositories in temporary folders,
// executable scripts, and services that start from a small, known environment
// (a home folder of the test's own, so no user configuration leaks in).
// A namespace of their own keeps them apart from other suites' helpers in the
// same test executable.
namespace corvel::gittest {

using namespace corvel::test;

inline void writeScript(const QString &path, const QByteArray &body)
{
    writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(QFile::encodeName(path).constData(), 0755);
}

inline QMap<QString, QString> isolatedEnvironment(const QString &home)
{
    return { { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin") }, { QStringLiteral("HOME"), home } };
}

// A repository with one commit of a.txt, and a home folder beside it.
struct GitFixture
{
    TempDir dir;
    QString repo = dir.file(QStringLiteral("repo"));
    QString home = dir.file(QStringLiteral("home"));

    explicit GitFixture(bool withCommit = true)
    {
        initRepository(repo);
        writeFile(home + QStringLiteral("/.keep"), {});
        if (withCommit) {
            writeFile(file(QStringLiteral("a.txt")), "one\ntwo\n");
            commitAll(repo, QStringLiteral("first"));
        }
    }

    QString file(const QString &relative) const { return repo + QLatin1Char('/') + relative; }
    QString head() const { return QString::fromUtf8(git(repo, { QStringLiteral("rev-parse"), QStringLiteral("HEAD") }).out).trimmed(); }
    void config(const QString &key, const QString &value) const { git(repo, { QStringLiteral("config"), key, value }); }
    // A bare repository beside this one, added as its remote "origin"; its
    // path, or "" when git could not make it.
    QString addBareOrigin() const
    {
        const QString origin = dir.file(QStringLiteral("origin.git"));
        if (git(dir.path(), { QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"), origin }).status != 0)
            return QString();
        git(repo, { QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"), origin });
        return origin;
    }

    SnapshotService service(double timeout = 10) const
    {
        SnapshotService s;
        s.timeoutSeconds = timeout;
        s.baseEnvironment = isolatedEnvironment(home);
        s.terminationGraceSeconds = 0.5;
        return s;
    }
};

// Whether a process still runs (a zombie waiting to be collected does not).
inline bool processAlive(pid_t pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A folder outside every repository (the build tree lies inside one).
struct OutsideDir
{
    QString path = PrivateTemp::makeFolder(QStringLiteral("git-outside-"));
    ~OutsideDir() { files::removeAll(path); }
};

template<typename E, typename F>
E thrown(F &&f)
{
    try {
        f();
    } catch (const E &e) {
        return e;
    }
    ADD_FAILURE() << "expected an exception";
    throw std::runtime_error("no exception");
}

} // namespace corvel::gittest
