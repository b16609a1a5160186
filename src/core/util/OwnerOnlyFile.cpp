/*
 * Writes files and makes folders closed to other users, by handing fixed modes to the helpers in
 * files.
 */
#include "core/util/OwnerOnlyFile.h"

#include "core/util/Errors.h"
#include "core/util/Files.h"

#include <QtCore/QFile>

#include <sys/stat.h>

namespace corvel::OwnerOnlyFile {

void write(const QByteArray &data, const QString &destination)
{
    files::writeAtomically(destination, data, { .mode = 0600, .createParents = true });
}

void ensureDirectory(const QString &folder)
{
    files::makeDirectories(folder, 0700);
    // Unlike a mode given at creation, chmod ignores the umask.
    if (::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
        throw PosixError(errno, QStringLiteral("chmod ") + folder);
}

} // namespace corvel::OwnerOnlyFile
