/*
 * Checks collection edits from their plain helpers up to requests sent to a host. RecordingWriter
 * takes the host's place, so makeCollectionWithPhotos is judged by the calls it makes and the text
 * it returns; failure texts, picker rows and row moves need no writer. The last test runs
 * HostSessionCollectionWriter over a connected session with scripted answers, where a reply that
 * lacks its collection must surface as a RemoteError. The edits are coroutines, so runToEnd
 * carries them to their result or exception.
 */
#include "RemoteRig.h"

#include "RemoteBrowser/RemoteCollectionEdits.h"
#include "RemoteClient/HostSession.h"
#include "support/TestSupport.h"

#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "PaxellonKit/Core/RemoteError.h"

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::RemoteRig;
using testing::runToEnd;

// Records each edit; answers as the test sets.
class RecordingWriter final : public RemoteCollectionWriter {
public:
    // One line for each create, rename, delete, reorder or add, in call order, such as "add 5 to
    // 41"; removePhotos leaves no line.
    std::vector<std::string> calls;
    std::int64_t newID = 41;
    // The answer addPhotos gives, whatever number of photos is sent; a smaller figure than that
    // plays photos already in the collection.
    std::int64_t addedCount = 0;
    bool failAdd = false;

    QCoro::Task<std::int64_t> createCollection(std::string name) override {
        calls.push_back("create " + name);
        co_return newID;
    }
    QCoro::Task<> renameCollection(std::int64_t id, std::string name) override {
        calls.push_back("rename " + std::to_string(id) + " " + name);
        co_return;
    }
    QCoro::Task<> deleteCollection(std::int64_t id) override {
        calls.push_back("delete " + std::to_string(id));
        co_return;
    }
    QCoro::Task<> reorderCollections(std::vector<std::int64_t> ids) override {
        std::string line = "reorder";
        for (const auto id : ids) line += " " + std::to_string(id);
        calls.push_back(line);
        co_return;
    }
    QCoro::Task<std::int64_t> addPhotos(std::vector<std::int64_t> ids, std::int64_t collection) override {
        calls.push_back("add " + std::to_string(ids.size()) + " to " + std::to_string(collection));
        // The call is recorded before the throw, and the exception reaches whoever awaits the
        // task.
        if (failAdd) throw RemoteError(RemoteError::Case::disconnected);
        co_return addedCount;
    }
    QCoro::Task<std::int64_t> removePhotos(std::vector<std::int64_t> ids, std::int64_t) override {
        co_return std::int64_t(ids.size());
    }
};

TEST(CollectionEditsTests, MakingACollectionWithPhotos) {
    RecordingWriter writer;
    EXPECT_EQ(runToEnd(makeCollectionWithPhotos("Trips", {}, writer)), (MadeCollection{41, "Made Trips."}));
    EXPECT_EQ(writer.calls, std::vector<std::string>{"create Trips"});

    writer.calls.clear();
    writer.addedCount = 3;
    // Five photos are sent and the writer reports 3 added, so 5 - 3 = 2 are reported as already
    // there. The 41 in the add line is the id that create returned.
    EXPECT_EQ(runToEnd(makeCollectionWithPhotos("Trips", {1, 2, 3, 4, 5}, writer)).confirmation,
              "Added 3 to Trips (2 were already in it).");
    EXPECT_EQ(writer.calls, (std::vector<std::string>{"create Trips", "add 5 to 41"}));

    writer.addedCount = 5;
    EXPECT_EQ(runToEnd(makeCollectionWithPhotos("Trips", {1, 2, 3, 4, 5}, writer)).confirmation,
              "Added 5 to Trips.");

    writer.failAdd = true;
    // The create has already succeeded when adding fails; the error still reaches the caller, and
    // no confirmation comes back.
    EXPECT_THROW(runToEnd(makeCollectionWithPhotos("Trips", {1}, writer)), RemoteError);
}

TEST(CollectionEditsTests, FailureTexts) {
    const auto refused = std::make_exception_ptr(CollectionEditError::notPermitted("Studio"));
    // A CollectionEditError brings its own text and computer name, so the "Other" passed in must
    // not replace "Studio".
    EXPECT_EQ(collectionEditFailureMessage(refused, "Other"),
              CollectionEditError::notPermitted("Studio").userMessage());
    EXPECT_NE(CollectionEditError::notPermitted("Studio").userMessage().find("Studio"), std::string::npos);
    const RemoteError violation(RemoteError::Case::protocolViolation);
    EXPECT_EQ(collectionEditFailureMessage(std::make_exception_ptr(violation), "Studio"),
              "The change didn't reach Studio: " + violation.userMessage());
    EXPECT_FALSE(violation.userMessage().empty());
}

TEST(CollectionEditsTests, PickerRowsComeFromTheSnapshot) {
    EXPECT_TRUE(snapshotCollectionScopes(std::nullopt).empty());
    LibrarySnapshotDTO snapshot;
    // Id 7 before 3 and "Birds" before "Alps" show that the snapshot's order is kept, not sorted.
    // A count of 0 still gives a row.
    snapshot.collections = {{7, "Birds", 12}, {3, "Alps", 0}};
    EXPECT_EQ(
        snapshotCollectionScopes(snapshot),
        (std::vector<CollectionPickerRow>{{7, "Birds", 12, std::nullopt}, {3, "Alps", 0, std::nullopt}}));
}

TEST(CollectionEditsTests, MovingRowsKeepsTheirOrder) {
    const std::vector<std::int64_t> ids{10, 20, 30, 40, 50};
    struct Case {
        std::vector<std::size_t> sources;
        std::size_t destination;
        std::vector<std::int64_t> result;
    };
    // The destination is a gap in the list as it was before the move. For sources {1, 3} and
    // destination 5, taking out 20 and 40 leaves 10, 30, 50; both came from before the gap, so
    // they go in at 5 - 2 = 3. Sources {3, 1} still give 20, 40, since list order counts and not
    // the order given. Row 0 moved to gap 0 or 1 stays put.
    for (const auto& c : std::vector<Case>{{{0}, 0, ids},
                                           {{0}, 1, ids},
                                           {{0}, 3, {20, 30, 10, 40, 50}},
                                           {{4}, 0, {50, 10, 20, 30, 40}},
                                           {{1, 3}, 5, {10, 30, 50, 20, 40}},
                                           {{3, 1}, 0, {20, 40, 10, 30, 50}},
                                           {{2}, 5, {10, 20, 40, 50, 30}}})
        EXPECT_EQ(movedCollectionIDs(ids, c.sources, c.destination), c.result) << c.destination;
}

LibrarySnapshotDTO library() {
    LibrarySnapshotDTO snapshot;
    snapshot.collections = {{7, "Birds", 12}};
    return snapshot;
}

TEST(CollectionEditsTests, ACreateAnsweredWithoutItsCollectionIsAProtocolViolation) {
    RemoteRig remote(library(), true);
    remote.rig.host.delegate->with([](kittest::TestHostDelegate::State& state) {
        // This reply is well formed but carries just a revision, so createCollection has no new id
        // to return.
        state.answers[std::string(RemoteOp::collectionsCreate)] = [](const RemoteRequest&) {
            CollectionEditResultDTO result;
            result.collectionsRevision = 9;
            return RemoteReply::json(result);
        };
        state.answers[std::string(RemoteOp::collectionsRename)] = [](const RemoteRequest& request) {
            const auto body = RemoteProtocol::decodeBody<CollectionNameDTO>(request.body);
            CollectionEditResultDTO result;
            result.collection = CollectionDTO{*body.id, body.name, 0};
            return RemoteReply::json(result);
        };
    });
    remote.connect();
    ASSERT_TRUE(remote.rig.session->collectionEditingGranted());
    HostSessionCollectionWriter writer(remote.rig.session);
    // Caught by hand because the case inside the error matters, not just its type.
    try {
        runToEnd(writer.createCollection("Trips"));
        ADD_FAILURE() << "a create without its collection succeeded";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error.which(), RemoteError::Case::protocolViolation);
    }
    EXPECT_NO_THROW(runToEnd(writer.renameCollection(7, "Songbirds")));
    // A name blank once trimmed never leaves this computer.
    const int renames = remote.requests(RemoteOp::collectionsRename);
    EXPECT_ANY_THROW(runToEnd(writer.renameCollection(7, "   ")));
    EXPECT_EQ(remote.requests(RemoteOp::collectionsRename), renames);
}

}  // namespace
}  // namespace pax
