// The photo library source over a small library file the test builds.

#include "support/Fifo.h"
#include "support/TestSupport.h"

#include "Sources/PhotosLibraryService.h"

#include <QDateTime>
#include <QImage>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace pax;

namespace {

// Checks the photo library source against a small SQLite file the tests write themselves. Library
// creates that file in a scratch folder with a photo and a video table, and its add methods insert
// one row each. A test adds its rows first, then opens a PhotosLibraryService on the file and
// compares what it lists and loads. Rows name originals by full path, and several tests leave
// those originals out on purpose, because a listing reads only the tables while loading needs the
// file.
struct Library {
    fs::path folder = pax::testing::makeScratchFolder("paxellon-photos-");
    // Built from folder, so it must stay declared after it: members are initialised in declaration
    // order.
    fs::path file = folder / "photo.db";

    Library() {
        Connection db(file, ConnectionOptions{});
        db.execute(
            "CREATE TABLE PhotoTable (id INTEGER PRIMARY KEY, filename TEXT UNIQUE NOT NULL, width INTEGER, "
            "height "
            "INTEGER, filesize INTEGER, timestamp INTEGER, exposure_time INTEGER, orientation INTEGER, "
            "original_orientation INTEGER, import_id INTEGER, event_id INTEGER, md5 TEXT, time_created "
            "INTEGER, "
            "flags INTEGER DEFAULT 0, rating INTEGER DEFAULT 0, title TEXT, comment TEXT);"
            "CREATE TABLE VideoTable (id INTEGER PRIMARY KEY, filename TEXT UNIQUE NOT NULL, width INTEGER, "
            "height "
            "INTEGER, clip_duration REAL, is_interpretable INTEGER, filesize INTEGER, timestamp INTEGER, "
            "exposure_time INTEGER, import_id INTEGER, event_id INTEGER, md5 TEXT, time_created INTEGER, "
            "rating "
            "INTEGER, title TEXT, flags INTEGER DEFAULT 0, comment TEXT)");
    }
    // Each call opens its own connection, which ends with the call. The stored timestamp is 60
    // seconds after the exposure, so a test can tell which column a date came from: exposure
    // 1'689'327'687 gives timestamp 1'689'327'747.
    void addPhoto(std::int64_t id, const fs::path& original, std::int64_t exposure, std::int64_t flags = 0,
                  std::int64_t width = 400, std::int64_t height = 200) {
        Connection db(file, ConnectionOptions{});
        db.execute(
            "INSERT INTO PhotoTable (id, filename, width, height, timestamp, exposure_time, flags) VALUES "
            "(?, ?, ?, "
            "?, ?, ?, ?)",
            id, original.string(), width, height, exposure + 60, exposure, flags);
    }
    // Leaves flags out, so the column default of 0 applies and the video counts as visible.
    void addVideo(std::int64_t id, const fs::path& original, std::int64_t exposure) {
        Connection db(file, ConnectionOptions{});
        db.execute(
            "INSERT INTO VideoTable (id, filename, width, height, timestamp, exposure_time) VALUES (?, ?, "
            "1920, "
            "1080, ?, ?)",
            id, original.string(), exposure, exposure);
    }
};

// Formats in local time, as the expected names must follow the time zone of the machine running
// the tests.
std::string localName(const std::string& prefix, std::int64_t seconds) {
    return prefix + " " +
           QDateTime::fromSecsSinceEpoch(seconds).toLocalTime().toString("yyyy-MM-dd HH.mm.ss").toStdString();
}

}  // namespace

TEST(PhotosLibrary, AuthorizationFromPlatformStatus) {
    // The position in this array is the platform status number, so the order of the entries
    // matters.
    const PhotosAuthorization expected[] = {PhotosAuthorization::notDetermined,
                                            PhotosAuthorization::restricted, PhotosAuthorization::denied,
                                            PhotosAuthorization::authorized, PhotosAuthorization::limited};
    for (int status = 0; status < 5; ++status)
        EXPECT_EQ(photosAuthorizationFromStatus(status), expected[status]);
    // Numbers outside 0 to 4, on either side, fall back to denied.
    EXPECT_EQ(photosAuthorizationFromStatus(7), PhotosAuthorization::denied);
    EXPECT_EQ(photosAuthorizationFromStatus(-1), PhotosAuthorization::denied);
}

TEST(PhotosLibrary, WithoutALibraryNothingIsAvailable) {
    // The test never creates the folder "none", so neither the file nor its parent exists.
    PhotosLibraryService service(pax::testing::makeScratchFolder("paxellon-photos-") / "none/photo.db");
    EXPECT_EQ(service.authorizationStatus(), PhotosAuthorization::restricted);
    EXPECT_FALSE(service.isAvailable());
    EXPECT_TRUE(service.fetchAssets(PhotosLibraryService::mediaTypeImage, "heic", "Photo").empty());
    EXPECT_FALSE(service.imageData("photo/1", false));
    EXPECT_FALSE(service.image("photo/1", 100, false));
    EXPECT_FALSE(service.rawAVAsset("video/1"));

    // A file that is not a photo library counts as none either.
    const fs::path other = pax::testing::makeScratchFolder("paxellon-photos-") / "photo.db";
    { std::ofstream(other) << "not a database"; }
    // The stream above was a temporary, already closed here, so its text is on disk before the
    // service looks at it.
    PhotosLibraryService wrong(other);
    EXPECT_TRUE(wrong.fetchAssets(PhotosLibraryService::mediaTypeImage, "heic", "Photo").empty());
}

TEST(PhotosLibrary, ListsVisibleAssetsOldestFirstWithMadeUpNames) {
    Library library;
    library.addPhoto(1, library.folder / "b.png", 1'689'327'687);
    library.addPhoto(2, library.folder / "a.png", 1'500'000'000);
    // Flag bits 0x1 and 0x4 each keep a photo out of the list. Both rows have the earliest real
    // exposure, so they would show up near the front if they were let through.
    library.addPhoto(3, library.folder / "hidden.png", 1'400'000'000, 0x1);
    library.addPhoto(4, library.folder / "trashed.png", 1'400'000'000, 0x4);
    // Exposure 0 means no date. The row still has timestamp 60, yet no creation date is taken from
    // that.
    library.addPhoto(5, library.folder / "undated.png", 0);
    library.addVideo(9, library.folder / "clip.mov", 1'600'000'000);

    PhotosLibraryService service(library.file);
    EXPECT_EQ(service.requestAuthorization(), PhotosAuthorization::authorized);
    const auto photos = service.fetchAssets(PhotosLibraryService::mediaTypeImage, "heic", "Photo");
    ASSERT_EQ(photos.size(), 3u);
    // The undated photo sorts first, then 1'500'000'000, then 1'689'327'687, which gives ids 5, 2,
    // 1.
    EXPECT_EQ(photos[0].localIdentifier, "photo/5");
    EXPECT_EQ(photos[0].fileName, "Photo");
    EXPECT_FALSE(photos[0].creationDate);
    EXPECT_EQ(photos[1].localIdentifier, "photo/2");
    EXPECT_EQ(photos[2].fileName, localName("Photo", 1'689'327'687));
    // The extension is the one the caller passed in, although the row names b.png.
    EXPECT_EQ(photos[2].fileExtension, "heic");
    EXPECT_EQ(photos[2].pixelWidth, 400);
    EXPECT_EQ(photos[2].creationDate, Date(std::chrono::seconds(1'689'327'687)));
    EXPECT_EQ(photos[2].modificationDate, Date(std::chrono::seconds(1'689'327'747)));
    EXPECT_FALSE(photos[2].latitude || photos[2].longitude);

    const auto videos = service.fetchAssets(PhotosLibraryService::mediaTypeVideo, "mov", "Video");
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(videos[0].localIdentifier, "video/9");
    EXPECT_EQ(videos[0].fileName, localName("Video", 1'600'000'000));
}

TEST(PhotosLibrary, OriginalsAndBoundedImages) {
    Library library;
    QImage picture(400, 200, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString((library.folder / "wide.png").string()), "PNG"));
    // The default width and height of 400 by 200 match the picture just saved.
    library.addPhoto(1, library.folder / "wide.png", 1'500'000'000);
    library.addPhoto(2, library.folder / "missing.png", 1'500'000'000);
    std::ofstream(library.folder / "clip.mov") << "movie";
    library.addVideo(3, library.folder / "clip.mov", 1'500'000'000);

    PhotosLibraryService service(library.file);
    const auto bytes = service.imageData("photo/1", false);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), fs::file_size(library.folder / "wide.png"));
    const auto bounded = service.image("photo/1", 100, false);
    ASSERT_TRUE(bounded);
    // The longer side is cut to the limit and the shape kept: 400 by 200 with a limit of 100 is
    // scaled by 1/4 to 100 by 50.
    EXPECT_EQ(bounded->size(), QSize(100, 50));

    // The row exists but its file does not, which gives no data rather than an error.
    EXPECT_FALSE(service.imageData("photo/2", true));
    // An unknown number, no number, an empty one, a path, the wrong kind and trailing characters.
    // The last must not be read as photo 1.
    for (const char* unknown : {"photo/999", "photo/abc", "photo/", "../photo.db", "video/1", "photo/1x"})
        EXPECT_FALSE(service.imageData(unknown, false)) << unknown;
    // Photo 1 exists, but the kind in front of the slash has to fit the call too.
    EXPECT_FALSE(service.rawAVAsset("photo/1"));
    const auto video = service.rawAVAsset("video/3");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->file, library.folder / "clip.mov");
}

TEST(PhotosLibrary, APhotoThatIsNoRegularFileIsRefusedAtOnce) {
    Library library;
    // Opening a FIFO for reading normally blocks until a writer comes, so the file type has to be
    // settled before any ordinary open.
    pax::testing::Fifo fifo(library.folder / "f.jpg");
    library.addPhoto(1, fifo.path(), 1'500'000'000);
    // This device never reaches an end, so reading it whole would not finish.
    library.addPhoto(2, "/dev/zero", 1'500'000'000);
    PhotosLibraryService service(library.file);
    for (const char* id : {"photo/1", "photo/2"}) {
        EXPECT_TRUE(fifo.returnsAlone([&] {
            EXPECT_FALSE(service.imageData(id, false)) << id;
            EXPECT_FALSE(service.image(id, 100, false)) << id;
        })) << id;
    }
}
