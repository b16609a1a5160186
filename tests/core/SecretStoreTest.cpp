/*
 * Exercises the secret stores at three levels: KeychainSecretStore over an in-memory backend that
 * can be told to fail, the memory-only EphemeralSecretStore, and KeychainSecretStore over the real
 * Secret Service on D-Bus. The fake logs each backend call before answering it, so a test can
 * check which calls were made and in what order, as well as the result. Failures are compared as
 * whole SecretStoreError values caught by errorOf. The Secret Service tests skip themselves when
 * no keyring can be reached, and each gives its stores a fresh service name, because the exact
 * name lists they expect would break on items left by others. Tests that start, lock or stop the
 * keyring daemon first move to a private bus.
 */
#include "core/secrets/SecretServiceBackend.h"
#include "core/secrets/SecretStore.h"
#include "core/util/PrivateTemp.h"

#include "support/KeyringItemsByHand.h"
#include "support/TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QThread>
#include <QtCore/QUuid>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVirtualObject>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

using namespace corvel;

namespace {

// Two keyring places in memory, with the answers a test wants to force.
class FakeKeychain final : public KeychainBackend
{
public:
    using Key = std::pair<bool, QString>; // (protected place, account)
    // The service name is not part of the key, so one fake stands for the items of a single store.
    // The same account may exist once in each place, which is what the migration tests build on.
    QMap<Key, QByteArray> items;
    // The answer to the probe delete. The default is what deleting an absent item gives, and the
    // store then picks the protected place; missingEntitlement sends it to the older one.
    qint32 probeStatus = itemNotFound;
    // A forced status is returned after the call is logged and before items is touched, so a
    // forced failure leaves the stored data unchanged. A key without "@legacy" affects the
    // protected place only.
    QMap<QString, qint32> forced; // "update"/"add"/"delete"/"list"/"read" + optional "@legacy"
    QStringList calls;
    QString lastAddKeys;

    CopyResult copyMatching(const QVariantMap &query) override
    {
        // A query without this key gives an invalid QVariant, which reads as false, so it counts
        // as a call to the older place.
        const bool prot = query.value(kUseDataProtection).toBool();
        // One entry point serves two operations: a query asking for data reads a single account,
        // and one that does not lists the accounts of a place.
        const bool wantsData = query.value(kReturnData).toBool();
        const QString op = QString::fromLatin1(wantsData ? "read" : "list") + (prot ? "" : "@legacy");
        calls << op;
        if (forced.contains(op))
            return { forced.value(op), {} };
        if (wantsData) {
            const Key key{ prot, query.value(kAccount).toString() };
            if (!items.contains(key))
                return { itemNotFound, {} };
            return { success, items.value(key) };
        }
        // Entries carry the account name only, so a caller that wants a value has to make a
        // separate read, which then shows up in calls.
        QVariantList entries;
        for (auto it = items.begin(); it != items.end(); ++it)
            if (it.key().first == prot)
                entries.append(QVariantMap{ { kAccount, it.key().second } });
        // No match is reported as a status, not as success with an empty list, so the store must
        // itself turn itemNotFound into "no names".
        if (entries.isEmpty())
            return { itemNotFound, {} };
        return { success, entries };
    }
    qint32 add(const QVariantMap &attributes) override
    {
        const bool prot = attributes.value(kUseDataProtection).toBool();
        const QString op = QString::fromLatin1("add") + (prot ? "" : "@legacy");
        calls << op;
        // Only the attribute names are kept. They are recorded before the forced check, so even a
        // refused add shows what it was given.
        QStringList keys = attributes.keys();
        keys.sort();
        lastAddKeys = keys.join(u',');
        if (forced.contains(op))
            return forced.value(op);
        // There is no duplicate status here: adding an account that already exists in that place
        // replaces its value.
        items.insert({ prot, attributes.value(kAccount).toString() }, attributes.value(kValueData).toByteArray());
        return success;
    }
    qint32 update(const QVariantMap &query, const QVariantMap &attributes) override
    {
        const bool prot = query.value(kUseDataProtection).toBool();
        const QString op = QString::fromLatin1("update") + (prot ? "" : "@legacy");
        calls << op;
        if (forced.contains(op))
            return forced.value(op);
        const Key key{ prot, query.value(kAccount).toString() };
        if (!items.contains(key))
            return itemNotFound;
        // Unlike add, this is reached only for an existing item, so an update never creates one.
        items.insert(key, attributes.value(kValueData).toByteArray());
        return success;
    }
    qint32 remove(const QVariantMap &query) override
    {
        const bool prot = query.value(kUseDataProtection).toBool();
        const QString account = query.value(kAccount).toString();
        // The probe is recognised by its account name and logged without a place. It never touches
        // items and is not affected by a forced "delete".
        if (account == KeychainSecretStore::probeAccount) {
            calls << QStringLiteral("probe");
            return probeStatus;
        }
        const QString op = QString::fromLatin1("delete") + (prot ? "" : "@legacy");
        calls << op;
        if (forced.contains(op))
            return forced.value(op);
        // QMap::remove returns how many entries went, so 0 for an absent account becomes
        // itemNotFound.
        return items.remove({ prot, account }) ? success : itemNotFound;
    }
};

// The backend is shared with the store, so a test can seed items, force answers and read the log
// after the store has been built. The member order matters: keychain has to be initialised before
// store, which takes it as an argument.
struct StoreFixture
{
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    KeychainSecretStore store{ QStringLiteral("dev.corvel.Corvel.test"), keychain };
};

// Runs f and hands back the SecretStoreError it threw, or nullopt if it threw nothing. Since
// nullopt never equals an error, EXPECT_EQ against an expected error also fails when the call
// succeeds. Exceptions of another type are not caught and fail the test.
template<typename F>
std::optional<SecretStoreError> errorOf(F &&f)
{
    try {
        f();
    } catch (const SecretStoreError &e) {
        return e;
    }
    return std::nullopt;
}

} // namespace

TEST(SecretStoreErrors, DescribeWithoutValues)
{
    EXPECT_EQ(SecretStoreError::invalidName("Bad").description(), QString::fromUtf16(u"invalid secret name \u201cBad\u201d"));
    EXPECT_EQ(SecretStoreError::unknownSecret("x").description(), "unknown secret secret://x");
    EXPECT_EQ(SecretStoreError::emptyValue("x").description(), "empty value for secret://x");
    EXPECT_EQ(SecretStoreError::storageFailure("list (-36)").description(), "secret storage failed (list (-36))");
}

TEST(KeychainSecretStore, NameAndValueRulesComeBeforeAnyKeychainCall)
{
    StoreFixture f;
    EXPECT_EQ(errorOf([&] { f.store.setValue("v", "Upper"); }), SecretStoreError::invalidName("Upper"));
    EXPECT_EQ(errorOf([&] { f.store.setValue("", "ok"); }), SecretStoreError::emptyValue("ok"));
    // Both the value and the name are wrong here; the name error is the one reported, so the name
    // is checked first.
    EXPECT_EQ(errorOf([&] { f.store.setValue("", "Bad"); }), SecretStoreError::invalidName("Bad"));
    EXPECT_EQ(errorOf([&] { f.store.value("Bad"); }), SecretStoreError::invalidName("Bad"));
    // Not even the probe has run yet. This has to come before the two lookups below, whose valid
    // names do reach the keychain.
    EXPECT_TRUE(f.keychain->calls.isEmpty());
    EXPECT_EQ(errorOf([&] { f.store.value("absent"); }), SecretStoreError::unknownSecret("absent"));
    EXPECT_EQ(errorOf([&] { f.store.remove("absent"); }), SecretStoreError::unknownSecret("absent"));
}

TEST(KeychainSecretStore, NewSecretIsUpdatedThenAddedAndTheOlderCopyDeleted)
{
    StoreFixture f;
    // Seeded in the older place only, so the update in the protected place finds nothing and the
    // store has to add.
    f.keychain->items.insert({ false, "deploy-key" }, "stale");
    f.store.setValue("s3cr3t-value", "deploy-key");
    // The older copy is deleted last, once the add has succeeded, so a failed add would not cost
    // the only copy.
    EXPECT_EQ(f.keychain->calls, QStringList({ "probe", "update", "add", "delete@legacy" }));
    // The whole attribute set is compared, so an attribute dropped or added by the store fails
    // here.
    EXPECT_EQ(f.keychain->lastAddKeys, "accessible,account,class,service,useDataProtectionKeychain,valueData");
    EXPECT_FALSE(f.keychain->items.contains({ false, "deploy-key" }));
    EXPECT_EQ(f.store.value("deploy-key"), "s3cr3t-value");
}

TEST(KeychainSecretStore, ProbeDecidesThePlaceOnceOrAsksAgain)
{
    StoreFixture refused;
    refused.keychain->probeStatus = KeychainBackend::missingEntitlement;
    refused.keychain->items.insert({ false, "old" }, "legacy-value");
    EXPECT_EQ(refused.store.names(), QStringList{ "old" });
    EXPECT_EQ(refused.store.location(), KeychainSecretStore::Location::legacyFileKeychain);
    // Moving an item would mean reading it from the older place first, so a missing "read@legacy"
    // shows that listing did not try to migrate.
    EXPECT_FALSE(refused.keychain->calls.contains("read@legacy")) << "no migration in the older place";

    StoreFixture unsure;
    // This status is neither "not found" nor "missing entitlement", so it settles nothing: the
    // answer is not remembered, and the second location() call probes again.
    unsure.keychain->probeStatus = -1;
    unsure.store.location();
    unsure.store.location();
    EXPECT_EQ(unsure.keychain->calls.count("probe"), 2);
}

TEST(KeychainSecretStore, RefusedProtectedWriteMovesTheStoreToTheOlderPlace)
{
    StoreFixture f;
    // The probe still answers itemNotFound, so the store starts in the protected place and learns
    // only from this write that it may not use it. The forced key has no "@legacy", so the same
    // write goes through in the older place.
    f.keychain->forced.insert("update", KeychainBackend::missingEntitlement);
    f.store.setValue("value-1", "api");
    EXPECT_EQ(f.keychain->items.value({ false, "api" }), "value-1");
    EXPECT_EQ(f.store.location(), KeychainSecretStore::Location::legacyFileKeychain);

    StoreFixture failing;
    // An ordinary failure does not move the store. It is reported with the operation, the name and
    // the status: update finds nothing, add answers -61, giving "add api (-61)".
    failing.keychain->forced.insert("add", -61);
    EXPECT_EQ(errorOf([&] { failing.store.setValue("value-1", "api"); }), SecretStoreError::storageFailure("add api (-61)"));
    // Assigning replaces the whole map, so add is no longer forced and only update fails.
    failing.keychain->forced = { { "update", -61 } };
    EXPECT_EQ(errorOf([&] { failing.store.setValue("value-1", "api"); }), SecretStoreError::storageFailure("update api (-61)"));
}

TEST(KeychainSecretStore, MigrationMovesVerifiedCopiesAndKeepsTheRest)
{
    StoreFixture f;
    f.keychain->items.insert({ false, "moved" }, "legacy-1");
    f.keychain->items.insert({ false, "both" }, "legacy-2");
    f.keychain->items.insert({ true, "both" }, "protected-2");
    f.keychain->items.insert({ true, "fresh" }, "protected-3");
    // Listing is what triggers the migration. "both" exists in two places but is listed once, and
    // the names come back sorted.
    EXPECT_EQ(f.store.names(), QStringList({ "both", "fresh", "moved" }));
    EXPECT_EQ(f.keychain->items.value({ true, "moved" }), "legacy-1");
    // The older copy goes only after the protected one exists; the line above checks that the
    // value arrived.
    EXPECT_FALSE(f.keychain->items.contains({ false, "moved" }));
    EXPECT_EQ(f.keychain->items.value({ true, "both" }), "protected-2") << "the protected copy wins";
    EXPECT_FALSE(f.keychain->items.contains({ false, "both" }));

    // A copy that cannot be written stays in the older place and stays readable.
    StoreFixture stuck;
    stuck.keychain->items.insert({ false, "old" }, "legacy-value");
    // Only the protected add fails, so the older item can still be listed and read but not moved.
    stuck.keychain->forced.insert("add", -61);
    EXPECT_EQ(stuck.store.names(), QStringList{ "old" });
    EXPECT_EQ(stuck.store.value("old"), "legacy-value");
    EXPECT_EQ(stuck.keychain->calls.count("list@legacy"), 2) << "attempted once per store";
}

TEST(KeychainSecretStore, FailuresAreNeverReadAsNotFound)
{
    StoreFixture f;
    f.keychain->items.insert({ true, "locked" }, "value");
    f.keychain->forced.insert("read", KeychainBackend::interactionNotAllowed);
    // The item exists, so a locked keychain must surface as a storage failure; unknownSecret would
    // tell the caller the secret is gone.
    EXPECT_EQ(errorOf([&] { f.store.value("locked"); }), SecretStoreError::storageFailure("read locked (-25308)"));
    // Replacing the map also lifts the forced read failure from the step above.
    f.keychain->forced = { { "list", -36 } };
    EXPECT_EQ(errorOf([&] { f.store.names(); }), SecretStoreError::storageFailure("list (-36)"));
    // Only the older place fails to list now. That is tolerated, while the same status from the
    // protected place above is an error.
    f.keychain->forced = { { "list@legacy", -36 } };
    EXPECT_EQ(f.store.names(), QStringList{ "locked" }) << "the older listing failing counts as empty";
    f.keychain->forced = { { "delete", -61 } };
    EXPECT_EQ(errorOf([&] { f.store.remove("locked"); }), SecretStoreError::storageFailure("delete locked (-61)"));

    StoreFixture bad;
    // These two bytes are not valid UTF-8. The read itself succeeds, which is why the expected
    // message carries status 0: the failure is in turning the bytes into text.
    bad.keychain->items.insert({ true, "bytes" }, QByteArray("\xff\xfe", 2));
    EXPECT_EQ(errorOf([&] { bad.store.value("bytes"); }), SecretStoreError::storageFailure("read bytes (0)"));
}

TEST(KeychainSecretStore, RemovalSearchesBothPlaces)
{
    StoreFixture f;
    f.keychain->items.insert({ false, "only-legacy" }, "v1234");
    f.store.remove("only-legacy");
    // items covers both places, so this also catches a copy left behind in the protected one.
    EXPECT_TRUE(f.keychain->items.isEmpty());
}

TEST(EphemeralSecretStore, HoldsPairsInMemory)
{
    EphemeralSecretStore store({ { "zeta", "1" }, { "alpha", "2" } });
    // The pairs were given in the opposite order, so the sorting is the store's own.
    EXPECT_EQ(store.names(), QStringList({ "alpha", "zeta" }));
    EXPECT_EQ(errorOf([&] { store.remove("absent"); }), SecretStoreError::unknownSecret("absent"));
    EXPECT_EQ(errorOf([&] { store.setValue("x", "Bad"); }), SecretStoreError::invalidName("Bad"));
    store.setValue("3", "beta");
    EXPECT_EQ(store.value("beta"), "3");
}

// --- The real Secret Service ----------------------------------------------------

namespace {

// A new UUID for each call keeps the items of different tests and runs apart even when they share
// one keyring.
QString uniqueService()
{
    return QStringLiteral("dev.corvel.Corvel.test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

TEST(SecretServiceStore, ReadsWhatSecretToolStoredAndWritesWhatItReads)
{
    if (!test::secretServiceRunning())
        GTEST_SKIP() << "no Secret Service on the session bus";
    const QString service = uniqueService();
    // The value reaches the shell as an environment variable and not as script text, so its quotes
    // and "$HOME" are stored literally. printf %s adds no newline, which would otherwise become
    // part of the secret.
    const test::RunResult seeded = test::run(
            { "sh", "-c", "printf %s \"$VALUE\" | secret-tool store --label=seed service \"$SERVICE\" account deploy-key" },
            {}, { { "VALUE", "it's \"quoted\" $HOME" }, { "SERVICE", service } });
    ASSERT_EQ(seeded.status, 0) << seeded.err.toStdString();

    KeychainSecretStore store(service, std::make_shared<SecretServiceBackend>());
    EXPECT_EQ(store.names(), QStringList{ "deploy-key" });
    EXPECT_EQ(store.value("deploy-key"), "it's \"quoted\" $HOME");

    // Replaces the existing item with a non-ASCII value. Reading it back with secret-tool below
    // checks that it was stored as UTF-8 and that other programs find it under the same
    // attributes.
    store.setValue(QString::fromUtf16(u"n\u00e9w-v\u00e4lue"), "deploy-key");
    store.setValue("second-value", "another");
    EXPECT_EQ(store.names(), QStringList({ "another", "deploy-key" }));
    const test::RunResult back = test::run({ "secret-tool", "lookup", "service", service, "account", "deploy-key" });
    EXPECT_EQ(QString::fromUtf8(back.out), QString::fromUtf16(u"n\u00e9w-v\u00e4lue"));

    store.remove("deploy-key");
    EXPECT_EQ(errorOf([&] { store.value("deploy-key"); }), SecretStoreError::unknownSecret("deploy-key"));
    EXPECT_EQ(errorOf([&] { store.remove("deploy-key"); }), SecretStoreError::unknownSecret("deploy-key"));
    EXPECT_EQ(store.names(), QStringList{ "another" });

    // Another service's items are not this store's.
    KeychainSecretStore other(uniqueService(), std::make_shared<SecretServiceBackend>());
    EXPECT_TRUE(other.names().isEmpty());
}

// Items made by hand under the service: two under one name (in different
// collections), one under a name no secret may have, one whose value is no
// text. Every value is read for the listing, and every listed name can go.
TEST(SecretServiceStore, EveryItemMadeByHandIsReadAndEveryListedNameCanBeRemoved)
{
    if (!test::secretServiceRunning())
        GTEST_SKIP() << "no Secret Service on the session bus";
    const QString service = uniqueService();
    // The third field names the collection, with {} leaving it to the default. The "raw" value
    // holds octal escapes for the bytes 0xff 0xfe, which are not valid UTF-8.
    const test::KeyringItemsByHand byHand(service, {
            { "p1", "abcdWXYZ1234", {} },
            { "p1", "abcdQQQQ5678", "session" },
            { "Bad Name", "bad-name-value-9", {} },
            { "raw", "\\377\\376zz-not-utf8", {} },
    });
    ASSERT_TRUE(byHand.seeded());

    KeychainSecretStore store(service, std::make_shared<SecretServiceBackend>());
    EXPECT_EQ(store.names(), QStringList({ "Bad Name", "p1", "raw" }));
    // Two items share this name, so there are two values. They are sorted because the order across
    // collections is not something to rely on.
    QStringList both = store.listedValues("p1");
    both.sort();
    EXPECT_EQ(both, QStringList({ "abcdQQQQ5678", "abcdWXYZ1234" }));
    EXPECT_EQ(store.listedValues("Bad Name"), QStringList{ "bad-name-value-9" });
    // Shown the way output that held those bytes is shown.
    EXPECT_EQ(store.listedValues("raw"), QStringList{ QString::fromUtf8("\xff\xfezz-not-utf8") });
    // Asked for by name, what is no secret is still refused.
    EXPECT_EQ(errorOf([&] { store.value("raw"); }), SecretStoreError::storageFailure("read raw (0)"));
    EXPECT_EQ(errorOf([&] { store.value("Bad Name"); }), SecretStoreError::invalidName("Bad Name"));
    EXPECT_EQ(errorOf([&] { store.remove("Bad Name"); }), SecretStoreError::invalidName("Bad Name"));

    // Unlike remove, which refused this name just above, removeListed accepts a name that the
    // listing showed even if no secret may have it.
    store.removeListed("Bad Name");
    store.removeListed("p1");
    EXPECT_EQ(store.names(), QStringList{ "raw" });
    // Empty output from a search with --all shows that both "p1" items went, including the one in
    // the session collection.
    EXPECT_EQ(test::run({ "secret-tool", "search", "--all", "service", service, "account", "p1" }).out, "");
    EXPECT_EQ(errorOf([&] { store.removeListed("Bad Name"); }), SecretStoreError::unknownSecret("Bad Name"));
}

TEST(SecretServiceOnItsOwnBus, AStoreReachesTheKeyringThatStartedOrRestartedAfterIt)
{
    // It starts and restarts the keyring daemon, on a bus that would not
    // start one on demand: on the shared bus that would fail keyring tests
    // running beside it.
    ASSERT_TRUE(test::usePrivateSessionBus(false));
    const QString service = uniqueService();
    KeychainSecretStore store(service, std::make_shared<SecretServiceBackend>());

    // No keyring on the bus: a failure, never an empty list.
    const std::optional<SecretStoreError> absent = errorOf([&] { store.names(); });
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->kind(), SecretStoreError::Kind::storageFailure);
    EXPECT_TRUE(errorOf([&] { store.setValue("early-value", "deploy-key"); }));

    // On this bus the check also starts the keyring, so it must come after the checks that need
    // the bus without one. The store was built before that and has to find the daemon now.
    if (!test::secretServiceRunning())
        GTEST_SKIP() << "gnome-keyring could not start";
    store.setValue("before-restart", "deploy-key");
    store.setValue("second-value", "second");
    EXPECT_EQ(store.value("deploy-key"), "before-restart");

    // A new daemon takes the bus name over with the same keyring files, as
    // after a restart of the keyring.
    ASSERT_TRUE(test::setSecretServiceLocked(false));
    // The same store object is used across the restart, so it must not depend on anything tied to
    // the daemon that has gone.
    EXPECT_EQ(store.names(), QStringList({ "deploy-key", "second" }));
    EXPECT_EQ(store.value("deploy-key"), "before-restart");
    store.setValue("after-restart", "deploy-key");
    store.remove("second");
    // Asked through secret-tool, so the answer comes from the new daemon and not from anything the
    // store might have kept.
    EXPECT_EQ(test::run({ "secret-tool", "lookup", "service", service, "account", "deploy-key" }).out, "after-restart");
    EXPECT_EQ(test::run({ "secret-tool", "lookup", "service", service, "account", "second" }).out, "");

    // A keyring never unlocked since its daemon started, as after a login
    // that did not unlock it, finds the items but hides their names: the
    // listing fails, never reads as no secrets, and nothing is lost.
    ASSERT_TRUE(test::restartSecretServiceLocked());
    // The same status as interactionNotAllowed in the fake: the keyring is there but cannot be
    // used without the user.
    EXPECT_EQ(errorOf([&] { store.names(); }), SecretStoreError::storageFailure("list (-25308)"));
    EXPECT_EQ(errorOf([&] { store.value("deploy-key"); }), SecretStoreError::storageFailure("read deploy-key (-25308)"));
    ASSERT_TRUE(test::setSecretServiceLocked(false));
    // Once unlocked, the same store works again. "second" is absent because it was removed before
    // the locked restart, not because of it.
    EXPECT_EQ(store.names(), QStringList{ "deploy-key" });
    EXPECT_EQ(store.value("deploy-key"), "after-restart");
}

namespace {

// Plays the desktop's password prompter, which the keyring daemon asks to
// show its unlock prompts: it takes every request and never answers the
// prompt, as a user who has not typed the password yet.
class SilentPrompter final : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Counts every message to the object, whichever method it calls; the test needs to know
        // only that the daemon has asked.
        ++calls;
        // An empty reply accepts the request without completing the prompt, so the daemon goes on
        // waiting for an answer.
        connection.send(message.createReply());
        // True tells QtDBus that the message was handled, so it sends no error reply of its own.
        return true;
    }
    int calls = 0;
};

} // namespace

TEST(SecretServiceOnItsOwnBus, ASaveWaitingOnAnUnlockPromptEndsWhenTheKeyringLeaves)
{
    ASSERT_TRUE(test::usePrivateSessionBus(false));
    if (!test::secretServiceRunning())
        GTEST_SKIP() << "gnome-keyring could not start";
    ASSERT_TRUE(test::setSecretServiceLocked(true));
    // A separate connection made from the address in the environment at this moment, so the
    // prompter sits on the private bus that the test has just switched to.
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                                                        QStringLiteral("corvel-silent-prompter"));
    SilentPrompter prompter;
    // The object is registered before the service name, so whoever sees the name appear also finds
    // the object behind it.
    ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/org/gnome/keyring/Prompter"), &prompter));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.gnome.keyring.SystemPrompter")));

    // A new name has nothing to update, so the store unlocks the keyring
    // to add it, and waits on the prompt.
    struct Outcome
    {
        // Set after error has been written. A reader that sees true may therefore read error,
        // which is not atomic itself.
        std::atomic<bool> done = false;
        std::optional<SecretStoreError> error;
    };
    // Shared with the thread, because a thread that is detached below may still write its outcome
    // after the test has returned.
    auto outcome = std::make_shared<Outcome>();
    // The save blocks until the prompt ends, so it runs on its own thread while this one keeps
    // handling D-Bus events for the prompter.
    std::thread saving([outcome, service = uniqueService()] {
        KeychainSecretStore store(service, std::make_shared<SecretServiceBackend>());
        outcome->error = errorOf([&] { store.setValue("typed-value", "deploy-key"); });
        outcome->done = true;
    });
    // The daemon may be stopped only once the prompt is pending. Stopped earlier, the save could
    // fail for want of a keyring and the waiting case would go untested.
    ASSERT_TRUE(test::spinEventsUntil([&] { return prompter.calls > 0; })) << "the keyring never asked for its password";
    ASSERT_FALSE(outcome->done);

    // The process is looked up as the owner of the bus name, so the signal goes to the daemon
    // serving this private bus.
    const uint daemon = bus.interface()->servicePid(QStringLiteral("org.freedesktop.secrets")).value();
    // kill with pid 0 would signal the whole process group of the test, so 0 must not get through.
    ASSERT_GT(daemon, 0u);
    ASSERT_EQ(::kill(pid_t(daemon), SIGTERM), 0);
    const bool ended = test::spinEventsUntil([&] { return outcome->done.load(); });
    // Joining here would hang with the save, and destroying a joinable std::thread calls
    // std::terminate, so detaching is the way to report the failure.
    if (!ended) {
        // Still waiting: leave it rather than wait with it.
        saving.detach();
        FAIL() << "the save still waits on a keyring that has gone";
    }
    saving.join();
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->kind(), SecretStoreError::Kind::storageFailure);
}

// Each test run's keyring daemon keeps its files in a folder of its bus's own,
// in the private base that every run shares; the daemon ends with its bus.
// The folders of ended buses go, and nothing a daemon may still use.
TEST(SecretServiceHomes, OnlyTheFoldersOfBusesThatEndedAreRemoved)
{
    const QByteArray live = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (live.isEmpty())
        GTEST_SKIP() << "no session bus";
    test::TempDir base;
    // A socket path at which nothing was ever created, so connecting fails because the file is
    // missing.
    const QByteArray ended = "unix:path=" + QFile::encodeName(base.file(QStringLiteral("ended-bus")));
    // An abstract socket name made unique by a UUID, with nobody listening, so a connection is
    // refused. No file is involved, which makes this a different way for a bus to have ended.
    const QByteArray refused = "unix:abstract=corvel-ended-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    struct Case
    {
        const char *folder;
        // nullopt means that no "bus" file is written, while an empty QByteArray writes an empty
        // one. Neither names a bus that could be found to have ended, so both folders stay.
        std::optional<QByteArray> bus;
        bool stays;
    };
    const Case cases[] = {
        { "corvel-test-keyring-ended", ended, false },
        { "corvel-test-keyring-refused", refused, false },
        { "corvel-test-keyring-live", live, true },
        { "corvel-test-keyring-unnamed", std::nullopt, true },
        { "corvel-test-keyring-empty", QByteArray(), true },
        // Not a keyring folder at all.
        { "corvel-chat-ended", ended, true },
    };
    for (const Case &c : cases) {
        // Creating the nested "data" folder creates the case folder too, and means that removal
        // has to deal with a folder that is not empty.
        QDir().mkpath(base.file(QString::fromLatin1(c.folder) + QStringLiteral("/data")));
        if (c.bus)
            test::writeFile(base.file(QString::fromLatin1(c.folder) + QStringLiteral("/bus")), *c.bus);
    }
    // One call sees all the folders together, so the ones to keep are checked beside the ones that
    // go.
    test::removeEndedSecretServiceHomes(base.path());
    for (const Case &c : cases)
        EXPECT_EQ(QFileInfo::exists(base.file(QString::fromLatin1(c.folder))), c.stays) << c.folder;

    // The folder of the daemon this run uses names its bus, for the next
    // runs to tell when it has ended.
    if (!test::secretServiceRunning())
        GTEST_SKIP() << "gnome-keyring could not start";
    // The folder name ends in the hash of the bus address in hexadecimal. This has to match how
    // the test support names the folder, or the file below is not found.
    const QString own = PrivateTemp::base() + QStringLiteral("/corvel-test-keyring-") + QString::number(qHash(live), 16);
    EXPECT_EQ(test::readFile(own + QStringLiteral("/bus")), live);
}
