#pragma once

// Shows files in the desktop's file manager: org.freedesktop.FileManager1
// ShowItems on the session bus, else the folder opened with the default
// application.

#include <QDBusConnection>

#include <string>
#include <vector>

namespace pax {

class FileManagerReveal {
public:
    explicit FileManagerReveal(QDBusConnection bus = QDBusConnection::sessionBus()) : bus_(std::move(bus)) {}

    // True when the file manager took the request; false when the folder of
    // the first item was handed to the default application instead.
    bool reveal(const std::vector<std::string>& paths) const;

private:
    QDBusConnection bus_;
};

}  // namespace pax
