// One upgrade pass over a library indexed the older way, with real originals.

#include "Database/AppDatabase.h"
#include "Database/DataFolder.h"
#include "Database/DatabasePool.h"
#include "Indexing/IndexCoordinator.h"
#include "Platform/ThreadPools.h"
#include "Previews/PreviewAVIF.h"
#include "Previews/PreviewStore.h"
#include "Previews/PreviewUpgradeCoordinator.h"
#include "Previews/StoredPreviewPolicy.h"
#include "ProMedia/RawDecoderPlugin.h"
#include "Sources/MediaFileTypes.h"
#include "Sources/ScanConfiguration.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/PreviewUpgradeOutputs.h"
#include "Video/RawBridge.h"
#include "support/TestSupport.h"

#include "SyntheticClip.h"

#include <QProcess>
#include <QThreadPool>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <future>
#include <map>
#include <set>

namespace pax {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Presents file archives that are all online and linked, and always lets the upgrade run. It
// offers no photo source, so the originals can come only from the archive folders.
class FileArchiveContext : public PreviewUpgradeOutputContext {
public:
    bool canRunPreviewUpgrade() const override { return true; }
    std::shared_ptr<AppDatabase> database() const override { return db; }
    std::vector<Archive> archives() const override { return db->allArchives(); }
    std::set<std::int64_t> offlineArchiveIDs() const override { return {}; }
    std::set<std::int64_t> playbackReachableArchiveIDs() const override { return reachable; }
    std::set<std::int64_t> needsRelinkArchiveIDs() const override { return {}; }
    std::shared_ptr<const PreviewUpgradePhotoSource> photoSource() const override { return nullptr; }

    // Must be set before archives() is called, which dereferences it; SetUp does so first.
    std::shared_ptr<AppDatabase> db;
    std::set<std::int64_t> reachable;
};

// What one pass reported and did. replaced is a multiset so that a preview replaced twice shows up
// as a count of 2 instead of being hidden.
struct Pass {
    PreviewUpgradeStatus status;
    std::multiset<std::int64_t> replaced;
    // Counts requests for an output, whether or not they succeed, so 0 means that no original was
    // even tried.
    int made = 0;
};

// Gives each test a scratch archive folder, a database and a preview store. A test puts originals
// in root, gives them JPEG previews by indexing or by hand, calls runPass, and compares
// allPreviews from before and after.
class PreviewUpgradeEndToEnd : public ::testing::Test {
public:
    void SetUp() override {
        context->db = AppDatabase::open();
        previews = PreviewStore::open();
        Archive a;
        a.name = "Archive";
        a.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
        a.createdAt = a.updatedAt = now();
        // The returned archive carries the ID given by the database, which later rows and previews
        // need.
        archive = context->db->insertArchive(a);
        context->reachable = {*archive.id};
    }

    // Makes a new coordinator on each call, so a second pass can know of the first only through
    // what the preview store kept.
    Pass runPass() {
        Pass pass;
        auto coordinator = PreviewUpgradeCoordinator::create(previews, 32, 0s);
        // The hook holds the context weakly; the fixture owns it and keeps it alive for the whole
        // pass.
        const std::weak_ptr<PreviewUpgradeOutputContext> weak = context;
        PreviewUpgradeHooks hooks;
        hooks.mayContinue = []() -> QCoro::Task<bool> { co_return true; };
        hooks.sourceAvailable = [](PreviewUpgradeCandidate) -> QCoro::Task<bool> { co_return true; };
        // The hooks write to the local pass by reference, which holds because runToEnd returns
        // only when the run is over. The count goes up before makeOutput is called, so outputs
        // that later fail are included.
        hooks.makeOutput = [&pass, weak, this](PreviewUpgradeCandidate c, CancellationToken t) {
            ++pass.made;
            return PreviewUpgradeOutputs::makeOutput(weak, upgradeGenerator, std::move(c), std::move(t));
        };
        hooks.publishStatus = [](PreviewUpgradeStatus) -> QCoro::Task<> { co_return; };
        hooks.previewReplaced = [&pass](std::int64_t id) -> QCoro::Task<> {
            pass.replaced.insert(id);
            co_return;
        };
        pass.status = testing::runToEnd(coordinator->run(key(), false, hooks));
        return pass;
    }

    // Indexes the archive with JPEG previews, as before the upgrade.
    void indexTheOlderWay(const std::set<std::string>& extensions) {
        ScanConfiguration configuration;
        configuration.allowedExtensions = extensions;
        PreviewGenerator legacy = PreviewGenerator::forQuality(PreviewQuality::low);
        // Only this policy differs from upgradeGenerator, which has the same quality; it is what
        // makes the stored previews JPEG.
        legacy.storedPreviewPolicy = StoredPreviewPolicy::legacy();
        IndexCoordinator indexing(context->db, previews, configuration, legacy, 4, [] { return false; });
        std::promise<void> indexed;
        // Indexing runs on a pool thread so that this one is free to drain the progress stream.
        // The lambda uses locals by reference, so this function must not return before it has
        // finished with them.
        threadPool(Pool::blocking).start([&] {
            indexing.run(archive, false, std::nullopt);
            indexed.set_value();
        });
        while (indexing.progressStream().next()) {
        }
        // The end of the progress stream does not show that run() has returned, so the promise is
        // waited for before indexing is destroyed.
        indexed.get_future().wait();
    }

    // The checkpoint is stored under the policy's key. The optional is dereferenced unchecked, so
    // the generator's policy must have one.
    std::string key() const { return *upgradeGenerator.storedPreviewPolicy.checkpointKey(); }

    // Keyed by photo ID so that a photo can be looked up on both sides of a pass. The column is
    // called jpeg but holds the preview's bytes in either format, AVIF included.
    std::map<std::int64_t, Blob> allPreviews() {
        return previews->dbWriter().read([](Connection& c) {
            std::map<std::int64_t, Blob> rows;
            Statement s = c.prepare("SELECT photoId, jpeg FROM preview");
            while (s.step()) rows[s.get<std::int64_t>(0)] = s.get<Blob>(1);
            return rows;
        });
    }

    // Member initialisers run before SetUp, so the folder exists when its bookmark is made.
    fs::path root = testing::makeScratchFolder("paxellon-archive-");
    std::shared_ptr<FileArchiveContext> context = std::make_shared<FileArchiveContext>();
    std::shared_ptr<PreviewStore> previews;
    Archive archive;
    PreviewGenerator upgradeGenerator = PreviewGenerator::forQuality(PreviewQuality::low);
};

// Returns standard output followed by standard error, so a caller that parses the result relies on
// the program printing no warnings. A crash is given as exit code -1, which cannot be mistaken for
// success.
std::string run(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(120'000);
    if (exitCode) *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput().toStdString() + process.readAllStandardError().toStdString();
}

// Seconds 0, 1 and 2 of the clip are red, green and blue.
const std::array<std::array<int, 3>, 3> secondColours = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}};

TEST_F(PreviewUpgradeEndToEnd, OlderPreviewsBecomeAVIFFromTheirOriginals) {
    for (const char* name : {"Canon_40D.jpg", "DSCN0010.jpg", "Nikon_D70.jpg", "landscape_6.jpg"}) {
        fs::copy_file(testing::fixturePath(std::string("Indexing/camera/") + name), root / name);
        // copy_file carries over the fixture's permissions, so the copy's own are set outright.
        fs::permissions(root / name, fs::perms::owner_read | fs::perms::owner_write);
    }
    int exitCode = -1;
    // Joins three one-second colour sources at 10 frames a second into one clip of 30 frames. The
    // green is called lime because ffmpeg's lime is full green (0, 255, 0), as secondColours
    // expects, while its green is darker.
    const auto log = run("ffmpeg",
                         {"-v",
                          "error",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          "color=c=red:s=160x120:d=1:r=10",
                          "-f",
                          "lavfi",
                          "-i",
                          "color=c=lime:s=160x120:d=1:r=10",
                          "-f",
                          "lavfi",
                          "-i",
                          "color=c=blue:s=160x120:d=1:r=10",
                          "-filter_complex",
                          "[0][1][2]concat=n=3:v=1:a=0",
                          "-pix_fmt",
                          "yuv420p",
                          "-c:v",
                          "libx264",
                          QString::fromStdString((root / "clip.mp4").string())},
                         &exitCode);
    ASSERT_EQ(exitCode, 0) << log;

    std::set<std::string> extensions;
    for (const auto* table : {&MediaFileTypes::imageExtensions(), &MediaFileTypes::videoExtensions()})
        extensions.insert(table->begin(), table->end());
    indexTheOlderWay(extensions);

    // Frames of the clip at its later seconds, as frame extraction records them.
    {
        const auto clip = context->db->dbWriter().read([&](Connection& c) {
            return c.fetchRecords<Photo>("SELECT * FROM photo WHERE relativePath = 'clip.mp4'");
        });
        // Indexing gives this short clip a single row; the two later frames are added by hand
        // below.
        ASSERT_EQ(clip.size(), 1u);
        std::vector<PreviewRecord> framePreviews;
        for (const double seconds : {1.0, 2.0}) {
            Photo frame = clip.front();
            // Without an ID the copied row is inserted as a new one. The "#1" or "#2" keeps its
            // path distinct, while sourceRelativePath still leads to the real file.
            frame.id.reset();
            frame.relativePath = "clip.mp4#" + std::to_string(int(seconds));
            frame.sourceRelativePath = "clip.mp4";
            frame.videoTimeSeconds = seconds;
            const auto id = context->db->insertPhotos({frame}).front();
            // Both frames start with the clip's own preview, which is of the wrong second for
            // them. The colour check after the pass therefore succeeds only if each frame was
            // decoded anew at its own time.
            framePreviews.push_back({id, *archive.id, *previews->previewData(*clip.front().id)});
        }
        previews->savePreviews(framePreviews);
    }
    const auto photos = context->db->dbWriter().read([&](Connection& c) {
        return c.fetchRecords<Photo>("SELECT * FROM photo WHERE processingState = 4 ORDER BY id");
    });
    const auto before = allPreviews();
    // Four photos, the clip's row and two added frames make 7.
    ASSERT_EQ(before.size(), 7u);
    std::size_t frames = 0;
    for (const auto& photo : photos) {
        ASSERT_TRUE(before.count(*photo.id)) << photo.relativePath;
        EXPECT_FALSE(StoredPreviewPolicy::isAVIF(before.at(*photo.id)));
        if (photo.videoTimeSeconds) ++frames;
    }
    // The clip's own row has a time as well, so it counts along with the two added frames.
    ASSERT_EQ(frames, 3u);

    const Pass pass = runPass();
    EXPECT_EQ(pass.status.phase, PreviewUpgradeStatus::Phase::complete);
    EXPECT_EQ(pass.status.visited, std::int64_t(before.size()));
    EXPECT_EQ(pass.status.upgraded, std::int64_t(before.size()));
    EXPECT_EQ(pass.status.failed, 0);

    const auto after = allPreviews();
    const fs::path scratch = testing::makeScratchFolder("paxellon-avif-");
    for (const auto& photo : photos) {
        SCOPED_TRACE(photo.relativePath + " at " + std::to_string(photo.videoTimeSeconds.value_or(-1)));
        const Blob& bytes = after.at(*photo.id);
        ASSERT_TRUE(StoredPreviewPolicy::isAVIF(bytes));
        // One notice for each photo here, together with the total checked after the loop, rules
        // out both repeats and notices for other IDs.
        EXPECT_EQ(pass.replaced.count(*photo.id), 1u);
        const auto image = PreviewAVIF::decode(bytes);
        ASSERT_TRUE(image);
        EXPECT_LE(std::max(image->width, image->height), 256);
        const fs::path file = scratch / (std::to_string(*photo.id) + ".avif");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // A separate program has to accept the file too, so the bytes are not judged by the
        // application's own decoder alone.
        run("avifdec",
            {QString::fromStdString(file.string()), QString::fromStdString((scratch / "out.png").string())},
            &exitCode);
        EXPECT_EQ(exitCode, 0);
        if (photo.videoTimeSeconds) {
            const auto rgba = image->toRGBA();
            // Each pixel takes four bytes, so in an image 160 wide the middle pixel starts at byte
            // 4 * 80 = 320 of its row.
            const auto* centre = rgba.row(rgba.height / 2) + 4 * (rgba.width / 2);
            // The time is cut to whole seconds and held to the last colour: 1.0 picks index 1,
            // green, and anything from 2.0 up picks blue.
            const auto& expected =
                secondColours[std::min<std::size_t>(std::size_t(*photo.videoTimeSeconds), 2)];
            // The colours have been through lossy video and AVIF encoding, so they are only near
            // the pure values.
            for (int channel = 0; channel < 3; ++channel) EXPECT_NEAR(centre[channel], expected[channel], 40);
        }
    }
    EXPECT_EQ(pass.replaced.size(), before.size());

    // The checkpoint as any reader of the database sees it.
    const auto state =
        run("sqlite3", {QString::fromStdString((applicationDataDirectory() / "previews.sqlite").string()),
                        QString::fromStdString("SELECT state FROM previewUpgradeCheckpoint WHERE "
                                               "policyKey = '" +
                                               key() + "'")});
    // run() appends error output, so a complaint from sqlite3 would make this parse throw.
    const auto json = nlohmann::json::parse(state);
    // The eight fields are the ones read below; a field added to the checkpoint changes this
    // count.
    EXPECT_EQ(json.size(), 8u);
    EXPECT_EQ(json.at("finished"), true);
    EXPECT_EQ(json.at("visited"), pass.status.visited);
    EXPECT_EQ(json.at("upgraded"), pass.status.upgraded);
    EXPECT_EQ(json.at("deferred"), 0);
    EXPECT_EQ(json.at("failed"), 0);
    EXPECT_EQ(json.at("conflicted"), 0);
    EXPECT_EQ(json.at("cursor"), json.at("upperBound"));

    // Nothing left to do: the same answer, nothing written.
    const Pass again = runPass();
    EXPECT_EQ(again.status.phase, PreviewUpgradeStatus::Phase::complete);
    // The finished checkpoint has to end the pass before any output is asked for, not merely
    // before one is written.
    EXPECT_EQ(again.made, 0);
    EXPECT_TRUE(again.replaced.empty());
    EXPECT_EQ(allPreviews(), after);
    // dump() writes compact JSON with sorted keys, so encodeJSON must use the same form for this
    // to match.
    EXPECT_EQ(previews->loadCheckpoint(key())->encodeJSON(), json.dump());
}

// A Blackmagic RAW clip indexed the older way gets AVIF previews of its own
// frames through the installed decoder: the clip's row and each frame row show
// the frame they stand for (the synthetic clip paints frame n's number into
// its ground colour).
TEST_F(PreviewUpgradeEndToEnd, ARAWClipsPreviewsBecomeAVIFOfTheirFrames) {
    const fs::path plugins = applicationDataDirectory() / "plugins";
    fs::create_directories(plugins);
    ::chmod(plugins.c_str(), 0755);
    fs::copy_file(PAXELLON_TEST_BRAW_PLUGIN, plugins / "paxellon-braw-decoder.so");
    // The plugin is copied into place first, since install() is given no path and has to find it.
    // If no decoder is available, the assertion below ends the test before any clip is written.
    RawDecoderPlugin::install();
    ASSERT_TRUE(RawBridgeRegistry::installed()->isSDKAvailable());
    pxbtest::ClipSpec spec;
    spec.width = 640;
    spec.height = 360;
    spec.frameCount = 1450;  // 60.4 s at 24 fps: four frames are taken
    spec.hasAudio = false;
    ASSERT_TRUE(pxbtest::writeClip(root / "A001.braw", spec));

    indexTheOlderWay({"braw"});
    const auto rows = context->db->dbWriter().read([&](Connection& c) {
        return c.fetchRecords<Photo>("SELECT * FROM photo WHERE processingState = 4 ORDER BY id");
    });
    // The clip's own row is one of these four, so the pass below upgrades 4 previews, not 5.
    ASSERT_EQ(rows.size(), 4u);
    const auto before = allPreviews();
    for (const auto& row : rows) ASSERT_FALSE(StoredPreviewPolicy::isAVIF(before.at(*row.id)));

    const Pass pass = runPass();
    EXPECT_EQ(pass.status.upgraded, 4);
    EXPECT_EQ(pass.status.failed, 0);
    const auto after = allPreviews();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.relativePath);
        ASSERT_TRUE(StoredPreviewPolicy::isAVIF(after.at(*row.id)));
        const auto image = PreviewAVIF::decode(after.at(*row.id));
        ASSERT_TRUE(image);
        const auto rgba = image->toRGBA();
        // Below the bars the frame is its flat ground colour.
        const auto* ground = rgba.row(rgba.height * 3 / 4) + 4 * (rgba.width / 2);
        // The time is dereferenced just below, so a row without one must end the test here.
        ASSERT_TRUE(row.videoTimeSeconds);
        // Time becomes a frame number at 24 frames a second: 10.0 s is frame 240. Rounding matters
        // because a time such as 7/24 s has no exact binary value and could come out just under 7,
        // which a plain cast would turn into 6.
        EXPECT_EQ(pxbtest::frameFromColour(ground[0], ground[1], ground[2]),
                  static_cast<std::uint64_t>(std::llround(*row.videoTimeSeconds * 24)));
    }
}

// Originals that cannot be decoded never stop the pass: each is counted failed
// and keeps its preview.
TEST_F(PreviewUpgradeEndToEnd, BadOriginalsAreCountedFailedAndKeepTheirPreviews) {
    // The same fixture is used whole here and cut to a third below, so the cut alone accounts for
    // their different results.
    fs::copy_file(testing::fixturePath("Indexing/camera/DSCN0010.jpg"), root / "good.jpg");
    {
        std::ifstream in(testing::fixturePath("Indexing/camera/DSCN0010.jpg"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(root / "truncated.jpg", std::ios::binary) << bytes.substr(0, bytes.size() / 3);
    }
    // Opening the stream is enough to create a file of zero bytes.
    std::ofstream(root / "empty.jpg");
    {
        // A PNG header claiming 100,000 × 100,000 pixels, with nothing behind it.
        const unsigned char png[] = {0x89, 'P',  'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0,    0,    0,
                                     13,   'I',  'H', 'D', 'R',  0,    1,    0x86, 0xA0, 0,    1,
                                     0x86, 0xA0, 8,   2,   0,    0,    0,    0x3B, 0x6E, 0x0D, 0x5E};
        std::ofstream(root / "huge.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png), sizeof png);
    }
    // The good file comes last, after the three bad ones, and the checks at the end rely on that:
    // indexes 0 to 2 must keep their previews and index 3 must be upgraded.
    const std::vector<std::string> names = {"truncated.jpg", "empty.jpg", "huge.png", "good.jpg"};
    std::vector<PreviewRecord> legacyPreviews;
    // The rows are inserted by hand as complete, so even files that cannot be decoded have a row
    // and an older preview for the pass to take up.
    for (const auto& name : names) {
        struct stat status {};
        // The row records the size and time the file really has on disk, so it describes the
        // original as it stands.
        ASSERT_EQ(::stat((root / name).c_str(), &status), 0);
        Photo photo;
        photo.archiveId = *archive.id;
        photo.relativePath = photo.fileName = name;
        // Drops the dot, so ".jpg" becomes "jpg". A name without an extension would make substr
        // throw.
        photo.fileExtension = fs::path(name).extension().string().substr(1);
        photo.fileSize = status.st_size;
        // Seconds and nanoseconds are joined as whole milliseconds, with the rest cut off: 5 s and
        // 250,900,000 ns give 5,250.
        photo.fileModifiedAt = Date(std::chrono::milliseconds(std::int64_t(status.st_mtim.tv_sec) * 1000 +
                                                              status.st_mtim.tv_nsec / 1'000'000));
        photo.processingState = ProcessingState::complete;
        photo.createdAt = photo.updatedAt = now();
        const auto id = context->db->insertPhotos({photo}).front();
        // Not a real image, only bytes that start as a JPEG does. The filling comes from the row's
        // ID, so the four previews differ and a mix-up between rows would show.
        Blob jpeg(300, std::uint8_t(id));
        jpeg[0] = 0xFF;
        jpeg[1] = 0xD8;
        legacyPreviews.push_back({id, *archive.id, jpeg});
    }
    previews->savePreviews(legacyPreviews);

    const Pass pass = runPass();
    // The pass reaches its end, but with originals still deferred it reports waiting, not
    // complete.
    EXPECT_EQ(pass.status.phase, PreviewUpgradeStatus::Phase::waitingForSources);
    EXPECT_EQ(pass.status.visited, 4);
    EXPECT_EQ(pass.status.upgraded, 1);
    EXPECT_EQ(pass.status.failed, 3);
    // The same three photos are counted both as failed and as deferred, so the counts are not
    // meant to add up: 1 + 3 makes the 4 visited, and deferred comes on top.
    EXPECT_EQ(pass.status.deferred, 3);
    const auto after = allPreviews();
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(after.at(legacyPreviews[i].photoId), legacyPreviews[i].bytes) << names[i];
    EXPECT_TRUE(StoredPreviewPolicy::isAVIF(after.at(legacyPreviews[3].photoId)));
}

}  // namespace
}  // namespace pax
