// Whole indexing runs over real folders: real camera photos, files the test
// makes, bad input, and the run's controls.

#include "IndexingTestSupport.h"

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/Photo.h"
#include "Database/ScannedFile.h"
#include "Indexing/IndexCoordinator.h"
#include "Previews/PreviewStore.h"
#include "Sources/MediaFileTypes.h"
#include "Sources/SecurityScopedBookmarkStore.h"

#include "support/FullVolume.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFuture>
#include <QProcess>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <ctime>
#include <map>

using namespace pax;
using namespace pax::testing;

namespace {

// Merges the raw, image and video extension tables into one allowed set, so a single run covers
// photos and clips alike.
ScanConfiguration mediaConfiguration() {
    ScanConfiguration configuration;
    for (const auto* table : {&MediaFileTypes::rawExtensions(), &MediaFileTypes::imageExtensions(),
                              &MediaFileTypes::videoExtensions()})
        configuration.allowedExtensions.insert(table->begin(), table->end());
    configuration.ignoredDirectoryNames.insert(MediaFileTypes::skippedFolderNames().begin(),
                                               MediaFileTypes::skippedFolderNames().end());
    return configuration;
}

// Holds every progress value of one run in the order received. last() needs at least one value, as
// back() on an empty vector is undefined.
struct RunOutcome {
    std::vector<IndexProgress> values;
    IndexProgress last() const { return values.back(); }
};

// Gives each test its own scratch folder, index database, preview store and archive row.
// GoogleTest builds a new fixture object for every test, so rows never carry over between tests.
// Coordinators made within one test share these stores, which is how a second run picks up what
// the first one left.
class IndexingRun : public ::testing::Test {
protected:
    std::filesystem::path root = makeScratchFolder("paxellon-archive-");
    std::shared_ptr<AppDatabase> db = AppDatabase::open();
    std::shared_ptr<PreviewStore> previews = PreviewStore::open();
    Archive archive;

    void SetUp() override {
        Archive a;
        a.name = "Test Archive";
        a.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
        a.createdAt = a.updatedAt = pax::now();
        // The returned record is kept rather than `a`, because the queries and setting keys below
        // need the id that the insert assigned.
        archive = db->insertArchive(a);
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // The idle callback defaults to a constant false. Tests pass their own to act at known points
    // inside a batch, since the coordinator asks it while it works.
    std::unique_ptr<IndexCoordinator> makeCoordinator(std::function<bool()> idle = [] { return false; }) {
        return std::make_unique<IndexCoordinator>(db, previews, mediaConfiguration(),
                                                  PreviewGenerator::forQuality(PreviewQuality::standard), 4,
                                                  idle);
    }

    // Runs to the end from a coroutine on the main thread, as the store does,
    // collecting every value the stream hands out; `onValue` (on the main
    // thread) may steer the run (pause, resume, cancel).
    RunOutcome run(IndexCoordinator& coordinator, std::function<void(const IndexProgress&)> onValue = {},
                   bool skipDiscovery = false) {
        // The coroutine uses the lambda's captures through the closure object, not through copies
        // in its own frame. `drive` must therefore stay alive until runToEnd returns, which being
        // a local here ensures.
        auto drive = [&]() -> QCoro::Task<RunOutcome> {
            auto running = coordinator.runAsync(archive, skipDiscovery, std::nullopt);
            RunOutcome outcome;
            // An empty value marks the end of the stream, so this loop ends only once the
            // coordinator finishes it.
            while (auto value = co_await coordinator.progressStream().nextAsync()) {
                EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
                outcome.values.push_back(*value);
                // The value is stored before the callback runs, so a callback that pauses or
                // cancels still leaves the value that prompted it in the outcome.
                if (onValue) onValue(*value);
            }
            // The stream can end before the run's own task does. Awaiting the task lets the caller
            // inspect or destroy the coordinator afterwards.
            co_await running;
            co_return outcome;
        };
        return pax::testing::runToEnd(drive());
    }

    // Returns all rows of the archive, including those made for video frames, which ownRows leaves
    // out.
    std::vector<Photo> rows() {
        return db->dbWriter().read([&](Connection& c) {
            return c.fetchRecords<Photo>("SELECT * FROM photo WHERE archiveId = ? ORDER BY relativePath",
                                         *archive.id);
        });
    }
    // Keeps one row per file on disk, keyed by its path relative to the root. Rows with a
    // sourceRelativePath are frames taken from a video and would upset the file counts. The map is
    // a snapshot, so call it again after a run to see new states.
    std::map<std::string, Photo> ownRows() {
        std::map<std::string, Photo> byPath;
        for (auto& p : rows())
            if (!p.sourceRelativePath) byPath[p.relativePath] = p;
        return byPath;
    }

    // Copies a fixture into the archive folder, creating parent folders as needed. copy_file
    // throws if the target already exists, so each target name can be used once per test.
    void copyFixture(const std::string& relative, const std::string& as) {
        std::filesystem::create_directories((root / as).parent_path());
        std::filesystem::copy_file(fixturePath(relative), root / as);
        // copy_file carries the source's permissions over, so a read-only fixture would otherwise
        // give a read-only copy.
        std::filesystem::permissions(
            root / as, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
};

// Counters may repeat from one value to the next but must not drop, even when files are retried or
// a run is paused. The exact final totals are asserted in the tests. A failed ASSERT here leaves
// only this helper, not the calling test.
void expectMonotonicAndEndingAtTotals(const RunOutcome& outcome) {
    ASSERT_FALSE(outcome.values.empty());
    for (std::size_t i = 1; i < outcome.values.size(); ++i) {
        EXPECT_GE(outcome.values[i].filesProcessed, outcome.values[i - 1].filesProcessed);
        EXPECT_GE(outcome.values[i].filesIndexed, outcome.values[i - 1].filesIndexed);
        EXPECT_GE(outcome.values[i].filesDiscovered, outcome.values[i - 1].filesDiscovered);
    }
}

// Reads reference metadata with an independent tool. The -n switch asks for raw numbers, such as
// 0.004 instead of "1/250", so they can be compared with the catalogue's doubles.
nlohmann::json exiftool(const std::filesystem::path& folder) {
    QProcess process;
    process.start("exiftool", {"-j", "-n", "-r", "-DateTimeOriginal", "-Make", "-Model", "-LensModel",
                               "-ExposureTime", "-FNumber", "-ISO", "-ImageWidth", "-ImageHeight",
                               QString::fromStdString(folder.string())});
    process.waitForFinished(60'000);
    // Parsing runs with exceptions off. If the tool is absent or its output is not JSON, the
    // result is an empty array, and the caller's size check then fails.
    auto json = nlohmann::json::parse(process.readAllStandardOutput().toStdString(), nullptr, false);
    return json.is_array() ? json : nlohmann::json::array();
}

// Exiftool's JSON writes number-like texts without quotes, so a model named 300 arrives as a
// number. Dumping it gives "300" again, comparable with the stored string.
std::optional<std::string> text(const nlohmann::json& entry, const char* key) {
    if (!entry.contains(key)) return std::nullopt;
    if (entry[key].is_string()) return entry[key].get<std::string>();
    return entry[key].dump();
}

// A tag that is present but not numeric counts as absent.
std::optional<double> number(const nlohmann::json& entry, const char* key) {
    if (!entry.contains(key) || !entry[key].is_number()) return std::nullopt;
    return entry[key].get<double>();
}

}  // namespace

TEST_F(IndexingRun, IndexesRealCameraPhotosAndMadeFilesLikeExiftoolReadsThem) {
    for (const char* name :
         {"Canon_40D.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg", "Panasonic_DMC-FZ30.jpg", "DSCN0010.jpg",
          "landscape_6.jpg", "Nikon_D300_lens_data.jpeg", "samplefilehub.heif", "Arbitro.tiff"})
        copyFixture(std::string("Indexing/camera/") + name, std::string("camera/") + name);
    copyFixture("Indexing/camera/Canon_40D.jpg", "copies/Canon_40D copy.jpg");  // an exact duplicate
    std::filesystem::create_directories(root / "made");
    writeImage(root / "made/drawing.png", 640, 480);
    writeImage(root / "made/scan.tif", 500, 700);
    writeBytes(root / "made/DSC_0001.nef",
               makeRawLikeTiff(makeJPEG(1600, 1067, 95), 6000, 4000, "NIKON CORPORATION", "NIKON D850",
                               "2021:07:04 18:30:05", 1));
    // execute returns the exit code, or a negative number if ffmpeg can't start or crashes, so a
    // missing tool fails the test here and not later as a missing row.
    ASSERT_EQ(QProcess::execute("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                           "testsrc=duration=30:size=320x240:rate=2", "-pix_fmt", "yuv420p",
                                           QString::fromStdString((root / "made/clip.mp4").string())}),
              0);

    auto coordinator = makeCoordinator();
    RunOutcome outcome = run(*coordinator);
    // Nine camera files, one copy and four made files (PNG, TIFF, NEF and MP4) add up to 14.
    const std::size_t files = 14;
    EXPECT_EQ(outcome.last().phase.kind, IndexPhase::Kind::completed) << outcome.last().phase.message;
    expectMonotonicAndEndingAtTotals(outcome);
    EXPECT_EQ(outcome.last().filesProcessed, static_cast<std::int64_t>(files));
    EXPECT_EQ(outcome.last().filesIndexed, static_cast<std::int64_t>(files));
    EXPECT_EQ(outcome.last().filesDiscovered, static_cast<std::int64_t>(files));
    // The duplicate is counted here in addition to being indexed; it is not taken off the 14.
    EXPECT_EQ(outcome.last().duplicatesFound, 1);

    auto photos = ownRows();
    ASSERT_EQ(photos.size(), files);
    for (const auto& [path, photo] : photos) {
        EXPECT_EQ(photo.processingState, ProcessingState::complete)
            << path << " " << photo.errorMessage.value_or("");
        EXPECT_TRUE(previews->previewData(*photo.id)) << path;
    }

    // The catalogue's facts equal what exiftool reads from the same files.
    std::map<std::string, nlohmann::json> expected;
    for (const auto& entry : exiftool(root)) {
        // Exiftool names files by the path it was given, so each is made relative to the root to
        // match the keys of ownRows.
        std::string source = entry["SourceFile"].get<std::string>();
        expected[std::filesystem::relative(source, root).generic_string()] = entry;
    }
    // One entry may be missing, because the video is skipped in the loop below. A missing photo
    // still fails the test, as at() throws for its path.
    ASSERT_GE(expected.size(), files - 1);
    for (const auto& [path, photo] : photos) {
        if (photo.videoTimeSeconds) continue;
        const nlohmann::json& e = expected.at(path);
        EXPECT_EQ(photo.cameraMake, text(e, "Make")) << path;
        EXPECT_EQ(photo.cameraModel, text(e, "Model")) << path;
        EXPECT_EQ(photo.lensModel, text(e, "LensModel")) << path;
        // Two absent values agree, and one absent value never matches a present one. The tolerance
        // is relative above 1 and absolute below it: 50 mm allows 5e-8, while 0.004 s allows 1e-9.
        auto near = [](std::optional<double> a, std::optional<double> b) {
            return a.has_value() == b.has_value() &&
                   (!a || std::abs(*a - *b) < 1e-9 * std::max(1.0, std::abs(*a)));
        };
        EXPECT_TRUE(near(photo.shutterSeconds, number(e, "ExposureTime"))) << path;
        EXPECT_TRUE(near(photo.aperture, number(e, "FNumber"))) << path;
        EXPECT_EQ(photo.iso, number(e, "ISO") ? std::optional<std::int64_t>(*number(e, "ISO")) : std::nullopt)
            << path;
        EXPECT_EQ(photo.pixelWidth, static_cast<std::int64_t>(*number(e, "ImageWidth"))) << path;
        EXPECT_EQ(photo.pixelHeight, static_cast<std::int64_t>(*number(e, "ImageHeight"))) << path;
        if (auto original = text(e, "DateTimeOriginal")) {
            std::tm fields{};
            ASSERT_TRUE(strptime(original->c_str(), "%Y:%m:%d %H:%M:%S", &fields)) << path;
            // A value of -1 lets mktime work out whether daylight saving applied on that date. The
            // zero from the initialiser would claim standard time and put summer photos an hour
            // off in zones that have it.
            fields.tm_isdst = -1;
            Date local{std::chrono::milliseconds(static_cast<std::int64_t>(std::mktime(&fields)) * 1000)};
            EXPECT_EQ(photo.capturedAt, local) << path;
        } else {
            // A photo without DateTimeOriginal must stay undated, with no other date put in its
            // place.
            EXPECT_FALSE(photo.capturedAt) << path;
        }
    }

    // Orientation applied: landscape_6 is stored 450 x 600 with orientation 6.
    int width = 0, height = 0;
    Photo rotated = photos.at("camera/landscape_6.jpg");
    EXPECT_EQ(rotated.orientation, 6);
    // The call fills width and height from the decoded preview. Turning 450 x 600 by a quarter
    // gives a landscape picture, so width must exceed height.
    columnThirdsMean(*previews->previewData(*rotated.id), width, height);
    EXPECT_GT(width, height);

    // The video became a stack of its poster and frames.
    Photo video = photos.at("made/clip.mp4");
    EXPECT_TRUE(video.videoTimeSeconds);
    ASSERT_TRUE(video.stackId);
    // rows() is needed here because ownRows would have dropped the frame being counted.
    auto all = rows();
    auto frames = std::count_if(all.begin(), all.end(),
                                [&](const Photo& p) { return p.sourceRelativePath == video.relativePath; });
    // Thirty seconds at four frames a minute: two frames, the poster and one more row.
    EXPECT_EQ(frames, 1);

    // The duplicate pair shares one stack.
    Photo original = photos.at("camera/Canon_40D.jpg");
    Photo copy = photos.at("copies/Canon_40D copy.jpg");
    ASSERT_TRUE(original.stackId);
    EXPECT_EQ(original.stackId, copy.stackId);
    // Exactly one of the pair represents the stack; which one is left open.
    EXPECT_NE(original.isRepresentative, copy.isRepresentative);
}

TEST_F(IndexingRun, BadInputFailsWithItsReasonAndTheRunCompletes) {
    Bytes jpeg = makeJPEG(800, 600, 90);
    // The first half of the JPEG still has its header, so the file opens and fails only when the
    // thumbnail is made. The empty and text files fail earlier, at opening, hence their different
    // messages below.
    writeBytes(root / "truncated.jpg",
               Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2)));
    writeBytes(root / "empty.jpg", {});
    writeBytes(root / "lying.jpg", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e', '\n'});
    writeBytes(root / "broken.mp4", Bytes(4096, 0x42));
    copyFixture("Indexing/invalid/image01137.jpg", "invalid/image01137.jpg");
    copyFixture("Indexing/invalid/image02206.jpg", "invalid/image02206.jpg");
    writeBytes(root / "good.jpg", jpeg);
    {
        // A PNG header claiming 100,000 x 100,000 pixels (made by the generator tests' helper shape).
        Bytes png = {0x89, 'P',  'N',  'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I',  'H',  'D',  'R', 0,
                     1,    0x86, 0xA0, 0,   1,    0x86, 0xA0, 8,    2, 0, 0, 0,  0x12, 0x34, 0x56, 0x78};
        writeBytes(root / "huge.png", png);
    }

    auto coordinator = makeCoordinator();
    RunOutcome outcome = run(*coordinator);
    EXPECT_EQ(outcome.last().phase.kind, IndexPhase::Kind::completed);
    expectMonotonicAndEndingAtTotals(outcome);
    auto photos = ownRows();
    // An absent message means the text isn't compared. A failed file must still carry some
    // message, which the loop checks separately.
    struct Expectation {
        const char* path;
        ProcessingState state;
        std::optional<std::string> message;
    } expectations[] = {
        {"truncated.jpg", ProcessingState::failed, "cannotCreateThumbnail"},
        {"empty.jpg", ProcessingState::failed, "cannotOpen"},
        {"lying.jpg", ProcessingState::failed, "cannotOpen"},
        {"huge.png", ProcessingState::failed, std::nullopt},
        // The media tool's own message, as it wrote it.
        {"broken.mp4", ProcessingState::failed, std::nullopt},
        {"invalid/image01137.jpg", ProcessingState::complete, std::nullopt},
        {"invalid/image02206.jpg", ProcessingState::complete, std::nullopt},
        {"good.jpg", ProcessingState::complete, std::nullopt},
    };
    for (const auto& e : expectations) {
        // The path is checked first so that a missing row ends the test with its name; at() below
        // would throw without it.
        ASSERT_TRUE(photos.count(e.path)) << e.path;
        const Photo& p = photos.at(e.path);
        EXPECT_EQ(p.processingState, e.state) << e.path << " " << p.errorMessage.value_or("");
        if (e.message) {
            EXPECT_EQ(p.errorMessage, e.message) << e.path;
        }
        if (e.state == ProcessingState::failed) {
            EXPECT_TRUE(p.errorMessage) << e.path;
        }
        if (std::string_view(e.path) == "broken.mp4") {
            EXPECT_NE(p.errorMessage.value_or("").find("Invalid data found when processing input"),
                      std::string::npos);
        }
    }
    // Five failures and three completed files make the eight processed: a failed file counts as
    // processed too.
    EXPECT_EQ(outcome.last().filesFailed, 5);
    EXPECT_EQ(outcome.last().filesProcessed, 8);
    EXPECT_TRUE(outcome.last().failureSummary());
}

TEST_F(IndexingRun, PauseHoldsNewFilesAndCancelledRunsResumeWhereTheyStopped) {
    Bytes jpeg = makeJPEG(1600, 1200, 92);
    for (int i = 0; i < 60; ++i) writeBytes(root / ("photo" + std::to_string(i) + ".jpg"), jpeg);
    // Counts from the database, not from progress values, so it shows what was really saved when
    // it is called.
    auto completeCount = [&] {
        auto photos = ownRows();
        return std::count_if(photos.begin(), photos.end(),
                             [](auto& e) { return e.second.processingState == ProcessingState::complete; });
    };

    // The idle question is asked at the start of a batch and after every 8
    // finished files: the test steers the run from there, inside a batch.
    IndexCoordinator* steered = nullptr;
    // Atomic, so the count holds whichever thread asks. Question 1 opens the first batch and
    // question 2 comes after eight files and pauses. After resuming, question 3 opens the next
    // batch and question 4 cancels it.
    std::atomic<int> asked{0};
    auto first = makeCoordinator([&] {
        int call = ++asked;
        if (call == 2) steered->pause();   // after 8 files of the first batch
        if (call == 4) steered->cancel();  // after 8 files of the batch after resuming
        return false;
    });
    // The callback is handed over before the coordinator exists, so it reaches it through this
    // pointer. It must be set before the run starts, because the second question dereferences it.
    steered = first.get();
    bool sawPause = false;
    std::int64_t stable1 = -1;
    RunOutcome outcome = run(*first, [&](const IndexProgress& value) {
        // Paused and drained: every file already started has finished, and no
        // new one starts until resumed.
        if (value.phase.kind == IndexPhase::Kind::paused && value.isDrained && !sawPause) {
            // Resume is called once, at the first drained value. Without it the run would stay
            // paused and the loop reading the stream would never end.
            sawPause = true;
            stable1 = completeCount();
            first->resume();
        }
    });
    ASSERT_TRUE(sawPause);
    EXPECT_EQ(outcome.last().phase.kind, IndexPhase::Kind::cancelled);
    expectMonotonicAndEndingAtTotals(outcome);
    // The pause held the batch short of its end.
    EXPECT_GE(stable1, 8);
    // The exact count isn't fixed, because files already started when the pause arrives still
    // finish. Reaching 60 would mean the pause held nothing back.
    EXPECT_LT(stable1, 60);
    // The cancelled batch wrote nothing: the count is what the paused batch left.
    std::int64_t completeAfterCancel = completeCount();
    EXPECT_EQ(completeAfterCancel, stable1);
    // The eight files that finished in the cancelled batch don't show in the counter, because
    // their results weren't saved.
    EXPECT_EQ(outcome.last().filesProcessed, stable1);

    auto second = makeCoordinator();
    RunOutcome resumed = run(*second);
    EXPECT_EQ(resumed.last().phase.kind, IndexPhase::Kind::completed);
    // The first value of the new run already knows the earlier work. If 11 files were saved
    // before, it starts at 11, handles the other 49 and ends at 60, since the totals span both
    // runs.
    EXPECT_EQ(resumed.values.front().filesIndexedAtStart, completeAfterCancel);
    EXPECT_EQ(resumed.last().filesIndexed, 60);
    EXPECT_EQ(resumed.last().filesProcessed, 60);
    EXPECT_EQ(completeCount(), 60);
}

// Indexing takes its threads from its own pools: with the application's
// global pool as small as on a two-core machine, a QtConcurrent::run started
// mid-run still gets a thread at once, and no indexing work ever sits there.
TEST_F(IndexingRun, ARunLeavesTheGlobalPoolToTheApplication) {
    Bytes jpeg = makeJPEG(1200, 900, 90);
    for (int i = 0; i < 24; ++i) writeBytes(root / ("p" + std::to_string(i) + ".jpg"), jpeg);
    // A clip is included so that the video work, and not just the photo work, is held to the same
    // rule.
    ASSERT_EQ(QProcess::execute("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                           "testsrc=duration=2:size=320x240:rate=10", "-pix_fmt", "yuv420p",
                                           QString::fromStdString((root / "clip.mp4").string())}),
              0);
    QThreadPool& global = *QThreadPool::globalInstance();
    const int width = global.maxThreadCount();
    // The limit applies to the whole process, so the old width is kept above and put back right
    // after the run, before any assertion can end the test.
    global.setMaxThreadCount(2);
    auto coordinator = makeCoordinator();
    int busyGlobal = 0;
    std::optional<QFuture<int>> probe;
    RunOutcome outcome = run(*coordinator, [&](const IndexProgress& value) {
        // Sampled until the probe starts (it then counts itself).
        if (!probe) busyGlobal = std::max(busyGlobal, global.activeThreadCount());
        // Started once, on the first value that comes before completion, so that it runs while
        // indexing is under way. The task counts active threads from inside the pool and therefore
        // includes itself.
        if (!probe && value.phase.kind != IndexPhase::Kind::completed)
            probe = QtConcurrent::run([] { return QThreadPool::globalInstance()->activeThreadCount(); });
    });
    global.setMaxThreadCount(width);
    EXPECT_EQ(outcome.last().phase.kind, IndexPhase::Kind::completed);
    // 24 photos and one clip.
    EXPECT_EQ(outcome.last().filesIndexed, 25);
    EXPECT_EQ(busyGlobal, 0);
    ASSERT_TRUE(probe);
    // Only the probe itself ran there.
    EXPECT_EQ(probe->result(), 1);
}

TEST_F(IndexingRun, FilesWhoseResultsCannotBeStoredEndFailedAfterBoundedAttempts) {
    for (int i = 0; i < 3; ++i)
        writeBytes(root / ("photo" + std::to_string(i) + ".jpg"), makeJPEG(400, 300, 90));
    // Only the preview store is damaged. The index database still accepts writes, so the failed
    // state and its message can be recorded for each file.
    previews->dbWriter().write([](Connection& c) { c.execute("DROP TABLE preview"); });

    auto coordinator = makeCoordinator();
    RunOutcome outcome = run(*coordinator);
    EXPECT_EQ(outcome.last().phase.kind, IndexPhase::Kind::completed);
    for (const auto& [path, photo] : ownRows()) {
        EXPECT_EQ(photo.processingState, ProcessingState::failed) << path;
        // Checked before the message is dereferenced on the next line.
        ASSERT_TRUE(photo.errorMessage);
        EXPECT_NE(photo.errorMessage->find("could not be saved"), std::string::npos) << *photo.errorMessage;
    }
    // Each file counts once, however often it was tried.
    expectMonotonicAndEndingAtTotals(outcome);
    EXPECT_EQ(outcome.last().filesFailed, 3);
    EXPECT_EQ(outcome.last().filesProcessed, 3);
    EXPECT_EQ(outcome.last().filesIndexed, 0);
}

// A disk that fills mid-run is no file's fault: what found no room is not
// counted as done (the panel read 346 of 3,000 done with none saved), no file
// is given up on, and the run pauses itself, saying why, until the store sees
// room and resumes it; then every file is indexed once.
TEST_F(IndexingRun, ResultsThatFindTheDiskFullAreNotCountedAndTheRunWaitsForRoom) {
    // Both databases live on the small volume while the photos stay in root outside it. Filling
    // the volume then stops the saving of results, not the reading of pictures.
    FullVolume volume(makeScratchFolder("paxellon-small-") / "library", "64m");
    auto smallDB = AppDatabase::open(volume.mountPoint() / "index.sqlite");
    auto smallPreviews = PreviewStore::open(volume.mountPoint() / "previews.sqlite");
    Archive a;
    a.name = "Card";
    a.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
    a.createdAt = a.updatedAt = pax::now();
    const Archive card = smallDB->insertArchive(a);
    std::vector<ScannedFile> listed;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "photo" + std::to_string(i) + ".jpg";
        writeBytes(root / name, makeJPEG(400, 300, 90));
        ScannedFile file;
        file.relativePath = file.fileName = name;
        file.fileExtension = "jpg";
        file.fileSize = static_cast<std::int64_t>(std::filesystem::file_size(root / name));
        file.isIndexable = true;
        listed.push_back(file);
    }
    // The rows are written while there is still room, so the run can skip discovery and go
    // straight to storing results.
    smallDB->dbWriter().write(
        [&](Connection& c) { return AppDatabase::resetForRescan(c, listed, *card.id, pax::now()); });
    // The logs hold nothing: every result needs new room.
    for (DatabasePool* pool : {&smallDB->dbWriter(), &smallPreviews->dbWriter()})
        pool->barrierWriteWithoutTransaction(
            [](Connection& c) { c.execute("PRAGMA wal_checkpoint(TRUNCATE)"); });
    // Filling has to come last. Opening the databases, adding the archive and listing the files
    // all need space, and truncating the logs first removes old log space that new writes could
    // have reused.
    volume.fill();

    // Built by hand because makeCoordinator is tied to the fixture's own stores, which are not on
    // the small volume.
    IndexCoordinator coordinator(smallDB, smallPreviews, mediaConfiguration(),
                                 PreviewGenerator::forQuality(PreviewQuality::standard), 4,
                                 [] { return false; });
    std::vector<IndexProgress> values;
    std::optional<IndexProgress> stopped;
    auto drive = [&]() -> QCoro::Task<> {
        auto running = coordinator.runAsync(card, true, std::nullopt);
        while (auto value = co_await coordinator.progressStream().nextAsync()) {
            values.push_back(*value);
            // Only the first stop is kept and acted on, so `stopped` holds the counters as they
            // were before any room was freed.
            if (value->stoppedOnFullDisk && !stopped) {
                stopped = *value;
                // Room again, as a user frees some: the store's guard resumes the run.
                volume.release();
                // Room is released before resuming; in the other order, the retried writes could
                // find the disk still full.
                coordinator.resume();
            }
        }
        co_await running;
    };
    runToEnd(drive());

    ASSERT_TRUE(stopped) << "the run never said the disk was full";
    EXPECT_EQ(stopped->phase.kind, IndexPhase::Kind::paused);
    // All three counters are zero: a result that found no room is neither a success nor a failure.
    EXPECT_EQ(stopped->filesProcessed, 0);
    EXPECT_EQ(stopped->filesIndexed, 0);
    EXPECT_EQ(stopped->filesFailed, 0);
    // Nothing counted before the pause was saved.
    for (const auto& value : values) {
        // The check ends at the first full-disk value, since the counters may rise after the
        // resume.
        if (value.stoppedOnFullDisk) break;
        EXPECT_EQ(value.filesProcessed, 0);
    }
    EXPECT_EQ(values.back().phase.kind, IndexPhase::Kind::completed);
    // The flag must clear once the run goes on, or a finished run would still report a full disk.
    EXPECT_FALSE(values.back().stoppedOnFullDisk);
    EXPECT_EQ(values.back().filesProcessed, 6);
    EXPECT_EQ(values.back().filesIndexed, 6);
    EXPECT_EQ(values.back().filesFailed, 0);
    const auto states = smallDB->dbWriter().read([&](Connection& c) {
        return c.fetchColumn<std::int64_t>("SELECT processingState FROM photo WHERE archiveId = ?", *card.id);
    });
    ASSERT_EQ(states.size(), 6u);
    for (const auto state : states) EXPECT_EQ(state, static_cast<std::int64_t>(ProcessingState::complete));
    // The pools are closed first, so the integrity check reads files these pools no longer have
    // open.
    smallDB->dbWriter().close();
    smallPreviews->dbWriter().close();
    for (const char* file : {"index.sqlite", "previews.sqlite"})
        EXPECT_EQ(integrityOf(volume.mountPoint() / file), "ok") << file;
}

// Here the index database itself refuses updates, unlike the test with the dropped preview table,
// so even a failed state can't be written. The run must still end by itself instead of retrying
// forever.
TEST_F(IndexingRun, RecordsThatCannotBeWrittenAreNeverCountedAsIndexed) {
    for (int i = 0; i < 3; ++i)
        writeBytes(root / ("photo" + std::to_string(i) + ".jpg"), makeJPEG(400, 300, 90));
    // Discovery still inserts rows; every later update of them fails.
    db->dbWriter().write([](Connection& c) {
        c.execute(
            "CREATE TRIGGER refuseUpdates BEFORE UPDATE ON photo BEGIN SELECT RAISE(ABORT, 'disk full'); "
            "END");
    });

    auto coordinator = makeCoordinator();
    RunOutcome outcome = run(*coordinator);
    EXPECT_EQ(outcome.last().phase.kind, IndexPhase::Kind::completed);
    // Every value is checked, not just the last, so a count that rose briefly and was corrected
    // later would also fail.
    for (const auto& value : outcome.values) EXPECT_EQ(value.filesIndexed, 0);
    // Not even their failure could be saved: none counts as processed, and
    // they wait, pending, for the next run.
    for (const auto& value : outcome.values) EXPECT_EQ(value.filesProcessed, 0);
    EXPECT_EQ(outcome.last().filesFailed, 0);
    for (const auto& [path, photo] : ownRows())
        EXPECT_EQ(photo.processingState, ProcessingState::pending) << path;
}

TEST_F(IndexingRun, ArchivesWithoutAccessFailWithOneValue) {
    Archive noBookmark = archive;
    noBookmark.rootBookmark.reset();
    auto coordinator = makeCoordinator();
    // The run is called directly and its stream is read afterwards, so the failure value has to
    // wait in the stream until someone asks for it.
    coordinator->run(noBookmark, false, std::nullopt);
    auto value = coordinator->progressStream().next();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->phase, IndexPhase::failed("This archive has no saved access."));
    EXPECT_EQ(value->filesProcessed, 0);
    // An empty second read shows that the stream was ended after the failure; a reader looping
    // over it would stop.
    EXPECT_FALSE(coordinator->progressStream().next());

    Archive gone = archive;
    gone.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
    // The bookmark is made while the folder exists, and the folder is removed after that, so this
    // covers a saved access whose target is gone. TearDown copes with the missing folder, because
    // remove_all treats it as nothing to do.
    std::filesystem::remove_all(root);
    auto second = makeCoordinator();
    second->run(gone, false, std::nullopt);
    auto failed = second->progressStream().next();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->phase.kind, IndexPhase::Kind::failed);
}

// The controls are used before any run exists, so their effects come from the coordinator's own
// state and stream.
TEST_F(IndexingRun, ControlsActOnceAndCancelReleasesAPause) {
    auto coordinator = makeCoordinator();
    coordinator->pause();
    coordinator->pause();
    // Takes the one paused value out of the stream. The check at the end of the test relies on
    // this.
    auto paused = coordinator->progressStream().next();
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->phase.kind, IndexPhase::Kind::paused);
    EXPECT_TRUE(coordinator->isPaused());
    coordinator->cancel();
    coordinator->cancel();
    EXPECT_TRUE(coordinator->isCancelled());
    // Cancelling also clears the pause, so a run held by it can go on to its end.
    EXPECT_FALSE(coordinator->isPaused());
    coordinator->pause();   // after cancel: nothing
    coordinator->resume();  // not paused: nothing
    // A cancelled coordinator's run ends cancelled at once.
    writeBytes(root / "one.jpg", makeJPEG(200, 100, 90));
    RunOutcome outcome = run(*coordinator);
    EXPECT_EQ(outcome.last().phase.kind, IndexPhase::Kind::cancelled);
    // The first paused value was already read above. One found here would come from the second
    // pause or from the pause after cancelling, and neither may publish anything.
    for (const auto& value : outcome.values) EXPECT_NE(value.phase.kind, IndexPhase::Kind::paused);
}

TEST_F(IndexingRun, RescansTakeOutVanishedFilesAndAddNewOnes) {
    Bytes jpeg = makeJPEG(300, 200, 90);
    writeBytes(root / "a.jpg", jpeg);
    writeBytes(root / "b.jpg", makeJPEG(200, 300, 80));
    auto first = makeCoordinator();
    EXPECT_EQ(run(*first).last().phase.kind, IndexPhase::Kind::completed);
    // This setting records that a discovery of the whole archive reached its end. The tests for
    // skipped discovery and for a single folder check that it stays unset.
    EXPECT_TRUE(db->settingValue("discoveryComplete-" + std::to_string(*archive.id)));

    std::filesystem::remove(root / "b.jpg");
    std::filesystem::create_directories(root / "new");
    writeBytes(root / "new/c.jpg", makeJPEG(320, 240, 85));
    auto second = makeCoordinator();
    RunOutcome outcome = run(*second);
    EXPECT_EQ(outcome.last().phase.kind, IndexPhase::Kind::completed);
    // Both earlier files count at the start, including b.jpg, which has already been deleted from
    // disk.
    EXPECT_EQ(outcome.values.front().filesIndexedAtStart, 2);
    EXPECT_EQ(outcome.last().filesProcessed, 3);  // two from before, one new
    auto photos = ownRows();
    EXPECT_EQ(photos.at("a.jpg").processingState, ProcessingState::complete);
    EXPECT_EQ(photos.at("new/c.jpg").processingState, ProcessingState::complete);
    // A vanished file keeps its row and is marked missing; the row is not deleted.
    EXPECT_EQ(photos.at("b.jpg").processingState, ProcessingState::missing);
}

// Losing the root folder is treated as a fault of the drive, not of the files: the run fails as a
// whole, while each row stays pending for a later scan.
TEST_F(IndexingRun, ADriveThatVanishesMidRunEndsWithTheDisconnectMessage) {
    for (int i = 0; i < 30; ++i)
        writeBytes(root / ("p" + std::to_string(i) + ".jpg"), makeJPEG(800, 600, 90));
    // The new name has the same parent folder, so the rename is a single step on one file system
    // and the root vanishes at once.
    std::filesystem::path moved = root.string() + "-unplugged";
    std::atomic<int> asked{0};
    auto coordinator = makeCoordinator([&] {
        // At the start of the first batch the drive goes away.
        if (++asked == 1) std::filesystem::rename(root, moved);
        return false;
    });
    RunOutcome outcome = run(*coordinator);
    // The folder is moved back so that TearDown, which removes `root`, also clears these files.
    std::filesystem::rename(moved, root);
    // The whole phase is compared, so both its kind and the exact message count.
    EXPECT_EQ(
        outcome.last().phase,
        IndexPhase::failed(
            "The drive disconnected during indexing. Reconnect it, then run Scan for New Files to finish."));
    for (const auto& [path, photo] : ownRows())
        EXPECT_EQ(photo.processingState, ProcessingState::pending) << path;
}

TEST_F(IndexingRun, SkippingDiscoveryProcessesOnlyWhatIsPending) {
    writeBytes(root / "listed.jpg", makeJPEG(300, 200, 90));
    writeBytes(root / "unlisted.jpg", makeJPEG(300, 200, 80));
    ScannedFile listed;
    listed.relativePath = listed.fileName = "listed.jpg";
    listed.fileExtension = "jpg";
    listed.fileSize = static_cast<std::int64_t>(std::filesystem::file_size(root / "listed.jpg"));
    listed.isIndexable = true;
    // Adds a pending row for listed.jpg only. unlisted.jpg is on disk without a row, so it would
    // show up only if the run searched the folder.
    db->dbWriter().write(
        [&](Connection& c) { return AppDatabase::resetForRescan(c, {listed}, *archive.id, pax::now()); });

    auto coordinator = makeCoordinator();
    RunOutcome outcome = run(*coordinator, {}, true);
    // With discovery skipped, the very first value must already be in the processing phase.
    EXPECT_EQ(outcome.values.front().phase.kind, IndexPhase::Kind::processing);
    EXPECT_FALSE(outcome.values.front().isDiscovering);
    EXPECT_EQ(outcome.last().phase.kind, IndexPhase::Kind::completed);
    auto photos = ownRows();
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(photos.at("listed.jpg").processingState, ProcessingState::complete);
    auto marker = db->dbWriter().read([&](Connection& c) {
        return c.fetchOne<std::string>("SELECT value FROM setting WHERE key = ?",
                                       "discoveryComplete-" + std::to_string(*archive.id));
    });
    // No discovery took place, so nothing may claim that the archive was fully listed.
    EXPECT_FALSE(marker);
}

TEST_F(IndexingRun, AFolderRunIndexesThatFolderAndLeavesTheMarkerAlone) {
    std::filesystem::create_directories(root / "sub");
    writeBytes(root / "sub/in.jpg", makeJPEG(300, 200, 90));
    writeBytes(root / "out.jpg", makeJPEG(300, 200, 80));
    auto coordinator = makeCoordinator();
    // The run goes to its end with nobody reading the stream. The values are kept and drained
    // afterwards, and the last one read is the final state.
    pax::testing::runToEnd(coordinator->runAsync(archive, false, std::string("sub")));
    IndexProgress last;
    while (auto value = coordinator->progressStream().next()) last = *value;
    EXPECT_EQ(last.phase.kind, IndexPhase::Kind::completed) << last.phase.message;
    auto photos = ownRows();
    // out.jpg must have no row at all, not merely a pending one: the run doesn't list files
    // outside its folder.
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(photos.begin()->first, "sub/in.jpg");
    EXPECT_EQ(photos.begin()->second.processingState, ProcessingState::complete);
    // Listing one folder says nothing about the rest of the archive, so the marker must stay
    // unset.
    EXPECT_FALSE(db->settingValue("discoveryComplete-" + std::to_string(*archive.id)));
}

// An exception from the idle callback must come out as a failed phase with its text, not escape
// the run or leave the stream open.
TEST_F(IndexingRun, AThrowingBatchEndsTheRunFailedAndTheNextRunFinishes) {
    for (int i = 0; i < 20; ++i)
        writeBytes(root / ("photo" + std::to_string(i) + ".jpg"), makeJPEG(800, 600, 90));
    // The second question comes after 8 finished files, with more still running.
    std::atomic<int> asked{0};
    auto throwing = makeCoordinator([&]() -> bool {
        if (++asked == 2) throw std::runtime_error("idle state unavailable");
        return false;
    });
    RunOutcome outcome = run(*throwing);
    EXPECT_EQ(outcome.last().phase.kind, IndexPhase::Kind::failed);
    EXPECT_NE(outcome.last().phase.message.find("idle state unavailable"), std::string::npos)
        << outcome.last().phase.message;
    // A stream left unfinished would keep its readers waiting for a next value.
    EXPECT_TRUE(throwing->progressStream().isFinished());
    throwing.reset();  // no work item may outlive the coordinator

    // A grouping policy that cannot be read falls back to the default one.
    IndexCoordinator next(
        db, previews, mediaConfiguration(), PreviewGenerator::forQuality(PreviewQuality::standard), 4,
        [] { return false; },
        []() -> std::optional<GroupingPolicy> { throw std::runtime_error("no settings"); });
    // The new coordinator works on the same database, so it also finishes files that the failed
    // run had left undone.
    RunOutcome finished = run(next);
    EXPECT_EQ(finished.last().phase.kind, IndexPhase::Kind::completed) << finished.last().phase.message;
    // The total covers all 20 files, whichever of the two runs saved them.
    EXPECT_EQ(finished.last().filesIndexed, 20);
}
