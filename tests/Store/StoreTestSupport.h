#pragma once

#include "Database/AppDatabase.h"
#include "Database/Archive.h"
#include "Database/Photo.h"
#include "Platform/UserDefaults.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pax::testing {

// A store with its own settings; opening works under the test host.
struct StoreHarness {
    explicit StoreHarness(store::Services services = {}, bool opens = true)
        : settings(UserDefaults::standard()),
          store(std::make_unique<LibraryStore>(settings, std::move(services), LibraryStore::Options{opens})) {
    }
    // Work still running when the test ends would go on on the pools while
    // the process exits, into libraries whose teardown has begun: the store
    // cancels it and returns once it has ended.
    ~StoreHarness() {
        if (store) runToEnd(store->close());
    }
    StoreHarness(const StoreHarness&) = delete;
    StoreHarness& operator=(const StoreHarness&) = delete;
    AppSettings settings;
    std::unique_ptr<LibraryStore> store;
};

// Opening leaves one-time upkeep running (the folder representatives'
// backfill) that moves the library revision when it ends, at any point of a
// test under load: wait until nothing of the store runs.
inline void waitForUpkeepAfterOpen(LibraryStore& store) {
    runToEnd(store.idle());
}

// A store under test watched for one archive: its record now and whether it is offline.
struct WatchedArchive {
    LibraryStore& store() { return *harness.store; }
    const Archive* archiveNow() {
        for (const auto& archive : store().archives())
            if (archive.id == archiveID) return &archive;
        return nullptr;
    }
    bool offline() { return store().offlineArchiveIDs().contains(archiveID); }

    StoreHarness harness;
    std::int64_t archiveID = 0;
};

inline Archive makeArchive(const std::string& name, ArchiveKind kind = ArchiveKind::fileSystem) {
    Archive archive;
    archive.name = name;
    archive.kind = kind;
    archive.createdAt = now();
    archive.updatedAt = archive.createdAt;
    return archive;
}

inline Photo makePhoto(std::int64_t archiveId, const std::string& relativePath) {
    Photo photo;
    photo.archiveId = archiveId;
    photo.relativePath = relativePath;
    const auto slash = relativePath.rfind('/');
    photo.fileName = slash == std::string::npos ? relativePath : relativePath.substr(slash + 1);
    photo.folderPath = slash == std::string::npos ? std::string() : relativePath.substr(0, slash);
    const auto dot = photo.fileName.rfind('.');
    photo.fileExtension = dot == std::string::npos ? std::string() : photo.fileName.substr(dot + 1);
    photo.processingState = ProcessingState::complete;
    photo.createdAt = now();
    photo.updatedAt = photo.createdAt;
    return photo;
}

// Runs one statement with the sqlite3 program and returns its output lines.
std::vector<std::string> sqlite3Lines(const std::filesystem::path& database, const std::string& sql);

// Indexes the archive's folder into the store's library and previews as a
// scan does (the library's scan and preview settings), waiting for the end.
void indexArchive(LibraryStore& store, const Archive& archive);

// A photo library catalogue (photo.db) in the folder listing the given stills,
// ids 1, 2, … in order; returns the catalogue's path.
std::filesystem::path makePhotosLibrary(const std::filesystem::path& folder,
                                        const std::vector<std::filesystem::path>& stills);

}  // namespace pax::testing
