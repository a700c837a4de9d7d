/*
 * Builds the pane's objects in a chain on a real library: the opened store, the reads over it, the
 * pane over the reads, then the selection, batch actions and toolbar over the pane. Tests put rows
 * straight into the database, reload the store's lists and show a scope before they act. Results
 * can then be checked by sqlite3 on the same library file, apart from the store's own reads.
 */
#pragma once

// A detail pane over a real library file and the real store: the pane model,
// its reads through the store, and the controls the pane makes.

#include "Browse/BrowsePager.h"
#include "Browse/DetailLibraryReads.h"
#include "Database/AppDatabase.h"
#include "Database/DataFolder.h"
#include "Detail/DetailBatchActions.h"
#include "Detail/DetailSelectionController.h"
#include "Detail/DetailToolbarModel.h"
#include "LibraryWindow/NavigationHistory.h"
#include "StoreTestSupport.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pax::testing {

struct DetailPane {
    DetailPane() {
        // Opening has to finish first, as the database does not exist for callers until then and
        // everything below is built on the store.
        runToEnd(store().open());
        reads = std::make_unique<StoreDetailReads>(store());
        pane = std::make_unique<BrowsePager>(*reads, harness.settings, history, store());
        selection = std::make_unique<DetailSelectionController>(*pane, *reads);
        batch = std::make_unique<DetailBatchActions>(store(), *pane, *selection);
        // A fixed answer keeps the batch actions from depending on what is installed on the
        // machine.
        batch->cameraRawInstalled = [] { return false; };
        toolbar = std::make_unique<DetailToolbarModel>(*pane, harness.settings, store(), *selection);
    }
    // Takes the objects down in the reverse order of their making, so none outlives one it refers
    // to. The reads, history and harness follow as members, with the harness last because it is
    // declared first.
    ~DetailPane() {
        toolbar.reset();
        batch.reset();
        selection.reset();
        pane.reset();
    }

    LibraryStore& store() { return *harness.store; }
    AppDatabase& database() { return *store().db(); }
    AppSettings& settings() { return harness.settings; }
    std::vector<std::string> sql(const std::string& statement) const {
        return sqlite3Lines(applicationDataDirectory() / "index.sqlite", statement);
    }
    // `count` complete stills in a new archive, in id order.
    std::vector<std::int64_t> addPhotos(int count, const std::string& archiveName = "A") {
        const auto archive = *database().insertArchive(makeArchive(archiveName)).id;
        std::vector<Photo> rows;
        for (int i = 0; i < count; ++i) rows.push_back(makePhoto(archive, "f" + std::to_string(i) + ".jpg"));
        auto ids = database().insertPhotos(rows);
        // The store is told of the new archive, but the pane is not: a test calls show()
        // afterwards to see the photos.
        runToEnd(store().reloadArchives());
        return ids;
    }
    // Shows the whole library (or a collection) and waits for its first page.
    void show(std::optional<CollectionSummary> collection = std::nullopt) {
        pane->showScope(std::nullopt, std::nullopt, std::nullopt, std::move(collection));
        // A failed ASSERT leaves just this function, so the calling test runs on with the failure
        // recorded.
        ASSERT_TRUE(eventually([&] { return !pane->isReloadingScope() && !pane->isLoadingBrowse(); }));
    }
    // A collection of these photos, made in the library and shown in the pane; its id.
    std::int64_t showNewCollection(const std::string& name, const std::vector<std::int64_t>& photos) {
        const auto id = database().createCollection(name);
        database().addPhotosToCollection(photos, id);
        runToEnd(store().reloadCollections());
        // The summary is filled in by hand, and its count is the length of the list passed in, not
        // one read back from the library.
        CollectionSummary shown;
        shown.id = id;
        shown.name = name;
        shown.photoCount = std::int64_t(photos.size());
        show(shown);
        return id;
    }
    std::vector<std::string> members(std::int64_t collection) const {
        return sql("SELECT photoId FROM collectionphoto WHERE collectionId = " + std::to_string(collection) +
                   " ORDER BY photoId");
    }
    QString notice() { return store().noticeMessage().value_or(QString()); }

    StoreHarness harness;
    NavigationHistory history;
    std::unique_ptr<StoreDetailReads> reads;
    std::unique_ptr<BrowsePager> pane;
    std::unique_ptr<DetailSelectionController> selection;
    std::unique_ptr<DetailBatchActions> batch;
    std::unique_ptr<DetailToolbarModel> toolbar;
};

// Keeps the order it is given, so ids must be ascending to match what members() returns.
inline std::vector<std::string> idTexts(const std::vector<std::int64_t>& ids) {
    std::vector<std::string> texts;
    for (const auto id : ids) texts.push_back(std::to_string(id));
    return texts;
}

}  // namespace pax::testing
