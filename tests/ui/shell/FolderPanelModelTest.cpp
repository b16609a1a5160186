// The window's folder panel without a display: where each look starts and
// what a typed path leads to, on real folders under a home of the test's own.

#include "support/TestSupport.h"
#include "ui/shell/FolderPanelModel.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace corvel;

namespace {

struct FolderPanel : testing::Test
{
    FolderPanel()
    {
        savedHome = qgetenv("HOME");
        for (const char *folder : { "/code/site", "/code/api", "/notes" })
            QDir().mkpath(home.path() + QLatin1String(folder));
        qputenv("HOME", QFile::encodeName(home.path()));
    }
    ~FolderPanel() override { qputenv("HOME", savedHome); }

    QString at(const char *relative) const { return home.path() + QLatin1String(relative); }

    QTemporaryDir home;
    QByteArray savedHome;
};

} // namespace

// Never the process's working folder: the caller's folder, else beside the
// last choice, else home.
TEST_F(FolderPanel, EachLookStartsWhereTheUserLastWasElseAtHome)
{
    FolderPanelModel panel;
    EXPECT_TRUE(panel.subfolders().isEmpty()) << "the window makes its panel at launch: nothing is read until it opens";
    panel.begin(QUrl());
    EXPECT_EQ(panel.folder(), home.path());
    EXPECT_EQ(panel.subfolders(), (QStringList{ "code", "notes" }));

    panel.enter(QStringLiteral("code"));
    EXPECT_EQ(panel.choose(QString(), QStringLiteral("site")), QUrl::fromLocalFile(at("/code/site")));
    panel.begin(QUrl());
    EXPECT_EQ(panel.folder(), at("/code")) << "among the last choice's siblings";

    // The caller's folder wins while it exists; a folder gone falls back.
    panel.begin(QUrl::fromLocalFile(at("/notes")));
    EXPECT_EQ(panel.folder(), at("/notes"));
    panel.begin(QUrl::fromLocalFile(at("/gone")));
    EXPECT_EQ(panel.folder(), at("/code"));
    QDir(at("/code")).removeRecursively();
    panel.begin(QUrl());
    EXPECT_EQ(panel.folder(), home.path());
}

TEST_F(FolderPanel, ATypedPathIsReadAsThePersonMeantIt)
{
    struct Case
    {
        const char *typed;
        const char *from;
        QString shown; // empty: refused, with the reason given
    };
    const Case cases[] = {
        { "~", "/notes", home.path() },
        { "~/code/api", "/notes", at("/code/api") },
        { "  site  ", "/code", at("/code/site") },
        { "../notes", "/code", at("/notes") },
        { "", "/code", QString() },
        { "~/nowhere", "/code", QString() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        FolderPanelModel panel;
        panel.begin(QUrl::fromLocalFile(at(c.from)));
        const bool went = panel.goTo(QString::fromLatin1(c.typed));
        EXPECT_EQ(went, !c.shown.isEmpty());
        EXPECT_EQ(panel.folder(), c.shown.isEmpty() ? at(c.from) : c.shown);
        if (QByteArray(c.typed).isEmpty()) {
            EXPECT_TRUE(panel.pathError().isEmpty());
        } else if (c.shown.isEmpty()) {
            EXPECT_EQ(panel.pathError(), QStringLiteral("No folder at ") + at("/nowhere"));
        }
    }

    // Choosing with a path typed that names no folder chooses nothing.
    FolderPanelModel panel;
    panel.begin(QUrl::fromLocalFile(at("/code")));
    EXPECT_TRUE(panel.choose(QStringLiteral("missing"), QStringLiteral("site")).isEmpty());
    EXPECT_FALSE(panel.pathError().isEmpty());
    // A typed path beats the highlighted row.
    EXPECT_EQ(panel.choose(QStringLiteral("api"), QStringLiteral("site")), QUrl::fromLocalFile(at("/code/api")));
}
