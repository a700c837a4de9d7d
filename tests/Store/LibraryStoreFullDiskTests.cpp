// The library on a disk that fills up: what the user asked for is refused
// with the reason in words they can act on (the full disk, named), nothing
// already in the library is lost, and a setting the disk refuses stays in
// effect for the session and is told once. The library's folder is a small
// tmpfs the tests fill to its last byte.

#include "FullDiskLibrary.h"
#include "Platform/Error.h"
#include "Platform/ErrorText.h"
#include "StoreTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

using namespace pax;
using namespace pax::testing;

namespace {

namespace fs = std::filesystem;

struct FullDisk : ::testing::Test {
    // Before the store opens: its databases and settings live there.
    LibraryVolume volume;
    StoreHarness harness;
    LibraryStore& store = *harness.store;

    void SetUp() override {
        runToEnd(store.open());
        waitForUpkeepAfterOpen(store);
        ASSERT_NE(store.db(), nullptr);
    }
    void fill() { volume.fillUnder(store); }
    std::string fullDisk() const { return volume.fullDiskText().toStdString(); }
    void expectDatabasesWhole() { EXPECT_TRUE(volume.databasesWhole()); }
};

// What an edit that threw said to the user; empty when it went through.
std::string refusal(const std::function<void()>& edit) {
    try {
        edit();
    } catch (const std::exception& error) {
        EXPECT_TRUE(isDiskFull(error)) << error.what();
        return userText(error).toStdString();
    }
    return {};
}

}  // namespace

// Faults caught: New Collection and Rename failed in silence (the reason went
// only to the log) and Add to Collection said only "The library database
// reported an error."; the viewer's toggle and Remove from Collection dropped
// the failure and answered as if done.
TEST_F(FullDisk, CollectionEditsSayTheDiskIsFullAndLeaveTheCollectionsAsTheyWere) {
    const auto trips = runToEnd(store.createCollection(QStringLiteral("Trips")));
    ASSERT_TRUE(trips);
    const auto archive = store.db()->insertArchive(makeArchive("Card"));
    const auto photos =
        store.db()->insertPhotos({makePhoto(*archive.id, "a.jpg"), makePhoto(*archive.id, "b.jpg")});
    const auto c = store.db()->insertPhotos({makePhoto(*archive.id, "c.jpg")});
    runToEnd(store.addPhotosToCollection(c, *trips));
    fill();

    struct Edit {
        const char* name;
        std::function<void()> run;
        // The list read again after the refusal (a rename or delete), so that
        // what shows is what the database holds; the others changed nothing.
        bool reloads = true;
    };
    const Edit edits[] = {
        {"new collection", [&] { runToEnd(store.createCollection(QStringLiteral("Family"))); }, false},
        {"rename", [&] { runToEnd(store.renameCollection(*trips, QStringLiteral("Holidays"))); }},
        {"add to collection", [&] { runToEnd(store.addPhotosToCollection(photos, *trips)); }, false},
        {"delete", [&] { runToEnd(store.deleteCollection(*trips)); }},
        {"toggle in", [&] { runToEnd(store.toggleCollectionMembership(*trips, photos[0])); }, false},
        {"toggle out", [&] { runToEnd(store.toggleCollectionMembership(*trips, c[0])); }, false},
        {"remove from collection", [&] { runToEnd(store.removePhotosFromCollection(c, *trips)); }, false},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        const auto revision = store.collectionsRevision();
        EXPECT_EQ(refusal(edit.run), fullDisk());
        ASSERT_EQ(store.collections().size(), 1u);
        EXPECT_EQ(store.collections().front().name, "Trips");
        EXPECT_EQ(store.collections().front().photoCount, 1);
        EXPECT_EQ(runToEnd(store.photoIDsInCollection(*trips)), c);
        EXPECT_EQ(store.collectionsRevision(), edit.reloads ? revision + 1 : revision);
    }

    volume.release();
    expectDatabasesWhole();
    const auto family = runToEnd(store.createCollection(QStringLiteral("Family")));
    ASSERT_TRUE(family);
    EXPECT_EQ(store.collections().size(), 2u);
}

// Fault caught: the tile size changed on a full disk was gone at the next
// start and nothing said so.
TEST_F(FullDisk, ASettingTheDiskRefusesStaysForTheSessionAndIsToldOnce) {
    auto& settings = harness.settings;
    settings.setBrowseTileSize(210);
    settings.save();
    const fs::path file = settings.defaults().filePath();
    fill();
    QSignalSpy told(&settings, &AppSettings::saveFailed);

    for (const double size : {260.0, 300.0}) {
        settings.setBrowseTileSize(size);
        settings.save();
    }
    ASSERT_EQ(told.count(), 1) << "told once, not once per change";
    const QString expected = QStringLiteral("Your settings couldn\u2019t be saved. ") +
                             QString::fromStdString(fullDisk()) +
                             QStringLiteral(
                                 " Until they can be, the changes you make last only until you quit "
                                 "Paxellon.");
    EXPECT_EQ(told.front().front().toString(), expected);
    EXPECT_EQ(store.noticeMessage(), expected);
    // In effect for the session, through the settings and their file's store alike.
    EXPECT_EQ(settings.browseTileSize(), 300.0);
    EXPECT_EQ(UserDefaults::standard().doubleValue("browseTileSize"), 300.0);
    // The file on the disk is whole and holds what was last saved.
    std::ifstream stored(file);
    std::stringstream text;
    text << stored.rdbuf();
    EXPECT_NE(text.str().find("browseTileSize=210"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("storageLimitGB=50"), std::string::npos) << text.str();
    volume.release();
}
