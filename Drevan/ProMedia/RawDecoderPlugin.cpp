/*
 * Gives the qxbraw bridge its log handler first and its search folders second, so anything it
 * reports while taking the folders already reaches the log.
 */
#include "ProMedia/RawDecoderPlugin.h"

#include "Database/DataFolder.h"
#include "Platform/Logging.h"

#include "QXBRAWBridge.h"

namespace pax::RawDecoderPlugin {

std::vector<std::filesystem::path> searchFolders() {
    return {qxbraw::QXBRAWPlugin::executablePluginFolder(), applicationDataDirectory() / "plugins"};
}

void install() {
    qxbraw::QXBRAWPlugin::setLogHandler([](const std::string& message) {
        qCWarning(lcProMedia).noquote() << QString::fromStdString(message);
    });
    qxbraw::QXBRAWPlugin::setSearchFolders(searchFolders());
}

}  // namespace pax::RawDecoderPlugin
