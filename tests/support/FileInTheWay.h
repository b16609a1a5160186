#pragma once

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QString>

#include <optional>

namespace corvel::test {

// While it lives, a folder that is not empty stands where the file `path`
// was: each atomic write of that file makes its copy and then fails at the
// rename, through the kernel (EISDIR), while writes of every other file go
// on. What the file held is put back when it ends.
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
        QDir(m_path).removeRecursively();
        if (m_kept) {
            QFile file(m_path);
            if (file.open(QIODevice::WriteOnly))
                file.write(*m_kept);
        }
    }
    FileInTheWay(const FileInTheWay &) = delete;
    FileInTheWay &operator=(const FileInTheWay &) = delete;

private:
    const QString m_path;
    std::optional<QByteArray> m_kept;
};

} // namespace corvel::test
