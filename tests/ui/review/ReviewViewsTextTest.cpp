// The review's views loaded offscreen over a real repository: the text of
// the changed files reaches the screen as written.

#include "model/ReviewTestSupport.h"
#include "support/LoopbackHttpServer.h"
#include "support/QuickWindowSteps.h"

#include "model/CorvelModel.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

TEST(ReviewViewsText, FileTextShowsAsWrittenAndNothingInItReachesTheNetwork)
{
    const QByteArray pixel = onePixelPng();
    LoopbackHttpServer server([&](const LoopbackRequest &) {
        return LoopbackResponse{ 200, { { "Content-Type", "image/png" } }, pixel };
    });
    ReviewFixture f;
    const ProjectRecord p = f.addRepository(u"site"_qs);
    f.selectProject(p);
    // git names a hunk after the nearest line above it that starts at the
    // margin: here one that carries an image tag.
    const QByteArray welcome = "Welcome <img src=\"" + server.url(u"/pixel.png?who=reviewer"_qs).toUtf8() + "\">";
    QByteArray page = welcome + "\n";
    for (int i = 0; i < 12; ++i)
        page += "  line " + QByteArray::number(i) + "\n";
    // A name, not a path: no closing tag, whose slash would make a folder.
    const QString boldName = u"<b>x.txt"_qs;
    writeFile(p.canonicalRoot + u"/page.txt"_qs, page);
    writeFile(p.canonicalRoot + u"/"_qs + boldName, "bold\n");
    commitAll(p.canonicalRoot, u"page"_qs);
    writeFile(p.canonicalRoot + u"/page.txt"_qs, page.replace("  line 10\n", "  line ten\n"));
    writeFile(p.canonicalRoot + u"/"_qs + boldName, "bolder\n");
    f.capture();
    f.model->selectFile(u"page.txt"_qs);
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->loadedDiff().path == u"page.txt"_qs; }));
    const QString header = u"@@ -9,5 +9,5 @@ "_qs + QString::fromUtf8(welcome);
    ASSERT_TRUE(f.model->loadedDiff().text.contains(header)) << f.model->loadedDiff().text.toStdString();

    QmlWindowScene scene(R"(
import QtQuick
import Corvel.Ui
Row {
    id: scene
    required property QtObject model
    VudavReviewSidebar { width: 320; height: 700; model: scene.model }
    VudavReviewDiffView { width: 1380; height: 700; model: scene.model }
}
)",
                         u"file:///review/Scene.qml"_qs, { { u"model"_qs, QVariant::fromValue<QObject *>(f.model.get()) } },
                         QSize(1700, 700));
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scene.window));

    QQuickItem *hunk = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (hunk = windowItemNamed(&scene.window, u"reviewHunkHeader"_qs)) && hunk->isVisible(); }));
    EXPECT_TRUE(drawnAsWritten(hunk, header));

    QQuickItem *boldRow = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (boldRow = windowItemNamed(&scene.window, u"reviewFile:"_qs + boldName)); }));
    QQuickItem *boldRowName = visibleItemNamedIn(boldRow, u"reviewFileName"_qs);
    EXPECT_TRUE(drawnAsWritten(boldRowName, boldName));

    // An image the scene does load, after the header has been laid out:
    // once it has been asked for, the header's would have been too.
    QQmlComponent image(&scene.engine);
    image.setData("import QtQuick\nImage { source: \"" + server.url(u"/shown.png"_qs).toUtf8() + "\" }",
                  QUrl(u"file:///review/Image.qml"_qs));
    std::unique_ptr<QQuickItem> shown(qobject_cast<QQuickItem *>(image.create()));
    ASSERT_TRUE(shown);
    shown->setParentItem(scene.window.contentItem());
    ASSERT_TRUE(spinEventsUntil([&] { return server.requestedPaths().find("/shown.png\n") != std::string::npos; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requestedPaths(), "/shown.png\n");
    EXPECT_TRUE(scene.warnings.isEmpty()) << scene.warnings.join(u'\n').toStdString();
}
