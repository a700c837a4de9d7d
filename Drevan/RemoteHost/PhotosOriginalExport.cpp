/*
 * Writes one original into a folder of its own and returns the written path, doing all library and
 * disk work in one closure on the blocking pool. The item is first looked up as a video, whose
 * file is copied; only when there is none are image bytes read and written.
 */
#include "RemoteHost/PhotosOriginalExport.h"

#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"
#include "Platform/Uuid.h"
#include "Sources/PhotosLibraryService.h"
#include "Store/ExportFiles.h"

#include <system_error>

namespace pax::PhotosOriginalExport {

QCoro::Task<std::optional<std::filesystem::path>> write(std::filesystem::path library,
                                                        std::string localIdentifier, std::string fileName,
                                                        bool allowNetwork, std::filesystem::path into) {
    auto work = [library, localIdentifier, fileName, allowNetwork,
                 into]() -> std::optional<std::filesystem::path> {
        if (into.empty()) return std::nullopt;
        PhotosLibraryService service(library);
        const auto folder = into / makeUuidString();
        std::error_code error;
        // create_directories answers false without an error when the folder already exists, so
        // past this line the folder is new and the removal below deletes only what this call
        // wrote.
        if (!std::filesystem::create_directories(folder, error) || error) return std::nullopt;
        std::optional<std::string> written;
        if (const auto video = service.rawAVAsset(localIdentifier)) {
            const auto name = exportfiles::safeComponent(video->file.filename().string());
            written = exportfiles::copyInto(video->file.string(), name, folder.string());
        } else if (const auto bytes = service.imageData(localIdentifier, allowNetwork)) {
            written = exportfiles::writeInto(*bytes, exportfiles::safeComponent(fileName), folder.string());
        }
        if (!written) {
            std::filesystem::remove_all(folder, error);
            return std::nullopt;
        }
        return std::filesystem::path(*written);
    };
    co_return co_await runOnPool(Pool::blocking, work);
}

}  // namespace pax::PhotosOriginalExport
