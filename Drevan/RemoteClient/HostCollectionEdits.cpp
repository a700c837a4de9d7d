/*
 * Sends edits of collections to the host and withdraws the local grant when the host refuses one.
 * The one-call edits wrap a client request in a closure and hand it to perform, which checks the
 * grant, runs the closure over the library connection and refreshes the snapshot before the reply
 * goes back. changeMembers goes through perform once for each chunk, so a refusal part way ends
 * the loop.
 */
#include "RemoteClient/HostCollectionEdits.h"

#include "RemoteClient/HostSessionSupport.h"

#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteLibraryClient.h"

#include <set>

namespace pax {

using namespace sessiondetail;

// The flag is stored before the signal, so a slot that reads granted() sees the new value; setting
// the same value again emits nothing.
void HostCollectionEdits::setGranted(bool value) {
    if (granted_ == value) return;
    granted_ = value;
    Q_EMIT session_.collectionEditingGrantedChanged();
}

ScopedTask<CollectionEditResultDTO> HostCollectionEdits::perform(HostSession::CollectionEdit edit) {
    // Without the grant the edit fails here and nothing is sent.
    if (!granted_) throw CollectionEditError::notPermitted(session_.hostName());
    std::optional<CollectionEditResultDTO> reply;
    std::exception_ptr failure;
    try {
        reply = co_await session_.require<CollectionEditResultDTO>(session_.libraryConnection(), edit);
    } catch (...) {
        failure = std::current_exception();
    }
    if (reply) {
        // This runs outside the try block, so an error from the refresh reaches the caller as it
        // is and is not taken for a refusal of the edit.
        co_await session_.refreshSnapshot();
        CollectionEditResultDTO result = std::move(*reply);
        co_return result;
    }
    // Only a denial with notAllowed withdraws the grant; other failures are rethrown unchanged and
    // leave it in place.
    const auto remote = remoteErrorOf(failure);
    if (remote && remote->which() == RemoteError::Case::denied &&
        remote->status() == RemoteStatus::notAllowed) {
        setGranted(false);
        ++revokedCount_;
        Q_EMIT session_.editingRevokedCountChanged();
        throw CollectionEditError::notPermitted(session_.hostName());
    }
    std::rethrow_exception(failure);
}

ScopedTask<CollectionEditResultDTO> HostCollectionEdits::create(std::string name) {
    HostSession::CollectionEdit edit =
        [name](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<CollectionEditResultDTO> {
        const RemoteLibraryClient client(std::move(c));
        co_return co_await client.createCollection(name);
    };
    // A coroutine lambda's captures live in the closure, not in the coroutine's frame. This
    // function returns without waiting, so the closure moves into perform's by-value parameter,
    // which lasts while the request runs.
    return perform(std::move(edit));
}

ScopedTask<CollectionEditResultDTO> HostCollectionEdits::rename(std::int64_t collectionID, std::string name) {
    HostSession::CollectionEdit edit =
        [collectionID, name](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<CollectionEditResultDTO> {
        const RemoteLibraryClient client(std::move(c));
        co_return co_await client.renameCollection(collectionID, name);
    };
    return perform(std::move(edit));
}

ScopedTask<CollectionEditResultDTO> HostCollectionEdits::remove(std::int64_t collectionID) {
    HostSession::CollectionEdit edit =
        [collectionID](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<CollectionEditResultDTO> {
        const RemoteLibraryClient client(std::move(c));
        co_return co_await client.deleteCollection(collectionID);
    };
    return perform(std::move(edit));
}

ScopedTask<CollectionEditResultDTO> HostCollectionEdits::reorder(std::vector<std::int64_t> collectionIDs) {
    HostSession::CollectionEdit edit =
        [collectionIDs](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<CollectionEditResultDTO> {
        const RemoteLibraryClient client(std::move(c));
        co_return co_await client.reorderCollections(collectionIDs);
    };
    return perform(std::move(edit));
}

// Keeps first occurrences in their order: ids 5, 7, 5, 9 with size 2 give {5, 7} and {9}. Empty
// input gives no chunks, so changeMembers then sends nothing and returns 0.
std::vector<std::vector<std::int64_t>> HostCollectionEdits::uniqueChunks(const std::vector<std::int64_t>& ids,
                                                                         std::size_t size) {
    std::vector<std::vector<std::int64_t>> chunks;
    std::set<std::int64_t> seen;
    for (const std::int64_t id : ids) {
        if (!seen.insert(id).second) continue;
        if (chunks.empty() || chunks.back().size() >= size) chunks.emplace_back();
        chunks.back().push_back(id);
    }
    return chunks;
}

ScopedTask<std::int64_t> HostCollectionEdits::changeMembers(std::vector<std::int64_t> photoIDs,
                                                            std::int64_t collectionID, bool add) {
    std::int64_t total = 0;
    // Chunks go one after another: 4,500 distinct ids make requests of 2,000, 2,000 and 500, each
    // followed by a snapshot refresh. If one throws, the total is lost and earlier chunks are not
    // undone here.
    for (const auto& chunk : uniqueChunks(photoIDs, chunkSize)) {
        HostSession::CollectionEdit edit =
            [chunk, collectionID,
             add](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<CollectionEditResultDTO> {
            const RemoteLibraryClient client(std::move(c));
            if (add) co_return co_await client.addPhotos(collectionID, chunk);
            co_return co_await client.removePhotos(collectionID, chunk);
        };
        const CollectionEditResultDTO reply = co_await perform(edit);
        total += reply.changed;
    }
    co_return total;
}

}  // namespace pax
