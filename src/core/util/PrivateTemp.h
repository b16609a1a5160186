#pragma once

#include <QtCore/QString>

namespace corvel::PrivateTemp {

// The per-user temporary base that stands in for a private temporary folder:
// "$TMPDIR/corvel-<uid>" (or /tmp when TMPDIR names no absolute folder), a
// folder of mode 0700 owned by this user.
// A path there that is a link, is owned by someone else or cannot be made
// private is never used; a fresh private folder is made instead. Throws
// PosixError when no private folder can be had.
QString base();

// Creates a new folder "<prefix>XXXXXX" of mode 0700 inside base().
QString makeFolder(const QString &prefix);

// Test seam: use this folder as the parent of the base instead of $TMPDIR.
void setParentForTesting(const QString &parent);

} // namespace corvel::PrivateTemp
