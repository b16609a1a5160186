#include "support/TestSupport.h"

#include <QtCore/QFile>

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

void useDesktopSizedOffscreenScreen()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && platform != "offscreen")
        return;
    qputenv("QT_QPA_PLATFORM",
            "offscreen:configfile=" + QFile::encodeName(sourceFolder() + QStringLiteral("/tests/support/offscreen-screen.json")));
}

} // namespace corvel::test
