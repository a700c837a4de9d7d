/*
 * Runs the client test program once with its home and XDG folders inside a scratch folder, then
 * moves the store it wrote to the caller's destination and deletes the scratch.
 */
#include "AppTrustStore.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <stdexcept>
#include <string>

namespace pax::testing {

namespace fs = std::filesystem;

void makeTrustStore(const fs::path& home, const fs::path& destination) {
    const fs::path scratch = home / "client-program";
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(scratch.string()));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((scratch / "data").string()));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       QString::fromStdString((scratch / "config").string()));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"),
                       QString::fromStdString((scratch / "cache").string()));
    // Keeps the program from being pointed at the caller's session bus, and so at a keyring there.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    client.setProcessEnvironment(environment);
    // Error output joins standard output, so the readAll() below reports both.
    client.setProcessChannelMode(QProcess::MergedChannels);
    // Without a paired host it makes its store and ends.
    client.start(QStringLiteral(PAXELLON_REMOTE_CLIENT_PROGRAM), {});
    client.closeWriteChannel();
    // Also false when the program could not start.
    if (!client.waitForFinished(60'000)) throw std::runtime_error("the client test program did not end");
    const fs::path made = scratch / "data/Paxellon/RemoteClient/Trust";
    if (!fs::is_directory(made))
        throw std::runtime_error("the client test program made no trust store: " +
                                 client.readAll().toStdString());
    fs::create_directories(destination.parent_path());
    // A rename cannot cross file systems, so `destination` must share one with `home`; a non-empty
    // folder already there makes it throw.
    fs::rename(made, destination);
    fs::remove_all(scratch);
}

}  // namespace pax::testing
