/*
 * Answers the detail pane's library reads from one LibraryStore, held by reference, and keeps no
 * state of its own. The plain forwards move their arguments into the store's call and hand its
 * task straight back, so its result reaches the caller unchanged. The windowed browse read goes to
 * the database itself, so it checks for a missing database and handles errors here. Keyword
 * suggestions are answered without asking the store.
 */
#include "Browse/DetailLibraryReads.h"

#include "Database/AppDatabase.h"
#include "Platform/Logging.h"
#include "Store/LibraryStore.h"
#include "Store/LibraryViewAccess.h"

namespace pax {

// Asked afresh on each call, so the answer follows the store as it is now. The search preparation
// checks it before its id reads.
bool StoreDetailReads::hasDatabase() const {
    return store_.db() != nullptr;
}

std::optional<std::vector<std::int64_t>> StoreDetailReads::browseArchiveRestriction(OptionalID archiveID) {
    return store_.browseArchiveRestriction(archiveID);
}

QCoro::Task<std::vector<Photo>> StoreDetailReads::browsePage(BrowseQuery query) {
    return store_.browsePage(std::move(query));
}

// The token is only passed along; stopping the read is up to the store.
QCoro::Task<std::vector<std::int64_t>> StoreDetailReads::browseRangeIDs(BrowseQuery query,
                                                                        CancellationToken cancellation) {
    return store_.browseRangeIDs(std::move(query), std::move(cancellation));
}

QCoro::Task<std::int64_t> StoreDetailReads::browseTotal(BrowseQuery query, CancellationToken cancellation) {
    return store_.browseTotal(std::move(query), std::move(cancellation));
}

// Gives nothing both without a database and after a failed read, and only the failure is logged. A
// caller can thus tell a failed read from a list that is really empty, which comes back as a
// window without rows.
QCoro::Task<std::optional<BrowseWindow>> StoreDetailReads::browseWindow(BrowseQuery query, std::int64_t index,
                                                                        std::int64_t pageSize) {
    const auto database = store_.db();
    if (!database) co_return std::nullopt;
    try {
        // Awaited inside the try block, because an exception from the read surfaces at the
        // co_await; returning the task unawaited would let it escape the catch.
        auto window = co_await database->browseWindowAsync(std::move(query), index, pageSize);
        // The grid never shows them.
        for (auto& photo : window.rows) photo.embedding.reset();
        co_return window;
    } catch (const std::exception& error) {
        qCWarning(lcBrowsePerformance) << "reading a browse page with its total failed:" << error.what();
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<std::int64_t>> StoreDetailReads::browsePosition(BrowseQuery query, Photo photo) {
    return store_.browsePosition(std::move(query), std::move(photo));
}

QCoro::Task<std::vector<Photo>> StoreDetailReads::photos(std::vector<std::int64_t> ids) {
    return store_.photos(std::move(ids));
}

QCoro::Task<std::optional<std::vector<std::int64_t>>> StoreDetailReads::readIDs(CancellationToken token,
                                                                                std::vector<std::int64_t> ids,
                                                                                std::string sql,
                                                                                Arguments arguments) {
    // Everything is handed over by value, so the read does not depend on the caller's variables
    // while it is suspended.
    return store::searchPreparationIDs(store_, std::move(token), std::move(ids), std::move(sql),
                                       std::move(arguments));
}

QCoro::Task<std::vector<QString>> StoreDetailReads::availableExtensions(OptionalID archiveID,
                                                                        OptionalFolder folder) {
    return store_.loadAvailableExtensions(archiveID, std::move(folder));
}

QCoro::Task<std::vector<QString>> StoreDetailReads::availableCameras(OptionalID archiveID,
                                                                     OptionalFolder folder) {
    return store_.loadAvailableCameras(archiveID, std::move(folder));
}

QCoro::Task<std::vector<QString>> StoreDetailReads::availableLenses(OptionalID archiveID,
                                                                    OptionalFolder folder) {
    return store_.loadAvailableLenses(archiveID, std::move(folder));
}

// The parameters are unnamed because the answer is the same for every scope and limit. An empty
// list would say something else: that the scope has no keywords.
QCoro::Task<std::optional<std::vector<QString>>> StoreDetailReads::keywordSuggestions(OptionalID,
                                                                                      OptionalFolder, int) {
    // The store ranks no keywords yet: the pane keeps the chips it shows.
    co_return std::nullopt;
}

std::int64_t StoreDetailReads::collectionsRevision() const {
    return store_.collectionsRevision();
}

bool StoreDetailReads::hasEmbedder() const {
    return store_.embedder() != nullptr;
}

}  // namespace pax
