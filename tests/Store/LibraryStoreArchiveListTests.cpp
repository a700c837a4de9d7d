#include "StoreTestSupport.h"

#include "Database/AppDatabase.h"
#include "Database/DataFolder.h"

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
    void SetUp() override {
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
    }
    LibraryStore& store() { return *harness.store; }
    Archive add(const std::string& name, ArchiveKind kind = ArchiveKind::fileSystem) {
        auto archive = store().db()->insertArchive(makeArchive(name, kind));
        runToEnd(store().reloadArchives());
        return archive;
    }
    std::vector<std::string> sql(const std::string& statement) {
        return sqlite3Lines(applicationDataDirectory() / "index.sqlite", statement);
    }
    pax::testing::StoreHarness harness;
};

}  // namespace

TEST_F(ArchiveListTest, DraggingAFolderArchiveStoresTheNewOrderAndLeavesPhotosAlone) {
    const auto photos = add("iCloud Photo Library", ArchiveKind::photosLibrary);
    add("First");
    add("Second");
    add("Third");
    ASSERT_EQ(store().photosLibraryArchive()->id, photos.id);
    QSignalSpy archives(&store(), &LibraryStore::archivesChanged);
    store().moveArchives({0}, 3);
    ASSERT_TRUE(archives.wait(10000));
    EXPECT_EQ(sql("SELECT name || '=' || sortOrder FROM archive WHERE kind != " +
                  std::to_string(static_cast<int>(ArchiveKind::photosLibrary)) + " ORDER BY sortOrder"),
              (std::vector<std::string>{"Second=0", "Third=1", "First=2"}));
    EXPECT_EQ(sql("SELECT sortOrder FROM archive WHERE id = " + std::to_string(*photos.id)),
              std::vector<std::string>{std::to_string(*photos.id)});
    std::vector<std::string> shown;
    for (const auto& archive : store().archives())
        if (archive.kind == ArchiveKind::fileSystem) shown.push_back(archive.name);
    EXPECT_EQ(shown, (std::vector<std::string>{"Second", "Third", "First"}));
}

TEST_F(ArchiveListTest, RecordsComeBackWithoutTheirVectors) {
    const auto archive = add("Trip");
    const auto ids =
        store().db()->insertPhotos({makePhoto(*archive.id, "a.jpg"), makePhoto(*archive.id, "b.jpg")});
    store().db()->saveEmbeddings({{ids[0], std::vector<std::uint8_t>(1024, 7)}});
    EXPECT_TRUE(runToEnd(store().photos({})).empty());
    auto records = runToEnd(store().photos({ids[0], ids[1], ids[0], 999'999}));
    ASSERT_EQ(records.size(), 2u) << "an unknown id is missing and a repeated one comes once";
    for (const auto& record : records) EXPECT_FALSE(record.embedding.has_value());
    EXPECT_TRUE(store().isPhotosLibraryPhoto(records.front()) == false);
}

TEST(ArchiveListPathTests, TrimmedAndParentPaths) {
    auto trimmed = LibraryStore::slashTrimmedPaths({"/", "a/", "/x/y/"});
    std::sort(trimmed.begin(), trimmed.end());
    EXPECT_EQ(trimmed, (std::vector<std::string>{"", "a", "x/y"}));
    auto parents = LibraryStore::parentFolderPaths({"root.jpg", "a/b/c.jpg"});
    std::sort(parents.begin(), parents.end());
    EXPECT_EQ(parents, (std::vector<std::string>{"", "a/b"}));
}
