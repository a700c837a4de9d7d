#pragma once

// Shows files in the desktop's file manager: org.freedesktop.FileManager1
// ShowItems on the session bus, else (no bus, no file manager answering) the
// folder opened with the default application. Never blocks: the answer is
// awaited on the event loop.

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace pax {

class FileManagerReveal {
public:
    explicit FileManagerReveal(QDBusConnection bus = QDBusConnection::sessionBus());

    void reveal(const std::vector<std::string>& paths) const;

    // Opens a folder with the default application; tests replace it.
    std::function<void(const QString& folder)> openFolder;

private:
    QDBusConnection bus_;
};

}  // namespace pax
