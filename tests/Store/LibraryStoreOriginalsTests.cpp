/*
 * Checks which files the store hands out for a photo's original, both for drive archives and for a
 * photo-library catalogue. Each test opens a store, inserts archives and photo rows straight into
 * its database, and drives the store's asynchronous calls to their end with runToEnd. The returned
 * paths are then compared with the notice text, the busy text and the list of held accesses. Rows
 * are inserted without creating files, so a test decides separately what exists on disk.
 */
#include "StoreTestSupport.h"

#include "Sources/ScopedAccess.h"
#include "Sources/SecurityScopedBookmarkStore.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <fstream>

using namespace pax;
using pax::testing::makePhotosLibrary;
using pax::testing::runToEnd;
using pax::testing::StoreHarness;
namespace fs = std::filesystem;

namespace {

class OriginalsTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = pax::testing::makeScratchFolder("paxellon-originals-");
        runToEnd(store().open());
        // The helpers below dereference db() unchecked; a fatal failure here keeps the test body
        // from running at all.
        ASSERT_NE(store().db(), nullptr);
    }
    void TearDown() override { fs::remove_all(scratch); }
    LibraryStore& store() { return *harness.store; }
    // Returns the new row's id. The insert bypasses the store, so reloadArchives has to follow
    // before the store is asked about photos of this archive.
    std::int64_t addArchive(const std::string& name, const fs::path& folder,
                            ArchiveKind kind = ArchiveKind::fileSystem) {
        fs::create_directories(folder);
        Archive archive = pax::testing::makeArchive(name, kind);
        // Only a file-system archive gets a bookmark to its root; the photo-library tests point
        // the store at a catalogue file instead.
        if (kind == ArchiveKind::fileSystem)
            archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(folder.string());
        const auto id = *store().db()->insertArchive(archive).id;
        runToEnd(store().reloadArchives());
        return id;
    }
    // The generated id is copied back so the record matches its row. No file is written for the
    // path.
    Photo photo(std::int64_t archive, const std::string& path) {
        auto record = pax::testing::makePhoto(archive, path);
        record.id = store().db()->insertPhotos({record}).front();
        return record;
    }
    StoreHarness harness;
    fs::path scratch;
};

}  // namespace

TEST_F(OriginalsTest, ADriveOriginalIsItsFileWhileItsAccessIsHeld) {
    const auto root = scratch / "Drive";
    const auto archive = addArchive("Studio", root);
    std::ofstream(root / "a.jpg") << "x";
    EXPECT_EQ(runToEnd(store().originalFileURL(photo(archive, "a.jpg"))), (root / "a.jpg").string());
    EXPECT_EQ(store().shareAccesses().size(), 1u);

    // The row exists but its file was never written, so the result is empty and the notice names
    // the archive.
    EXPECT_EQ(runToEnd(store().originalFileURL(photo(archive, "gone.jpg"))), std::nullopt);
    EXPECT_EQ(store().noticeMessage(), QStringLiteral("Studio isn't reachable right now."));
    EXPECT_EQ(store().shareAccesses().size(), 1u) << "the root's access stays";

    // No archive has id 999, so there is no name to put in the notice and the general wording is
    // expected.
    Photo unknown = pax::testing::makePhoto(999, "x.jpg");
    EXPECT_EQ(runToEnd(store().originalFileURL(unknown)), std::nullopt);
    EXPECT_EQ(store().noticeMessage(), QStringLiteral("This photo's drive isn't connected right now."));
}

TEST_F(OriginalsTest, SharingSkipsOfflineDrivesAndHoldsOneAccessPerDrive) {
    const auto first = addArchive("One", scratch / "One");
    const auto second = addArchive("Two", scratch / "Two");
    const auto offline = addArchive("Off", scratch / "Off");
    store().setOfflineArchiveIDs({offline});
    std::vector<Photo> photos;
    // Four, three and three make ten photos, of which the three on the offline drive drop out:
    // seven paths, and "3 of 10" in the notice. None of the ten files exists at this point, so the
    // count follows from the archive's offline state.
    for (int i = 0; i < 4; ++i) photos.push_back(photo(first, "f" + std::to_string(i) + ".jpg"));
    for (int i = 0; i < 3; ++i) photos.push_back(photo(second, "s" + std::to_string(i) + ".jpg"));
    for (int i = 0; i < 3; ++i) photos.push_back(photo(offline, "o" + std::to_string(i) + ".jpg"));
    const auto urls = runToEnd(store().prepareSharedOriginals(photos));
    EXPECT_EQ(urls.size(), 7u);
    EXPECT_EQ(urls.front(), (scratch / "One" / "f0.jpg").string());
    EXPECT_EQ(store().noticeMessage(),
              QStringLiteral("3 of 10 couldn't be shared (offline drives or unreadable files)."));
    EXPECT_FALSE(store().busyMessage().has_value());
    EXPECT_EQ(store().shareAccesses().size(), 2u);

    std::ofstream(scratch / "Two" / "s0.jpg") << "x";
    // Index 4 is the first photo after the four of drive One, which is s0.jpg on Two. Asking for
    // this single original replaces the two accesses held for sharing with one, for Two's root.
    runToEnd(store().originalFileURL(photos[4]));
    ASSERT_EQ(store().shareAccesses().size(), 1u);
    EXPECT_EQ(store().shareAccesses().front()->url(), (scratch / "Two").string());

    // Cleared first, so that the last check shows an empty request leaves no notice of its own.
    store().setNoticeMessage(std::nullopt);
    EXPECT_TRUE(runToEnd(store().prepareSharedOriginals({})).empty());
    EXPECT_FALSE(store().noticeMessage().has_value());
}

TEST_F(OriginalsTest, TwoLibraryStillsOfOneNameGetTwoTemporaryFiles) {
    // A photo-library catalogue with two stills named alike in different folders.
    const auto libraryFolder = scratch / "shotwell";
    fs::create_directories(libraryFolder / "a");
    fs::create_directories(libraryFolder / "b");
    for (const char* folder : {"a", "b"}) {
        QImage image(8, 8, QImage::Format_RGB32);
        // One red and one blue still, so the pixel checks at the end can tell which original went
        // into which file.
        image.fill(folder[0] == 'a' ? Qt::red : Qt::blue);
        ASSERT_TRUE(
            image.save(QString::fromStdString((libraryFolder / folder / "IMG.jpg").string()), "JPEG"));
    }
    const auto database =
        makePhotosLibrary(libraryFolder, {libraryFolder / "a" / "IMG.jpg", libraryFolder / "b" / "IMG.jpg"});
    store().setPhotosLibraryFileForTesting(database);
    const auto archive = addArchive("Shotwell Photo Library", scratch / "unused", ArchiveKind::photosLibrary);
    // The paths number the stills in the order given to makePhotosLibrary: photo/1 is the red one
    // and photo/2 the blue one.
    auto first = photo(archive, "photo/1");
    auto second = photo(archive, "photo/2");
    // Changed only on the records in memory, after their rows were inserted. The slash cannot stay
    // in a file name, so it becomes a dash, and the second "Trip-Day 1" gets "-2" ahead of its
    // extension.
    first.fileName = "Trip/Day 1";
    second.fileName = "Trip/Day 1";
    const auto urls = runToEnd(store().prepareSharedOriginals({first, second}));
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_NE(urls[0], urls[1]);
    EXPECT_EQ(fs::path(urls[0]).filename().string(), "Trip-Day 1.jpg");
    EXPECT_EQ(fs::path(urls[1]).filename().string(), "Trip-Day 1-2.jpg");
    EXPECT_EQ(fs::path(urls[0]).parent_path().string(), store().photosTemporaryFolder());
    const QImage a(QString::fromStdString(urls[0]));
    const QImage b(QString::fromStdString(urls[1]));
    // JPEG is lossy, so a strong channel is looked for and not exactly 255.
    EXPECT_GT(qRed(a.pixel(4, 4)), 200);
    EXPECT_GT(qBlue(b.pixel(4, 4)), 200);
}

// The photo library keeps its originals on this computer: one that cannot be
// read is blamed on its drive or its file, never on a network service.
TEST_F(OriginalsTest, AnUnreadablePhotoLibraryOriginalSaysItsDriveOrFileFailed) {
    const auto libraryFolder = scratch / "shotwell";
    fs::create_directories(libraryFolder);
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    const auto still = libraryFolder / "IMG.jpg";
    ASSERT_TRUE(image.save(QString::fromStdString(still.string()), "JPEG"));
    store().setPhotosLibraryFileForTesting(makePhotosLibrary(libraryFolder, {still}));
    const auto archive = addArchive("Shotwell Photo Library", scratch / "unused", ArchiveKind::photosLibrary);
    // Removed only after the catalogue was built, so the catalogue still lists a still whose file
    // is gone.
    fs::remove(still);

    EXPECT_EQ(runToEnd(store().originalFileURL(photo(archive, "photo/1"))), std::nullopt);
    EXPECT_EQ(store().noticeMessage(),
              QStringLiteral("Couldn't read this photo's original from the photo library: its drive may be "
                             "offline or the file unreadable."));
    EXPECT_FALSE(store().busyMessage().has_value());
}
