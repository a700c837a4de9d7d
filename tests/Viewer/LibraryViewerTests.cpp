// The viewer over a real library: files indexed into the store by the indexer,
// the viewer model on LibraryViewerServices, and what it shows checked against
// exiftool, ffprobe, the files on disk and a stand-in file manager on a
// private session bus.

#include "Database/DatabasePool.h"
#include "Database/Sqlite.h"
#include "Database/TranscriptWord.h"
#include "FullDiskLibrary.h"
#include "IndexingTestSupport.h"
#include "ProMedia/PlaybackProxyCache.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/PanelPresenter.h"
#include "Store/ViewerNavigation.h"
#include "StoreTestSupport.h"
#include "Viewer/LibraryViewerServices.h"
#include "Viewer/PhotoViewerModel.h"
#include "support/Eventually.h"
#include "support/FakeFileManager.h"

#include <QProcess>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace pax {
namespace {

using testing::eventually;
using testing::makeArchive;
using testing::makePhoto;
using testing::runToEnd;
using testing::StoreHarness;

QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(120'000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString exiftool(const std::filesystem::path& file, const QString& tag, bool numeric = true) {
    QStringList arguments{QStringLiteral("-s3")};
    if (numeric) arguments << QStringLiteral("-n");
    arguments << QStringLiteral("-") + tag << QString::fromStdString(file.string());
    return run(QStringLiteral("exiftool"), arguments);
}

// The size a viewer shows: exiftool's stored size, turned upright for the
// orientations that swap the sides.
QSize uprightSize(const std::filesystem::path& file) {
    const int width = exiftool(file, QStringLiteral("ImageWidth")).toInt();
    const int height = exiftool(file, QStringLiteral("ImageHeight")).toInt();
    const int orientation = exiftool(file, QStringLiteral("Orientation")).toInt();
    return orientation >= 5 && orientation <= 8 ? QSize(height, width) : QSize(width, height);
}

void makeClip(const std::filesystem::path& file) {
    const std::string command =
        "ffmpeg -y -loglevel error -f lavfi -i testsrc=s=160x90:r=25:d=6 -c:v libx264 "
        "-pix_fmt yuv420p -g 25 \"" +
        file.string() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

class SaveTo final : public PanelPresenter {
public:
    explicit SaveTo(std::string target) : target_(std::move(target)) {}
    QCoro::Task<std::optional<std::string>> chooseFolder(FolderRequest) override {
        co_return std::optional<std::string>();
    }
    QCoro::Task<std::optional<std::string>> chooseSaveTarget(SaveRequest) override {
        const std::string target = target_;
        co_return target;
    }
    QCoro::Task<std::vector<std::string>> chooseFilesToOpen(OpenFilesRequest) override {
        co_return std::vector<std::string>{};
    }

private:
    std::string target_;
};

class LibraryViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        pax::testing::waitForUpkeepAfterOpen(store());
        ASSERT_NE(store().previewStore(), nullptr);
        root = testing::makeScratchFolder("paxellon-viewer-library-");
        std::filesystem::create_directories(root / "Trip");

        // A JPEG whose exposure exiftool wrote.
        testing::writeBytes(root / "Trip/a-exposure.jpg", testing::makeJPEG(1200, 800));
        run(QStringLiteral("exiftool"),
            {"-overwrite_original", "-Make=FUJIFILM", "-Model=X100V", "-FNumber=5.6", "-ExposureTime=1/250",
             "-ISO=1600", "-FocalLength=23",
             QString::fromStdString((root / "Trip/a-exposure.jpg").string())});
        // Portrait pixels turned upright by orientation 6.
        std::filesystem::copy_file(testing::fixturePath("Indexing/camera/landscape_6.jpg"),
                                   root / "Trip/b-upright.jpg");
        // A camera RAW file showing its embedded JPEG.
        testing::writeBytes(
            root / "Trip/c-raw.NEF",
            testing::makeRawLikeTiff(testing::makeJPEG(1600, 1067, 92), 6000, 4000, "NIKON CORPORATION",
                                     "NIKON D850", "2021:07:04 18:30:05"));
        makeClip(root / "Trip/d-clip.mp4");

        auto archive = makeArchive("Holiday Drive");
        archive.lastResolvedPath = root.string();
        archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
        archive = store().db()->insertArchive(archive);
        archiveID = *archive.id;
        store().settings().setIndexVideo(true);
        testing::indexArchive(store(), archive);
        runToEnd(store().reloadArchives());
        store().setPlaybackReachableArchiveIDs({archiveID});
        store().setVerifiedAccessBookmarks(
            {{archiveID, std::string(archive.rootBookmark->begin(), archive.rootBookmark->end())}});
        for (const Photo& photo : storedPhotos())
            if (!photo.sourceRelativePath) byName[photo.fileName] = photo;
        ASSERT_EQ(byName.size(), 4u);
    }
    void TearDown() override {
        viewer.reset();
        store().setPanelPresenter(nullptr);
        std::filesystem::remove_all(root);
    }

    std::vector<Photo> storedPhotos() {
        return store().db()->dbWriter().read([](Connection& connection) {
            Statement rows = connection.prepare("SELECT " + Photo::columnList() + " FROM photo ORDER BY id");
            std::vector<Photo> photos;
            while (rows.step()) photos.push_back(Photo::decode(rows));
            return photos;
        });
    }

    // The viewer opened on `start` of the list, with only that photo at hand:
    // the others arrive through a block loader reading the store.
    PhotoViewerModel& open(const std::vector<std::string>& names, std::size_t start) {
        std::vector<std::int64_t> ids;
        for (const auto& name : names) ids.push_back(*byName.at(name).id);
        auto fetch = [this, ids](std::int64_t from,
                                 std::int64_t to) -> QCoro::Task<std::vector<std::optional<Photo>>> {
            std::vector<std::int64_t> wanted(ids.begin() + from, ids.begin() + to);
            ++blockReads;
            const auto found = co_await store().photos(wanted);
            std::vector<std::optional<Photo>> block;
            for (const auto id : wanted) {
                const auto hit =
                    std::find_if(found.begin(), found.end(), [&](const Photo& p) { return p.id == id; });
                block.push_back(hit == found.end() ? std::nullopt : std::optional<Photo>(*hit));
            }
            co_return block;
        };
        ViewerOpening opening;
        opening.navigation = ViewerNavigation::make(std::int64_t(ids.size()), std::int64_t(start),
                                                    byName.at(names[start]), {}, fetch);
        ViewerPlayerFactories players;
        players.video = [this](const std::string& url, std::function<void(double)>) {
            playerURLs.push_back(url);
            return std::unique_ptr<ViewerVideoPlayer>();
        };
        viewer = std::make_unique<PhotoViewerModel>(std::make_shared<LibraryViewerServices>(store()),
                                                    std::move(opening), std::move(players));
        return *viewer;
    }

    bool showsFullImageOf(const std::string& name) {
        return eventually(
            [&] { return viewer->hasFullImage() && viewer->fileName() == QString::fromStdString(name); });
    }

    QStringList section(const QString& title) const {
        for (const auto& entry : viewer->infoSections()) {
            const auto map = entry.toMap();
            if (map.value("title").toString() == title) return map.value("lines").toStringList();
        }
        return {};
    }

    LibraryStore& store() { return *harness.store; }

    // The session bus the store's file-manager calls reach: a private one, set
    // before anything in the process connects to the bus.
    struct SessionBus {
        SessionBus() { qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8()); }
        testing::PrivateSessionBus bus;
    } session;
    StoreHarness harness;
    std::filesystem::path root;
    std::int64_t archiveID = 0;
    std::map<std::string, Photo> byName;
    std::unique_ptr<PhotoViewerModel> viewer;
    std::vector<std::string> playerURLs;
    int blockReads = 0;
};

// Each original on screen at the size exiftool reports for it, upright; a RAW
// file at the size of the JPEG exiftool extracts from it.
TEST_F(LibraryViewerTest, StillsShowTheirFullImageAtTheirUprightSize) {
    QImage embedded;
    for (const char* tag : {"-PreviewImage", "-JpgFromRaw", "-OtherImage"}) {
        QProcess extract;
        extract.start("exiftool", {"-b", tag, QString::fromStdString((root / "Trip/c-raw.NEF").string())});
        ASSERT_TRUE(extract.waitForFinished(60'000));
        embedded = QImage::fromData(extract.readAllStandardOutput(), "JPEG");
        if (!embedded.isNull()) break;
    }
    ASSERT_FALSE(embedded.isNull());
    struct Case {
        std::string name;
        QSize expected;
    };
    const std::vector<Case> cases{{"a-exposure.jpg", uprightSize(root / "Trip/a-exposure.jpg")},
                                  {"b-upright.jpg", uprightSize(root / "Trip/b-upright.jpg")},
                                  {"c-raw.NEF", embedded.size()}};
    ASSERT_GT(cases[1].expected.width(), cases[1].expected.height());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& model = open({c.name}, 0);
        ASSERT_TRUE(showsFullImageOf(c.name));
        EXPECT_EQ(model.image().size(), c.expected);
        EXPECT_EQ(model.mediaMode(), "image");
        EXPECT_TRUE(model.statusCaption().isEmpty());
        EXPECT_TRUE(model.failureBarReason().isEmpty());
    }
}

// Stepping loads the next block from the store; the full image, the file name,
// the position and the information follow the photo stepped to.
TEST_F(LibraryViewerTest, SteppingThroughTheLibraryShowsEachPhotosOwnImageAndInformation) {
    auto& model = open({"b-upright.jpg", "a-exposure.jpg", "c-raw.NEF"}, 0);
    ASSERT_TRUE(showsFullImageOf("b-upright.jpg"));
    EXPECT_EQ(model.positionText(), "1 of 3");
    EXPECT_FALSE(model.canMoveBack());
    ASSERT_TRUE(runToEnd(model.step(1)));
    EXPECT_EQ(blockReads, 1);
    EXPECT_EQ(model.positionText(), "2 of 3");
    ASSERT_TRUE(showsFullImageOf("a-exposure.jpg"));
    EXPECT_EQ(model.image().size(), uprightSize(root / "Trip/a-exposure.jpg"));
    EXPECT_EQ(section("Camera").value(0), "FUJIFILM X100V");
    ASSERT_TRUE(runToEnd(model.step(1)));
    EXPECT_FALSE(model.canMoveForward());
    EXPECT_FALSE(runToEnd(model.step(1)));
    ASSERT_TRUE(showsFullImageOf("c-raw.NEF"));
    EXPECT_EQ(section("Camera").value(0), "NIKON CORPORATION NIKON D850");
    ASSERT_TRUE(runToEnd(model.step(-1)));
    ASSERT_TRUE(showsFullImageOf("a-exposure.jpg"));
    EXPECT_EQ(blockReads, 1);  // the block read once serves the way back
}

// The exposure lines say what exiftool reads from the file, the file line its
// pixel size, and the source line the archive and folder.
TEST_F(LibraryViewerTest, ExposureLinesMatchWhatExiftoolWroteIntoTheFile) {
    const auto file = root / "Trip/a-exposure.jpg";
    auto& model = open({"a-exposure.jpg"}, 0);
    ASSERT_TRUE(showsFullImageOf("a-exposure.jpg"));
    const QStringList exposure = section("Exposure");
    ASSERT_EQ(exposure.size(), 4) << exposure.join(" | ").toStdString();
    EXPECT_EQ(exposure[0], QString::asprintf("f/%.1f", exiftool(file, "FNumber").toDouble()));
    EXPECT_EQ(exposure[1], exiftool(file, "ExposureTime", false) + "s");
    EXPECT_EQ(exposure[2], "ISO " + exiftool(file, "ISO"));
    EXPECT_EQ(exposure[3], QString::number(qRound(exiftool(file, "FocalLength").toDouble())) + " mm");
    EXPECT_EQ(section("File").value(0),
              QStringLiteral("%1 × %2").arg(exiftool(file, "ImageWidth")).arg(exiftool(file, "ImageHeight")));
    EXPECT_EQ(section("Source"), (QStringList{"Holiday Drive", "Trip"}));
    EXPECT_EQ(model.loadFailedSymbol(), "externaldrive.trianglebadge.exclamationmark");
}

// A clip on a local drive plays from its original; an MTS from the playback
// copy the store builds, which ffprobe reads as H.264 of the clip's length.
TEST_F(LibraryViewerTest, VideosHandThePlayerTheOriginalOrAPlayableCopy) {
    auto& model = open({"d-clip.mp4"}, 0);
    EXPECT_TRUE(model.isVideo());
    model.startVideoPlayback();
    ASSERT_TRUE(eventually([&] { return !playerURLs.empty(); }));
    EXPECT_EQ(std::filesystem::path(playerURLs.front()), root / "Trip/d-clip.mp4");

    // The same clip as an MTS of its own.
    std::filesystem::copy_file(root / "Trip/d-clip.mp4", root / "Trip/e-clip.mts");
    auto mts = makePhoto(archiveID, "Trip/e-clip.mts");
    mts.videoTimeSeconds = 0;
    mts.id = store().db()->insertPhotos({mts}).front();
    byName["e-clip.mts"] = mts;
    store().playbackProxyCacheForTesting =
        ProfessionalPlaybackProxyCache::create(testing::makeScratchFolder("paxellon-viewer-copies-"), {});
    playerURLs.clear();
    auto& converted = open({"e-clip.mts"}, 0);
    converted.startVideoPlayback();
    ASSERT_TRUE(eventually([&] { return !playerURLs.empty(); }, std::chrono::seconds(120)));
    const QString copy = QString::fromStdString(playerURLs.front());
    EXPECT_NE(std::filesystem::path(playerURLs.front()), root / "Trip/e-clip.mts");
    EXPECT_EQ(run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name",
                              "-of", "csv=p=0", copy}),
              "h264");
    const double original =
        run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                        QString::fromStdString((root / "Trip/d-clip.mp4").string())})
            .toDouble();
    const double copied =
        run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", copy})
            .toDouble();
    EXPECT_NEAR(copied, original, 0.1);
}

// "Show in File Manager" reaches the desktop's file manager over D-Bus with
// the original's URI.
TEST_F(LibraryViewerTest, ShowInFileManagerReachesTheFileManagerWithTheOriginal) {
    auto& bus = session.bus;
    QSignalSpy called(&bus.fileManager(), &testing::FakeFileManagerObject::showItemsCalled);
    auto& model = open({"b-upright.jpg"}, 0);
    model.showInFileManager();
    ASSERT_TRUE(called.wait(20'000));
    ASSERT_EQ(bus.fileManager().calls.size(), 1u);
    EXPECT_EQ(bus.fileManager().calls[0].uris,
              QStringList{QUrl::fromLocalFile(QString::fromStdString((root / "Trip/b-upright.jpg").string()))
                              .toString(QUrl::FullyEncoded)});
}

// Originals spoilt after indexing: the thumbnail stays with the failure bar,
// an undecodable file of no thumbnail shows the failed state, a file that
// opens but does not decode is called damaged, a vanished one unreadable, and
// a download of a vanished original raises the viewer's notice. Nothing crashes.
TEST_F(LibraryViewerTest, BrokenAndVanishedOriginalsShowTheReasonNotACrash) {
    const QString unreadable =
        QStringLiteral("Couldn't read the original. Check file access or try relinking its archive.");
    const QString damaged = QStringLiteral("The original couldn't be decoded. The file may be damaged.");
    // Cut to half its length.
    const auto cut = root / "Trip/a-exposure.jpg";
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
    // Gone from its folder.
    std::filesystem::remove(root / "Trip/c-raw.NEF");
    // Width and height 0 in the frame header, not indexed (no thumbnail).
    auto zero = testing::makeJPEG(64, 48);
    for (std::size_t i = 0; i + 9 < zero.size(); ++i)
        if (zero[i] == 0xFF && (zero[i + 1] == 0xC0 || zero[i + 1] == 0xC2)) {
            std::fill(zero.begin() + std::ptrdiff_t(i + 5), zero.begin() + std::ptrdiff_t(i + 9), 0);
            break;
        }
    testing::writeBytes(root / "Trip/f-zero.jpg", zero);
    ASSERT_EQ(exiftool(root / "Trip/f-zero.jpg", "ImageWidth"), "0");
    auto zeroPhoto = makePhoto(archiveID, "Trip/f-zero.jpg");
    zeroPhoto.id = store().db()->insertPhotos({zeroPhoto}).front();
    byName["f-zero.jpg"] = zeroPhoto;

    for (const auto& [name, reason] :
         {std::pair<std::string, QString>{"a-exposure.jpg", damaged}, {"c-raw.NEF", unreadable}}) {
        SCOPED_TRACE(name);
        auto& model = open({name}, 0);
        ASSERT_TRUE(eventually([&] { return model.fullLoadFailed(); }));
        EXPECT_TRUE(model.hasTinyImage());
        EXPECT_EQ(model.mediaMode(), "image");
        EXPECT_EQ(model.failureBarReason(), reason);
    }
    auto& model = open({"f-zero.jpg"}, 0);
    ASSERT_TRUE(eventually([&] { return model.fullLoadFailed(); }));
    EXPECT_EQ(model.mediaMode(), "failed");
    EXPECT_EQ(model.loadFailedReason(), damaged);
    EXPECT_TRUE(model.image().isNull());

    // A download of the vanished original: the viewer's own alert says why.
    SaveTo saveTo((root / "copy.NEF").string());
    store().setPanelPresenter(&saveTo);
    auto& vanished = open({"c-raw.NEF"}, 0);
    vanished.viewerDidAppear();
    EXPECT_FALSE(vanished.showsNotice());
    vanished.download();
    ASSERT_TRUE(eventually([&] { return vanished.showsNotice(); }));
    EXPECT_EQ(vanished.noticeMessage(), "Holiday Drive isn't reachable right now.");
    EXPECT_FALSE(std::filesystem::exists(root / "copy.NEF"));
    vanished.dismissNotice();
    EXPECT_FALSE(vanished.showsNotice());
    vanished.viewerDidDisappear();
}

// Two stills made one burst: the key chosen in the viewer is written through
// the store, which moves the library revision on; a write the library refuses
// leaves the store's notice and the viewer puts the former key back.
TEST_F(LibraryViewerTest, TheKeyPhotoChosenInTheViewerIsTheStoresWrite) {
    const auto a = *byName.at("a-exposure.jpg").id;
    const auto b = *byName.at("b-upright.jpg").id;
    const auto stackID = store().db()->dbWriter().write([&](Connection& connection) {
        connection.execute(
            "INSERT INTO stack (archiveId, photoCount, createdAt) VALUES (?, 2, "
            "'2024-01-01 00:00:00.000')",
            archiveID);
        const auto id = connection.lastInsertRowId();
        connection.execute("UPDATE photo SET stackId = ?, stackOrder = (id = ?) WHERE id IN (?, ?)", id, b, a,
                           b);
        AppDatabase::setStackRepresentative(connection, a);
        return id;
    });
    for (const Photo& photo : storedPhotos())
        if (photo.stackId == stackID) byName[photo.fileName] = photo;
    const auto keys = [&] {
        return store().db()->dbWriter().read([&](Connection& connection) {
            return connection.fetchColumn<std::int64_t>(
                "SELECT id FROM photo WHERE stackId = ? AND isRepresentative = 1", stackID);
        });
    };

    auto& model = open({"a-exposure.jpg", "b-upright.jpg"}, 1);
    ASSERT_TRUE(eventually([&] { return model.stackFrameList().size() == 2 && model.showsSetKeyPhoto(); }));
    const auto revision = store().libraryRevision();
    model.setKeyPhoto();
    EXPECT_FALSE(model.showsSetKeyPhoto());
    ASSERT_TRUE(eventually([&] { return store().libraryRevision() == revision + 1; }));
    EXPECT_EQ(keys(), std::vector<std::int64_t>{b});
    EXPECT_FALSE(model.showsSetKeyPhoto());

    store().db()->dbWriter().write([](Connection& connection) {
        connection.execute(
            "CREATE TRIGGER refuse_key BEFORE UPDATE OF representativePhotoId ON stack "
            "BEGIN SELECT RAISE(ABORT, 'read-only'); END");
    });
    ASSERT_TRUE(runToEnd(model.step(-1)));
    ASSERT_TRUE(eventually([&] { return model.fileName() == "a-exposure.jpg" && model.showsSetKeyPhoto(); }));
    model.setKeyPhoto();
    EXPECT_FALSE(model.showsSetKeyPhoto());
    ASSERT_TRUE(eventually([&] {
        return model.noticeMessage() ==
               "Couldn't set the key photo. Check the library's storage and try again.";
    }));
    EXPECT_TRUE(eventually([&] { return model.showsSetKeyPhoto(); }));
    EXPECT_EQ(store().libraryRevision(), revision + 1);
    EXPECT_EQ(keys(), std::vector<std::int64_t>{b});
}

// The tags and a video's transcript the viewer shows are the library's.
TEST_F(LibraryViewerTest, TagsAndTranscriptShowWhatTheLibraryHolds) {
    const auto a = *byName.at("a-exposure.jpg").id;
    const auto clip = *byName.at("d-clip.mp4").id;
    store().db()->dbWriter().write([&](Connection& connection) {
        AppDatabase::replaceTags(
            connection, {{a, archiveID, {{"harbour", 0.4f}, {"boat", 0.8f}, {"fog", 0.05f}}}}, now());
    });
    store().db()->saveTranscripts({{clip, "the boats come in", std::string("en"),
                                    encodeTranscriptWords({{"the", 0.1, 0.3}, {"boats", 0.3, 0.8}})}});

    auto& model = open({"a-exposure.jpg", "d-clip.mp4"}, 0);
    ASSERT_TRUE(eventually([&] { return model.tags() == QStringList{"boat", "harbour"}; }));
    ASSERT_TRUE(runToEnd(model.step(1)));
    ASSERT_TRUE(eventually(
        [&] { return model.transcriptObject()->property("plainText").toString() == "the boats come in"; }));
    // The clip's tags are read apart from its transcript and may come after it.
    EXPECT_TRUE(eventually([&] { return model.tags().isEmpty(); })) << model.tags().join(", ").toStdString();
}

// The viewer over a library whose disk the test fills: photos A (in Trip)
// and B (not), opened from Trip.
struct ViewerOnAFullDisk : ::testing::Test {
    testing::LibraryVolume volume;  // first: the store opens there
    StoreHarness harness;
    LibraryStore& store = *harness.store;
    std::vector<Photo> photos;
    std::int64_t trip = 0;
    std::unique_ptr<PhotoViewerModel> viewer;

    void SetUp() override {
        runToEnd(store.open());
        testing::waitForUpkeepAfterOpen(store);
        ASSERT_NE(store.db(), nullptr);
        const auto archive = *store.db()->insertArchive(makeArchive("Card")).id;
        const auto ids = store.db()->insertPhotos({makePhoto(archive, "A.jpg"), makePhoto(archive, "B.jpg")});
        photos = runToEnd(store.photos(ids));
        ASSERT_EQ(photos.size(), 2u);
        trip = *runToEnd(store.createCollection(QStringLiteral("Trip")));
        runToEnd(store.addPhotosToCollection({ids[0]}, trip));
        ViewerOpening opening;
        opening.navigation = ViewerNavigation::make(
            2, 0, photos[0], {{0, photos[0]}, {1, photos[1]}},
            [](std::int64_t from, std::int64_t to) -> QCoro::Task<std::vector<std::optional<Photo>>> {
                co_return std::vector<std::optional<Photo>>(std::size_t(to - from));
            });
        opening.collection = ViewerCollection{trip, QStringLiteral("Trip"), 1};
        viewer = std::make_unique<PhotoViewerModel>(std::make_shared<LibraryViewerServices>(store),
                                                    std::move(opening), ViewerPlayerFactories{});
        ASSERT_TRUE(eventually([&] { return viewer->membership() == std::set<std::int64_t>{trip}; }));
    }
    void TearDown() override { viewer.reset(); }

    IDList members() { return runToEnd(store.photoIDsInCollection(trip)); }
    bool markedInTrip() const {
        const auto rows = viewer->collectionRows();
        return rows.size() == 1 && rows.front().toMap().value(QStringLiteral("isMember")).toBool();
    }
    // The notice a refused change leaves, once its marks are read again; then dismissed.
    ::testing::AssertionResult toldTheDiskIsFull() {
        QString toasted;
        const bool told = eventually([&] {
            if (!viewer->toast().isEmpty()) toasted = viewer->toast();
            return viewer->noticeMessage() == volume.fullDiskText();
        });
        if (!told)
            return ::testing::AssertionFailure()
                   << "the notice says \"" << viewer->noticeMessage().toStdString() << "\", the toast said \""
                   << toasted.toStdString() << "\"";
        runToEnd(store.idle());
        viewer->dismissNotice();
        return ::testing::AssertionSuccess();
    }
};

// Faults caught: on a full disk the viewer's collection toggle and its Remove
// from Trip said "Removed from Trip" or "Added to Trip" while nothing was
// written, and the reason reached only the log.
TEST_F(ViewerOnAFullDisk, ARefusedToggleOrRemovalSaysTheDiskIsFullAndShowsWhatIsStored) {
    volume.fillUnder(store);

    // A, in Trip: the picker's row and the More menu's Remove from Trip.
    viewer->pickCollection(trip);
    EXPECT_TRUE(toldTheDiskIsFull());
    EXPECT_EQ(viewer->toast(), QString());
    EXPECT_TRUE(markedInTrip());
    EXPECT_EQ(viewer->collectSymbol(), QStringLiteral("rectangle.stack.fill.badge.plus"));
    viewer->removeFromCurrentCollection();
    EXPECT_TRUE(toldTheDiskIsFull());
    EXPECT_EQ(viewer->toast(), QString());
    EXPECT_TRUE(markedInTrip());

    // B, not in it: the row does not turn marked.
    ASSERT_TRUE(runToEnd(viewer->step(1)));
    ASSERT_TRUE(eventually([&] { return viewer->fileName() == QStringLiteral("B.jpg") && !markedInTrip(); }));
    viewer->pickCollection(trip);
    EXPECT_TRUE(toldTheDiskIsFull());
    EXPECT_EQ(viewer->toast(), QString());
    EXPECT_FALSE(markedInTrip());
    EXPECT_EQ(viewer->collectSymbol(), QStringLiteral("rectangle.stack.badge.plus"));
    EXPECT_EQ(members(), IDList{*photos[0].id});

    // Room again: the same click adds B and says so.
    volume.release();
    viewer->pickCollection(trip);
    ASSERT_TRUE(eventually([&] { return viewer->toast() == QStringLiteral("Added to Trip"); }));
    EXPECT_TRUE(markedInTrip());
    EXPECT_EQ(viewer->noticeMessage(), QString());
    EXPECT_EQ(members().size(), 2u);
    EXPECT_TRUE(volume.databasesWhole());
}

}  // namespace
}  // namespace pax
