#pragma once

#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"
#include "core/secrets/SecretStore.h"
#include "core/util/Clock.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

namespace corvel::test {

// Waits for an actor's answer while the main thread's events keep running.
template<typename T>
T awaitFuture(QFuture<T> future)
{
    return QCoro::waitFor([](QFuture<T> f) -> QCoro::Task<T> { co_return co_await f; }(std::move(future)));
}

// Runs a task to its end while the main thread's events keep running, and
// rethrows its error. The task's error is caught inside a wrapper so that the
// wait itself always sees a normal end.
inline void runTask(QCoro::Task<void> task)
{
    std::exception_ptr error;
    QCoro::waitFor([](QCoro::Task<void> t, std::exception_ptr &e) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            e = std::current_exception();
        }
    }(std::move(task), error));
    if (error)
        std::rethrow_exception(error);
}

// A model on an in-memory preference domain and a manual clock.
struct ModelFixture
{
    explicit ModelFixture(std::unique_ptr<PreferenceStore> prefsIn = std::make_unique<PreferenceStore>(QString()))
        : prefs(std::move(prefsIn))
        , model(std::make_unique<CorvelModel>(storesIn(dir.path(), clock), inMemoryEnvironment(prefs.get(), clock)))
    {
    }

    // A debounced save may still be queued when the model goes: it lands
    // before the folder is removed, so no write races the removal.
    ~ModelFixture()
    {
        if (!model)
            return;
        const std::shared_ptr<ConversationStore> store = model->conversationStore();
        model.reset();
        if (store)
            store->waitForWriteQueue();
    }

    // Keyrings in memory: the test bus has no Secret Service, and a model
    // whose keyring cannot be read withholds every redacted text.
    static CorvelModelEnvironment inMemoryEnvironment(PreferenceStore *preferences, Clock &clock)
    {
        return CorvelModelEnvironment{ preferences, &clock, std::make_shared<EphemeralSecretStore>(),
                                       std::make_shared<EphemeralSecretStore>(), std::make_shared<EphemeralSecretStore>() };
    }

    static CorvelModelStores storesIn(const QString &folder, Clock &clock)
    {
        CorvelModelStores stores = CorvelModelStores::forDirectory(folder);
        stores.conversationStore = ConversationStore::open(folder, ConversationStore::Options{ &clock, std::nullopt });
        return stores;
    }

    TempDir dir;
    ManualClock clock;
    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<CorvelModel> model;
};

// Records every announcement of a model's registrar, in order, as
// "will:<field>" and "did:<field>". The model may outlive the log (its
// background work still announces changes), so the log's own context object
// ends both connections when the log goes.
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
