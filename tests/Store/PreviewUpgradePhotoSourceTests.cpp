/*
 * Checks how PreviewUpgradePhotoSource fetches images and video files from a desktop photo
 * library, and how it gives up on one that is slow. The first test reads a small SQLite library
 * with real files through PhotosLibraryService. The others use a library whose reads block until
 * released and count themselves, which makes it possible to tell a request that was never made
 * from one that was abandoned by time-out or cancellation. Tests that leave reads blocked must
 * release them and then wait for the late answers before they end.
 */
#include "Database/Sqlite.h"
#include "Sources/PhotosLibraryService.h"
#include "Store/PreviewUpgradePhotoSource.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

namespace pax {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A small desktop photo library written by the test.
struct PhotoLibrary {
    fs::path folder = testing::makeScratchFolder("paxellon-photos-");
    // Built from folder, so it has to stay declared after it; the constructor then creates the
    // database at this path.
    fs::path file = folder / "photo.db";

    PhotoLibrary() {
        Connection db(file, ConnectionOptions{});
        db.execute(
            "CREATE TABLE PhotoTable (id INTEGER PRIMARY KEY, filename TEXT UNIQUE NOT NULL, width INTEGER, "
            "height INTEGER, timestamp INTEGER, exposure_time INTEGER, flags INTEGER DEFAULT 0);"
            "CREATE TABLE VideoTable (id INTEGER PRIMARY KEY, filename TEXT UNIQUE NOT NULL, width INTEGER, "
            "height INTEGER, timestamp INTEGER, exposure_time INTEGER, flags INTEGER DEFAULT 0)");
    }
    // The table name is joined into the statement because SQL cannot bind identifiers; the values
    // are bound. The stored size is 1 by 1 whatever the file holds, so the sizes the tests see
    // must come from the image itself.
    void add(const char* table, std::int64_t id, const fs::path& original) {
        Connection db(file, ConnectionOptions{});
        db.execute(std::string("INSERT INTO ") + table + " (id, filename, width, height) VALUES (?, ?, 1, 1)",
                   id, original.string());
    }
};

// A library whose reads wait until the test lets them go.
class StalledLibrary : public PreviewUpgradePhotoSource::Library {
public:
    ~StalledLibrary() override { release(); }

    // Answers without blocking and knows every id but "photo/404", so that lookups and reads can
    // be counted apart.
    bool containsAsset(const std::string& id) override {
        std::lock_guard lock(mutex_);
        ++lookups;
        return id != "photo/404";
    }
    std::optional<fs::path> localVideoFile(const std::string&) override {
        stall();
        return fs::path("/late/video.mov");
    }
    std::optional<QImage> image(const std::string&, int maxPixel) override {
        stall();
        // A square of exactly the requested edge, so the width of the answer shows that the limit
        // was passed on.
        QImage image(maxPixel, maxPixel, QImage::Format_RGB32);
        image.fill(Qt::red);
        return image;
    }

    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        condition_.notify_all();
    }
    int requestCount() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Returns once each counted request has also been answered. Call release first, or a blocked
    // read would keep this waiting forever.
    void waitUntilLateAnswersDone() {
        std::unique_lock lock(mutex_);
        condition_.wait(lock, [&] { return answered_ == requests_; });
    }

    // Runs at the start of a read, before the lock is taken, so it may call back into this object.
    // Set it before the request is made.
    std::function<void()> onRequest;
    int lookups = 0;

private:
    void stall() {
        if (onRequest) onRequest();
        std::unique_lock lock(mutex_);
        ++requests_;
        // The condition is a flag and not just a signal, so a read that begins after release
        // passes straight through.
        condition_.wait(lock, [&] { return released_; });
        ++answered_;
        condition_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable condition_;
    bool released_ = false;
    int requests_ = 0;
    int answered_ = 0;
};

TEST(PreviewUpgradePhotoSource, ReadsTheLibrary) {
    PhotoLibrary library;
    QImage wide(400, 200, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    ASSERT_TRUE(wide.save(QString::fromStdString((library.folder / "wide.png").string())));
    // Plain text is enough here: a video is answered with its path, and its content is not
    // checked.
    std::ofstream(library.folder / "clip.mp4") << "not really a video";
    fs::create_directory(library.folder / "folder.mov");
    library.add("PhotoTable", 1, library.folder / "wide.png");
    library.add("VideoTable", 2, library.folder / "clip.mp4");
    library.add("VideoTable", 3, library.folder / "gone.mp4");
    library.add("VideoTable", 4, library.folder / "folder.mov");

    PreviewUpgradePhotoSource source(
        PreviewUpgradePhotoSource::over(std::make_shared<PhotosLibraryService>(library.file)));
    const auto image = testing::runToEnd(source.image("photo/1", 128));
    ASSERT_TRUE(image);
    // 400 by 200 fits an edge of 128 as 128 by 64. Asked for 1000 it keeps its own size.
    EXPECT_EQ(image->size(), QSize(128, 64));
    EXPECT_EQ(testing::runToEnd(source.image("photo/1", 1000))->size(), QSize(400, 200));

    struct Case {
        const char* id;
        std::optional<fs::path> file;
    };
    const Case videos[] = {
        {"video/2", library.folder / "clip.mp4"},
        {"video/3", std::nullopt},  // missing file
        {"video/4", std::nullopt},  // a folder
        {"video/99", std::nullopt},
        {"photo/1", std::nullopt},  // not a video
        {"nonsense", std::nullopt},
    };
    for (const auto& c : videos) {
        const auto video = testing::runToEnd(source.video(c.id));
        EXPECT_EQ(video ? std::optional(video->file) : std::nullopt, c.file) << c.id;
    }
    // Row 2 exists, but as a video, so asking for its image gives none just as an unknown row
    // does.
    EXPECT_FALSE(testing::runToEnd(source.image("video/2", 128)));
    EXPECT_FALSE(testing::runToEnd(source.image("photo/77", 128)));
}

TEST(PreviewUpgradePhotoSource, CancelledCallerOrUnknownIdMakesNoRequest) {
    auto library = std::make_shared<StalledLibrary>();
    // Released beforehand, so a request made by mistake would be answered and counted instead of
    // waiting for the time-out.
    library->release();
    PreviewUpgradePhotoSource source(library);
    CancellationSource cancelled;
    cancelled.cancel();
    EXPECT_FALSE(testing::runToEnd(source.image("photo/1", 64, cancelled.token())));
    EXPECT_FALSE(testing::runToEnd(source.video("video/1", cancelled.token())));
    // A cancelled caller is turned away before the library is even asked whether it has the asset.
    EXPECT_EQ(library->lookups, 0);
    EXPECT_EQ(library->requestCount(), 0);

    EXPECT_FALSE(testing::runToEnd(source.image("photo/404", 64)));
    EXPECT_EQ(library->requestCount(), 0);
    // The same library answering gives the image.
    EXPECT_EQ(testing::runToEnd(source.image("photo/1", 64))->width(), 64);
    EXPECT_EQ(library->requestCount(), 1);
}

TEST(PreviewUpgradePhotoSource, ALibraryThatNeverAnswersTimesOutAndItsLateAnswerIsDropped) {
    auto library = std::make_shared<StalledLibrary>();
    PreviewUpgradePhotoSource source(library, 50ms);
    EXPECT_FALSE(testing::runToEnd(source.image("photo/1", 64)));
    EXPECT_FALSE(testing::runToEnd(source.video("video/1")));
    // Both reads did start, so the two empty results came from the 50 ms limit and not from a
    // refused id.
    EXPECT_EQ(library->requestCount(), 2);
    library->release();
    library->waitUntilLateAnswersDone();
}

TEST(PreviewUpgradePhotoSource, CancellingWhileTheLibraryWorksGivesNoneAtOnce) {
    auto library = std::make_shared<StalledLibrary>();
    // A time-out far beyond the test's own limit: only the cancellation can end the wait.
    PreviewUpgradePhotoSource source(library, 3600s);
    CancellationSource caller;
    // Cancels from inside the read, when the library is certain to be at work. The second half
    // needs a new source, because the first one stays cancelled.
    library->onRequest = [&] { caller.cancel(); };
    EXPECT_FALSE(testing::runToEnd(source.image("photo/1", 64, caller.token())));
    CancellationSource other;
    library->onRequest = [&] { other.cancel(); };
    EXPECT_FALSE(testing::runToEnd(source.video("video/1", other.token())));
    library->release();
    library->waitUntilLateAnswersDone();
}

}  // namespace
}  // namespace pax
