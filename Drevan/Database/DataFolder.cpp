/*
 * Resolves the application's folders and creates them on each call, so a folder deleted while the
 * program runs comes back at the next request. Failures surface as FileSystemError, and nothing is
 * cached between calls.
 */
#include "Database/DataFolder.h"

#include "Platform/Error.h"
#include "Platform/TestHost.h"

#include <QStandardPaths>

namespace pax {

namespace {
// The sentence names the folder and the reason: a user who meets it has to act on both.
void createFolder(const std::filesystem::path& folder, const char* what = "data folder") {
    std::error_code error;
    // A folder that already exists leaves the error code clear, so repeated calls succeed.
    std::filesystem::create_directories(folder, error);
    if (error)
        throw FileSystemError(std::string("Couldn't create the ") + what + " \u201C" + folder.string() +
                                  "\u201D: " + error.message() + ".",
                              folder.string(), error.value(), error.message());
}
}  // namespace

std::filesystem::path applicationDataDirectory() {
    // Decided before the standard location is looked up, so a test run never creates the user's
    // real folder.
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
    createFolder(folder, "folder");
    return folder;
}

}  // namespace pax
