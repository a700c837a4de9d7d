#pragma once

// A session's library filters: what browse and search send, whether the host
// holds a Photos library, and the filter choices of a scope through the
// filter-options cache it owns. A part of its HostSession; its coroutines run
// in the session's task scope. Main thread only.

#include "RemoteClient/HostSession.h"

#include "Browse/LibraryScope.h"

#include <memory>

namespace pax {

class HostFilters {
public:
    explicit HostFilters(HostSession& session);
    ~HostFilters();
    HostFilters(const HostFilters&) = delete;
    HostFilters& operator=(const HostFilters&) = delete;

    TaskScope& taskScope() const { return session_.taskScope(); }

    LibraryFiltersDTO effectiveFilters() const;
    bool hasPhotosLibraryArchive() const;
    QCoro::Task<FilterOptionsDTO> filterOptions(LibraryScope scope);
    RemoteFilterOptionsCache& cache() const { return *cache_; }

private:
    ScopedTask<FilterOptionsDTO> fetch(LibraryScope::RequestFields fields, bool includePhotos,
                                       CancellationToken token);

    HostSession& session_;
    std::unique_ptr<RemoteFilterOptionsCache> cache_;
};

}  // namespace pax
