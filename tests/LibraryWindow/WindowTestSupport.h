#pragma once

#include "Database/Archive.h"
#include "Platform/UserDefaults.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <memory>
#include <string>

namespace pax::testing {

// A library store that opens nothing, with archives and collections set by hand.
struct WindowStore {
    WindowStore() : settings(UserDefaults::standard()), store(std::make_unique<LibraryStore>(settings)) {}
    AppSettings settings;
    std::unique_ptr<LibraryStore> store;
};

inline Archive folderArchive(std::int64_t id, const std::string& name, const std::string& root) {
    Archive archive;
    archive.id = id;
    archive.name = name;
    archive.kind = ArchiveKind::fileSystem;
    archive.lastResolvedPath = root;
    archive.sortOrder = id;
    return archive;
}

}  // namespace pax::testing
