#include "core/secrets/SecretServiceBackend.h"

#include "core/secrets/SecretOnDemand.h"

#include <QtCore/QLoggingCategory>

#include <mutex>
#include <string>

// libsecret is opened on first use (SecretOnDemand.cpp), and GObject with
// it: the casts to its types stay plain, not checked through GObject.
#define G_DISABLE_CAST_CHECKS
#undef signals
#include <libsecret/secret.h>

namespace corvel {

namespace {

Q_LOGGING_CATEGORY(secretServiceLog, "dev.corvel.Corvel.secrets")

const SecretSchema *corvelSchema()
{
    static const SecretSchema schema = {
        "dev.corvel.Corvel.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SecretSchemaAttributeType(0) },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

struct HashTable
{
    GHashTable *table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    ~HashTable() { g_hash_table_unref(table); }
    void insert(const char *key, const QString &value)
    {
        g_hash_table_insert(table, g_strdup(key), g_strdup(value.toUtf8().constData()));
    }
};

struct ErrorHolder
{
    GError *error = nullptr;
    ~ErrorHolder()
    {
        if (error)
            g_error_free(error);
    }
    // Only the error's domain and code are logged; messages may quote attributes.
    qint32 status(const char *operation) const
    {
        qCWarning(secretServiceLog, "Secret Service %s failed (domain %u, code %d)", operation,
                  error ? unsigned(error->domain) : 0u, error ? error->code : 0);
        if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
            return KeychainBackend::interactionNotAllowed;
        return KeychainBackend::ioFailure;
    }
};

struct ItemList
{
    GList *items = nullptr;
    ~ItemList() { g_list_free_full(items, SecretOnDemand::unrefObject); }
};

bool isProtected(const QVariantMap &query)
{
    return query.value(KeychainBackend::kUseDataProtection).toBool();
}

void fillAttributes(HashTable &attributes, const QVariantMap &query)
{
    attributes.insert("service", query.value(KeychainBackend::kService).toString());
    if (query.contains(KeychainBackend::kAccount))
        attributes.insert("account", query.value(KeychainBackend::kAccount).toString());
}

// A reference to a Secret Service connection, dropped with it.
struct Service
{
    SecretService *service = nullptr;
    // The unique name of the daemon it was opened to; empty when unknown.
    std::string owner;
    ~Service()
    {
        if (service)
            SecretOnDemand::unrefObject(service);
    }
};

// libsecret's shared connection stays bound to the daemon that answered it
// first, and in a process that only makes blocking calls it never learns
// that the daemon went away: once the daemon is restarted, or another
// keyring takes the name over, its calls go to a daemon that has left, or
// carry a session the new one never opened, and the keyring would stay out
// of reach until Corvel was started again. Corvel keeps a connection of its
// own and asks the bus before each call whether the daemon it was opened to
// still holds the name; when another does, or none did, it opens a new one.
//
// nullopt once connected, else the failure's status.
std::optional<qint32> connect(Service &s)
{
    struct Shared
    {
        std::mutex mutex;
        SecretService *service = nullptr;
        std::string owner;
    };
    // Never destroyed: calls still out on other threads at exit use it.
    static auto *const shared = new Shared;
    std::string owner;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->service)
            s.service = static_cast<SecretService *>(SecretOnDemand::refObject(shared->service));
        owner = shared->owner;
    }
    if (s.service) {
        if (!owner.empty() && SecretOnDemand::currentOwner(s.service) == owner) {
            s.owner = owner;
            return std::nullopt;
        }
        SecretOnDemand::unrefObject(s.service);
        s.service = nullptr;
    }
    ErrorHolder error;
    SecretService *opened = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &error.error);
    if (!opened)
        return error.status("connect");
    owner = SecretOnDemand::currentOwner(opened);
    s.owner = owner;
    s.service = static_cast<SecretService *>(SecretOnDemand::refObject(opened));
    {
        std::lock_guard lock(shared->mutex);
        std::swap(shared->service, opened);
        shared->owner = owner;
    }
    if (opened)
        SecretOnDemand::unrefObject(opened);
    return std::nullopt;
}

// A store into a locked keyring waits for its unlock prompt, and libsecret
// waits for the prompt's answer from the daemon that opened it without ever
// noticing that daemon leave (calling the store off then does not end the
// wait either): a keyring that ends or is replaced while its prompt is open
// would hold the save, and the form waiting on it, for good. So the store
// runs on a loop of its own, which asks the bus now and then who holds the
// name and stops waiting once another daemon does, or none.
struct StoreWait
{
    bool done = false;
    bool abandoned = false;
    gboolean stored = FALSE;
    GError *error = nullptr;
    SecretService *service = nullptr;
    std::string owner;
};

void storeFinished(GObject *, GAsyncResult *result, gpointer data)
{
    auto *wait = static_cast<StoreWait *>(data);
    wait->stored = secret_service_store_finish(wait->service, result, &wait->error);
    wait->done = true;
}

gboolean storeOwnerCheck(gpointer data)
{
    auto *wait = static_cast<StoreWait *>(data);
    if (SecretOnDemand::currentOwner(wait->service) != wait->owner)
        wait->abandoned = true;
    return G_SOURCE_CONTINUE;
}

// nullopt once stored, else the failure's status.
std::optional<qint32> storeWatched(const Service &service, HashTable &table, const QByteArray &label, SecretValue *value)
{
    StoreWait wait;
    wait.service = service.service;
    wait.owner = service.owner;
    GMainContext *context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GSource *check = nullptr;
    if (!wait.owner.empty()) {
        check = g_timeout_source_new(250);
        g_source_set_callback(check, storeOwnerCheck, &wait, nullptr);
        g_source_attach(check, context);
    }
    secret_service_store(service.service, corvelSchema(), table.table, SECRET_COLLECTION_DEFAULT, label.constData(), value,
                         nullptr, storeFinished, &wait);
    while (!wait.done && !wait.abandoned)
        g_main_context_iteration(context, TRUE);
    if (check) {
        g_source_destroy(check);
        g_source_unref(check);
    }
    g_main_context_pop_thread_default(context);
    // A store left behind keeps the loop referenced; nothing runs that loop
    // again, so its answer, should one come, never reaches the wait.
    g_main_context_unref(context);
    if (!wait.done) {
        qCWarning(secretServiceLog, "Secret Service store abandoned: the keyring left while it waited");
        return KeychainBackend::ioFailure;
    }
    ErrorHolder error;
    error.error = wait.error;
    if (!wait.stored || wait.error)
        return error.status("store");
    return std::nullopt;
}

// The matching items, locked ones included; nullopt with a status on failure.
std::optional<qint32> search(const Service &service, const QVariantMap &query, int flags, ItemList &found)
{
    HashTable attributes;
    fillAttributes(attributes, query);
    ErrorHolder error;
    found.items = secret_service_search_sync(service.service, corvelSchema(), attributes.table,
                                             SecretSearchFlags(SECRET_SEARCH_ALL | flags), nullptr, &error.error);
    if (error.error)
        return error.status("search");
    return std::nullopt;
}

} // namespace

KeychainBackend::CopyResult SecretServiceBackend::copyMatching(const QVariantMap &query)
{
    if (!isProtected(query))
        return { itemNotFound, {} };
    const bool wantsData = query.value(kReturnData).toBool();
    Service service;
    if (const auto failed = connect(service))
        return { *failed, {} };
    ItemList found;
    if (const auto failed = search(service, query, wantsData ? SECRET_SEARCH_LOAD_SECRETS : 0, found))
        return { *failed, {} };
    if (!found.items)
        return { itemNotFound, {} };

    if (!wantsData) {
        QVariantList entries;
        bool nameless = false;
        for (GList *l = found.items; l; l = l->next) {
            SecretItem *item = SECRET_ITEM(l->data);
            GHashTable *attributes = secret_item_get_attributes(item);
            const char *account = static_cast<const char *>(g_hash_table_lookup(attributes, "account"));
            QVariantMap entry;
            if (account)
                entry.insert(kAccount, QString::fromUtf8(account));
            else if (secret_item_get_locked(item))
                nameless = true;
            entries.append(entry);
            g_hash_table_unref(attributes);
        }
        // A keyring not unlocked since its daemon started matches its items
        // but keeps their attributes sealed: a locked item without its name
        // is a secret that cannot be listed yet, never one that is not there.
        if (nameless)
            return { interactionNotAllowed, {} };
        return { success, entries };
    }

    // Every item of the name, for a caller that must see each of them: one
    // it cannot read fails the whole answer rather than go unmentioned.
    if (query.value(kMatchLimit) == kMatchLimitAll) {
        QVariantList values;
        for (GList *l = found.items; l; l = l->next) {
            SecretItem *item = SECRET_ITEM(l->data);
            if (secret_item_get_locked(item))
                return { interactionNotAllowed, {} };
            SecretValue *secret = secret_item_get_secret(item);
            if (!secret)
                return { ioFailure, {} };
            gsize length = 0;
            const gchar *bytes = secret_value_get(secret, &length);
            values.append(QByteArray(bytes, qsizetype(length)));
            secret_value_unref(secret);
        }
        return { success, values };
    }

    // Prefer an unlocked copy; a locked one is never "not found".
    for (GList *l = found.items; l; l = l->next) {
        SecretItem *item = SECRET_ITEM(l->data);
        if (secret_item_get_locked(item))
            continue;
        SecretValue *secret = secret_item_get_secret(item);
        if (!secret)
            continue;
        gsize length = 0;
        const gchar *bytes = secret_value_get(secret, &length);
        QByteArray data(bytes, qsizetype(length));
        secret_value_unref(secret);
        return { success, data };
    }
    return { interactionNotAllowed, {} };
}

qint32 SecretServiceBackend::add(const QVariantMap &attributes)
{
    if (!isProtected(attributes))
        return ioFailure;
    HashTable table;
    fillAttributes(table, attributes);
    const QByteArray data = attributes.value(kValueData).toByteArray();
    const QByteArray label = (QStringLiteral("Corvel: ") + attributes.value(kAccount).toString()).toUtf8();
    Service service;
    if (const auto failed = connect(service))
        return *failed;
    SecretValue *value = secret_value_new(data.constData(), data.size(), "text/plain");
    const std::optional<qint32> failed = storeWatched(service, table, label, value);
    secret_value_unref(value);
    return failed.value_or(success);
}

qint32 SecretServiceBackend::update(const QVariantMap &query, const QVariantMap &attributes)
{
    if (!isProtected(query))
        return itemNotFound;
    Service service;
    if (const auto failed = connect(service))
        return *failed;
    ItemList found;
    if (const auto failed = search(service, query, 0, found))
        return *failed;
    if (!found.items)
        return itemNotFound;
    const QByteArray data = attributes.value(kValueData).toByteArray();
    for (GList *l = found.items; l; l = l->next) {
        SecretItem *item = SECRET_ITEM(l->data);
        if (secret_item_get_locked(item))
            return interactionNotAllowed;
        SecretValue *value = secret_value_new(data.constData(), data.size(), "text/plain");
        ErrorHolder error;
        const gboolean set = secret_item_set_secret_sync(item, value, nullptr, &error.error);
        secret_value_unref(value);
        if (!set || error.error)
            return error.status("update");
    }
    return success;
}

qint32 SecretServiceBackend::remove(const QVariantMap &query)
{
    if (!isProtected(query))
        return itemNotFound;
    Service service;
    if (const auto failed = connect(service))
        return *failed;
    HashTable table;
    fillAttributes(table, query);
    ErrorHolder error;
    const gboolean removed = secret_service_clear_sync(service.service, corvelSchema(), table.table, nullptr, &error.error);
    if (error.error)
        return error.status("clear");
    // Clearing passes over locked items without a word: one still found
    // here is a secret that stays, never one that is gone.
    ItemList left;
    if (const auto failed = search(service, query, 0, left))
        return *failed;
    if (left.items)
        return interactionNotAllowed;
    return removed ? success : itemNotFound;
}

} // namespace corvel
