// The Secret Service key store, over libsecret. glib headers stay in this file.

#include "PaxellonKit/Core/Base64.h"
#include "PaxellonKit/Core/TrustProtector.h"
#include "PaxellonKit/Core/TrustRecords.h"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>

namespace pax {

namespace {

// How long the service may take to answer before it counts as absent.
constexpr int kPingTimeoutMilliseconds = 3000;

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

std::string takeMessage(GError* error) {
    std::string message = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}

class SecretServiceKeyStore final : public SecretKeyStore {
public:
    bool isAvailable() const override {
        // With no address, GDBus would try to start a bus; never do that.
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!address || !*address) return false;
        GError* error = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection) {
            g_clear_error(&error);
            return false;
        }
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
        std::string encoded = base64Encode(asStringView(key.view()));
        GError* error = nullptr;
        const gboolean stored =
            secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Paxellon remote access key",
                                       encoded.c_str(), nullptr, &error, "handle", handle.c_str(), nullptr);
        sodiumWipe(encoded);
        if (!stored)
            throw TrustVaultError(TrustVaultError::Code::unavailable,
                                  "the Secret Service did not store the key: " + takeMessage(error));
    }

    std::optional<SecretBytes> lookup(const std::string& handle) const override {
        GError* error = nullptr;
        gchar* password =
            secret_password_lookup_sync(schema(), nullptr, &error, "handle", handle.c_str(), nullptr);
        if (error)
            throw TrustVaultError(TrustVaultError::Code::unavailable,
                                  "the Secret Service could not be asked: " + takeMessage(error));
        if (!password) return std::nullopt;
        auto decoded = base64Decode(password);
        secret_password_free(password);
        if (!decoded) return std::nullopt;
        SecretBytes key(toBytes(*decoded));
        sodiumWipe(*decoded);
        return key;
    }

private:
    static void sodiumWipe(std::string& text) {
        if (!text.empty()) sodium_memzero(text.data(), text.size());
    }
};

}  // namespace

std::shared_ptr<const SecretKeyStore> secretServiceKeyStore() {
    static const auto store = std::make_shared<const SecretServiceKeyStore>();
    return store;
}

}  // namespace pax
