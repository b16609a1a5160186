/*
 * Passes the bytes to files::writeAll on descriptor 2, discarding its result.
 */
#include "core/util/StandardError.h"
#include "core/util/Files.h"

#include <unistd.h>

namespace corvel {

void writeStandardError(const QByteArray &bytes)
{
    (void)files::writeAll(STDERR_FILENO, bytes);
}

} // namespace corvel
