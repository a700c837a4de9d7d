// The session's browse pages in memory and the host's library record on disk.

#include "RemoteClient/HostLibraryRecord.h"
#include "RemoteClient/HostSessionSupport.h"

#include "Playback/SharedResult.h"

#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace pax {

using namespace sessiondetail;

// Keeps browse pages in memory under text keys built from the library state and the query, and
// mirrors them with the hello and snapshot to a record on disk. A page enters through
// rememberBrowsePage, which bounds the memory and schedules a delayed write; cachedBrowsePages
// finds it again by comparing keys. A restore runs the other way, from disk through a decode on a
// worker pool into the same pages, and gives way to a hello that is already there. The page map,
// the order list and the photo count describe one set and change together. Once access is removed,
// pages are neither served nor kept, and nothing is written or restored.
bool HostSession::libraryCacheClosed() const {
    return cachedAccessRemoved_ ||
           (state_.is(ConnectionState::Case::denied) && state_.reason == DenialReason::accessRemoved());
}

// --- Browse pages

std::optional<std::string> HostSession::browseCacheKey(const BrowseQueryDTO& query) const {
    Context context;
    // Without a snapshot or hello the context keeps its defaults, so a key can be asked for before
    // the host has answered.
    if (snapshot_) {
        context.index = snapshot_->searchIndexGeneration;
        context.library = snapshot_->libraryRevision;
        context.collections = snapshot_->collectionsRevision;
    }
    if (hostHello_) context.settings = hostHello_->settings;
    // The held state stands while its numbers, settings and archives, in the
    // snapshot's order, are the current ones.
    const auto sameState = [&](const Context& held) {
        if (held.index != context.index || held.library != context.library ||
            held.collections != context.collections || held.settings != context.settings)
            return false;
        const std::size_t archives = snapshot_ ? snapshot_->archives.size() : 0;
        // keyStateArchives_ holds the ids in snapshot order, so this check needs no sorting. It
        // runs on each call, while the rebuild below runs only after a change.
        if (keyStateArchives_.size() != archives) return false;
        for (std::size_t i = 0; i < archives; ++i)
            if (keyStateArchives_[i] != snapshot_->archives[i].id) return false;
        return true;
    };
    if (!keyState_ || !sameState(keyState_->state)) {
        keyStateArchives_.clear();
        if (snapshot_)
            for (const ArchiveDTO& archive : snapshot_->archives) keyStateArchives_.push_back(archive.id);
        // The key state gets a sorted copy: the same archives listed in another order cause a
        // rebuild but put the same id list into the state, so that pages held under it can still
        // match.
        context.archives = keyStateArchives_;
        std::sort(context.archives.begin(), context.archives.end());
        keyState_ = std::make_shared<const KeyState>(std::move(context));
    }
    return keyState_->key(query);
}

std::vector<std::shared_ptr<const BrowsePageDTO>> HostSession::cachedBrowsePages(const BrowseQueryDTO& query) const {
    if (libraryCacheClosed()) return {};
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
    // With 1 and 2 as offsets the keys should have equal length and differ in one character.
    // Unequal lengths would make the split below meaningless, and std::mismatch would read past a
    // shorter second key.
    if (!one || !two || one->size() != two->size()) return {};
    const auto differs = std::mismatch(one->begin(), one->end(), two->begin());
    const std::size_t digit = std::size_t(differs.first - one->begin());
    // Equal keys mean the offset left no trace in them, so there is no place to split.
    if (digit >= one->size()) return {};
    const std::string_view before(one->data(), digit);
    const std::string_view after(one->data() + digit + 1, one->size() - digit - 1);
    std::vector<std::pair<std::int64_t, std::shared_ptr<const BrowsePageDTO>>> found;
    for (const std::string& key : browsePageOrder_) {
        // At least one character must stand between the two parts. For a held page at offset 120,
        // the text between them is "120".
        if (key.size() <= before.size() + after.size() || !key.starts_with(before) || !key.ends_with(after))
            continue;
        const std::string_view digits(key.data() + before.size(), key.size() - before.size() - after.size());
        // The offset as the key writes it: a plain non-negative number.
        if (digits.size() > 1 && digits.front() == '0') continue;
        std::int64_t offset = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), offset);
        // from_chars reports overflow as an error, stops early at a foreign character and accepts
        // a minus sign; each of the three cases rejects the key.
        if (error != std::errc() || end != digits.data() + digits.size() || offset < 0) continue;
        if (const auto page = browsePages_.find(key); page != browsePages_.end())
            found.emplace_back(offset, page->second);
    }
    // The order list runs by last use in rememberBrowsePage, not by offset, so the matches are
    // sorted here.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    std::vector<std::shared_ptr<const BrowsePageDTO>> pages;
    pages.reserve(found.size());
    for (auto& [offset, page] : found) pages.push_back(std::move(page));
    return pages;
}

void HostSession::rememberBrowsePage(BrowsePageDTO page, const BrowseQueryDTO& query,
                                     std::optional<std::string> sentKey) {
    rememberBrowsePage(std::make_shared<const BrowsePageDTO>(std::move(page)), query, std::move(sentKey));
}

void HostSession::rememberBrowsePage(std::shared_ptr<const BrowsePageDTO> page, const BrowseQueryDTO& query,
                                     std::optional<std::string> sentKey) {
    if (libraryCacheClosed() || !page) return;
    const std::optional<std::string> key = browseCacheKey(query);
    if (!key) return;
    // The library changed while the request was under way.
    if (sentKey && *sentKey != *key) return;
    // Moving the key to the back makes a page that is remembered again the newest, and keeps the
    // key from standing in the list twice.
    std::erase(browsePageOrder_, *key);
    browsePageOrder_.push_back(*key);
    // A replaced page gives back its photos before the new one is counted: 100 photos replaced by
    // 80 lower the total by 20.
    if (const auto held = browsePages_.find(*key); held != browsePages_.end())
        browsePhotoCount_ -= std::int64_t(held->second->photos.size());
    browsePhotoCount_ += std::int64_t(page->photos.size());
    browsePages_[*key] = std::move(page);
    // Evicts from the front until both limits hold. With 3,900 photos held, a page of 200 makes
    // 4,100, and dropping an oldest page of 200 brings it back to 3,900. A single page above 4,000
    // photos evicts everything, itself included.
    while (!browsePageOrder_.empty() &&
           (browsePhotoCount_ > browsePhotoLimit || browsePageOrder_.size() > browsePageLimit)) {
        const std::string oldest = browsePageOrder_.front();
        browsePageOrder_.erase(browsePageOrder_.begin());
        if (const auto held = browsePages_.find(oldest); held != browsePages_.end()) {
            browsePhotoCount_ -= std::int64_t(held->second->photos.size());
            browsePages_.erase(held);
        }
    }
    persistLibrary();
}

void HostSession::forgetBrowsePages() {
    browsePages_.clear();
    browsePageOrder_.clear();
    browsePhotoCount_ = 0;
}

// --- The record on disk

void HostSession::persistLibrary() {
    // A record needs both a hello and a snapshot, so nothing is written before the two are there.
    if (libraryCacheClosed() || !hostHello_ || !snapshot_ || !libraryDisk_ || !libraryDiskEpoch_) return;
    CachedLibrary record;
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
    // Taken from the session's own flag, not from the hello; the restore reads it back from here.
    record.hello.sortsSearch = hostSortsSearch_;
    record.snapshot = snapshot_;
    // Pages are written oldest first, so the restored list has the same eviction order.
    for (const std::string& key : browsePageOrder_)
        if (const auto page = browsePages_.find(key); page != browsePages_.end())
            record.pages.push_back({key, page->second});

    // Cancelling the pending write turns a burst of calls into one write, made 100 ms after the
    // last of them with the state of that call.
    if (persistLibraryTask_) persistLibraryTask_->cancel();
    persistLibraryTask_ = std::make_shared<TaskHandle>();
    // The write holds its own copies: it completes even when the session goes.
    auto write = [record = std::move(record), hostID = host_.id, disk = libraryDisk_,
                  epoch = libraryDiskEpoch_, time = time_](CancellationToken token) -> QCoro::Task<> {
        co_await time.sleep(persistDelay, token);
        const PreviewDiskCache::WriteEpoch held = co_await epoch->wait();
        if (token.isCancelled()) co_return;
        auto encode = [record] { return record.encode(); };
        // Encoding runs on the pool, away from the caller's thread. The pages are shared pointers
        // to const data, so copying the record does not copy them.
        const std::optional<std::string> text = co_await runOnPool(Pool::blocking, encode);
        // The last point at which a newer call can stop this write before it is handed to the disk
        // cache.
        if (!text || token.isCancelled()) co_return;
        co_await disk->storeLibraryDataAsync(Blob(text->begin(), text->end()), hostID, held);
    };
    runDetached(write, persistLibraryTask_->source.token());
}

void HostSession::restoreLibrary() {
    if (!libraryDisk_ || !libraryDiskEpoch_) return;
    auto done = std::make_shared<SharedResult<Finished>>();
    // Set before the task starts, so restoreRunning() is true and restoreFinished() waits as soon
    // as restoreLibrary() returns.
    restoreDone_ = done;
    restoreLibraryTask_ = std::make_shared<TaskHandle>();
    auto body = [this, done](CancellationToken token) { return runRestore(done, token); };
    runDetached(body, restoreLibraryTask_->source.token());
}

bool HostSession::restoreRunning() const {
    return restoreDone_ && !restoreDone_->isDone();
}

QCoro::Task<> HostSession::restoreFinished() {
    // The local pointer keeps the result alive through the wait, even if the session goes or a new
    // restore replaces the member.
    if (std::shared_ptr<SharedResult<Finished>> done = restoreDone_) co_await done->wait();
}

QCoro::Task<> HostSession::runRestore(std::shared_ptr<SharedResult<Finished>> done, CancellationToken token) {
    // The destructor reports completion on every way out, including early returns, cancellation
    // and exceptions. Without it, whoever waits in restoreFinished() would hang.
    struct Finish {
        std::shared_ptr<SharedResult<Finished>> done;
        ~Finish() { done->setValue(Finished{}); }
    } finish{done};
    QPointer<HostSession> self(this);
    // Copied before the first wait, because the session may be gone after it; members are touched
    // again only once self has been checked.
    const auto epochResult = libraryDiskEpoch_;
    const auto disk = libraryDisk_;
    const std::string hostID = host_.id;
    const PreviewDiskCache::WriteEpoch epoch = co_await epochResult->wait();
    if (!self || token.isCancelled()) co_return;
    const std::optional<Blob> bytes = co_await disk->libraryDataAsync(hostID, epoch);
    if (!bytes) co_return;
    auto decode = [text = std::string(bytes->begin(), bytes->end())] { return CachedLibrary::decode(text); };
    std::optional<CachedLibrary> record = co_await runOnPool(Pool::blocking, decode);
    if (!record || token.isCancelled() || !self) co_return;
    // A live hello (pairing's connection, say) is never replaced.
    if (hostHello_ || libraryCacheClosed()) co_return;
    applyRestoredLibrary(std::move(*record));
}

void HostSession::applyRestoredLibrary(CachedLibrary record) {
    // Read before the hello is moved away in the next statement. A record without the value counts
    // as sorting.
    const bool sortsSearch = record.hello.sortsSearch.value_or(true);
    setHostHello(std::move(record.hello));
    setSnapshot(*record.snapshot);
    setHostSortsSearch(sortsSearch);
    std::int64_t total = 0;
    std::size_t taken = 0;
    for (CachedPage& entry : record.pages) {
        // The limits of rememberBrowsePage apply here too, but by stopping: the first page that
        // would exceed one ends the loop, and the pages after it are not taken.
        if (taken++ >= browsePageLimit) break;
        const auto count = std::int64_t(entry.page->photos.size());
        if (total + count > browsePhotoLimit) break;
        // A page already in memory wins over the stored one with the same key.
        if (browsePages_.contains(entry.key)) continue;
        browsePageOrder_.push_back(entry.key);
        browsePages_.emplace(std::move(entry.key), std::move(entry.page));
        total += count;
    }
    // Counted afresh over the whole map, since total covers only the pages taken from the record
    // and not those held before.
    browsePhotoCount_ = 0;
    for (const auto& [key, page] : browsePages_) browsePhotoCount_ += std::int64_t(page->photos.size());
    // Announced last, so that whoever reacts finds the hello, snapshot and pages in place.
    LibraryChange change;
    change.library = true;
    change.collections = true;
    libraryDidChange(change);
}

}  // namespace pax
