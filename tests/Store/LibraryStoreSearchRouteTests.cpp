// The search route: how a scope is served, the one-entry cache, shared and
// bounded loads, start-overs after index changes and the retry timer.

#include "Embeddings/EmbeddingIndex.h"
#include "StoreTestSupport.h"
#include "support/Eventually.h"

#include <QCoro/QCoroSignal>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::runToEnd;
using testing::StoreHarness;

// Carries a single signal that held projection reads await. One emission resumes the reads waiting
// at that moment; a read that arrives later needs another. As Q_OBJECT is used in a source file,
// the .moc include at the end is required.
class Gate : public QObject {
    Q_OBJECT
public:
    Q_SIGNAL void opened();
};

// Reads the route depends on, with counters and a gate that holds projection reads open.
struct FakeReads {
    // The revision a cached route is compared with. Tests change it to make a cached route stale,
    // or empty it to imitate a database without the revision table.
    std::optional<SearchProjectionRevision> token = SearchProjectionRevision{"db", 1};
    std::int64_t count = 10;
    bool countFails = false;
    // Looked at once, when a projection read begins. Clearing it does not release reads already
    // waiting; those still need the gate to open.
    bool hold = false;
    int tokenReads = 0;
    int countReads = 0;
    int projectionReads = 0;
    int projectionsRunning = 0;
    int mostAtOnce = 0;
    // Runs inside the read just before it returns, which lets a test change the store while a load
    // is under way.
    std::function<void()> duringProjection;
    std::vector<CancellationToken> cancellations;
    Gate gate;

    SearchRouteReads reads() {
        SearchRouteReads made;
        made.token = [this](DatabaseRef) -> QCoro::Task<std::optional<SearchProjectionRevision>> {
            ++tokenReads;
            co_return std::optional<SearchProjectionRevision>(token);
        };
        made.countEmbedded = [this](DatabaseRef, OptionalID, std::optional<std::string>,
                                    bool) -> QCoro::Task<std::int64_t> {
            ++countReads;
            // The failure is thrown inside the coroutine, so it reaches the store when it awaits
            // the count, as a failing database read would.
            if (countFails) throw Error("count failed");
            co_return count;
        };
        made.projection = [this](DatabaseRef, OptionalID, std::optional<std::string>, bool, bool,
                                 CancellationToken cancellation) -> QCoro::Task<SearchProjection> {
            // The counters move before the wait, so a test can wait for a read to have begun and
            // know it is held at the gate. The highest number running together is kept, since the
            // running count falls again.
            ++projectionReads;
            cancellations.push_back(cancellation);
            mostAtOnce = std::max(mostAtOnce, ++projectionsRunning);
            if (hold) co_await qCoro(&gate, &Gate::opened);
            --projectionsRunning;
            if (duringProjection) duringProjection();
            // The projection is stamped with the token as it is at the end of the read, not as it
            // was when the read started.
            co_return SearchProjection::make({1, 2, 3}, {1, 2, 3}, token);
        };
        return made;
    }
};

// Builds an archive in memory with a chosen id. It goes straight into the store's list and is
// never written to the database; its path decides whether archives are nested.
Archive archiveAt(std::int64_t id, const std::string& path, ArchiveKind kind = ArchiveKind::fileSystem) {
    Archive archive = testing::makeArchive("Archive " + std::to_string(id), kind);
    archive.id = id;
    archive.lastResolvedPath = path;
    return archive;
}

std::shared_ptr<EmbeddingIndex> indexWithVectors(const std::filesystem::path& folder) {
    EmbeddingIndex writer(folder, 512, true);
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> rows;
    for (std::int64_t id = 1; id <= 3; ++id) rows.emplace_back(id, std::vector<std::uint8_t>(1024, 0x3c));
    std::size_t at = 0;
    // The callback hands over one row per call and returns nullopt after the third. The position
    // is captured by reference so that it advances between calls.
    writer.rebuild(
        [&]() -> std::optional<std::pair<std::int64_t, std::vector<std::uint8_t>>> {
            if (at == rows.size()) return std::nullopt;
            return rows[at++];
        },
        50000);
    // A second object opens the folder, so the tests work with an index read back from disk and
    // not with the writer's own state.
    auto index = std::make_shared<EmbeddingIndex>(folder, 512, true);
    index->open();
    return index;
}

class SearchRouteTest : public ::testing::Test {
protected:
    void SetUp() override {
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        // The fake reads are put in after opening, so the store opens with its real reads and the
        // counters start at zero for the test. The two archives lie side by side, which keeps the
        // plain whole-library route available.
        store().setSearchRouteReadsForTesting(fake.reads());
        store().setArchives({archiveAt(1, "/srv/photos/a"), archiveAt(2, "/srv/photos/b")});
        store().useEmbeddingIndexForTesting(
            indexWithVectors(testing::makeScratchFolder("paxellon-route-index-")));
        ASSERT_TRUE(store().embeddingIndex()->hasVectors());
    }
    LibraryStore& store() { return *harness.store; }
    SearchRoute resolve(OptionalID archive = std::nullopt, std::optional<std::string> folder = std::nullopt) {
        return runToEnd(store().resolveSearchRoute(archive, std::move(folder), std::nullopt));
    }
    // Starts a resolution and keeps its answer.
    std::shared_ptr<std::optional<SearchRoute>> start(OptionalID archive, CancellationToken caller = {}) {
        auto answer = std::make_shared<std::optional<SearchRoute>>();
        // The lambda captures nothing and takes everything as parameters, because a coroutine
        // copies its parameters into its frame while captures would vanish with the temporary
        // lambda. The shared answer stays empty until the route is resolved.
        [](LibraryStore& store, OptionalID archive, CancellationToken caller,
           std::shared_ptr<std::optional<SearchRoute>> answer) -> QCoro::Task<> {
            *answer = co_await store.resolveSearchRoute(archive, std::nullopt, std::nullopt, caller);
        }(store(), archive, caller, answer);
        return answer;
    }

    StoreHarness harness;
    FakeReads fake;
};

TEST(SearchRouteKeyTest, KeysJoinScopeAndFlags) {
    struct Case {
        OptionalID archive;
        std::optional<std::string> folder;
        bool showAll;
        bool excludePhotos;
        const char* key;
    };
    // A missing folder and an empty one give the same key, and a missing archive becomes a star.
    // Archive 7 with folder 2023/Trip and showAll set gives "7|2023/Trip|true|false".
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, false, "*||false|false"},
        {std::nullopt, std::string(), false, false, "*||false|false"},
        {7, std::string("2023/Trip"), true, false, "7|2023/Trip|true|false"},
        {std::nullopt, std::nullopt, false, true, "*||false|true"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibraryStore::searchScopeKey(c.archive, c.folder, c.showAll, c.excludePhotos),
                  QString::fromLatin1(c.key));
}

// Every write of the index, the same index again included, counts a
// generation and drops the cached route.
TEST_F(SearchRouteTest, EveryIndexWriteCountsAGenerationAndDropsTheRoute) {
    // A route has to be cached first, or the check that it was dropped would pass without proving
    // anything.
    ASSERT_EQ(resolve().kind, SearchRouteKind::ann);
    ASSERT_TRUE(store().routeCache().has_value());
    const auto index = store().embeddingIndex();
    const auto generation = store().searchIndexGeneration();
    QSignalSpy generations(&store(), &LibraryStore::searchIndexGenerationChanged);
    QSignalSpy routes(&store(), &LibraryStore::routeCacheChanged);
    QSignalSpy indexes(&store(), &LibraryStore::embeddingIndexChanged);
    // The same index is written twice on purpose. Both writes must count and signal, even though
    // the pointer is equal and the second finds the cache already empty.
    store().useEmbeddingIndexForTesting(index);
    store().useEmbeddingIndexForTesting(index);
    EXPECT_EQ(store().searchIndexGeneration(), generation + 2);
    EXPECT_EQ(generations.count(), 2);
    EXPECT_EQ(indexes.count(), 2);
    EXPECT_EQ(routes.count(), 2);
    EXPECT_FALSE(store().routeCache().has_value());
}

TEST_F(SearchRouteTest, WithoutUsableIndexTheEmbeddedCountDecidesAndNothingIsCached) {
    store().useEmbeddingIndexForTesting(nullptr);
    struct Case {
        std::int64_t count;
        bool fails;
        SearchRouteKind route;
    };
    // The limit is inclusive: 250,000 embedded photos are still served from memory and 250,001 are
    // not. A failed count is treated like a small library, so a read error does not switch search
    // off.
    for (const auto& c :
         {Case{250'000, false, SearchRouteKind::resident}, Case{250'001, false, SearchRouteKind::unavailable},
          Case{0, true, SearchRouteKind::resident}}) {
        fake.count = c.count;
        fake.countFails = c.fails;
        EXPECT_EQ(resolve().kind, c.route) << c.count;
    }
    EXPECT_FALSE(store().routeCache().has_value());
    EXPECT_TRUE(store().routeLoads().empty());
    // The token serves to compare cached routes, and none is kept here, so reading it would be
    // wasted work.
    EXPECT_EQ(fake.tokenReads, 0);
}

TEST_F(SearchRouteTest, TheWholeLibraryIsServedUnrestrictedFromTheIndexAndThenFromTheCache) {
    const auto first = resolve();
    ASSERT_EQ(first.kind, SearchRouteKind::ann);
    EXPECT_FALSE(first.restricted);
    EXPECT_EQ(first.projection->count, 3);
    // The whole library needs no restriction to a subset, so its size does not matter and no count
    // is read.
    EXPECT_EQ(fake.countReads, 0);
    ASSERT_TRUE(store().routeCache().has_value());
    EXPECT_EQ(store().routeCache()->key, QStringLiteral("*||false|false"));

    for (int hit = 0; hit < 2; ++hit) {
        const int tokens = fake.tokenReads;
        const auto cached = resolve();
        EXPECT_EQ(cached.kind, SearchRouteKind::ann);
        // Every hit carries the projection; the cache keeps it.
        ASSERT_NE(cached.projection, nullptr);
        EXPECT_EQ(cached.projection->count, 3);
        EXPECT_EQ(fake.projectionReads, 1);
        EXPECT_EQ(fake.tokenReads, tokens + 1);  // a hit costs one token read
    }

    // A new token makes the cached answer stale.
    fake.token = SearchProjectionRevision{"db", 2};
    EXPECT_EQ(resolve().kind, SearchRouteKind::ann);
    EXPECT_EQ(fake.projectionReads, 2);
}

TEST_F(SearchRouteTest, ScopesOtherThanTheWholeIndexedLibraryUseTheIndexOnlyAboveTheLimit) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<std::string> folder;
        std::int64_t count;
        SearchRouteKind route;
        bool restricted;
    };
    const std::vector<Case> cases = {
        {"duplicates shown, small", [&] { harness.settings.setShowDuplicates(true); }, std::nullopt, 10,
         SearchRouteKind::resident, false},
        {"duplicates shown, large", [&] { harness.settings.setShowDuplicates(true); }, std::nullopt, 300'000,
         SearchRouteKind::ann, true},
        {"empty folder text", [] {}, std::string(), 10, SearchRouteKind::resident, false},
        {"nested archive",
         [&] {
             store().setArchives({archiveAt(1, "/srv/photos"), archiveAt(2, "/srv/photos/2020")});
         },
         std::nullopt, 10, SearchRouteKind::resident, false},
        {"photos library hidden",
         [&] {
             harness.settings.setIncludePhotosLibrary(false);
             store().setArchives({archiveAt(1, "/srv/a"), archiveAt(2, "", ArchiveKind::photosLibrary)});
         },
         std::nullopt, 10, SearchRouteKind::resident, false},
    };
    std::int64_t revision = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Raising the revision for each case, from 11 on, keeps a route cached by one case from
        // answering the next.
        fake.token = SearchProjectionRevision{"db", ++revision};  // no answer from an earlier case
        // Settings and archives go back to their defaults before arrange runs, so each case
        // differs in the one thing it names.
        harness.settings.setShowDuplicates(false);
        harness.settings.setIncludePhotosLibrary(true);
        store().setArchives({archiveAt(1, "/srv/photos/a"), archiveAt(2, "/srv/photos/b")});
        c.arrange();
        fake.count = c.count;
        const int counts = fake.countReads;
        const auto route = resolve(std::nullopt, c.folder);
        EXPECT_EQ(route.kind, c.route);
        EXPECT_EQ(route.restricted, c.restricted);
        // One resolution reads the count once, which shows that these scopes are decided by size
        // and do not take the whole-library shortcut.
        EXPECT_EQ(fake.countReads, counts + 1);
    }
}

TEST_F(SearchRouteTest, WithoutTheRevisionTableEveryRequestLoadsAgain) {
    // Without a token nothing can show that a cached route is still current, so both requests must
    // read the projection.
    fake.token = std::nullopt;
    EXPECT_EQ(resolve().kind, SearchRouteKind::ann);
    EXPECT_EQ(resolve().kind, SearchRouteKind::ann);
    EXPECT_EQ(fake.projectionReads, 2);
}

TEST_F(SearchRouteTest, AThirdScopeWaitsForTheOldestLoadAndTwoRequestsShareOne) {
    fake.hold = true;
    // With 300,000 photos the single-archive scopes are over the limit and load a projection; a
    // small count would send them to the resident route.
    fake.count = 300'000;
    QSignalSpy loadsChanged(&store(), &LibraryStore::routeLoadsChanged);
    // The two requests for archive 1 have the same key and share a load, archive 2 gets the
    // second, and archive 3 has to wait because two loads may run at once. Four requests thus
    // begin just two reads.
    const auto a = start(1);
    const auto a2 = start(1);
    const auto b = start(2);
    const auto c = start(3);
    ASSERT_TRUE(testing::eventually([&] { return fake.projectionReads == 2; }));
    EXPECT_EQ(store().routeLoads().size(), 2u);
    EXPECT_EQ(store().routeLoads().front().first, QStringLiteral("1||false|false"));
    Q_EMIT fake.gate.opened();
    ASSERT_TRUE(testing::eventually([&] { return a->has_value() && a2->has_value() && b->has_value(); }));
    // The third read must have reached the gate before the next emission, because hold is still
    // set and a signal sent too early would be lost on it.
    ASSERT_TRUE(testing::eventually([&] { return fake.projectionReads == 3; }));
    Q_EMIT fake.gate.opened();
    ASSERT_TRUE(testing::eventually([&] { return c->has_value(); }));
    for (const auto& answer : {a, a2, b, c}) {
        EXPECT_EQ((*answer)->kind, SearchRouteKind::ann);
        EXPECT_TRUE((*answer)->restricted);
    }
    EXPECT_EQ(fake.mostAtOnce, 2);
    EXPECT_TRUE(store().routeLoads().empty());
    // Three loads each added once and removed once.
    EXPECT_EQ(loadsChanged.count(), 6);
}

TEST_F(SearchRouteTest, AnIndexChangeDuringALoadCancelsItAndItsWaitersStartOver) {
    fake.hold = true;
    const auto answer = start(std::nullopt);
    ASSERT_TRUE(testing::eventually([&] { return fake.projectionReads == 1; }));
    const auto revision = store().searchProjectionRevision();
    // Writing the same index again is enough to cancel the load and remove it from the list at
    // once, while its read is still held at the gate.
    store().useEmbeddingIndexForTesting(store().embeddingIndex());
    EXPECT_TRUE(fake.cancellations.front().isCancelled());
    EXPECT_TRUE(store().routeLoads().empty());
    EXPECT_EQ(store().searchProjectionRevision(), revision + 1);
    // Cleared before the gate opens, so that the repeated load runs through without waiting for a
    // second emission. The fake ignores its cancellation, so the first read finishes too and the
    // total is 2.
    fake.hold = false;
    Q_EMIT fake.gate.opened();
    ASSERT_TRUE(testing::eventually([&] { return answer->has_value(); }));
    EXPECT_EQ((*answer)->kind, SearchRouteKind::ann);
    EXPECT_EQ(fake.projectionReads, 2);
    EXPECT_TRUE(store().routeCache().has_value());
}

TEST_F(SearchRouteTest, ThreeStartOversGiveUpAndAskForOneNewSearchHalfASecondLater) {
    // Every load sees the index change under it.
    fake.duringProjection = [&] { store().forgetSearchRoute(); };
    QSignalSpy generations(&store(), &LibraryStore::searchIndexGenerationChanged);
    const auto first = start(std::nullopt);
    const auto second = start(std::nullopt);
    ASSERT_TRUE(testing::eventually([&] { return first->has_value() && second->has_value(); }));
    EXPECT_EQ((*first)->kind, SearchRouteKind::unavailable);
    EXPECT_EQ((*second)->kind, SearchRouteKind::unavailable);
    // Giving up must not itself ask for a new search. It leaves a retry task behind, and the
    // generation changes when that task comes due.
    EXPECT_EQ(generations.count(), 0);
    EXPECT_TRUE(store().searchRouteRetryTask().has_value());
    EXPECT_TRUE(generations.wait(5000));
    // A further 800 ms without a signal is longer than the half-second delay, so a second retry,
    // one for each of the two callers, would be seen here.
    EXPECT_FALSE(generations.wait(800));
    EXPECT_EQ(generations.count(), 1);
    EXPECT_FALSE(store().searchRouteRetryTask().has_value());
    EXPECT_FALSE(store().routeCache().has_value());
}

TEST_F(SearchRouteTest, ACancelledCallerStillLetsTheLoadFinishForTheOthers) {
    fake.hold = true;
    CancellationSource caller;
    const auto cancelled = start(std::nullopt, caller.token());
    const auto other = start(std::nullopt);
    ASSERT_TRUE(testing::eventually([&] { return fake.projectionReads == 1; }));
    // Cancelled while the shared read is held at the gate. This caller gets unavailable, but the
    // other one still depends on the load, so it must run on and its route must be cached from a
    // single read.
    caller.cancel();
    Q_EMIT fake.gate.opened();
    ASSERT_TRUE(testing::eventually([&] { return cancelled->has_value() && other->has_value(); }));
    EXPECT_EQ((*cancelled)->kind, SearchRouteKind::unavailable);
    EXPECT_EQ((*other)->kind, SearchRouteKind::ann);
    EXPECT_EQ(fake.projectionReads, 1);
    ASSERT_TRUE(store().routeCache().has_value());
    EXPECT_EQ(store().routeCache()->route.kind, SearchRouteKind::ann);
}

}  // namespace
}  // namespace pax

#include "LibraryStoreSearchRouteTests.moc"
