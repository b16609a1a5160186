#include "core/platform/UserAccount.h"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace corvel::UserAccount {

std::optional<QString> fullNameFromGecos(const QString &gecos, const QString &login)
{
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

std::optional<QString> fullName()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    std::vector<char> buffer(static_cast<size_t>(size));
    passwd entry{};
    passwd *found = nullptr;
    // The buffer grows until the entry fits; an entry that needs more than
    // a megabyte is not a name worth showing.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE
           && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_gecos)
        return std::nullopt;
    return fullNameFromGecos(QString::fromLocal8Bit(found->pw_gecos), QString::fromLocal8Bit(found->pw_name));
}

} // namespace corvel::UserAccount
