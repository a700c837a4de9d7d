#pragma once

// A session's browse pages in memory and the host's library record on disk:
// pages kept by key (40 pages, 4,000 photos at most, oldest out first), the
// record written 100 ms after the last change and read back before the first
// dial. A part of its HostSession; its coroutines run in the session's task
// scope, except the write, which holds its own copies and completes even once
// the session has gone. Main thread only.

#include "RemoteClient/HostSession.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pax {

class HostLibraryCache {
public:
    HostLibraryCache(HostSession& session, std::shared_ptr<PreviewDiskCache> disk);
    HostLibraryCache(const HostLibraryCache&) = delete;
    HostLibraryCache& operator=(const HostLibraryCache&) = delete;

    TaskScope& taskScope() const { return session_.taskScope(); }

    std::optional<std::string> browseCacheKey(const BrowseQueryDTO& query) const;
    std::vector<std::shared_ptr<const BrowsePageDTO>> cachedBrowsePages(const BrowseQueryDTO& query) const;
    void rememberBrowsePage(std::shared_ptr<const BrowsePageDTO> page, const BrowseQueryDTO& query,
                            std::optional<std::string> sentKey);
    void forgetBrowsePages();
    const std::map<std::string, std::shared_ptr<const BrowsePageDTO>>& pages() const { return pages_; }
    const std::vector<std::string>& pageOrder() const { return pageOrder_; }
    std::int64_t photoCount() const { return photoCount_; }

    // Starts reading the host's write epoch: one for the session's whole life,
    // so a forget after this wins.
    void readWriteEpoch();
    void persist();
    void cancelPersist();
    void restore();
    // Ends the restore; whoever waits for it goes on.
    void cancelRestore();
    bool restoreRunning() const;
    QCoro::Task<> restoreFinished();

private:
    bool closed() const;
    ScopedTask<> runRestore(std::shared_ptr<Completion<Done>> done);
    void applyRestoredLibrary(HostSession::CachedLibrary record);

    HostSession& session_;
    std::shared_ptr<PreviewDiskCache> disk_;
    std::map<std::string, std::shared_ptr<const BrowsePageDTO>> pages_;
    std::vector<std::string> pageOrder_;
    // The library state's part of the keys, written again only when that state
    // differs: a scope change makes several keys, each naming every archive.
    mutable std::shared_ptr<const HostSession::KeyState> keyState_;
    mutable std::vector<std::int64_t> keyStateArchives_;  // as the snapshot lists them
    std::int64_t photoCount_ = 0;
    std::shared_ptr<Completion<PreviewDiskCache::WriteEpoch>> epoch_;
    TaskChild restoreTask_;
    std::shared_ptr<Completion<Done>> restoreDone_;
    std::shared_ptr<CancellationSource> persistTask_;
};

}  // namespace pax
