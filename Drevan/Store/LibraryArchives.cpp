// The archive list kept in step with the catalogue.

#include "Store/LibraryArchives.h"
#include "Database/AppDatabase.h"
#include "Platform/Logging.h"

#include <algorithm>

namespace pax {

// Reads the archives from the database, publishes them, and then brings what depends on the list
// into line: the failed count of the photos library, the selection, the mounted archives and the
// phase. The list must be set first, because the later steps read it back through the links. A
// failed read leaves all of it as it was.
LibraryArchives::LibraryArchives(store::Context context, Links links)
    : context_(std::move(context)), links_(std::move(links)) {}

LibraryArchives::~LibraryArchives() = default;

ScopedTask<> LibraryArchives::reloadArchives() {
    assertMainThread();
    const auto database = db();
    if (!database) co_return;
    ArchiveList list;
    bool readOK = true;
    try {
        list = co_await database->allArchivesAsync();
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "reading the archives failed:" << error.what();
        readOK = false;
    }
    if (!readOK) co_return;
    links_.archives.set(list);

    const auto& archives = links_.archives.get();
    const auto photos = std::find_if(archives.begin(), archives.end(),
                                     [](const Archive& a) { return a.kind == ArchiveKind::photosLibrary; });
    if (photos != archives.end() && photos->id) {
        // The id is copied before the wait, as the list may be replaced while the count is read.
        const std::int64_t photosID = *photos->id;
        std::int64_t failed = 0;
        try {
            failed = co_await database->countFailedPhotosAsync(photosID);
        } catch (const std::exception&) {
            failed = 0;
        }
        links_.photosFailedCount.set(failed);
    }

    const auto& selected = links_.selectedArchiveID.get();
    const auto& current = links_.archives.get();
    const bool selectionValid = selected && std::any_of(current.begin(), current.end(),
                                                        [&](const Archive& a) { return a.id == selected; });
    // A selection missing from the new list moves to the last archive: with 3, 7 and 9 listed and
    // 5 selected, 9 is taken. An empty list clears it.
    if (!selectionValid) links_.selectedArchiveID.set(current.empty() ? std::nullopt : current.back().id);

    recomputeMountedArchives();
    // A failed phase stays; a successful reload does not lift it.
    if (links_.phase->kind != LibraryPhase::Kind::failed)
        links_.phase.set(links_.archives->empty() ? LibraryPhase::empty() : LibraryPhase::library());
}

}  // namespace pax
