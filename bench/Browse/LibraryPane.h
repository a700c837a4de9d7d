#pragma once

// The pane over the library store, showing a whole library newest first with
// duplicates shown and bursts not stacked: the pane the browse and detail
// benchmarks drive. Construction returns once the first page and the total
// are loaded.

#include "Browse/DetailLibraryReads.h"
#include "Browse/LibraryDetailModel.h"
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
#include <utility>

namespace pax::bench {

inline void turnUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

struct LibraryPane {
    AppSettings settings{UserDefaults::standard()};
    LibraryStore store{settings};
    StoreDetailReads reads{store};
    NavigationHistory history;
    std::shared_ptr<AppDatabase> db;
    std::unique_ptr<LibraryDetailModel> model;

    explicit LibraryPane(std::shared_ptr<AppDatabase> library) : db(std::move(library)) {
        settings.setShowDuplicates(true);
        settings.setBurstStacking(false);
        settings.setBrowseMediaType(MediaFilter::all);
        settings.setBrowseSort(PhotoSort::dateAddedNewest);
        store.setDb(db);
        pax::waitFor(store.reloadArchives());
        model = std::make_unique<LibraryDetailModel>(reads, settings, history, store);
        model->showScope(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        turnUntil([&] { return !model->isReloadingScope() && !model->isLoadingBrowse(); });
    }
    LibraryPane(const LibraryPane&) = delete;
    LibraryPane& operator=(const LibraryPane&) = delete;

    // The pane's own query over another range of its list.
    BrowseQuery query(std::int64_t offset, std::int64_t limit) const {
        auto q = model->browseQuery();
        q.offset = offset;
        q.limit = limit;
        return q;
    }
};

}  // namespace pax::bench
