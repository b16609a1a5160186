#include "core/json/Json.h"
#include "core/prefs/CorvelDefaults.h"
#include "core/prefs/PreferenceStore.h"
#include "core/util/Files.h"
#include "StoreOnDisk.h"
#include "support/FileInTheWay.h"
#include "support/DiskFaults.h"
#include "support/TestSupport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

using namespace corvel;
using corvel::test::TempDir;

namespace {

const QString kKey = QStringLiteral("corvel.key");

struct KindCase
{
    const char *name;
    std::function<void(PreferenceStore &)> write;
    std::optional<bool> storedBool;
    bool boolReading;
    std::optional<qint64> integer;
    std::optional<QString> text;
    std::optional<QStringList> list;
};

// Named in test listings by its case rather than by its bytes.
void PrintTo(const KindCase &c, std::ostream *os)
{
    *os << c.name;
}

class PreferenceKinds : public ::testing::TestWithParam<KindCase>
{
};

// Each typed read answers only for its own kind, in memory and after a
// reload from the file alike.
TEST_P(PreferenceKinds, StayApartAcrossAReload)
{
    const auto &c = GetParam();
    TempDir dir;
    const QString path = dir.file(QStringLiteral("prefs.json"));
    {
        PreferenceStore store(path);
        c.write(store);
    } // the store's queue finishes its writes before it goes
    PreferenceStore memory{ QString() };
    c.write(memory);
    PreferenceStore reloaded(path);
    for (PreferenceStore *s : { &memory, &reloaded }) {
        SCOPED_TRACE(s == &memory ? "in memory" : "reloaded");
        EXPECT_EQ(s->storedBool(kKey), c.storedBool);
        EXPECT_EQ(s->boolValue(kKey), c.boolReading);
        EXPECT_EQ(s->integer(kKey), c.integer);
        EXPECT_EQ(s->string(kKey), c.text);
        EXPECT_EQ(s->stringList(kKey), c.list);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PreferenceKinds,
    ::testing::Values(
        KindCase{ "BooleanTrue", [](PreferenceStore &s) { s.setBool(kKey, true); }, true, true, std::nullopt, std::nullopt, std::nullopt },
        KindCase{ "BooleanFalse", [](PreferenceStore &s) { s.setBool(kKey, false); }, false, false, std::nullopt, std::nullopt, std::nullopt },
        KindCase{ "WholeNumber", [](PreferenceStore &s) { s.setInteger(kKey, 1); }, std::nullopt, true, 1, std::nullopt, std::nullopt },
        KindCase{ "Zero", [](PreferenceStore &s) { s.setInteger(kKey, 0); }, std::nullopt, false, 0, std::nullopt, std::nullopt },
        KindCase{ "Fraction", [](PreferenceStore &s) { s.setNumber(kKey, 0.5); }, std::nullopt, true, std::nullopt, std::nullopt, std::nullopt },
        KindCase{ "TextTrue", [](PreferenceStore &s) { s.setString(kKey, QStringLiteral("true")); }, std::nullopt, true, std::nullopt, QStringLiteral("true"), std::nullopt },
        KindCase{ "TextYesAnyCase", [](PreferenceStore &s) { s.setString(kKey, QStringLiteral("YES")); }, std::nullopt, true, std::nullopt, QStringLiteral("YES"), std::nullopt },
        KindCase{ "TextOther", [](PreferenceStore &s) { s.setString(kKey, QStringLiteral("enabled")); }, std::nullopt, false, std::nullopt, QStringLiteral("enabled"), std::nullopt },
        KindCase{ "ListOfTexts", [](PreferenceStore &s) { s.setStringList(kKey, { QStringLiteral("a"), QStringLiteral("b") }); },
                  std::nullopt, false, std::nullopt, std::nullopt, QStringList{ QStringLiteral("a"), QStringLiteral("b") } },
        KindCase{ "MixedList", [](PreferenceStore &s) { s.setValue(kKey, Json::array({ "a", 1 })); }, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt },
        KindCase{ "Absent", [](PreferenceStore &) {}, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PreferenceStore, AnnouncesAndWritesOnlyRealChanges)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("sub/prefs.json"));
    PreferenceStore store(path);
    QStringList announced;
    QObject::connect(&store, &PreferenceStore::valueChanged, [&](const QString &key) { announced.append(key); });

    store.setBool(kKey, true);
    store.waitForWrites();
    ASSERT_TRUE(files::exists(path));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const QByteArray written = test::readFile(path);
    test::writeFile(path, "{}"); // would be overwritten by any write
    store.setBool(kKey, true);
    store.remove(QStringLiteral("corvel.absent"));
    store.waitForWrites();
    EXPECT_EQ(test::readFile(path), "{}") << "an unchanged value writes nothing";

    store.setInteger(kKey, 1); // another kind is another value
    store.remove(kKey);
    store.waitForWrites();
    EXPECT_EQ(announced, (QStringList{ kKey, kKey, kKey }));
    EXPECT_EQ(json::parse(test::readFile(path)), Json::object());
    EXPECT_FALSE(written.isEmpty());
}

TEST(PreferenceStore, RefusesKeysOutsideItsPrefix)
{
    PreferenceStore store{ QString() };
    store.setBool(QStringLiteral("other.key"), true);
    store.setBool(QStringLiteral("corvel."), true);
    store.setString(QStringLiteral("Corvel.key"), QStringLiteral("x"));
    EXPECT_TRUE(store.keys().isEmpty());
}

TEST(PreferenceStore, SetsADamagedFileAsideInsteadOfOverwritingIt)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("prefs.json"));
    test::writeFile(path, "{\"corvel.a\": tru");
    PreferenceStore store(path);
    EXPECT_FALSE(store.contains(QStringLiteral("corvel.a")));
    EXPECT_EQ(test::readFile(path), "{\"corvel.a\": tru") << "reading alone changes nothing";

    store.setBool(QStringLiteral("corvel.b"), true);
    store.waitForWrites();
    EXPECT_EQ(test::readFile(path + QStringLiteral(".unreadable")), "{\"corvel.a\": tru");
    EXPECT_EQ(PreferenceStore(path).storedBool(QStringLiteral("corvel.b")), true);
}

// A copy set aside at an earlier launch may be the only one of what the
// person had set: a file damaged again is set aside beside it.
TEST(PreferenceStore, AFileDamagedAgainIsSetAsideBesideTheEarlierCopy)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("prefs.json"));
    test::writeFile(path + QStringLiteral(".unreadable"), "{\"corvel.first\": tru");
    test::writeFile(path + QStringLiteral(".unreadable-2"), "{\"corvel.second\": tru");
    test::writeFile(path, "{\"corvel.third\": tru");
    PreferenceStore store(path);
    store.setBool(QStringLiteral("corvel.b"), true);
    store.waitForWrites();

    EXPECT_EQ(test::readFile(path + QStringLiteral(".unreadable")), "{\"corvel.first\": tru");
    EXPECT_EQ(test::readFile(path + QStringLiteral(".unreadable-2")), "{\"corvel.second\": tru");
    EXPECT_EQ(test::readFile(path + QStringLiteral(".unreadable-3")), "{\"corvel.third\": tru");
    EXPECT_EQ(PreferenceStore(path).storedBool(QStringLiteral("corvel.b")), true);
}

// A file that could not be read at the start (for a moment) still holds
// every preference of earlier runs: the first change is written beside
// them, not in place of them.
TEST(PreferenceStore, AFileThatCouldNotBeReadForAMomentKeepsItsValuesThroughTheNextWrite)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("prefs.json"));
    // A read that fails while the file is there: for the moment of the launch
    // a folder stands in its place (a real read error, as a descriptor limit
    // or an I/O error gives, without starving the process of descriptors).
    ASSERT_TRUE(QDir().mkpath(path));
    auto store = std::make_unique<PreferenceStore>(path);
    EXPECT_TRUE(store->keys().isEmpty()) << "nothing could be read";
    ASSERT_TRUE(QDir().rmdir(path));
    test::writeFile(path, R"({"corvel.kept": "yes", "corvel.changed": 1, "corvel.removed": true})");

    store->setInteger(QStringLiteral("corvel.changed"), 2);
    store->setBool(QStringLiteral("corvel.removed"), false);
    store->remove(QStringLiteral("corvel.removed"));
    store->setBool(QStringLiteral("corvel.new"), true);
    store->waitForWrites();

    const PreferenceStore reread(path);
    EXPECT_EQ(reread.keys().size(), 3) << reread.keys().join(u' ').toStdString();
    EXPECT_EQ(reread.string(QStringLiteral("corvel.kept")), QStringLiteral("yes"));
    EXPECT_EQ(reread.integer(QStringLiteral("corvel.changed")), 2);
    EXPECT_EQ(reread.storedBool(QStringLiteral("corvel.new")), true);
    EXPECT_FALSE(reread.contains(QStringLiteral("corvel.removed")));
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".unreadable")));
    EXPECT_EQ(store->string(QStringLiteral("corvel.kept")), QStringLiteral("yes"));
}

// Two windows on different data folders share one preference file: what
// one of them changed must outlive the other's next write of its own keys.
TEST(PreferenceStore, TwoStoresOnOneFileKeepEachOthersChanges)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("prefs.json"));
    test::writeFile(path, R"({"corvel.shared": "start", "corvel.gone": 1, "corvel.untouched": true})");
    PreferenceStore first(path);
    PreferenceStore second(path);

    first.setString(QStringLiteral("corvel.appearance"), QStringLiteral("light"));
    first.remove(QStringLiteral("corvel.gone"));
    first.waitForWrites();
    second.setString(QStringLiteral("corvel.nav.projectName"), QStringLiteral("xproj2"));
    second.waitForWrites();
    {
        const PreferenceStore reread(path);
        EXPECT_EQ(reread.string(QStringLiteral("corvel.appearance")), QStringLiteral("light"));
        EXPECT_EQ(reread.string(QStringLiteral("corvel.nav.projectName")), QStringLiteral("xproj2"));
        EXPECT_FALSE(reread.contains(QStringLiteral("corvel.gone"))) << "a removal by one store is not undone by the other";
        EXPECT_EQ(reread.storedBool(QStringLiteral("corvel.untouched")), true);
    }

    // The same key: the later change wins, and stays when the earlier writer
    // goes on to write something else.
    first.setString(QStringLiteral("corvel.shared"), QStringLiteral("first"));
    first.waitForWrites();
    second.setString(QStringLiteral("corvel.shared"), QStringLiteral("second"));
    second.waitForWrites();
    first.setBool(QStringLiteral("corvel.other"), true);
    first.waitForWrites();
    const PreferenceStore reread(path);
    EXPECT_EQ(reread.string(QStringLiteral("corvel.shared")), QStringLiteral("second"));
    EXPECT_EQ(reread.storedBool(QStringLiteral("corvel.other")), true);
    EXPECT_EQ(reread.string(QStringLiteral("corvel.appearance")), QStringLiteral("light"));
    EXPECT_EQ(reread.string(QStringLiteral("corvel.nav.projectName")), QStringLiteral("xproj2"));
    // Each keeps answering from what it holds itself.
    EXPECT_EQ(first.string(QStringLiteral("corvel.shared")), QStringLiteral("first"));
}

TEST(PreferenceStore, IgnoresForeignKeysInTheFile)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("prefs.json"));
    test::writeFile(path, R"({"corvel.a": 1, "NSWindow Frame": "x"})");
    PreferenceStore store(path);
    EXPECT_EQ(store.keys(), QStringList{ QStringLiteral("corvel.a") });
}

TEST(PreferenceStore, AFailedWriteKeepsTheValueInMemoryAndTheFileAsItWas)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("prefs.json"));
    PreferenceStore store(path);
    store.setString(kKey, QStringLiteral("first"));
    store.waitForWrites();
    const QByteArray before = test::readFile(path);
    // The write stops short of the new content's end, or the finished
    // content cannot take the file's place.
    for (const bool full : { true, false }) {
        SCOPED_TRACE(full ? "file size limit" : "folder in the way");
        std::optional<test::FileSizeLimit> limit;
        std::optional<test::FileInTheWay> folder;
        if (full)
            limit.emplace(8); // smaller than any document holding the value
        else
            folder.emplace(path);
        store.setString(kKey, full ? QStringLiteral("kept") : QStringLiteral("kept too"));
        store.waitForWrites();
        limit.reset();
        EXPECT_TRUE(store.writeFailure());
        EXPECT_EQ(store.string(kKey), full ? QStringLiteral("kept") : QStringLiteral("kept too"));
        if (folder) {
            EXPECT_TRUE(QFileInfo(path + QStringLiteral("/in-the-way")).isDir());
            folder.reset();
        }
        EXPECT_EQ(test::readFile(path), before);
        EXPECT_EQ(test::entriesOf(dir.path()), QStringList{ QStringLiteral("prefs.json") })
            << "a failed write leaves no temporary file behind";
    }
    // The next write that succeeds carries every value.
    store.setBool(QStringLiteral("corvel.other"), true);
    store.waitForWrites();
    EXPECT_EQ(PreferenceStore(path).string(kKey), QStringLiteral("kept too"));
}

// The preferences' folder cannot be made (its name is taken by a file): the
// store says so until a write lands, and the next flush writes again.
TEST(PreferenceStore, AFailedWriteIsToldAndTheNextFlushWritesAgain)
{
    TempDir dir;
    const QString folder = dir.file(QStringLiteral("Corvel"));
    const QString path = folder + QStringLiteral("/prefs.json");
    test::writeFile(folder, "not a folder");
    PreferenceStore store(path);
    EXPECT_FALSE(store.writeFailure());

    store.setString(kKey, QStringLiteral("kept"));
    store.flush().waitForFinished();
    ASSERT_TRUE(store.writeFailure());
    EXPECT_EQ(store.string(kKey), QStringLiteral("kept"));
    // Asked again while the folder is still taken, it fails again.
    store.flush().waitForFinished();
    EXPECT_TRUE(store.writeFailure());

    ASSERT_TRUE(QFile::remove(folder));
    store.flush().waitForFinished();
    EXPECT_FALSE(store.writeFailure());
    EXPECT_EQ(PreferenceStore(path).string(kKey), QStringLiteral("kept"));

    // A store that lives in memory only never fails.
    PreferenceStore memory{ QString() };
    memory.setString(kKey, QStringLiteral("x"));
    memory.flush().waitForFinished();
    EXPECT_FALSE(memory.writeFailure());
}

struct DomainCase
{
    const char *name;
    bool testing;
    QStringList arguments;
    CorvelDefaults::Domain domain;
};

// Named in test listings by its case rather than by its bytes.
void PrintTo(const DomainCase &c, std::ostream *os)
{
    *os << c.name;
}

class DomainChoice : public ::testing::TestWithParam<DomainCase>
{
};

TEST_P(DomainChoice, PrivateUnderTestsSelfCheckAndProbe)
{
    const auto &c = GetParam();
    EXPECT_EQ(CorvelDefaults::chooseDomain(c.testing, c.arguments), c.domain);
}

using Domain = CorvelDefaults::Domain;
INSTANTIATE_TEST_SUITE_P(
    Runs, DomainChoice,
    ::testing::Values(
        DomainCase{ "WindowLaunch", false, { QStringLiteral("Corvel") }, Domain::Standard },
        DomainCase{ "TestRunner", true, { QStringLiteral("Corvel") }, Domain::Private },
        DomainCase{ "SelfCheck", false, { QStringLiteral("Corvel"), QStringLiteral("--smoke") }, Domain::Private },
        DomainCase{ "ProbeAmongUnknownFlags", false,
                    { QStringLiteral("Corvel"), QStringLiteral("--weird"), QStringLiteral("--probe-runtime") }, Domain::Private },
        DomainCase{ "OnlyExactArguments", false, { QStringLiteral("Corvel"), QStringLiteral("--smoke=1") }, Domain::Standard },
        DomainCase{ "Version", false, { QStringLiteral("Corvel"), QStringLiteral("--version") }, Domain::Standard }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CorvelDefaults, TheTestRunnerIsRecognised)
{
    EXPECT_TRUE(CorvelDefaults::isTesting());
    EXPECT_TRUE(CorvelDefaults::testSuiteName().startsWith(QStringLiteral("dev.corvel.Corvel.tests.")));
}

// Without a HOME naming a folder, the preferences go where the account's
// home is, never to "/.config" or a folder relative to where Corvel started.
TEST(CorvelDefaults, TheStandardDomainLiesInTheAccountsHomeWhenHomeNamesNoFolder)
{
    const passwd *pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const QString expected = QFile::decodeName(pw->pw_dir) + QStringLiteral("/.config/Corvel/dev.corvel.Corvel.json");
    const test::ScopedEnv noConfigHome("XDG_CONFIG_HOME", std::nullopt);
    for (const std::optional<QByteArray> &home : { std::optional<QByteArray>(), std::optional(QByteArray()),
                                                   std::optional(QByteArray("relative")) }) {
        const test::ScopedEnv scoped("HOME", home);
        EXPECT_EQ(CorvelDefaults::standardDomainPath(), expected) << (home ? home->constData() : "unset");
    }
}

// Run in a child process by the test below: writes one preference and
// reports where the domain lives.
TEST(CorvelDefaults, DISABLED_ChildWritesOnePreference)
{
    PreferenceStore &store = CorvelDefaults::store();
    store.setString(QStringLiteral("corvel.child"), QStringLiteral("written"));
    store.waitForWrites();
    std::printf("domain=%s exists=%d\n", qPrintable(store.path()), int(files::exists(store.path())));
    std::fflush(stdout);
}

TEST(CorvelDefaults, APrivateDomainIsItsOwnAndGoneAfterExit)
{
    TempDir dir;
    const QString config = dir.file(QStringLiteral("config"));
    const QString temp = dir.file(QStringLiteral("tmp"));
    files::makeDirectories(temp);
    QStringList domains;
    for (int run = 0; run < 2; ++run) {
        const auto r = test::run({ QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_also_run_disabled_tests"),
                                   QStringLiteral("--gtest_filter=CorvelDefaults.DISABLED_ChildWritesOnePreference"),
                                   QStringLiteral("--smoke") },
                                 {}, { { QStringLiteral("XDG_CONFIG_HOME"), config }, { QStringLiteral("TMPDIR"), temp } });
        ASSERT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
        const auto match = QRegularExpression(QStringLiteral("domain=(\\S+) exists=(\\d)")).match(QString::fromUtf8(r.out));
        ASSERT_TRUE(match.hasMatch()) << r.out.toStdString();
        EXPECT_TRUE(match.captured(1).startsWith(temp)) << match.captured(1).toStdString();
        EXPECT_EQ(match.captured(2), QStringLiteral("1")) << "the domain exists while the process runs";
        EXPECT_FALSE(files::exists(match.captured(1))) << "and is removed at exit";
        domains.append(match.captured(1));
    }
    EXPECT_NE(domains[0], domains[1]);
    EXPECT_FALSE(files::exists(config)) << "the standard domain is untouched";
}

} // namespace

// A burst of changes (as the navigation makes) is written off the calling
// thread in at most two writes, and the file ends with every change.
TEST(PreferenceStore, ABurstOfChangesIsWrittenOnTheQueueInOneOrTwoWrites)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("prefs.json"));
    PreferenceStore store(path);
    test::FileReplacements writes(path);
    for (int i = 0; i < 8; ++i)
        store.setInteger(QStringLiteral("corvel.nav.%1").arg(i), i);
    store.waitForWrites();
    EXPECT_GE(writes.count(), 1);
    EXPECT_LE(writes.count(), 2);
    const Json written = json::parse(test::readFile(path));
    EXPECT_EQ(written.size(), 8u);
    EXPECT_EQ(written["corvel.nav.7"], 7);

    store.waitForWrites();
    EXPECT_LE(writes.count(), 2) << "a flush with nothing new writes nothing";
}
