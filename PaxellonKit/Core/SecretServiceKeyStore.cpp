// The Secret Service key store, over libsecret. glib headers stay in this file.

#include "PaxellonKit/Core/Base64.h"
#include "PaxellonKit/Core/TrustProtector.h"
#include "PaxellonKit/Core/TrustRecords.h"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace pax {

namespace {

// How long the service may take to answer before it counts as absent.
constexpr int kPingTimeoutMilliseconds = 3000;

// Items are stored and searched with this one schema. Its flags leave name matching on, so
// changing the name or the "handle" attribute would hide keys already stored. The entry with a
// null name ends the attribute list. The object is static because callers keep using the returned
// pointer.
const SecretSchema* schema() {
    static const SecretSchema value = {
        "org.paxellon.TrustVaultKey",
        SECRET_SCHEMA_NONE,
        {{"handle", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &value;
}

// Takes ownership of the error: the text is copied first, then the error is freed, so the caller
// must not touch it again. A null error gives "unknown error".
std::string takeMessage(GError* error) {
    std::string message = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}

// Lets unique_ptr drop one GObject reference, so early returns and throws release the object too.
struct ObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
using ServiceRef = std::unique_ptr<SecretService, ObjectUnref>;
using CollectionRef = std::unique_ptr<SecretCollection, ObjectUnref>;

// Owns the list links and one reference to each element; an empty list is a null pointer.
struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// Returns a reference to libsecret's service proxy and throws KeyringState::failed when there is
// none. The store methods call it anew each time instead of keeping a member.
ServiceRef service() {
    GError* error = nullptr;
    SecretService* found = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!found)
        throw KeyringError(KeyringState::failed,
                           "the Secret Service could not be reached: " + takeMessage(error));
    return ServiceRef(found);
}

// The collection new keys go to; none when the service has no default one.
CollectionRef defaultCollection(SecretService* service) {
    GError* error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    // A null collection without an error means that no default alias is set, which is a normal
    // result; only a set error throws.
    if (error)
        throw KeyringError(KeyringState::failed,
                           "the default keyring could not be looked up: " + takeMessage(error));
    return CollectionRef(collection);
}

// Every item of this application's schema, locked or not; one handle's, or
// all of them when none is given. Searching never unlocks (no prompt).
ItemList searchItems(SecretService* service, const std::string* handle, bool loadSecrets) {
    GHashTable* attributes = handle ? secret_attributes_build(schema(), "handle", handle->c_str(), nullptr)
                                    : secret_attributes_build(schema(), nullptr);
    GError* error = nullptr;
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    ItemList found;
    found.items = secret_service_search_sync(service, schema(), attributes, flags, nullptr, &error);
    // The table is released before the error check, so the throwing path frees it as well.
    g_hash_table_unref(attributes);
    if (error)
        throw KeyringError(KeyringState::failed,
                           "the Secret Service could not be searched: " + takeMessage(error));
    return found;
}

// Keeps keys as base64 text under a handle. It has no data members, so one const instance can
// serve every caller. store() and lookup() refuse locked keyrings with KeyringState::locked, and
// only unlock() asks the service to open them.
class SecretServiceKeyStore final : public SecretKeyStore {
public:
    bool isAvailable() const override {
        // With no address, GDBus would try to start a bus; never do that.
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!address || !*address) return false;
        GError* error = nullptr;
        // Opens a private connection, so closing it below does not disturb the shared bus
        // connection that other code in the process may use. The message bus flag makes GDBus
        // register with the bus, which it needs before calls can be routed to a named service.
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection) {
            g_clear_error(&error);
            return false;
        }
        // The time limit covers this call alone. An error reply or a timeout leaves reply null,
        // and both count as not available.
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer",
            "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kPingTimeoutMilliseconds, nullptr, &error);
        const bool answered = reply != nullptr;
        if (reply) g_variant_unref(reply);
        g_clear_error(&error);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        return answered;
    }

    void store(const std::string& handle, const SecretBytes& key) const override {
        const ServiceRef secrets = service();
        // Storing into a locked collection would prompt on this thread.
        if (const CollectionRef collection = defaultCollection(secrets.get());
            collection && secret_collection_get_locked(collection.get()))
            throw KeyringError(KeyringState::locked, "the default keyring is locked");
        // The password call takes null-terminated text, and raw key bytes may contain a zero, so
        // the key travels as base64.
        std::string encoded = base64Encode(asStringView(key.view()));
        GError* error = nullptr;
        const gboolean stored =
            secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Paxellon remote access key",
                                       encoded.c_str(), nullptr, &error, "handle", handle.c_str(), nullptr);
        // Wiped before the result is looked at, so the encoded key is cleared on success and on
        // failure.
        sodiumWipe(encoded);
        if (!stored)
            throw KeyringError(KeyringState::failed,
                               "the Secret Service did not store the key: " + takeMessage(error));
    }

    // Returns the first item that is unlocked and decodes. A locked item is only remembered: if
    // the first match is locked and the second is readable, the second one's key is returned. The
    // locked error is thrown when no item was usable and at least one was locked; otherwise the
    // result is nullopt. The key's length is not checked here but in
    // SecretServiceProtector::load().
    std::optional<SecretBytes> lookup(const std::string& handle) const override {
        const ServiceRef secrets = service();
        const ItemList found = searchItems(secrets.get(), &handle, true);
        bool locked = false;
        for (GList* link = found.items; link; link = link->next) {
            auto* item = static_cast<SecretItem*>(link->data);
            if (secret_item_get_locked(item)) {
                locked = true;
                continue;
            }
            SecretValue* value = secret_item_get_secret(item);
            if (!value) continue;
            gsize length = 0;
            const gchar* text = secret_value_get(value, &length);
            // The text belongs to the secret value, so it has to be decoded before the value is
            // released.
            auto decoded = base64Decode(std::string_view(text ? text : "", text ? length : 0));
            secret_value_unref(value);
            if (!decoded) continue;
            SecretBytes key(toBytes(*decoded));
            sodiumWipe(*decoded);
            return key;
        }
        if (locked) throw KeyringError(KeyringState::locked, "the keyring holding the key is locked");
        return std::nullopt;
    }

    // Covers every locked item of the schema and also the default collection, since store()
    // refuses to write while that is locked. Failures come back as a state: a KeyringError from
    // the helpers is turned into its state() and not passed on.
    KeyringState unlock() const override {
        if (!isAvailable()) return KeyringState::noService;
        try {
            const ServiceRef secrets = service();
            ItemList locked;
            const ItemList items = searchItems(secrets.get(), nullptr, false);
            // Both lists drop a reference for each element when they go out of scope, so an object
            // placed in the second list needs a reference of its own.
            for (GList* link = items.items; link; link = link->next)
                if (secret_item_get_locked(static_cast<SecretItem*>(link->data)))
                    locked.items = g_list_prepend(locked.items, g_object_ref(link->data));
            if (const CollectionRef collection = defaultCollection(secrets.get());
                collection && secret_collection_get_locked(collection.get()))
                locked.items = g_list_prepend(locked.items, g_object_ref(collection.get()));
            if (!locked.items) return KeyringState::unlocked;
            // The service prompts the user; a dismissed prompt unlocks nothing.
            GError* error = nullptr;
            GList* unlocked = nullptr;
            const gint count =
                secret_service_unlock_sync(secrets.get(), locked.items, nullptr, &unlocked, &error);
            g_list_free_full(unlocked, g_object_unref);
            if (error) {
                g_error_free(error);
                return KeyringState::failed;
            }
            // Anything short of the full number counts as locked. With two locked items and a
            // locked default collection, three objects must be opened; a count of 2 still returns
            // locked.
            return count >= static_cast<gint>(g_list_length(locked.items)) ? KeyringState::unlocked
                                                                           : KeyringState::locked;
        } catch (const KeyringError& failure) {
            return failure.state();
        }
    }

private:
    // sodium_memzero is used because a plain memset on a string that is about to die may be
    // optimised away.
    static void sodiumWipe(std::string& text) {
        if (!text.empty()) sodium_memzero(text.data(), text.size());
    }
};

}  // namespace

// The static is initialised once, even when several threads make the first call together, and all
// callers share that instance.
std::shared_ptr<const SecretKeyStore> secretServiceKeyStore() {
    static const auto store = std::make_shared<const SecretServiceKeyStore>();
    return store;
}

}  // namespace pax
