/*
 * Checks how the model learns the schema fingerprint of its CLI and what it then tells the user
 * about that build. A capture runs the CLI's schema export into a temporary folder, reads the
 * fingerprint from the manifest and records it with a generation. Compatibility, the provenance
 * record and the version detail are worked out from that fingerprint, the known version and the
 * tested builds in MuseSchema::qualified(). Tests that look for export folders or processes move
 * the temporary base into their own directory and must put it back at the end. The last test
 * covers the requests that open the connect steps.
 */
#include "model/LiveTestSupport.h"

#include "core/cli/MuseSchema.h"
#include "core/util/PrivateTemp.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace corvel;
using namespace corvel::test;

namespace {

// The tested builds are taken by position: the first entry belongs to 1.3.0-R3401.1 and the second
// to 1.4.0-R4161.1, as the version tests below rely on.
const QString kOlderTested = MuseSchema::qualified()[0].fingerprint;
const QString kNewerTested = MuseSchema::qualified()[1].fingerprint;

QStringList schemaFolders()
{
    return QDir(PrivateTemp::base()).entryList({ QStringLiteral("corvel-msp-schema-*") }, QDir::Dirs);
}

} // namespace

TEST(MuseSchemaModel, ShortFingerprint)
{
    // The part after the first colon is cut to eight characters, with an ellipsis if something was
    // dropped. In "a:b:cdefghijk" that part is "b:cdefghijk", which leaves "b:cdefgh". Leading
    // colons do not count as the separator: "::x:123456789" is shown as "x:" and eight digits,
    // while ":123456789abc" has no other colon and stays whole.
    const QString digits = QStringLiteral("0123456789abcdef").repeated(4);
    const struct
    {
        QString text;
        QString expected;
    } cases[] = {
        { QStringLiteral("sha256:") + digits, QStringLiteral("sha256:01234567\u2026") },
        { QStringLiteral("sha256:12345678"), QStringLiteral("sha256:12345678") },
        { QStringLiteral(":123456789abc"), QStringLiteral(":123456789abc") },
        { QStringLiteral("no colon at all, long enough"), QStringLiteral("no colon at all, long enough") },
        { QStringLiteral("a:b:cdefghijk"), QStringLiteral("a:b:cdefgh\u2026") },
        { QStringLiteral("::x:123456789"), QStringLiteral("x:12345678\u2026") },
    };
    for (const auto &c : cases)
        EXPECT_EQ(CorvelModel::shortFingerprint(c.text), c.expected) << c.text.toStdString();
}

TEST(MuseSchemaModel, CapturesOncePerHostAndRetriesAFailure)
{
    LiveFixture f;
    // A temporary base of this test's own, so that no other run's folders count.
    const QString tmp = f.dir.file(QStringLiteral("tmp"));
    QDir().mkpath(tmp);
    PrivateTemp::setParentForTesting(tmp);

    f.scenario(R"({"schemaExitCode":1})");
    wait(f.model->captureHostSchemaFingerprintIfNeeded());
    EXPECT_EQ(f.model->museSchemaFingerprint(), std::nullopt);
    // The generation is set even though no fingerprint came back. That pair tells a failed capture
    // from one that has not been tried, where both are empty.
    EXPECT_TRUE(f.model->museSchemaFingerprintGeneration());
    EXPECT_TRUE(f.model->museSchemaCaptureFailed());

    // A failed capture is run again for the same host.
    f.scenario(QByteArray(R"({"schema":{"fingerprint":")") + kNewerTested.toUtf8() + R"("}})");
    wait(f.model->captureHostSchemaFingerprintIfNeeded());
    EXPECT_EQ(f.model->museSchemaFingerprint(), kNewerTested);
    EXPECT_FALSE(f.model->museSchemaCaptureFailed());
    EXPECT_EQ(f.model->museSchemaCompatibility().kind, MuseSchemaCompatibility::Kind::matches);

    // A known fingerprint for this host is not captured again.
    f.scenario(R"({"schema":{"fingerprint":"sha256:other"}})");
    // Another export would report "sha256:other", so the unchanged fingerprint shows that none was
    // used.
    wait(f.model->captureHostSchemaFingerprintIfNeeded());
    EXPECT_EQ(f.model->museSchemaFingerprint(), kNewerTested);
    // The failed capture and the successful one have both removed their export folders.
    EXPECT_EQ(schemaFolders(), QStringList());
    PrivateTemp::setParentForTesting(QString());
}

TEST(MuseSchemaModel, AnUnusableManifestGivesNoFingerprint)
{
    LiveFixture f;
    // The fingerprint in this manifest would be usable; the padding alone takes the file past
    // 65536 bytes, so its size is what rules it out.
    const QByteArray oversized = R"({"fingerprint":"sha256:abc","pad":")" + QByteArray(65536, 'x') + R"("})";
    for (const QByteArray &manifest : { oversized, QByteArray(R"({"fingerprint":""})"), QByteArray(R"({"fingerprint":7})") }) {
        Json scenario = Json::object();
        // The manifest travels as a string inside the scenario, so its wrong types and its size
        // reach the reader unchanged.
        scenario["schemaManifest"] = manifest.toStdString();
        f.scenario(QByteArray::fromStdString(scenario.dump()));
        EXPECT_EQ(wait(CorvelModel::captureSchemaFingerprint(f.muse, 10)), std::nullopt) << manifest.left(40).data();
    }
    // A CLI that cannot be started gives the same empty result as an unusable manifest.
    EXPECT_EQ(wait(CorvelModel::captureSchemaFingerprint(f.dir.file(QStringLiteral("missing")), 10)), std::nullopt);
}

// Quitting while the schema is read from a CLI that hangs: left to its time
// limit, the export would go on after Corvel, with nothing left to end it.
TEST(MuseSchemaModel, ClosingTheModelStopsAnExportStillRunning)
{
    LiveFixture f;
    const QString tmp = f.dir.file(QStringLiteral("tmp"));
    QDir().mkpath(tmp);
    PrivateTemp::setParentForTesting(tmp);
    const QString gate = f.dir.file(QStringLiteral("never"));
    // Nothing creates this file, so the export keeps waiting until something ends it.
    f.scenario(QByteArray::fromStdString(Json{ { "schemaWaitForFile", gate.toStdString() } }.dump()));
    // The export is the one process whose arguments name a folder of this test.
    const auto exports = [prefix = tmp.toUtf8()] {
        return processesWithArgument([&](const QByteArray &argument) { return argument.startsWith(prefix); });
    };

    // The work is handed to the model and not awaited here, so that closing the model is what has
    // to stop it.
    f.model->startViewWork(f.model->captureHostSchemaFingerprintIfNeeded());
    // Closing before the export has started would prove nothing, so the test waits until the host
    // has logged that it is waiting.
    ASSERT_TRUE(spinEventsUntil([&] { return f.hostLog().contains(QStringLiteral("waiting ") + gate); }));
    // The search must find the running export now, or an empty list after the close would mean
    // nothing.
    ASSERT_FALSE(exports().isEmpty());

    const auto closing = std::chrono::steady_clock::now();
    f.releaseModel();
    const auto closed = std::chrono::steady_clock::now() - closing;

    // The survivors are noted first and then killed, so a failing run still reports them but
    // leaves no process behind. The temporary base is put back before the checks for the same
    // reason.
    const QList<pid_t> left = exports();
    for (const pid_t pid : left)
        ::kill(pid, SIGKILL);
    PrivateTemp::setParentForTesting(QString());
    EXPECT_TRUE(left.isEmpty()) << "the schema export outlived the model";
    EXPECT_LT(closed, std::chrono::seconds(8)) << "closing waited out its bound for the export";
}

TEST(MuseSchemaModel, AnOverrideStandsInForTheCapture)
{
    LiveFixture f;
    f.scenario(R"({"schemaExitCode":1})");
    // The scenario makes an export fail, so the empty generation and the absent failure below show
    // that none was recorded while the override stands.
    f.model->setMuseSchemaFingerprintOverride(kOlderTested);
    wait(f.model->captureHostSchemaFingerprintIfNeeded());
    EXPECT_EQ(f.model->museSchemaFingerprintGeneration(), std::nullopt);
    EXPECT_FALSE(f.model->museSchemaCaptureFailed());
    EXPECT_EQ(f.model->museSchemaCompatibility().kind, MuseSchemaCompatibility::Kind::matches);
}

TEST(MuseSchemaModel, ProvenanceSaysWhichVersionAndWhetherItsSchemaWasTested)
{
    LiveFixture f;
    CorvelModel &m = *f.model;
    EXPECT_EQ(m.museRuntimeProvenanceLine(), QStringLiteral("muse version unknown"));
    QMap<QString, QString> record = m.museRuntimeProvenance();
    EXPECT_EQ(record.value(QStringLiteral("resolvedVersion")), QStringLiteral("unknown"));
    EXPECT_EQ(record.value(QStringLiteral("schemaFingerprint")), QStringLiteral("unchecked"));
    EXPECT_EQ(record.value(QStringLiteral("schemaCompatibility")), QStringLiteral("unchecked"));
    // With no fingerprint to go by, the record lists both tested builds; a matching one narrows it
    // to its own build, as further down.
    EXPECT_EQ(record.value(QStringLiteral("testedAgainstCLI")), QStringLiteral("1.3.0-R3401.1, 1.4.0-R4161.1"));

    // The version the turn engine read for this executable wins over the line.
    m.setCliVersionLine(QStringLiteral("muse 1.2.0"));
    EXPECT_EQ(m.museResolvedVersion(), QStringLiteral("1.2.0"));
    // Versions are keyed by the path of the executable, so this one applies because f.muse is the
    // CLI in use.
    m.setMuseResolvedVersions({ { f.muse, QStringLiteral("1.4.0-R4161.1") } });
    m.setMuseSchemaFingerprintOverride(kNewerTested);
    // "sha256:" is seven characters long, so mid(7, 8) picks the first eight digits after it.
    EXPECT_EQ(m.museRuntimeProvenanceLine(),
              QStringLiteral("muse 1.4.0-R4161.1 \u00b7 schema sha256:") + kNewerTested.mid(7, 8) + QChar(0x2026));
    record = m.museRuntimeProvenance();
    EXPECT_EQ(record.value(QStringLiteral("schemaCompatibility")), QStringLiteral("tested"));
    EXPECT_EQ(record.value(QStringLiteral("testedSchemaFingerprint")), kNewerTested);
    EXPECT_EQ(record.value(QStringLiteral("testedAgainstCLI")), QStringLiteral("1.4.0-R4161.1"));

    m.setMuseSchemaFingerprintOverride(QStringLiteral("sha256:other"));
    record = m.museRuntimeProvenance();
    EXPECT_EQ(record.value(QStringLiteral("schemaFingerprint")), QStringLiteral("sha256:other"));
    EXPECT_EQ(record.value(QStringLiteral("schemaCompatibility")), QStringLiteral("untested"));
    // An untested schema has no build of its own to name, so each tested fingerprint is listed for
    // comparison.
    EXPECT_EQ(record.value(QStringLiteral("testedSchemaFingerprint")), kOlderTested + QStringLiteral(", ") + kNewerTested);
}

TEST(MuseSchemaModel, VersionDetailVouchesOnlyForATestedBuildWithItsSchema)
{
    LiveFixture f;
    CorvelModel &m = *f.model;
    const QString supported = QStringLiteral(" \u2014 supported; not confirmed as a build this release was tested "
                                             "against (1.3.0-R3401.1, 1.4.0-R4161.1).");
    // The argument is a fallback for when the model has no version line; the later calls pass "x",
    // which does not appear in their results.
    EXPECT_EQ(m.currentCLIVersionDetail(QStringLiteral("1.2.5")), QStringLiteral("muse 1.2.5") + supported);

    m.setCliVersionLine(QStringLiteral("muse 1.3.0-R3401.1"));
    EXPECT_EQ(m.currentCLIVersionDetail(QStringLiteral("x")),
              QStringLiteral("muse 1.3.0-R3401.1 \u2014 a build this release was tested against; Corvel has not "
                             "checked its schema yet, so it is not confirmed."));
    // A generation without a fingerprint stands for a capture that was tried and failed, which
    // changes "not checked yet" into "could not read".
    m.setMuseSchemaFingerprintGeneration(1);
    EXPECT_EQ(m.currentCLIVersionDetail(QStringLiteral("x")),
              QStringLiteral("muse 1.3.0-R3401.1 \u2014 a build this release was tested against, but Corvel could not "
                             "read its schema, so it is not confirmed."));

    m.setMuseSchemaFingerprint(kOlderTested);
    // The version and the fingerprint must belong to the same entry of the tested builds; either
    // one alone is not enough.
    EXPECT_TRUE(m.cliIsTestedBuild());
    EXPECT_EQ(m.currentCLIVersionDetail(QStringLiteral("x")),
              QStringLiteral("muse 1.3.0-R3401.1 \u2014 verified with this release."));

    // The other tested build's schema is not this build's.
    m.setMuseSchemaFingerprint(kNewerTested);
    EXPECT_FALSE(m.cliIsTestedBuild());
    EXPECT_EQ(m.currentCLIVersionDetail(QStringLiteral("x")), QStringLiteral("muse 1.3.0-R3401.1") + supported);

    // Without its build suffix no version counts as a tested build.
    m.setCliVersionLine(QStringLiteral("muse 1.3.0"));
    m.setMuseSchemaFingerprint(kOlderTested);
    EXPECT_FALSE(m.cliIsTestedBuild());
}

TEST(MuseSchemaModel, ConnectRequestsKeepTheirIdAndChooseTheFirstStep)
{
    LiveFixture f;
    f.signIn(std::nullopt);
    CorvelModel &m = *f.model;
    m.requestConnectMuse(ConnectMuseStep::signIn, QStringLiteral("Sign in to send."));
    // This is a copy, so the request can be compared after later calls have changed the one in the
    // model.
    const ConnectMuseRequest first = *m.connectMuseRequest();
    m.requestConnectMuse(std::nullopt, std::nullopt);
    // A request that names neither step nor reason leaves the pending one untouched. One that
    // names just a step replaces the step and keeps the id and the reason.
    EXPECT_EQ(m.connectMuseRequest(), first);
    m.requestConnectMuse(ConnectMuseStep::ready, std::nullopt);
    EXPECT_EQ(m.connectMuseRequest()->id, first.id);
    EXPECT_EQ(m.connectMuseRequest()->reason, QStringLiteral("Sign in to send."));

    EXPECT_EQ(m.connectMuseInitialStep(m.connectMuseRequest()), ConnectMuseStep::ready);
    EXPECT_EQ(m.connectMuseInitialStep(std::nullopt), ConnectMuseStep::signIn); // signed out
    m.setMuseCLIFoundOverride(false);
    // A missing CLI comes before the step that was asked for: "ready" was requested, yet install
    // is shown first.
    EXPECT_EQ(m.connectMuseInitialStep(m.connectMuseRequest()), ConnectMuseStep::install);
    EXPECT_EQ(m.connectMuseInitialStep(std::nullopt), ConnectMuseStep::install);
}
