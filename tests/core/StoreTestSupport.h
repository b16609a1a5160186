#pragma once

#include "core/records/Objective.h"
#include "core/records/ProjectRecord.h"
#include "core/store/BlockingTask.h"
#include "core/util/Errors.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "support/TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>

namespace corvel {

// Records print as their JSON form in test failures.
inline void PrintTo(const ProjectRecord &r, std::ostream *os)
{
    *os << json::encode(Json(r));
}
inline void PrintTo(const Objective &o, std::ostream *os)
{
    *os << json::encode(Json(o));
}

} // namespace corvel

namespace corvel::test {

// The error an operation throws, for comparison; a missing or different error
// fails the test.
template<typename E, typename F>
E errorOf(F &&operation)
{
    try {
        operation();
    } catch (const E &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "a different error: " << typeid(e).name() << ": " << e.what();
        throw;
    }
    ADD_FAILURE() << "no error";
    throw std::runtime_error("no error");
}

// A folder outside any git work tree (the build folder lies inside one),
// removed at destruction.
class PrivateFolder
{
public:
    PrivateFolder() : m_path(QFileInfo(PrivateTemp::makeFolder(QStringLiteral("store-test-"))).canonicalFilePath()) { }
    ~PrivateFolder() { files::removeAll(m_path); }
    PrivateFolder(const PrivateFolder &) = delete;
    PrivateFolder &operator=(const PrivateFolder &) = delete;

    const QString &path() const { return m_path; }
    QString file(const QString &relative) const { return m_path + QLatin1Char('/') + relative; }
    QString folder(const QString &relative) const
    {
        QDir().mkpath(file(relative));
        return file(relative);
    }

private:
    QString m_path;
};

// An executable shell script, standing in for git where a test needs a hang,
// odd output or a gate.
inline QString writeScript(const QString &path, const QByteArray &body)
{
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

// A write made to fail on purpose. (Not a PosixError: the atomic write
// cleans up after any other exception its test seam throws.)
class InjectedFailure : public Error
{
public:
    InjectedFailure() : Error(QStringLiteral("injected write failure")) { }
};

// Watches or breaks the atomic writes of every file while it lives.
class WriteSteps
{
public:
    // Counts completed writes (each reaches its "rename" step once).
    WriteSteps()
    {
        files::setWriteStepHookForTesting([this](const char *step) {
            const char *failAt = m_failAt.load();
            if (failAt && std::string_view(step) == failAt)
                throw InjectedFailure();
            if (std::string_view(step) == "rename")
                ++m_renames;
        });
    }
    ~WriteSteps() { files::setWriteStepHookForTesting({}); }
    WriteSteps(const WriteSteps &) = delete;
    WriteSteps &operator=(const WriteSteps &) = delete;

    int writes() const { return m_renames; }
    // Every write from now on fails at `step` ("open", "write", ... "rename").
    void failAt(const char *step) { m_failAt = step; }
    void succeed() { m_failAt = nullptr; }

private:
    std::atomic<int> m_renames{ 0 };
    std::atomic<const char *> m_failAt{ nullptr };
};

inline QString fileText(const QString &path)
{
    return QString::fromUtf8(readFile(path));
}

} // namespace corvel::test
