#pragma once

// The pane over the library store, showing a whole library newest first (or
// the scope, media and sort given) with duplicates shown and bursts not
// stacked: the pane the browse and detail benchmarks drive. Construction
// returns once the first page and the total are loaded; a pane whose own parts
// must see the scope load makes them first and then calls show().

#include "Browse/BrowsePager.h"
#include "Browse/DetailLibraryReads.h"
#include "Database/AppDatabase.h"
#include "Database/BrowseQuery.h"
#include "LibraryWindow/NavigationHistory.h"
#include "Platform/Coroutines.h"
#include "Platform/UserDefaults.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <QCoreApplication>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace pax::bench {

inline void turnUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

struct PaneScope {
    std::optional<std::int64_t> archiveId;
    std::optional<std::string> folderPath;
    MediaFilter media = MediaFilter::all;
    PhotoSort sort = PhotoSort::dateAddedNewest;
};

struct LibraryPane {
    AppSettings settings{UserDefaults::standard()};
    LibraryStore store{settings};
    StoreDetailReads reads{store};
    NavigationHistory history;
    std::shared_ptr<AppDatabase> db;
    std::unique_ptr<BrowsePager> model;

    PaneScope scope;

    explicit LibraryPane(std::shared_ptr<AppDatabase> library, PaneScope shown = {})
        : LibraryPane(std::move(library), std::move(shown), unshown) {
        show();
    }
    LibraryPane(const LibraryPane&) = delete;
    LibraryPane& operator=(const LibraryPane&) = delete;

protected:
    struct Unshown {};
    static constexpr Unshown unshown{};

    LibraryPane(std::shared_ptr<AppDatabase> library, PaneScope shown, Unshown)
        : db(std::move(library)), scope(std::move(shown)) {
        settings.setShowDuplicates(true);
        settings.setBurstStacking(false);
        settings.setBrowseMediaType(scope.media);
        settings.setBrowseSort(scope.sort);
        store.setDb(db);
        pax::waitFor(store.reloadArchives());
        model = std::make_unique<BrowsePager>(reads, settings, history, store);
    }

    void show() {
        model->showScope(scope.archiveId, scope.folderPath, std::nullopt, std::nullopt);
        turnUntil([&] { return !model->isReloadingScope() && !model->isLoadingBrowse(); });
    }

public:
    // The pane's own query over another range of its list.
    BrowseQuery query(std::int64_t offset, std::int64_t limit) const {
        auto q = model->browseQuery();
        q.offset = offset;
        q.limit = limit;
        return q;
    }
};

}  // namespace pax::bench
