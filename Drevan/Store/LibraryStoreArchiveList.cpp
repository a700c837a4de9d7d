// Record lookups, the user's order of the archives and the path helpers of
// the exclusion editor.

#include "Database/AppDatabase.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Platform/ThreadPools.h"
#include "Store/LibraryStore.h"

namespace pax {

// Offsets count only the archives that are not a Photos library, so a Photos library in archives_
// shifts no numbers and is left out of the stored order. destinationOffset refers to the list
// before anything is taken out: with A, B, C, D, source {0} and destination 3, B and C go before,
// D after, giving B, C, A, D.
void LibraryStore::moveArchives(const std::set<std::size_t>& sourceOffsets, std::size_t destinationOffset) {
    assertMainThread();
    ArchiveList folders;
    for (const auto& archive : archives_)
        if (archive.kind != ArchiveKind::photosLibrary) folders.push_back(archive);
    ArchiveList moved, before, after;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        // The source test comes first, so a moved row cannot also land before or after. Moved rows
        // keep their order in the list, and a destination past the end puts them last.
        if (sourceOffsets.contains(i))
            moved.push_back(folders[i]);
        else if (i < destinationOffset)
            before.push_back(folders[i]);
        else
            after.push_back(folders[i]);
    }
    IDList order;
    // An archive without an id has no row to order and is skipped.
    for (const auto* part : {&before, &moved, &after})
        for (const auto& archive : *part)
            if (archive.id) order.push_back(*archive.id);
    // The store and the order are passed as parameters, not captured, because parameters are
    // copied into the coroutine's frame while the closure itself dies at the end of this
    // statement.
    [](QPointer<LibraryStore> store, IDList order) -> QCoro::Task<> {
        if (!store) co_return;
        if (const auto database = store->db()) {
            try {
                auto write = [database, order] { database->setArchiveOrder(order); };
                co_await runOnPool(Pool::blocking, write);
            } catch (const std::exception& error) {
                qCWarning(lcStore) << "storing the order of the archives failed:" << error.what();
            }
            // The store may be destroyed during an await; the QPointer is then null and must be
            // tested again before each use.
            if (!store) co_return;
        }
        // This also runs after a failed write, which was only logged.
        co_await store->reloadArchives();
        if (!store) co_return;
        co_await store->reloadFolderCounts();
    }(QPointer<LibraryStore>(this), std::move(order));
}

// Inner slashes stay: "/a/b/" has first 1 and last 3, giving "a/b". A path of slashes only, or an
// empty one, gives an empty string. Results follow the set's sorted order and may repeat, as "a"
// and "/a" both give "a".
std::vector<std::string> LibraryStore::slashTrimmedPaths(const std::set<std::string>& paths) {
    std::vector<std::string> trimmed;
    for (const auto& path : paths) {
        const auto first = path.find_first_not_of('/');
        const auto last = path.find_last_not_of('/');
        trimmed.push_back(first == std::string::npos ? std::string() : path.substr(first, last - first + 1));
    }
    return trimmed;
}

// Cuts at the last slash: "a/b/c" gives "a/b", while "a", having no slash, gives an empty string.
// Siblings yield the same parent once each, so the result can hold duplicates.
std::vector<std::string> LibraryStore::parentFolderPaths(const std::set<std::string>& paths) {
    std::vector<std::string> parents;
    for (const auto& path : paths) {
        const auto slash = path.rfind('/');
        parents.push_back(slash == std::string::npos ? std::string() : path.substr(0, slash));
    }
    return parents;
}

}  // namespace pax
