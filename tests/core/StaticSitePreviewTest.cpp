/*
 * Tests the staging of a static site into a temporary copy and the lookup of files served from
 * such a copy. A fixture builds a site folder, stages it through the class under test and removes
 * its copies when it goes out of scope. The staging tests check which files arrive, which sites
 * are refused and that a refusal leaves nothing behind. The last test builds a copy by hand, opens
 * its root once and resolves each request path against that descriptor.
 */
#include "support/TestSupport.h"

#include "core/util/PrivateTemp.h"
#include "core/web/StaticSitePreview.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace corvel;
using namespace corvel::test;

namespace {

struct SiteFixture
{
    TempDir dir;
    QString root = dir.path() + QStringLiteral("/site");
    QStringList staged;

    SiteFixture() { QDir().mkpath(root); }
    // The copies are made outside dir, so deleting the temporary folder would not take them along.
    ~SiteFixture()
    {
        for (const QString &folder : staged)
            StaticSitePreview::removeStaged(folder);
    }

    void put(const QString &relative, qint64 size = 10)
    {
        const QString path = root + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        writeFile(path, QByteArray(size, 'x'));
    }
    // ASSERT_EQ returns from this helper only: a failed link is reported, but the calling test
    // carries on.
    void link(const QString &target, const QString &relative)
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                            QFile::encodeName(root + QLatin1Char('/') + relative).constData()),
                  0);
    }
    QString stage()
    {
        const QString folder = StaticSitePreview::stage(root);
        staged << folder;
        return folder;
    }
    // Gives nullopt when staging succeeds, and the copy then stays until the fixture is destroyed;
    // the limits test counts on finding it. An error of another type passes through and fails the
    // test.
    std::optional<StaticSitePreview::PreviewError::Kind> refusal()
    {
        try {
            stage();
        } catch (const StaticSitePreview::PreviewError &e) {
            return e.kind();
        }
        return std::nullopt;
    }
    // Everything the staged copy holds, relative to it.
    static QStringList contents(const QString &folder)
    {
        QStringList list;
        QDir base(folder);
        std::function<void(const QString &)> walk = [&](const QString &path) {
            for (const QFileInfo &e : QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                                                QDir::Name)) {
                // A linked folder is listed as an entry and not entered, so a link that was copied
                // shows up in the result.
                if (e.isDir() && !e.isSymLink())
                    walk(e.filePath());
                else
                    list << base.relativeFilePath(e.filePath());
            }
        };
        walk(folder);
        // Names are sorted within each folder only, so the whole paths need a sort of their own:
        // the walk gives a/x before a-b, while as strings a-b comes first.
        list.sort();
        return list;
    }
};

qsizetype previewFoldersIn(const QString &base)
{
    return QDir(base).entryList({ QStringLiteral("corvel-static-preview-*") }, QDir::Dirs).size();
}

} // namespace

TEST(StaticSitePreview, OnlyARegularIndexAtTheRootIsPreviewable)
{
    SiteFixture f;
    EXPECT_FALSE(StaticSitePreview::canPreview(f.root));
    f.put(QStringLiteral("elsewhere.html"));
    // The target is a regular page inside the site, so the link itself is the reason for the
    // refusal.
    f.link(f.root + QStringLiteral("/elsewhere.html"), QStringLiteral("index.html"));
    EXPECT_FALSE(StaticSitePreview::canPreview(f.root)) << "a link is never a page of the project";
    EXPECT_EQ(f.refusal(), StaticSitePreview::PreviewError::Kind::noIndex);
    QFile::remove(f.root + QStringLiteral("/index.html"));
    QDir().mkpath(f.root + QStringLiteral("/index.html"));
    EXPECT_FALSE(StaticSitePreview::canPreview(f.root)) << "a folder named index.html";
    QDir(f.root + QStringLiteral("/index.html")).removeRecursively();
    f.put(QStringLiteral("index.html"));
    EXPECT_TRUE(StaticSitePreview::canPreview(f.root));
    EXPECT_EQ(StaticSitePreview::PreviewError(StaticSitePreview::PreviewError::Kind::noIndex).description(),
              QStringLiteral("No regular index.html exists at the project root."));
    EXPECT_EQ(StaticSitePreview::PreviewError(StaticSitePreview::PreviewError::Kind::tooLarge).description(),
              QStringLiteral("Static preview exceeds its 20 MB or 300-file limit."));
}

TEST(StaticSitePreview, CopiesWebFilesOnlyAndNeverFollowsALinkOrEntersSkippedFolders)
{
    SiteFixture f;
    // The paths stand for different rules. LOGO.PNG shows that the extension is matched without
    // regard to case, data.json and app.js.map have extensions that are not copied, and src/dist
    // shows that a skipped folder name counts below the root too.
    f.put(QStringLiteral("index.html"));
    f.put(QStringLiteral("css/site.css"));
    f.put(QStringLiteral("img/LOGO.PNG"));
    f.put(QStringLiteral("data.json"));
    f.put(QStringLiteral("app.js.map"));
    f.put(QStringLiteral(".hidden/page.html"));
    f.put(QStringLiteral(".env.js"));
    f.put(QStringLiteral("node_modules/lib/x.js"));
    f.put(QStringLiteral("dist/bundle.js"));
    f.put(QStringLiteral("src/dist/deep.js"));
    // Links to outside files and folders must not carry their contents in.
    TempDir outside;
    writeFile(outside.path() + QStringLiteral("/secret.js"), "secret");
    f.link(outside.path() + QStringLiteral("/secret.js"), QStringLiteral("leak.js"));
    f.link(outside.path(), QStringLiteral("linked"));

    const QString staged = f.stage();
    EXPECT_TRUE(QFileInfo(staged).fileName().startsWith(QStringLiteral("corvel-static-preview-")));
    EXPECT_EQ(QFileInfo(staged).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0)
            << "the copy lives in the private temporary base";
    EXPECT_EQ(SiteFixture::contents(staged),
              (QStringList{ "css/site.css", "img/LOGO.PNG", "index.html" }));
}

TEST(StaticSitePreview, ARootThatIsALinkIsResolvedFirst)
{
    SiteFixture f;
    f.put(QStringLiteral("index.html"));
    const QString alias = f.dir.path() + QStringLiteral("/alias");
    ASSERT_EQ(::symlink(QFile::encodeName(f.root).constData(), QFile::encodeName(alias).constData()), 0);
    const QString staged = StaticSitePreview::stage(alias);
    f.staged << staged;
    EXPECT_EQ(SiteFixture::contents(staged), QStringList{ "index.html" });
}

TEST(StaticSitePreview, LimitsAreInclusiveAndAFailureLeavesNoCopy)
{
    using K = StaticSitePreview::PreviewError::Kind;
    const qint64 fiveMiB = StaticSitePreview::maxFileBytes;
    struct Case
    {
        const char *name;
        // The index counts toward the limit: 299 and the index make 300 and pass, 300 and the
        // index make 301 and are refused.
        int files;         // besides index.html
        qint64 eachBytes;  // of those files
        // Zero makes the total exactly four times 5 MiB; a single byte in the index then tips it
        // over, though no file exceeds its own limit.
        qint64 indexBytes;
        std::optional<K> refusal;
    } cases[] = {
        { "299 files and the index", 299, 1, 1, std::nullopt },
        { "a 301st file", 300, 1, 1, K::tooLarge },
        { "one file of exactly 5 MiB", 1, fiveMiB, 1, std::nullopt },
        { "one byte over 5 MiB", 1, fiveMiB + 1, 1, K::tooLarge },
        { "a total of exactly 20 MiB", 4, fiveMiB, 0, std::nullopt },
        { "one byte over 20 MiB", 4, fiveMiB, 1, K::tooLarge },
    };
    // A base of this test's own: other tests staging previews at the same
    // moment would change the count of copies in the shared one.
    TempDir privateParent;
    PrivateTemp::setParentForTesting(privateParent.path());
    // Destroyed before privateParent, which was declared earlier, so the setting is undone while
    // the folder still exists.
    const auto restoreBase = qScopeGuard([] { PrivateTemp::setParentForTesting(QString()); });
    const QString base = PrivateTemp::base();
    for (const Case &c : cases) {
        SiteFixture f;
        f.put(QStringLiteral("index.html"), c.indexBytes);
        for (int i = 0; i < c.files; ++i)
            f.put(QStringLiteral("p/f%1.js").arg(i), c.eachBytes);
        // Taken anew for each case. The fixture of the last round has removed its copy by then,
        // and a success adds exactly one.
        const qsizetype before = previewFoldersIn(base);
        EXPECT_EQ(f.refusal(), c.refusal) << c.name;
        EXPECT_EQ(previewFoldersIn(base), before + (c.refusal ? 0 : 1)) << c.name << ": no partial copy";
    }
}

// What the preview's pages may read: only regular files beneath the staged
// copy, however the path is spelled.
TEST(StaticSitePreview, ServedPathsStayBeneathTheCopy)
{
    using O = StaticSitePreview::ServedFile::Outcome;
    TempDir dir;
    const QString root = dir.path() + QStringLiteral("/copy");
    QDir().mkpath(root + QStringLiteral("/css"));
    QDir().mkpath(root + QStringLiteral("/docs"));
    QDir().mkpath(root + QStringLiteral("/empty"));
    writeFile(root + QStringLiteral("/index.html"), "root page");
    writeFile(root + QStringLiteral("/css/site.css"), "body{}");
    writeFile(root + QStringLiteral("/docs/index.html"), "docs page");
    writeFile(root + QStringLiteral("/LOGO.PNG"), "png");
    writeFile(root + QStringLiteral("/notes.txt"), "plain");
    // A real file beside the copy: a path that climbs out would find it, so a refusal cannot be
    // mistaken for a missing file.
    writeFile(dir.path() + QStringLiteral("/outside.js"), "secret");
    QDir().mkpath(dir.path() + QStringLiteral("/away"));
    writeFile(dir.path() + QStringLiteral("/away/index.html"), "secret page");
    const auto link = [&](const QString &target, const QString &name) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(root + QLatin1Char('/') + name).constData()), 0);
    };
    link(dir.path() + QStringLiteral("/outside.js"), QStringLiteral("out.js"));
    // Its target lies inside the copy, yet it is refused as well: links are rejected as such, not
    // by where they lead.
    link(QStringLiteral("css/site.css"), QStringLiteral("in.css"));
    link(dir.path() + QStringLiteral("/away"), QStringLiteral("away"));
    // Opening a pipe for reading blocks until a writer appears, so a lookup that opened it in the
    // ordinary way would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe.js")).constData(), 0600), 0);

    // Percent escapes count as decoded: /%69ndex.html is /index.html, and
    // /css/..%2F..%2Foutside.js is /css/../../outside.js, which leaves the copy. Repeated slashes
    // collapse, so //etc/hostname means etc/hostname beneath the copy and is simply not found.
    struct Case
    {
        const char *path;
        // Refused covers climbing out, an encoded null byte and links, be they the file or a
        // folder on the way; notFound covers missing names, a folder without an index, a file used
        // as a folder and the pipe.
        O outcome;
        QByteArray body;
        QByteArray mimeType;
    } cases[] = {
        { "", O::found, "root page", "text/html" },
        { "/", O::found, "root page", "text/html" },
        { "/index.html", O::found, "root page", "text/html" },
        { "/css/site.css", O::found, "body{}", "text/css" },
        { "/./css//site.css", O::found, "body{}", "text/css" },
        { "/%69ndex.html", O::found, "root page", "text/html" },
        { "/LOGO.PNG", O::found, "png", "image/png" },
        { "/notes.txt", O::found, "plain", "application/octet-stream" },
        { "/docs", O::found, "docs page", "text/html" },
        { "/docs/", O::found, "docs page", "text/html" },
        { "/empty/", O::notFound, {}, {} },
        { "/missing.js", O::notFound, {}, {} },
        { "/index.html/more", O::notFound, {}, {} },
        { "//etc/hostname", O::notFound, {}, {} },
        { "/../outside.js", O::refused, {}, {} },
        { "/css/../../outside.js", O::refused, {}, {} },
        { "/%2e%2e/outside.js", O::refused, {}, {} },
        { "/css/..%2F..%2Foutside.js", O::refused, {}, {} },
        { "/index.html%00.js", O::refused, {}, {} },
        { "/out.js", O::refused, {}, {} },
        { "/in.css", O::refused, {}, {} },
        { "/away/", O::refused, {}, {} },
        { "/away/index.html", O::refused, {}, {} },
        { "/pipe.js", O::notFound, {}, {} },
    };
    const UniqueFd rootFd = StaticSitePreview::openServedRoot(root);
    ASSERT_TRUE(rootFd);
    for (const Case &c : cases) {
        const StaticSitePreview::ServedFile served = StaticSitePreview::openServed(rootFd.get(), c.path);
        EXPECT_EQ(served.outcome, c.outcome) << c.path;
        EXPECT_EQ(served.fd.valid(), c.outcome == O::found) << c.path;
        if (!served.fd)
            continue;
        QFile file;
        // DontCloseHandle keeps QFile from closing a descriptor that served.fd owns.
        ASSERT_TRUE(file.open(served.fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) << c.path;
        EXPECT_EQ(file.readAll(), c.body) << c.path;
        EXPECT_EQ(served.mimeType, c.mimeType) << c.path;
    }

    // The copy's own folder is opened without following a link either.
    const QString alias = dir.path() + QStringLiteral("/alias");
    ASSERT_EQ(::symlink(QFile::encodeName(root).constData(), QFile::encodeName(alias).constData()), 0);
    // Unlike stage(), which resolves a linked root, this call rejects it; the target is the same
    // folder that opened above.
    EXPECT_FALSE(StaticSitePreview::openServedRoot(alias));
}
