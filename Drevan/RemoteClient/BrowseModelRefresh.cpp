// How a browse model follows changes of the host's library: it empties itself
// when access is withdrawn, reloads when what defines its pages changed, and
// otherwise re-reads its first pages in the background and merges them into
// what is shown without emptying the grid. One refresh runs at a time, with at
// most one more queued behind it.

#include "RemoteClient/BrowseModel.h"

#include "RemoteClient/HostSession.h"

#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/RemoteLibraryClient.h"

#include "Platform/Coroutines.h"
#include "Platform/MainThread.h"

#include <algorithm>

namespace pax {

void BrowseModel::libraryDidChange(const LibraryChange& change) {
    assertMainThread("BrowseModel");
    if (change.accessRemoved) {
        // Makes page replies, counts and refreshes still under way count as outdated, so none of
        // them can fill the emptied list again.
        ++generation_;
        setPhotos({});
        pages_.clear();
        notePagesChanged(0);
        loadingPages_.clear();
        failedPages_.clear();
        setTotal(std::nullopt);
        setIsLoading(false);
        setHasLoadedFirstPage(false);
        noteItemCount();
        return;
    }
    // Nothing can be read now. The reload keeps the rows if their context still holds, or else
    // tries the cache, and loadPage notes page 0 as failed for the next connection.
    if (change.library && !connected()) {
        reloadPreservingIfUnchanged();
        return;
    }
    // The held pages answer a query with other filters, so refreshing them in place would mix two
    // selections.
    if (fetchedFilters_ != session_->effectiveFilters()) {
        reloadPreservingIfUnchanged();
        return;
    }
    const bool collectionScope = std::holds_alternative<LibraryScope::Collection>(scope_.value);
    if (change.library || (change.collections && collectionScope)) {
        // Before the first page there are no rows to refresh.
        if (hasLoadedFirstPage_) quietRefresh();
    }
}

void BrowseModel::quietRefresh() {
    assertMainThread("BrowseModel");
    // Any number of calls during a run lead to one further run.
    if (quietRefreshRunning_) {
        quietRefreshAgain_ = true;
        return;
    }
    const int generation = generation_;
    // The pages held without a gap, but at least one and at most three: none held gives 1, two
    // give 2, twelve give 3.
    const std::int64_t k =
        std::clamp<std::int64_t>(lastContiguousPage().value_or(-1) + 1, 1, quietRefreshPageLimit);
    std::vector<BrowseQueryDTO> queries;
    std::vector<std::optional<std::string>> keys;
    for (std::int64_t page = 0; page < k; ++page) {
        queries.push_back(pageQuery(page));
        // Taken now, so that a change of the library between here and the last reply shows up as a
        // different key.
        keys.push_back(session_->browseCacheKey(queries.back()));
    }
    quietRefreshRunning_ = true;
    tasks_.post([this, queries, generation, keys] { return runQuietRefresh(queries, generation, keys); });
}

ScopedTask<> BrowseModel::runQuietRefresh(std::vector<BrowseQueryDTO> queries, int generation,
                                          std::vector<std::optional<std::string>> keys) {
    std::shared_ptr<HostSession> session = session_;
    std::vector<BrowsePageDTO> read;
    std::optional<std::int64_t> count;
    try {
        const BrowseQueryDTO first = queries.front();
        std::function<QCoro::Task<BrowseCountDTO>(std::shared_ptr<RemoteConnection>)> counting =
            [first](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<BrowseCountDTO> {
            const RemoteLibraryClient client(std::move(connection));
            co_return co_await client.browseCount(first);
        };
        count = (co_await session->require<BrowseCountDTO>(session->libraryConnection(), counting)).count;
        // A count below zero is no count: the refresh ends as on a failure.
        if (*count < 0) throw RemoteError(RemoteError::Case::protocolViolation);
        // Pages are read one after another, and the connection is fetched anew for each since it
        // may go away during a wait.
        for (const BrowseQueryDTO& query : queries) {
            std::shared_ptr<RemoteConnection> connection = session->libraryConnection();
            if (!connection) {
                count.reset();
                break;
            }
            std::function<QCoro::Task<BrowsePageDTO>(std::shared_ptr<RemoteConnection>)> reading =
                [query](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<BrowsePageDTO> {
                const RemoteLibraryClient client(std::move(c));
                co_return co_await client.browsePage(query);
            };
            read.push_back(co_await session->require<BrowsePageDTO>(connection, reading));
            // A short page is the last one; the remaining queries would only ask beyond the end.
            if (std::int64_t(read.back().photos.size()) < pageSize) break;
        }
    } catch (...) {
        count.reset();  // a failure ends the refresh without a word
    }
    // An empty count marks a failed or broken-off read, so pages are installed all together or not
    // at all.
    if (count && generation_ == generation) {
        bool agree = true;
        for (std::size_t i = 0; i < queries.size(); ++i)
            if (session_->browseCacheKey(queries[i]) != keys[i]) agree = false;
        if (agree)
            applyQuietRefresh(std::move(read), *count);
        else
            quietRefreshAgain_ = true;  // the library changed again meanwhile
    }
    // Runs after the outcome is settled, so a refresh asked for just above starts at once.
    endQuietRefresh(generation);
}

void BrowseModel::endQuietRefresh(int generation) {
    // After a reload the flags belong to the new generation, which may have a refresh of its own
    // running.
    if (generation_ != generation) return;
    quietRefreshRunning_ = false;
    if (quietRefreshAgain_) {
        // Both flags must be down before the call: with the first still set, quietRefresh would
        // only queue itself again.
        quietRefreshAgain_ = false;
        quietRefresh();
    }
}

void BrowseModel::applyQuietRefresh(std::vector<BrowsePageDTO> read, std::int64_t count) {
    if (read.empty()) return;
    displayedContext_ = firstPageKey();
    const std::int64_t readCount = std::int64_t(read.size());
    // Pages past those just read have offsets from the older state. With pages 0 to 7 held and
    // three read, 3 to 7 go; their photos stay on screen through the merge until loadPage fetches
    // the pages again.
    std::erase_if(pages_, [readCount](const auto& entry) { return entry.first >= readCount; });
    notePagesChanged(readCount);
    lastPage_.reset();
    failedPages_.clear();
    // Page requests under way were sent against the old pages. The new epoch drops their replies,
    // which is why the loading set can be cleared; the generation stays, so the refresh can still
    // end properly.
    ++pageEpoch_;
    loadingPages_.clear();
    setIsLoading(false);
    // The shown rows no longer equal the held pages, so rebuildPhotos has to take the merging
    // path.
    photosAreFolded_ = false;
    const std::int64_t revision = read.back().libraryRevision;
    for (std::int64_t i = 0; i < readCount; ++i) {
        const auto page = std::make_shared<const BrowsePageDTO>(std::move(read[std::size_t(i)]));
        session_->rememberBrowsePage(page, pageQuery(i));
        pages_[i] = PhotoRows(page->photos);
        notePagesChanged(i);
        if (std::int64_t(page->photos.size()) < pageSize) {
            lastPage_ = i;
            std::erase_if(pages_, [i](const auto& entry) { return entry.first > i; });
            notePagesChanged(i + 1);
        }
    }
    revision_ = revision;
    // As in refreshCount, the end of a held last page caps the host's count.
    if (lastPage_ && pages_.count(*lastPage_))
        setTotal(std::min(*lastPage_ * pageSize + std::int64_t(pages_.at(*lastPage_).size()), count));
    else
        setTotal(count);
    rebuildPhotos();
    noteItemCount();
}

}  // namespace pax
