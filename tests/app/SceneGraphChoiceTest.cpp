#include "app/SceneGraphChoice.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>

using namespace corvel;

// A folder standing in for /dev, holding the named nodes as plain files.
TEST(SceneGraphChoice, AGraphicsDeviceIsADrmNodeNvidiasOwnOrWsls)
{
    struct Case
    {
        QStringList nodes;
        bool device;
    };
    const QList<Case> cases = {
        { {}, false },
        { { u"null"_qs, u"tty0"_qs, u"dri/by-path/pci-0000:00:02.0-card"_qs }, false },
        { { u"dri/renderD128"_qs }, true },
        { { u"dri/card0"_qs }, true },
        { { u"nvidia0"_qs, u"nvidiactl"_qs }, true },
        { { u"dxg"_qs }, true },
        // Only inside dri/ is a card a graphics card.
        { { u"card0"_qs, u"snd/controlC0"_qs }, false },
    };
    for (const Case &c : cases) {
        test::TempDir devices;
        for (const QString &node : c.nodes)
            test::writeFile(devices.file(node), "");
        EXPECT_EQ(SceneGraphChoice::hasGraphicsDevice(devices.path()), c.device) << c.nodes.join(u' ').toStdString();
    }
}
