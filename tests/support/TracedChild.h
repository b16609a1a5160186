#pragma once

#include "support/TestSupport.h"

#include <QtCore/QFileInfo>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

namespace corvel::test {

// Runs one test of this program (`filter`) as a child under `strace -f -y`,
// which writes each of the system calls named in `calls` to `log`, with the
// descriptors' paths. `variable` = `value` tells the child it is one and
// where to write what the parent needs. The lines of the log come back.
inline QList<QByteArray> traceChildTest(const QString &filter, const QString &calls, const QString &log, const char *variable,
                                        const QString &value)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    EXPECT_FALSE(strace.isEmpty()) << "strace is missing (scripts/setup.sh installs it)";
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const RunResult child = run({ strace, QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-y"), QStringLiteral("-o"), log,
                                  QStringLiteral("-e"), QStringLiteral("trace=") + calls, self,
                                  QStringLiteral("--gtest_filter=") + filter },
                                {},
                                { { QString::fromLatin1(variable), value },
                                  // A traced process cannot have the leak check's ptrace.
                                  { QStringLiteral("ASAN_OPTIONS"), qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":detect_leaks=0") } });
    EXPECT_EQ(child.status, 0) << child.out.toStdString() << child.err.toStdString();
    EXPECT_TRUE(child.out.contains("[  PASSED  ] 1 test")) << child.out.toStdString();
    return readFile(log).split('\n');
}

// The paths of what the traced lines from `from` up to `to` flushed to disk.
inline QSet<QString> flushedIn(QList<QByteArray>::const_iterator from, QList<QByteArray>::const_iterator to)
{
    QSet<QString> flushed;
    for (auto line = from; line != to; ++line) {
        const qsizetype open = line->indexOf('<');
        if ((line->contains(" fsync(") || line->contains(" fdatasync(")) && open > 0)
            flushed.insert(QString::fromUtf8(line->mid(open + 1, line->indexOf('>', open) - open - 1)));
    }
    return flushed;
}

} // namespace corvel::test
