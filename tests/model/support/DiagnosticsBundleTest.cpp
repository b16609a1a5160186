// The diagnostics bundle: what each file holds, what redaction and the home
// collapse leave out, and the folder and archive it is saved through.

#include "model/ModelTestSupport.h"

#include "model/support/ModelDiagnostics.h"

#include "core/json/Json.h"
#include "core/util/Log.h"
#include "core/util/PrivateTemp.h"
#include "model/support/DiagnosticsErrors.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QScopeGuard>

#include "model/CommandTestSupport.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// A keyring that cannot be read: locked, or access refused.
class DiagLockedStore final : public SecretStore
{
public:
    // All four operations throw, writes included, so whichever call the code under test makes
    // first meets the same failure.
    QStringList names() override { throw Error(QStringLiteral("keyring locked")); }
    QString value(const QString &) override { throw Error(QStringLiteral("keyring locked")); }
    void setValue(const QString &, const QString &) override { throw Error(QStringLiteral("keyring locked")); }
    void remove(const QString &) override { throw Error(QStringLiteral("keyring locked")); }
};

// Gives -1 when stat fails, so a missing path can't match an expected mode and shows up as a
// failed comparison.
int diagMode(const QString &path)
{
    struct stat st;
    // The mask drops the file type and keeps the set-id and sticky bits: a regular file with
    // st_mode 0100600 gives 0600, while a folder with the sticky bit gives 01700 and fails a check
    // for 0700.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Every string of a JSON text, keys included, as the reader sees it after unescaping.
void diagCollectStrings(const Json &value, QStringList &out)
{
    // Walks the value depth first. Numbers, booleans and nulls match no branch and add nothing:
    // {"a": ["b", 1]} yields "a" and "b".
    if (value.is_string())
        out << QString::fromStdString(value.get<std::string>());
    else if (value.is_object())
        for (auto it = value.begin(); it != value.end(); ++it) {
            out << QString::fromStdString(it.key());
            diagCollectStrings(it.value(), out);
        }
    else if (value.is_array())
        for (const auto &element : value)
            diagCollectStrings(element, out);
}

// The body as raw text and, for JSON files, every decoded string.
QStringList diagReadings(const QString &name, const QString &body)
{
    // Both readings are needed. A secret tok"en is written as tok\"en in JSON text, so a search of
    // the raw body alone would miss it; the decoded strings show it as it was.
    QStringList readings{ body };
    if (name.endsWith(QStringLiteral(".json"))) {
        // The last argument turns exceptions off. Bad text gives a discarded value, which the next
        // check reports with the file's name and body, and which then adds no strings.
        const Json parsed = Json::parse(body.toStdString(), nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << name.toStdString() << " is not JSON:\n" << body.toStdString();
        diagCollectStrings(parsed, readings);
    }
    return readings;
}

// A ledger of one failed-work item. The title is the free text a test can plant; both ids are new
// on each call.
QList<AttentionItem> diagLedgerWith(const QString &title)
{
    return { AttentionItem{ Uuid::create(), AttentionItem::Kind::FailedWork, Uuid::create(), std::nullopt, std::nullopt, title } };
}

// Holds a model over a temporary store and the diagnostics object built on it. Members are
// destroyed in reverse order of declaration: the diagnostics object before the model whose pointer
// it was given, then the HOME guard, then the scratch folder.
class DiagnosticsBundleTest : public testing::Test
{
protected:
    // Opens with HOME as the test process has it; a test that depends on the home folder calls
    // withHome first.
    DiagnosticsBundleTest() { open(); }

    // The rest of the test runs with HOME set to `home`, which the bundle
    // collapses to "~". The model goes first and a new one opens after, so
    // that none of its threads reads the environment while it changes.
    void withHome(const QString &home) { withHome(std::optional(home.toUtf8())); }
    // None: HOME unset.
    void withHome(const std::optional<QByteArray> &home)
    {
        // The diagnostics object was given a pointer to the model, so it goes before the fixture
        // that owns the model. Anything set on the old model is lost here, so tests call withHome
        // before they plant errors or other state.
        d.reset();
        f.reset();
        // The old guard must be gone before the new one is made. With the assignment alone,
        // make_unique would set the new HOME first, and the old guard, destroyed after it, would
        // put the earlier value back over it.
        homeSet.reset();
        homeSet = std::make_unique<ScopedEnv>("HOME", home);
        open();
    }

    // Declared first, so it is destroyed last, and the paths tests make in it outlast the model.
    TempDir scratch;
    // Before the model, so HOME is restored once it has stopped.
    std::unique_ptr<ScopedEnv> homeSet;
    // Optional, so that withHome can destroy both objects and build them again within one test.
    std::optional<ModelFixture> f;
    std::optional<ModelDiagnostics> d;

private:
    // The store directory is set before the diagnostics object is made, and the fixture must exist
    // first because its model is passed on.
    void open()
    {
        f.emplace();
        f->model->setStoreDirectory(f->dir.path());
        d.emplace(f->model.get());
    }
};

} // namespace

// Secret values and the home folder spelled with characters a JSON writer
// escapes must still not be readable in any file, raw or decoded.
TEST_F(DiagnosticsBundleTest, RedactionLeavesNoSecretOrHomePathInAnyFile)
{
    // One spelling of a home folder and a secret. The label goes into the trace, so a failure
    // names its case.
    struct Case
    {
        const char *label;
        QString home;
        QString secret;
    };
    // The homes are only text here; the test creates none of them. In the control character case,
    // \x01 ends before the "v", which is no hex digit, so the secret really holds that control
    // character and a line break. The last secret, k"y/, is four characters long, one more than
    // the length left alone below.
    const QList<Case> cases = {
        { "plain", scratch.file(QStringLiteral("home")), QStringLiteral("plainToken1234") },
        { "double quote", scratch.file(QStringLiteral("ho\"me")), QStringLiteral("tok\"en\"5678") },
        { "backslash", scratch.file(QStringLiteral("ho\\me")), QStringLiteral("back\\slash\\90") },
        { "slashes", scratch.file(QStringLiteral("h/o/me")), QStringLiteral("a/b/c/d/e") },
        { "control character", scratch.file(QStringLiteral("home\tx")), QStringLiteral("ctl\x01value\n2") },
        { "four characters", scratch.file(QStringLiteral("home4")), QStringLiteral("k\"y/") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a new model, so nothing planted by the case before can be found in this
        // one.
        withHome(c.home);
        // In the plain case this reads "at <scratch>/home/x key=plainToken1234 end". The same line
        // is planted as an error, a version line, an attention title and an email, so it takes
        // several routes towards the bundle.
        const QString carrier = QStringLiteral("at ") + c.home + QStringLiteral("/x key=") + c.secret + QStringLiteral(" end");
        f->model->setRuntimeError(carrier);
        f->model->setCliVersionLine(carrier);
        f->model->setAttentionLedger(diagLedgerWith(carrier));
        f->model->modifyProviderAuth([&](ProviderAuthState &auth) { auth.email = carrier; });
        // The second secret, ab", has three characters and occurs nowhere in the carrier; it only
        // goes along to show that a short value does not upset the replacing of the long one.
        const QList<NamedSecret> secrets{ { QStringLiteral("api"), c.secret }, { QStringLiteral("short"), QStringLiteral("ab\"") } };

        const ModelDiagnostics::Bodies bodies = d->diagnosticsFileBodies(true, secrets);
        // Stops the test if files are missing, since the loop below would pass without checking
        // anything on an empty set.
        ASSERT_EQ(bodies.keys().size(), 5);
        for (auto it = bodies.begin(); it != bodies.end(); ++it) {
            for (const QString &reading : diagReadings(it.key(), it.value())) {
                EXPECT_FALSE(reading.contains(c.secret)) << it.key().toStdString() << ": " << reading.toStdString();
                EXPECT_FALSE(reading.contains(c.home)) << it.key().toStdString() << ": " << reading.toStdString();
            }
        }
        // The checks above would also hold if the text had been dropped whole. These two show that
        // it was replaced in place: the secret by a marker with its name, the home by "~".
        EXPECT_TRUE(bodies.value(QStringLiteral("errors.txt")).contains(QStringLiteral("secret://api")));
        EXPECT_TRUE(bodies.value(QStringLiteral("errors.txt")).contains(QStringLiteral("at ~/x")));
    }
}

// Collapsing the home and redacting secrets are separate steps: the first happens with the flag
// off, the second does not.
TEST_F(DiagnosticsBundleTest, WithoutRedactionSecretsStayButTheHomeStillCollapses)
{
    withHome(scratch.file(QStringLiteral("home")));
    const QString secret = QStringLiteral("visibleSecret42");
    f->model->setRuntimeError(scratch.file(QStringLiteral("home/p ")) + secret);
    // Starts from a default state, so the email is the one field this test gives a value.
    f->model->setProviderAuth(ProviderAuthState{});
    f->model->modifyProviderAuth([](ProviderAuthState &auth) { auth.email = QStringLiteral("me@example.org"); });

    // The secret is handed over although redaction is off: the flag decides, not whether the list
    // is empty.
    const auto plain = d->diagnosticsFileBodies(false, { { QStringLiteral("api"), secret } });
    EXPECT_EQ(plain.value(QStringLiteral("errors.txt")), QStringLiteral("~/p ") + secret);
    const Json context = Json::parse(plain.value(QStringLiteral("context.json")).toStdString());
    // The default of an empty string turns a missing key into a failed comparison.
    EXPECT_EQ(context.value("providerEmail", std::string()), "me@example.org");

    // Redaction leaves the email key out altogether; it does not keep the key with a masked value.
    const auto redacted = d->diagnosticsFileBodies(true, { { QStringLiteral("api"), secret } });
    EXPECT_FALSE(Json::parse(redacted.value(QStringLiteral("context.json")).toStdString()).contains("providerEmail"));

    EXPECT_TRUE(ModelDiagnostics::diagnosticsPreview(plain, false).startsWith(u"Files in this bundle (contents redacted: false):"_qs));
}

// A home reached through a link (a linked /home) gives projects their roots
// with the link resolved, and errors name them so: those collapse too.
TEST_F(DiagnosticsBundleTest, AHomeReachedThroughALinkCollapsesInBothSpellings)
{
    // The project folder has to exist, because canonicalFilePath returns an empty string for a
    // path that does not.
    QDir().mkpath(scratch.file(QStringLiteral("disk/alice/proj")));
    ASSERT_EQ(::symlink(QFile::encodeName(scratch.file(QStringLiteral("disk/alice"))).constData(),
                        QFile::encodeName(scratch.file(QStringLiteral("alice"))).constData()),
              0);
    withHome(scratch.file(QStringLiteral("alice")));
    const QString root = QFileInfo(scratch.file(QStringLiteral("alice/proj"))).canonicalFilePath();
    // Also makes sure the scratch folder is not itself reached through a link. If it were, the
    // resolved root would differ from this path and the setup would not be the one meant.
    ASSERT_EQ(root, scratch.file(QStringLiteral("disk/alice/proj")));
    // One message carries both spellings, the resolved disk/alice/proj and the linked alice/proj;
    // each must come out as ~/proj.
    f->model->setRuntimeError(QStringLiteral("git failed in ") + root + QStringLiteral(" and ")
                              + scratch.file(QStringLiteral("alice/proj")));

    for (const bool redacted : { false, true }) {
        const auto bodies = d->diagnosticsFileBodies(redacted, {});
        EXPECT_EQ(bodies.value(QStringLiteral("errors.txt")), QStringLiteral("git failed in ~/proj and ~/proj")) << redacted;
    }
}

// A HOME written with a trailing slash names the same folder: its paths
// collapse to "~/…", not to "~…" with the slash swallowed.
TEST_F(DiagnosticsBundleTest, AHomeWithATrailingSlashKeepsTheSlashAfterTheTilde)
{
    // Only the first home is created. The second, "gone//", is not on disk, so its paths must
    // collapse without the folder being there to resolve.
    QDir().mkpath(scratch.file(QStringLiteral("home")));
    for (const QString &home : { scratch.file(QStringLiteral("home/")), scratch.file(QStringLiteral("gone//")) }) {
        SCOPED_TRACE(home.toStdString());
        withHome(home);
        // Takes off the one or two trailing slashes, as errors name the folder without them:
        // ".../gone//" becomes ".../gone".
        const QString folder = home.left(home.size() - (home.endsWith(u"//"_qs) ? 2 : 1));
        // The folder appears twice, once with a path after it and once bare at the end of the
        // text, where it must become "~" alone.
        f->model->setRuntimeError(QStringLiteral("git failed in ") + folder + QStringLiteral("/proj and ") + folder);
        EXPECT_EQ(d->diagnosticsFileBodies(false, {}).value(QStringLiteral("errors.txt")).toStdString(),
                  "git failed in ~/proj and ~");
    }
}

// A HOME of "/" (a service account's) is no home to hide: collapsed, it
// would turn every slash of the bundle into "~". Without HOME the account's
// home is the one that collapses.
TEST_F(DiagnosticsBundleTest, ARootHomeLeavesPathsWholeAndNoHomeCollapsesTheAccounts)
{
    // The entry lies in storage the C library may overwrite on a later call, so the folder is
    // copied into a QString before anything else runs.
    const passwd *pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const QString account = QFile::decodeName(pw->pw_dir);
    // If the account's own home were "/", the unset case below could not show a collapse.
    ASSERT_NE(account, u"/"_qs);
    // The /usr/lib/x part belongs to no home. It must stay whole in both cases, where collapsing
    // "/" would have given "~usr~lib~x".
    const QString error = u"git failed in /usr/lib/x and "_qs + account + u"/proj"_qs;
    struct Case
    {
        const char *name;
        std::optional<QByteArray> home;
        QString expected;
    };
    // With "/" the message comes back unchanged; with HOME unset, the account's folder becomes "~"
    // and the rest stays.
    for (const Case &c : { Case{ "root", QByteArray("/"), error },
                           Case{ "unset", std::nullopt, u"git failed in /usr/lib/x and ~/proj"_qs } }) {
        withHome(c.home);
        f->model->setRuntimeError(error);
        EXPECT_EQ(d->diagnosticsFileBodies(false, {}).value(QStringLiteral("errors.txt")), c.expected) << c.name;
    }
}

// Pins the lower edge of redaction: ab" with three characters stays in the text, while k"y/ with
// four is replaced in the test of the escaped spellings.
TEST_F(DiagnosticsBundleTest, ShortValuesAndAnEmptyHomeAreLeftAlone)
{
    // This overload always passes a filled optional, so HOME is set but empty, which is not the
    // same as the unset case above.
    withHome(QString());
    // An empty string is found at every position of a text, so an empty home must be skipped or
    // "~" would turn up between the characters.
    EXPECT_EQ(ModelDiagnostics::scrubDiagnostics(u"/a/b"_qs, false, {}), u"/a/b"_qs);
    // Three characters are too short to tell apart from ordinary text.
    EXPECT_EQ(ModelDiagnostics::scrubDiagnostics(u"x ab\" y"_qs, true, { { u"s"_qs, u"ab\""_qs } }), u"x ab\" y"_qs);
}

TEST_F(DiagnosticsBundleTest, ContextCarriesCountsFlagsAndProvenance)
{
    // The version and the build values are fields of the diagnostics object, so the test can fix
    // them and compare exact text.
    d->appVersion = QStringLiteral("9.9 (77)");
    d->buildInfo = { { QStringLiteral("CRVSourceRevision"), QStringLiteral("abc123") } };
    f->model->setAttentionLedger(diagLedgerWith(QStringLiteral("t")));
    f->model->setRuntimeConnected(true);
    const Json context = Json::parse(d->diagnosticsContext(false, {}).toStdString());
    EXPECT_EQ(context["app"], "9.9 (77)");
    EXPECT_EQ(context["sourceRevision"], "abc123");
    EXPECT_EQ(context["counts"]["attention"], 1);
    EXPECT_EQ(context["counts"]["projects"], 0);
    EXPECT_EQ(context["flags"]["runtimeConnected"], true);
    EXPECT_EQ(context["storeSchemas"]["checkpoints"], 1);
    // No version line has been set on this model, and that reads as "unchecked", not as an empty
    // string.
    EXPECT_EQ(context["cli"]["version"], "unchecked");
    // Only the presence of these keys is pinned; their values may differ from one run to the next.
    for (const char *key : { "resolvedVersion", "schemaFingerprint", "schemaCompatibility", "testedSchemaFingerprint",
                             "testedAgainstCLI", "path" })
        EXPECT_TRUE(context["cli"].contains(key)) << key;
    // A missing key and a key with an empty value give the same word, so the revision is not left
    // blank in either case.
    EXPECT_EQ(ModelDiagnostics::sourceRevision({}), u"unstamped"_qs);
    EXPECT_EQ(ModelDiagnostics::sourceRevision({ { QStringLiteral("CRVSourceRevision"), QString() } }), u"unstamped"_qs);
}

// The order of the errors is fixed by their kind and does not follow the order in which they were
// set.
TEST_F(DiagnosticsBundleTest, ErrorsAreJoinedInOrderAndBlankOnesSkipped)
{
    // Builds the bodies anew on each call, so each check sees the model as it is at that moment.
    const auto errors = [&] { return d->diagnosticsFileBodies(false, {}).value(QStringLiteral("errors.txt")); };
    EXPECT_EQ(errors(), u"(no current errors)"_qs);
    // The live turn error is set first but must come out second. The empty changes error must add
    // neither a blank part nor a second separator.
    f->model->setLiveTurnError(QStringLiteral("second"));
    f->model->setChangesError(QString());
    f->model->setRuntimeError(QStringLiteral("first"));
    EXPECT_EQ(errors(), u"first\n---\nsecond"_qs);
}

// The inventory describes the store's files by name, size and schema version and must not carry
// their contents.
TEST_F(DiagnosticsBundleTest, InventoryListsJsonFilesByNameWithTheirSchemaVersion)
{
    // The value "never" marks contents; the last check on this inventory looks for it in the whole
    // text.
    writeFile(f->dir.file(QStringLiteral("zeta.json")), "{\"schemaVersion\": 1, \"secret\": \"never\"}");
    // This file is no JSON at all, and the hidden one is JSON but an array, so it has no version
    // to read. Both must be listed as "unreadable" and neither may make the inventory fail.
    writeFile(f->dir.file(QStringLiteral("alpha.json")), "not json");
    writeFile(f->dir.file(QStringLiteral(".hidden.json")), "[1]");
    writeFile(f->dir.file(QStringLiteral("notes.txt")), "{\"schemaVersion\": 1}");
    const Json inventory = Json::parse(d->diagnosticsInventory().toStdString());
    ASSERT_TRUE(inventory.is_array());
    std::vector<std::string> files;
    for (const auto &entry : inventory)
        files.push_back(entry["file"]);
    // The fixture's own stores may have written files; ours keep plain string order.
    std::vector<std::string> ours;
    for (const auto &name : files)
        if (name == ".hidden.json" || name == "alpha.json" || name == "zeta.json")
            ours.push_back(name);
    // The dot sorts before the letters in plain string order, so the hidden file comes first.
    EXPECT_EQ(ours, (std::vector<std::string>{ ".hidden.json", "alpha.json", "zeta.json" }));
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
    for (const auto &entry : inventory) {
        if (entry["file"] == "zeta.json") {
            EXPECT_EQ(entry["schemaVersion"], 1);
            EXPECT_EQ(entry["bytes"], QFileInfo(f->dir.file(QStringLiteral("zeta.json"))).size());
        } else if (entry["file"] == "alpha.json" || entry["file"] == ".hidden.json") {
            EXPECT_EQ(entry["schemaVersion"], "unreadable");
        }
    }
    EXPECT_FALSE(d->diagnosticsInventory().contains(QStringLiteral("never")));

    // Without a store directory the inventory is an empty array, still valid JSON, and not an
    // error.
    f->model->setStoreDirectory(std::nullopt);
    EXPECT_EQ(Json::parse(d->diagnosticsInventory().toStdString()), Json::array());
}

TEST_F(DiagnosticsBundleTest, ReadmeIsFixedAndPreviewShowsMissingFiles)
{
    const auto plain = d->diagnosticsFileBodies(false, {});
    // The secret's value is a word the README itself contains, so equal texts show that the README
    // is not put through redaction.
    const auto redacted = d->diagnosticsFileBodies(true, { { QStringLiteral("x"), QStringLiteral("Corvel") } });
    const QString readme = plain.value(QStringLiteral("README.txt"));
    EXPECT_EQ(readme, redacted.value(QStringLiteral("README.txt")));
    // Splitting counts an empty piece after a final line break. As the text must not end with one,
    // 19 pieces mean 19 lines.
    EXPECT_EQ(readme.split(QLatin1Char('\n')).size(), 19);
    EXPECT_TRUE(readme.contains(QString::fromLatin1(Log::subsystem)));
    EXPECT_TRUE(readme.startsWith(u"Corvel diagnostics bundle.\n"_qs));
    EXPECT_FALSE(readme.endsWith(QLatin1Char('\n')));

    // Works on a copy, so the full set stays as it was.
    ModelDiagnostics::Bodies partial = plain;
    partial.remove(QStringLiteral("errors.txt"));
    // The list at the top still names errors.txt, since it gives the fixed set of files; the
    // missing body shows only in that file's own section.
    const QString preview = ModelDiagnostics::diagnosticsPreview(partial, true);
    EXPECT_TRUE(preview.startsWith(u"Files in this bundle (contents redacted: true):\n- context.json\n- attention.json\n"
                                   "- errors.txt\n- store-inventory.json\n- README.txt\n\n=== context.json ===\n"_qs));
    EXPECT_TRUE(preview.contains(u"\n=== errors.txt ===\n(missing)\n\n=== store-inventory.json ===\n"_qs));
    // The README comes last, with nothing after it.
    EXPECT_TRUE(preview.endsWith(readme));
}

// Saved credentials have to be readable only if they are to be redacted; a bundle without
// redaction must still work with a locked keyring.
TEST_F(DiagnosticsBundleTest, ReviewBodiesNeedReadableCredentialsOnlyWhenRedacting)
{
    f->model->secretStore()->setValue(QStringLiteral("savedValue77"), QStringLiteral("saved"));
    f->model->setRuntimeError(QStringLiteral("saw savedValue77"));
    const auto bodies = wait(d->diagnosticsFileBodiesForReview(true));
    EXPECT_EQ(bodies.value(QStringLiteral("errors.txt")), u"saw secret://saved"_qs);

    f->model->setSecretStore(std::make_shared<DiagLockedStore>());
    try {
        // A result here would mean a bundle that claims redaction without knowing all the secrets.
        // An exception of another type is not caught below and fails the test as well.
        wait(d->diagnosticsFileBodiesForReview(true));
        ADD_FAILURE() << "a locked keyring must refuse a redacted bundle";
    } catch (const DiagnosticsRedactionError &e) {
        EXPECT_EQ(e.description(), u"Could not read all saved credentials for redaction. Unlock the keyring and try "
                                   "again; no bundle was created."_qs);
    }
    // The locked store is still in place; with redaction off the bodies arrive all the same, with
    // the value left in.
    EXPECT_EQ(wait(d->diagnosticsFileBodiesForReview(false)).value(QStringLiteral("errors.txt")),
              u"saw savedValue77"_qs);
}

// The folder is private while it exists and is gone after every save,
// whether the archive was made or not.
TEST_F(DiagnosticsBundleTest, BundleFolderIsPrivateAndRemovedOnEveryPath)
{
    // The bundles are made in a base of this test's own: other tests running
    // beside it make and remove bundles in the shared one, and the last check
    // counts what the base holds.
    TempDir parent;
    PrivateTemp::setParentForTesting(parent.path());
    // Declared after the temporary folder, so it runs first and the base no longer points there
    // when the folder is removed. It also runs when an ASSERT leaves the test early.
    const auto restoreBase = qScopeGuard([] { PrivateTemp::setParentForTesting(QString()); });
    f->model->setRuntimeError(QStringLiteral("an error"));
    const auto bodies = d->diagnosticsFileBodies(true, {});

    // Two bundles from the same bodies must get folders of their own; the first is used for the
    // save that works and the second for the one that fails.
    const QString first = d->buildDiagnosticsBundle(bodies);
    const QString second = d->buildDiagnosticsBundle(bodies);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.startsWith(PrivateTemp::base() + QStringLiteral("/corvel-diagnostics-")));
    EXPECT_EQ(diagMode(first), 0700);
    for (const QString &name : ModelDiagnostics::diagnosticsFiles())
        EXPECT_EQ(diagMode(first + QLatin1Char('/') + name), 0600) << name.toStdString();

    // Success: the archive holds exactly the reviewed files, byte for byte.
    const QString archive = scratch.file(QStringLiteral("out/corvel-diagnostics.tgz"));
    QDir().mkpath(scratch.file(QStringLiteral("out")));
    // Under 022 a file created with the usual 0666 would end up as 0644, so 0600 has to come from
    // the archiving itself. The mask belongs to the whole process and is put back right after the
    // save.
    const mode_t userMask = ::umask(022);
    // The result is the archive's file name without its folder.
    EXPECT_EQ(wait(d->archiveDiagnostics(first, archive, 60)), u"corvel-diagnostics.tgz"_qs);
    ::umask(userMask);
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_EQ(diagMode(archive), 0600) << "a common umask must not open the archive to others";
    const QString unpacked = scratch.file(QStringLiteral("unpacked"));
    QDir().mkpath(unpacked);
    ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/bin/tar"), { QStringLiteral("-xzf"), archive, QStringLiteral("-C"), unpacked }), 0);
    QStringList found;
    // Hidden files and subfolders are included, so a stray entry would be found too. The paths are
    // relative to the unpacked folder, so files packed under a folder of their own would not match
    // the bare names.
    QDirIterator it(unpacked, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(unpacked).relativeFilePath(it.next());
    // The iterator promises no order, and the list of files is in display order, so both are
    // sorted before they are compared.
    found.sort();
    QStringList expected = ModelDiagnostics::diagnosticsFiles();
    expected.sort();
    EXPECT_EQ(found, expected);
    for (const QString &name : ModelDiagnostics::diagnosticsFiles())
        EXPECT_EQ(QString::fromUtf8(readFile(unpacked + QLatin1Char('/') + name)), bodies.value(name)) << name.toStdString();

    // Failure: tar cannot write there; its reason comes back and the folder still goes.
    try {
        // The folder missing/dir was never created, so the archive can't be written there.
        wait(d->archiveDiagnostics(second, scratch.file(QStringLiteral("missing/dir/x.tgz")), 60));
        ADD_FAILURE() << "an unwritable destination must fail";
    } catch (const std::exception &e) {
        // Only checks that there is a reason; its wording is not fixed here.
        EXPECT_FALSE(QString::fromUtf8(e.what()).isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(second));

    // A write that fails part-way leaves no half-written folder behind.
    ModelDiagnostics::Bodies broken = bodies;
    // An entry with no file name must make the build throw, which gives the failure during
    // writing.
    broken.insert(QString(), QStringLiteral("no name"));
    // Taken just before the failing build and compared by name afterwards, so a folder left behind
    // would show as an extra entry.
    const QStringList before = QDir(PrivateTemp::base()).entryList({ QStringLiteral("corvel-diagnostics-*") }, QDir::Dirs);
    EXPECT_ANY_THROW(d->buildDiagnosticsBundle(broken));
    EXPECT_EQ(QDir(PrivateTemp::base()).entryList({ QStringLiteral("corvel-diagnostics-*") }, QDir::Dirs), before);
}

// The archive takes the destination's place only once tar has written it
// whole: a failed save leaves a bundle saved there earlier as it was, and
// no half-written file beside it.
TEST_F(DiagnosticsBundleTest, AFailedArchiveLeavesAnEarlierBundleAtTheDestination)
{
    TempDir parent;
    PrivateTemp::setParentForTesting(parent.path());
    const auto restoreBase = qScopeGuard([] { PrivateTemp::setParentForTesting(QString()); });
    const auto bodies = d->diagnosticsFileBodies(true, {});
    // Kept apart from the base of the bundle folders, so the listings below show only what the
    // save itself puts beside the archive.
    TempDir out;
    const QString archive = out.file(QStringLiteral("corvel-diagnostics.tgz"));
    writeFile(archive, "the bundle saved last week");

    // This program exits with a failure and writes nothing, so the save fails at the archiving
    // step after the bundle folder has been built.
    d->tarExecutable = QStringLiteral("/bin/false");
    EXPECT_ANY_THROW(wait(d->archiveDiagnostics(d->buildDiagnosticsBundle(bodies), archive, 60)));
    EXPECT_EQ(readFile(archive), QByteArray("the bundle saved last week"));
    // Hidden files are listed as well, so a partial file under a dotted name would be noticed.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{ QStringLiteral("corvel-diagnostics.tgz") });

    d->tarExecutable = QStringLiteral("/usr/bin/tar");
    // The same destination again, now with a working tar: the earlier file must be replaced, and
    // the mode must be 0600 although a file was already there.
    EXPECT_EQ(wait(d->archiveDiagnostics(d->buildDiagnosticsBundle(bodies), archive, 60)), u"corvel-diagnostics.tgz"_qs);
    EXPECT_EQ(diagMode(archive), 0600);
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{ QStringLiteral("corvel-diagnostics.tgz") });
    const QString unpacked = scratch.file(QStringLiteral("unpacked"));
    QDir().mkpath(unpacked);
    ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/bin/tar"), { QStringLiteral("-xzf"), archive, QStringLiteral("-C"), unpacked }), 0);
    // Reading one file back shows that the destination now holds the new archive and not the old
    // text.
    EXPECT_EQ(QString::fromUtf8(readFile(unpacked + QStringLiteral("/errors.txt"))), bodies.value(QStringLiteral("errors.txt")));
}
