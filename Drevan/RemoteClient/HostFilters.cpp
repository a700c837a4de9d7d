#include "RemoteClient/HostFilters.h"

#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/RemoteFilterOptionsCache.h"

#include "Browse/LibraryScope.h"
#include "PaxellonKit/RemoteLibraryClient.h"
#include "Platform/Date.h"

#include <algorithm>

namespace pax {

HostFilters::HostFilters(HostSession& session)
    : session_(session), cache_(std::make_unique<RemoteFilterOptionsCache>()) {}

HostFilters::~HostFilters() = default;

LibraryFiltersDTO HostFilters::effectiveFilters() const {
    const std::optional<HostHello>& hello = session_.hostHello_;
    if (!hello || !hello->features.contains("libraryFilters")) return LibraryFiltersDTO::empty();
    LibraryFiltersDTO filters = session_.preferences_->filters();
    if (filters.capturedAfter) filters.capturedAfter = startOfDay(*filters.capturedAfter);
    if (filters.capturedBefore) filters.capturedBefore = endOfDay(*filters.capturedBefore);
    return filters;
}

bool HostFilters::hasPhotosLibraryArchive() const {
    const std::shared_ptr<const LibrarySnapshotDTO>& snapshot = session_.snapshot_;
    if (!snapshot) return false;
    return std::any_of(snapshot->archives.begin(), snapshot->archives.end(), [](const ArchiveDTO& archive) {
        return archive.kind == ArchiveKindDTO::photosLibrary;
    });
}

QCoro::Task<FilterOptionsDTO> HostFilters::filterOptions(LibraryScope scope) {
    bool includePhotos = true;
    if (const auto chosen = session_.preferences_->filters().includePhotosLibrary)
        includePhotos = *chosen;
    else if (session_.hostHello_)
        includePhotos = session_.hostHello_->settings.includePhotosLibrary;
    const auto fields = scope.requestFields();
    RemoteFilterOptionsCache::Key key{std::move(scope), session_.connectedGeneration_, includePhotos};
    // The cache runs the fetch at a later turn unless an invalidation (its
    // owner going with it) cancelled it first.
    RemoteFilterOptionsCache::Fetch fetch =
        [this, fields, includePhotos](CancellationToken token) -> QCoro::Task<FilterOptionsDTO> {
        return this->fetch(fields, includePhotos, std::move(token));
    };
    // The cache may go with the session while this waits; its state stays.
    return cache_->value(std::move(key), std::move(fetch));
}

ScopedTask<FilterOptionsDTO> HostFilters::fetch(LibraryScope::RequestFields fields, bool includePhotos,
                                                CancellationToken token) {
    std::function<QCoro::Task<FilterOptionsDTO>(std::shared_ptr<RemoteConnection>)> operation =
        [fields,
         includePhotos](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<FilterOptionsDTO> {
        const RemoteLibraryClient client(std::move(connection));
        // Behind the pages and counts a scope change asks for, and only the
        // newest waits: the choices of a scope already left are wanted by no one.
        const RemoteRequestScheduling scheduling{RemoteRequestScheduling::Priority::background,
                                                 "browse.filterOptions"};
        co_return co_await client.filterOptions(fields.scope, fields.folderPath, fields.collectionID,
                                                includePhotos, scheduling);
    };
    FilterOptionsDTO options = co_await session_.require(session_.libraryConnection_, operation);
    token.throwIfCancelled();
    co_return options;
}

}  // namespace pax
