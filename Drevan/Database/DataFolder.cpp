#include "Database/DataFolder.h"

#include "Platform/Error.h"
#include "Platform/TestHost.h"

#include <QStandardPaths>

namespace pax {

namespace {
void createFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw FileSystemError("Couldn't create the data folder.", folder.string(), error.value(), error.message());
}
}  // namespace

std::filesystem::path applicationDataDirectory() {
    if (isRunningTests()) {
        auto folder = testDataDirectory();
        createFolder(folder);
        return folder;
    }
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        throw FileSystemError("Couldn't find the folder for application data.", "", 0, "no data location");
    auto folder = std::filesystem::path(base.toStdString()) / "Drevan";
    createFolder(folder);
    return folder;
}

std::filesystem::path videoPlaybackProxiesDirectory() {
    auto folder = applicationDataDirectory() / "VideoPlaybackProxies";
    createFolder(folder);
    return folder;
}

}  // namespace pax
