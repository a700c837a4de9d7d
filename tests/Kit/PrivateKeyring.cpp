/*
 * Runs chosen tests of this program again in a child process that has a session bus, a home folder
 * and a gnome-keyring daemon of its own. The parent passes the path of a marker file in an
 * environment variable: the variable tells the child what it is, and the file, written once the
 * keyring is up and unlocked, tells the parent that the test was really reached. In the child,
 * constructing a PrivateKeyring starts the mock prompter, then the daemon that is to use it, and
 * waits until the daemon owns the Secret Service's name. A test can then lock the keyring and
 * queue the answers that later password prompts will get.
 */
#include "PrivateKeyring.h"

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <sys/stat.h>

// gcr's mock prompter, from the library gnome-keyring itself uses; its
// header is in no Debian package, so its functions are declared here.
extern "C" {
// With C linkage the linker matches names only, so a signature here that differs from the
// library's would build and then misbehave at run time.
const gchar* gcr_mock_prompter_start(void);
void gcr_mock_prompter_stop(void);
// The variable arguments are property names and values ended by a null; a null firstProperty means
// there are none.
void gcr_mock_prompter_expect_password_ok(const gchar* password, const gchar* firstProperty, ...);
void gcr_mock_prompter_expect_password_cancel(void);
gboolean gcr_mock_prompter_is_expecting(void);
}

namespace pax::kittest {

namespace fs = std::filesystem;

namespace {

// Its value is the path of the marker file, not a mere flag.
constexpr const char* childVariable = "PAXELLON_PRIVATE_KEYRING_CHILD";

// Takes ownership of the error: the message is copied before the error is freed, and the caller
// must not touch the error afterwards. Null is accepted, for calls that fail without setting one.
std::string takeMessage(GError* error) {
    std::string message = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}

// The caller owns the returned reference and must release it with g_object_unref.
SecretCollection* loginCollection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) throw std::runtime_error("no Secret Service: " + takeMessage(error));
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    g_object_unref(service);
    // The lookup also returns null, with no error set, when no collection has the default alias;
    // the message then ends in "unknown error".
    if (!collection) throw std::runtime_error("no default keyring: " + takeMessage(error));
    return collection;
}

// A call of the session bus itself; throws when it fails.
GVariant* callBus(const char* method, GVariant* arguments, const GVariantType* replyType) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) throw std::runtime_error("no session bus: " + takeMessage(error));
    // The call consumes the floating `arguments`. A reply of another type than `replyType` counts
    // as a failure, so callers can unpack what they get without checking it, but they own it and
    // must unref it.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, arguments, replyType,
                                                  G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) throw std::runtime_error(std::string(method) + " failed: " + takeMessage(error));
    return reply;
}

// Whether the Secret Service's name has an owner on the session bus (asked
// without starting anything).
bool serviceOwned() {
    GVariant* reply =
        callBus("NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"));
    // g_variant_get writes a gboolean, which is the size of an int; a C++ bool here would be
    // overrun.
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

}  // namespace

// A variable that is set but empty counts as not being in the child.
bool inPrivateKeyringProcess() {
    const char* child = std::getenv(childVariable);
    return child && *child;
}

// The child runs the tests that `filter` selects from the start, so such a test must ask
// inPrivateKeyringProcess() before calling this, or the child would start a child of its own.
// `scratch` has to be fresh for each run, since a marker left from an earlier one would count as
// this one's. The ASSERTs return from this function only; the calling test goes on.
void runOnPrivateKeyring(const std::string& filter, const fs::path& scratch,
                         const std::vector<std::pair<std::string, std::string>>& extra) {
    const fs::path home = scratch / "keyring-home", runtime = scratch / "keyring-run",
                   ran = scratch / "keyring-ran", config = scratch / "keyring-bus.conf";
    fs::create_directories(home);
    // The XDG base directory rules require that only the owner can access the runtime folder,
    // hence mode 0700.
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    // A session bus with no service folders: a service the system's files
    // name would be started by the bus with the bus's output (the test
    // runner's pipe) and could outlive the child, holding that pipe open.
    std::ofstream(config)
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    // The temporary stream above was closed at the end of its statement, so the configuration is
    // complete before the bus reads it.
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    // dbus-run-session sets the address of the new bus for the child; the caller's own must not be
    // inherited.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.string()));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string()));
    environment.insert(QString::fromLatin1(childVariable), QString::fromStdString(ran.string()));
    // Inserted last, so an entry in `extra` replaces one of the same name, HOME included.
    for (const auto& [name, value] : extra)
        environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // /proc/self/exe names the running test program, so the child is the same binary whatever
    // folder or name it was started with. The "--" keeps its arguments from being read as options
    // of dbus-run-session.
    child.start(QStringLiteral("dbus-run-session"),
                {QStringLiteral("--config-file=") + QString::fromStdString(config.string()),
                 QStringLiteral("--"), QString::fromStdString(fs::read_symlink("/proc/self/exe").string()),
                 QString::fromStdString("--gtest_filter=" + filter)});
    ASSERT_TRUE(child.waitForStarted(60000)) << child.errorString().toStdString();
    // A hang detector only: the child's own waits end it long before.
    ASSERT_TRUE(child.waitForFinished(600000)) << "the child on the private keyring did not end";
    // Checked before the exit code, which means nothing after a crash.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    // A filter that matches no test can still end with exit code 0, so the code alone would not
    // show that anything ran.
    EXPECT_TRUE(fs::exists(ran)) << "the child never reached the test";
}

PrivateKeyring::PrivateKeyring() {
    if (!inPrivateKeyringProcess())
        throw std::logic_error("a private keyring lives in its child process only");
    // The prompter first: gnome-keyring learns its bus name as it starts.
    const gchar* prompter = gcr_mock_prompter_start();
    if (!prompter) throw std::runtime_error("the mock prompter did not start");
    // In the foreground, as a child of this process: it serves until it is
    // ended here, and its output is its own, not the test runner's.
    daemon_ = std::make_unique<QProcess>();
    auto environment = QProcessEnvironment::systemEnvironment();
    // Makes the daemon send its prompts to the mock prompter, where the queued answers are,
    // instead of to a dialog that nobody would answer.
    environment.insert(QStringLiteral("GNOME_KEYRING_TEST_PROMPTER"), QString::fromUtf8(prompter));
    daemon_->setProcessEnvironment(environment);
    // Puts the error output into the same stream, so that the readAll() in the failure message
    // below holds both.
    daemon_->setProcessChannelMode(QProcess::MergedChannels);
    daemon_->start(
        QStringLiteral("gnome-keyring-daemon"),
        {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!daemon_->waitForStarted(60000)) throw std::runtime_error("gnome-keyring-daemon did not start");
    // With --unlock the daemon reads the password from its standard input up to the end, and
    // creates the login keyring with it if there is none. No line break is sent, as it would
    // become part of the password, and closing the channel marks the end.
    daemon_->write(password);
    daemon_->closeWriteChannel();
    // Nothing starts it by activation on this bus, so nothing may call it
    // before it owns its name; the deadline is a hang detector.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!serviceOwned()) {
        if (daemon_->state() == QProcess::NotRunning || std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("gnome-keyring-daemon never served: " +
                                     daemon_->readAll().toStdString());
        // Serves as the pause between two polls, at most 50 ms, and lets QProcess notice output or
        // an exit without an event loop; the state() check above depends on that.
        daemon_->waitForReadyRead(50);
    }
    // Owning the name shows only that the daemon serves, not that the password opened the keyring.
    if (isLocked()) throw std::runtime_error("the login keyring did not unlock");
    // Written last, so the marker exists only when every step before it succeeded. The guard at
    // the top has already made sure that the variable is set.
    std::ofstream(std::getenv(childVariable)) << "ran";
}

// Asks the daemon to end and waits up to 30 seconds before killing it. The second wait lets the
// killed process be collected before the QProcess is destroyed.
PrivateKeyring::~PrivateKeyring() {
    gcr_mock_prompter_stop();
    if (daemon_ && daemon_->state() != QProcess::NotRunning) {
        daemon_->terminate();
        if (!daemon_->waitForFinished(30000)) {
            daemon_->kill();
            daemon_->waitForFinished(30000);
        }
    }
}

// Gives 0 when there is no daemon or it is no longer running.
long long PrivateKeyring::daemonProcessId() const {
    return daemon_ ? daemon_->processId() : 0;
}

// Asks the bus which process owns the Secret Service's name, and throws when none does. As the
// daemon runs in the foreground and does not fork away, the result equals daemonProcessId() when
// the daemon started here is the one serving.
long long PrivateKeyring::serviceProcessId() {
    GVariant* reply = callBus("GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
                              G_VARIANT_TYPE("(u)"));
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return pid;
}

// The number in the reply is not looked at, so a service that was already running counts like one
// just started.
bool busStartsService(const std::string& name) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) throw std::runtime_error("no session bus: " + takeMessage(error));
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "StartServiceByName",
        g_variant_new("(su)", name.c_str(), 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 60000,
        nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        // A refusal is an answer here and not an error, so it is freed unreported. A start that
        // times out after 60 seconds gives false as well.
        g_error_free(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

void PrivateKeyring::lock() {
    SecretCollection* collection = loginCollection();
    GError* error = nullptr;
    GList* objects = g_list_append(nullptr, collection);
    // The service is borrowed from the collection and the list holds the collection without a
    // reference of its own, so the collection is released only after the call. g_list_free frees
    // just the list's cells.
    secret_service_lock_sync(secret_collection_get_service(collection), objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    if (error) throw std::runtime_error("the keyring did not lock: " + takeMessage(error));
    // The call can return without an error and still leave the collection open, so the state is
    // read again from the service.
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
    // The property arrives as a variant inside the reply's tuple. Unpacking it gives a second
    // reference, which needs its own unref beside the reply's.
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool locked = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return locked;
}

// Queues the answer to one prompt, so it has to be called before the action that makes the daemon
// ask.
void PrivateKeyring::answerWithPassword() {
    gcr_mock_prompter_expect_password_ok(password, nullptr);
}

void PrivateKeyring::answerWithCancel() {
    gcr_mock_prompter_expect_password_cancel();
}

// False while a queued answer is still waiting. A test can check this at its end to show that the
// prompts it expected really appeared.
bool PrivateKeyring::allAnswered() const {
    return !gcr_mock_prompter_is_expecting();
}

}  // namespace pax::kittest
