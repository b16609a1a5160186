/*
 * Imports real folders from a temporary directory into a store and checks what lands under
 * skills/, where a revision's folder is named by its digest. A test builds its source first, then
 * plants links, pipes or permission bits in it, imports it, and inspects the returned revision,
 * the error or the copy on disk. Refusals are compared by kind and text, and the digest is
 * recomputed by a separate shell pipeline. Some tests share one store among many imports, so a
 * refused import must leave nothing behind that disturbs the next.
 */
#include "core/skills/SkillImport.h"
#include "core/skills/SkillStore.h"
#include "core/util/Files.h"
#include "support/TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>
#include <QtCore/QThread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// These 60 bytes count toward the sizes expected below, which use size() and so follow a change of
// the text. The name and description must stay valid, or the sources built from it would be
// refused.
const QByteArray kSkillImportMd = "---\nname: pdf-tools\ndescription: Fill PDF forms\n---\nUse it.\n";

// Keys of extra are paths relative to the new folder, and a slash in one puts the file in a
// subfolder. Extras are written after SKILL.md, so one with that key would take its place.
QString makeSkillSource(const TempDir &dir, const QString &name, const QMap<QString, QByteArray> &extra = {})
{
    const QString folder = dir.file(name);
    writeFile(folder + QStringLiteral("/SKILL.md"), kSkillImportMd);
    for (auto it = extra.begin(); it != extra.end(); ++it)
        writeFile(folder + u'/' + it.key(), it.value());
    return folder;
}

// Returns the refusal for the caller to compare. If the import succeeds, the failure is recorded
// and a MissingName error is returned just to give the caller a value; any other exception passes
// through to the test.
SkillImportError importError(const QString &source, const QString &store)
{
    try {
        SkillImport().importSkill(source, store, Date());
    } catch (const SkillImportError &e) {
        return e;
    }
    ADD_FAILURE() << "import of " << source.toStdString() << " succeeded";
    return SkillImportError(SkillImportError::Kind::MissingName);
}

// The manifest rule, written independently as a shell pipeline: each
// non-hidden file in byte order of its path, then path NUL bytes NUL.
QString digestByScript(const QString &folder)
{
    // LC_ALL=C makes sort compare bytes instead of following the locale, and sed drops the leading
    // ./ because the manifest holds relative paths. With -type f links are left out, so the result
    // matches an import only for folders without links. Names are read line by line and must not
    // contain a newline.
    const RunResult r = run({ QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                              QStringLiteral("cd \"$1\" && find . -path '*/.*' -prune -o -type f -print | sed 's|^\\./||' | LC_ALL=C sort | "
                                             "while IFS= read -r f; do printf '%s\\0' \"$f\"; cat \"$f\"; printf '\\0'; done | sha256sum | cut -c1-64"),
                              QStringLiteral("sh"), folder });
    return QString::fromLatin1(r.out.trimmed());
}

QStringList skillsEntries(const QString &store)
{
    // Hidden entries are listed on purpose: the importer's working folders start with a dot, and a
    // leftover one would otherwise go unnoticed.
    return QDir(store + QStringLiteral("/skills")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

TEST(SkillImport, DigestFollowsTheManifestRuleAndIgnoresPlaceNameAndTimes)
{
    TempDir dir;
    const QString a = makeSkillSource(dir, QStringLiteral("one"), { { QStringLiteral("docs/guide.md"), "guide" },
                                                                   { QStringLiteral("scripts/b.txt"), QByteArray(300, 'x') } });
    // The second source has the same files and contents but another folder name and depth. Below,
    // it also gets a different mode and an old file time, while the first gets hidden files; none
    // of this may move the digest.
    const QString b = makeSkillSource(dir, QStringLiteral("elsewhere/two"), { { QStringLiteral("scripts/b.txt"), QByteArray(300, 'x') },
                                                                             { QStringLiteral("docs/guide.md"), "guide" } });
    ::chmod(QFile::encodeName(b + QStringLiteral("/docs/guide.md")).constData(), 0600);
    run({ QStringLiteral("touch"), QStringLiteral("-d"), QStringLiteral("2001-01-01"), b + QStringLiteral("/SKILL.md") });
    writeFile(a + QStringLiteral("/.env"), "SECRET=1");
    writeFile(a + QStringLiteral("/.git/config"), "[core]");

    // Separate stores keep the second import from finding the folder of the first.
    const SkillRevision ra = SkillImport().importSkill(a, dir.file(QStringLiteral("store")), Date());
    const SkillRevision rb = SkillImport().importSkill(b, dir.file(QStringLiteral("store2")), Date());
    EXPECT_EQ(ra.revisionDigest, digestByScript(a));
    EXPECT_EQ(ra.revisionDigest, rb.revisionDigest);
    EXPECT_EQ(ra.fileCount, 3);
    // 60 + 5 + 300 = 365 bytes; the hidden files add neither to the count nor to the size.
    EXPECT_EQ(ra.totalBytes, kSkillImportMd.size() + 5 + 300);
    EXPECT_EQ(ra.sourcePath, a);
    EXPECT_EQ(ra.trust, SkillTrust::Unreviewed);
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("store/skills/")) + ra.revisionDigest + QStringLiteral("/.env")));

    // Only a path changes here, not a byte of content, and the digest must still differ because
    // paths are hashed along with contents.
    QFile::rename(b + QStringLiteral("/docs/guide.md"), b + QStringLiteral("/docs/guide2.md"));
    EXPECT_NE(SkillImport().importSkill(b, dir.file(QStringLiteral("store3")), Date()).revisionDigest, ra.revisionDigest);
}

TEST(SkillImport, LimitsHoldAtTheirEdges)
{
    using K = SkillImportError::Kind;
    TempDir dir;
    const QString store = dir.file(QStringLiteral("store"));
    // A single file may hold 200,000 bytes; one more is refused, and the error gives its relative
    // path and size.
    EXPECT_NO_THROW(SkillImport().importSkill(makeSkillSource(dir, QStringLiteral("exact"), { { QStringLiteral("big"), QByteArray(200000, 'a') } }), store, Date()));
    const SkillImportError over = importError(makeSkillSource(dir, QStringLiteral("over"), { { QStringLiteral("big"), QByteArray(200001, 'a') } }), store);
    EXPECT_EQ(over.kind(), K::Oversized);
    EXPECT_EQ(over.text(), QStringLiteral("big (200001 bytes)"));

    // Five files of 199,xxx bytes plus SKILL.md reach exactly 1,000,000.
    const qint64 rest = 1000000 - kSkillImportMd.size();
    QMap<QString, QByteArray> total;
    // With a 60-byte SKILL.md, 999,940 bytes remain, or 199,988 for each of the five files. Any
    // remainder goes to the first files, one byte each. All stay under the limit for one file, so
    // only the total is tested.
    for (int i = 0; i < 5; ++i)
        total.insert(QStringLiteral("f%1").arg(i), QByteArray(int(rest / 5 + (i < rest % 5 ? 1 : 0)), 'b'));
    EXPECT_NO_THROW(SkillImport().importSkill(makeSkillSource(dir, QStringLiteral("total"), total), store, Date()));
    // f0 grows to 199,989 bytes, still allowed for one file, so the refusal can only come from the
    // total of 1,000,001.
    total[QStringLiteral("f0")].append('c');
    const SkillImportError tooMuch = importError(makeSkillSource(dir, QStringLiteral("total2"), total), store);
    EXPECT_EQ(tooMuch.kind(), K::Oversized);
    EXPECT_EQ(tooMuch.text(), QStringLiteral("skill exceeds 1000000 bytes"));

    QMap<QString, QByteArray> many;
    // 199 files and SKILL.md make 200, the most that is accepted.
    for (int i = 0; i < 199; ++i)
        many.insert(QStringLiteral("n/%1").arg(i), "x");
    EXPECT_EQ(SkillImport().importSkill(makeSkillSource(dir, QStringLiteral("many"), many), store, Date()).fileCount, 200);
    for (int i = 199; i < 260; ++i)
        many.insert(QStringLiteral("n/%1").arg(i), "x");
    const SkillImportError tooMany = importError(makeSkillSource(dir, QStringLiteral("many2"), many), store);
    EXPECT_EQ(tooMany.kind(), K::Oversized);
    // 260 extras and SKILL.md: the message gives the full count, so counting does not stop at the
    // first file past the limit.
    EXPECT_EQ(tooMany.text(), QStringLiteral("261 files"));
    // The refused imports above must not leave their staging folders in the store.
    for (const QString &e : skillsEntries(store))
        EXPECT_FALSE(e.startsWith(QStringLiteral(".importing-"))) << e.toStdString();
}

TEST(SkillImport, LinksLeadingOutOrNowhereAndPipesAreRefused)
{
    using K = SkillImportError::Kind;
    TempDir dir;
    const QString store = dir.file(QStringLiteral("store"));
    // Each plant function receives the path of a finished source and adds one bad entry; item is
    // the entry the error must name. The case name is also the folder name, and the "spelt" link
    // has it written into its target, so the two must change together.
    const struct
    {
        const char *name;
        std::function<void(const QString &)> plant;
        K kind;
        const char *item;
    } cases[] = {
        { "outside", [](const QString &f) { QFile::link(QStringLiteral("/etc/hosts"), f + QStringLiteral("/hosts")); }, K::SymlinkEscape, "hosts" },
        { "dir", [](const QString &f) { QDir().mkpath(f + QStringLiteral("-outside")); QFile::link(f + QStringLiteral("-outside"), f + QStringLiteral("/etc")); }, K::SymlinkEscape, "etc" },
        // Spelt as if it stayed inside, and beside a folder whose name the root's begins.
        { "spelt", [](const QString &f) { writeFile(f + QStringLiteral("-x/notes.md"), "n");
                                          // The subfolder has to exist, or the link would be
                                          // broken and give Unreadable instead. Resolved, the
                                          // target lies in spelt-x beside the root spelt, so
                                          // comparing the paths as plain string prefixes would
                                          // wrongly take it for inside.
                                          QDir().mkpath(f + QStringLiteral("/sub"));
                                          ::symlink("sub/../../spelt-x/notes.md", QFile::encodeName(f + QStringLiteral("/notes.md")).constData()); },
          K::SymlinkEscape, "notes.md" },
        { "broken", [](const QString &f) { QFile::link(f + QStringLiteral("/nowhere"), f + QStringLiteral("/dangling")); }, K::Unreadable, "dangling" },
        { "loop", [](const QString &f) { ::symlink("b", QFile::encodeName(f + QStringLiteral("/a")).constData());
                                         ::symlink("a", QFile::encodeName(f + QStringLiteral("/b")).constData()); },
          K::Unreadable, "a" },
        { "fifo", [](const QString &f) { ::mkfifo(QFile::encodeName(f + QStringLiteral("/pipe")).constData(), 0600); }, K::Unreadable, "pipe" },
        { "linkedfifo", [](const QString &f) { QDir().mkpath(f + QStringLiteral("/.run"));
                                               ::mkfifo(QFile::encodeName(f + QStringLiteral("/.run/p")).constData(), 0600);
                                               // The pipe sits in a hidden folder that the walk
                                               // skips, so it is met only through this link. The
                                               // type of the target therefore has to be checked,
                                               // not just that of the entry; a plain blocking open
                                               // of a pipe without a writer would hang.
                                               QFile::link(f + QStringLiteral("/.run/p"), f + QStringLiteral("/pipe")); },
          K::Unreadable, "pipe" },
    };
    for (const auto &c : cases) {
        const QString folder = makeSkillSource(dir, QString::fromLatin1(c.name));
        c.plant(folder);
        const SkillImportError e = importError(folder, store);
        EXPECT_EQ(e.kind(), c.kind) << c.name;
        // These errors carry the full path of the entry, not one relative to the source as the
        // size error does.
        EXPECT_EQ(e.text(), folder + u'/' + QString::fromLatin1(c.item)) << c.name;
    }
    // A source reached through a link is still accepted.
    const QString real = makeSkillSource(dir, QStringLiteral("real"));
    QFile::link(real, dir.file(QStringLiteral("alias")));
    // The revision records the path as the caller gave it, not the folder the link leads to.
    EXPECT_EQ(SkillImport().importSkill(dir.file(QStringLiteral("alias")), store, Date()).sourcePath, dir.file(QStringLiteral("alias")));
}

// A skill kept in a repository often points one file at another: the link
// brings its target's content under its own name, and a linked folder is
// read where it is, once.
TEST(SkillImport, LinksInsideTheFolderAreReadAsTheFilesTheyLeadTo)
{
    TempDir dir;
    const QString folder = makeSkillSource(dir, QStringLiteral("linked"), { { QStringLiteral("README.md"), "read me" },
                                                                          { QStringLiteral("docs/a.md"), "a" },
                                                                          { QStringLiteral(".hidden/key.txt"), "k" } });
    ::symlink("../README.md", QFile::encodeName(folder + QStringLiteral("/docs/guide.md")).constData());
    // This link and "self" lead to folders that are read anyway, so they must add no files, and
    // "self" must not send the walk round in circles. The link to key.txt differs: it brings a
    // hidden file in under a visible name.
    QFile::link(folder + QStringLiteral("/docs"), folder + QStringLiteral("/manual"));
    ::symlink(".", QFile::encodeName(folder + QStringLiteral("/self")).constData());
    ::symlink(".hidden/key.txt", QFile::encodeName(folder + QStringLiteral("/key.txt")).constData());
    // Reached through a link of its own, the root is still the same folder.
    QFile::link(folder, dir.file(QStringLiteral("via")));

    // The links made with full paths point into the real folder while the source is given as
    // "via", so the inside check has to compare resolved paths.
    const QList<SkillImport::ReadFile> read = SkillImport::readSource(dir.file(QStringLiteral("via")));
    QMap<QString, QByteArray> byPath;
    for (const SkillImport::ReadFile &f : read)
        byPath.insert(f.path, f.bytes);
    // QMap returns its keys sorted, capitals before small letters, so the order in which files
    // were read does not matter here. Nothing appears under manual/, self/ or .hidden/.
    EXPECT_EQ(byPath.keys(), (QStringList{ QStringLiteral("README.md"), QStringLiteral("SKILL.md"), QStringLiteral("docs/a.md"),
                                           QStringLiteral("docs/guide.md"), QStringLiteral("key.txt") }));
    EXPECT_EQ(byPath.value(QStringLiteral("docs/guide.md")), QByteArray("read me"));
    EXPECT_EQ(byPath.value(QStringLiteral("key.txt")), QByteArray("k"));

    // The library holds plain files, so the revision stands without the source.
    const SkillRevision r = SkillImport().importSkill(folder, dir.file(QStringLiteral("store")), Date());
    const QString copy = dir.file(QStringLiteral("store/skills/")) + r.revisionDigest + QStringLiteral("/docs/guide.md");
    EXPECT_FALSE(QFileInfo(copy).isSymLink());
    EXPECT_EQ(readFile(copy), QByteArray("read me"));
}

TEST(SkillImport, ValidatesSkillFileNamesAndFlags)
{
    using K = SkillImportError::Kind;
    TempDir dir;
    const QString store = dir.file(QStringLiteral("store"));
    // Writes the given bytes as SKILL.md instead of the shared text, so that a case can break the
    // front matter itself.
    auto withSkill = [&](const char *name, const QByteArray &md, const QMap<QString, QByteArray> &extra = {}) {
        const QString folder = dir.file(QString::fromLatin1(name));
        writeFile(folder + QStringLiteral("/SKILL.md"), md);
        for (auto it = extra.begin(); it != extra.end(); ++it)
            writeFile(folder + u'/' + it.key(), it.value());
        return folder;
    };
    // Neither a lower-case skill.md nor a SKILL.md in a subfolder stands in for the one expected
    // at the top.
    const QString lower = dir.file(QStringLiteral("lower"));
    writeFile(lower + QStringLiteral("/skill.md"), kSkillImportMd);
    writeFile(lower + QStringLiteral("/sub/SKILL.md"), kSkillImportMd);

    // The folders are created while the table is being filled. A description of two quotes parses
    // to an empty value and counts as missing. The character check reaches the optional version
    // and file names too, and bytes that are not UTF-8 make SKILL.md unreadable before any field
    // is looked at.
    const struct
    {
        QString folder;
        K kind;
        QString text;
    } refusals[] = {
        { lower, K::MalformedFrontmatter, QStringLiteral("missing SKILL.md") },
        { withSkill("noname", "---\ndescription: d\n---\n"), K::MissingName, QString() },
        { withSkill("badname", "---\nname: PDF\ndescription: d\n---\n"), K::InvalidName, QStringLiteral("PDF") },
        { withSkill("nodesc", "---\nname: a\ndescription: \"\"\n---\n"), K::MalformedFrontmatter, QStringLiteral("missing description") },
        { withSkill("rtl", "---\nname: a\ndescription: x\xE2\x80\xAEy\n---\n"), K::DisallowedCharacters, QStringLiteral("x\u202Ey") },
        { withSkill("badversion", "---\nname: a\ndescription: d\nversion: \x01\n---\n"), K::DisallowedCharacters, QStringLiteral("\x01") },
        { withSkill("latin1", "---\nname: a\ndescription: caf\xE9\n---\n"), K::Unreadable, QStringLiteral("SKILL.md") },
        // A byte-order mark is UTF-8 text all the same: what is wrong is that
        // the first line is then not the fence.
        { withSkill("bom", "\xEF\xBB\xBF---\nname: a\ndescription: d\n---\n"), K::MalformedFrontmatter, QStringLiteral("missing opening ---") },
        { withSkill("tabname", kSkillImportMd, { { QStringLiteral("a\tb.md"), "x" } }), K::DisallowedCharacters, QStringLiteral("a\tb.md") },
    };
    for (const auto &r : refusals) {
        const SkillImportError e = importError(r.folder, store);
        EXPECT_EQ(e.kind(), r.kind) << r.folder.toStdString();
        EXPECT_EQ(e.text(), r.text) << r.folder.toStdString();
    }

    // The universal flag needs the trimmed value to be * alone, so "* Bash" gets none. The script
    // flag goes by the file's suffix, in lower case: run.SH is not flagged, but the empty x.py is.
    const struct
    {
        const char *name;
        QByteArray md;
        QMap<QString, QByteArray> extra;
        QStringList flags;
    } flagged[] = {
        { "star", "---\nname: a\ndescription: d\nallowed-tools:  *  \n---\n", {}, { QStringLiteral("requests-universal-tools: advisory only, grants nothing") } },
        { "bash", "---\nname: a\ndescription: d\nallowed-tools: * Bash\n---\n", {}, {} },
        { "script", kSkillImportMd, { { QStringLiteral("scripts/run.sh"), "#!/bin/sh" } }, { QStringLiteral("contains-executable-script: review before any use") } },
        { "upper", kSkillImportMd, { { QStringLiteral("run.SH"), "#!/bin/sh" } }, {} },
        { "both", "---\nname: a\ndescription: d\nallowed-tools: *\n---\n", { { QStringLiteral("x.py"), "" } },
          { QStringLiteral("requests-universal-tools: advisory only, grants nothing"), QStringLiteral("contains-executable-script: review before any use") } },
    };
    // Flags do not stop an import. The lists are compared in order, with the tools flag ahead of
    // the script flag.
    for (const auto &f : flagged)
        EXPECT_EQ(SkillImport().importSkill(withSkill(f.name, f.md, f.extra), store, Date()).reviewFlags, f.flags) << f.name;
}

TEST(SkillImport, ReimportKeepsAnEqualFolderAndReplacesAnAlteredOne)
{
    TempDir dir;
    const QString store = dir.file(QStringLiteral("store"));
    const QString source = makeSkillSource(dir, QStringLiteral("s"), { { QStringLiteral("notes.md"), "n" } });
    QStringList cleaned;
    // Records each path handed over for cleaning and still deletes it, because the listings below
    // expect nothing but the revision folder.
    const SkillImport importer([&](const QString &p) { cleaned << p; files::removeAll(p); });
    const SkillRevision r = importer.importSkill(source, store, Date());
    const QString target = store + QStringLiteral("/skills/") + r.revisionDigest;
    struct stat st{};
    ::stat(QFile::encodeName(target).constData(), &st);
    // The inode number tells a folder left in place from one rebuilt under the same name with
    // equal content.
    const ino_t before = st.st_ino;
    importer.importSkill(source, store, Date());
    ::stat(QFile::encodeName(target).constData(), &st);
    EXPECT_EQ(st.st_ino, before);
    EXPECT_TRUE(cleaned.isEmpty());
    EXPECT_EQ(skillsEntries(store), QStringList{ r.revisionDigest });

    // The folder keeps its digest as its name although its content no longer matches, so the
    // importer has to look inside to notice the change.
    writeFile(target + QStringLiteral("/notes.md"), "tampered");
    importer.importSkill(source, store, Date());
    EXPECT_EQ(readFile(target + QStringLiteral("/notes.md")), "n");
    ASSERT_EQ(cleaned.size(), 1);
    // The altered folder was moved aside under a hidden name before it was cleaned away.
    EXPECT_TRUE(QFileInfo(cleaned.first()).fileName().startsWith(QStringLiteral(".replaced-") + r.revisionDigest));
    EXPECT_EQ(skillsEntries(store), QStringList{ r.revisionDigest });

    files::removeAll(target);
    const QString elsewhere = dir.file(QStringLiteral("elsewhere"));
    writeFile(elsewhere + QStringLiteral("/keep"), "k");
    // A link now stands where the revision folder belongs. The import must replace the link itself
    // and neither write nor delete through it: the file "keep" behind it has to survive.
    QFile::link(elsewhere, target);
    importer.importSkill(source, store, Date());
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    EXPECT_EQ(readFile(target + QStringLiteral("/notes.md")), "n");
    EXPECT_EQ(readFile(elsewhere + QStringLiteral("/keep")), "k");
}

// A skill's scripts are run by the agent as they stand in the library: an
// import keeps each file's permission bits, less what the umask takes, so a
// script stays executable and a private file private.
TEST(SkillImport, TheLibraryCopyKeepsEachFilesPermissionBits)
{
    TempDir dir;
    const struct
    {
        const char *path;
        mode_t source, library; // the library's under the umask 027
    } cases[] = {
        { "scripts/run.sh", 0755, 0750 },  { "scripts/owner.py", 0700, 0700 }, { "docs/guide.md", 0644, 0640 },
        { "docs/shared.md", 0664, 0640 },  { "config/token.txt", 0600, 0600 }, { "docs/frozen.md", 0444, 0440 },
    };
    QMap<QString, QByteArray> extra;
    // Each file holds its own path as content, so no two are alike.
    for (const auto &c : cases)
        extra.insert(QString::fromLatin1(c.path), c.path);
    const QString source = makeSkillSource(dir, QStringLiteral("s"), extra);
    // The bits are set explicitly, because those of a newly written file depend on the umask the
    // tests run under. In the table, 0664 without the bits of 027 gives 0640. The file with 0444
    // has no write bit, so its copy cannot be given its final mode and then reopened for writing
    // by an ordinary user.
    for (const auto &c : cases)
        ASSERT_EQ(::chmod(QFile::encodeName(source + u'/' + QString::fromLatin1(c.path)).constData(), c.source), 0) << c.path;
    QFile::link(QStringLiteral("scripts/run.sh"), source + QStringLiteral("/run"));

    // The umask belongs to the whole process, so it changes only after the source is complete, and
    // the guard puts it back even when the import throws.
    const mode_t userMask = ::umask(027);
    const auto restoreMask = qScopeGuard([userMask] { ::umask(userMask); });
    const SkillRevision r = SkillImport().importSkill(source, dir.file(QStringLiteral("store")), Date());
    const QString revision = dir.file(QStringLiteral("store/skills/")) + r.revisionDigest;
    const auto modeOf = [&](const QString &relative) {
        struct stat st{};
        // lstat does not follow links, so "run" would show a link's own mode if it had been copied
        // as one.
        EXPECT_EQ(::lstat(QFile::encodeName(revision + u'/' + relative).constData(), &st), 0) << relative.toStdString();
        return mode_t(st.st_mode & 07777);
    };
    for (const auto &c : cases)
        EXPECT_EQ(modeOf(QString::fromLatin1(c.path)), c.library) << c.path;
    EXPECT_EQ(modeOf(QStringLiteral("run")), mode_t(0750)); // a link brings its file's bits with its content
    // No chmod touched this file; a source mode of 0644 or 0664 comes out as 0640 either way.
    EXPECT_EQ(modeOf(QStringLiteral("SKILL.md")), mode_t(0640));
}

TEST(SkillImport, AFolderNestedDeeperThanAThreadsStackRoomIsReadWithoutACrash)
{
    // Each level of the walk holds its folder open.
    constexpr int depth = 1000;
    const OpenFilesForDepth openFiles(depth);
    if (!openFiles.roomy())
        GTEST_SKIP() << "the open-file limit is below the depth of the tree";

    TempDir dir;
    const QString source = makeSkillSource(dir, QStringLiteral("deep"));
    QString leaf = source;
    // A thousand levels of "/d" add 2,000 characters, so the path stays below the 4,096 bytes
    // Linux allows and mkpath can take it whole.
    for (int i = 0; i < depth; ++i)
        leaf += QStringLiteral("/d");
    ASSERT_TRUE(QDir().mkpath(leaf));

    // A small stack, so that a walk whose use of it grows with the depth
    // runs out long before the bottom.
    std::optional<SkillRevision> revision;
    // Declared ahead of the thread, which writes to both, so they are destroyed after it. They are
    // read once wait() has returned true, when the thread no longer touches them.
    QString failure;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        // An exception that left the thread's function would end the whole process, so its message
        // is kept for the assertion below.
        try {
            revision = SkillImport().importSkill(source, dir.file(QStringLiteral("store")), Date());
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
    }));
    // The size applies only if set before start(). One MiB over 1,000 levels leaves about 1 KiB
    // per level, too little for a walk that calls itself with sizeable frames.
    thread->setStackSize(1024 * 1024);
    thread->start();
    ASSERT_TRUE(thread->wait(QDeadlineTimer(120000)));
    ASSERT_TRUE(revision) << failure.toStdString();
    // Only SKILL.md counts; the empty nested folders add no files.
    EXPECT_EQ(revision->fileCount, 1);
}
