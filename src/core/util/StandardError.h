#pragma once

#include <QtCore/QByteArray>

namespace corvel {

// Writes the bytes straight to file descriptor 2: unbuffered and in one
// write where the system allows, so lines of concurrent writers never
// interleave. Errors are dropped; there is nowhere left to report them.
void writeStandardError(const QByteArray &bytes);

} // namespace corvel
