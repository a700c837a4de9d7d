// The session's library filters: what browse and search send, whether the
// host holds a Photos library, and the filter choices of a scope.

#include "RemoteClient/HostSession.h"

#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/RemoteFilterOptionsCache.h"

#include "Browse/LibraryScope.h"
#include "PaxellonKit/RemoteLibraryClient.h"
#include "Platform/Date.h"

#include <algorithm>

namespace pax {

LibraryFiltersDTO HostSession::effectiveFilters() const {
    if (!hostHello_ || !hostHello_->features.contains("libraryFilters")) return LibraryFiltersDTO::empty();
    LibraryFiltersDTO filters = preferences_->filters();
    if (filters.capturedAfter) filters.capturedAfter = startOfDay(*filters.capturedAfter);
    if (filters.capturedBefore) filters.capturedBefore = endOfDay(*filters.capturedBefore);
    return filters;
}

bool HostSession::hasPhotosLibraryArchive() const {
    if (!snapshot_) return false;
    return std::any_of(snapshot_->archives.begin(), snapshot_->archives.end(), [](const ArchiveDTO& archive) {
        return archive.kind == ArchiveKindDTO::photosLibrary;
    });
}

QCoro::Task<FilterOptionsDTO> HostSession::filterOptions(LibraryScope scope) {
    bool includePhotos = true;
    if (const auto chosen = preferences_->filters().includePhotosLibrary)
        includePhotos = *chosen;
    else if (hostHello_)
        includePhotos = hostHello_->settings.includePhotosLibrary;
    const auto fields = scope.requestFields();
    RemoteFilterOptionsCache::Key key{std::move(scope), connectedGeneration_, includePhotos};
    QPointer<HostSession> self(this);
    RemoteFilterOptionsCache::Fetch fetch =
        [self, fields, includePhotos](CancellationToken token) -> QCoro::Task<FilterOptionsDTO> {
        if (!self) throw CancelledError();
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
        FilterOptionsDTO options = co_await self->require(self->libraryConnection_, operation);
        token.throwIfCancelled();
        co_return options;
    };
    // The cache may go with the session while this waits; its state stays.
    co_return co_await filterOptionsCache_->value(std::move(key), std::move(fetch));
}

}  // namespace pax
