#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace corvel {

// The bytes of a file read through an open folder: at most limit + 1 bytes,
// so a longer file shows itself. Opened relative to the folder's descriptor,
// read-only, non-blocking and never through a link unless the folder was
// opened to follow them; anything but a regular file (a folder, a FIFO, a
// device) gives none, as does a read error.
struct BoundedFileBytes
{
    QByteArray bytes;
    bool overLimit = false;
};

class BoundedFolder
{
public:
    // Opens the folder itself without following a final link, unless
    // followLinks: then the folder and its files are reached through links
    // (a folder of the user's own, linked in from elsewhere).
    explicit BoundedFolder(const QString &path, bool followLinks = false);
    // Opens root as above, then each folder named in below, in turn, inside
    // the one before; none of them is reached through a link.
    BoundedFolder(const QString &root, const QStringList &below);
    ~BoundedFolder();
    BoundedFolder(const BoundedFolder &) = delete;
    BoundedFolder &operator=(const BoundedFolder &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    // The names of the folder's entries, "." and ".." left out, unsorted.
    QStringList entryNames() const;
    // name must be a plain file name without "/".
    std::optional<BoundedFileBytes> read(const QString &name, qint64 limit) const;

private:
    int m_fd = -1;
    bool m_followLinks = false;
};

} // namespace corvel
