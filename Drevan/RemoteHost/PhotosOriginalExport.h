#pragma once

// A Photos-library item's original (never an edited rendition) written out for
// a device's download, because the library's originals are not streamed from
// where the library keeps them: copied into a new folder named by a fresh UUID
// inside the given private folder, under its original's name made one path
// component. Any failure removes that folder and answers nothing.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <optional>
#include <string>

namespace pax {

namespace PhotosOriginalExport {

// `fileName` is the catalogue's name of the item, used for a still (the
// library names no file for it); a video keeps its file's own name. The
// library keeps every original on this computer, so `allowNetwork` has
// nothing to fetch. Runs on the blocking pool.
QCoro::Task<std::optional<std::filesystem::path>> write(std::filesystem::path library,
                                                        std::string localIdentifier, std::string fileName,
                                                        bool allowNetwork, std::filesystem::path into);

}  // namespace PhotosOriginalExport

}  // namespace pax
