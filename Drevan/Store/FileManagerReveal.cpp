#include "Store/FileManagerReveal.h"

#include "Platform/Logging.h"

#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace pax {

bool FileManagerReveal::reveal(const std::vector<std::string>& paths) const {
    if (paths.empty()) return false;
    QStringList uris;
    for (const auto& path : paths) uris << QUrl::fromLocalFile(QString::fromStdString(path)).toString();
    if (bus_.isConnected()) {
        auto call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << uris << QString();
        const auto reply = bus_.call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage) return true;
        qCInfo(lcStore) << "no file manager answered:" << reply.errorMessage();
    }
    const QFileInfo first(QString::fromStdString(paths.front()));
    const QString folder = first.isDir() ? first.absoluteFilePath() : first.absolutePath();
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    return false;
}

}  // namespace pax
