// The store's searches, counts, filter choices and browse reads: each is
// LibrarySearch's, handed on.

#include "Store/LibrarySearch.h"

#include "Database/BrowseQuery.h"
#include "Store/AppSettings.h"
#include "Store/RemoteHostReads.h"

namespace pax {

// Keeps the store as the interface for searching, counting and browsing, while search_ does the
// work. Methods that go through search_ need it set before they are called; a few go to static
// functions of LibrarySearch and need no instance. The store adds little itself: setRouteCache
// writes its own routeCache_ and announces it, and one rankKeywordSuggestions overload fills in a
// setting. Strings, lists and tokens taken by value are moved on, so they are not copied a second
// time.
LibraryStore::CountReadCache& LibraryStore::countReads() const {
    return search_->countReads();
}

LibraryStore::NativeCatalogReadCache& LibraryStore::nativeCatalogReads() const {
    return search_->nativeCatalogReads();
}

// remoteFilterCatalog reads through this cache with a key and the library revision. The getter is
// const yet returns a mutable reference, so const code can still fill the cache.
LibraryStore::RemoteCatalogReadCache& LibraryStore::remoteCatalogReads() const {
    return search_->remoteCatalogReads();
}

void LibraryStore::setSearchRouteReadsForTesting(SearchRouteReads reads) {
    search_->setRouteReads(std::move(reads));
}

void LibraryStore::setRouteCache(const OptionalRouteCache& value) {
    assertMainThread();
    // The field is written before the signal, so a directly connected slot reads the new route;
    // search_ is told last. There is no comparison with the old value, so writing an equal one
    // emits again.
    routeCache_ = value;
    Q_EMIT routeCacheChanged();
    search_->routeCacheWritten(value);
}

void LibraryStore::forgetSearchRoute() {
    search_->forgetRoute();
}

// A static call, so it works without search_; the store passes these four arguments and none of
// its own state.
QString LibraryStore::searchScopeKey(OptionalID archiveID, const std::optional<std::string>& folder,
                                     bool showAll, bool excludePhotos) {
    return LibrarySearch::searchScopeKey(archiveID, folder, showAll, excludePhotos);
}

// Unset and false are different answers here, so the override is passed on as an optional and not
// flattened with a default.
bool LibraryStore::excludesPhotos(OptionalID archiveID, std::optional<bool> includePhotosOverride) const {
    return search_->excludesPhotos(archiveID, includePhotosOverride);
}

bool LibraryStore::showsAllSearchResults() const {
    return search_->showsAllSearchResults();
}

bool LibraryStore::isVectorIndexEligible(OptionalID archiveID, const std::optional<std::string>& folder,
                                         std::optional<bool> includePhotosOverride) {
    return search_->isVectorIndexEligible(archiveID, folder, includePhotosOverride);
}

void LibraryStore::scheduleSearchRouteRetry() {
    search_->scheduleSearchRouteRetry();
}

// Folder and token are taken by value because the task can still be running after the caller's own
// variables are gone. attempt goes through untouched; the store neither counts nor limits retries
// here.
ScopedTask<SearchRoute> LibraryStore::resolveSearchRoute(OptionalID archiveID,
                                                         std::optional<std::string> folder,
                                                         std::optional<bool> includePhotosOverride,
                                                         CancellationToken caller, int attempt) {
    return search_->resolveSearchRoute(archiveID, std::move(folder), includePhotosOverride, std::move(caller),
                                       attempt);
}

QCoro::Task<std::vector<ScoredID>> LibraryStore::searchByText(QString query, OptionalID archiveID,
                                                              std::optional<std::string> folderPath,
                                                              std::optional<bool> includePhotosLibrary,
                                                              CancellationToken cancellation) {
    return search_->searchByText(std::move(query), archiveID, std::move(folderPath), includePhotosLibrary,
                                 std::move(cancellation));
}

// Takes no Photos library choice, so a caller can't narrow transcripts that way as it can with
// searchByText.
QCoro::Task<std::vector<ScoredID>> LibraryStore::searchTranscripts(QString query, OptionalID archiveID,
                                                                   std::optional<std::string> folderPath,
                                                                   CancellationToken cancellation) {
    return search_->searchTranscripts(std::move(query), archiveID, std::move(folderPath),
                                      std::move(cancellation));
}

// The outer optional is a separate outcome from an empty list: test it first, because
// dereferencing an unset optional is undefined behaviour.
QCoro::Task<std::optional<std::vector<ScoredID>>> LibraryStore::searchSimilarToPhoto(
    Photo photo, OptionalID archiveID, std::optional<std::string> folderPath,
    std::optional<bool> includePhotosLibrary, CancellationToken cancellation) {
    return search_->searchSimilarToPhoto(std::move(photo), archiveID, std::move(folderPath),
                                         includePhotosLibrary, std::move(cancellation));
}

QCoro::Task<std::optional<std::vector<ScoredID>>> LibraryStore::searchSimilarToImageFile(
    QUrl url, OptionalID archiveID, std::optional<std::string> folderPath,
    std::optional<bool> includePhotosLibrary, CancellationToken cancellation) {
    return search_->searchSimilarToImageFile(std::move(url), archiveID, std::move(folderPath),
                                             includePhotosLibrary, std::move(cancellation));
}

QCoro::Task<std::vector<Photo>> LibraryStore::photos(std::vector<std::int64_t> ids) {
    return search_->photos(std::move(ids));
}

ScopedTask<bool> LibraryStore::visualSearchAvailable(OptionalID archiveID) {
    return search_->visualSearchAvailable(archiveID);
}

ScopedTask<std::vector<ScoredID>> LibraryStore::fileNameMatches(QString query, OptionalID archiveID,
                                                                std::optional<std::string> folderPath,
                                                                std::optional<bool> includePhotosLibrary,
                                                                CancellationToken cancellation) {
    return search_->fileNameMatches(std::move(query), archiveID, std::move(folderPath), includePhotosLibrary,
                                    std::move(cancellation));
}

// Static in LibrarySearch: the embedder comes in as an argument, so the caller decides which one
// is used, not the store.
QCoro::Task<std::optional<std::vector<float>>> LibraryStore::queryEmbedding(EmbedderRef embedder,
                                                                            QString text) {
    return LibrarySearch::queryEmbedding(std::move(embedder), std::move(text));
}

ScopedTask<std::vector<ScoredID>> LibraryStore::runCancellableSearchRead(
    std::vector<ScoredID> hits, std::optional<std::string> folderPath, OptionalID excludedID,
    CancellationToken cancellation) {
    return search_->runCancellableSearchRead(std::move(hits), std::move(folderPath), excludedID,
                                             std::move(cancellation));
}

// Takes a const reference and returns a new list at once, with nothing to await, so the caller's
// hits stay as they were.
std::vector<ScoredID> LibraryStore::collapseVideoFrames(const std::vector<ScoredID>& hits) const {
    return search_->collapseVideoFrames(hits);
}

// excludedID and archiveID have the same type and would compile if swapped, so mind their places:
// excludedID follows the query, archiveID follows restricted. The projection is shared and const,
// so it can't be changed through this pointer under its other holders.
ScopedTask<std::optional<std::vector<ScoredID>>> LibraryStore::searchVectorIndex(
    std::vector<float> query, OptionalID excludedID, std::shared_ptr<const SearchProjection> projection,
    bool restricted, OptionalID archiveID, std::optional<std::string> folderPath,
    std::optional<bool> includePhotosLibrary, CancellationToken cancellation) {
    return search_->searchVectorIndex(std::move(query), excludedID, std::move(projection), restricted,
                                      archiveID, std::move(folderPath), includePhotosLibrary,
                                      std::move(cancellation));
}

// The setting is read once, when the call is made; a later change doesn't affect a ranking already
// asked for. With it on, a call with limit 10 is the same as the four-argument one with 10 and
// true.
ScopedTask<std::vector<QString>> LibraryStore::rankKeywordSuggestions(OptionalID archiveID,
                                                                      std::optional<std::string> folderPath,
                                                                      std::int64_t limit) {
    return search_->rankKeywordSuggestions(archiveID, std::move(folderPath), limit,
                                           settings_.includePhotosLibrary());
}

// Leaves settings_ alone, so a caller with its own choice, such as the free function below, gets
// that choice.
ScopedTask<std::vector<QString>> LibraryStore::rankKeywordSuggestions(OptionalID archiveID,
                                                                      std::optional<std::string> folderPath,
                                                                      std::int64_t limit,
                                                                      bool includePhotosLibrary) {
    return search_->rankKeywordSuggestions(archiveID, std::move(folderPath), limit, includePhotosLibrary);
}

// Returned by reference, so binding it to auto instead of const auto& copies the whole vocabulary.
const std::vector<QString>& LibraryStore::keywordVocabulary() {
    return LibrarySearch::keywordVocabulary();
}

// The database is an argument, so the count does not depend on the store's db_. A filter left
// unset and one holding an empty set reach LibrarySearch as different values, so don't swap one
// for the other.
QCoro::Task<std::int64_t> LibraryStore::countBrowsePhotos(
    DatabaseRef database, OptionalID collectionID, OptionalID archiveID, std::optional<IDList> roots,
    std::optional<std::string> folder, bool duplicates, std::optional<std::set<std::string>> extensions,
    std::optional<std::set<std::string>> cameras, std::optional<std::set<std::string>> lenses,
    std::optional<Date> capturedAfter, std::optional<Date> capturedBefore,
    std::optional<std::set<std::string>> tags, MediaFilter media) {
    return LibrarySearch::countBrowsePhotos(std::move(database), collectionID, archiveID, std::move(roots),
                                            std::move(folder), duplicates, std::move(extensions),
                                            std::move(cameras), std::move(lenses), capturedAfter,
                                            capturedBefore, std::move(tags), media);
}

// This loader and the two after it differ only in the string they give loadCatalog, which is what
// tells the lists apart; a misspelt one would still compile.
ScopedTask<std::vector<QString>> LibraryStore::loadAvailableExtensions(OptionalID archiveID,
                                                                       std::optional<std::string> folder) {
    return search_->loadCatalog(QStringLiteral("extensions"), archiveID, std::move(folder));
}

ScopedTask<std::vector<QString>> LibraryStore::loadAvailableCameras(OptionalID archiveID,
                                                                    std::optional<std::string> folder) {
    return search_->loadCatalog(QStringLiteral("cameras"), archiveID, std::move(folder));
}

ScopedTask<std::vector<QString>> LibraryStore::loadAvailableLenses(OptionalID archiveID,
                                                                   std::optional<std::string> folder) {
    return search_->loadCatalog(QStringLiteral("lenses"), archiveID, std::move(folder));
}

ScopedTask<LibraryFilterCatalog> LibraryStore::remoteFilterCatalog(IDSet roots, OptionalID scope,
                                                                   std::optional<std::string> folderPath,
                                                                   OptionalID collection) {
    return search_->remoteFilterCatalog(std::move(roots), scope, std::move(folderPath), collection);
}

// Ids and database both come in as arguments, and the counts are returned, not stored by the
// store; mergeFolderCounts is the separate step that hands counts to search_.
QCoro::Task<FolderCounts> LibraryStore::loadFolderCounts(IDList archiveIDs, DatabaseRef database) {
    return LibrarySearch::loadFolderCounts(std::move(archiveIDs), std::move(database));
}

ScopedTask<> LibraryStore::reloadFolderCounts() {
    return search_->reloadFolderCounts();
}

void LibraryStore::mergeFolderCounts(const FolderCounts& counts) {
    search_->mergeFolderCounts(counts);
}

// Both lists have the same type, so swapping pinned and ranked would compile; pinned has to come
// first.
std::vector<ScoredID> LibraryStore::mergePinnedMatches(const std::vector<ScoredID>& pinned,
                                                       const std::vector<ScoredID>& ranked) {
    return LibrarySearch::mergePinnedMatches(pinned, ranked);
}

// No cancellation token here, unlike browseRangeIDs and browseTotal, so a page read can't be
// stopped through one.
ScopedTask<std::vector<Photo>> LibraryStore::browsePage(BrowseQuery query) {
    return search_->browsePage(std::move(query));
}

ScopedTask<std::vector<std::int64_t>> LibraryStore::browseRangeIDs(BrowseQuery query,
                                                                   CancellationToken cancellation) {
    return search_->browseRangeIDs(std::move(query), std::move(cancellation));
}

ScopedTask<std::int64_t> LibraryStore::browseTotal(BrowseQuery query, CancellationToken cancellation) {
    return search_->browseTotal(std::move(query), std::move(cancellation));
}

// An unset result differs from position 0, so test has_value() and not whether the number is zero.
ScopedTask<std::optional<std::int64_t>> LibraryStore::browsePosition(BrowseQuery query, Photo photo) {
    return search_->browsePosition(std::move(query), std::move(photo));
}

// The free functions the remote host has called since before the store named them.

QCoro::Task<LibraryFilterCatalog> remoteFilterCatalog(LibraryStore& store, IDSet roots, OptionalID scope,
                                                      std::optional<std::string> folderPath,
                                                      OptionalID collection) {
    // Calls the member through store, so this is no recursion despite the shared name.
    return store.remoteFilterCatalog(std::move(roots), scope, std::move(folderPath), collection);
}

QCoro::Task<std::vector<QString>> rankKeywordSuggestions(LibraryStore& store, OptionalID archiveID,
                                                         std::optional<std::string> folderPath,
                                                         std::int64_t limit, bool includePhotosLibrary) {
    // Four arguments pick the overload that does not read settings_, so the caller's
    // includePhotosLibrary decides.
    return store.rankKeywordSuggestions(archiveID, std::move(folderPath), limit, includePhotosLibrary);
}

}  // namespace pax
