/*
 * Adapts the library store to the interface of the add-archive flow. Calls pass straight through
 * to the store and its change signal is passed on, so this object keeps no state of its own beyond
 * the reference, and the store must outlive it. The overlap answer is the one result that is
 * translated, from the store's type to the flow's.
 */
#include "Shell/StoreArchiveLocations.h"

#include "Store/LibraryStore.h"

namespace pax {

StoreArchiveLocations::StoreArchiveLocations(LibraryStore& store, QObject* parent)
    : ArchiveLocations(parent), store_(store) {
    connect(&store_, &LibraryStore::isMutatingArchivesChanged, this,
            &ArchiveLocations::isMutatingArchivesChanged);
}

StoreArchiveLocations::~StoreArchiveLocations() = default;

bool StoreArchiveLocations::isMutatingArchives() const {
    return store_.isMutatingArchives();
}

QCoro::Task<std::optional<std::string>> StoreArchiveLocations::chooseLocation() {
    auto chosen = co_await store_.chooseLocation();
    co_return chosen;
}

std::optional<QString> StoreArchiveLocations::refuseTooBroadLocation(const std::string& path) {
    return LibraryStore::refuseTooBroadLocation(path);
}

// The store's overlap kinds and the flow's are separate enums, so each value is mapped by name; a
// new kind in the store needs a case here too.
ArchiveOverlap StoreArchiveLocations::archiveOverlap(const std::string& path) {
    auto overlap = store_.checkOverlap(path);
    ArchiveOverlap answer;
    switch (overlap.kind) {
        case LibraryStore::ArchiveOverlap::Kind::same:
            answer.kind = ArchiveOverlap::Kind::same;
            break;
        case LibraryStore::ArchiveOverlap::Kind::containsExisting:
            answer.kind = ArchiveOverlap::Kind::containsExisting;
            break;
        case LibraryStore::ArchiveOverlap::Kind::insideExisting:
            answer.kind = ArchiveOverlap::Kind::insideExisting;
            break;
        case LibraryStore::ArchiveOverlap::Kind::none:
            // Returns early with the default answer, so no archive is handed over when nothing
            // overlaps.
            return answer;
    }
    // Reached only for a real overlap; the archive is moved out of the local result, which is not
    // read again.
    answer.archive = std::move(overlap.archive);
    return answer;
}

QCoro::Task<> StoreArchiveLocations::addLocation(std::string path, QString name,
                                                 std::vector<std::string> excluded) {
    co_await store_.addLocation(std::move(path), std::move(name), std::move(excluded));
}

// Re-rooting is the store's link operation under another name.
QCoro::Task<> StoreArchiveLocations::reindexUnder(std::string path, QString name) {
    co_await store_.linkLocation(std::move(path), std::move(name));
}

void StoreArchiveLocations::scanForNewFiles(const Archive& archive, bool flag) {
    store_.scanForNewFiles(archive, flag);
}

}  // namespace pax
