/*
 * Looks up the home folder, login shell and full name of the user this process runs as. The three
 * lookups share accountEntry(), which leaves the entry's strings in the caller's buffer, and each
 * copies what it needs into a QString before that buffer goes. Only homeFolder() asks the
 * environment first.
 */
#include "core/platform/UserAccount.h"

#include <QtCore/QFile>

#include <cerrno>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace corvel::UserAccount {

std::optional<QString> fullNameFromGecos(const QString &gecos, const QString &login)
{
    // With login "guest", the field "& Example,Room 5" is cut to "& Example" and becomes "Guest
    // Example".
    QString name = gecos.section(QLatin1Char(','), 0, 0);
    if (name.contains(QLatin1Char('&'))) {
        QString capitalised = login;
        if (!capitalised.isEmpty())
            capitalised[0] = capitalised.at(0).toUpper();
        name.replace(QLatin1Char('&'), capitalised);
    }
    if (name.trimmed().isEmpty())
        return std::nullopt;
    return name;
}

namespace {

// The buffer grows until the entry fits, up to a megabyte.
const passwd *accountEntry(passwd &entry, std::vector<char> &buffer)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() answers -1 where it has no figure to give; 16384 is then only the first size
    // tried.
    if (size <= 0)
        size = 16384;
    buffer.resize(static_cast<size_t>(size));
    passwd *found = nullptr;
    // Only ERANGE, a buffer too small, is tried again: from 16384 bytes, six doublings reach
    // 1048576, which gets one last try. After a failure or for an unknown user, found is null, so
    // callers have a single pointer to test.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE
           && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    return found;
}

} // namespace

QString homeFolder()
{
    const QByteArray configured = qgetenv("HOME");
    if (configured.startsWith('/'))
        return QFile::decodeName(configured);
    // The entry's pointers lead into buffer, so both must outlive the conversion to QString.
    passwd entry{};
    std::vector<char> buffer;
    if (const passwd *found = accountEntry(entry, buffer); found && found->pw_dir && found->pw_dir[0] == '/')
        return QFile::decodeName(found->pw_dir);
    return QStringLiteral("/");
}

std::optional<QString> loginShell()
{
    passwd entry{};
    std::vector<char> buffer;
    if (const passwd *found = accountEntry(entry, buffer); found && found->pw_shell && found->pw_shell[0] == '/')
        return QFile::decodeName(found->pw_shell);
    return std::nullopt;
}

std::optional<QString> fullName()
{
    passwd entry{};
    std::vector<char> buffer;
    const passwd *found = accountEntry(entry, buffer);
    if (!found || !found->pw_gecos)
        return std::nullopt;
    return fullNameFromGecos(QString::fromLocal8Bit(found->pw_gecos), QString::fromLocal8Bit(found->pw_name));
}

} // namespace corvel::UserAccount
