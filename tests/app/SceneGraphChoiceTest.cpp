#include "app/SceneGraphChoice.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QScopeGuard>

#include <cstdlib>
#include <string>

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

TEST(SceneGraphChoice, OnlyADisplayNumberOrASocketIsOnThisComputer)
{
    const QList<std::pair<QByteArray, bool>> cases = {
        { ":0", true },
        { ":7.0", true },
        { "unix:0", true },
        { "unix/:1", true },
        { "/tmp/.X11-unix/X0", true },
        // ssh -X, and a server reached over the network.
        { "localhost:10.0", false },
        { "build-box:0", false },
        { "tcp/localhost:0", false },
        { "[::1]:0", false },
    };
    for (const auto &[display, local] : cases)
        EXPECT_EQ(SceneGraphChoice::isLocalDisplay(display), local) << display.constData();
}

namespace {

// An Xvfb of the test's own, on the first display number free.
class OwnXvfb
{
public:
    OwnXvfb()
    {
        // -noreset: an X server starts over when its last client leaves,
        // and a test asks it again straight after; one asked while it
        // starts over is refused, on a busy machine now and then.
        m_server.start(QStringLiteral("Xvfb"), { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
                                                  QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                                  QStringLiteral("640x480x24") });
        QByteArray said;
        while (!said.contains('\n') && m_server.waitForReadyRead(20000))
            said += m_server.readAllStandardOutput();
        if (said.contains('\n'))
            m_display = ':' + said.trimmed();
    }
    // Asked to end, it takes its socket and lock file with it.
    ~OwnXvfb()
    {
        m_server.terminate();
        if (!m_server.waitForFinished(10000)) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }

    // Empty when the server did not start.
    const QByteArray &display() const { return m_display; }

private:
    QProcess m_server;
    QByteArray m_display;
};

// A display number no server answers on.
QByteArray unservedDisplay()
{
    for (int number = 4000;; ++number) {
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))
            && !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            return ':' + QByteArray::number(number);
    }
}

} // namespace

// Xvfb offers the extensions of drawing and testing, but none through which
// a client could draw with a graphics device.
TEST(SceneGraphChoice, AnXServerIsAskedWhichExtensionsItOffers)
{
    const OwnXvfb xvfb;
    ASSERT_FALSE(xvfb.display().isEmpty());
    const auto offered = SceneGraphChoice::xExtensions(xvfb.display(), { "RENDER", "DRI3", "XTEST", "NV-GLX", "DRI2" });
    ASSERT_TRUE(offered);
    EXPECT_EQ(*offered, QList<QByteArray>({ "RENDER", "XTEST" }));
    EXPECT_EQ(SceneGraphChoice::xServerRendersDirect(xvfb.display()), false);

    const QByteArray nobody = unservedDisplay();
    EXPECT_FALSE(SceneGraphChoice::xExtensions(nobody, { "RENDER" }));
    EXPECT_FALSE(SceneGraphChoice::xServerRendersDirect(nobody).has_value());
    // Across the network, nothing is asked.
    EXPECT_EQ(SceneGraphChoice::xServerRendersDirect("build-box:0"), false);
}

// With a graphics device, the window still draws in software where the X
// server it draws on lets no client use the device. Each case chooses in a
// process of its own, with the environment of its own.
TEST(SceneGraphChoice, AnXServerThatCannotDrawWithTheDeviceGetsTheSoftwareRenderer)
{
    const OwnXvfb xvfb;
    ASSERT_FALSE(xvfb.display().isEmpty());
    test::TempDir withDevice;
    test::writeFile(withDevice.file(QStringLiteral("dri/renderD128")), "");
    test::TempDir withoutDevice;
    struct Case
    {
        const char *what;
        QString devices;
        QMap<QByteArray, QByteArray> environment;
        bool software;
    };
    const QByteArray x = xvfb.display();
    const QList<Case> cases = {
        { "Xvfb", withDevice.path(), { { "DISPLAY", x } }, true },
        { "Xvfb asked for by name in a Wayland session", withDevice.path(),
          { { "DISPLAY", x }, { "WAYLAND_DISPLAY", "wayland-0" }, { "QT_QPA_PLATFORM", "xcb" } }, true },
        { "over ssh -X", withDevice.path(), { { "DISPLAY", "localhost:10.0" } }, true },
        { "a Wayland session", withDevice.path(), { { "DISPLAY", x }, { "WAYLAND_DISPLAY", "wayland-0" } }, false },
        { "another platform", withDevice.path(), { { "DISPLAY", x }, { "QT_QPA_PLATFORM", "offscreen" } }, false },
        { "a server nobody answers on", withDevice.path(), { { "DISPLAY", unservedDisplay() } }, false },
        { "a renderer asked for", withDevice.path(), { { "DISPLAY", x }, { "QT_QUICK_BACKEND", "rhi" } }, false },
        { "no device", withoutDevice.path(), { { "QT_QPA_PLATFORM", "offscreen" } }, true },
        { "no device, but a renderer asked for", withoutDevice.path(), { { "QSG_RHI_BACKEND", "opengl" } }, false },
    };
    // Forked where it stands: run again from the start, each case would start
    // a server of its own that outlives it.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "fast");
    const auto restore = qScopeGuard([&] { GTEST_FLAG_SET(death_test_style, style); });
    for (const Case &c : cases) {
        EXPECT_EXIT(
                {
                    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_QUICK_BACKEND", "QSG_RHI_BACKEND" })
                        qunsetenv(name);
                    for (auto it = c.environment.cbegin(); it != c.environment.cend(); ++it)
                        qputenv(it.key().constData(), it.value());
                    std::_Exit(SceneGraphChoice::drawsInSoftware(c.devices) == c.software ? 0 : 1);
                },
                testing::ExitedWithCode(0), "")
                << c.what;
    }
}
