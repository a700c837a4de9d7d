#pragma once

#include "Database/AppDatabase.h"
#include "Database/Archive.h"
#include "Platform/UserDefaults.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"
#include "support/TestSupport.h"

#include <memory>
#include <string>

namespace pax::testing {

// A store with its own settings; opening works under the test host.
struct StoreHarness {
    explicit StoreHarness(store::Services services = {}, bool opens = true)
        : settings(UserDefaults::standard()),
          store(std::make_unique<LibraryStore>(settings, std::move(services), LibraryStore::Options{opens})) {
    }
    AppSettings settings;
    std::unique_ptr<LibraryStore> store;
};

inline Archive makeArchive(const std::string& name, ArchiveKind kind = ArchiveKind::fileSystem) {
    Archive archive;
    archive.name = name;
    archive.kind = kind;
    archive.createdAt = now();
    archive.updatedAt = archive.createdAt;
    return archive;
}

}  // namespace pax::testing
