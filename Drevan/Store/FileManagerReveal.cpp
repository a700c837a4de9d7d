/*
 * Asks the desktop's file manager over D-Bus to show the paths, and opens a folder instead if the
 * bus is missing or the call fails. The reply is handled after reveal has returned.
 */
#include "Store/FileManagerReveal.h"

#include "Platform/Logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace pax {

FileManagerReveal::FileManagerReveal(QDBusConnection bus)
    : openFolder([](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); }),
      bus_(std::move(bus)) {}

void FileManagerReveal::reveal(const std::vector<std::string>& paths) const {
    if (paths.empty()) return;
    const QFileInfo first(QString::fromStdString(paths.front()));
    // The first path alone decides the fallback folder: a directory stands for itself, a file for
    // its parent.
    const QString folder = first.isDir() ? first.absoluteFilePath() : first.absolutePath();
    // A copy, because the reply may come after this object is gone; the handler doesn't capture
    // this.
    const auto fallback = openFolder;
    if (!bus_.isConnected()) {
        if (fallback) fallback(folder);
        return;
    }
    QStringList uris;
    for (const auto& path : paths)
        uris << QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded);
    auto call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // The watcher has no parent and deletes itself when the call ends. Five seconds without an
    // answer count as an error.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, fallback, folder](QDBusPendingCallWatcher*) {
                         if (watcher->isError()) {
                             qCInfo(lcStore) << "no file manager answered:" << watcher->error().message();
                             if (fallback) fallback(folder);
                         }
                         watcher->deleteLater();
                     });
}

}  // namespace pax
