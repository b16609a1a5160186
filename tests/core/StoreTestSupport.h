#pragma once

#include "core/records/Objective.h"
#include "core/records/ProjectRecord.h"
#include "core/process/BlockingPool.h"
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

inline QString fileText(const QString &path)
{
    return QString::fromUtf8(readFile(path));
}

} // namespace corvel::test
