/*
 * Checks what the dispatcher answers to browsing requests: pages, counts, single records, stack
 * frames, filter choices and search suggestions. The fixture holds three fully indexed photos and
 * two still being processed, because pages list the complete records first and then a tail of
 * unfinished ones. Counts and filter choices are cached by library revision, so some tests change
 * rows without raising the revision to tell a cached answer from a fresh read. Other tests probe
 * the bounds of a query and the scopes a device may name.
 */
#include "DispatcherTestSupport.h"

#include "PaxellonKit/Core/PhotoMessages.h"

using namespace pax;
using namespace pax::testing;

namespace {

class BrowseTest : public DispatcherTest {
protected:
    // The names are chosen so that sorting by name gives the order of ids: c1, c2, c3, then the
    // unfinished p1 and p2. Page tests rely on this.
    void SetUp() override {
        DispatcherTest::SetUp();
        addArchive("Alpha", "/lib/a");
        // Three complete records and two still being indexed.
        ids = addPhotos({
            {0, "c1.jpg", 10, 1, 100, "Cam"},
            {0, "c2.jpg", 10, 2, 200, "Other"},
            {0, "c3.heic", 10, 3, 300, "Cam"},
            {0, "p1.jpg", 10, 4, std::nullopt, std::nullopt, false, ProcessingState::pending},
            {0, "p2.heic", 10, 5, std::nullopt, std::nullopt, false, ProcessingState::previewed},
        });
        runToEnd(store().createCollection(QStringLiteral("Two")));
        reload();
        // front() needs a list that is not empty, so the collection must have been created and
        // reloaded before this line.
        collection = store().collections().front().id;
        // Both members are complete jpg photos, which is why later tests expect a count of 2 and
        // the single extension jpg for this collection.
        runToEnd(store().addPhotosToCollection({ids[0], ids[1]}, collection));
        reload();
    }
    static BrowseQueryDTO query(std::int64_t limit, std::int64_t offset) {
        BrowseQueryDTO dto;
        dto.limit = limit;
        dto.offset = offset;
        dto.sort = PhotoSortDTO::nameAZ;
        return dto;
    }
    // Keeps the order of the reply, so comparing the result checks the sort as well as the
    // selection.
    std::vector<std::int64_t> page(const BrowseQueryDTO& dto) {
        std::vector<std::int64_t> result;
        for (const auto& photo : body<BrowsePageDTO>(sendJSON("browse.page", dto)).photos)
            result.push_back(photo.id);
        return result;
    }

    std::vector<std::int64_t> ids;
    std::int64_t collection = 0;
};

}  // namespace

TEST_F(BrowseTest, PagesEndWithTheRecordsStillBeingIndexed) {
    struct Case {
        std::int64_t limit, offset;
        std::vector<std::size_t> expected;  // indices into ids
    };
    // The three complete records come first. With limit 2 and offset 2, one complete record
    // remains and one unfinished record fills the page. At offset 4 the tail is read from 4 − 3 =
    // 1, which leaves only ids[4], and past the end the page is empty but still a success.
    const std::vector<Case> cases{
        {10, 0, {0, 1, 2, 3, 4}},
        {2, 0, {0, 1}},
        {2, 2, {2, 3}},  // partly filled: the first pending right after
        {2, 3, {3, 4}},  // past the complete ones: pending from offset − 3
        {2, 4, {4}},
        {2, 6, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.limit << "/" << c.offset);
        std::vector<std::int64_t> expected;
        for (const auto index : c.expected) expected.push_back(ids[index]);
        EXPECT_EQ(page(query(c.limit, c.offset)), expected);
    }
}

TEST_F(BrowseTest, FiltersNarrowTheCompleteRecordsButNotTheTail) {
    // c1 and c3 match the camera. Both unfinished records stay although they have no camera yet,
    // because a filter on data not yet read cannot rule them out.
    auto byCamera = query(10, 0);
    byCamera.cameras = std::set<std::string>{"Cam"};
    EXPECT_EQ(page(byCamera), (std::vector<std::int64_t>{ids[0], ids[2], ids[3], ids[4]}));
    // The extension is known before indexing ends, so this filter does reach the tail: p2.heic
    // stays and p1.jpg goes.
    auto heic = query(10, 0);
    heic.extensions = std::set<std::string>{"heic"};
    EXPECT_EQ(page(heic), (std::vector<std::int64_t>{ids[2], ids[4]}));
    // A collection holds only its members, so no unfinished record is appended.
    auto inCollection = query(10, 0);
    inCollection.collectionID = collection;
    EXPECT_EQ(page(inCollection), (std::vector<std::int64_t>{ids[0], ids[1]}));
}

TEST_F(BrowseTest, RecordsCarryTheirFieldsAndPendingState) {
    const auto photos = body<BrowsePageDTO>(sendJSON("browse.page", query(10, 0))).photos;
    ASSERT_EQ(photos.size(), 5u);
    EXPECT_EQ(photos[0].fileName, "c1.jpg");
    EXPECT_EQ(photos[0].fileExtension, "jpg");
    EXPECT_EQ(photos[0].cameraModel, std::optional<std::string>("Cam"));
    EXPECT_FALSE(photos[0].isPending);
    // Both unfinished states, pending and previewed, reach the device as the same flag.
    EXPECT_TRUE(photos[3].isPending);
    EXPECT_TRUE(photos[4].isPending);
    ASSERT_TRUE(photos[1].capturedAt);
    // The fixture gave the second photo 200, which is added in seconds to a fixed base time.
    EXPECT_DOUBLE_EQ(remoteSeconds(*photos[1].capturedAt), 1'709'251'200.0 + 200);
}

TEST_F(BrowseTest, CountsComeFromTheSharedCacheAtTheLibraryRevision) {
    auto all = query(10, 0);
    auto reply = body<BrowseCountDTO>(sendJSON("browse.count", all));
    EXPECT_EQ(reply.libraryRevision, store().libraryRevision());
    // Like the pages, the total holds the records still being indexed.
    EXPECT_EQ(reply.count, 5);
    auto inCollection = query(10, 0);
    inCollection.collectionID = collection;
    EXPECT_EQ(body<BrowseCountDTO>(sendJSON("browse.count", inCollection)).count, 2);
    auto tagged = query(10, 0);
    // No photo here has a tag, so the 2 are the unfinished records: the tail is part of the total
    // under a tag filter too.
    tagged.tags = std::set<std::string>{"beach"};
    EXPECT_EQ(body<BrowseCountDTO>(sendJSON("browse.count", tagged)).count, 2);

    // Cached for the revision; a new revision reads again.
    addPhotos({{0, "c4.jpg", 10, 6}});
    // The sixth photo is already in the database, but the revision has not moved, so the total is
    // still 5.
    EXPECT_EQ(body<BrowseCountDTO>(sendJSON("browse.count", all)).count, 5);
    // Whatever changes rows must also raise the revision, or devices go on getting the old total.
    store().setLibraryRevision(store().libraryRevision() + 1);
    EXPECT_EQ(body<BrowseCountDTO>(sendJSON("browse.count", all)).count, 6);
}

TEST_F(BrowseTest, WithoutADatabaseReadsAreEmpty) {
    // With no database the reads answer as successes with nothing in them, even for ids that were
    // valid a moment ago.
    store().setDb(nullptr);
    EXPECT_EQ(body<BrowseCountDTO>(sendJSON("browse.count", query(10, 0))).count, 0);
    EXPECT_TRUE(body<BrowsePageDTO>(sendJSON("browse.page", query(10, 0))).photos.empty());
    EXPECT_TRUE(body<std::vector<PhotoDTO>>(sendJSON("photos.byIDs", IDListDTO{ids})).empty());
}

TEST_F(BrowseTest, StackFramesOfAStackInItsOrder) {
    settings.setBurstStacking(true);
    settings.setShowDuplicates(false);
    sql("INSERT INTO stack (archiveId, createdAt) VALUES (" + std::to_string(archives[0]) +
        ", '2024-01-01 00:00:00.000')");
    // The stack order is set to the photo's id, so ids[0] comes before ids[2]. MAX(id) picks the
    // stack just inserted.
    sql("UPDATE photo SET stackId = (SELECT MAX(id) FROM stack), stackOrder = id WHERE id IN (" +
        std::to_string(ids[0]) + "," + std::to_string(ids[2]) + ")");
    // Asked by its second member, the stack still comes back whole and from its start.
    const auto frames =
        body<std::vector<PhotoDTO>>(send("stacks.frames", {{"photoID", std::to_string(ids[2])}}));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].id, ids[0]);
    EXPECT_EQ(frames[1].id, ids[2]);
    // A visible photo outside any stack gives an empty list; only an id that names no photo is
    // refused, as below.
    EXPECT_TRUE(
        body<std::vector<PhotoDTO>>(send("stacks.frames", {{"photoID", std::to_string(ids[1])}})).empty());
    expectRefusal(send("stacks.frames", {{"photoID", "424242"}}), 404, "not available to this device");
}

TEST_F(BrowseTest, QueryBoundsAreCheckedBeforeAnyRead) {
    auto wide = query(501, 0);
    expectRefusal(sendJSON("browse.page", wide), 400, "malformed request");
    // 500 is the largest limit accepted, and a limit above the number of records simply returns
    // them all.
    EXPECT_EQ(page(query(500, 0)).size(), 5u);
    auto deep = query(10, 0);
    deep.folderPath = std::string(2049, 'f');
    expectRefusal(sendJSON("browse.page", deep), 400, "malformed request");
    deep.folderPath = std::string(2048, 'f');
    // A path of 2048 bytes is accepted. No photo lies in that folder, and the empty page shows
    // that the folder narrows the unfinished tail as well.
    EXPECT_TRUE(page(deep).empty());
    auto unknown = query(10, 0);
    unknown.collectionID = collection + 100;
    expectRefusal(sendJSON("browse.count", unknown), 404, "not available to this device");
}

TEST_F(BrowseTest, FilterChoicesOfAScopeAsDevicesSeeIt) {
    const auto photos = addArchive("Photos", "", true);
    addPhotos({{1, "p.tif", 1, 9, 1, "PhotosCam"}});
    reload();
    settings.setRemoteSharePhotosLibrary(false);
    using Strings = std::vector<std::string>;
    // With sharing off, neither the extension nor the camera of the Photos library may show up, as
    // either would reveal its contents.
    auto options = body<FilterOptionsDTO>(sendJSON("browse.filterOptions", ScopeRequestDTO{}));
    EXPECT_EQ(options.extensions, (Strings{"heic", "jpg"}));
    EXPECT_EQ(options.cameras, (Strings{"Cam", "Other"}));

    settings.setRemoteSharePhotosLibrary(true);
    // The fourth member asks for the Photos library to be included in a read of the whole library.
    options = body<FilterOptionsDTO>(
        sendJSON("browse.filterOptions", ScopeRequestDTO{std::nullopt, std::nullopt, std::nullopt, true}));
    EXPECT_EQ(options.extensions, (Strings{"heic", "jpg", "tif"}));
    // The same library revision: answered from the cache, not from the database.
    sql("DELETE FROM photo WHERE fileExtension = 'tif'");
    EXPECT_EQ(
        body<FilterOptionsDTO>(
            sendJSON("browse.filterOptions", ScopeRequestDTO{std::nullopt, std::nullopt, std::nullopt, true}))
            .extensions,
        (Strings{"heic", "jpg", "tif"}));
    // The revision is the same but the answer differs, so cached choices are kept apart by scope.
    options = body<FilterOptionsDTO>(sendJSON(
        "browse.filterOptions", ScopeRequestDTO{std::nullopt, std::nullopt, collection, std::nullopt}));
    EXPECT_EQ(options.extensions, (Strings{"jpg"}));

    settings.setRemoteSharePhotosLibrary(false);
    // The library was visible a few lines above; turning sharing off takes effect with the next
    // request.
    expectRefusal(sendJSON("browse.filterOptions", ScopeRequestDTO{photos, {}, {}, {}}), 404,
                  "not available to this device");
    expectRefusal(sendJSON("browse.filterOptions", ScopeRequestDTO{{}, {}, collection + 5, {}}), 404,
                  "not available to this device");
    expectRefusal(sendJSON("browse.filterOptions", ScopeRequestDTO{{}, std::string(2049, 'f'), {}, {}}), 400,
                  "malformed request");
    EXPECT_TRUE(body<FilterOptionsDTO>(
                    sendJSON("browse.filterOptions", ScopeRequestDTO{{}, std::string(2048, 'f'), {}, {}}))
                    .extensions.empty());
}

TEST_F(BrowseTest, SuggestionRequestsAreChecked) {
    const auto photos = addArchive("Photos", "", true);
    reload();
    // Sharing is not turned on in this test, so the Photos library cannot be named as a scope. The
    // scope and path are checked even when there is no model to make suggestions.
    expectRefusal(send("search.suggestions", {}, R"({"scope":)" + std::to_string(photos) + R"(,"count":3})"),
                  404, "not available to this device");
    expectRefusal(
        send("search.suggestions", {}, R"({"folderPath":")" + std::string(2049, 'f') + R"(","count":3})"),
        400, "malformed request");
    // Without a search model there is nothing to suggest, and that is no error.
    EXPECT_TRUE(body<std::vector<std::string>>(send("search.suggestions", {}, R"({"count":40})")).empty());
}
