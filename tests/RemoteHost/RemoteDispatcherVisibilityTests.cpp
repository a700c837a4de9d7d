/*
 * Checks that a device reads only what the host shares, with the Photos library as the part that
 * can be hidden. Two settings interact: sharing decides whether devices may see that library at
 * all, and the include setting, which a query can override, decides whether reads of the whole
 * library cover it. Most tests send requests and compare the ids that come back; others ask the
 * visibility rules, the search reads and the cache of hidden photos directly. That cache is keyed
 * by library revision and hidden archives, so tests raise the revision when they want a new read.
 */
#include "DispatcherTestSupport.h"

#include "Database/SearchTypes.h"
#include "PaxellonKit/Core/LibrarySnapshotMessages.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/SearchMessages.h"
#include "RemoteHost/RemoteDispatchContext.h"
#include "Shell/MacDescription.h"

#include <algorithm>

using namespace pax;
using namespace pax::testing;

namespace {

// Alpha holds Nested by its folder; Photos is the Photos library.
class VisibilityTest : public DispatcherTest {
protected:
    // One photo per archive, so an id in a result tells which archive was read: ids[0] Alpha,
    // ids[1] Nested, ids[2] Photos. The collection takes one photo from Alpha and one from the
    // Photos library, so its count depends on sharing.
    void SetUp() override {
        DispatcherTest::SetUp();
        alpha = addArchive("Alpha", "/lib/a");
        nested = addArchive("Nested", "/lib/a/n");
        photos = addArchive("Photos", "", true);
        ids = addPhotos({{0, "a1.jpg", 10, 3}, {1, "n1.jpg", 20, 2}, {2, "p1.jpg", 30, 1}});
        runToEnd(store().createCollection(QStringLiteral("Mixed")));
        reload();
        collection = store().collections().front().id;
        runToEnd(store().addPhotosToCollection({ids[0], ids[2]}, collection));
        reload();
    }
    // Names no archive, folder or collection, and leaves the Photos library to the host's setting.
    // Tests add one restriction at a time to it.
    static BrowseQueryDTO wholeLibrary() {
        BrowseQueryDTO query;
        query.limit = 50;
        query.sort = PhotoSortDTO::nameAZ;
        return query;
    }
    std::vector<std::int64_t> pageIDs(const BrowseQueryDTO& query) {
        std::vector<std::int64_t> result;
        for (const auto& photo : body<BrowsePageDTO>(sendJSON("browse.page", query)).photos)
            result.push_back(photo.id);
        return result;
    }

    std::int64_t alpha = 0, nested = 0, photos = 0, collection = 0;
    std::vector<std::int64_t> ids;
};

}  // namespace

TEST_F(VisibilityTest, AnUnsharedPhotosLibraryIsNowhereInWhatDevicesRead) {
    // Include is on while sharing is off: sharing must win in every read below.
    settings.setRemoteSharePhotosLibrary(false);
    settings.setIncludePhotosLibrary(true);

    const auto snapshot = body<LibrarySnapshotDTO>(send("library.snapshot"));
    std::vector<std::int64_t> listed;
    for (const auto& archive : snapshot.archives) listed.push_back(archive.id);
    EXPECT_EQ(listed, (std::vector<std::int64_t>{alpha, nested}));
    // Nested has its folder inside Alpha's, which makes Alpha its parent and keeps it out of the
    // browse roots.
    EXPECT_EQ(snapshot.archives[1].parentID, alpha);
    EXPECT_EQ(snapshot.archives[0].parentID, std::nullopt);
    EXPECT_EQ(snapshot.browseRoots, (std::vector<std::int64_t>{alpha}));
    // The device is told false although the setting is on, as it could not see the library anyway.
    EXPECT_FALSE(snapshot.settings.includePhotosLibrary);
    // Collections are listed whole; their counts only hold what devices see.
    ASSERT_EQ(snapshot.collections.size(), 1u);
    EXPECT_EQ(snapshot.collections[0].photoCount, 1);

    // A whole-library read covers the roots; Nested lies inside Alpha's folder.
    EXPECT_EQ(pageIDs(wholeLibrary()), (std::vector<std::int64_t>{ids[0]}));
    auto inCollection = wholeLibrary();
    inCollection.collectionID = collection;
    EXPECT_EQ(pageIDs(inCollection), (std::vector<std::int64_t>{ids[0]}));
    // A query that asks for the Photos library by itself does not uncover it; the request is still
    // served, only without that library's photos.
    auto named = wholeLibrary();
    named.includePhotosLibrary = true;
    EXPECT_EQ(pageIDs(named), (std::vector<std::int64_t>{ids[0]}));
    // Nested is no root, but a device may still name it as a scope.
    auto inNested = wholeLibrary();
    inNested.scope = nested;
    EXPECT_EQ(pageIDs(inNested), (std::vector<std::int64_t>{ids[1]}));

    auto scoped = wholeLibrary();
    scoped.scope = photos;
    expectRefusal(sendJSON("browse.page", scoped), 404, "not available to this device");
    expectRefusal(sendJSON("browse.count", scoped), 404, "not available to this device");
    // An id that names no archive gets the same answer as the hidden archive, so the reply gives
    // nothing away.
    scoped.scope = 987654;
    expectRefusal(sendJSON("browse.page", scoped), 404, "not available to this device");

    // In a list of ids the hidden one is left out silently. The ids are sorted first because the
    // order of the records is not what is checked here.
    const auto records = body<std::vector<PhotoDTO>>(sendJSON("photos.byIDs", IDListDTO{ids}));
    std::vector<std::int64_t> recordIDs;
    for (const auto& record : records) recordIDs.push_back(record.id);
    std::sort(recordIDs.begin(), recordIDs.end());
    EXPECT_EQ(recordIDs, (std::vector<std::int64_t>{ids[0], ids[1]}));
    // Asked for alone, the hidden photo is refused just like one that does not exist.
    expectRefusal(send("stacks.frames", {{"photoID", std::to_string(ids[2])}}), 404,
                  "not available to this device");

    // Hits in the hidden library never reach the device, nor set the anchor.
    SearchRequestDTO search;
    search.query = "x";
    search.limit = 10;
    search.filters = LibraryFiltersDTO{};
    auto context = dispatchContext();
    // The hits are handed in directly, with no search model involved, and the best one (0.9) is a
    // hidden photo. The context is a local because the search reads refer to it until the task has
    // ended.
    const auto reply =
        runToEnd(SearchReads(*context).rankedReply({{ids[2], 0.9f}, {ids[1], 0.5f}, {ids[0], 0.4f}}, search));
    EXPECT_EQ(ScoredIDDTO::decodeList(reply.body),
              (std::vector<ScoredIDDTO>{{ids[1], 0.5f}, {ids[0], 0.4f}}));
    // The anchor is the best score among the hits the device gets, 0.5 here. An anchor of 0.9
    // would reveal that a better, hidden hit exists.
    EXPECT_EQ(reply.meta, (RemoteReply::Meta{{"relevanceAnchor", "0.5"}}));
}

TEST_F(VisibilityTest, ASharedPhotosLibraryFollowsTheWholeLibrarySetting) {
    settings.setRemoteSharePhotosLibrary(true);
    settings.setIncludePhotosLibrary(false);
    const auto snapshot = body<LibrarySnapshotDTO>(send("library.snapshot"));
    EXPECT_EQ(snapshot.archives.size(), 3u);
    // All three archives are listed, but with include off the Photos library is no root of a
    // whole-library read.
    EXPECT_EQ(snapshot.browseRoots, (std::vector<std::int64_t>{alpha}));
    EXPECT_FALSE(snapshot.settings.includePhotosLibrary);
    // Collection counts depend on sharing alone, so both members count even with include off.
    EXPECT_EQ(snapshot.collections[0].photoCount, 2);
    EXPECT_EQ(pageIDs(wholeLibrary()), (std::vector<std::int64_t>{ids[0]}));
    auto named = wholeLibrary();
    // Once the library is shared, the query's own choice overrides the include setting.
    named.includePhotosLibrary = true;
    EXPECT_EQ(pageIDs(named), (std::vector<std::int64_t>{ids[0], ids[2]}));
    // Naming the library as the scope reads it whatever the include setting says.
    auto scoped = wholeLibrary();
    scoped.scope = photos;
    EXPECT_EQ(pageIDs(scoped), (std::vector<std::int64_t>{ids[2]}));
}

TEST_F(VisibilityTest, RestrictionsOfWholeLibraryReads) {
    struct Case {
        bool shared;
        bool include;
        std::optional<bool> queryInclude;
        std::optional<IDList> expected;
    };
    // Nested is inside Alpha, so Alpha alone is a root: the root list always restricts.
    const std::vector<Case> cases{
        {false, true, std::nullopt, IDList{alpha}},        {false, true, true, IDList{alpha}},
        {true, true, std::nullopt, IDList{alpha, photos}}, {true, false, std::nullopt, IDList{alpha}},
        {true, false, true, IDList{alpha, photos}},        {true, true, false, IDList{alpha}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.shared << c.include << c.queryInclude.value_or(-1));
        settings.setRemoteSharePhotosLibrary(c.shared);
        settings.setIncludePhotosLibrary(c.include);
        auto query = wholeLibrary();
        query.includePhotosLibrary = c.queryInclude;
        EXPECT_EQ(dispatcher().visibility().browseRestriction(query), c.expected);
        // A scope already limits the read to one archive, so no list of archives is added to it.
        query.scope = alpha;
        EXPECT_EQ(dispatcher().visibility().browseRestriction(query), std::nullopt);
        query.scope.reset();
        // Within a collection only sharing matters: a list is needed to keep hidden members out
        // when the library is unshared, and the include setting has no effect.
        query.collectionID = collection;
        EXPECT_EQ(dispatcher().visibility().browseRestriction(query).has_value(), !c.shared);
    }
}

TEST_F(VisibilityTest, TopLevelArchivesAllVisibleNeedNoRestriction) {
    // Without the nested archive, every archive is a root.
    sql("DELETE FROM archive WHERE id = " + std::to_string(nested));
    reload();
    settings.setRemoteSharePhotosLibrary(true);
    settings.setIncludePhotosLibrary(true);
    // When the roots are all the archives there are, a list would exclude nothing, so none is
    // given.
    EXPECT_EQ(dispatcher().visibility().rootRestriction(), std::nullopt);
    settings.setRemoteSharePhotosLibrary(false);
    // Photos is still a top-level archive but can no longer be seen, so the list comes back with
    // Alpha alone.
    EXPECT_EQ(dispatcher().visibility().rootRestriction(), (std::optional<IDList>{IDList{alpha}}));
    EXPECT_TRUE(dispatcher().visibility().isViewRestricted());
}

TEST_F(VisibilityTest, HiddenPhotosAreReadOncePerRevisionAndHiddenList) {
    settings.setRemoteSharePhotosLibrary(false);
    auto context = dispatchContext();
    // The argument says whether the Photos library is to be left out even when it is shared. The
    // result is first tested for success, and the set of ids lies one dereference further in.
    const auto first = runToEnd(context->hiddenPhotoIDs(false));
    ASSERT_TRUE(first);
    EXPECT_EQ(**first, (std::unordered_set<std::int64_t>{ids[2]}));
    ASSERT_TRUE(host.cache);
    // The cache records which archives were hidden, so a change of sharing cannot be answered with
    // a set read for another list.
    EXPECT_EQ(host.cache->archives, (std::vector<std::int64_t>{photos}));

    // The same revision and archives answer from the cache, whatever the database holds now.
    addPhotos({{2, "p2.jpg", 40, 4}});
    // With sharing off the library is hidden whichever argument is passed, so both calls want the
    // same list and share one cached set. The photo just added is missing from it until the
    // revision rises.
    EXPECT_EQ(**runToEnd(context->hiddenPhotoIDs(true)), (std::unordered_set<std::int64_t>{ids[2]}));

    store().setLibraryRevision(store().libraryRevision() + 1);
    EXPECT_EQ((*runToEnd(context->hiddenPhotoIDs(false)))->size(), 2u);

    // Shared and not excluded: nothing hidden, and the cache is left alone.
    settings.setRemoteSharePhotosLibrary(true);
    const auto revision = host.cache->revision;
    EXPECT_TRUE((*runToEnd(context->hiddenPhotoIDs(false)))->empty());
    EXPECT_EQ(host.cache->revision, revision);
    // Shared but to be left out: the library's photos count as hidden for this read, both of them.
    EXPECT_EQ((*runToEnd(context->hiddenPhotoIDs(true)))->size(), 2u);
}

TEST_F(VisibilityTest, AFailedHiddenReadShowsNoHitsAndIsNotKept) {
    settings.setRemoteSharePhotosLibrary(false);
    // Renaming the table makes the read of hidden photos fail while the rest of the host goes on
    // working.
    sql("ALTER TABLE photo RENAME TO photo_elsewhere");
    SearchRequestDTO search;
    search.query = "x";
    search.limit = 10;
    auto context = dispatchContext();
    // ids[0] would be visible, yet it is held back too: when the hidden ids are unknown, no hit
    // can be shown to be allowed. The device gets an empty success, not an error.
    const auto reply = runToEnd(SearchReads(*context).rankedReply({{ids[2], 0.9f}, {ids[0], 0.5f}}, search));
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body.empty());
    // A failure kept in the cache would blank every search until the next revision; with nothing
    // stored, the next search reads again.
    EXPECT_FALSE(host.cache.has_value());
}

TEST_F(VisibilityTest, ArchiveEntriesFollowTheDriveState) {
    // The current sets are copied, extended and set back, so archives already marked keep their
    // marks.
    auto offline = store().offlineArchiveIDs();
    offline.insert(nested);
    store().setOfflineArchiveIDs(offline);
    auto relink = store().needsRelinkArchiveIDs();
    relink.insert(alpha);
    store().setNeedsRelinkArchiveIDs(relink);
    const auto snapshot = body<LibrarySnapshotDTO>(send("library.snapshot"));
    ASSERT_EQ(snapshot.archives.size(), 2u);
    // Each mark reaches only the archive it was set for: relinking for Alpha, offline for Nested.
    // The Photos library is not in the list, as sharing is not turned on here.
    EXPECT_TRUE(snapshot.archives[0].needsRelink);
    EXPECT_TRUE(snapshot.archives[1].isOffline);
    EXPECT_FALSE(snapshot.archives[1].needsRelink);
    EXPECT_EQ(snapshot.archives[0].kind, ArchiveKindDTO::fileSystem);
}

TEST_F(VisibilityTest, TheHostIsNamedByTheSettingElseByTheComputer) {
    settings.setRemoteHostNameText(QString());
    // Compared with the function's own result, not a fixed text, so the test holds on any
    // computer.
    EXPECT_EQ(body<LibrarySnapshotDTO>(send("library.snapshot")).hostName, macDeviceDescription());
    settings.setRemoteHostNameText(QStringLiteral("Studio"));
    EXPECT_EQ(body<LibrarySnapshotDTO>(send("library.snapshot")).hostName, "Studio");
}
