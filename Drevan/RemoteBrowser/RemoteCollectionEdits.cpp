/*
 * Carries out edits of a host's collections through an abstract writer and words their outcome.
 * The session writer hands each edit to its session and awaits the reply; makeCollectionWithPhotos
 * chains two edits on whichever writer it is given. The other functions keep no state: they derive
 * texts from counts and exceptions, picker rows from a snapshot, and the new order after a drag.
 */
#include "RemoteBrowser/RemoteCollectionEdits.h"

#include "RemoteClient/HostSession.h"

#include "PaxellonKit/Core/RemoteError.h"

#include <algorithm>
#include <set>

namespace pax {

RemoteTabAccess RemoteTabAccess::forSession(const HostSession& session) {
    return {session.collectionEditingGranted()};
}

HostSessionCollectionWriter::HostSessionCollectionWriter(std::shared_ptr<HostSession> session)
    : session_(std::move(session)) {}

QCoro::Task<std::int64_t> HostSessionCollectionWriter::createCollection(std::string name) {
    // The local copy lives in the coroutine frame and keeps the session alive across the co_await,
    // even if the writer is destroyed meanwhile. The other edits do the same.
    auto session = session_;
    const auto result = co_await session->createCollection(std::move(name));
    if (!result.collection) throw RemoteError(RemoteError::Case::protocolViolation);
    co_return result.collection->id;
}

QCoro::Task<> HostSessionCollectionWriter::renameCollection(std::int64_t collectionID, std::string name) {
    auto session = session_;
    co_await session->renameCollection(collectionID, std::move(name));
}

QCoro::Task<> HostSessionCollectionWriter::deleteCollection(std::int64_t collectionID) {
    auto session = session_;
    co_await session->deleteCollection(collectionID);
}

QCoro::Task<> HostSessionCollectionWriter::reorderCollections(std::vector<std::int64_t> collectionIDs) {
    auto session = session_;
    co_await session->reorderCollection(std::move(collectionIDs));
}

QCoro::Task<std::int64_t> HostSessionCollectionWriter::addPhotos(std::vector<std::int64_t> photoIDs,
                                                                 std::int64_t collectionID) {
    auto session = session_;
    co_return co_await session->addPhotosToCollection(std::move(photoIDs), collectionID);
}

QCoro::Task<std::int64_t> HostSessionCollectionWriter::removePhotos(std::vector<std::int64_t> photoIDs,
                                                                    std::int64_t collectionID) {
    auto session = session_;
    co_return co_await session->removePhotosFromCollection(std::move(photoIDs), collectionID);
}

// The writer is held by reference across both awaits, so the caller must keep it alive until the
// task has finished.
QCoro::Task<MadeCollection> makeCollectionWithPhotos(std::string name, std::vector<std::int64_t> photoIDs,
                                                     RemoteCollectionWriter& writer) {
    // The name is copied here rather than moved, as both confirmations below still need it.
    const auto id = co_await writer.createCollection(name);
    if (photoIDs.empty()) co_return MadeCollection{id, "Made " + name + "."};
    // Counted before photoIDs is moved into the request.
    const auto requested = std::int64_t(photoIDs.size());
    const auto added = co_await writer.addPhotos(std::move(photoIDs), id);
    co_return MadeCollection{id, collectionAddMessage(added, requested, name)};
}

std::string collectionAddMessage(std::int64_t added, std::int64_t requested, const std::string& name) {
    if (added == requested) return "Added " + std::to_string(added) + " to " + name + ".";
    // The shortfall is put down to photos the collection already held: 3 added of 5 requested
    // gives "Added 3 to Trips (2 were already in it)."
    return "Added " + std::to_string(added) + " to " + name + " (" + std::to_string(requested - added) +
           " were already in it).";
}

// A refusal is shown in its own words, while other failures are worded as a change that didn't
// reach the host. The first matching handler wins, so they run from the specific to the general.
// The error must not be null, since rethrowing a null exception_ptr is undefined.
std::string collectionEditFailureMessage(std::exception_ptr error, const std::string& hostName) {
    try {
        std::rethrow_exception(error);
    } catch (const CollectionEditError& refusal) {
        return refusal.userMessage();
    } catch (const Error& failure) {
        return "The change didn't reach " + hostName + ": " + failure.userMessage();
    } catch (const std::exception& failure) {
        return "The change didn't reach " + hostName + ": " + failure.what();
    } catch (...) {
        return "The change didn't reach " + hostName + ".";
    }
}

std::vector<CollectionPickerRow> snapshotCollectionScopes(const std::optional<LibrarySnapshotDTO>& snapshot) {
    std::vector<CollectionPickerRow> rows;
    if (!snapshot) return rows;
    for (const auto& collection : snapshot->collections)
        rows.push_back(
            {collection.id, QString::fromStdString(collection.name), collection.photoCount, std::nullopt});
    return rows;
}

std::vector<std::int64_t> movedCollectionIDs(const std::vector<std::int64_t>& ids,
                                             const std::vector<std::size_t>& sourceRows,
                                             std::size_t destination) {
    // The set makes the moved entries follow the order of ids, not of sourceRows, and drops
    // repeated rows. Rows past the end match nothing.
    const std::set<std::size_t> sources(sourceRows.begin(), sourceRows.end());
    std::vector<std::int64_t> moving, before, after;
    // Comparing with rows as they were before the move means destination needs no correction for
    // the entries taken out. With ids 10, 20, 30, 40, source row 0 and destination 3, before gets
    // 20 and 30, after gets 40, and the result is 20, 30, 10, 40. A destination at or past the end
    // puts the moved entries last.
    for (std::size_t row = 0; row < ids.size(); ++row) {
        if (sources.contains(row))
            moving.push_back(ids[row]);
        else if (row < destination)
            before.push_back(ids[row]);
        else
            after.push_back(ids[row]);
    }
    before.insert(before.end(), moving.begin(), moving.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
}

}  // namespace pax
