#pragma once

// A session's edits of the host's collections: whether the host grants them,
// each edit over the library connection with the snapshot read after it, the
// member changes sent in chunks, and the refusal that withdraws the grant. A
// part of its HostSession; its coroutines run in the session's task scope.
// Main thread only.

#include "RemoteClient/HostSession.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pax {

class HostCollectionEdits {
public:
    explicit HostCollectionEdits(HostSession& session) : session_(session) {}
    HostCollectionEdits(const HostCollectionEdits&) = delete;
    HostCollectionEdits& operator=(const HostCollectionEdits&) = delete;

    TaskScope& taskScope() const { return session_.taskScope(); }

    bool granted() const { return granted_; }
    void setGranted(bool value);
    // How often the host withdrew the grant in answer to an edit.
    int revokedCount() const { return revokedCount_; }

    ScopedTask<CollectionEditResultDTO> perform(HostSession::CollectionEdit edit);
    ScopedTask<CollectionEditResultDTO> create(std::string name);
    ScopedTask<CollectionEditResultDTO> rename(std::int64_t collectionID, std::string name);
    ScopedTask<CollectionEditResultDTO> remove(std::int64_t collectionID);
    ScopedTask<CollectionEditResultDTO> reorder(std::vector<std::int64_t> collectionIDs);
    static constexpr std::size_t chunkSize = 2000;

    // Adds or removes the photos, each id once, in chunks; how many changed.
    ScopedTask<std::int64_t> changeMembers(std::vector<std::int64_t> photoIDs, std::int64_t collectionID,
                                           bool add);
    static std::vector<std::vector<std::int64_t>> uniqueChunks(const std::vector<std::int64_t>& ids,
                                                               std::size_t size);

private:
    HostSession& session_;
    bool granted_ = false;
    int revokedCount_ = 0;
};

}  // namespace pax
