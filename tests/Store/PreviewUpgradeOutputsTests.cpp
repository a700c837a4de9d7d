/*
 * Runs PreviewUpgradeOutputs::makeOutput over real files, a real database and a small desktop
 * photo library, and checks which of three ends each original comes to: AVIF data, no output, or
 * an Error. The fixture builds the database and a scratch archive folder and counts starts and
 * stops of scoped access. Its context answers from plain fields, so a test can change what the run
 * sees beforehand, or halfway through by the gate callback or the hook called once a preview is
 * made. File originals run as one table that shares the fixture and resets it for each row;
 * library originals use archives without a bookmark.
 */
#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Previews/PreviewAVIF.h"
#include "Previews/StoredPreviewPolicy.h"
#include "Sources/PhotosLibraryService.h"
#include "Sources/ScopedAccess.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/PreviewUpgradeOutputs.h"
#include "Store/PreviewUpgradePhotoSource.h"
#include "support/TestSupport.h"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

namespace pax {
namespace {

namespace fs = std::filesystem;

// Reads its public fields at each call, so a change made by a test counts from the next question
// on, even in the middle of a run. The counter is mutable because the gate is asked through a
// const method.
class TestContext : public PreviewUpgradeOutputContext {
public:
    bool canRunPreviewUpgrade() const override {
        // Counted before the callback, so the first question has number 1. The callback runs
        // before the field is returned, which lets it change the record, or the answer itself, at
        // that very point of the run.
        ++gateQuestions;
        if (onGate) onGate(gateQuestions);
        return gate;
    }
    std::shared_ptr<AppDatabase> database() const override { return db; }
    std::vector<Archive> archives() const override { return archiveList; }
    std::set<std::int64_t> offlineArchiveIDs() const override { return offline; }
    std::set<std::int64_t> playbackReachableArchiveIDs() const override { return reachable; }
    std::set<std::int64_t> needsRelinkArchiveIDs() const override { return relink; }
    std::shared_ptr<const PreviewUpgradePhotoSource> photoSource() const override { return photos; }

    bool gate = true;
    mutable int gateQuestions = 0;
    std::function<void(int)> onGate;
    std::shared_ptr<AppDatabase> db;
    std::vector<Archive> archiveList;
    std::set<std::int64_t> offline, reachable, relink;
    std::shared_ptr<PreviewUpgradePhotoSource> photos;
};

struct AccessCount {
    int starts = 0;
    int stops = 0;
};

// Sets access and modification time alike, splitting milliseconds into seconds and nanoseconds:
// 1'700'000'000'123 becomes 1'700'000'000 s and 123'000'000 ns. The value must not be negative,
// since the remainder would then be negative too. With link set, the time goes to the symbolic
// link itself and not to its target.
void setModified(const fs::path& file, std::int64_t milliseconds, bool link = false) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = milliseconds / 1000;
    times[0].tv_nsec = times[1].tv_nsec = (milliseconds % 1000) * 1'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, link ? AT_SYMLINK_NOFOLLOW : 0), 0);
}

class PreviewUpgradeOutputsTests : public ::testing::Test {
public:
    // The time given to each copied original and to its record. It has a millisecond part, so the
    // table can tell a comparison by milliseconds from one by whole seconds.
    static constexpr std::int64_t stamp = 1'700'000'000'123;

    void SetUp() override {
        // Both handlers only count, and starting access succeeds. They capture this fixture, so
        // TearDown has to replace them before it is destroyed.
        ScopedAccess::setHandlersForTesting({[this](const std::string&) {
                                                 ++access.starts;
                                                 return true;
                                             },
                                             [this](const std::string&) { ++access.stops; }});
        context->db = AppDatabase::open();
        Archive archive;
        archive.name = "Archive";
        archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
        archive.createdAt = archive.updatedAt = now();
        archive = context->db->insertArchive(archive);
        archiveId = *archive.id;
        context->archiveList = {archive};
        // A second row with the same bookmark. Clearing the id makes the insert give it one of its
        // own, so that a photo can later be moved to an archive that exists.
        Archive other = archive;
        other.id.reset();
        other.name = "Other";
        otherArchiveId = *context->db->insertArchive(other).id;
        context->reachable = {archiveId};
        // The low quality is the one whose longer edge the tests expect to be 256 pixels.
        generator = PreviewGenerator::forQuality(PreviewQuality::low);
    }
    void TearDown() override {
        ScopedAccess::setHandlersForTesting({});
        PreviewUpgradeOutputs::setAfterPreviewMadeForTesting({});
    }

    // A copy of a camera photo in the archive with a record matching it.
    Photo addPhoto(const std::string& relative, const std::string& fixture = "Indexing/camera/DSCN0010.jpg") {
        fs::create_directories((root / relative).parent_path());
        fs::copy_file(testing::fixturePath(fixture), root / relative, fs::copy_options::overwrite_existing);
        // The time is set after the copy, because writing the file would change it again. File and
        // record then agree to the millisecond.
        setModified(root / relative, stamp);
        Photo photo;
        photo.archiveId = archiveId;
        photo.relativePath = relative;
        photo.fileName = fs::path(relative).filename().string();
        // Drops the dot, so ".JPG" is stored as "JPG". The path needs an extension: on an empty
        // one substr(1) throws.
        photo.fileExtension = fs::path(relative).extension().string().substr(1);
        photo.fileSize = static_cast<std::int64_t>(fs::file_size(root / relative));
        photo.fileModifiedAt = Date(std::chrono::milliseconds(stamp));
        photo.processingState = ProcessingState::complete;
        photo.createdAt = photo.updatedAt = now();
        photo.id = context->db->insertPhotos({photo}).front();
        return photo;
    }
    // Stores the photo as it now stands under its id. Changing a Photo in a test has no effect on
    // a run until this is called, as makeOutput is given only ids.
    void update(const Photo& photo) {
        context->db->dbWriter().write([&](Connection& c) { photo.update(c); });
    }

    // Runs one candidate to its end and hands back its output; an Error comes out as an exception.
    // The candidate has its own archive id beside the photo's, which is how a record that moved to
    // another archive can be told from the one that was picked.
    std::optional<PreviewUpgradeOutput> make(const Photo& photo, std::optional<std::int64_t> archive = {}) {
        PreviewUpgradeCandidate candidate{*photo.id, archive.value_or(archiveId), {}};
        return testing::runToEnd(PreviewUpgradeOutputs::makeOutput(context, generator, candidate, {}));
    }

    fs::path root = testing::makeScratchFolder("paxellon-archive-");
    std::shared_ptr<TestContext> context = std::make_shared<TestContext>();
    std::int64_t archiveId = 0;
    std::int64_t otherArchiveId = 0;
    PreviewGenerator generator;
    AccessCount access;
};

// An empty result and a thrown Error are kept apart: none means the original was passed over,
// error that reading it was tried and failed.
enum class Expect { output, none, error };

TEST_F(PreviewUpgradeOutputsTests, FileOriginalsAsATable) {
    // The arrange step runs once a matching file and record exist, so each row spoils just what it
    // names. touchesFile is false where the answer must come before scoped access is started.
    struct Case {
        const char* name;
        std::function<void(PreviewUpgradeOutputsTests&, Photo&)> arrange;
        Expect expect;
        bool touchesFile = true;
    };
    // Changes the record in memory only, so each use is followed by update. The rows below fix the
    // tolerance at one millisecond either way: a file at 123 ms matches a record at 124 or 122 but
    // not one at 125 or 121.
    const auto recordDate = [](Photo& p, std::int64_t offset) {
        p.fileModifiedAt = Date(std::chrono::milliseconds(stamp + offset));
    };
    const std::vector<Case> cases = {
        {"matching record", [](auto&, Photo&) {}, Expect::output},
        {"date 0.001 s later", [&](auto& t, Photo& p) { recordDate(p, 1), t.update(p); }, Expect::output},
        {"date 0.001 s earlier", [&](auto& t, Photo& p) { recordDate(p, -1), t.update(p); }, Expect::output},
        {"date 0.002 s later", [&](auto& t, Photo& p) { recordDate(p, 2), t.update(p); }, Expect::none},
        {"date 0.002 s earlier", [&](auto& t, Photo& p) { recordDate(p, -2), t.update(p); }, Expect::none},
        {"no date is not checked",
         [&](auto& t, Photo& p) {
             p.fileModifiedAt.reset(), recordDate(p, 0), p.fileModifiedAt.reset(), t.update(p);
         },
         Expect::output},
        {"size 0 is not checked", [](auto& t, Photo& p) { p.fileSize = 0, t.update(p); }, Expect::output},
        {"other size", [](auto& t, Photo& p) { p.fileSize += 1, t.update(p); }, Expect::none},
        {"folder at the path",
         [](auto& t, Photo& p) {
             fs::remove(t.root / p.relativePath);
             fs::create_directory(t.root / p.relativePath);
         },
         Expect::none},
        {"link at the path",
         [](auto& t, Photo& p) {
             // The target keeps the size and date of the record, so a run that followed the link
             // would find a match. The link is given the same time as well, so that its date is
             // not what turns it away.
             fs::rename(t.root / p.relativePath, t.root / "target.jpg");
             fs::create_symlink(t.root / "target.jpg", t.root / p.relativePath);
             setModified(t.root / p.relativePath, stamp, true);
         },
         Expect::none},
        {"FIFO at the path",
         [](auto& t, Photo& p) {
             // Opening a FIFO for reading normally blocks until someone writes to it, so a run
             // that opened the path before looking at its kind could hang here instead of giving
             // none.
             fs::remove(t.root / p.relativePath);
             ASSERT_EQ(::mkfifo((t.root / p.relativePath).c_str(), 0600), 0);
         },
         Expect::none},
        {"missing file", [](auto& t, Photo& p) { fs::remove(t.root / p.relativePath); }, Expect::error},
        {"path leaving the root", [](auto& t, Photo& p) { p.relativePath = "../elsewhere.jpg", t.update(p); },
         Expect::none},
        {"not complete", [](auto& t, Photo& p) { p.processingState = ProcessingState::failed, t.update(p); },
         Expect::none, false},
        {"no bookmark", [](auto& t, Photo&) { t.context->archiveList[0].rootBookmark.reset(); }, Expect::none,
         false},
        {"offline", [](auto& t, Photo&) { t.context->offline = {t.archiveId}; }, Expect::none, false},
        {"needs relinking", [](auto& t, Photo&) { t.context->relink = {t.archiveId}; }, Expect::none, false},
        {"not reachable", [](auto& t, Photo&) { t.context->reachable.clear(); }, Expect::none, false},
        {"gate closed", [](auto& t, Photo&) { t.context->gate = false; }, Expect::none, false},
        {"unknown archive", [](auto& t, Photo&) { t.context->archiveList.clear(); }, Expect::none, false},
        {"original touched while made",
         [](auto&, Photo&) {
             // The original matches when it is read and is five seconds newer once the preview
             // exists. Giving none shows that the file is compared again after the work, so a
             // preview of older content is not handed out.
             PreviewUpgradeOutputs::setAfterPreviewMadeForTesting(
                 [](const fs::path& file) { setModified(file, stamp + 5000); });
         },
         Expect::none},
        {"record moved meanwhile",
         [](auto& t, Photo& p) {
             // The gate is asked once more after the original was read.
             t.context->onGate = [&t, p](int question) mutable {
                 // Question 1 comes before the original is read, so a change made there would be
                 // tested as an ordinary mismatch. The callback holds its own copy of the photo,
                 // id included, and leaves the one in the table loop as it was.
                 if (question != 2) return;
                 p.archiveId = t.otherArchiveId;
                 t.update(p);
             };
         },
         Expect::none},
        {"path changed meanwhile",
         [](auto& t, Photo& p) {
             t.context->onGate = [&t, p](int question) mutable {
                 if (question != 2) return;
                 // Only the record changes here; the file stays where it was. The result is
                 // dropped because the path it was made from is no longer the photo's path.
                 p.relativePath = "renamed.jpg";
                 t.update(p);
             };
         },
         Expect::none},
        {"a braw clip",
         [](auto& t, Photo& p) {
             // The content is still the camera photo, only under a clip's name and with a frame
             // time, and size and date are kept in step with the record. The run therefore gets as
             // far as reading a frame, and that failure is thrown rather than given as none.
             fs::rename(t.root / p.relativePath, t.root / "clip.braw");
             p.relativePath = "clip.braw";
             p.videoTimeSeconds = 0.0;
             setModified(t.root / "clip.braw", stamp);
             t.update(p);
         },
         Expect::error},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so everything a row may have changed is put back first.
        // Without this a closed gate or an offline archive would decide the rows after it.
        context->gate = true;
        context->onGate = {};
        context->gateQuestions = 0;
        context->offline.clear();
        context->relink.clear();
        context->reachable = {archiveId};
        // Read again from the database, which brings back the bookmark one row removes and the
        // list another row empties.
        context->archiveList = context->db->allArchives();
        PreviewUpgradeOutputs::setAfterPreviewMadeForTesting({});
        access = {};
        // Each row gets a folder of its own, case0, case1 and so on, since an earlier row may have
        // left a directory, a link or a FIFO at its path.
        Photo photo = addPhoto("case" + std::to_string(index++) + "/IMG.JPG");
        c.arrange(*this, photo);
        std::optional<PreviewUpgradeOutput> output;
        bool failed = false;
        try {
            output = make(photo);
        } catch (const CancelledError&) {
            // Cancellation is reported on its own, so that it cannot pass for the Error a row
            // expects.
            ADD_FAILURE() << "cancelled";
        } catch (const Error&) {
            failed = true;
        }
        EXPECT_EQ(failed, c.expect == Expect::error);
        EXPECT_EQ(output.has_value(), c.expect == Expect::output);
        if (output) {
            EXPECT_TRUE(StoredPreviewPolicy::isAVIF(output->data));
            const auto image = PreviewAVIF::decode(output->data);
            ASSERT_TRUE(image);
            // The larger side is compared, so the check holds for upright and wide originals
            // alike.
            EXPECT_EQ(std::max(image->width, image->height), 256);
            EXPECT_EQ(output->displayName, "IMG.JPG");
        }
        // Access is started only for file work, and always stopped exactly once.
        EXPECT_EQ(access.starts, c.touchesFile ? 1 : 0);
        EXPECT_EQ(access.stops, access.starts);
    }
}

TEST_F(PreviewUpgradeOutputsTests, AStoreThatIsGoneGivesNone) {
    const Photo photo = addPhoto("a.jpg");
    std::weak_ptr<PreviewUpgradeOutputContext> gone;
    {
        auto brief = std::make_shared<TestContext>(*context);
        // The copy has the same database and archives as the working context and is destroyed at
        // the closing brace. The weak pointer has expired before the run begins, so only the
        // missing store can explain the empty result.
        gone = brief;
    }
    PreviewUpgradeCandidate candidate{*photo.id, archiveId, {}};
    EXPECT_FALSE(testing::runToEnd(PreviewUpgradeOutputs::makeOutput(gone, generator, candidate, {})));
    EXPECT_EQ(access.starts, 0);
}

// A desktop photo library archive: stills through the library's image, video
// frames from the local video file.
class PhotosOriginals : public PreviewUpgradeOutputsTests {
public:
    void SetUp() override {
        PreviewUpgradeOutputsTests::SetUp();
        library = root / "photo.db";
        Connection db(library, ConnectionOptions{});
        db.execute(
            "CREATE TABLE PhotoTable (id INTEGER PRIMARY KEY, filename TEXT UNIQUE NOT NULL, width INTEGER, "
            "height INTEGER, timestamp INTEGER, exposure_time INTEGER, flags INTEGER DEFAULT 0);"
            "CREATE TABLE VideoTable (id INTEGER PRIMARY KEY, filename TEXT UNIQUE NOT NULL, width INTEGER, "
            "height INTEGER, timestamp INTEGER, exposure_time INTEGER, flags INTEGER DEFAULT 0)");
        Archive archive;
        archive.name = "Photos";
        archive.kind = ArchiveKind::photosLibrary;
        archive.createdAt = archive.updatedAt = now();
        archive = context->db->insertArchive(archive);
        // This archive has no bookmark and is not added to the reachable set. Its originals still
        // give output in the tests below, so those conditions hold back file archives only.
        photosArchiveId = *archive.id;
        context->archiveList = context->db->allArchives();
        context->photos = std::make_shared<PreviewUpgradePhotoSource>(
            PreviewUpgradePhotoSource::over(std::make_shared<PhotosLibraryService>(library)));
    }

    // Writes a PNG and two rows: one in the library, under rowId, and one in the app's database
    // that refers to it as "photo/" and that number. The file has the given width and height,
    // while recordEdge is what the photo record claims, so the two can disagree. Without it the
    // record has no dimensions.
    Photo addStill(std::int64_t rowId, int width, int height, std::optional<std::int64_t> recordEdge) {
        const fs::path file = root / ("still" + std::to_string(rowId) + ".png");
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        EXPECT_TRUE(image.save(QString::fromStdString(file.string())));
        Connection(library, ConnectionOptions{})
            .execute("INSERT INTO PhotoTable (id, filename, width, height) VALUES (?, ?, ?, ?)", rowId,
                     file.string(), width, height);
        Photo photo;
        photo.archiveId = photosArchiveId;
        photo.relativePath = "photo/" + std::to_string(rowId);
        photo.fileName = "Still " + std::to_string(rowId);
        photo.fileExtension = "png";
        photo.pixelWidth = recordEdge;
        photo.pixelHeight = recordEdge ? std::optional<std::int64_t>(*recordEdge / 2) : std::nullopt;
        photo.processingState = ProcessingState::complete;
        photo.createdAt = photo.updatedAt = now();
        photo.id = context->db->insertPhotos({photo}).front();
        return photo;
    }

    fs::path library;
    std::int64_t photosArchiveId = 0;
};

TEST_F(PhotosOriginals, StillsMustReachTheEdgeTheyCan) {
    struct Case {
        int width, height;
        std::optional<std::int64_t> recordEdge;
        bool used;
    };
    // The image must reach the smaller of 256 and the record's longer edge, or 256 when the record
    // has none. With 200 pixels in the file, a record of 200 asks for 200 and is met, while a
    // record of 1000 asks for 256 and is not.
    const Case cases[] = {
        {600, 300, 600, true},            // fitted to 256
        {200, 100, 200, true},            // as large as the original
        {200, 100, 1000, false},          // smaller than the record promises
        {200, 100, std::nullopt, false},  // without dimensions it must reach 256
        {256, 128, std::nullopt, true},
    };
    std::int64_t row = 1;
    for (const auto& c : cases) {
        const Photo photo = addStill(row++, c.width, c.height, c.recordEdge);
        const auto output = make(photo, photosArchiveId);
        EXPECT_EQ(output.has_value(), c.used) << c.width << " " << c.recordEdge.value_or(-1);
        if (output) {
            const auto image = PreviewAVIF::decode(output->data);
            ASSERT_TRUE(image);
            // Width is the longer side in each row. 600 is scaled down to 256, and 200 stays 200,
            // so small images are not enlarged.
            EXPECT_EQ(image->width, std::min(c.width, 256));
            EXPECT_EQ(output->displayName, photo.fileName);
        }
    }
    EXPECT_EQ(access.starts, 0);
}

TEST_F(PhotosOriginals, AVideoFrameWhoseTimeChangedGivesNone) {
    const fs::path clip = root / "clip.mp4";
    QProcess ffmpeg;
    // Makes a two second clip of plain red at 10 frames a second. The test needs ffmpeg on the
    // path, and both frame times used below, 1.0 and 1.5, lie within the clip.
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=160x120:d=2:r=10",
                            "-pix_fmt", "yuv420p", QString::fromStdString(clip.string())});
    ASSERT_TRUE(ffmpeg.waitForFinished(60'000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    Connection(library, ConnectionOptions{})
        .execute("INSERT INTO VideoTable (id, filename, width, height) VALUES (7, ?, 160, 120)",
                 clip.string());
    Photo frame;
    frame.archiveId = photosArchiveId;
    // The relative path names this one frame, and the source path names the video it is taken
    // from, which is row 7 of the table above.
    frame.relativePath = "video/7#1";
    frame.sourceRelativePath = "video/7";
    frame.fileName = "Clip";
    frame.fileExtension = "mp4";
    frame.videoTimeSeconds = 1.0;
    frame.processingState = ProcessingState::complete;
    frame.createdAt = frame.updatedAt = now();
    frame.id = context->db->insertPhotos({frame}).front();

    const auto output = make(frame, photosArchiveId);
    ASSERT_TRUE(output);
    EXPECT_TRUE(PreviewAVIF::decode(output->data));

    // Covers a frame time that moved and one that was removed; either way the frame already made
    // no longer belongs to the record.
    for (const std::optional<double> changed : {std::optional<double>(1.5), std::optional<double>()}) {
        // The run above has already asked the gate, so without starting the count again question 2
        // would not come up and the record would stay unchanged.
        context->gateQuestions = 0;
        context->onGate = [&, changed](int question) {
            if (question != 2) return;
            Photo moved = frame;
            moved.videoTimeSeconds = changed;
            update(moved);
        };
        EXPECT_FALSE(make(frame, photosArchiveId));
        // Puts the stored time back to 1.0, so the next round and the last check start from a
        // record that matches.
        update(frame);
    }
    context->onGate = {};
    // A library row without a local file gives none.
    fs::remove(clip);
    EXPECT_FALSE(make(frame, photosArchiveId));
}

}  // namespace
}  // namespace pax
