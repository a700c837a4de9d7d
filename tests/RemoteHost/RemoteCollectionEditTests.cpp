/*
 * Sends collection edits and folder listings through the dispatcher and checks three things: the
 * decoded reply, what the store holds afterwards, and the status and text of each refusal. The
 * fixture pairs a folder archive with an unshared Photos library, so edits can mix photos a device
 * sees with one it does not. Tests build their collections through the same create operation they
 * check, then read names, revisions and memberships back from the store. The folder tests feed the
 * host a map of path counts instead of real folders.
 */
#include "DispatcherTestSupport.h"

#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "PaxellonKit/Core/FolderMessages.h"
#include "PaxellonKit/Core/PhotoMessages.h"

using namespace pax;
using namespace pax::testing;

namespace {

class CollectionEditTest : public DispatcherTest {
protected:
    // The base set-up runs first, then archives, photos and a reload, and the sharing setting goes
    // last. With sharing off, the Photos library counts as hidden in the tests below unless one
    // turns it on.
    void SetUp() override {
        DispatcherTest::SetUp();
        addArchive("Alpha", "/lib/a");
        addArchive("Photos", "", true);
        // The first value of each entry is the position of its archive in the order added. So
        // ids[0] and ids[1] lie in Alpha and can be seen, while ids[2] lies in the Photos library
        // and is hidden.
        ids = addPhotos({{0, "a.jpg", 1, 1}, {0, "b.jpg", 1, 2}, {1, "p.jpg", 1, 3}});
        reload();
        settings.setRemoteSharePhotosLibrary(false);
    }
    CollectionEditResultDTO create(const std::string& name) {
        return body<CollectionEditResultDTO>(
            sendJSON("collections.create", CollectionNameDTO{std::nullopt, name}));
    }
    // Reads the store, not a reply, and keeps the store's order, so the reorder test can compare
    // sequences as well as contents.
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (const auto& collection : store().collections()) result.push_back(collection.name);
        return result;
    }

    std::vector<std::int64_t> ids;
};

}  // namespace

TEST_F(CollectionEditTest, CreateAndRenameTakeTrimmedNamesOfAtMost256Bytes) {
    const auto made = create("  Trip \n");
    ASSERT_TRUE(made.collection);
    EXPECT_EQ(made.collection->name, "Trip");
    // The count is of photos whose membership changed, so making a collection reports 0.
    EXPECT_EQ(made.changed, 0);
    EXPECT_EQ(made.collectionsRevision, store().collectionsRevision());
    EXPECT_EQ(names(), std::vector<std::string>{"Trip"});

    // The blank name trims to nothing and 257 bytes is one over the limit; the 256 bytes sent
    // after the loop are just accepted.
    for (const std::string& bad : {std::string("   "), std::string(257, 'n')}) {
        expectRefusal(sendJSON("collections.create", CollectionNameDTO{std::nullopt, bad}), 400,
                      "a collection needs a name of at most 256 bytes");
    }
    EXPECT_TRUE(create(std::string(256, 'n')).collection);

    const auto renamed = body<CollectionEditResultDTO>(
        sendJSON("collections.rename", CollectionNameDTO{made.collection->id, " Summer "}));
    EXPECT_EQ(renamed.collection->name, "Summer");
    // A missing id and an unknown one get the same 404. Only two collections exist by now, so
    // adding 50 to the first one's id names none.
    expectRefusal(sendJSON("collections.rename", CollectionNameDTO{std::nullopt, "Other"}), 404,
                  "not available to this device");
    expectRefusal(sendJSON("collections.rename", CollectionNameDTO{made.collection->id + 50, "Other"}), 404,
                  "not available to this device");
}

TEST_F(CollectionEditTest, MembershipEditsCountWhatChangedAmongVisiblePhotos) {
    const auto id = create("Trip").collection->id;
    // Of the three ids sent, the repeated ids[0] counts once and the hidden ids[2] is dropped
    // without failing the request, which leaves one change.
    auto added = body<CollectionEditResultDTO>(
        sendJSON("collections.addPhotos", CollectionMembersDTO{id, {ids[0], ids[0], ids[2]}}));
    EXPECT_EQ(added.changed, 1);
    ASSERT_TRUE(added.collection);
    EXPECT_EQ(added.collection->photoCount, 1);
    added =
        body<CollectionEditResultDTO>(sendJSON("collections.addPhotos", CollectionMembersDTO{id, {ids[0]}}));
    // Adding a member again succeeds with 0 changes; it is not an error.
    EXPECT_EQ(added.changed, 0);

    const auto revision = store().collectionsRevision();
    // ids[1] was never a member, so the removal changes nothing, and the revision must not move or
    // devices would refresh for no reason.
    auto removed = body<CollectionEditResultDTO>(
        sendJSON("collections.removePhotos", CollectionMembersDTO{id, {ids[1]}}));
    EXPECT_EQ(removed.changed, 0);
    EXPECT_EQ(store().collectionsRevision(), revision);  // nothing written
    // Only ids[0] is a member, so one of the two ids counts.
    removed = body<CollectionEditResultDTO>(
        sendJSON("collections.removePhotos", CollectionMembersDTO{id, {ids[0], ids[1]}}));
    EXPECT_EQ(removed.changed, 1);
    EXPECT_EQ(removed.collection->photoCount, 0);

    // Only hidden photos: refused, and nothing written.
    expectRefusal(sendJSON("collections.addPhotos", CollectionMembersDTO{id, {ids[2]}}), 404,
                  "not available to this device");
    // An empty list is a malformed request (400), unlike a list whose photos are all hidden (404).
    expectRefusal(sendJSON("collections.addPhotos", CollectionMembersDTO{id, {}}), 400, "malformed request");
    // The limit of 2000 applies to the ids as sent: 2001 copies of one id are refused although
    // they name a single photo.
    std::vector<std::int64_t> many(2001, ids[0]);
    expectRefusal(sendJSON("collections.addPhotos", CollectionMembersDTO{id, many}), 413,
                  "request exceeds limits");
    // Exactly 2000 ids pass. The change is 1 because ids[0] was taken out above and its copies
    // count once.
    many.pop_back();
    EXPECT_EQ(body<CollectionEditResultDTO>(sendJSON("collections.addPhotos", CollectionMembersDTO{id, many}))
                  .changed,
              1);
    expectRefusal(sendJSON("collections.removePhotos", CollectionMembersDTO{id + 9, {ids[0]}}), 404,
                  "not available to this device");
}

TEST_F(CollectionEditTest, ALookupGivenToTheDispatcherReplacesTheStoreRead) {
    const auto id = create("Trip").collection->id;
    std::vector<std::vector<std::int64_t>> asked;
    // The lookup answers with ids[1] whatever it is asked for, so a membership of ids[1] can only
    // have come from it. Its coroutine uses captures held by the dispatcher, which must therefore
    // outlive the task; runToEnd finishes the task while both are still in scope.
    RemoteDispatcher handler(store(), host,
                             [&](std::vector<std::int64_t> wanted) -> QCoro::Task<std::vector<Photo>> {
                                 asked.push_back(wanted);
                                 std::vector<std::int64_t> instead{ids[1]};
                                 co_return co_await store().photos(std::move(instead));
                             });
    RemoteRequest request;
    request.op = "collections.addPhotos";
    request.body = RemoteProtocol::encodeBody(CollectionMembersDTO{id, {ids[0], ids[0]}});
    const auto reply = runToEnd(handler.handle(request, "peer-1"));
    EXPECT_EQ(body<CollectionEditResultDTO>(reply).changed, 1);
    // One call, with the repeated id already removed from the request's list.
    EXPECT_EQ(asked, (std::vector<std::vector<std::int64_t>>{{ids[0]}}));
    // What gets written are the ids of the records the lookup returned, not the ids the device
    // sent.
    EXPECT_EQ(runToEnd(store().photoIDsInCollection(id)), (IDList{ids[1]}));
}

TEST_F(CollectionEditTest, ReorderNeedsExactlyTheCurrentCollections) {
    const auto a = create("A").collection->id;
    const auto b = create("B").collection->id;
    const auto c = create("C").collection->id;
    const auto revision = store().collectionsRevision();
    const auto done = body<CollectionEditResultDTO>(sendJSON("collections.reorder", IDListDTO{{c, a, b}}));
    // A reorder concerns the whole list, so the reply names no single collection.
    EXPECT_FALSE(done.collection);
    EXPECT_GT(done.collectionsRevision, revision);
    EXPECT_EQ(names(), (std::vector<std::string>{"C", "A", "B"}));
    // In turn: one collection missing, one unknown id too many, b replaced by a second a, and
    // nothing at all. The third has the right length, so comparing sizes alone would let it
    // through.
    for (const auto& wrong : std::vector<IDList>{{c, a}, {c, a, b, c + 1}, {c, a, a}, {}}) {
        expectRefusal(sendJSON("collections.reorder", IDListDTO{wrong}), 400,
                      "the collections changed; refresh and try again");
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"C", "A", "B"}));
    // This list would also fail the comparison with the current collections, so a 413 shows that
    // the size is checked first.
    expectRefusal(sendJSON("collections.reorder", IDListDTO{IDList(1001, a)}), 413, "request exceeds limits");
}

TEST_F(CollectionEditTest, DeleteAnswersWithoutACollection) {
    const auto id = create("Gone").collection->id;
    const auto done = body<CollectionEditResultDTO>(sendJSON("collections.delete", CollectionRefDTO{id}));
    EXPECT_FALSE(done.collection);
    EXPECT_TRUE(store().collections().empty());
    // A second delete finds nothing and is refused, not quietly accepted.
    expectRefusal(sendJSON("collections.delete", CollectionRefDTO{id}), 404, "not available to this device");
}

TEST_F(CollectionEditTest, FolderListsOfVisibleArchives) {
    // Keys are folder paths inside the archive, values their photo counts. A listing shows only
    // the direct children of the folder asked for and leaves out those with a count of 0, so the
    // root gives 2024 and Other but not Empty.
    host.counts = std::map<std::string, std::int64_t>{
        {"2024", 5}, {"2024/March", 3}, {"2024/May", 2}, {"2024/March/Day 2", 1}, {"Empty", 0}, {"Other", 4}};
    const auto root =
        body<FolderListDTO>(sendJSON("browse.folders", FolderRequestDTO{archives[0], std::nullopt}));
    std::vector<std::string> paths;
    for (const auto& folder : root.folders) paths.push_back(folder.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"2024", "Other"}));
    EXPECT_TRUE(root.folders[0].hasSubfolders);
    EXPECT_EQ(root.folderPath, std::nullopt);
    EXPECT_EQ(root.libraryRevision, store().libraryRevision());
    EXPECT_FALSE(root.isTruncated);

    // Slashes around a path, an empty path and a lone slash name what they name without them.
    const auto inside =
        body<FolderListDTO>(sendJSON("browse.folders", FolderRequestDTO{archives[0], "/2024/"}));
    EXPECT_EQ(inside.folderPath, std::optional<std::string>("2024"));
    // March and May; "2024/March/Day 2" lies one level deeper and is not listed.
    ASSERT_EQ(inside.folders.size(), 2u);
    EXPECT_EQ(inside.folders[0].name, "March");
    // March keeps the count the host gave it: the 1 of its own subfolder is not added on top.
    EXPECT_EQ(inside.folders[0].itemCount, 3);
    for (const char* path : {"", "/"})
        EXPECT_EQ(body<FolderListDTO>(sendJSON("browse.folders", FolderRequestDTO{archives[0], path}))
                      .folders.size(),
                  2u);

    expectRefusal(sendJSON("browse.folders", FolderRequestDTO{archives[0], std::string(2049, 'f')}), 400,
                  "malformed request");
    // A path of 2048 bytes is within bounds, and a folder that does not exist gives an empty list,
    // not a refusal.
    EXPECT_TRUE(
        body<FolderListDTO>(sendJSON("browse.folders", FolderRequestDTO{archives[0], std::string(2048, 'f')}))
            .folders.empty());
    // A hidden archive is answered just like the unknown id 9876 below, so a device cannot tell
    // that it exists.
    expectRefusal(sendJSON("browse.folders", FolderRequestDTO{archives[1], std::nullopt}), 404,
                  "not available to this device");
    expectRefusal(sendJSON("browse.folders", FolderRequestDTO{9876, std::nullopt}), 404,
                  "not available to this device");

    // A shared Photos library has no folders to read.
    settings.setRemoteSharePhotosLibrary(true);
    // Kept to show below that the listing of the Photos library never asked the host for counts.
    const auto asked = host.folderCountsAsked.size();
    const auto photos =
        body<FolderListDTO>(sendJSON("browse.folders", FolderRequestDTO{archives[1], std::nullopt}));
    EXPECT_TRUE(photos.folders.empty());
    EXPECT_FALSE(photos.isTruncated);
    EXPECT_EQ(host.folderCountsAsked.size(), asked);

    // Without counts the host stands for a library that cannot be read. The device must hear that,
    // as an empty list would look like an archive without folders.
    host.counts.reset();
    expectRefusal(sendJSON("browse.folders", FolderRequestDTO{archives[0], std::nullopt}), 429,
                  "the library could not be read just now");
}

TEST_F(CollectionEditTest, FolderListsStopAtAThousand) {
    std::map<std::string, std::int64_t> counts;
    // One folder more than a listing holds, each with a photo so that none is left out as empty.
    for (int i = 0; i < 1001; ++i) counts["f" + std::to_string(i)] = 1;
    host.counts = counts;
    const auto list =
        body<FolderListDTO>(sendJSON("browse.folders", FolderRequestDTO{archives[0], std::nullopt}));
    EXPECT_EQ(list.folders.size(), 1000u);
    EXPECT_TRUE(list.isTruncated);
}
