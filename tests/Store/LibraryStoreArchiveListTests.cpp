/*
 * Drives a LibraryStore against a real database and checks how dragging sidebar rows reorders
 * archives, then how photo records and folder paths come back. The fixture opens the store before
 * each test, and its helpers insert archives and read the stored rows with SQL. The drag tests
 * start a move, wait for archivesChanged and only then compare the database with what the store
 * shows. The reordering rule itself is also tested as a plain function, archiveOrderAfterDrop, on
 * small id lists without a store.
 */
#include "StoreTestSupport.h"

#include "Database/AppDatabase.h"
#include "Database/DataFolder.h"
#include "Store/ArchiveDropOrder.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

using namespace pax;
using pax::testing::makeArchive;
using pax::testing::makePhoto;
using pax::testing::runToEnd;
using pax::testing::sqlite3Lines;

namespace {

class ArchiveListTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use db() without
    // checking it again.
    void SetUp() override {
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
    }
    LibraryStore& store() { return *harness.store; }
    // Reloads after the insert, because the row goes straight into the database and the store's
    // own list has to catch up. The returned archive carries the id that the tests read.
    Archive add(const std::string& name, ArchiveKind kind = ArchiveKind::fileSystem) {
        auto archive = store().db()->insertArchive(makeArchive(name, kind));
        runToEnd(store().reloadArchives());
        return archive;
    }
    // Queries the database file rather than the store, so a test sees what was written and not
    // just what is held in memory.
    std::vector<std::string> sql(const std::string& statement) {
        return sqlite3Lines(applicationDataDirectory() / "index.sqlite", statement);
    }
    pax::testing::StoreHarness harness;
};

}  // namespace

TEST_F(ArchiveListTest, DraggingAFolderArchiveStoresTheNewOrderAndLeavesPhotosAlone) {
    const auto photos = add("Shotwell Photo Library", ArchiveKind::photosLibrary);
    add("First");
    add("Second");
    add("Third");
    ASSERT_EQ(store().photosLibraryArchive()->id, photos.id);
    // The spy has to exist before the move, and wait() counts only signals that arrive while it
    // runs. The test therefore relies on archivesChanged coming after moveArchives has returned.
    QSignalSpy archives(&store(), &LibraryStore::archivesChanged);
    store().moveArchives({0}, 3);
    ASSERT_TRUE(archives.wait(10000));
    EXPECT_EQ(sql("SELECT name || '=' || sortOrder FROM archive WHERE kind != " +
                  std::to_string(static_cast<int>(ArchiveKind::photosLibrary)) + " ORDER BY sortOrder"),
              (std::vector<std::string>{"Second=0", "Third=1", "First=2"}));
    // The library's sortOrder is expected to equal its own id, untouched by the renumbering from 0
    // that the folder archives get.
    EXPECT_EQ(sql("SELECT sortOrder FROM archive WHERE id = " + std::to_string(*photos.id)),
              std::vector<std::string>{std::to_string(*photos.id)});
    std::vector<std::string> shown;
    for (const auto& archive : store().archives())
        if (archive.kind == ArchiveKind::fileSystem) shown.push_back(archive.name);
    EXPECT_EQ(shown, (std::vector<std::string>{"Second", "Third", "First"}));
}

TEST(ArchiveDropOrder, OnlyTheDroppedRowsArchivesMoveAndNestedOnesKeepTheirPlace) {
    // Sources are offsets into rows, not ids, and destination is a gap counted before anything is
    // removed. With rows 1 2 3, moving offset 0 to gap 2 puts 1 in front of 3, giving 2 1 3.
    struct Case {
        const char* name;
        IDList stored;
        IDList rows;
        std::set<std::size_t> sources;
        std::size_t destination;
        IDList expected;
    };
    const Case cases[] = {
        {"down to the end", {1, 2, 3}, {1, 2, 3}, {0}, 3, {2, 3, 1}},
        {"up to the top", {1, 2, 3}, {1, 2, 3}, {2}, 0, {3, 1, 2}},
        {"between two rows", {1, 2, 3}, {1, 2, 3}, {0}, 2, {2, 1, 3}},
        {"onto its own place", {1, 2, 3}, {1, 2, 3}, {1}, 1, {1, 2, 3}},
        {"just below its own place", {1, 2, 3}, {1, 2, 3}, {1}, 2, {1, 2, 3}},
        {"two rows apart keep their order", {1, 2, 3, 4}, {1, 2, 3, 4}, {0, 2}, 4, {2, 4, 1, 3}},
        // 5 is nested in 1: the rows are 1 2 3 while the stored list holds 5 too.
        {"a nested archive stays while its parent goes down", {1, 5, 2, 3}, {1, 2, 3}, {0}, 3, {5, 2, 3, 1}},
        {"a nested archive stays while another row goes up", {1, 5, 2, 3}, {1, 2, 3}, {2}, 1, {1, 5, 3, 2}},
        {"a nested archive stored first", {5, 1, 2}, {1, 2}, {1}, 0, {5, 2, 1}},
        {"a nested archive stored last", {1, 2, 6}, {1, 2}, {0}, 2, {2, 6, 1}},
        {"an offset past the rows moves nothing", {1, 2, 3}, {1, 2, 3}, {7}, 0, {1, 2, 3}},
        {"a destination past the rows means the end", {1, 2, 3}, {1, 2, 3}, {0}, 99, {2, 3, 1}},
        {"no rows", {}, {}, {0}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(archiveOrderAfterDrop(c.stored, c.rows, c.sources, c.destination), c.expected);
    }
}

TEST_F(ArchiveListTest, DraggingATopLevelRowOverNestedArchivesMovesThatRowAlone) {
    // Nesting follows the root path, so it is set before the insert. The caller reloads once after
    // all four archives are in.
    const auto located = [this](const std::string& name, const std::string& root) {
        auto archive = makeArchive(name, ArchiveKind::fileSystem);
        archive.lastResolvedPath = root;
        return store().db()->insertArchive(archive);
    };
    located("Outer", "/Vol/A");
    located("Inner", "/Vol/A/X");
    located("Other", "/Vol/B");
    located("Last", "/Vol/C");
    runToEnd(store().reloadArchives());
    // Collects top-level titles only; a nested archive such as Inner doesn't appear here.
    const auto rowNames = [this] {
        std::vector<std::string> names;
        for (const auto& node : store().sidebarNodes()) names.push_back(node.title.toStdString());
        return names;
    };
    ASSERT_EQ(rowNames(), (std::vector<std::string>{"Outer", "Other", "Last"}));

    QSignalSpy archives(&store(), &LibraryStore::archivesChanged);
    // The offsets count visible rows, here Outer, Other and Last, while the stored list also holds
    // Inner. Outer goes to the end and Inner keeps its place, so Inner is now stored ahead of its
    // parent but still shown beneath it.
    store().moveArchives({0}, 3);
    ASSERT_TRUE(archives.wait(10000));
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Other", "Last", "Outer"}));
    EXPECT_EQ(sql("SELECT name FROM archive ORDER BY sortOrder"),
              (std::vector<std::string>{"Inner", "Other", "Last", "Outer"}));
    ASSERT_EQ(store().sidebarNodes().back().children.size(), 1u);
    EXPECT_EQ(store().sidebarNodes().back().children[0].title, QStringLiteral("Inner"));

    archives.clear();
    // Starts from the order the first move left: row 2 is Outer, and gap 1 lies just before Last.
    store().moveArchives({2}, 1);
    ASSERT_TRUE(archives.wait(10000));
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Other", "Outer", "Last"}));
    EXPECT_EQ(sql("SELECT name FROM archive ORDER BY sortOrder"),
              (std::vector<std::string>{"Inner", "Other", "Outer", "Last"}));
}

TEST_F(ArchiveListTest, RecordsComeBackWithoutTheirVectors) {
    const auto archive = add("Trip");
    const auto ids =
        store().db()->insertPhotos({makePhoto(*archive.id, "a.jpg"), makePhoto(*archive.id, "b.jpg")});
    // Only the first photo gets a vector, so its record is the one that shows vectors are left out
    // on reading.
    store().db()->saveEmbeddings({{ids[0], std::vector<std::uint8_t>(1024, 7)}});
    EXPECT_TRUE(runToEnd(store().photos({})).empty());
    auto records = runToEnd(store().photos({ids[0], ids[1], ids[0], 999'999}));
    ASSERT_EQ(records.size(), 2u) << "an unknown id is missing and a repeated one comes once";
    for (const auto& record : records) EXPECT_FALSE(record.embedding.has_value());
    EXPECT_TRUE(store().isPhotosLibraryPhoto(records.front()) == false);
}

TEST(ArchiveListPathTests, TrimmedAndParentPaths) {
    // The results are sorted before comparing, so the test doesn't depend on the order they come
    // in. A lone slash trims to the empty path.
    auto trimmed = LibraryStore::slashTrimmedPaths({"/", "a/", "/x/y/"});
    std::sort(trimmed.begin(), trimmed.end());
    EXPECT_EQ(trimmed, (std::vector<std::string>{"", "a", "x/y"}));
    // Only the direct parent is returned: a/b/c.jpg yields a/b but not a, and a file at the root
    // yields the empty path.
    auto parents = LibraryStore::parentFolderPaths({"root.jpg", "a/b/c.jpg"});
    std::sort(parents.begin(), parents.end());
    EXPECT_EQ(parents, (std::vector<std::string>{"", "a/b"}));
}
