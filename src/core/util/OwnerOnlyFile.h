#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace corvel::OwnerOnlyFile {

// Replaces destination atomically with a new file of mode 0600 (the umask may
// only take bits away). Parent folders that are missing are created with
// default permissions. Throws PosixError worded "open <temporary>: …" or
// "rename <destination>: …"; on failure destination is unchanged and no
// temporary file is left.
void write(const QByteArray &data, const QString &destination);

// Makes sure folder exists and has exactly mode 0700; created parents get 0700 too.
void ensureDirectory(const QString &folder);

} // namespace corvel::OwnerOnlyFile
