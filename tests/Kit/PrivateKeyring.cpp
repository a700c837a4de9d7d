#include "PrivateKeyring.h"

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <sys/stat.h>

// gcr's mock prompter, from the library gnome-keyring itself uses; its
// header is in no Debian package, so its functions are declared here.
extern "C" {
const gchar* gcr_mock_prompter_start(void);
void gcr_mock_prompter_stop(void);
void gcr_mock_prompter_expect_password_ok(const gchar* password, const gchar* firstProperty, ...);
void gcr_mock_prompter_expect_password_cancel(void);
gboolean gcr_mock_prompter_is_expecting(void);
}

namespace pax::kittest {

namespace fs = std::filesystem;

namespace {

constexpr const char* childVariable = "PAXELLON_PRIVATE_KEYRING_CHILD";

std::string takeMessage(GError* error) {
    std::string message = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}

SecretCollection* loginCollection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) throw std::runtime_error("no Secret Service: " + takeMessage(error));
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    g_object_unref(service);
    if (!collection) throw std::runtime_error("no default keyring: " + takeMessage(error));
    return collection;
}

}  // namespace

bool inPrivateKeyringProcess() {
    const char* child = std::getenv(childVariable);
    return child && *child;
}

void runOnPrivateKeyring(const std::string& filter, const fs::path& scratch) {
    const fs::path home = scratch / "keyring-home", runtime = scratch / "keyring-run",
                   ran = scratch / "keyring-ran";
    fs::create_directories(home);
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.string()));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string()));
    environment.insert(QString::fromLatin1(childVariable), QString::fromStdString(ran.string()));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral("dbus-run-session"),
                {QStringLiteral("--"), QString::fromStdString(fs::read_symlink("/proc/self/exe").string()),
                 QString::fromStdString("--gtest_filter=" + filter)});
    ASSERT_TRUE(child.waitForStarted(60000)) << child.errorString().toStdString();
    // A hang detector only: the child's own waits end it long before.
    ASSERT_TRUE(child.waitForFinished(600000)) << "the child on the private keyring did not end";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_TRUE(fs::exists(ran)) << "the child never reached the test";
}

PrivateKeyring::PrivateKeyring() {
    if (!inPrivateKeyringProcess())
        throw std::logic_error("a private keyring lives in its child process only");
    // The prompter first: gnome-keyring learns its bus name as it starts.
    const gchar* prompter = gcr_mock_prompter_start();
    if (!prompter) throw std::runtime_error("the mock prompter did not start");
    QProcess daemon;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GNOME_KEYRING_TEST_PROMPTER"), QString::fromUtf8(prompter));
    daemon.setProcessEnvironment(environment);
    daemon.start(QStringLiteral("gnome-keyring-daemon"),
                 {QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!daemon.waitForStarted(60000)) throw std::runtime_error("gnome-keyring-daemon did not start");
    daemon.write(password);
    daemon.closeWriteChannel();
    // It forks its daemon and ends once that serves.
    if (!daemon.waitForFinished(120000) || daemon.exitCode() != 0)
        throw std::runtime_error("gnome-keyring-daemon failed: " +
                                 daemon.readAllStandardError().toStdString());
    if (isLocked()) throw std::runtime_error("the login keyring did not unlock");
    std::ofstream(std::getenv(childVariable)) << "ran";
}

PrivateKeyring::~PrivateKeyring() {
    gcr_mock_prompter_stop();
}

void PrivateKeyring::lock() {
    SecretCollection* collection = loginCollection();
    GError* error = nullptr;
    GList* objects = g_list_append(nullptr, collection);
    secret_service_lock_sync(secret_collection_get_service(collection), objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    if (error) throw std::runtime_error("the keyring did not lock: " + takeMessage(error));
    if (!isLocked()) throw std::runtime_error("the keyring is still unlocked");
}

bool PrivateKeyring::isLocked() const {
    // A fresh look each time: cached proxies hear of changes only from a main loop.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) throw std::runtime_error("no session bus: " + takeMessage(error));
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets/aliases/default",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) throw std::runtime_error("the keyring's state could not be read: " + takeMessage(error));
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool locked = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return locked;
}

void PrivateKeyring::answerWithPassword() {
    gcr_mock_prompter_expect_password_ok(password, nullptr);
}

void PrivateKeyring::answerWithCancel() {
    gcr_mock_prompter_expect_password_cancel();
}

bool PrivateKeyring::allAnswered() const {
    return !gcr_mock_prompter_is_expecting();
}

}  // namespace pax::kittest
