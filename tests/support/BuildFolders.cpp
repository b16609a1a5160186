#include "support/TestSupport.h"

namespace corvel::test {

// The one place the folders' paths are compiled in: every other test source
// stays the same bytes in any checkout, so the compiler cache serves it.
QString buildFolder()
{
    return QStringLiteral(CORVEL_TEST_BINARY_DIR);
}

QString sourceFolder()
{
    return QStringLiteral(CORVEL_TEST_SOURCE_DIR);
}

} // namespace corvel::test
