#pragma once

// Edits of a host's collections from this computer: whether the host allows
// them, the writer every edit goes through, making a collection that already
// holds photos, the picker's rows from the library snapshot, the reorder a
// drag asks for, and the texts of confirmations and failures.

#include "PaxellonKit/Core/LibrarySnapshotMessages.h"
#include "Sheets/CollectionPickerModel.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pax {

class HostSession;

struct RemoteTabAccess {
    bool canEditCollections = false;
    bool operator==(const RemoteTabAccess&) const = default;

    static RemoteTabAccess forSession(const HostSession& session);
};

class RemoteCollectionWriter {
public:
    virtual ~RemoteCollectionWriter() = default;
    // The new collection's id.
    virtual QCoro::Task<std::int64_t> createCollection(std::string name) = 0;
    virtual QCoro::Task<> renameCollection(std::int64_t collectionID, std::string name) = 0;
    virtual QCoro::Task<> deleteCollection(std::int64_t collectionID) = 0;
    virtual QCoro::Task<> reorderCollections(std::vector<std::int64_t> collectionIDs) = 0;
    // How many photos were really added or removed.
    virtual QCoro::Task<std::int64_t> addPhotos(std::vector<std::int64_t> photoIDs,
                                                std::int64_t collectionID) = 0;
    virtual QCoro::Task<std::int64_t> removePhotos(std::vector<std::int64_t> photoIDs,
                                                   std::int64_t collectionID) = 0;
};

// The writer over a tab's session: each edit is one request through the
// session, which refuses without the host's grant and refreshes its snapshot
// after a success.
class HostSessionCollectionWriter final : public RemoteCollectionWriter {
public:
    explicit HostSessionCollectionWriter(std::shared_ptr<HostSession> session);
    // A reply without the new collection fails with RemoteError protocolViolation.
    QCoro::Task<std::int64_t> createCollection(std::string name) override;
    QCoro::Task<> renameCollection(std::int64_t collectionID, std::string name) override;
    QCoro::Task<> deleteCollection(std::int64_t collectionID) override;
    QCoro::Task<> reorderCollections(std::vector<std::int64_t> collectionIDs) override;
    QCoro::Task<std::int64_t> addPhotos(std::vector<std::int64_t> photoIDs,
                                        std::int64_t collectionID) override;
    QCoro::Task<std::int64_t> removePhotos(std::vector<std::int64_t> photoIDs,
                                           std::int64_t collectionID) override;

private:
    std::shared_ptr<HostSession> session_;
};

struct MadeCollection {
    std::int64_t id = 0;
    std::string confirmation;
    bool operator==(const MadeCollection&) const = default;
};
// Creates the collection, then adds the photos (none: no add is sent). A
// failed add leaves the new, empty collection on the host and fails.
QCoro::Task<MadeCollection> makeCollectionWithPhotos(std::string name, std::vector<std::int64_t> photoIDs,
                                                     RemoteCollectionWriter& writer);

std::string collectionAddMessage(std::int64_t added, std::int64_t requested, const std::string& name);
std::string collectionEditFailureMessage(std::exception_ptr error, const std::string& hostName);

// One row per collection of the snapshot, in its order, membership unknown.
std::vector<CollectionPickerRow> snapshotCollectionScopes(const std::optional<LibrarySnapshotDTO>& snapshot);

// `ids` with the entries at `sourceRows` moved, in their order, to
// `destination` (a position in the list before the move).
std::vector<std::int64_t> movedCollectionIDs(const std::vector<std::int64_t>& ids,
                                             const std::vector<std::size_t>& sourceRows,
                                             std::size_t destination);

}  // namespace pax
