/*
 * Checks a model's skill commands from the call down to what they leave behind: the skill library
 * on disk for the ModelSkills cases, and runs of a scripted agent CLI for most of the
 * ModelHostSkills cases. A command takes an origin and an id and returns pending work; wait gives
 * its result or throws its failure, after which a test reads the model's lists, its last dispatch
 * text, the store or the CLI's log. The host cases give the model a secrets snapshot and a JSON
 * scenario before the CLI runs, because a listing with locked secrets ends in an error. A log file
 * that was never created is the proof that no process started. A few cases call the argument
 * builders, the filters or latestByName directly.
 */
#include "model/LiveTestSupport.h"

#include "core/skills/SkillStore.h"
#include "core/store/ProjectRemovalJournal.h"
#include "core/util/Files.h"
#include "model/VudavUserMessage.h"
#include "model/review/ReviewErrors.h"
#include "model/skills/LatestByName.h"

#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

using namespace corvel;
using namespace corvel::test;

namespace {

// The note ends up in the description, so writing one name twice with different notes gives
// different content and thus two revisions. A second call on the same folder overwrites its
// SKILL.md. The folder is returned so that the call can stand directly as the argument of an
// import.
QString writeModelSkill(const QString &folder, const QString &name, const QByteArray &note)
{
    writeFile(folder + QStringLiteral("/SKILL.md"), "---\nname: " + name.toUtf8() + "\ndescription: d " + note + "\n---\nbody\n");
    return folder;
}

// Runs the callable and hands back whatever it threw, of any type, or null when it returned
// normally. Holding the exception as a pointer lets a test assert that there was a failure and
// still read its text afterwards.
template<typename F>
std::exception_ptr skillFailure(F &&f)
{
    try {
        f();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// nullopt and an empty list mean different things: nullopt gives a locked store, while an empty
// list gives an open store that holds no secrets, so that redaction works but has nothing to
// replace.
void setSkillSnapshot(CorvelModel &model, std::optional<QList<NamedSecret>> pairs)
{
    auto secrets = std::make_shared<FakeSavedSecrets>(pairs.value_or(QList<NamedSecret>{}));
    secrets->locked = !pairs;
    model.setSecretRedaction(secrets);
}

} // namespace

TEST(ModelSkills, CommandsPassTheGateAndReloadTheList)
{
    CommandFixture f;
    const QString src = writeModelSkill(f.dir.file(QStringLiteral("src")), QStringLiteral("pdf"), "one");
    const Uuid id = Uuid::create();

    // No project selected: nothing recorded, the id stays usable.
    const auto noProject = skillFailure([&] { wait(f.model->enableSkill(QStringLiteral("pdf"), std::nullopt, CommandOrigin::Toolbar, id)); });
    ASSERT_TRUE(noProject);
    EXPECT_EQ(f.model->lastDispatch(), QStringLiteral("No command dispatched yet."));

    // Uses the id of the refused enable. Its success shows that a command turned away for want of
    // a project did not use the id up.
    const SkillRevision r = wait(f.model->importSkill(src, CommandOrigin::Toolbar, id));
    EXPECT_TRUE(f.model->lastDispatch().startsWith(QStringLiteral("Dispatched: importSkill"))) << f.model->lastDispatch().toStdString();
    ASSERT_EQ(f.model->skillRevisions().size(), 1);
    EXPECT_EQ(f.model->skillRevisions().first().revisionDigest, r.revisionDigest);

    // A repeated id is refused before the store is touched.
    const auto duplicate = skillFailure([&] { wait(f.model->removeSkillRevision(r.revisionDigest, CommandOrigin::Toolbar, id)); });
    ASSERT_TRUE(duplicate);
    // The text names the import, which took the id first, and not the removal that repeated it.
    EXPECT_TRUE(f.model->lastDispatch().startsWith(QStringLiteral("Duplicate ignored: importSkill")));
    EXPECT_EQ(f.model->skillStore().allRevisions().size(), 1);

    // A failed import revokes its id: the retry is recorded again.
    const Uuid retry = Uuid::create();
    // A folder without a SKILL.md is the simplest import that must fail after its command has been
    // recorded.
    const QString empty = f.dir.file(QStringLiteral("empty"));
    QDir().mkpath(empty);
    EXPECT_TRUE(skillFailure([&] { wait(f.model->importSkill(empty, CommandOrigin::Toolbar, retry)); }));
    EXPECT_TRUE(f.model->lastDispatch().startsWith(QStringLiteral("Failed: "))) << f.model->lastDispatch().toStdString();
    // The content is the same as in the first import, so it has the same digest and adds no second
    // revision: the single removal at the end of this test empties the list.
    wait(f.model->importSkill(src, CommandOrigin::Toolbar, retry));

    const ProjectRecord project = f.addAndLoad(QStringLiteral("p"));
    wait(f.model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    wait(f.model->enableSkill(QStringLiteral("pdf"), std::nullopt, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(f.model->enabledSkillsForSelected().size(), 1);
    // Disabling a skill that is not enabled is no failure. It returns nullopt.
    EXPECT_EQ(wait(f.model->disableSkill(QStringLiteral("none"), CommandOrigin::Toolbar, Uuid::create())), std::nullopt);
    // The result lists the projects that had the revision enabled. Withdrawing trust also takes it
    // out of them, which is why the selected project has no enabled skill afterwards.
    EXPECT_EQ(wait(f.model->setSkillTrust(QStringLiteral("pdf"), r.revisionDigest, SkillTrust::Untrusted, CommandOrigin::Toolbar, Uuid::create())),
              QStringList{ project.id.text() });
    EXPECT_TRUE(f.model->enabledSkillsForSelected().isEmpty());
    EXPECT_EQ(f.model->skillRevisions().first().trust, SkillTrust::Untrusted);
    // The only revision of the skill is now untrusted, so there is nothing left that enabling
    // could pin.
    EXPECT_TRUE(skillFailure([&] { wait(f.model->enableSkill(QStringLiteral("pdf"), std::nullopt, CommandOrigin::Toolbar, Uuid::create())); }));
    wait(f.model->removeSkillRevision(r.revisionDigest, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_TRUE(f.model->skillRevisions().isEmpty());
}

TEST(ModelSkills, EnablePinsTheProjectSelectedWhenTheCommandStarted)
{
    CommandFixture f;
    const ProjectRecord a = f.addAndLoad(QStringLiteral("a"));
    const ProjectRecord b = f.addAndLoad(QStringLiteral("b"));
    wait(f.model->importSkill(writeModelSkill(f.dir.file(QStringLiteral("s")), QStringLiteral("s"), "x"), CommandOrigin::Toolbar, Uuid::create()));
    wait(f.model->select(a.id, CommandOrigin::Sidebar, Uuid::create()));
    // The returned work is kept without waiting, which leaves a gap between the start of the
    // command and its end. The project has to be fixed at the start: read at the end, it would be
    // b.
    auto enabling = f.model->enableSkill(QStringLiteral("s"), std::nullopt, CommandOrigin::Toolbar, Uuid::create());
    // The selection moves while the command is being recorded.
    f.model->setSelectedID(b.id);
    wait(std::move(enabling));
    EXPECT_TRUE(f.model->skillStore().pinnedRevision(a.id.text(), QStringLiteral("s")));
    EXPECT_FALSE(f.model->skillStore().pinnedRevision(b.id.text(), QStringLiteral("s")));
}

// The clock was set back between two imports of one skill: the one imported
// last is still its newest revision, in the list the menus and the skills
// screen show as in the library's history.
TEST(ModelSkills, ASkillImportedAfterTheClockWentBackIsItsNewestRevision)
{
    CommandFixture f;
    const QString src = f.dir.file(QStringLiteral("s"));
    const SkillRevision first
            = wait(f.model->importSkill(writeModelSkill(src, QStringLiteral("s"), "one"), CommandOrigin::Toolbar, Uuid::create()));
    // The second import now carries an earlier date than the first. Choosing the newest by date
    // alone would return the first one.
    f.clock.setWallClockBy(-3600);
    const SkillRevision second
            = wait(f.model->importSkill(writeModelSkill(src, QStringLiteral("s"), "two"), CommandOrigin::Toolbar, Uuid::create()));
    // Guards the checks below: if both imports had the same digest, they would hold whichever
    // revision was taken as the newest.
    ASSERT_NE(first.revisionDigest, second.revisionDigest);
    EXPECT_EQ(f.model->skillStore().latestDigest(QStringLiteral("s")), second.revisionDigest);
    const QList<SkillRevision> latest = f.model->latestSkillRevisions();
    ASSERT_EQ(latest.size(), 1);
    EXPECT_EQ(latest.first().revisionDigest, second.revisionDigest);
    EXPECT_EQ(f.model->skillStore().allRevisions().last().revisionDigest, second.revisionDigest);
}

TEST(ModelSkills, LatestRevisionsAndFilters)
{
    CommandFixture f;
    // The digest is the name followed by the date, so rev("a", 11) becomes a11 and the expected
    // text below can be read off the input. The two revisions named c share the digest c3 and
    // differ only in their description.
    auto rev = [](const char *name, double at, const char *description = "d") {
        SkillRevision r;
        r.name = QString::fromLatin1(name);
        r.description = QString::fromUtf8(description);
        r.importedAt = Date::fromReferenceSeconds(at);
        r.revisionDigest = QString::fromLatin1(name) + QString::number(at);
        return r;
    };
    f.model->setSkillRevisions({ rev("a", 10), rev("a", 11), rev("b", 9), rev("B", 5), rev("c", 3), rev("c", 3, "second") });
    const QList<SkillRevision> latest = f.model->latestSkillRevisions();
    QStringList shown;
    for (const SkillRevision &r : latest)
        shown << r.name + u'@' + r.revisionDigest;
    // One entry for each name, in code point order: B and b are different names, and the capital
    // comes first. Of a10 and a11 the later date wins.
    EXPECT_EQ(shown, (QStringList{ QStringLiteral("B@B5"), QStringLiteral("a@a11"), QStringLiteral("b@b9"), QStringLiteral("c@c3") }));
    // Both c revisions have the date 3. On a tie the one that stands first in the list is kept,
    // and only the description can show it.
    EXPECT_EQ(latest.last().description, QStringLiteral("d"));

    // The query is trimmed and compared without regard to case, so it finds the one description
    // that reads "second".
    EXPECT_EQ(CorvelModel::filterSkillRevisions(f.model->skillRevisions(), QStringLiteral("  SECOND\n")).size(), 1);
    // A query of blanks only is an empty one after trimming and filters nothing out: all six
    // revisions stay.
    EXPECT_EQ(CorvelModel::filterSkillRevisions(f.model->skillRevisions(), QStringLiteral(" ")).size(), 6);
    const HostSkillList hosts{ { QStringLiteral("1"), QStringLiteral("x"), QString(), QStringLiteral("project"), QString(), QStringLiteral("on") },
                               { QStringLiteral("2"), QStringLiteral("y"), QStringLiteral("Proj notes"), QStringLiteral("user"), QString(), QString() } };
    // The first host skill matches through its scope "project", the second through its description
    // "Proj notes", so both fields are searched.
    EXPECT_EQ(CorvelModel::filterHostSkills(hosts, QStringLiteral("PROJ")).size(), 2);
    EXPECT_EQ(CorvelModel::filterHostSkills(hosts, QStringLiteral("user")).size(), 1);

    // Descriptions written in an editor that stores accents decomposed, and
    // the other way round: either spelling of the query finds them.
    const QList<SkillRevision> accented{ rev("r", 1, "Writes a r\xC3\xA9sum\xC3\xA9"), rev("s", 1, "Cafe\xCC\x81 menus") };
    // The stored text has composed accents. The first query is decomposed and the second is
    // composed and in capitals, so both sides have to be normalized as well as case folded before
    // they are compared.
    for (const QString &query : { QStringLiteral("re\u0301sume\u0301"), QStringLiteral("R\u00C9SUM\u00C9") }) {
        const QList<SkillRevision> found = CorvelModel::filterSkillRevisions(accented, query);
        ASSERT_EQ(found.size(), 1) << query.toStdString();
        EXPECT_EQ(found.first().name, QStringLiteral("r"));
    }
    // The opposite direction: here the stored text is decomposed and the query composed.
    EXPECT_EQ(CorvelModel::filterSkillRevisions(accented, QStringLiteral("caf\u00E9")).size(), 1);
    // A word typed in part, its last sigma not yet final, finds the whole word.
    const QList<SkillRevision> greek{ rev("g", 1, "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3\xCE\xA4\xCE\xA1\xCE\xA9\xCE\xA4\xCE\x97\xCE\xA1\xCE\x91\xCE\xA3") };
    // Plain lowercasing turns a capital sigma at the end of a word into the final form U+03C2 and
    // one inside a word into U+03C3. The query ends where the stored word goes on, so the two
    // would differ in that letter unless both forms are folded to one.
    EXPECT_EQ(CorvelModel::filterSkillRevisions(greek, QStringLiteral("\u039F\u0394\u039F\u03A3")).size(), 1);
    const HostSkillList accentedHosts{ { QStringLiteral("3"), QStringLiteral("z"), QStringLiteral("Zu\u0308rich trains"), QStringLiteral("user"), QString(), QString() } };
    EXPECT_EQ(CorvelModel::filterHostSkills(accentedHosts, QStringLiteral("z\u00FCrich")).size(), 1);
}

// A library of years of imports: the newest revision of each name is found
// looking at each revision's name about once, not once per name kept.
TEST(ModelSkills, TheNewestOfEachNameLooksAtEachRevisionAboutOnce)
{
    // Has just a name and a date. latestByName reaches both through the callbacks it is given,
    // which lets this test count how often each is used.
    struct Rev
    {
        QString name;
        int at;
    };
    QList<Rev> revisions;
    // Names run downwards while dates run upwards: i = 0 gives skill-599 and i = 599 gives
    // skill-000. The input is thus in the reverse of the expected order, and a result left
    // unsorted would fail.
    for (int i = 0; i < 600; ++i)
        revisions.append({ u"skill-%1"_qs.arg(599 - i, 3, 10, QChar(u'0')), i });
    // Later imports of some names, one of them older than what it follows.
    revisions.append({ u"skill-007"_qs, 1000 });
    // The loop gave skill-008 the date 599 - 8 = 591, so this later entry with -1 has to lose
    // although it comes after it.
    revisions.append({ u"skill-008"_qs, -1 });
    revisions.append({ u"\U0001F600 smile"_qs, 5 });
    revisions.append({ u"\uFB01 ligature"_qs, 6 });
    qsizetype names = 0;
    qsizetype dates = 0;
    const QList<Rev> latest = latestByName(
            revisions,
            [&](const Rev &r) -> const QString & {
                ++names;
                return r.name;
            },
            [&](const Rev &later, const Rev &kept) {
                ++dates;
                return later.at > kept.at;
            });

    // With 604 revisions the limit is 1208 reads of a name. Comparing each revision with every
    // name kept so far would take about 600 * 599 / 2 = 179,700 for the loop's entries alone.
    EXPECT_LE(names, 2 * revisions.size());
    EXPECT_LE(dates, revisions.size());
    // 604 entries less the two repeated names, skill-007 and skill-008.
    ASSERT_EQ(latest.size(), 602);
    EXPECT_EQ(latest.first().name, u"skill-000"_qs);
    EXPECT_EQ(latest[7].name, u"skill-007"_qs);
    EXPECT_EQ(latest[7].at, 1000);
    // The date from the loop, not the -1 appended later.
    EXPECT_EQ(latest[8].at, 591);
    // By code point: the ligature (U+FB01) before the emoji (U+1F600), which
    // UTF-16 would put first.
    EXPECT_EQ(latest[600].name, u"\uFB01 ligature"_qs);
    EXPECT_EQ(latest[601].name, u"\U0001F600 smile"_qs);
}

TEST(ModelSkills, AnUnreadableLibraryIsSalvagedAndLeftAsItWas)
{
    TempDir dir;
    const QString data = dir.file(QStringLiteral("data"));
    // The first content is not JSON at all. The second parses but has a schema version that the
    // library does not read, and is handled in the same way. The second pass also finds the
    // salvage folder left by the first and expects that same folder again.
    for (const QByteArray &content : { QByteArray("{not json"), QByteArray("{\"schemaVersion\":7,\"revisions\":{},\"history\":{},\"enabled\":{}}") }) {
        writeFile(data + QStringLiteral("/skills.json"), content);
        OptText notice;
        ManualClock clock;
        const auto store = CorvelModel::openSkillLibrary(data, clock, &notice);
        ASSERT_TRUE(notice);
        EXPECT_TRUE(notice->startsWith(QStringLiteral("Skill library unreadable (")) && notice->endsWith(QStringLiteral("); using a clean library.")))
            << notice->toStdString();
        EXPECT_EQ(store->directory(), data + QStringLiteral("/skills-salvage"));
        // Makes the store write its file. Opening alone would not show that changes go to the
        // salvage folder and leave the unreadable file byte for byte as it was.
        store->importSkill(writeModelSkill(dir.file(QStringLiteral("src")), QStringLiteral("a"), "a"));
        EXPECT_EQ(readFile(data + QStringLiteral("/skills.json")), content);
        EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/skills-salvage/skills.json")));
    }
}

TEST(ModelHostSkills, ListingRunsTheCLIWithItsWorkspaceAndSortsByName)
{
    LiveFixture f;
    setSkillSnapshot(*f.model, QList<NamedSecret>{ { QStringLiteral("tok"), QStringLiteral("s3cr3t-value") } });
    const QString log = f.dir.file(QStringLiteral("skills.log"));
    // The CLI lists b first, so the order checked below can only come from the model's sorting.
    f.scenario("{\"skills\": {\"log\": \"" + log.toUtf8() + "\", \"listing\": {\"skills\": ["
               "{\"id\": \"b1\", \"name\": \"b\"}, {\"id\": \"A1\", \"name\": \"A\", \"activation\": \"on\"}, {\"id\": \"a1\", \"name\": \"a\", \"scope\": \"project\"}]}}}");
    // No project is selected yet, which is why the first logged run has no --workspace.
    wait(f.model->refreshHostSkills());
    ASSERT_EQ(f.model->hostSkills().size(), 3);
    EXPECT_EQ(f.model->hostSkills()[0].name, QStringLiteral("A"));
    EXPECT_EQ(f.model->hostSkills()[1].name, QStringLiteral("a"));
    EXPECT_TRUE(f.model->hostSkillsFetched());
    EXPECT_FALSE(f.model->hostSkillsError());

    const ProjectRecord project = f.selectProjectWithChat(QStringLiteral("p"));
    wait(f.model->refreshHostSkills());
    wait(f.model->setHostSkillEnabled(QStringLiteral("a1"), QStringLiteral("project"), true, CommandOrigin::Toolbar, Uuid::create()));
    wait(f.model->setHostSkillEnabled(QStringLiteral("b1"), QStringLiteral("user"), false, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_TRUE(f.model->lastDispatch().startsWith(QStringLiteral("Dispatched: setHostSkillEnabled"))) << f.model->lastDispatch().toStdString();
    // The log holds one line for each run, with the arguments separated by tabs. Skipping empty
    // parts drops the one after the last line break.
    const QStringList lines = QString::fromUtf8(readFile(log)).split(u'\n', Qt::SkipEmptyParts);
    // The listing and the project-scoped enable name the selected project's root, while the
    // user-scoped disable names no workspace, as it does not belong to one project. Each change is
    // followed by a new listing, so that the model shows what the host now has.
    EXPECT_EQ(lines, (QStringList{ QStringLiteral("skills\tlist\t--json"),
                                   QStringLiteral("skills\tlist\t--json\t--workspace\t") + project.canonicalRoot,
                                   QStringLiteral("skills\tenable\ta1\t--scope\tproject\t--workspace\t") + project.canonicalRoot,
                                   QStringLiteral("skills\tlist\t--json\t--workspace\t") + project.canonicalRoot,
                                   QStringLiteral("skills\tdisable\tb1\t--scope\tuser"),
                                   QStringLiteral("skills\tlist\t--json\t--workspace\t") + project.canonicalRoot }));

    // The child sees only the agent CLI's own environment.
    const Json env = f.launched()["env"];
    EXPECT_FALSE(env.contains("FAKE_MUSE_SCENARIO"));
}

TEST(ModelHostSkills, ListingFailuresAreWordedAndNeverShowASecret)
{
    LiveFixture f;
    setSkillSnapshot(*f.model, QList<NamedSecret>{ { QStringLiteral("tok"), QStringLiteral("s3cr3t-value") } });
    // An entry with only an id is accepted. It forms the good list that the failures below must
    // not clear.
    f.scenario(R"({"skills": {"listing": {"skills": [{"id": "x"}]}}})");
    wait(f.model->refreshHostSkills());
    ASSERT_EQ(f.model->hostSkills().size(), 1);

    // One visible character made of two code points, or four UTF-16 units. A cut that counts units
    // or code points could split it.
    const auto thumbs = [](qsizetype n) { return QString::fromUtf16(u"\U0001F44D\U0001F3FD").repeated(n); };
    const struct
    {
        QByteArray scenario;
        QString error;
    } cases[] = {
        { R"({"skills": {"list": {"exitCode": 1, "stderr": "boom\n"}}})", QStringLiteral("Could not list host skills (Muse skills failed: boom).") },
        { R"({"skills": {"list": {"stdout": "{\"skills\": [{\"id\": \"s3cr3t-value\"}]}"}}})",
          QStringLiteral("Could not list host skills (Unreadable skills output (contains a saved credential)).") },
        { R"({"skills": {"list": {"exitCode": 1, "stderr": "token s3cr3t-value refused"}}})",
          QStringLiteral("Could not list host skills (Muse skills failed: token secret://tok refused).") },
        // The error keeps the output's last 500 characters: a value that cut
        // goes through shows no part of it.
        { R"({"skills": {"list": {"exitCode": 1, "stderr": "token s3cr3t-value )" + QByteArray(490, 'r') + R"("}}})",
          QStringLiteral("Could not list host skills (Muse skills failed: ret://tok ") + QString(490, u'r')
                  + QStringLiteral(").") },
        // 301 characters in 1201 code units are shown whole, no character cut.
        { R"({"skills": {"list": {"exitCode": 1, "stderr": ")" + thumbs(300).toUtf8() + R"(a"}}})",
          QStringLiteral("Could not list host skills (Muse skills failed: ") + thumbs(300) + QStringLiteral("a).") },
    };
    for (const auto &c : cases) {
        f.scenario(c.scenario);
        wait(f.model->refreshHostSkills());
        EXPECT_EQ(f.model->hostSkillsError(), c.error) << c.scenario.toStdString();
        EXPECT_EQ(f.model->hostSkills().size(), 1) << "the last good list stays";
        // The working flag has to fall after a failure as well as after a success.
        EXPECT_FALSE(f.model->hostSkillsWorking());
    }

    // With the secrets locked, the output cannot be checked for them, so the listing reports that
    // redaction is unavailable.
    setSkillSnapshot(*f.model, std::nullopt);
    wait(f.model->refreshHostSkills());
    EXPECT_EQ(f.model->hostSkillsError(), SafeRedactionError::unavailable().description());

    // The secrets are still locked here, yet the missing executable is what gets reported.
    f.model->preferences().setString(QStringLiteral("corvel.museExecutable"), QString());
    wait(f.model->refreshHostSkills());
    EXPECT_EQ(f.model->hostSkillsError(), QStringLiteral("Could not list host skills: muse not found."));
}

TEST(ModelHostSkills, ValuesThatLookLikeOptionsAreNeverPassed)
{
    // An id or a scope that begins with a dash would be read by the CLI as an option, and an empty
    // id names nothing. The builder throws before there is an argument list to run.
    for (const auto &[id, scope] : std::initializer_list<std::pair<QString, QString>>{
             { QStringLiteral("--help"), QStringLiteral("user") }, { QString(), QStringLiteral("user") }, { QStringLiteral("a"), QStringLiteral("-x") } })
        EXPECT_THROW(HostSkillArguments::enable(id, scope, true, std::nullopt), HostSkillsError) << id.toStdString() << scope.toStdString();
    EXPECT_THROW(HostSkillArguments::install(QStringLiteral("/lib/x"), QStringLiteral("--name")), HostSkillsError);

    LiveFixture f;
    setSkillSnapshot(*f.model, QList<NamedSecret>{});
    const QString log = f.dir.file(QStringLiteral("skills.log"));
    f.scenario("{\"skills\": {\"log\": \"" + log.toUtf8() + "\"}}");
    const Uuid id = Uuid::create();
    // The same rule through the model's command. The scenario would write the log on a run, so its
    // absence shows that the refusal came before any process.
    EXPECT_THROW(wait(f.model->setHostSkillEnabled(QStringLiteral("--help"), QStringLiteral("user"), true, CommandOrigin::Toolbar, id)), HostSkillsError);
    EXPECT_FALSE(QFileInfo::exists(log)) << "nothing ran";
}

TEST(ModelHostSkills, ImportAndReconcileReachTheSameFolder)
{
    LiveFixture f;
    setSkillSnapshot(*f.model, QList<NamedSecret>{});
    // Makes "~" and "$HOME" in the listed paths resolve inside the test's own folder and not in
    // the home of whoever runs it.
    f.model->skillsHomeDirectory = f.dir.file(QStringLiteral("home"));
    const QString hostFolder = writeModelSkill(f.dir.file(QStringLiteral("home/.muse/skills/pdf")), QStringLiteral("pdf"), "x");
    writeFile(f.dir.file(QStringLiteral("home/.muse/skills/other.md")), "not a skill");
    // The first two entries reach one folder in two ways, through its SKILL.md and through the
    // folder itself. The third is the folder that holds the skills, and the last does not exist.
    f.scenario(R"({"skills": {"listing": {"skills": [
        {"id": "by-file", "name": "pdf", "path": "$HOME/.muse/skills/pdf/SKILL.md"},
        {"id": "by-folder", "name": "pdf", "path": "~/.muse/skills/pdf"},
        {"id": "root", "name": "root", "path": "~/.muse/skills"},
        {"id": "gone", "name": "gone", "path": "~/.muse/skills/none"}]}}})");
    wait(f.model->refreshHostSkills());
    ASSERT_EQ(f.model->hostSkills().size(), 4);

    const SkillRevision r = wait(f.model->importHostSkill(QStringLiteral("by-file"), CommandOrigin::Toolbar, Uuid::create()));
    // The listing named the SKILL.md file, but the import takes the folder around it.
    EXPECT_EQ(r.sourcePath, hostFolder);
    EXPECT_EQ(f.model->hostSkillsFor(QStringLiteral("pdf")).size(), 2);
    for (const HostSkill &s : f.model->hostSkillsFor(QStringLiteral("pdf")))
        EXPECT_EQ(f.model->reconcileHostSkill(s, r.revisionDigest), SkillReconciliation::Matches) << s.id.toStdString();
    // SKILL.md itself stays as it was. An added file is enough for a difference, because the whole
    // folder is compared.
    writeFile(hostFolder + QStringLiteral("/extra.md"), "changed");
    EXPECT_EQ(f.model->reconcileHostSkill(f.model->hostSkillsFor(QStringLiteral("pdf")).first(), r.revisionDigest), SkillReconciliation::Differs);

    // The host skills root itself is no skill: it is never imported whole.
    for (const char *id : { "root", "gone" }) {
        const auto failure = skillFailure([&] { wait(f.model->importHostSkill(QString::fromLatin1(id), CommandOrigin::Toolbar, Uuid::create())); });
        ASSERT_TRUE(failure) << id;
    }
    const auto unknown = skillFailure([&] { wait(f.model->importHostSkill(QStringLiteral("nope"), CommandOrigin::Toolbar, Uuid::create())); });
    EXPECT_EQ(VudavUserMessage::textualForm(unknown), QStringLiteral("unknown host skill nope \u2014 refresh the list"));
}

TEST(ModelHostSkills, InstallRunsTheCLIWithTheRevisionFolderAndRefusesUntrusted)
{
    LiveFixture f;
    setSkillSnapshot(*f.model, QList<NamedSecret>{});
    const QString log = f.dir.file(QStringLiteral("skills.log"));
    f.scenario("{\"skills\": {\"log\": \"" + log.toUtf8() + "\"}}");
    const SkillRevision r = wait(f.model->importSkill(writeModelSkill(f.dir.file(QStringLiteral("s")), QStringLiteral("pdf"), "x"), CommandOrigin::Toolbar, Uuid::create()));
    wait(f.model->installSkillToHost(r.revisionDigest, CommandOrigin::Toolbar, Uuid::create()));
    const QStringList lines = QString::fromUtf8(readFile(log)).split(u'\n', Qt::SkipEmptyParts);
    // Only the first run is compared, since further runs may follow the install.
    ASSERT_GE(lines.size(), 1);
    EXPECT_EQ(lines.first(), QStringLiteral("skills\tinstall\t") + *f.model->skillStore().revisionDirectory(r.revisionDigest)
                                 + QStringLiteral("\t--scope\tuser\t--name\tpdf"));

    wait(f.model->setSkillTrust(QStringLiteral("pdf"), r.revisionDigest, SkillTrust::Untrusted, CommandOrigin::Toolbar, Uuid::create()));
    const Uuid id = Uuid::create();
    // The refusal gives the id back. The install after trust is restored uses the same one and
    // would otherwise be ignored as a duplicate.
    EXPECT_THROW(wait(f.model->installSkillToHost(r.revisionDigest, CommandOrigin::Toolbar, id)), SkillStoreError);
    wait(f.model->setSkillTrust(QStringLiteral("pdf"), r.revisionDigest, SkillTrust::Trusted, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_NO_THROW(wait(f.model->installSkillToHost(r.revisionDigest, CommandOrigin::Toolbar, id)));
}

// The host makes its copy of an installed skill in a folder of its skills
// folder named by the skill: a library file that names a revision outside
// the name rule (edited by hand, or written elsewhere) never has the host
// write its copy outside that folder.
TEST(ModelHostSkills, AnInstallNeverNamesTheHostCopyOutsideTheNameRule)
{
    // A climb to a parent folder, a separator inside the name, and the folder itself: each would
    // put the copy somewhere other than in its own folder directly under the host's skills folder.
    for (const QString &name : { QStringLiteral("../../escape"), QStringLiteral("a/b"), QStringLiteral(".") })
        EXPECT_THROW(HostSkillArguments::install(QStringLiteral("/lib/x"), name), HostSkillsError) << name.toStdString();
    EXPECT_NO_THROW(HostSkillArguments::install(QStringLiteral("/lib/x"), QStringLiteral("pdf-tools")));

    LiveFixture f;
    setSkillSnapshot(*f.model, QList<NamedSecret>{});
    const QString log = f.dir.file(QStringLiteral("skills.log"));
    f.scenario("{\"skills\": {\"log\": \"" + log.toUtf8() + "\"}}");
    const QString library = f.dir.file(QStringLiteral("edited-library"));
    const QString digest(64, u'a');
    // The revision's folder does exist, under its digest, which rules out a missing folder as the
    // cause of the failure below.
    writeModelSkill(library + QStringLiteral("/skills/") + digest, QStringLiteral("escape"), "x");
    // The name with the climb stands in both the history and the revision record, so the two agree
    // with each other.
    writeFile(library + QStringLiteral("/skills.json"),
              "{\"schemaVersion\": 1, \"history\": {\"../../escape\": [\"" + digest.toUtf8() + "\"]}, \"enabled\": {},"
              " \"revisions\": {\"" + digest.toUtf8() + "\": {\"name\": \"../../escape\", \"description\": \"d\","
              " \"revisionDigest\": \"" + digest.toUtf8() + "\", \"fileCount\": 1, \"totalBytes\": 40, \"trust\": \"trusted\","
              " \"importedAt\": 0, \"reviewFlags\": []}}}");
    f.model->setSkillStore(std::make_shared<SkillStore>(library));
    // Accepts any exception type, because what counts is that the install fails and not which
    // layer refuses the name.
    EXPECT_ANY_THROW(wait(f.model->installSkillToHost(digest, CommandOrigin::Toolbar, Uuid::create())));
    EXPECT_FALSE(QFileInfo::exists(log)) << QString::fromUtf8(readFile(log)).toStdString();
    EXPECT_TRUE(f.model->lastDispatch().startsWith(QStringLiteral("Failed: "))) << f.model->lastDispatch().toStdString();
}

// Quitting while the agent CLI installs a skill to the host: the command's
// time limit is kept by a thread the process's end takes with it, so an
// install that hangs would go on after Corvel, with nothing left to end it.
TEST(ModelHostSkills, ClosingTheModelStopsAHostCommandStillRunning)
{
    LiveFixture f;
    setSkillSnapshot(*f.model, QList<NamedSecret>{});
    const QString log = f.dir.file(QStringLiteral("skills.log"));
    f.scenario("{\"skills\": {\"log\": \"" + log.toUtf8() + "\", \"install\": {\"sleep\": 300}}}");
    const SkillRevision r = wait(f.model->importSkill(writeModelSkill(f.dir.file(QStringLiteral("s")), QStringLiteral("pdf"), "x"), CommandOrigin::Toolbar, Uuid::create()));
    // Read now because the store is reached through the model, which is gone by the time the
    // processes are counted again.
    const QByteArray folder = f.model->skillStore().revisionDirectory(r.revisionDigest)->toUtf8();
    // The install is the one process whose arguments name the revision's folder.
    const auto installs = [&folder] {
        return processesWithArgument([&](const QByteArray &argument) { return argument == folder; });
    };

    // Started without waiting, as the install hangs and a wait here would not let the test reach
    // the closing.
    f.model->startViewWork(f.model->installSkillToHost(r.revisionDigest, CommandOrigin::Toolbar, Uuid::create()));
    // Both conditions are needed: the log shows that the CLI has begun its work, and the process
    // list shows that it is still running. Closing earlier could pass with nothing to stop.
    ASSERT_TRUE(spinEventsUntil([&] { return QFile::exists(log) && !installs().isEmpty(); }));

    const auto closing = std::chrono::steady_clock::now();
    f.releaseModel();
    const auto closed = std::chrono::steady_clock::now() - closing;

    // The list is taken before the kill and checked after it, so a failing test still reports the
    // survivors but leaves no hanging process behind.
    const QList<pid_t> left = installs();
    for (const pid_t pid : left)
        ::kill(pid, SIGKILL);
    EXPECT_TRUE(left.isEmpty()) << "the host install outlived the model";
    // Stopping the install is not enough: a close that first sat out its own waiting limit would
    // be too slow for someone quitting.
    EXPECT_LT(closed, std::chrono::seconds(8)) << "closing waited out its bound for the install";
}

TEST(ModelHostSkills, ScopeNotes)
{
    CommandFixture f;
    EXPECT_EQ(f.model->hostChangeScopeNote(QStringLiteral("project")), QStringLiteral("Project scope. Other projects are unaffected."));
    EXPECT_EQ(f.model->hostChangeScopeNote(QStringLiteral("user")),
              QStringLiteral("User scope \u2014 this changes Muse behavior for EVERY project on this computer."));
    // Scopes are compared with regard to case, so "Project" counts as unknown and is quoted back
    // with a request to confirm.
    EXPECT_EQ(f.model->hostChangeScopeNote(QStringLiteral("Project")),
              QStringLiteral("Scope \u201CProject\u201D \u2014 confirm what this affects before proceeding."));
    const ProjectRecord p = f.addAndLoad(QStringLiteral("p"));
    // With a project selected, the same scope now also names the root folder it applies to.
    f.model->setSelectedID(p.id);
    EXPECT_EQ(f.model->hostChangeScopeNote(QStringLiteral("project")),
              QStringLiteral("Project scope \u2014 this workspace only (") + p.canonicalRoot + QStringLiteral("). Other projects are unaffected."));
}
