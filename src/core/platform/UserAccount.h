#pragma once

#include <QtCore/QString>

#include <optional>

namespace corvel::UserAccount {

// The full name of the account this process runs as: the first field of the
// password entry's comment (GECOS) field, with "&" standing for the login
// name capitalised, as finger and chfn write it. None when the entry cannot
// be read or the field is empty.
std::optional<QString> fullName();

// The same reading of a GECOS field, given the login name.
std::optional<QString> fullNameFromGecos(const QString &gecos, const QString &login);

// The user's home folder for the files Corvel keeps: HOME when it is an
// absolute path, else the account's home folder in the password entry, else
// "/". Unset, empty or relative, HOME would put them at the root or under
// whatever folder Corvel was started from.
QString homeFolder();

// The account's login shell as its password entry names it; none when the
// entry cannot be read or names no absolute path.
std::optional<QString> loginShell();

} // namespace corvel::UserAccount
