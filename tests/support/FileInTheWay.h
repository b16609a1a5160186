#pragma once

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QString>

#include <fcntl.h>
#include <stdio.h>

#include <optional>

namespace corvel::test {

// While it lives, a folder that is not empty stands where the file `path`
// was: each atomic write of that file makes its copy and then fails at the
// rename, through the kernel (EISDIR), while writes of every other file go
// on. What the file held is put back when it ends, unless a write that
// went through since (one already on its way as the folder went) put a newer
// file there first.
class FileInTheWay
{
public:
    explicit FileInTheWay(QString path) : m_path(std::move(path))
    {
        QFile file(m_path);
        if (file.open(QIODevice::ReadOnly))
            m_kept = file.readAll();
        file.close();
        QFile::remove(m_path);
        QDir().mkpath(m_path + QStringLiteral("/in-the-way"));
    }
    ~FileInTheWay()
    {
        const QString aside = m_path + QStringLiteral(".kept-aside");
        if (m_kept) {
            QFile file(aside);
            if (file.open(QIODevice::WriteOnly))
                file.write(*m_kept);
        }
        QDir(m_path).removeRecursively();
        if (m_kept && ::renameat2(AT_FDCWD, QFile::encodeName(aside).constData(), AT_FDCWD,
                                  QFile::encodeName(m_path).constData(), RENAME_NOREPLACE)
                              != 0)
            QFile::remove(aside);
    }
    FileInTheWay(const FileInTheWay &) = delete;
    FileInTheWay &operator=(const FileInTheWay &) = delete;

private:
    const QString m_path;
    std::optional<QByteArray> m_kept;
};

} // namespace corvel::test
