#pragma once

#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"
#include "core/secrets/SecretStore.h"
#include "core/util/Clock.h"
#include "model/CorvelModel.h"
#include "model/secrets/SecretRedactionSource.h"
#include "support/HeldDoor.h"
#include "support/TaskWaiting.h"
#include "support/TestSupport.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvel::test {

// Waits for an actor's answer while the main thread's events keep running.
template<typename T>
T awaitFuture(QFuture<T> future)
{
    return QCoro::waitFor([](QFuture<T> f) -> QCoro::Task<T> { co_return co_await f; }(std::move(future)));
}

// Saved secrets as a test sets them, read and held; none while "locked".
class FakeSavedSecrets : public SecretRedactionSource
{
public:
    FakeSavedSecrets() = default;
    explicit FakeSavedSecrets(QList<NamedSecret> initial) : pairs(std::move(initial)) { }

    QCoro::Task<std::optional<SecretRedactionSnapshot>> redactionSnapshotWithEpoch() override
    {
        ++reads;
        if (lockAfterReads >= 0 && reads > lockAfterReads)
            locked = true;
        if (locked)
            co_return std::nullopt;
        co_return SecretRedactionSnapshot{ pairs, 1 };
    }
    std::optional<QString> redactFromAvailableSnapshot(const QString &text) override { return text; }
    std::optional<SecretRedactionSnapshot> heldSnapshotWithEpoch() const override
    {
        if (locked)
            return std::nullopt;
        return SecretRedactionSnapshot{ pairs, 1 };
    }

    QList<NamedSecret> pairs;
    bool locked = false;
    // Locks once this many snapshots were read; negative: never.
    int lockAfterReads = -1;
    int reads = 0;
};

// A keyring whose calls can be held at a door, as a keyring prompt left
// unanswered holds them; a subclass passes each call through gate().
class HeldSecretStore : public SecretStore, public HeldDoor
{
};

// A keyring in memory that can be locked, slowed down or held.
class ControlledStore final : public HeldSecretStore
{
public:
    explicit ControlledStore(QMap<QString, QString> values = {}) : m_store(std::move(values)) { }

    std::atomic<bool> locked{ false };
    std::atomic<int> delayMs{ 0 };
    std::atomic<int> namesCalls{ 0 };
    std::atomic<int> valueCalls{ 0 };

    // Change items behind the model's back.
    void drop(const QString &name) { m_store.remove(name); }
    void put(const QString &name, const QString &value) { m_store.setValue(value, name); }

    // Reads take their answer first and then wait, so a held read returns
    // what the keyring held when it started.
    QStringList names() override
    {
        ++namesCalls;
        QStringList names = m_store.names();
        pass();
        return names;
    }
    QString value(const QString &name) override
    {
        ++valueCalls;
        pass();
        return m_store.value(name);
    }
    void setValue(const QString &value, const QString &name) override
    {
        pass();
        m_store.setValue(value, name);
    }
    void remove(const QString &name) override
    {
        pass();
        m_store.remove(name);
    }

private:
    void pass()
    {
        gate();
        if (delayMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(int(delayMs)));
        if (locked)
            throw SecretStoreError::storageFailure(QStringLiteral("read (-25308)"));
    }

    EphemeralSecretStore m_store;
};

// A model on an in-memory preference domain and a manual clock.
struct ModelFixture
{
    // Where the chat history is written: on its queue, as the application
    // opens it, or on the caller's thread, as the temporary history it falls
    // back to is, so that a failed save reaches the change that asked for it.
    enum class HistoryWrites { OnQueue, OnCaller };

    // hostShutdownPhaseSeconds: each step of an agent host's shutdown, when
    // a test's host will not end by itself and the usual wait is not the point.
    // notifications: where the model shows the desktop its notifications;
    // none, as for every model but the application's.
    explicit ModelFixture(std::unique_ptr<PreferenceStore> prefsIn = std::make_unique<PreferenceStore>(QString()),
                          HistoryWrites writes = HistoryWrites::OnQueue,
                          std::optional<double> hostShutdownPhaseSeconds = std::nullopt,
                          UserNotificationCenter *notifications = nullptr)
        : prefs(std::move(prefsIn))
        , model(std::make_unique<CorvelModel>(storesIn(dir.path(), clock, writes),
                                              withNotifications(inMemoryEnvironment(prefs.get(), clock, hostShutdownPhaseSeconds),
                                                                notifications)))
        , conversations(model->conversationStore())
    {
    }

    // A model whose premium key access is its own, on the fixture's clock:
    // the application's access is shared by every model of the process and
    // keeps each keyring's reads and changes across tests.
    struct OwnPremiumKeyAccess
    {
    };
    explicit ModelFixture(OwnPremiumKeyAccess)
        : premiumKeyIO(std::make_unique<PremiumVoiceKeyIO>(clock))
        , prefs(std::make_unique<PreferenceStore>(QString()))
        , model(std::make_unique<CorvelModel>(storesIn(dir.path(), clock),
                                              withKeyAccess(inMemoryEnvironment(prefs.get(), clock), *premiumKeyIO)))
        , conversations(model->conversationStore())
    {
    }

    ~ModelFixture()
    {
        releaseModel();
        // The store the fixture began with, where the test let its model go.
        if (const std::shared_ptr<ConversationStore> store = conversations.lock())
            store->waitForWriteQueue();
    }

    // Lets the model go. A debounced save may still be queued then: it lands
    // before the folder and the clock are gone, so no write races the
    // folder's removal and no failed write schedules its retry on a dead
    // clock. A queued save holds its store, so a store already gone has
    // nothing queued.
    void releaseModel()
    {
        const std::shared_ptr<ConversationStore> store = model ? model->conversationStore() : nullptr;
        model.reset();
        if (store)
            store->waitForWriteQueue();
    }

    // Keyrings in memory: the test bus has no Secret Service, and a model
    // whose keyring cannot be read withholds every redacted text.
    static CorvelModelEnvironment inMemoryEnvironment(PreferenceStore *preferences, Clock &clock,
                                                      std::optional<double> hostShutdownPhaseSeconds = std::nullopt)
    {
        return CorvelModelEnvironment{ preferences,
                                       &clock,
                                       std::make_shared<EphemeralSecretStore>(),
                                       std::make_shared<EphemeralSecretStore>(),
                                       std::make_shared<EphemeralSecretStore>(),
                                       hostShutdownPhaseSeconds };
    }

    static CorvelModelEnvironment withNotifications(CorvelModelEnvironment environment, UserNotificationCenter *center)
    {
        environment.notifications = center;
        return environment;
    }

    static CorvelModelEnvironment withKeyAccess(CorvelModelEnvironment environment, PremiumVoiceKeyIO &keyIO)
    {
        environment.premiumVoiceKeyIO = &keyIO;
        return environment;
    }

    static CorvelModelStores storesIn(const QString &folder, Clock &clock, HistoryWrites writes = HistoryWrites::OnQueue)
    {
        CorvelModelStores stores = CorvelModelStores::forDirectory(folder);
        stores.conversationStore = ConversationStore::open(
                folder, ConversationStore::Options{ &clock, std::nullopt, writes == HistoryWrites::OnQueue });
        return stores;
    }

    TempDir dir;
    ManualClock clock;
    std::unique_ptr<PremiumVoiceKeyIO> premiumKeyIO;
    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<CorvelModel> model;
    std::weak_ptr<ConversationStore> conversations;
};

// Records every announcement of a model's registrar, in order, as
// "will:<field>" and "did:<field>". The model may outlive the log (its
// background work still announces changes), so the log's own context object
// ends both connections when the log goes.
// A zsh that reads none of the user's start-up files, for the length of a
// scope. Declared before whatever starts shells (a fixture's first base or
// member), so that the variable is set before any thread reads it and
// restored after they all stopped.
struct NoUserZshFiles
{
    TempDir folder;
    ScopedEnv zdotdir{ "ZDOTDIR", folder.path().toUtf8() };
};

class ChangeLog
{
public:
    explicit ChangeLog(const CorvelModel &model)
    {
        QObject::connect(&model.registrar(), &ObservationRegistrar::fieldWillChange, &m_context, [this](int key) {
            events.push_back("will:" + std::string(CorvelModel::fieldName(CorvelModel::Field(key))));
        });
        QObject::connect(&model.registrar(), &ObservationRegistrar::fieldDidChange, &m_context, [this](int key) {
            events.push_back("did:" + std::string(CorvelModel::fieldName(CorvelModel::Field(key))));
        });
    }
    ChangeLog(const ChangeLog &) = delete;
    ChangeLog &operator=(const ChangeLog &) = delete;

    int didCount(const std::string &field) const
    {
        int n = 0;
        for (const auto &e : events)
            n += e == "did:" + field;
        return n;
    }
    void clear() { events.clear(); }

    std::vector<std::string> events;

private:
    // Declared last: destroyed first, so no announcement reaches the events
    // once they are going.
    QObject m_context;
};

} // namespace corvel::test
