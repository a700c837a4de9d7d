// Search snapshots: the store's bounds and lifetime, and the three operations
// over a scripted find-by-photo ranking (the library's own search needs a model).

#include "DispatcherTestSupport.h"

#include "Database/SearchTypes.h"
#include "PaxellonKit/Core/ImageSearchRequest.h"
#include "PaxellonKit/Core/SearchMessages.h"
#include "PaxellonKit/Core/SearchSnapshotMessages.h"
#include "RemoteHost/RemoteSearchSnapshotStore.h"

#include <cmath>
#include <limits>

using namespace pax;
using namespace pax::testing;
using namespace std::chrono_literals;
using Store = RemoteSearchSnapshotStore;

namespace {

// A UUID text, as owners are.
std::string uuid(int n) {
    // An int prints as at most eleven characters, sign included, so the unsigned subtraction
    // cannot wrap. uuid(1) ends in eleven zeros and a 1; equal numbers give equal owners.
    const auto digits = std::to_string(n);
    return "00000000-0000-0000-0000-" + std::string(12 - digits.size(), '0') + digits;
}

// Two calls with the same argument give equal fences, standing for an unchanged library. A test
// that needs a mismatch passes another revision, such as fence(2).
Store::Fence fence(std::int64_t revision = 1) {
    Store::Fence result;
    result.libraryRevision = revision;
    result.visibleArchives = {1};
    result.visibilityPolicy = "false|true|true";
    return result;
}

// Ids run from 1 to count and the scores are all equal, so in these store tests the number of hits
// is what matters, both for paging and for the byte count.
std::vector<ScoredID> hits(std::size_t count) {
    std::vector<ScoredID> result;
    for (std::size_t i = 0; i < count; ++i) result.push_back({static_cast<std::int64_t>(i + 1), 1.0f});
    return result;
}

// Returns a copy of the entry as it was when stored. A test can therefore compare its first view
// with a later one, or use its token after the store has dropped it. The strings "intent" and the
// peer name count towards byteCost, so changing them changes the sums in the byte budget test.
Store::Entry insert(Store& store, const std::string& peer, std::size_t hitCount = 3) {
    return store.insert(peer, "intent", std::nullopt, std::nullopt, false, fence(), hits(hitCount), false,
                        std::nullopt);
}

// The store is handed the refined hits separately and does not work them out from this. Here the
// refinement is just a record kept with the view, and one that takes up part of the byte budget.
SearchSnapshotRefineDTO refinementOf(const std::string& token) {
    SearchSnapshotRefineDTO refinement;
    refinement.snapshot = token;
    refinement.relevance = 0.5;
    return refinement;
}

// Catches Store::Failure alone; an exception of another type passes through and fails the test by
// itself.
Store::Failure::Kind failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const Store::Failure& failure) {
        return failure.kind();
    }
    // Reached when the body did not throw. The failure is recorded before the return, so a caller
    // that expects unavailable still fails although the value below matches.
    ADD_FAILURE() << "no failure";
    return Store::Failure::Kind::unavailable;
}

}  // namespace

// The limit for each device is tested first, then the one for the whole store. The second half
// builds on the first: "a" still holds two snapshots when the other devices arrive.
TEST(SearchSnapshotStoreTests, KeepsTwoPerDeviceAndEightInAllEvictingTheOldest) {
    Store store;
    const auto first = insert(store, "a");
    const auto second = insert(store, "a");
    const auto third = insert(store, "a");
    // Had the store counted all devices alone, three snapshots would still fit under eight. It is
    // the device's own limit of two that drops the first.
    EXPECT_FALSE(store.entry(first.token));
    EXPECT_TRUE(store.entry(second.token));
    EXPECT_TRUE(store.entry(third.token));

    std::vector<Store::Entry> others;
    // Two of "a" and one for each of six new peers make exactly eight, so nothing is evicted yet.
    for (int peer = 0; peer < 6; ++peer) others.push_back(insert(store, "peer" + std::to_string(peer)));
    EXPECT_EQ(store.size(), 8u);
    const auto ninth = insert(store, "late");
    EXPECT_EQ(store.size(), 8u);
    // "late" has no snapshot of its own to give up, so the store's limit takes one from another
    // device, chosen by age.
    EXPECT_FALSE(store.entry(second.token));  // the oldest of all
    EXPECT_TRUE(store.entry(third.token));
    EXPECT_TRUE(store.entry(ninth.token));
}

TEST(SearchSnapshotStoreTests, PagesTheViewOfItsOwnDeviceUnderItsFenceUntilItExpires) {
    auto clock = Store::Clock::now();
    // The store asks this function for the time, and the lambda reads the local variable by
    // reference. Adding to clock below moves the store's time without waiting.
    Store store([&] { return clock; });
    const auto entry = insert(store, "a", 5);
    // A new view leaves the token as it was and changes the view id. Pages must name both, which
    // is how a request for an older result is told apart.
    store.replaceView(entry.token, "a", fence(), hits(5), refinementOf(entry.token));
    const auto view = store.entry(entry.token)->view;
    EXPECT_NE(view, entry.view);

    // Without a third argument the request names the current view; passing entry.view asks for the
    // replaced one.
    auto request = [&](std::int64_t offset, std::int64_t limit, std::string asked = {}) {
        return SearchSnapshotPageRequestDTO{entry.token, asked.empty() ? view : asked, offset, limit};
    };
    // Of five hits, offset 2 with limit 2 takes positions 2 and 3, so the next page starts at 4.
    const auto middle = store.page(request(2, 2), "a", fence());
    EXPECT_EQ(middle.hits.size(), 2u);
    EXPECT_EQ(middle.info.total, 5);
    EXPECT_EQ(middle.info.nextOffset, 4);
    // One hit is left at offset 4. The page comes back short and without a next offset, which
    // tells the client to stop.
    const auto last = store.page(request(4, 2), "a", fence());
    EXPECT_EQ(last.hits.size(), 1u);
    EXPECT_FALSE(last.info.nextOffset);
    // An offset equal to the total is still valid and gives an empty page. The next check uses 6,
    // one past it, and that is refused.
    const auto end = store.page(request(5, 2), "a", fence());
    EXPECT_TRUE(end.hits.empty());
    EXPECT_FALSE(end.info.nextOffset);

    EXPECT_EQ(failureOf([&] { store.page(request(6, 2), "a", fence()); }), Store::Failure::Kind::unavailable);
    // The snapshot is alive and the offset is valid, so the outdated view alone causes this
    // refusal.
    EXPECT_EQ(failureOf([&] { store.page(request(0, 2, entry.view), "a", fence()); }),
              Store::Failure::Kind::unavailable);
    // Another device learns nothing and leaves it in place.
    EXPECT_EQ(failureOf([&] { store.page(request(0, 2), "b", fence()); }), Store::Failure::Kind::unavailable);
    // A request from the wrong device must not remove the snapshot, or one device could end
    // another's search by asking for it.
    EXPECT_TRUE(store.entry(entry.token));

    // The lifetime is 120 seconds and the end is exclusive: a page at 119 is served, one at 120 is
    // not. The page served at 119 does not extend it, since one second later the snapshot is gone.
    clock += 119s;
    EXPECT_NO_THROW(store.page(request(0, 2), "a", fence()));
    clock += 1s;
    EXPECT_EQ(failureOf([&] { store.page(request(0, 2), "a", fence()); }), Store::Failure::Kind::unavailable);
    // The expired entry no longer counts towards the size once it has been asked for.
    EXPECT_EQ(store.size(), 0u);

    // Its own device under another fence removes it.
    const auto stale = insert(store, "a");
    // The stored fence has revision 1 and the request brings 2. Unlike the request from device
    // "b", this one comes from the owner, so the entry is known to be out of date and is dropped.
    EXPECT_EQ(failureOf([&] {
                  store.page({stale.token, stale.view, 0, 1}, "a", fence(2));
              }),
              Store::Failure::Kind::unavailable);
    EXPECT_FALSE(store.entry(stale.token));
}

// The limit is lowered to 8,192 bytes so that a few hundred hits are enough to reach it.
TEST(SearchSnapshotStoreTests, StaysWithinItsByteBudget) {
    Store store;
    store.byteLimit = 8192;
    // 1,024 + 6 (intent) + 1 (peer) + 8 (one archive) = 1,039 bytes and 16 a hit; the first view may double
    // them.
    EXPECT_EQ(failureOf([&] { insert(store, "a", 300); }), Store::Failure::Kind::oversized);
    // The 300 hits above would fit once, at 1,039 + 4,800 = 5,839 bytes. Insertion reserves room
    // for a first view of the same length too, 1,039 + 9,600 = 10,639, and that is over the limit.
    const auto older = insert(store, "a", 10);
    const auto newer = insert(store, "b", 10);
    // The last term is 10 hits at 16 bytes. The room reserved for a first view is checked on
    // insertion but is not part of the cost of the stored entry.
    EXPECT_EQ(older.byteCost(), 1024 + 6 + 1 + 8 + 160);
    // A view that fits only without the other snapshot evicts it (a refinement costs over 2,048).
    store.replaceView(newer.token, "b", fence(), hits(260), refinementOf(newer.token));
    // The newer snapshot costs 1,039 + 160 for its ranking, 4,160 for 260 results and over 2,048
    // for the refinement, so more than 7,407. With the older one's 1,199 that passes 8,606, and
    // the older one has to go.
    EXPECT_FALSE(store.entry(older.token));
    EXPECT_EQ(store.entry(newer.token)->results.size(), 260u);
    EXPECT_LE(store.totalBytes(), 8192);
    // One over the budget on its own is removed.
    EXPECT_EQ(failureOf([&] {
                  // Here 1,199 + 6,400 + 2,048 is already 9,647, so evicting others could not
                  // help. The snapshot being refined is itself given up, and the test checks that
                  // it is not left with its former view.
                  store.replaceView(newer.token, "b", fence(), hits(400), refinementOf(newer.token));
              }),
              Store::Failure::Kind::oversized);
    EXPECT_FALSE(store.entry(newer.token));
}

// Refining takes time, and the snapshot can expire or be evicted meanwhile. Storing the late
// result must neither bring the entry back nor change the byte count.
TEST(SearchSnapshotStoreTests, ARefinementOfASnapshotThatIsGoneStoresNothing) {
    auto clock = Store::Clock::now();
    Store store([&] { return clock; });
    const auto expiring = insert(store, "a");
    clock += 120s;
    EXPECT_EQ(failureOf([&] {
                  store.replaceView(expiring.token, "a", fence(), hits(3), refinementOf(expiring.token));
              }),
              Store::Failure::Kind::unavailable);
    // Size and byte total are checked together because they are kept separately; an entry removed
    // without returning its bytes would slowly use up the budget.
    EXPECT_EQ(store.size(), 0u);
    EXPECT_EQ(store.totalBytes(), 0);

    // Evicted by the device's later snapshots while it was refined.
    const auto evicted = insert(store, "a");
    insert(store, "a");
    insert(store, "a");
    // Taken after the eviction, so the comparison below shows that the refused refinement added
    // nothing to the two snapshots that remain.
    const auto before = store.totalBytes();
    EXPECT_EQ(failureOf([&] {
                  store.replaceView(evicted.token, "a", fence(), hits(3), refinementOf(evicted.token));
              }),
              Store::Failure::Kind::unavailable);
    EXPECT_FALSE(store.entry(evicted.token));
    EXPECT_EQ(store.size(), 2u);
    EXPECT_EQ(store.totalBytes(), before);
    store.removeAll("a");
    EXPECT_EQ(store.size(), 0u);
    EXPECT_EQ(store.totalBytes(), 0);
}

namespace {

// Five photos of a shared archive and one of the Photos library, which devices
// do not see; find by photo answers the scripted hits.
class SnapshotTest : public DispatcherTest {
protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        // The order matters: the first field of each photo below is the index of its archive, 0
        // for Alpha and 1 for Photos.
        addArchive("Alpha", "/lib/a");
        addArchive("Photos", "", true);
        // The tests name photos by their position in this list, because the database ids are not
        // known beforehand. Adding a row anywhere but at the end shifts the expected numbers.
        ids = addPhotos({
            {0, "a.jpg", 500, 60, 10, "Cam"},
            {0, "b.heic", 300, 50, 40, "Cam"},
            {0, "c.jpg", 100, 40, 30, "Other"},
            {0, "d.mov", 900, 30, 20, std::nullopt, true},
            {0, "e.jpg", 300, 20, 50, "Other"},
            {1, "p.jpg", 700, 10, 60, "Cam"},
        });
        reload();
        // Turning sharing off is what hides ids[5] from devices. Tests put it among the scripted
        // hits to show that it is filtered out.
        settings.setRemoteSharePhotosLibrary(false);
        settings.setSearchRelevance(0.3);
    }

    // A new dispatcher and provider are made for each request, so what lasts from one request to
    // the next is held by host, its snapshot store included. That is what lets a page or a
    // refinement follow an open.
    RemoteReply send(const std::string& op, const Bytes& body, const std::string& peer = "peer-1") {
        RemoteRequest request;
        request.op = op;
        request.body = body;
        auto handler = dispatcher();
        RemoteImageSearchProvider provider;
        provider.indexed =
            [this](Photo photo, RemoteImageSearchProvider::Scope,
                   RemoteImageSearchProvider::Folder) -> QCoro::Task<RemoteImageSearchProvider::Hits> {
            // One entry for each search really run. Tests compare its size to tell a reused
            // snapshot from a new search.
            searched.push_back(*photo.id);
            auto answer = scripted;  // a copy: the member stays for the next request
            co_return answer;
        };
        handler.setImageSearchProvider(provider);
        // Runs the reply to its end before returning. The coroutine reads its captures through the
        // lambda, which lives in the local provider and handler, so neither may be destroyed
        // earlier.
        return runToEnd(handler.handle(std::move(request), peer));
    }
    RemoteReply open(SearchSnapshotOpenDTO dto, const std::string& peer = "peer-1") {
        return send("search.snapshotOpen", RemoteProtocol::encodeBody(dto), peer);
    }
    // Repeated calls without an argument describe the same search by the same owner, which the
    // host may answer from the snapshot it holds. A test that needs a new search passes another
    // owner or std::nullopt.
    SearchSnapshotOpenDTO byPhoto(std::optional<std::string> owner = uuid(1)) {
        ImageSearchRequestDTO image;
        image.photoID = ids[0];
        image.limit = 100;
        return SearchSnapshotOpenDTO::forImage(image, owner);
    }
    // The paging data travels as JSON text in the reply's meta, while the hits are in its body. A
    // reply without meta falls back to "{}" so that the failure above is reported instead of a
    // null meta being dereferenced.
    static SearchSnapshotInfoDTO info(const RemoteReply& reply) {
        EXPECT_EQ(reply.status, 200) << reasonOf(reply);
        const auto text = reply.meta ? reply.meta->at("searchSnapshot") : std::string("{}");
        return RemoteProtocol::decodeBody<SearchSnapshotInfoDTO>(Bytes(text.begin(), text.end()));
    }
    // Turns database ids back into positions in the fixture's list. An id not found there becomes
    // ids.size(), that is 6, which no expected list contains.
    std::vector<std::int64_t> indicesOf(const RemoteReply& reply) {
        EXPECT_EQ(reply.status, 200) << reasonOf(reply);
        std::vector<std::int64_t> result;
        for (const auto& hit : ScoredIDDTO::decodeList(reply.body))
            result.push_back(std::find(ids.begin(), ids.end(), hit.id) - ids.begin());
        return result;
    }
    RemoteReply refine(const std::string& token, double relevance,
                       PhotoSortDTO sort = PhotoSortDTO::relevance, LibraryFiltersDTO filters = {}) {
        SearchSnapshotRefineDTO dto;
        dto.snapshot = token;
        dto.relevance = relevance;
        dto.sort = sort;
        dto.filters = std::move(filters);
        return send("search.snapshotRefine", RemoteProtocol::encodeBody(dto));
    }
    // Snapshot and view both come from the info passed in, so handing over an older info asks for
    // an older view.
    RemoteReply page(const SearchSnapshotInfoDTO& at, std::int64_t offset, std::int64_t limit = 2) {
        return send("search.snapshotPage", RemoteProtocol::encodeBody(SearchSnapshotPageRequestDTO{
                                               at.snapshot, at.view, offset, limit}));
    }

    std::vector<std::int64_t> ids;
    // Empty optional and empty list differ: without a value the search is not ready and the open
    // is refused, while an empty list is a finished search without hits.
    RemoteImageSearchProvider::Hits scripted;
    std::vector<std::int64_t> searched;
};

}  // namespace

TEST_F(SnapshotTest, RanksEveryUsableHitOnceAndAnswersItsFirstPage) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // Photos 0 and 4 appear several times, each with one usable score: 0.5 for photo 0 and 1e-40
    // for photo 4. An unusable score must not use up the photo's place in the ranking.
    scripted = std::vector<ScoredID>{{ids[2], 0.5f}, {ids[5], 0.9f},  {ids[1], 0.7f},
                                     {ids[3], 0.0f}, {ids[4], -0.2f}, {ids[0], infinity},
                                     {ids[4], nan},  {ids[0], 0.5f},  {ids[4], 1e-40f}};
    const auto reply = open(byPhoto());
    const auto first = info(reply);
    // The hidden photo and the unusable scores are gone; equal scores by id; a
    // positive subnormal score stays in the ranking, below the view's cut.
    const auto entry = host.snapshots.entry(first.snapshot);
    ASSERT_TRUE(entry.has_value());
    std::vector<std::int64_t> ranked;
    for (const auto& hit : entry->ranked)
        ranked.push_back(std::find(ids.begin(), ids.end(), hit.id) - ids.begin());
    // Photo 1 leads with 0.7, photos 0 and 2 tie at 0.5, and photo 4 comes last. Photo 3 is
    // missing because zero is not a positive score.
    EXPECT_EQ(ranked, (std::vector<std::int64_t>{1, 0, 2, 4}));
    EXPECT_EQ(indicesOf(reply), (std::vector<std::int64_t>{1, 0, 2}));
    EXPECT_EQ(first.total, 3);
    EXPECT_EQ(first.offset, 0);
    EXPECT_FALSE(first.nextOffset);
    // The best score overall is 0.9, but it belongs to the hidden photo. Taking the anchor from it
    // would raise the cut and reveal that a better match exists.
    EXPECT_EQ(first.relevanceAnchor, 0.7f);
    EXPECT_EQ(first.libraryRevision, store().libraryRevision());

    // A second owner is needed here; the first one would get its existing snapshot back and the
    // empty answer would go unused.
    scripted = std::vector<ScoredID>{};
    const auto none = info(open(byPhoto(uuid(2))));
    EXPECT_EQ(none.total, 0);
    EXPECT_FALSE(none.relevanceAnchor);
}

TEST_F(SnapshotTest, ReopeningWithTheSameOwnerReusesTheSnapshotWithoutSearching) {
    scripted = std::vector<ScoredID>{{ids[0], 0.9f}, {ids[1], 0.5f}, {ids[2], 0.2f}};
    const auto first = info(open(byPhoto()));
    const auto again = info(open(byPhoto()));
    EXPECT_EQ(again.snapshot, first.snapshot);
    EXPECT_EQ(again.view, first.view);
    EXPECT_EQ(searched.size(), 1u);

    // A different relevance does not make it a different search. The cut becomes 0.6 × 0.9 = 0.54,
    // so 0.5 falls out and photo 0 is left, under a new view of the same snapshot.
    auto narrower = byPhoto();
    narrower.image->relevance = 0.6;
    const auto refined = open(narrower);
    EXPECT_EQ(info(refined).snapshot, first.snapshot);
    EXPECT_NE(info(refined).view, first.view);
    EXPECT_EQ(indicesOf(refined), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(searched.size(), 1u);

    // Without an owner every open searches anew; another device gets its own.
    EXPECT_NE(info(open(byPhoto(std::nullopt))).snapshot, first.snapshot);
    EXPECT_NE(info(open(byPhoto(), "peer-2")).snapshot, first.snapshot);
    // The three are the first open, the one without an owner and the one from the second device.
    EXPECT_EQ(searched.size(), 3u);
}

TEST_F(SnapshotTest, RefinementsCutFilterAndOrderTheKeptRanking) {
    scripted =
        std::vector<ScoredID>{{ids[0], 0.9f}, {ids[1], 0.8f}, {ids[2], 0.7f}, {ids[3], 0.6f}, {ids[4], 0.3f}};
    const auto token = info(open(byPhoto())).snapshot;
    LibraryFiltersDTO cameras;
    cameras.cameras = std::set<std::string>{"Other"};
    // A set that is present but empty allows no extension at all. Leaving the field unset, as the
    // other filters here do, means no restriction.
    LibraryFiltersDTO noExtensions;
    noExtensions.extensions = std::set<std::string>{};
    // The relevance is a share of the best score, 0.9: 0.7 cuts at 0.63 and drops 0.6, 0.95 cuts
    // at 0.855 and leaves the top hit, 0.3 cuts at 0.27 and keeps them all.
    const struct {
        const char* name;
        double relevance;
        PhotoSortDTO sort;
        LibraryFiltersDTO filters;
        std::vector<std::int64_t> expected;
    } cases[] = {
        {"cut at 0.7 of 0.9", 0.7, PhotoSortDTO::relevance, {}, {0, 1, 2}},
        {"the top always stays", 0.95, PhotoSortDTO::relevance, {}, {0}},
        {"filtered, score order kept", 0.3, PhotoSortDTO::relevance, cameras, {2, 4}},
        {"sorted by name, descending", 0.5, PhotoSortDTO::nameZA, {}, {3, 2, 1, 0}},
        {"filtered and sorted", 0.3, PhotoSortDTO::nameZA, cameras, {4, 2}},
        {"an empty list keeps nothing", 0.3, PhotoSortDTO::relevance, noExtensions, {}},
    };
    // The cases share one token on purpose. The second leaves a single photo and the third finds
    // two others, so each refinement starts from the kept ranking and not from the view before it.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto reply = refine(token, test.relevance, test.sort, test.filters);
        EXPECT_EQ(indicesOf(reply), test.expected);
        EXPECT_EQ(info(reply).total, static_cast<std::int64_t>(test.expected.size()));
    }

    // Where the host keeps relevance order, a sort is not honoured.
    host.sortOverride = false;
    // Changing the sort permission makes the earlier snapshot stale, so a new one is opened. At
    // 0.5 the cut is 0.45, which leaves four photos.
    const auto kept = info(open(byPhoto(uuid(3)))).snapshot;
    EXPECT_EQ(indicesOf(refine(kept, 0.5, PhotoSortDTO::nameZA)), (std::vector<std::int64_t>{0, 1, 2, 3}));
}

TEST_F(SnapshotTest, AnOldViewOrAChangedLibraryAsksForAFreshSearch) {
    scripted = std::vector<ScoredID>{{ids[0], 0.9f}, {ids[1], 0.8f}, {ids[2], 0.7f}};
    const auto first = info(open(byPhoto()));
    EXPECT_EQ(indicesOf(page(first, 1, 1)), (std::vector<std::int64_t>{1}));
    // The cut at 0.85 × 0.9 = 0.765 keeps two of the three photos and replaces the view that first
    // names.
    const auto second = info(refine(first.snapshot, 0.85));
    expectRefusal(page(first, 0), 404, RemoteReason::searchChanged);
    EXPECT_EQ(indicesOf(page(second, 0)), (std::vector<std::int64_t>{0, 1}));
    // The view now holds two hits, so offset 3 lies past the end, while 2 would still give an
    // empty page.
    expectRefusal(page(second, 3), 404, RemoteReason::searchChanged);
    // Someone else's snapshot is not found.
    expectRefusal(
        send("search.snapshotPage",
             RemoteProtocol::encodeBody(SearchSnapshotPageRequestDTO{second.snapshot, second.view, 0, 2}),
             "peer-2"),
        404, RemoteReason::searchChanged);

    const struct {
        std::string name;
        // Each change touches something the snapshot's fence covers. The changes are not undone,
        // so a later row starts from the host the earlier rows left.
        std::function<void()> change;
    } changes[] = {
        {"library revision", [&] { store().setLibraryRevision(store().libraryRevision() + 1); }},
        {"index generation", [&] { store().setSearchIndexGeneration(store().searchIndexGeneration() + 1); }},
        {"sort permission", [&] { host.sortOverride = !host.sortOverride.value_or(true); }},
        {"duplicates shown", [&] { settings.setShowDuplicates(!settings.showDuplicates()); }},
        {"Photos library shared",
         [&] { settings.setRemoteSharePhotosLibrary(!settings.remoteSharePhotosLibrary()); }},
    };
    // A new owner for each row gives a snapshot opened under the current state, so the one change
    // made after it is the sole reason for the refusal.
    int owner = 10;
    for (const auto& test : changes) {
        SCOPED_TRACE(test.name);
        const auto current = info(open(byPhoto(uuid(owner++))));
        test.change();
        expectRefusal(page(current, 0), 404, RemoteReason::searchChanged);
        // Gone, not only refused.
        EXPECT_FALSE(host.snapshots.entry(current.snapshot));
    }
}

TEST_F(SnapshotTest, RefusesWhatItCannotServe) {
    scripted = std::vector<ScoredID>{{ids[0], 0.9f}};
    const auto token = info(open(byPhoto())).snapshot;
    LibraryFiltersDTO withPhotos;
    withPhotos.includePhotosLibrary = true;
    // Asking for the Photos library is answered as a malformed request; it is not quietly ignored.
    expectRefusal(refine(token, 0.5, PhotoSortDTO::relevance, withPhotos), 400, RemoteReason::malformed);

    auto hidden = byPhoto();
    hidden.image->photoID = ids[5];
    expectRefusal(open(hidden), 404, RemoteReason::notAvailable);
    auto hiddenScope = byPhoto();
    hiddenScope.image->scope = archives[1];
    expectRefusal(open(hiddenScope), 404, RemoteReason::notAvailable);

    // No value means the index cannot answer yet. The owner is a new one, since a kept snapshot
    // would be served without calling the search.
    scripted.reset();
    expectRefusal(open(byPhoto(uuid(4))), 429, RemoteReason::similarityGettingReady);
    scripted = std::vector<ScoredID>{};

    // Bodies are judged by length before they are decoded; spaces pad valid JSON.
    auto padded = [&](std::size_t size) {
        // The encoded request is shorter than both sizes used, so resize adds spaces; a size below
        // its length would cut the JSON instead.
        auto body = RemoteProtocol::encodeBody(byPhoto(uuid(5)));
        body.resize(size, ' ');
        return body;
    };
    // 49,152 is 48 × 1,024 and the largest length accepted. One more byte is refused although the
    // JSON is the same.
    EXPECT_EQ(send("search.snapshotOpen", padded(49'152)).status, 200);
    expectRefusal(send("search.snapshotOpen", padded(49'153)), 400, RemoteReason::malformed);
    expectRefusal(send("search.snapshotOpen", Bytes{'[', ']'}), 400, RemoteReason::malformed);

    // The token is still a valid one, yet refining fails as well: without the store neither
    // operation can work. The reason differs from the one for an index that is not ready.
    host.snapshotsAttached = false;
    expectRefusal(open(byPhoto()), 429, RemoteReason::searchGettingReady);
    expectRefusal(refine(token, 0.5), 429, RemoteReason::searchGettingReady);
}
