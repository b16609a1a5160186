// libsecret, opened the first time a secret is stored, looked for or
// removed. Linked into the executable, it and the libraries under it (GIO,
// GObject, and through them the mount, SELinux and block-device libraries)
// were loaded, relocated and initialised at every start of the window,
// which looks for no secret of its own.
//
// The entry points the keyring backend calls are defined here and hand each
// call to the library's own, so SecretServiceBackend.cpp is written against
// secret.h as usual; GLib itself stays linked (Qt's event loop runs on it).
// They are not exported (the executable exports nothing the library would
// bind to), and the library resolves its own calls within itself.
//
// Compiled on its own (see src/CMakeLists.txt): it defines what secret.h
// declares.
#include "core/secrets/SecretOnDemand.h"

#include "core/util/OnDemandLibrary.h"

#undef signals
#include <libsecret/secret.h>

namespace {

struct SecretEntryPoints
{
    decltype(&::secret_service_get_type) serviceGetType = nullptr;
    decltype(&::secret_service_open_sync) openSync = nullptr;
    decltype(&::secret_service_search_sync) searchSync = nullptr;
    decltype(&::secret_service_store) store = nullptr;
    decltype(&::secret_service_store_finish) storeFinish = nullptr;
    decltype(&::secret_service_clear_sync) clearSync = nullptr;
    decltype(&::secret_item_get_attributes) itemGetAttributes = nullptr;
    decltype(&::secret_item_get_locked) itemGetLocked = nullptr;
    decltype(&::secret_item_get_secret) itemGetSecret = nullptr;
    decltype(&::secret_item_set_secret_sync) itemSetSecretSync = nullptr;
    decltype(&::secret_value_new) valueNew = nullptr;
    decltype(&::secret_value_get) valueGet = nullptr;
    decltype(&::secret_value_unref) valueUnref = nullptr;
    decltype(&::secret_error_get_quark) errorGetQuark = nullptr;
    // GObject's, loaded under libsecret: the items a search returns are its objects.
    decltype(&::g_object_unref) objectUnref = nullptr;
    decltype(&::g_object_ref) objectRef = nullptr;
    // GIO's, loaded under libsecret: for asking the bus who holds a service's name.
    decltype(&::g_dbus_proxy_get_connection) proxyConnection = nullptr;
    decltype(&::g_dbus_proxy_get_name) proxyName = nullptr;
    decltype(&::g_dbus_connection_call_sync) connectionCallSync = nullptr;
};

const SecretEntryPoints &secretLibrary()
{
    using corvel::OnDemandLibrary::resolve;
    static const SecretEntryPoints entries = [] {
        SecretEntryPoints e;
        void *library = corvel::OnDemandLibrary::open("libsecret-1.so.0");
        if (!library)
            return e;
        bool complete = true;
        resolve(library, "secret_service_get_type", e.serviceGetType, complete);
        resolve(library, "secret_service_open_sync", e.openSync, complete);
        resolve(library, "secret_service_search_sync", e.searchSync, complete);
        resolve(library, "secret_service_store", e.store, complete);
        resolve(library, "secret_service_store_finish", e.storeFinish, complete);
        resolve(library, "secret_service_clear_sync", e.clearSync, complete);
        resolve(library, "secret_item_get_attributes", e.itemGetAttributes, complete);
        resolve(library, "secret_item_get_locked", e.itemGetLocked, complete);
        resolve(library, "secret_item_get_secret", e.itemGetSecret, complete);
        resolve(library, "secret_item_set_secret_sync", e.itemSetSecretSync, complete);
        resolve(library, "secret_value_new", e.valueNew, complete);
        resolve(library, "secret_value_get", e.valueGet, complete);
        resolve(library, "secret_value_unref", e.valueUnref, complete);
        resolve(library, "secret_error_get_quark", e.errorGetQuark, complete);
        resolve(library, "g_object_unref", e.objectUnref, complete);
        resolve(library, "g_object_ref", e.objectRef, complete);
        resolve(library, "g_dbus_proxy_get_connection", e.proxyConnection, complete);
        resolve(library, "g_dbus_proxy_get_name", e.proxyName, complete);
        resolve(library, "g_dbus_connection_call_sync", e.connectionCallSync, complete);
        if (!complete) {
            corvel::OnDemandLibrary::reportIncomplete("libsecret-1.so.0");
            return SecretEntryPoints{};
        }
        return e;
    }();
    return entries;
}

// Without the library every call fails as a call to an absent service would:
// with an error the backend reports, never as "nothing found".
void failMissing(GError **error)
{
    g_set_error_literal(error, g_quark_from_static_string("corvel-secret-library"), 1,
                        "The Secret Service library (libsecret) could not be loaded.");
}

} // namespace

namespace corvel::SecretOnDemand {

void unrefObject(gpointer object)
{
    if (const auto f = secretLibrary().objectUnref)
        f(object);
}

gpointer refObject(gpointer object)
{
    const auto f = secretLibrary().objectRef;
    return f ? f(object) : nullptr;
}

std::string currentOwner(gpointer service)
{
    const SecretEntryPoints &e = secretLibrary();
    if (!e.connectionCallSync)
        return {};
    auto *proxy = static_cast<GDBusProxy *>(service);
    GError *error = nullptr;
    GVariant *reply = e.connectionCallSync(e.proxyConnection(proxy), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", e.proxyName(proxy)),
                                           G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        if (error)
            g_error_free(error);
        return {};
    }
    const gchar *owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string result = owner ? owner : "";
    g_variant_unref(reply);
    return result;
}

} // namespace corvel::SecretOnDemand

extern "C" {

GType secret_service_get_type(void)
{
    const auto f = secretLibrary().serviceGetType;
    return f ? f() : 0;
}

SecretService *secret_service_open_sync(GType service_gtype, const gchar *service_bus_name, SecretServiceFlags flags,
                                        GCancellable *cancellable, GError **error)
{
    if (const auto f = secretLibrary().openSync)
        return f(service_gtype, service_bus_name, flags, cancellable, error);
    failMissing(error);
    return nullptr;
}

GList *secret_service_search_sync(SecretService *service, const SecretSchema *schema, GHashTable *attributes,
                                  SecretSearchFlags flags, GCancellable *cancellable, GError **error)
{
    if (const auto f = secretLibrary().searchSync)
        return f(service, schema, attributes, flags, cancellable, error);
    failMissing(error);
    return nullptr;
}

void secret_service_store(SecretService *service, const SecretSchema *schema, GHashTable *attributes,
                          const gchar *collection, const gchar *label, SecretValue *value, GCancellable *cancellable,
                          GAsyncReadyCallback callback, gpointer user_data)
{
    if (const auto f = secretLibrary().store)
        return f(service, schema, attributes, collection, label, value, cancellable, callback, user_data);
    // Without the library no store can start; the caller's wait ends at once.
    callback(nullptr, nullptr, user_data);
}

gboolean secret_service_store_finish(SecretService *service, GAsyncResult *result, GError **error)
{
    if (const auto f = secretLibrary().storeFinish; f && result)
        return f(service, result, error);
    failMissing(error);
    return FALSE;
}

gboolean secret_service_clear_sync(SecretService *service, const SecretSchema *schema, GHashTable *attributes,
                                   GCancellable *cancellable, GError **error)
{
    if (const auto f = secretLibrary().clearSync)
        return f(service, schema, attributes, cancellable, error);
    failMissing(error);
    return FALSE;
}

GHashTable *secret_item_get_attributes(SecretItem *self)
{
    const auto f = secretLibrary().itemGetAttributes;
    return f ? f(self) : nullptr;
}

gboolean secret_item_get_locked(SecretItem *self)
{
    // An item exists only once the library is loaded.
    const auto f = secretLibrary().itemGetLocked;
    return f ? f(self) : TRUE;
}

SecretValue *secret_item_get_secret(SecretItem *self)
{
    const auto f = secretLibrary().itemGetSecret;
    return f ? f(self) : nullptr;
}

gboolean secret_item_set_secret_sync(SecretItem *self, SecretValue *value, GCancellable *cancellable, GError **error)
{
    if (const auto f = secretLibrary().itemSetSecretSync)
        return f(self, value, cancellable, error);
    failMissing(error);
    return FALSE;
}

SecretValue *secret_value_new(const gchar *secret, gssize length, const gchar *content_type)
{
    const auto f = secretLibrary().valueNew;
    return f ? f(secret, length, content_type) : nullptr;
}

const gchar *secret_value_get(SecretValue *value, gsize *length)
{
    const auto f = secretLibrary().valueGet;
    return f ? f(value, length) : nullptr;
}

void secret_value_unref(gpointer value)
{
    if (const auto f = secretLibrary().valueUnref)
        f(value);
}

GQuark secret_error_get_quark(void)
{
    const auto f = secretLibrary().errorGetQuark;
    return f ? f() : 0;
}

} // extern "C"
