/*
 * Pages of one scope are fetched by number, held in pages_, and merged into photos_, the one list
 * the grid shows. loadPage checks whether a page is worth asking for and posts fetchPage, which
 * drops outdated replies and hands good ones to applyPage; that files the page, adjusts the total
 * and calls rebuildPhotos. reload starts a new generation, clears what the old one gathered and
 * asks for page 0 and the count again. Only pages joined without a gap from page 0 reach the list,
 * so notePagesChanged must follow changes to pages_, and noteItemCount comes last, once rows and
 * total have settled.
 */
#include "RemoteClient/BrowseModel.h"

#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/HostSession.h"
#include "RemoteClient/HostSessionSupport.h"

#include "PaxellonKit/RemoteLibraryClient.h"

#include "Platform/AssignIfChanged.h"
#include "Platform/Coroutines.h"
#include "Platform/MainThread.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace pax {

using sessiondetail::describeFailure;

namespace {

// Where sorts are compared or sent, relevance stands for newest capture first.
PhotoSortDTO browseSort(PhotoSortDTO sort) {
    return sort == PhotoSortDTO::relevance ? PhotoSortDTO::captureNewest : sort;
}

// The session's held pages of `model`'s query from page 0 on while each is
// the next page of the same revision. Page n is looked up at exactly its own
// offset, so a page held after a missing one (the cache drops its oldest
// pages) never lands at the rows of the missing one; and a page the host
// answered at another revision than page 0 may have moved rows, so the run
// ends there too.
PhotoRows joinedCachedPages(const HostSession& session, const BrowseModel& model) {
    PhotoRows rows;
    // Neighbouring pages can repeat a photo; only its first copy becomes a row.
    std::unordered_set<std::int64_t> seen;
    const auto& held = session.browsePages();
    std::optional<std::int64_t> revision;
    // The loop has no upper bound of its own: it ends at a missing key, a page not held, another
    // revision or a short page.
    for (std::int64_t page = 0;; ++page) {
        const std::optional<std::string> key = session.browseCacheKey(model.pageQuery(page));
        if (!key) break;
        const auto found = held.find(*key);
        if (found == held.end()) break;
        const BrowsePageDTO& read = *found->second;
        if (revision && *revision != read.libraryRevision) break;
        revision = read.libraryRevision;
        for (const PhotoDTO& photo : read.photos)
            if (seen.insert(photo.id).second) rows.push_back(photo);
        // Fewer than 200 photos means the host had no more to give, so no later page is looked
        // for.
        if (std::int64_t(read.photos.size()) < BrowseModel::pageSize) break;
    }
    return rows;
}

bool keysDiffer(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a != b;
}

}  // namespace

// Takes the sort and filters over from the session so that pageQuery is usable at once, but
// requests nothing; the first page comes with loadPage(0) or a reload.
BrowseModel::BrowseModel(std::shared_ptr<HostSession> session, LibraryScope scope, PageLoader pageLoader,
                         QObject* parent)
    : LibraryChangeObserver(parent),
      scope_(std::move(scope)),
      session_(std::move(session)),
      pageLoader_(std::move(pageLoader)) {
    sort_ = session_->preferences().sort();
    fetchedFilters_ = session_->effectiveFilters();
    mediaFilter_ = fetchedFilters_.mediaType;
    // Registered last, when the filters that libraryDidChange compares are already in place.
    session_->addLibraryObserver(this);
}

BrowseModel::~BrowseModel() = default;

// --- Derived values

std::optional<std::int64_t> BrowseModel::lastContiguousPage() const {
    // Pages count from 0, so a run of three pages ends at page 2, and an empty run has no last
    // page.
    if (contiguousPages_ == 0) return std::nullopt;
    return contiguousPages_ - 1;
}

std::int64_t BrowseModel::contiguousPhotoCount() const {
    return contiguousPhotos_;
}

// Must run after pages_ has changed. A change inside the run recounts it from page 0, because the
// old size of a replaced page is no longer known. A change at its end only extends it: with pages
// 0 to 2 and 4 held, the arrival of page 3 walks over 3 and 4 and leaves a run of five.
void BrowseModel::notePagesChanged(std::int64_t from) {
    if (from < contiguousPages_) {
        contiguousPages_ = 0;
        contiguousPhotos_ = 0;
    }
    for (auto found = pages_.find(contiguousPages_); found != pages_.end();
         found = pages_.find(++contiguousPages_))
        contiguousPhotos_ += std::int64_t(found->second.size());
}

// Rows shown plus those the host still has beyond the run. With a total of 1000, 400 photos in the
// run and 398 rows after dropping repeats, this gives 398 + 600 = 998. Without a total nothing is
// added.
std::int64_t BrowseModel::itemCount() const {
    const std::int64_t contiguous = contiguousPhotoCount();
    const std::int64_t known = total_.value_or(contiguous);
    return std::int64_t(photos_.size()) + std::max<std::int64_t>(0, known - contiguous);
}

// Once the last page is held it decides alone: with pages 0 and 2 held and 2 the last, the run
// ends at 0 and the list is incomplete. Otherwise the total decides, and a total of 0 counts as
// complete without any page.
bool BrowseModel::isComplete() const {
    if (lastPage_ && pages_.count(*lastPage_)) return lastContiguousPage() == lastPage_;
    return total_ && contiguousPhotoCount() >= *total_;
}

QString BrowseModel::lastErrorText() const {
    return lastError_ ? QString::fromStdString(*lastError_) : QString();
}

// Uses the sort and filters copied at the last reload, not the session's current ones, so all
// pages of one generation belong to the same ordering. Page 3 starts at offset 600.
BrowseQueryDTO BrowseModel::pageQuery(std::int64_t page) const {
    BrowseQueryDTO query;
    LibraryScope::RequestFields fields = scope_.requestFields();
    query.scope = fields.scope;
    query.folderPath = std::move(fields.folderPath);
    query.collectionID = fields.collectionID;
    query.extensions = fetchedFilters_.extensions;
    query.cameras = fetchedFilters_.cameras;
    query.lenses = fetchedFilters_.lenses;
    query.capturedAfter = fetchedFilters_.capturedAfter;
    query.capturedBefore = fetchedFilters_.capturedBefore;
    query.includePhotosLibrary = fetchedFilters_.includePhotosLibrary;
    query.mediaType = fetchedFilters_.mediaType;
    query.sort = browseSort(sort_);
    query.limit = pageSize;
    query.offset = page * pageSize;
    return query;
}

bool BrowseModel::connected() const {
    return session_->state().is(ConnectionState::Case::connected);
}

// The key of page 0 stands for the whole context of the list; displayedContext_ keeps the one the
// shown rows were read under.
std::optional<std::string> BrowseModel::firstPageKey() const {
    return session_->browseCacheKey(pageQuery(0));
}

// --- Setters

void BrowseModel::noteItemCount() {
    // The count is derived from photos_, total_ and the run, so the last announced value is kept
    // to tell whether it moved. Calling this after a group of changes gives one signal instead of
    // one for each step.
    const std::int64_t count = itemCount();
    if (!assignIfChanged(notedItemCount_, count)) return;
    Q_EMIT itemCountChanged();
}

void BrowseModel::setPhotos(PhotoRows photos) {
    // Cleared even if the rows turn out equal, so rebuildPhotos has to set it again after calling
    // this.
    photosAreFolded_ = false;
    const std::size_t common = std::min(photos_.size(), photos.size());
    std::size_t kept = 0;
    while (kept < common && photos_.sameRow(kept, photos, kept)) ++kept;
    // Both lengths must match: going from 400 rows to their first 390 keeps 390 rows but is still
    // a change.
    if (kept == photos_.size() && kept == photos.size()) return;
    photos_ = std::move(photos);
    notePhotosChanged(kept);
}

void BrowseModel::notePhotosChanged(std::size_t keptRows) {
    // Revision and kept rows are set before the signal, so a slot reads values that fit the new
    // list.
    ++photosRevision_;
    photosKeptRows_ = keptRows;
    Q_EMIT photosChanged();
}

void BrowseModel::setTotal(std::optional<std::int64_t> total) {
    if (!assignIfChanged(total_, total)) return;
    Q_EMIT totalChanged();
}

void BrowseModel::setIsLoading(bool value) {
    if (!assignIfChanged(isLoading_, value)) return;
    Q_EMIT isLoadingChanged();
}

void BrowseModel::setLastError(std::optional<std::string> text) {
    if (!assignIfChanged(lastError_, std::move(text))) return;
    Q_EMIT lastErrorChanged();
}

void BrowseModel::setHasLoadedFirstPage(bool value) {
    if (!assignIfChanged(hasLoadedFirstPage_, value)) return;
    Q_EMIT hasLoadedFirstPageChanged();
}

void BrowseModel::setIsStale(bool value) {
    if (!assignIfChanged(isStale_, value)) return;
    Q_EMIT isStaleChanged();
}

// --- Paging

void BrowseModel::loadPage(std::int64_t page) {
    // A refused page is dropped silently, except when the host is not connected: then it is
    // remembered for resumeAfterReconnect.
    assertMainThread("BrowseModel");
    if (page < 0) return;
    if (pages_.count(page) || loadingPages_.count(page)) return;
    // Pages are asked for in order. Page 5 is refused while page 4 is neither held nor on its way,
    // so requests cannot leave a gap of pages nobody asked for.
    if (page > 0 && !pages_.count(page - 1) && !loadingPages_.count(page - 1)) return;
    if (lastPage_ && page > *lastPage_) return;
    // With a total of 450, page 2 starts at 400 and is read, while page 3 starts at 600 and is
    // refused. A total of 0 refuses page 0 as well.
    if (total_ && page * pageSize >= *total_) return;
    if (!connected()) {
        failedPages_.insert(page);
        return;
    }
    failedPages_.erase(page);
    setLastError(std::nullopt);
    // Entered before the task is posted, so a second call for the same page is turned away even if
    // the task has not begun.
    loadingPages_.insert(page);
    setIsLoading(true);
    const BrowseQueryDTO query = pageQuery(page);
    // Key, generation, epoch and connection are noted as they are at sending; fetchPage compares
    // them with the state it finds when the reply is in.
    const std::optional<std::string> key = session_->browseCacheKey(query);
    const int generation = generation_;
    const int epoch = pageEpoch_;
    const int connectedGeneration = session_->connectedGeneration();
    tasks_.post([this, page, query, generation, epoch, connectedGeneration, key] {
        return fetchPage(page, query, generation, epoch, connectedGeneration, key);
    });
}

QCoro::Task<BrowsePageDTO> BrowseModel::loadWithDefault(BrowseQueryDTO query) {
    // The local copy keeps the session alive in the coroutine's frame while the read is waiting.
    std::shared_ptr<HostSession> session = session_;
    std::function<QCoro::Task<BrowsePageDTO>(std::shared_ptr<RemoteConnection>)> read =
        [query](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<BrowsePageDTO> {
        const RemoteLibraryClient client(std::move(connection));
        co_return co_await client.browsePage(query);
    };
    co_return co_await session->require<BrowsePageDTO>(session->libraryConnection(), read);
}

ScopedTask<> BrowseModel::fetchPage(std::int64_t page, BrowseQueryDTO query, int generation, int epoch,
                                    int connectedGeneration, std::optional<std::string> key) {
    std::optional<BrowsePageDTO> reply;
    // The failure is kept instead of handled in the catch block, so that the check for an outdated
    // request comes first and covers errors as well as replies.
    std::exception_ptr failure;
    try {
        if (pageLoader_) {
            // A copy in this frame, so the function object lasts as long as the task it started.
            PageLoader loader = pageLoader_;
            reply = co_await loader(query);
        } else {
            reply = co_await loadWithDefault(query);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // An outdated request leaves loadingPages_ alone: whoever raised the number has cleared the
    // set, and the same page may be in it again for a newer request.
    if (generation_ != generation || pageEpoch_ != epoch) co_return;
    // Has to happen before loadPage is called below, which refuses a page still marked as loading.
    loadingPages_.erase(page);
    if (reply) {
        const std::optional<std::string> current = session_->browseCacheKey(query);
        if (keysDiffer(key, current)) {
            // The library moved on while the page travelled: ask again under the new state.
            setIsLoading(!loadingPages_.empty());
            loadPage(page);
            noteItemCount();
            co_return;
        }
        // One page for the cache and the rows made from it.
        const auto shared = std::make_shared<const BrowsePageDTO>(std::move(*reply));
        session_->rememberBrowsePage(shared, query, key);
        applyPage(page, shared->libraryRevision, shared->photos);
    } else if (session_->connectedGeneration() == connectedGeneration) {
        // A failed page waits for resumeAfterReconnect. The error is shown only while connected; a
        // lost connection leaves no error text here.
        failedPages_.insert(page);
        setLastError(connected() ? std::optional<std::string>(describeFailure(failure)) : std::nullopt);
    } else {
        // Sent on a connection that has since been replaced: try again on the new one.
        setLastError(std::nullopt);
        loadPage(page);
    }
    // Comes after the retry above, which may have put the page back into the set.
    setIsLoading(!loadingPages_.empty());
    noteItemCount();
}

void BrowseModel::applyPage(std::int64_t page, std::int64_t revision, const std::vector<PhotoDTO>& photos) {
    // Set when page 0 arrives, since from here on the rows belong to this context.
    if (page == 0) displayedContext_ = firstPageKey();
    // A page of another revision is still used; the flag only says that the rows may mix two
    // states of the library.
    if (revision_ && *revision_ != revision) setIsStale(true);
    revision_ = revision;
    const std::int64_t count = std::int64_t(photos.size());
    // A page already folded into the list is being replaced, so the shortcut of appending no
    // longer holds.
    if (page < foldedPages_) photosAreFolded_ = false;
    pages_[page] = PhotoRows(photos);
    notePagesChanged(page);
    // reload left the old rows up so the grid would not go blank. They go now, before the rebuild,
    // or it would merge the new page into them.
    if (page == 0 && replaceOnFirstPage_) {
        replaceOnFirstPage_ = false;
        setPhotos({});
    }
    // A short page marks the end. Page 2 with 57 photos ends at 2 * 200 + 57 = 457, which fills in
    // a missing total or lowers one of 460, but never raises one of 450.
    if (count < pageSize) {
        lastPage_ = lastPage_ ? std::min(*lastPage_, page) : page;
        const std::int64_t end = page * pageSize + count;
        if (!total_ || end < *total_) setTotal(end);
    }
    setHasLoadedFirstPage(true);
    setLastError(std::nullopt);
    rebuildPhotos();
    noteItemCount();
}

// For shown A B C and fresh A X C D the result is A B X C D: B is kept although the host's pages
// lack it, X goes in before C, and D follows C as the last photo both lists hold.
PhotoRows BrowseModel::mergedPhotos(const PhotoRows& shown, const PhotoRows& fresh) {
    if (shown.empty()) return fresh;
    // The first copy of an id in the fresh list is the one that wins.
    std::unordered_map<std::int64_t, std::size_t> freshByID;
    freshByID.reserve(fresh.size());
    for (std::size_t row = 0; row < fresh.size(); ++row) freshByID.emplace(fresh.id(row), row);
    std::unordered_set<std::int64_t> onScreen;
    onScreen.reserve(shown.size());
    // shown.size() means that no photo is in both lists.
    std::size_t lastShared = shown.size();
    for (std::size_t row = 0; row < shown.size(); ++row) {
        onScreen.insert(shown.id(row));
        if (freshByID.count(shown.id(row))) lastShared = row;
    }
    PhotoRows merged;
    std::unordered_set<std::int64_t> placed;
    placed.reserve(shown.size() + fresh.size());
    // Photos new to the screen go where the host's order puts them: before
    // the first photo on screen that the host lists after them, or, past
    // the last photo both lists hold, right after it.
    std::size_t nextFresh = 0;
    const auto placeNewUpTo = [&](std::size_t end) {
        for (; nextFresh < end; ++nextFresh) {
            const std::int64_t id = fresh.id(nextFresh);
            // A photo that is on screen is passed over here; its own row in the shown list places
            // it.
            if (!onScreen.count(id) && placed.insert(id).second) merged.append(fresh, nextFresh);
        }
    };
    // With nothing in common, all the fresh photos go first and the shown ones follow.
    if (lastShared == shown.size()) placeNewUpTo(fresh.size());
    for (std::size_t row = 0; row < shown.size(); ++row) {
        const std::int64_t id = shown.id(row);
        if (!placed.insert(id).second) continue;
        const auto found = freshByID.find(id);
        if (found == freshByID.end()) {
            merged.append(shown, row);
            continue;
        }
        placeNewUpTo(found->second);
        merged.append(fresh, found->second);
        // Never steps back when the lists disagree on order: for shown A B and fresh B A, A moves
        // the mark to 2 and B leaves it there.
        nextFresh = std::max(nextFresh, found->second + 1);
        if (row == lastShared) placeNewUpTo(fresh.size());
    }
    return merged;
}

void BrowseModel::rebuildPhotos() {
    if (photosAreFolded_) {
        // What is shown is exactly the fresh list of the pages folded so far,
        // so the merge is that list extended by the pages now contiguous: only
        // their photos are looked at.
        std::size_t needed = photos_.size();
        for (auto found = pages_.find(foldedPages_); found != pages_.end();
             found = pages_.find(found->first + 1))
            needed += found->second.size();
        reserveShown(needed);
        const std::size_t shown = photos_.size();
        bool appended = false;
        // Goes on from the first page not yet folded and stops at the first gap; a page beyond the
        // gap waits in pages_ until the gap is filled.
        for (auto found = pages_.find(foldedPages_); found != pages_.end();
             found = pages_.find(++foldedPages_)) {
            const PhotoRows& page = found->second;
            for (std::size_t row = 0; row < page.size(); ++row)
                if (foldedIDs_.insert(page.id(row)).second) {
                    photos_.append(page, row);
                    appended = true;
                }
        }
        // Rows were only added at the end, so the earlier ones count as kept without being
        // compared.
        if (appended) notePhotosChanged(shown);
        return;
    }
    PhotoRows fresh;
    std::unordered_set<std::int64_t> seen;
    std::int64_t contiguous = 0;
    for (auto found = pages_.find(0); found != pages_.end(); found = pages_.find(++contiguous)) {
        const PhotoRows& page = found->second;
        for (std::size_t row = 0; row < page.size(); ++row)
            if (seen.insert(page.id(row)).second) fresh.append(page, row);
    }
    // With nothing shown, the fresh list is shown as it is.
    bool folded = photos_.empty();
    if (folded) {
        setPhotos(std::move(fresh));
    } else {
        PhotoRows merged = mergedPhotos(photos_, fresh);
        // Comparing ids is enough, because the merge takes the fresh copy of every photo in both
        // lists. Rows that come from no held page, such as 600 cached rows against a first page of
        // 200, keep the list unfolded.
        folded = merged.size() == fresh.size();
        for (std::size_t row = 0; folded && row < merged.size(); ++row)
            folded = merged.id(row) == fresh.id(row);
        setPhotos(std::move(merged));
    }
    if (folded) {
        // Set only after setPhotos, which clears it. From now on later pages are appended without
        // a merge.
        photosAreFolded_ = true;
        foldedPages_ = contiguous;
        foldedIDs_ = std::move(seen);
    }
}

void BrowseModel::reserveShown(std::size_t needed) {
    // The rows themselves never move (PhotoRows keeps them in fixed blocks);
    // the index of the ids shown does when it grows, rehashing every id, a
    // pause that grows with the list. With the host's count known its room is
    // taken in one step. Short lists grow as sets do.
    const auto room = [this] {
        // The number of ids the set holds before it must rehash.
        return std::size_t(double(foldedIDs_.bucket_count()) * double(foldedIDs_.max_load_factor()));
    };
    if (room() >= needed) return;
    if (!total_ || std::int64_t(needed) < reserveFromRows) return;
    // At least doubles the room. For 10'200 rows, room for 10'000 and a total of 400'000, wanted
    // goes from 20'000 to 10'200 + 250'000 = 260'200; a total of 15'000 leaves it at 20'000.
    std::size_t wanted = std::max(needed, 2 * room());
    if (*total_ > std::int64_t(wanted))
        wanted = std::max(wanted, std::size_t(std::min(*total_, std::int64_t(needed) + reserveAheadLimit)));
    try {
        foldedIDs_.reserve(wanted);
    } catch (const std::bad_alloc&) {
        // The room ahead is an optimisation; the index still grows by itself.
    }
}

// --- Reloading

void BrowseModel::reload(PhotoRows keep) {
    // From here on, replies to requests of the earlier generation are dropped when they arrive.
    ++generation_;
    // A refresh still running belongs to the old generation, and endQuietRefresh will not touch
    // the flags for it. Left set, they would block every later refresh.
    quietRefreshRunning_ = false;
    quietRefreshAgain_ = false;
    sort_ = session_->preferences().sort();
    fetchedFilters_ = session_->effectiveFilters();
    mediaFilter_ = fetchedFilters_.mediaType;
    // Read before keep is moved from.
    const bool kept = !keep.empty();
    setPhotos(std::move(keep));
    replaceOnFirstPage_ = kept;
    // Total, last page and the page sets must be cleared before loadPage(0) below; a page still
    // held or a total of 0 would make it refuse.
    setTotal(std::nullopt);
    pages_.clear();
    notePagesChanged(0);
    loadingPages_.clear();
    failedPages_.clear();
    setIsLoading(false);
    revision_.reset();
    lastPage_.reset();
    setHasLoadedFirstPage(kept);
    setIsStale(false);
    setLastError(std::nullopt);
    if (photos_.empty()) {
        // Cached rows are only shown, not entered in pages_, so page 0 is still requested and then
        // merged into them instead of replacing them.
        PhotoRows cached = joinedCachedPages(*session_, *this);
        if (!cached.empty()) {
            setPhotos(std::move(cached));
            displayedContext_ = firstPageKey();
            setHasLoadedFirstPage(true);
            replaceOnFirstPage_ = false;
        }
    }
    loadPage(0);
    startCountRequest();
    noteItemCount();
}

void BrowseModel::reloadPreservingIfUnchanged() {
    assertMainThread("BrowseModel");
    // Rows are kept only if sort, filters and the key of page 0 are all the same as when they were
    // read.
    const bool unchanged = browseSort(sort_) == browseSort(session_->preferences().sort()) &&
                           fetchedFilters_ == session_->effectiveFilters() &&
                           displayedContext_ == firstPageKey();
    // photos_ is copied, not moved, so setPhotos finds equal rows and sends no signal.
    reload(unchanged ? photos_ : PhotoRows{});
}

void BrowseModel::startCountRequest() {
    const int generation = generation_;
    tasks_.post([this, generation] { return refreshCount(generation); });
}

ScopedTask<> BrowseModel::refreshCount(int generation) {
    // Without a connection the total stays unset, and resumeAfterReconnect asks again.
    if (!connected()) co_return;
    std::shared_ptr<HostSession> session = session_;
    const BrowseQueryDTO query = pageQuery(0);
    std::function<QCoro::Task<BrowseCountDTO>(std::shared_ptr<RemoteConnection>)> count =
        [query](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<BrowseCountDTO> {
        const RemoteLibraryClient client(std::move(connection));
        co_return co_await client.browseCount(query);
    };
    std::optional<BrowseCountDTO> reply;
    try {
        reply = co_await session->require<BrowseCountDTO>(session->libraryConnection(), count);
    } catch (...) {
        co_return;  // the total stays as it was
    }
    // A count below zero is no count at all.
    if (generation_ != generation || reply->count < 0) co_return;
    const std::int64_t counted = reply->count;
    // A held last page caps the count: with page 2 the last at 57 photos, a count of 460 becomes
    // 457, while 450 stays 450.
    if (lastPage_ && pages_.count(*lastPage_))
        setTotal(std::min(*lastPage_ * pageSize + std::int64_t(pages_.at(*lastPage_).size()), counted));
    else
        setTotal(counted);
    noteItemCount();
}

void BrowseModel::resumeAfterReconnect() {
    assertMainThread("BrowseModel");
    if (!connected()) return;
    // Taken out first, because loadPage changes failedPages_ during the loop. The set is walked in
    // ascending order, so if 3 and 4 failed, 3 is loading by the time 4 is checked for its
    // predecessor.
    const std::set<std::int64_t> failed = std::move(failedPages_);
    failedPages_.clear();
    for (const std::int64_t page : failed) loadPage(page);
    if (!total_) startCountRequest();
}

void BrowseModel::applyPreferenceChange() {
    assertMainThread("BrowseModel");
    const PhotoSortDTO saved = session_->preferences().sort();
    // Going between relevance and newest capture gives the same query, so only the saved value is
    // noted and nothing is read again.
    if (browseSort(sort_) == browseSort(saved) && fetchedFilters_ == session_->effectiveFilters()) {
        sort_ = saved;
        return;
    }
    reloadPreservingIfUnchanged();
}

void BrowseModel::removePhotos(const std::set<std::int64_t>& ids) {
    assertMainThread("BrowseModel");
    if (ids.empty() || photos_.empty()) return;
    PhotoRows remaining;
    for (std::size_t row = 0; row < photos_.size(); ++row)
        if (!ids.count(photos_.id(row))) remaining.append(photos_, row);
    if (remaining.size() == photos_.size()) return;
    const std::int64_t removed = std::int64_t(photos_.size() - remaining.size());
    std::optional<std::int64_t> newTotal;
    // Only rows really taken off the list are subtracted: of five ids with three shown, a total of
    // 500 becomes 497.
    if (total_) newTotal = std::max<std::int64_t>(0, *total_ - removed);
    reload(std::move(remaining));
    // reload clears the total, so the reduced one is put in afterwards and serves until the host's
    // count arrives.
    setTotal(newTotal);
    noteItemCount();
}

}  // namespace pax
