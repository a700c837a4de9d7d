// Browse counts with the photos still being processed, the filter choices of a
// scope per library revision, folder counts and the two merges.

#include "Database/DataFolder.h"
#include "StoreTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>

namespace pax {
namespace {

using testing::makeArchive;
using testing::makePhoto;
using testing::runToEnd;
using testing::sqlite3Lines;
using testing::StoreHarness;
using Texts = std::vector<QString>;

// Gives each test the same small library, from which the expected numbers follow: eight photos in
// three archives, of which five are complete, one previewed, one pending and one failed. Changing
// a row in SetUp changes the results of several tests at once.
class FacetTest : public ::testing::Test {
protected:
    void SetUp() override {
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        auto& database = *store().db();
        a = *database.insertArchive(makeArchive("A")).id;
        b = *database.insertArchive(makeArchive("B")).id;
        photosLibrary = *database.insertArchive(makeArchive("Photos", ArchiveKind::photosLibrary)).id;

        std::vector<Photo> rows;
        rows.push_back(photo(a, "2023/x.jpg", "X100", "23mm"));
        // An empty camera next to a lens that is absent altogether: two forms of "no value",
        // neither of which may turn up among the filter choices.
        rows.push_back(photo(a, "2023/Trip/y.jpg", "", std::nullopt));
        rows.push_back(photo(a, "z.png", "A7", "23mm"));
        // Still being processed, so it counts when browsing, but its 35mm must not appear among
        // the lenses.
        rows.push_back(photo(a, "2023/p.jpg", "X100", "35mm", ProcessingState::previewed));
        // A failed photo is neither complete nor still in the works: it is left out of the counts,
        // and F1 and 50mm out of the choices.
        rows.push_back(photo(a, "2023/f.jpg", "F1", "50mm", ProcessingState::failed));
        rows.push_back(photo(b, "b1.heic", "X100", std::nullopt));
        rows.push_back(photo(b, "b2.jpg", std::nullopt, std::nullopt, ProcessingState::pending));
        rows.push_back(photo(photosLibrary, "IMG_1.jpg", "Phone", "Phone lens"));
        ids = database.insertPhotos(rows);
        collection = database.createCollection("Trip");
        // Three members, x.jpg, p.jpg and b1.heic, of which p.jpg is only previewed. A count of
        // the collection therefore gives 2.
        database.addPhotosToCollection({ids[0], ids[3], ids[5]}, collection);
        // The rows went straight into the database; the store's own list of archives is brought up
        // to date here.
        runToEnd(store().reloadArchives());
    }

    static Photo photo(std::int64_t archive, const std::string& path, std::optional<std::string> camera,
                       std::optional<std::string> lens, ProcessingState state = ProcessingState::complete) {
        Photo made = makePhoto(archive, path);
        made.cameraModel = std::move(camera);
        made.lensModel = std::move(lens);
        made.processingState = state;
        return made;
    }
    LibraryStore& store() { return *harness.store; }
    std::filesystem::path file() const { return applicationDataDirectory() / "index.sqlite"; }
    // Works on the database file itself and not through the store. Tests use it to get an
    // independent answer to compare with, or to change a table so that a read of the store fails.
    std::vector<std::string> sql(const std::string& statement) const {
        return sqlite3Lines(file(), statement);
    }
    static Texts texts(const std::vector<std::string>& lines) {
        Texts result;
        for (const auto& line : lines) result.push_back(QString::fromStdString(line));
        return result;
    }

    StoreHarness harness;
    std::int64_t a = 0;
    std::int64_t b = 0;
    std::int64_t photosLibrary = 0;
    std::int64_t collection = 0;
    std::vector<std::int64_t> ids;
};

// One row of the table below: the filters to count with and the number expected. The small numbers
// in archive and roots are turned into real ids by the loop.
struct CountCase {
    const char* name;
    bool inCollection;
    OptionalID archive;  // 0 stands for archive A, 1 for B
    std::optional<std::vector<int>> roots;
    std::optional<std::string> folder;
    std::optional<std::set<std::string>> extensions;
    std::int64_t expected;
};

TEST_F(FacetTest, BrowseCountsAddThePhotosStillBeingProcessedUnlessACollectionIsShown) {
    // The whole library gives five complete photos plus one previewed and one pending, 7 in all.
    // Archive A has three complete and one previewed, making 4. Its folder 2023 holds x.jpg,
    // Trip/y.jpg and p.jpg, making 3. Archive B has one complete and one pending, making 2. The
    // failed photo is in none of these.
    const CountCase cases[] = {
        {"whole library", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 7},
        {"one archive", false, 0, std::nullopt, std::nullopt, std::nullopt, 4},
        {"a folder and its subfolders", false, 0, std::nullopt, "2023", std::nullopt, 3},
        {"restricted to roots", false, std::nullopt, std::vector<int>{1}, std::nullopt, std::nullopt, 2},
        {"format filter", false, std::nullopt, std::nullopt, std::nullopt, std::set<std::string>{"png"}, 1},
        // A collection ignores archive and folder, and never counts pending items.
        {"collection", true, 1, std::nullopt, "nowhere", std::nullopt, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OptionalID archive;
        if (c.archive) archive = *c.archive == 0 ? a : b;
        // Stays nullopt when the case names no roots, which means no restriction; an empty list
        // would be a different request.
        std::optional<IDList> roots;
        if (c.roots) {
            roots.emplace();
            for (const int root : *c.roots) roots->push_back(root == 0 ? a : b);
        }
        const auto count = runToEnd(LibraryStore::countBrowsePhotos(
            store().db(), c.inCollection ? OptionalID(collection) : std::nullopt, archive, roots, c.folder,
            true, c.extensions, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            MediaFilter::all));
        EXPECT_EQ(count, c.expected);
    }
}

TEST_F(FacetTest, AFailedCountCarriesWhatTheOtherReadFound) {
    // Only the tag filter reads this table: the complete count fails, the pending one works.
    sql("DROP TABLE phototag");
    const std::set<std::string> tags{"beach"};
    // Both calls use the same tag filter and differ only in whether a collection is shown.
    const auto countWith = [&](OptionalID inCollection) {
        return runToEnd(LibraryStore::countBrowsePhotos(
            store().db(), inCollection, std::nullopt, std::nullopt, std::nullopt, true, std::nullopt,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, tags, MediaFilter::all));
    };
    try {
        // Reaching the next line means nothing was thrown. An exception of another type isn't
        // caught here and would fail the test as well.
        countWith(std::nullopt);
        ADD_FAILURE() << "the count did not fail";
    } catch (const LibraryCountReadFailure& failure) {
        EXPECT_EQ(failure.fallback(), 2);  // the two pending photos
    }
    try {
        countWith(collection);
        ADD_FAILURE() << "the count did not fail";
    } catch (const LibraryCountReadFailure& failure) {
        // A collection doesn't count the photos still being processed, so no second number is
        // there to fall back on.
        EXPECT_EQ(failure.fallback(), 0);
    }
    try {
        // Without a database the failure has the same type, so a caller can handle both in one
        // place.
        runToEnd(LibraryStore::countBrowsePhotos(nullptr, std::nullopt, std::nullopt, std::nullopt,
                                                 std::nullopt, true, std::nullopt, std::nullopt, std::nullopt,
                                                 std::nullopt, std::nullopt, std::nullopt, MediaFilter::all));
        ADD_FAILURE() << "a count without a database did not fail";
    } catch (const LibraryCountReadFailure& failure) {
        EXPECT_EQ(failure.fallback(), 0);
    }
}

TEST_F(FacetTest, FilterChoicesAgreeWithTheDatabaseAndLeaveOutEmptyValues) {
    // Asks the database for the distinct values directly, leaving out nulls and empty strings.
    // Comparing with this covers the query, and the written-out lists guard against both sides
    // being wrong in the same way.
    const auto scoped = [&](const std::string& column, const std::string& where) {
        return texts(sql("SELECT DISTINCT " + column + " FROM photo WHERE processingState = 4 AND " + column +
                         " IS NOT NULL AND " + column + " <> '' " + where + " ORDER BY " + column));
    };
    const auto archiveA = " AND archiveId = " + std::to_string(a);
    // Selects the paths that start with 2023/ as a range: '0' is the character right after '/', so
    // 20230 is the first text past them. Subfolders such as 2023/Trip/ fall inside.
    const auto folder = archiveA + " AND relativePath >= '2023/' AND relativePath < '20230'";

    EXPECT_EQ(runToEnd(store().loadAvailableCameras(std::nullopt, std::nullopt)), scoped("cameraModel", ""));
    EXPECT_EQ(runToEnd(store().loadAvailableCameras(std::nullopt, std::nullopt)),
              (Texts{"A7", "Phone", "X100"}));
    EXPECT_EQ(runToEnd(store().loadAvailableLenses(a, std::nullopt)), scoped("lensModel", archiveA));
    // x.jpg and z.png share the 23mm, which is listed once. The 35mm belongs to the previewed
    // photo and the 50mm to the failed one.
    EXPECT_EQ(runToEnd(store().loadAvailableLenses(a, std::nullopt)), Texts{"23mm"});
    EXPECT_EQ(runToEnd(store().loadAvailableExtensions(a, std::nullopt)), (Texts{"jpg", "png"}));
    // z.png lies outside the folder, so png drops out of the choices.
    EXPECT_EQ(runToEnd(store().loadAvailableExtensions(a, "2023")), Texts{"jpg"});
    EXPECT_EQ(runToEnd(store().loadAvailableCameras(a, "2023")), scoped("cameraModel", folder));
    EXPECT_EQ(runToEnd(store().loadAvailableCameras(b, std::nullopt)), Texts{"X100"});
}

TEST_F(FacetTest, FilterChoicesAreReadOncePerLibraryRevision) {
    EXPECT_EQ(runToEnd(store().loadAvailableCameras(b, std::nullopt)), Texts{"X100"});
    // Inserted directly into the database, which leaves the library revision as it was. The next
    // read is therefore answered from what was kept and doesn't know Z9 yet.
    store().db()->insertPhotos({photo(b, "b3.jpg", "Z9", std::nullopt)});
    EXPECT_EQ(runToEnd(store().loadAvailableCameras(b, std::nullopt)), Texts{"X100"});
    // The key carries the identity of the database, the kind of choice and the scope, so answers
    // for different scopes don't mix.
    EXPECT_TRUE(store().nativeCatalogReads().contains(
        LibraryCatalogReadKey{store().db()->readCacheIdentity(), QStringLiteral("cameras"), std::nullopt, b,
                              std::nullopt, std::nullopt, std::nullopt}));
    // Another scope is a key of its own and reads afresh.
    EXPECT_EQ(runToEnd(store().loadAvailableCameras(std::nullopt, std::nullopt)),
              (Texts{"A7", "Phone", "X100", "Z9"}));

    // A new revision makes the kept answer out of date, and the same question now finds Z9.
    store().setLibraryRevision(store().libraryRevision() + 1);
    EXPECT_EQ(runToEnd(store().loadAvailableCameras(b, std::nullopt)), (Texts{"X100", "Z9"}));
}

TEST_F(FacetTest, AFailedChoiceReadAnswersTheEmptyList) {
    // Takes away the column the lens query needs. The extensions don't depend on it, so their read
    // in the same database still works.
    sql("ALTER TABLE photo RENAME COLUMN lensModel TO lensName");
    EXPECT_EQ(runToEnd(store().loadAvailableLenses(std::nullopt, std::nullopt)), Texts{});
    EXPECT_EQ(runToEnd(store().loadAvailableExtensions(b, std::nullopt)), Texts{"heic"});
    store().setDb(nullptr);
    // The same scope was answered with heic a moment ago. With the database gone the answer is
    // empty and not the earlier one.
    EXPECT_EQ(runToEnd(store().loadAvailableExtensions(b, std::nullopt)), Texts{});
}

TEST_F(FacetTest, FolderCountsIncludeEverySubfolder) {
    const auto counts = runToEnd(LibraryStore::loadFolderCounts({a, b}, store().db()));
    // Folder 2023 counts x.jpg and Trip/y.jpg, making 2. The previewed and failed photos are left
    // out, and z.png at the top level belongs to no folder. Archive B has no folders but still
    // gets an entry, an empty one.
    const FolderCounts expected{{a, {{"2023", 2}, {"2023/Trip", 1}}}, {b, {}}};
    EXPECT_EQ(counts, expected);
    // The leaf folders as the database groups them.
    EXPECT_EQ(sql("SELECT folderPath || '=' || COUNT(*) FROM photo WHERE archiveId = " + std::to_string(a) +
                  " AND processingState = 4 AND folderPath <> '' GROUP BY folderPath ORDER BY folderPath"),
              (std::vector<std::string>{"2023=1", "2023/Trip=1"}));
    // Without a database the result has no entries at all, not even an empty one for the archive
    // asked about.
    EXPECT_EQ(runToEnd(LibraryStore::loadFolderCounts({a}, nullptr)), FolderCounts{});
}

TEST_F(FacetTest, FolderReloadSkipsThePhotosLibraryAndRunsAtMostOncePerFifteenSeconds) {
    QSignalSpy inFlight(&store(), &LibraryStore::folderReloadInFlightChanged);
    runToEnd(store().reloadFolderCounts());
    // Two changes, one when the reload begins and one when it ends.
    EXPECT_EQ(inFlight.count(), 2);
    EXPECT_FALSE(store().folderReloadInFlight());
    ASSERT_TRUE(store().lastFolderReload());
    EXPECT_EQ(store().folderCountsByArchive(), (FolderCounts{{a, {{"2023", 2}, {"2023/Trip", 1}}}, {b, {}}}));

    store().db()->insertPhotos({photo(b, "Raw/b4.jpg", std::nullopt, std::nullopt)});
    // Falls within fifteen seconds of the first reload, so it does nothing and the new folder Raw
    // stays unseen.
    runToEnd(store().reloadFolderCounts());
    EXPECT_FALSE(store().folderCountsByArchive().at(b).contains("Raw"));

    // Moves the last reload to just past the limit, which spares the test a real wait.
    store().setLastFolderReload(now() - std::chrono::seconds(16));
    runToEnd(store().reloadFolderCounts());
    EXPECT_EQ(store().folderCountsByArchive().at(b), (std::map<std::string, std::int64_t>{{"Raw", 1}}));
    ASSERT_EQ(store().sidebarNodes().size(), 2u);

    // A reload in flight turns a second request away.
    store().setLastFolderReload(std::nullopt);
    // The call runs up to its first suspension before it returns, so the flag is already set while
    // the task itself is still unfinished.
    auto first = store().reloadFolderCounts();
    EXPECT_TRUE(store().folderReloadInFlight());
    // Forgets the signals so far, so that what is checked next comes from the refused request,
    // which must not touch the flag.
    inFlight.clear();
    runToEnd(store().reloadFolderCounts());
    EXPECT_TRUE(inFlight.isEmpty());
    // The first reload is brought to its end here, so that it doesn't outlive the store it works
    // on.
    runToEnd(std::move(first));
    EXPECT_FALSE(store().folderReloadInFlight());
}

TEST_F(FacetTest, MergingFolderCountsReplacesWholeArchivesAndRebuildsTheSidebar) {
    store().setFolderCountsByArchive({{a, {{"A", 2}, {"B", 4}}}, {b, {{"C", 1}}}});
    const auto& before = store().sidebarNodes();
    ASSERT_EQ(before.size(), 2u);
    QSignalSpy changed(&store(), &LibraryStore::folderCountsByArchiveChanged);
    // The new map for archive A takes the place of the old one: folder B with its 4 is gone rather
    // than kept beside A. Archive B isn't mentioned and keeps its counts.
    store().mergeFolderCounts({{a, {{"A", 3}}}});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store().folderCountsByArchive(), (FolderCounts{{a, {{"A", 3}}}, {b, {{"C", 1}}}}));
    const auto& nodes = store().sidebarNodes();
    ASSERT_EQ(nodes.size(), 2u);
    // Finds the node by its kind, so the test doesn't depend on the order of the sidebar.
    const auto& nodeA = nodes[0].kind == SidebarNode::Kind::archiveNode(a) ? nodes[0] : nodes[1];
    ASSERT_EQ(nodeA.children.size(), 1u);
    // The sidebar shows the merged number without a separate reload.
    EXPECT_EQ(nodeA.children[0].count, 3);
}

// A pinned hit loses its own score. It gets the best score among the ranked hits that aren't
// pinned, plus 0.001, or 0.501 if none are left. A photo found both ways appears once, at its
// pinned place.
TEST(PinnedMatches, FileNameMatchesRankJustAboveTheBestVisualResultLeft) {
    using Hits = std::vector<ScoredID>;
    struct Case {
        const char* name;
        Hits pinned;
        Hits ranked;
        Hits expected;
    };
    // In the second case 5 is taken out of the ranked hits, 7 is then the best at 0.42, and 5 goes
    // in front with 0.421. In the fourth the only ranked hit is itself pinned, so its 0.9 counts
    // for nothing and the result is 0.501. Sums are written as float sums so that they round the
    // way the merge does.
    const Case cases[] = {
        {"nothing pinned", {}, {{7, 0.42f}, {9, 0.30f}}, {{7, 0.42f}, {9, 0.30f}}},
        {"a pinned visual hit moves up",
         {{5, 3.1f}},
         {{7, 0.42f}, {5, 0.40f}, {9, 0.30f}},
         {{5, 0.42f + 0.001f}, {7, 0.42f}, {9, 0.30f}}},
        {"no visual results", {{5, 2.0f}, {6, 1.0f}}, {}, {{5, 0.501f}, {6, 0.501f}}},
        {"every visual result pinned", {{5, 2.0f}}, {{5, 0.9f}}, {{5, 0.501f}}},
        {"a repeated pin stays twice",
         {{5, 2.0f}, {5, 1.5f}},
         {{8, 0.2f}},
         {{5, 0.2f + 0.001f}, {5, 0.2f + 0.001f}, {8, 0.2f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LibraryStore::mergePinnedMatches(c.pinned, c.ranked), c.expected);
    }
}

}  // namespace
}  // namespace pax
