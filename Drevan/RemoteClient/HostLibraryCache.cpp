/*
 * Keeps browse pages in memory under keys that carry the library's state, and mirrors them to disk
 * together with the hello and the snapshot. Remembering a page trims the oldest ones and schedules
 * a delayed write; a restore reads the record back and fills the session unless a live hello came
 * first. readWriteEpoch has to come before persist and restore, which do nothing while epoch_ is
 * null. pages_, pageOrder_ and photoCount_ describe the same set of pages and have to change
 * together.
 */
#include "RemoteClient/HostLibraryCache.h"

#include "RemoteClient/HostLibraryRecord.h"
#include "RemoteClient/HostSessionSupport.h"

#include "Platform/Completion.h"

#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Platform/ThreadPools.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace pax {

using namespace sessiondetail;

namespace {

// A free coroutine with by-value parameters: they are copied into its frame, so it needs neither
// the cache nor the session once started.
QCoro::Task<> writeRecord(HostSession::CachedLibrary record, std::string hostID,
                          std::shared_ptr<PreviewDiskCache> disk,
                          std::shared_ptr<Completion<PreviewDiskCache::WriteEpoch>> epoch,
                          ContinuousTime time, CancellationToken token) {
    try {
        // The delay gathers bursts: each persist cancels the write before it, so several calls
        // within the delay end in one write of the newest record.
        co_await time.sleep(HostSession::persistDelay, token);
        const PreviewDiskCache::WriteEpoch held = co_await epoch->wait();
        if (token.isCancelled()) co_return;
        auto encode = [record] { return record.encode(); };
        const std::optional<std::string> text = co_await runOnPool(Pool::blocking, encode);
        // This is the last look at the token; once the store below has begun, a cancel no longer
        // stops it.
        if (!text || token.isCancelled()) co_return;
        co_await disk->storeLibraryDataAsync(Blob(text->begin(), text->end()), hostID, held);
    } catch (const CancelledError&) {
    } catch (const std::exception& error) {
        // A failed write is only logged, and the pages in memory stay usable. Cancellation ends
        // silently above, since being replaced by a newer write is ordinary.
        qCWarning(lcPlatform) << "the library record of a host was not written:" << error.what();
    }
}

}  // namespace

HostLibraryCache::HostLibraryCache(HostSession& session, std::shared_ptr<PreviewDiskCache> disk)
    : session_(session), disk_(std::move(disk)) {}

// True once access to the host was removed, by the session's flag or by a denied state with that
// reason. From then on pages are neither served nor remembered, and nothing is persisted or
// restored.
bool HostLibraryCache::closed() const {
    return session_.cachedAccessRemoved_ || (session_.state_.is(ConnectionState::Case::denied) &&
                                             session_.state_.reason == DenialReason::accessRemoved());
}

// --- Browse pages

std::optional<std::string> HostLibraryCache::browseCacheKey(const BrowseQueryDTO& query) const {
    const std::shared_ptr<const LibrarySnapshotDTO>& snapshot_ = session_.snapshot_;
    const std::optional<HostHello>& hostHello_ = session_.hostHello_;
    HostSession::Context context;
    if (snapshot_) {
        context.index = snapshot_->searchIndexGeneration;
        context.library = snapshot_->libraryRevision;
        context.collections = snapshot_->collectionsRevision;
    }
    if (hostHello_) context.settings = hostHello_->settings;
    // The held state stands while its numbers, settings and archives, in the
    // snapshot's order, are the current ones.
    const auto sameState = [&](const HostSession::Context& held) {
        if (held.index != context.index || held.library != context.library ||
            held.collections != context.collections || held.settings != context.settings)
            return false;
        const std::size_t archives = snapshot_ ? snapshot_->archives.size() : 0;
        // Compared in the snapshot's own order, so the usual case of an unchanged library needs no
        // sorting and no new state.
        if (keyStateArchives_.size() != archives) return false;
        for (std::size_t i = 0; i < archives; ++i)
            if (keyStateArchives_[i] != snapshot_->archives[i].id) return false;
        return true;
    };
    if (!keyState_ || !sameState(keyState_->state)) {
        keyStateArchives_.clear();
        if (snapshot_)
            for (const ArchiveDTO& archive : snapshot_->archives) keyStateArchives_.push_back(archive.id);
        context.archives = keyStateArchives_;
        // Sorting makes the state independent of the archives' order: 3, 1 and 1, 3 both become 1,
        // 3. A mere reordering rebuilds the state but from an equal context.
        std::sort(context.archives.begin(), context.archives.end());
        keyState_ = std::make_shared<const HostSession::KeyState>(std::move(context));
    }
    return keyState_->key(query);
}

std::vector<std::shared_ptr<const BrowsePageDTO>> HostLibraryCache::cachedBrowsePages(
    const BrowseQueryDTO& query) const {
    if (closed()) return {};
    // The keys of this query at any offset differ only in the offset's
    // digits: two keys made once give what stands before and after them, so
    // each held key is matched by comparison, never parsed or made again (a
    // key carries every archive id, and a scope change reads the cache).
    BrowseQueryDTO atOne = query;
    atOne.offset = 1;
    BrowseQueryDTO atTwo = query;
    atTwo.offset = 2;
    const std::optional<std::string> one = browseCacheKey(atOne);
    const std::optional<std::string> two = browseCacheKey(atTwo);
    // std::mismatch below reads the second key to the length of the first, so the lengths have to
    // agree.
    if (!one || !two || one->size() != two->size()) return {};
    // If the two keys were "q:1:a" and "q:2:a", they would differ at index 2, giving "q:" before
    // and ":a" after. A held key "q:200:a" then yields the digits "200".
    const auto differs = std::mismatch(one->begin(), one->end(), two->begin());
    const std::size_t digit = std::size_t(differs.first - one->begin());
    if (digit >= one->size()) return {};
    const std::string_view before(one->data(), digit);
    const std::string_view after(one->data() + digit + 1, one->size() - digit - 1);
    std::vector<std::pair<std::int64_t, std::shared_ptr<const BrowsePageDTO>>> found;
    for (const std::string& key : pageOrder_) {
        // The length test leaves at least one character for the offset and keeps the prefix and
        // suffix from overlapping in a short key.
        if (key.size() <= before.size() + after.size() || !key.starts_with(before) || !key.ends_with(after))
            continue;
        const std::string_view digits(key.data() + before.size(), key.size() - before.size() - after.size());
        // The offset as the key writes it: a plain non-negative number.
        if (digits.size() > 1 && digits.front() == '0') continue;
        std::int64_t offset = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), offset);
        // The whole middle part has to be the number: "12x" stops early, an overflowing value
        // reports an error, and "-5" parses but is negative.
        if (error != std::errc() || end != digits.data() + digits.size() || offset < 0) continue;
        if (const auto page = pages_.find(key); page != pages_.end())
            found.emplace_back(offset, page->second);
    }
    // pageOrder_ runs by age, not by offset, so the pages are sorted here, and by number: as text,
    // 1000 would come before 200. Offsets may have gaps between them.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    std::vector<std::shared_ptr<const BrowsePageDTO>> pages;
    pages.reserve(found.size());
    for (auto& [offset, page] : found) pages.push_back(std::move(page));
    return pages;
}

// sentKey is compared with the key the query has now; without one, the page is filed under the
// current state unchecked.
void HostLibraryCache::rememberBrowsePage(std::shared_ptr<const BrowsePageDTO> page,
                                          const BrowseQueryDTO& query, std::optional<std::string> sentKey) {
    if (closed() || !page) return;
    const std::optional<std::string> key = browseCacheKey(query);
    if (!key) return;
    // The library changed while the request was under way.
    if (sentKey && *sentKey != *key) return;
    // Removing the key before appending it moves a page fetched again to the newest end and keeps
    // each key in the order once.
    std::erase(pageOrder_, *key);
    pageOrder_.push_back(*key);
    // A replaced page's photos leave the count first: 80 photos over a held page of 100 change it
    // by -20.
    if (const auto held = pages_.find(*key); held != pages_.end())
        photoCount_ -= std::int64_t(held->second->photos.size());
    // Counted before the next line moves the page away.
    photoCount_ += std::int64_t(page->photos.size());
    pages_[*key] = std::move(page);
    // Being exactly at a limit is allowed. With 4,100 photos and an oldest page of 100, one
    // removal reaches 4,000 and the loop stops. The new page stands last, yet it goes too if it
    // exceeds the photo limit by itself.
    while (!pageOrder_.empty() && (photoCount_ > HostSession::browsePhotoLimit ||
                                   pageOrder_.size() > HostSession::browsePageLimit)) {
        // A copy, because erasing the front entry destroys the string that the lookup still needs.
        const std::string oldest = pageOrder_.front();
        pageOrder_.erase(pageOrder_.begin());
        if (const auto held = pages_.find(oldest); held != pages_.end()) {
            photoCount_ -= std::int64_t(held->second->photos.size());
            pages_.erase(held);
        }
    }
    persist();
}

// Clears memory only; the record on disk and any pending write are left alone.
void HostLibraryCache::forgetBrowsePages() {
    pages_.clear();
    pageOrder_.clear();
    photoCount_ = 0;
}

// --- The record on disk

void HostLibraryCache::readWriteEpoch() {
    // With no disk cache, or a host id that is not a plain name, epoch_ stays null and this host's
    // record is neither written nor read.
    if (disk_ && PreviewDiskCache::isPlainName(session_.host_.id))
        epoch_ = Completion<PreviewDiskCache::WriteEpoch>::of(disk_->writeEpochAsync(session_.host_.id));
}

void HostLibraryCache::persist() {
    const std::optional<HostHello>& hostHello_ = session_.hostHello_;
    if (closed() || !hostHello_ || !session_.snapshot_ || !disk_ || !epoch_) return;
    HostSession::CachedLibrary record;
    // Never an address, a relay route or a credential on disk, never a grant to edit.
    record.hello.name = hostHello_->name;
    record.hello.protocolMinor = hostHello_->protocolMinor;
    record.hello.features = hostHello_->features;
    record.hello.libraryRevision = hostHello_->libraryRevision;
    record.hello.collectionsRevision = hostHello_->collectionsRevision;
    record.hello.searchIndexGeneration = hostHello_->searchIndexGeneration;
    record.hello.canSearch = hostHello_->canSearch;
    record.hello.settings = hostHello_->settings;
    record.hello.relayEnabled = hostHello_->relayEnabled;
    record.hello.peerID = "";
    record.hello.canEditCollections = false;
    // Taken from the session rather than the hello, and handed back to the session by
    // applyRestoredLibrary.
    record.hello.sortsSearch = session_.hostSortsSearch_;
    record.snapshot = session_.snapshot_;
    // Pages are written oldest first, so reading them back in sequence restores the order of
    // eviction.
    for (const std::string& key : pageOrder_)
        if (const auto page = pages_.find(key); page != pages_.end())
            record.pages.push_back({key, page->second});

    cancelPersist();
    // Each write gets a fresh source, since the one just cancelled would stop the new write as
    // well.
    persistTask_ = std::make_shared<CancellationSource>();
    // The write holds its own copies and nothing of the session: it
    // completes even when the session goes.
    writeRecord(std::move(record), session_.host_.id, disk_, epoch_, session_.time_, persistTask_->token());
}

void HostLibraryCache::cancelPersist() {
    if (persistTask_) persistTask_->cancel();
}

void HostLibraryCache::restore() {
    if (!disk_ || !epoch_) return;
    auto done = Completion<Done>::make();
    // Stored before the task starts, so a caller of restoreFinished waits for this run from the
    // outset. After the early return above there may be no completion, and waiting then ends at
    // once.
    restoreDone_ = done;
    restoreTask_ = session_.taskScope().start([this, done] { return runRestore(done); });
}

void HostLibraryCache::cancelRestore() {
    restoreTask_.cancel();
    // Releases the waiters here rather than when the cancelled coroutine unwinds.
    if (restoreDone_) restoreDone_->setValue(Done{});
}

bool HostLibraryCache::restoreRunning() const {
    return restoreDone_ && !restoreDone_->isDone();
}

QCoro::Task<> HostLibraryCache::restoreFinished() {
    // The local copy keeps the completion alive during the wait, even if another restore replaces
    // restoreDone_.
    if (std::shared_ptr<Completion<Done>> done = restoreDone_) co_await done->wait();
}

ScopedTask<> HostLibraryCache::runRestore(std::shared_ptr<Completion<Done>> done) {
    // Whoever waits for the restore goes on however it ends.
    struct Finish {
        std::shared_ptr<Completion<Done>> done;
        ~Finish() { done->setValue(Done{}); }
    } finish{done};
    // Local copies keep the awaited objects alive across the suspensions below.
    const auto epochResult = epoch_;
    const auto disk = disk_;
    const std::string hostID = session_.host_.id;
    const PreviewDiskCache::WriteEpoch epoch = co_await epochResult->wait();
    const std::optional<Blob> bytes = co_await disk->libraryDataAsync(hostID, epoch);
    if (!bytes) co_return;
    auto decode = [text = std::string(bytes->begin(), bytes->end())] {
        return HostSession::CachedLibrary::decode(text);
    };
    std::optional<HostSession::CachedLibrary> record = co_await runOnPool(Pool::blocking, decode);
    // A live hello (pairing's connection, say) is never replaced.
    if (!record || session_.hostHello_ || closed()) co_return;
    // The check above follows the last co_await, so nothing can suspend between finding no live
    // hello and applying the record.
    applyRestoredLibrary(std::move(*record));
}

// The record has to carry a snapshot, as it is dereferenced here; persist writes none without one.
void HostLibraryCache::applyRestoredLibrary(HostSession::CachedLibrary record) {
    // Read before the hello is moved from; a record that lacks the value counts as sorting.
    const bool sortsSearch = record.hello.sortsSearch.value_or(true);
    session_.setHostHello(std::move(record.hello));
    session_.setSnapshot(*record.snapshot);
    session_.setHostSortsSearch(sortsSearch);
    std::int64_t total = 0;
    std::size_t taken = 0;
    for (HostSession::CachedPage& entry : record.pages) {
        if (taken++ >= HostSession::browsePageLimit) break;
        const auto count = std::int64_t(entry.page->photos.size());
        // Stops at the first page that does not fit instead of trying smaller ones: with 3,950
        // photos taken, a page of 100 ends the loop.
        if (total + count > HostSession::browsePhotoLimit) break;
        // A page already in memory wins over the stored one and keeps its place in the order.
        if (pages_.contains(entry.key)) continue;
        // The key is copied here before the next line moves it into the map.
        pageOrder_.push_back(entry.key);
        pages_.emplace(std::move(entry.key), std::move(entry.page));
        total += count;
    }
    photoCount_ = 0;
    // Counted over the whole map, since total leaves out pages that were held before the restore.
    for (const auto& [key, page] : pages_) photoCount_ += std::int64_t(page->photos.size());
    LibraryChange change;
    change.library = true;
    change.collections = true;
    // Announced last, so whatever reacts finds the hello, the snapshot and the pages already in
    // place.
    session_.libraryDidChange(change);
}

}  // namespace pax
