/*
 * Exercises the photo viewer's model against fake services, a clock moved by hand and fake
 * players, and then the QML views bound to that same model. Tests build a Fixture from a list of
 * photos, fill in what the fake services will answer, and call open(), which makes the model and
 * lets its first loads run. From there they alternate an action or a clock.advance() with
 * settle(), because results come back through the Qt event loop. An id put in services->held keeps
 * its work pending until release(), so that a test can look at the state in between. Calls on the
 * players are gathered in playerLog, and lastPlayer lets a test act as the player itself.
 */
#include "FakeViewerServices.h"
#include "Store/ViewerNavigation.h"
#include "Viewer/PhotoCanvas.h"
#include "Viewer/PhotoViewerModel.h"
#include "Viewer/TranscriptModel.h"
#include "support/PlainTextChecks.h"
#include "support/TestSupport.h"
#include "support/ViewHarness.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointingDevice>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

namespace pax {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeViewerServices;
using testing::runToEnd;

// The name and path follow from the id: still(1) is IMG_1.jpg at Trip/IMG_1.jpg. The path is built
// once here, so a test that changes fileName afterwards leaves relativePath as it was.
Photo still(std::int64_t id, std::int64_t archive = 1) {
    Photo photo;
    photo.id = id;
    photo.archiveId = archive;
    photo.fileName = "IMG_" + std::to_string(id) + ".jpg";
    photo.fileExtension = "jpg";
    photo.relativePath = "Trip/" + photo.fileName;
    return photo;
}

// Starts from still(), so a clip also lies in archive 1 and keeps the relativePath built there;
// just the name, the extension and the time are replaced. The time of 0 is the clip's start, and
// tests on frames put later times such as 2.5 in its place.
Photo video(std::int64_t id, const std::string& extension = "mp4") {
    Photo photo = still(id);
    photo.fileName = "CLIP_" + std::to_string(id) + "." + extension;
    photo.fileExtension = extension;
    photo.videoTimeSeconds = 0;
    return photo;
}

// A new QImage has undefined pixels, hence the fill. Tests tell a thumbnail from a full image by
// size alone, so the two need different widths.
QImage imageOf(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::gray);
    return image;
}

// Handling one event can post another, so a single pass may stop short of the final state. The
// count is fixed, which lets it return even if the queue stays busy. It does not move the
// FakeClock: anything that waits on a pause also needs clock.advance() first.
void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Holds everything the model depends on. The player factories capture this, so a Fixture must stay
// where it was built once open() has run.
struct Fixture {
    // The list must not be empty and start must be a valid index into it, since photos[start] is
    // read unchecked.
    explicit Fixture(std::vector<Photo> photos, std::int64_t start = 0) {
        std::map<std::int64_t, Photo> cached;
        // Keyed by position in the list, not by photo id: for {still(1), still(10)} the keys are 0
        // and 1.
        for (std::size_t i = 0; i < photos.size(); ++i) cached.emplace(std::int64_t(i), photos[i]);
        navigation = ViewerNavigation::make(std::int64_t(photos.size()), start, photos[std::size_t(start)],
                                            cached, {});
        services = std::make_shared<FakeViewerServices>();
    }
    // Returns with the first loads done but no fake time passed, so the pause before the full
    // image is still running. The reference is good for as long as the Fixture keeps this model.
    PhotoViewerModel& open(ViewerOpening extra = {}) {
        // Replaces whatever navigation the caller put in; the other fields of the opening, such as
        // onClose or collection, pass through.
        extra.navigation = navigation;
        ViewerPlayerFactories players;
        players.video = [this](const std::string& url,
                               std::function<void(double)>) -> std::unique_ptr<ViewerVideoPlayer> {
            // Read on each call, so a test can fail one start and let the next succeed by changing
            // noPlayer in between.
            if (noPlayer) return nullptr;
            auto made = std::make_unique<testing::FakeVideoPlayer>(url, &playerLog);
            // The model takes ownership of the player, so this is a plain observer. It is not
            // reset when the player goes away.
            lastPlayer = made.get();
            return made;
        };
        // Writes to the same log as the video player, so an empty playerLog means that neither
        // kind was asked to do anything.
        players.braw = [this](const std::string&, std::function<void(double)>) {
            return std::make_unique<testing::FakeBRAWPlayer>(&playerLog);
        };
        // The model waits on the fake clock's sleeper, which is what makes its pauses end on
        // advance() and not in real time.
        model = std::make_unique<PhotoViewerModel>(services, std::move(extra), std::move(players),
                                                   clock.sleeper());
        settle();
        return *model;
    }
    std::shared_ptr<ViewerNavigation> navigation;
    std::shared_ptr<FakeViewerServices> services;
    FakeClock clock;
    std::vector<std::string> playerLog;
    // The platform makes no player (none can start here).
    bool noPlayer = false;
    testing::FakeVideoPlayer* lastPlayer = nullptr;
    // Declared last and so destroyed first, while the clock and the log that it and its players
    // use still exist.
    std::unique_ptr<PhotoViewerModel> model;
};

// A slow read for the photo left behind must not overwrite the data of the
// photo stepped to.
TEST(PhotoViewerModelTests, StepFromSlowPhotoToFastKeepsTheSecondsData) {
    Fixture f({still(1), still(2)});
    // Set before open(), so photo 1's reads are still pending when the step to photo 2 happens.
    f.services->held = {1};
    f.services->tagsByPhoto = {{1, {"beach"}}, {2, {"mountain"}}};
    f.services->memberships = {{1, {7}}, {2, {}}};
    f.services->transcripts = {{1, {"first", {{"first", 0, 1}}}}, {2, {"second", {{"second", 0, 1}}}}};
    auto& model = f.open();
    // step() is asynchronous; runToEnd() drives it to completion and gives its result, true when
    // the viewer moved.
    ASSERT_TRUE(runToEnd(model.step(1)));
    settle();
    EXPECT_EQ(model.tags(), QStringList{"mountain"});
    // Photo 1's answers (tag "beach", collection 7, transcript "first") arrive only now, after
    // photo 2's. A model that applied results without checking which photo they belong to would
    // fail the checks below.
    f.services->release(1);
    settle();
    EXPECT_EQ(model.displayedPhoto().id, 2);
    EXPECT_EQ(model.tags(), QStringList{"mountain"});
    EXPECT_TRUE(model.membership().empty());
    EXPECT_EQ(model.transcript().plainText(), "second");
    // The symbol for a photo in no collection; a member photo gets the one with "fill" in it.
    EXPECT_EQ(model.collectSymbol(), "rectangle.stack.badge.plus");
}

TEST(PhotoViewerModelTests, FullImageComesAfterThePauseAndSkippedPhotosNeverDecode) {
    Fixture f({still(1), still(2), still(3)});
    f.services->thumbnails = {{1, imageOf(8, 6)}, {2, imageOf(8, 6)}, {3, imageOf(8, 6)}};
    // Photo 2 has no full image here, but that is not what the test relies on: the list of
    // requests at the end shows whether it was asked for.
    f.services->fullImages = {{1, imageOf(80, 60)}, {3, imageOf(80, 60)}};
    auto& model = f.open();
    EXPECT_EQ(model.mediaMode(), "image");
    EXPECT_FALSE(model.hasFullImage());
    f.clock.advance(180ms);
    settle();
    EXPECT_TRUE(model.hasFullImage());
    // Two steps within the pause: the middle photo's full image is never asked for.
    runToEnd(model.step(1));
    // 100 ms is short of the 180 ms pause, so the step that follows drops photo 2's wait and
    // starts a new one for photo 3. Had the old wait survived, it would have ended within the 280
    // ms in total and id 2 would show among the requests.
    f.clock.advance(100ms);
    settle();
    runToEnd(model.step(1));
    f.clock.advance(180ms);
    settle();
    EXPECT_EQ(f.services->fullImageRequests, (std::vector<std::int64_t>{1, 3}));
    // 80 is the full image's width; the thumbnail is 8 wide.
    EXPECT_EQ(model.image().width(), 80);
}

TEST(PhotoViewerModelTests, UnreadableOriginalFallsBackToAStillOfItsStack) {
    Photo raw = still(1);
    raw.stackId = 9;
    raw.fileExtension = "CR3";
    Photo frame = video(2);
    frame.stackId = 9;
    Photo jpeg = still(3);
    jpeg.stackId = 9;
    jpeg.isRepresentative = false;
    // Only the raw photo is a position in the viewer. The other two are reached through its stack.
    Fixture f({raw});
    // The video frame comes before the JPEG and has a readable image, so taking simply the first
    // stack member that loads would give 2 and fail.
    f.services->stacks = {{9, {raw, frame, jpeg}}};
    f.services->fullImages = {{2, imageOf(10, 10)}, {3, imageOf(30, 20)}};
    f.services->tagsByPhoto = {{3, {"dog"}}};
    auto& model = f.open();
    f.clock.advance(180ms);
    settle();
    ASSERT_TRUE(model.resolvedSource());
    EXPECT_EQ(model.resolvedSource()->id, 3);  // never the video frame
    EXPECT_EQ(model.displayedPhoto().id, 3);
    EXPECT_EQ(model.tags(), QStringList{"dog"});  // the panels follow the shown still
    // The photo's own original is tried first, then the one still; the frame is not even asked
    // for.
    EXPECT_EQ(f.services->fullImageRequests, (std::vector<std::int64_t>{1, 3}));
}

// Takes each case through the pause, the load in progress and the failure, since the wording
// differs with the archive's state and the layout with whether there is a thumbnail to fall back
// on.
TEST(PhotoViewerModelTests, LoadFailureStatesFollowTheArchive) {
    struct Case {
        bool offline, relink, photosLibrary, thumbnail;
        // With a thumbnail the mode stays "image" and the bar gives the reason beside it. Without
        // one the mode is "failed" and the bar is empty, so the text is found in the reason alone.
        QString mode, bar, reason;
        // Defaulted so that rows on readable files can leave it out.
        bool damaged = false;
    };
    const QString offline = "Reconnect the drive to view the original.";
    const QString relink = "Restore access using the archive’s Relink to Folder action.";
    const QString other = "Couldn't read the original. Check file access or try relinking its archive.";
    const QString damaged = "The original couldn't be decoded. The file may be damaged.";
    for (const Case& c : {
             Case{true, false, false, true, "image", offline, offline},
             Case{false, true, false, true, "image", relink, relink},
             Case{false, false, false, false, "failed", "", other},
             Case{false, false, true, true, "image", "Couldn't read the full image from the photo library.",
                  "The photo library's file couldn't be read."},
             // Opens but does not decode: damaged, not out of reach.
             Case{false, false, false, true, "image", damaged, damaged, true},
             Case{false, false, false, false, "failed", "", damaged, true},
             // Offline wins over what an earlier reading of the file found.
             Case{true, false, false, true, "image", offline, offline, true},
         }) {
        Fixture f({still(1)});
        if (c.damaged) f.services->damagedOriginals = {1};
        if (c.offline) f.services->offlineArchives = {1};
        if (c.relink) f.services->relinkArchives = {1};
        if (c.photosLibrary) f.services->photosLibraryArchives = {1};
        if (c.thumbnail) f.services->thumbnails = {{1, imageOf(4, 4)}};
        auto& model = f.open();
        if (c.thumbnail) {
            EXPECT_EQ(model.statusCaption(), "");  // the pause runs: no load yet
        }
        // Held only after open(), so the thumbnail is already in and it is the full image's read
        // that stays pending. Without this the load would finish within settle() and the loading
        // state could not be seen.
        f.services->held = {1};
        f.clock.advance(180ms);
        settle();
        if (c.thumbnail) {
            EXPECT_EQ(model.statusCaption(), "Loading full resolution…");
        } else {
            // With no thumbnail there is nothing to put a caption on, so the wait shows as a
            // spinner.
            EXPECT_EQ(model.mediaMode(), "spinner");
        }
        f.services->release(1);
        settle();
        EXPECT_TRUE(model.fullLoadFailed());
        EXPECT_EQ(model.mediaMode(), c.mode);
        EXPECT_EQ(model.failureBarReason(), c.bar);
        EXPECT_EQ(model.loadFailedReason(), c.reason);
        EXPECT_EQ(model.statusCaption(), "");
    }
}

TEST(PhotoViewerModelTests, RetryAfterReconnectingShowsTheFullImage) {
    Fixture f({still(1)});
    f.services->thumbnails = {{1, imageOf(4, 4)}};
    f.services->offlineArchives = {1};
    auto& model = f.open();
    f.clock.advance(180ms);
    settle();
    ASSERT_TRUE(model.fullLoadFailed());
    // Both changes are needed: the archive must be reachable again and there must be an image to
    // read.
    f.services->offlineArchives.clear();
    f.services->fullImages = {{1, imageOf(40, 40)}};
    // No clock.advance() follows, so a retry has to load at once and not wait out the 180 ms
    // pause.
    model.retryFullImage();
    settle();
    EXPECT_FALSE(model.fullLoadFailed());
    EXPECT_EQ(model.failureBarReason(), "");
    EXPECT_EQ(model.image().width(), 40);
}

TEST(PhotoViewerModelTests, FailedKeyPhotoWriteRestoresTheFormerKey) {
    Photo a = still(1), b = still(2);
    // The viewer opens on b, which is not the key photo, so a (id 1) is the representative and the
    // action to set the key is offered.
    a.stackId = b.stackId = 4;
    b.isRepresentative = false;
    Fixture f({b});
    f.services->stacks = {{4, {a, b}}};
    auto& model = f.open();
    ASSERT_EQ(model.representativeID(), 1);
    ASSERT_TRUE(model.showsSetKeyPhoto());
    f.services->keyPhotoWrites = false;
    // Keeps the write pending, so the lines after setKeyPhoto() see the model before it knows the
    // outcome.
    f.services->held = {2};
    model.setKeyPhoto();
    EXPECT_EQ(model.representativeID(), 2);  // at once
    EXPECT_FALSE(model.showsSetKeyPhoto());
    f.services->release(2);
    settle();
    // The model showed the new key ahead of the write and must go back to the former one when the
    // write fails, offering the action again and leaving a notice.
    EXPECT_EQ(model.representativeID(), 1);
    EXPECT_TRUE(model.showsSetKeyPhoto());
    EXPECT_TRUE(f.services->notice.has_value());
    // A write that succeeds keeps the new key.
    f.services->keyPhotoWrites = true;
    model.setKeyPhoto();
    settle();
    // The new key would also read 2 before the write ended. Checked after settle(), it shows that
    // the finished write does not undo it.
    EXPECT_EQ(model.representativeID(), 2);
}

TEST(PhotoViewerModelTests, ToolbarElementsFollowThePhoto) {
    struct Case {
        Photo photo;
        bool photosLibrary;
        bool editor;
        // Expected results: whether it is a clip to play, whether it can be opened in an editor,
        // and whether the actions on its location are offered.
        bool play, openIn, location;
    };
    // In order: a still with everything but play; a clip, which has no editor action; a photo
    // library's still, which has no location actions; and a still with no editor set, which loses
    // the editor action and whose title falls back to plain "Open".
    for (const Case& c :
         {Case{still(1), false, true, false, true, true}, Case{video(1), false, true, true, false, true},
          Case{still(1), true, true, false, true, false}, Case{still(1), false, false, false, false, true}}) {
        Fixture f({c.photo});
        if (c.photosLibrary) f.services->photosLibraryArchives = {1};
        if (c.editor) f.services->editor = ViewerServices::Editor{"gimp.desktop", QString("GIMP"), false};
        auto& model = f.open();
        EXPECT_EQ(model.isVideo(), c.play);
        EXPECT_EQ(model.showsOpenInEditor(), c.openIn);
        EXPECT_EQ(model.showsLocationActions(), c.location);
        EXPECT_EQ(model.openInEditorTitle(), c.editor ? "Open in GIMP" : "Open");
    }
}

TEST(PhotoViewerModelTests, PositionStackTextAndButtons) {
    Photo a = still(1), b = still(2), c = still(3);
    a.stackId = b.stackId = c.stackId = 5;
    // Two positions, though the first photo's stack has three members: a stack counts once in "1
    // of 2". Photo 10 has no stack.
    Fixture f({a, still(10)});
    f.services->stacks = {{5, {a, b, c}}};
    auto& model = f.open();
    EXPECT_EQ(model.positionText(), "1 of 2");
    EXPECT_FALSE(model.canMoveBack());
    EXPECT_TRUE(model.canMoveForward());
    EXPECT_EQ(model.stackSizeText(), "3 in stack");
    // The margin is 96 while the stack strip shows and 20 at the end of the test, when it does
    // not.
    EXPECT_EQ(model.toastBottomMargin(), 96);
    EXPECT_TRUE(model.showsStackStrip());
    model.setFullscreen(true);
    EXPECT_FALSE(model.showsStackStrip());
    runToEnd(model.step(1));
    settle();
    EXPECT_EQ(model.positionText(), "2 of 2");
    EXPECT_EQ(model.stackSizeText(), "");
    // Full screen is still on after the step, so this is read with full screen and a photo without
    // a stack at the same time.
    EXPECT_EQ(model.toastBottomMargin(), 20);
    EXPECT_FALSE(model.canMoveForward());
}

TEST(PhotoViewerModelTests, CloseLeavesFullScreenFirst) {
    Fixture f({still(1)});
    int closed = 0;
    ViewerOpening opening;
    opening.onClose = [&] { ++closed; };
    auto& model = f.open(opening);
    model.setFullscreen(true);
    // The first close only leaves full screen and must not reach onClose; the second one, in a
    // window, calls it once.
    model.close();
    EXPECT_FALSE(model.isFullscreen());
    EXPECT_EQ(closed, 0);
    model.close();
    EXPECT_EQ(closed, 1);
}

TEST(PhotoViewerModelTests, ToastsEndOnTheFirstTimer) {
    Fixture f({still(1)});
    f.services->collectionList = {{7, "Trip", 0}, {8, "Home", 0}};
    auto& model = f.open();
    // pickCollection() toggles: the first pick adds the photo and the second, below, removes it.
    model.pickCollection(7);
    settle();
    EXPECT_EQ(model.toast(), "Added to Trip");
    EXPECT_EQ(model.collectSymbol(), "rectangle.stack.fill.badge.plus");
    f.clock.advance(1000ms);
    settle();
    // Replaces the text while the first toast is still up, but does not restart its timer. The
    // second toast is therefore gone after 400 ms, when the first one's 1400 ms have passed.
    model.pickCollection(7);
    settle();
    EXPECT_EQ(model.toast(), "Removed from Trip");
    f.clock.advance(400ms);  // 1.4 s after the first
    settle();
    EXPECT_EQ(model.toast(), "");
    // A deleted collection does nothing.
    model.pickCollection(99);
    settle();
    EXPECT_EQ(model.toast(), "");
    // The name is trimmed of spaces and line breaks at both ends before it is used, giving
    // "Beach".
    model.createCollectionWithPhoto("  Beach \n");
    settle();
    EXPECT_EQ(model.toast(), "Added to Beach");
    // Trip and Home plus the new one, which is listed last and already holds the photo.
    EXPECT_EQ(model.collectionRows().size(), 3);
    EXPECT_TRUE(model.collectionRows().last().toMap().value("isMember").toBool());
}

TEST(PhotoViewerModelTests, RemoveFromTheOpeningCollection) {
    Fixture f({still(1)});
    f.services->memberships = {{1, {7}}};
    ViewerOpening opening;
    // The same id as in memberships, so the viewer is opened from a collection that the photo
    // really belongs to.
    opening.collection = ViewerCollection{7, "Trip", 1};
    auto& model = f.open(opening);
    EXPECT_EQ(model.removeFromCollectionTitle(), "Remove from “Trip”");
    model.removeFromCurrentCollection();
    settle();
    EXPECT_TRUE(model.membership().empty());
    EXPECT_EQ(model.toast(), "Removed from Trip");
    // The viewer stays on the photo it has just removed; only the membership and the toast change.
    EXPECT_EQ(model.displayedPhoto().id, 1);
}

TEST(PhotoViewerModelTests, ShareSetsItemsOnlyWhenTheOriginalIsReached) {
    Fixture f({still(1)});
    auto& model = f.open();
    // No shareablePath is set yet, so this attempt leaves a notice and no items.
    model.share();
    settle();
    EXPECT_FALSE(model.shareItems());
    EXPECT_TRUE(f.services->notice);
    f.services->shareablePath = "/archive/Trip/IMG_1.jpg";
    model.share();
    settle();
    // Taking the items also clears them, so one share is handed over once.
    EXPECT_EQ(model.takeShareItems(), QStringList{"/archive/Trip/IMG_1.jpg"});
    EXPECT_FALSE(model.shareItems());
}

TEST(PhotoViewerModelTests, PlaybackPathsAndStops) {
    // A local original opens at once; "mts" always goes through preparation.
    Fixture f({video(1), video(2, "mts")});
    // Both clips are playable in place, which makes the extension the only reason for the second
    // one to be prepared.
    f.services->localPlayable = {1, 2};
    auto& model = f.open();
    model.startVideoPlayback();
    // There is no settle() before this: a local original must be playing by the time the call
    // returns.
    EXPECT_TRUE(model.isPlayingVideo());
    EXPECT_EQ(model.mediaMode(), "player");
    EXPECT_EQ(f.playerLog, (std::vector<std::string>{"play /videos/CLIP_1.mp4"}));
    // Another archive's source going away leaves it playing; its own stops it.
    model.playbackSourceBecameUnavailable(2);
    EXPECT_TRUE(model.isPlayingVideo());
    // Both clips belong to archive 1, as video() leaves the default in place.
    model.playbackSourceBecameUnavailable(1);
    EXPECT_FALSE(model.isPlayingVideo());
    runToEnd(model.step(1));
    settle();
    model.startVideoPlayback();
    settle();
    // Still 1 after two playbacks, so the first clip went to its player without any preparation.
    EXPECT_EQ(f.services->preparations, 1);
    EXPECT_EQ(f.playerLog.back(), "play /videos/prepared.mp4");
    // Takes no archive and stops what is playing, here a prepared copy and not the original.
    model.volumeWillUnmount();
    EXPECT_FALSE(model.isPlayingVideo());
}

TEST(PhotoViewerModelTests, APlayerThatCannotStartOrFailsSaysSoAndLeavesThePoster) {
    const QString failure = QStringLiteral("This video couldn't be played on this computer.");
    Fixture f({video(1), video(2)});
    f.services->localPlayable = {1, 2};
    // Makes the factory return null, which is how a platform without a player looks to the model.
    f.noPlayer = true;
    auto& model = f.open();
    EXPECT_TRUE(model.playbackFailure().isEmpty());
    model.startVideoPlayback();
    settle();
    EXPECT_FALSE(model.isPlayingVideo());
    EXPECT_EQ(model.playbackFailure(), failure);

    // A player that starts and then reports that it cannot decode the file.
    f.noPlayer = false;
    // Starting again must clear the earlier message, not only set a new one on failure.
    model.startVideoPlayback();
    settle();
    ASSERT_TRUE(model.isPlayingVideo());
    EXPECT_TRUE(model.playbackFailure().isEmpty());
    ASSERT_NE(f.lastPlayer, nullptr);
    // The test emits the player's own signal. The model leaves playback in answer, so lastPlayer
    // must not be used after this unless a new player has been made.
    Q_EMIT f.lastPlayer->failed(QStringLiteral("Unsupported codec"));
    settle();
    EXPECT_FALSE(model.isPlayingVideo());
    EXPECT_NE(model.mediaMode(), QStringLiteral("player"));
    // The player's own detail goes on a second line under the general message.
    EXPECT_EQ(model.playbackFailure(), failure + QStringLiteral("\nUnsupported codec"));

    // The next video starts clean.
    runToEnd(model.step(1));
    settle();
    EXPECT_TRUE(model.playbackFailure().isEmpty());
}

TEST(PhotoViewerModelTests, PreparationForAPhotoLeftBehindIsIgnored) {
    Fixture f({video(1), still(2)});
    // Holds the clip's preparation. The clip is not in localPlayable, so preparation is the way it
    // would have to play.
    f.services->held = {1};
    auto& model = f.open();
    f.services->held.clear();
    f.services->held = {1};
    model.startVideoPlayback();
    model.startVideoPlayback();  // a second press cancels the first preparation
    // Counts starts, not completions: the second press began a new preparation and did not join
    // the first.
    EXPECT_EQ(f.services->preparations, 2);
    runToEnd(model.step(1));
    // The preparation may finish only now, with photo 2 showing. No player may come of it, which
    // the empty log proves.
    f.services->release(1);
    settle();
    EXPECT_FALSE(model.isPlayingVideo());
    EXPECT_TRUE(f.playerLog.empty());
}

TEST(PhotoViewerModelTests, FramesSeekThePlayerPaused) {
    Photo v = video(1), f1 = video(2), f2 = video(3);
    // One stack made of a clip at time 0 and two frames at 2.5 s and 5 s; the clip is the
    // representative.
    v.stackId = f1.stackId = f2.stackId = 3;
    f1.videoTimeSeconds = 2.5;
    f1.isRepresentative = f2.isRepresentative = false;
    f2.videoTimeSeconds = 5;
    Fixture f({v});
    f.services->stacks = {{3, {v, f1, f2}}};
    f.services->localPlayable = {1};
    auto& model = f.open();
    // A clip's stack counts "frames", where a stack of stills reads "3 in stack".
    EXPECT_EQ(model.stackSizeText(), "3 frames");
    // Before anything played: prepared paused at the frame's time.
    model.selectStackFrameAt(1);
    // Seconds become whole milliseconds: 2.5 s is 2500. This is the log's only entry, so the clip
    // was not played first and then paused.
    EXPECT_EQ(f.playerLog, (std::vector<std::string>{"seekPaused 2500"}));
    // True although the player is paused: it says that a player is open, not that the picture
    // moves.
    EXPECT_TRUE(model.isPlayingVideo());
    model.showNextStackFrame();
    EXPECT_EQ(f.playerLog.back(), "seekPaused 5000");
    // From index 2 of three frames on to index 0, which is the clip itself, id 1.
    model.showNextStackFrame();  // the last wraps to the first
    EXPECT_EQ(model.displayedPhoto().id, 1);
}

TEST(PhotoViewerModelTests, BRAWOfflineDoesNothingAndTranscriptShowsTheNotice) {
    Fixture f({video(1, "braw")});
    // The clip's file is out of reach, so starting must open no player and raise no error.
    f.services->offlineArchives = {1};
    f.services->transcripts = {{1, {"hello", {{"hello", 0, 1}}}}};
    auto& model = f.open();
    model.startVideoPlayback();
    settle();
    EXPECT_FALSE(model.isPlayingVideo());
    EXPECT_TRUE(f.playerLog.empty());
    EXPECT_FALSE(model.transcript().notice().isEmpty());
    // With the notice up, a click on a word must not start playback either.
    model.transcript().openLink("qxseek:0");
    EXPECT_TRUE(f.playerLog.empty());
}

TEST(PhotoViewerModelTests, TranscriptWordClickPlaysFromTheWord) {
    Fixture f({video(1)});
    f.services->localPlayable = {1};
    // Each word carries its start and end in seconds. "b" starts at 1.5, which makes its link
    // qxseek:1500.
    f.services->transcripts = {{1, {"a b", {{"a", 0, 1}, {"b", 1.5, 2}}}}};
    auto& model = f.open();
    // Nothing is playing yet, so this one click has to open the player and start it at the word.
    model.transcript().openLink("qxseek:1500");
    EXPECT_EQ(f.playerLog, (std::vector<std::string>{"seekAndPlay 1500"}));
    model.transcript().openLink("qxseek:1500");
    EXPECT_EQ(f.playerLog.back(), "seekAndPlay 1500");
    // Words are counted from 0, so 1 is "b", the word clicked.
    EXPECT_EQ(model.transcript().currentWord(), 1u);
    model.transcript().openLink("https://example.invalid/");
    // Too large for any 64-bit integer, so it cannot be read as a time and must be ignored, as the
    // link with another scheme is. The log stays at two entries.
    model.transcript().openLink("qxseek:99999999999999999999999");
    EXPECT_EQ(f.playerLog.size(), 2u);
}

TEST(PhotoViewerModelTests, NoticeAndPromptBelongToThePresentedViewer) {
    Fixture f({still(1)});
    // Set before the viewer exists: the notice and the prompt live in the services, and a viewer
    // shows them only from viewerDidAppear() on.
    f.services->notice = QStringLiteral("Couldn't copy the file.");
    f.services->brawPrompt = true;
    auto& model = f.open();
    EXPECT_FALSE(model.showsNotice());
    model.viewerDidAppear();
    EXPECT_TRUE(model.showsNotice());
    EXPECT_TRUE(model.showsBRAWPrompt());
    QString opened;
    // The model opens links through this replaceable function, which lets the test catch the
    // address without starting a browser.
    model.openURL = [&](const QString& url) { opened = url; };
    model.getBRAWSupport();
    // Asking for support also ends the prompt, so it does not return once the link has been
    // followed.
    EXPECT_FALSE(f.services->brawPrompt);
    EXPECT_TRUE(opened.endsWith("/products/blackmagicraw"));
    model.dismissNotice();
    EXPECT_FALSE(f.services->notice);
    model.viewerDidDisappear();
    // The services must learn that no viewer is up any more, as what is shown depends on it.
    EXPECT_FALSE(f.services->viewerPresented);
}

TEST(PhotoViewerModelTests, InfoSectionsForAPhoto) {
    // Only lens, size, aperture and shutter are filled in; sections with nothing to say should be
    // left out.
    Photo photo = still(1);
    photo.lensModel = "50mm";
    photo.fileSize = 2'400'000;
    photo.aperture = 2.8;
    photo.shutterSeconds = 0;
    Fixture f({photo});
    f.services->archiveNames = {{1, "Card"}};
    auto& model = f.open();
    const auto sections = model.infoSections();
    ASSERT_EQ(sections.size(), 3);  // a lens alone makes no Camera section
    EXPECT_EQ(sections[0].toMap()["title"], "Source");
    // The archive's name, then the folder part of the path: "Trip" out of "Trip/IMG_1.jpg".
    EXPECT_EQ(sections[0].toMap()["lines"].toStringList(), (QStringList{"Card", "Trip"}));
    EXPECT_EQ(sections[1].toMap()["lines"].toStringList(), QStringList{"f/2.8"});  // shutter 0: no line
    EXPECT_EQ(sections[2].toMap()["title"], "File");
}

TEST(PhotoViewerViewTests, ToolbarAndMediaBindTheModel) {
    Photo clip = video(2);
    Fixture f({still(1), clip});
    f.services->thumbnails = {{1, imageOf(8, 6)}};
    // Makes photo 1's full load fail after the pause, which brings up the failure bar further
    // down.
    f.services->offlineArchives = {1};
    f.services->tagsByPhoto = {{1, {"red car"}}};
    auto& model = f.open();
    // Made after the model and so destroyed before it; the bindings do not outlive what they read.
    testing::ViewHarness view;
    // The name must match the viewerModel used in the QML text below.
    view.setContextObject("viewerModel", &model);
    view.load("import Paxellon.Viewer\nPhotoViewerView { viewer: viewerModel; width: 1200; height: 800 }");
    EXPECT_EQ(view.text("positionText"), "1 of 2");
    EXPECT_EQ(view.text("fileName"), "IMG_1.jpg");
    EXPECT_FALSE(view.enabled("previousButton"));
    EXPECT_TRUE(view.enabled("nextButton"));
    EXPECT_FALSE(view.visible("playButton"));
    EXPECT_TRUE(view.visible("photoCanvas"));
    EXPECT_TRUE(view.visible("tagChip_red car"));
    // The item is named after the tag as stored, while its text is shown with capitals.
    EXPECT_EQ(view.text("tagChip_red car"), "Red Car");
    f.clock.advance(180ms);
    settle();
    EXPECT_TRUE(view.visible("fullResolutionFailureBar"));
    EXPECT_EQ(view.text("failureBarReason"), "Reconnect the drive to view the original.");
    // Goes through the button, not model.step(), so the button's own wiring is tested too.
    view.click("nextButton");
    settle();
    EXPECT_EQ(view.text("positionText"), "2 of 2");
    EXPECT_TRUE(view.visible("playButton"));
    EXPECT_EQ(view.text("playButton"), "Play");
    EXPECT_TRUE(view.visible("loadingSpinner"));  // a video without a poster yet
    view.click("fullScreenButton");
    EXPECT_TRUE(model.isFullscreen());
    // Full screen takes away the toolbar and the information panel together.
    EXPECT_FALSE(view.visible("viewerToolbar"));
    EXPECT_FALSE(view.visible("infoPanel"));
}

// A long name in a window just wide enough for the titles: the toolbar keeps
// every button within its column (the last ones were cut off at the
// information panel), the name giving way first; a narrower window drops
// the titles and still cuts nothing.
TEST(PhotoViewerViewTests, TheToolbarKeepsEveryButtonWithinItsColumn) {
    Photo photo = still(1);
    // Longer than its column at both widths, so the name has to be cut in each round.
    photo.fileName = "P1010001 Harbour at dusk, long exposure from the end of the pier.jpg";
    Fixture f({photo, still(2)});
    f.services->editor = ViewerServices::Editor{QStringLiteral("gimp"), QStringLiteral("GIMP Image Editor")};
    auto& model = f.open();
    // The open panel is what narrows the toolbar's column; without it the test would prove little.
    ASSERT_TRUE(model.showInfo());
    for (const int width : {1500, 1000}) {
        SCOPED_TRACE(width);
        // A fresh view for each width over the same model, so nothing of the wider layout carries
        // over.
        testing::ViewHarness view;
        view.setContextObject("viewerModel", &model);
        view.load(QStringLiteral("import Paxellon.Viewer\nPhotoViewerView { viewer: viewerModel; width: %1; "
                                 "height: 800 }")
                      .arg(width));
        settle();
        ASSERT_TRUE(view.visible("infoPanel"));
        // The items have different parents, so their own coordinates cannot be compared; each box
        // is brought into scene coordinates first.
        const auto sceneBox = [&](const char* name) {
            QQuickItem* item = view.item(QString::fromLatin1(name));
            return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        };
        const qreal infoLeft = sceneBox("infoPanel").left();
        // Holds the right edge of the item before, beginning with the file name. Each button must
        // start at or after it, which rules out overlaps and also fixes the order, so the list of
        // names has to follow the toolbar's order.
        qreal left = sceneBox("fileName").right();
        for (const char* name : {"fullScreenButton", "collectButton", "shareButton", "openInButton",
                                 "showInLocationButton", "infoButton", "moreButton"}) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(view.visible(QString::fromLatin1(name)));
            const QRectF box = sceneBox(name);
            EXPECT_GE(box.left(), left);
            // Keeps at least 16 px between a button and the information panel.
            EXPECT_LE(box.right(), infoLeft - 16);
            left = box.right();
        }
        // The implicit width is what the whole name would need, so less than that means the name
        // gave way.
        EXPECT_LT(sceneBox("fileName").width(), view.item("fileName")->implicitWidth());
        // Titles are shown at 1500 and dropped at 1000.
        EXPECT_EQ(view.property("showInLocationButton", "showsTitle").toBool(), width == 1500);
        EXPECT_TRUE(view.property("fileName", "truncated").toBool());
        view.keep(QStringLiteral("viewer-toolbar-%1").arg(width));
    }
    // A short name that fits is shown whole.
    model.stepForward();
    settle();
    testing::ViewHarness view;
    view.setContextObject("viewerModel", &model);
    // Uses the narrower width, where a name that is cut without need would show.
    view.load("import Paxellon.Viewer\nPhotoViewerView { viewer: viewerModel; width: 1000; height: 800 }");
    settle();
    ASSERT_EQ(view.text("fileName"), "IMG_2.jpg");
    EXPECT_FALSE(view.property("fileName", "truncated").toBool());
}

// A click on a frame of the stack strip shows that frame, the one it was
// made for, whichever frame showed before.
TEST(PhotoViewerViewTests, AClickOnAStackFrameShowsThatFrame) {
    Photo a = still(1), b = still(2), c = still(3);
    a.stackId = b.stackId = c.stackId = 5;
    // Only a is a position in the viewer, so any change of photo below comes from the strip and
    // not from moving on.
    Fixture f({a});
    f.services->stacks = {{5, {a, b, c}}};
    auto& model = f.open();
    testing::ViewHarness view;
    view.setContextObject("viewerModel", &model);
    view.load("import Paxellon.Viewer\nPhotoViewerView { viewer: viewerModel; width: 1200; height: 800 }");
    settle();
    // Items are numbered by index from 0: stackFrame_2 is the third frame, id 3.
    ASSERT_TRUE(view.visible("stackFrame_2"));
    view.click("stackFrame_2");
    settle();
    EXPECT_EQ(model.displayedPhoto().id, 3);
    EXPECT_EQ(view.text("fileName"), "IMG_3.jpg");
    // Goes backwards from the last frame, so a handler that merely moved to the next frame would
    // fail.
    view.click("stackFrame_1");
    settle();
    EXPECT_EQ(model.displayedPhoto().id, 2);
    EXPECT_EQ(view.text("fileName"), "IMG_2.jpg");
}

// Collection names are the user's: the picker's rows, the toast and the
// More menu's remove item show them as written, never as markup.
TEST(PhotoViewerViewTests, CollectionNamesShowAsWritten) {
    // Holds a tag, an ampersand and an image with quotes: read as markup, the name would lose
    // characters or show bold.
    const QString name = QStringLiteral("<b>Trip</b> & <img src=\"file:///nowhere/t.png\">");
    Fixture f({still(1)});
    f.services->collectionList = {{7, name, 1}};
    f.services->memberships = {{1, {7}}};
    ViewerOpening opening;
    opening.collection = ViewerCollection{7, name, 1};
    auto& model = f.open(opening);
    testing::ViewHarness view;
    view.setContextObject("viewerModel", &model);
    view.load("import Paxellon.Viewer\nPhotoViewerView { viewer: viewerModel; width: 1200; height: 800 }");
    settle();
    view.click("collectButton");
    settle();
    ASSERT_TRUE(view.visible("collectionRow_7"));
    // Searches the whole viewer for text items that show the name and read markup; there must be
    // none.
    EXPECT_TRUE(testing::markupReadersShowing(view.item("photoViewer"), name).empty());
    EXPECT_TRUE(testing::drawnAsWritten(testing::textItemShowing(view.find("collectionRow_7"), name), name));
    view.keep("viewer-markup-collection-picker");
    // The photo is in collection 7, so picking the row removes it and brings up the toast with the
    // name.
    view.click("collectionRow_7");
    settle();
    ASSERT_EQ(model.toast(), "Removed from " + name);
    EXPECT_TRUE(testing::drawnAsWritten(testing::textItemShowing(view.find("collectToast"), name), name));
    // Closes the picker, which would otherwise be open over the button clicked next.
    view.key(Qt::Key_Escape);
    view.click("moreButton");
    settle();
    // The photo has already been removed, yet the item is there: it follows the collection the
    // viewer was opened from, not the membership.
    ASSERT_TRUE(view.visible("removeFromCollectionItem"));
    const QString removeTitle = QStringLiteral("Remove from \u201C") + name + QStringLiteral("\u201D");
    EXPECT_TRUE(testing::drawnAsWritten(
        testing::textItemShowing(view.find("removeFromCollectionItem"), removeTitle), removeTitle));
    EXPECT_TRUE(testing::markupReadersShowing(view.item("photoViewer"), name).empty());
    view.keep("viewer-markup-more-menu");
}

// Two fingers on the photo: once they have moved past the drag distance the
// pinch takes over, and from then on the zoom follows the fingers' distance
// about their centre, both ways, each pinch starting from the zoom the last
// one left. They move in small steps, as a hand does.
TEST(PhotoViewerViewTests, PinchZoomsThePhotoAboutTheFingers) {
    Fixture f({still(1)});
    QImage photo(1600, 1000, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb(x * 255 / 1600, y * 255 / 1000, 140));
    // The same picture as thumbnail and full image, so swapping one for the other changes neither
    // its size nor its proportions.
    f.services->thumbnails = {{1, photo}};
    f.services->fullImages = {{1, photo}};
    auto& model = f.open();
    // Gets the full image in before the gesture, so no load finishes in the middle of the pinch.
    f.clock.advance(180ms);
    settle();
    testing::ViewHarness view;
    view.setContextObject("viewerModel", &model);
    view.load("import Paxellon.Viewer\nPhotoViewerView { viewer: viewerModel; width: 1200; height: 800 }");
    auto* canvas = qobject_cast<PhotoCanvas*>(view.item("photoCanvas"));
    ASSERT_NE(canvas, nullptr);
    ASSERT_DOUBLE_EQ(canvas->zoom(), 1);

    // Static, so the device is made once and kept for as long as the program runs.
    static QPointingDevice* const touchscreen = QTest::createTouchDevice();
    // Off the canvas's centre across, so that zooming about it moves the image.
    const QPointF local(canvas->width() * 0.55, canvas->height() * 0.5);
    const QPoint centre = view.scenePoint("photoCanvas", local);
    // Where in the image the fingers' centre lies, as fractions of its size.
    auto underFingers = [&] {
        const QRectF rect = canvas->imageRect();
        return QPointF((local.x() - rect.x()) / rect.width(), (local.y() - rect.y()) / rect.height());
    };
    // The fingers lie `apart` px either side of the centre.
    auto touch = [&] { return QTest::touchEvent(view.window(), touchscreen); };
    auto press = [&](int apart) {
        // The sequence sends its event when the temporary ends with the statement, so both fingers
        // arrive in one event, not one after the other.
        touch().press(0, centre - QPoint(apart, 0)).press(1, centre + QPoint(apart, 0));
    };
    auto move = [&](int from, int to) {
        for (int apart = from; apart != to;) {
            // Steps of 2 px, with the last one shortened to land exactly on the target: 100 to 105
            // goes 102, 104, 105. It works in both directions, and equal ends send nothing.
            apart += to > from ? std::min(2, to - apart) : std::max(-2, to - apart);
            touch().move(0, centre - QPoint(apart, 0)).move(1, centre + QPoint(apart, 0));
        }
        // The window holds the last touch moves back until it draws a frame.
        QSignalSpy frame(view.window(), &QQuickWindow::frameSwapped);
        // The spy already exists at this point, so the frame that this asks for cannot be missed.
        view.window()->update();
        EXPECT_TRUE(frame.wait(2000));
    };
    auto release = [&](int apart) {
        touch().release(0, centre - QPoint(apart, 0)).release(1, centre + QPoint(apart, 0));
        settle();
    };
    // Far enough past the drag distance that the pinch has surely taken over.
    const int engage = 3 * QGuiApplication::styleHints()->startDragDistance();
    ASSERT_GT(local.x() - 260, 0);
    // At the widest spread, 260 px to either side, both fingers must still be on the canvas.
    ASSERT_LT(local.x() + 260, canvas->width());

    // A spot of the toolbar between its buttons, which the zoomed photo must not cover.
    const QPoint bar =
        view.scenePoint("viewerToolbar", QPointF(view.item("viewerToolbar")->width() * 0.6, 4));
    const QColor barColour = view.pixel(bar);
    view.keep("photoViewer");

    const QPointF spot = underFingers();
    press(100);
    // A phase of its own, because the pinch takes over somewhere along the way and the zoom
    // reached here cannot be worked out beforehand.
    move(100, 100 + engage);
    const double engaged = canvas->zoom();
    EXPECT_GT(engaged, 1.05);
    move(100 + engage, 260);
    release(260);
    // From here on zoom and distance grow alike. With a drag distance of 10, engage is 30, so
    // going from 130 to 260 doubles the zoom.
    EXPECT_NEAR(canvas->zoom(), engaged * 260 / (100 + engage), 0.01);
    EXPECT_NEAR(underFingers().x(), spot.x(), 0.01);
    EXPECT_NEAR(underFingers().y(), spot.y(), 0.01);
    // Sampled before the pinch as well; another colour would mean that the enlarged photo had been
    // drawn over the toolbar.
    EXPECT_EQ(view.pixel(bar), barColour);
    view.keep("photoViewerPinched");

    const double spread = canvas->zoom();
    press(260);
    // The second pinch also needs to be taken over first, so closing plays the part that engaged
    // did.
    move(260, 260 - engage);
    const double closing = canvas->zoom();
    EXPECT_LT(closing, spread);
    move(260 - engage, 150);
    release(150);
    EXPECT_NEAR(canvas->zoom(), closing * 150 / (260 - engage), 0.01);
    // Still above the zoom it opened with, so the ratio checked above was not cut off there.
    EXPECT_GT(canvas->zoom(), 1);
    EXPECT_NEAR(underFingers().x(), spot.x(), 0.01);
}

// A touchpad's pinch, which the platform delivers as zoom gestures, each with
// the step of the fingers' spread: the zoom is the product of the steps, about
// the pointer, both ways, each pinch going on from the zoom the last one left.
TEST(PhotoViewerViewTests, ATouchpadPinchZoomsThePhotoAboutThePointer) {
    Fixture f({still(1)});
    QImage photo(1600, 1000, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    f.services->thumbnails = {{1, photo}};
    f.services->fullImages = {{1, photo}};
    auto& model = f.open();
    f.clock.advance(180ms);
    settle();
    testing::ViewHarness view;
    view.setContextObject("viewerModel", &model);
    view.load("import Paxellon.Viewer\nPhotoViewerView { viewer: viewerModel; width: 1200; height: 800 }");
    auto* canvas = qobject_cast<PhotoCanvas*>(view.item("photoCanvas"));
    ASSERT_NE(canvas, nullptr);
    ASSERT_DOUBLE_EQ(canvas->zoom(), 1);
    // Reported as a touchpad and kept static, as one device serves all the gestures.
    static QPointingDevice* const touchpad =
        new QPointingDevice(QStringLiteral("touchpad"), 4711, QInputDevice::DeviceType::TouchPad,
                            QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 2, 3);
    // Off the centre across; on it up and down, where the letterboxed photo has room to grow.
    const QPointF local(canvas->width() * 0.3, canvas->height() * 0.5);
    const QPointF at = view.scenePoint("photoCanvas", local);
    auto underPointer = [&] {
        const QRectF rect = canvas->imageRect();
        return QPointF((local.x() - rect.x()) / rect.width(), (local.y() - rect.y()) / rect.height());
    };
    auto pinch = [&](const std::vector<double>& steps) {
        auto send = [&](Qt::NativeGestureType type, double value) {
            // The event goes to the window itself, so its local and its scene position are the
            // same point.
            QNativeGestureEvent event(type, touchpad, 2, at, at, view.window()->mapToGlobal(at), value, {});
            QCoreApplication::sendEvent(view.window(), &event);
        };
        // The steps are framed by a begin and an end, and so each call of pinch() is one gesture
        // of its own.
        send(Qt::BeginNativeGesture, 0);
        for (const double step : steps) send(Qt::ZoomNativeGesture, step);
        send(Qt::EndNativeGesture, 0);
        settle();
    };
    const QPointF spot = underPointer();
    pinch({0.1, 0.1, 0.1});
    // Each step multiplies the zoom by 1 plus its value: 1.1 three times is 1.331, where adding
    // the steps would give 1.3.
    EXPECT_NEAR(canvas->zoom(), 1.331, 0.001);
    EXPECT_NEAR(underPointer().x(), spot.x(), 0.001);
    EXPECT_NEAR(underPointer().y(), spot.y(), 0.001);
    pinch({0.2, -0.25});
    // Goes on from 1.331: times 1.2 and then 0.75 gives about 1.198, still above 1.
    EXPECT_NEAR(canvas->zoom(), 1.331 * 1.2 * 0.75, 0.001);
    EXPECT_NEAR(underPointer().x(), spot.x(), 0.001);
}

// Space on a clip's poster plays it, and the poster stays in sight until the
// player has a frame on screen (no black gap while the clip opens); once the
// player is shown Space is the player's own play and pause, and its position
// and time show the frame on screen. On a stack of stills Space still steps
// through the stack.
TEST(PhotoViewerViewTests, SpacePlaysAClipWhosePosterStaysUntilItsFirstFrame) {
    Photo burst1 = still(2), burst2 = still(3);
    // The burst serves the last part of the test, where Space has to step through a stack.
    burst1.stackId = burst2.stackId = 9;
    burst2.isRepresentative = false;
    Fixture f({video(1), burst1});
    QImage poster(160, 96, QImage::Format_RGB32);
    // Plain red, so that a single pixel tells whether the poster is on screen.
    poster.fill(Qt::red);
    f.services->thumbnails = {{1, poster}};
    f.services->localPlayable = {1};
    f.services->stacks = {{9, {burst1, burst2}}};
    auto& model = f.open();
    testing::ViewHarness view;
    view.setContextObject("viewerModel", &model);
    view.load("import Paxellon.Viewer\nPhotoViewerView { viewer: viewerModel; width: 1200; height: 800 }");
    settle();
    // Off the play button and the player's controls.
    const QPoint inPoster = view.scenePoint(
        "mediaArea", QPointF(view.item("mediaArea")->width() / 2, view.item("mediaArea")->height() * 0.3));
    // If the poster were not here to begin with, the later checks on this pixel would mean
    // nothing.
    ASSERT_EQ(view.pixel(inPoster), QColor(Qt::red));
    EXPECT_TRUE(view.visible("posterPlayButton"));

    view.key(Qt::Key_Space);
    EXPECT_EQ(f.playerLog, (std::vector<std::string>{"play /videos/CLIP_1.mp4"}));
    ASSERT_EQ(model.mediaMode(), "player");
    auto* player = f.lastPlayer;
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(view.visible("playerHost"));
    // The mode is already "player" and the host is visible, so only the missing first frame keeps
    // the poster up.
    EXPECT_EQ(view.pixel(inPoster), QColor(Qt::red)) << "the poster went before the first frame";
    EXPECT_FALSE(view.visible("posterPlayButton"));
    view.keep("viewerClipOpening");

    // Stands for the first frame arriving, on which the poster goes.
    player->showPicture(0);
    settle();
    EXPECT_FALSE(view.visible("photoCanvas"));
    EXPECT_EQ(view.pixel(inPoster), QColor(Qt::black));

    // The player's Space: it plays while paused and pauses while playing.
    f.playerLog.clear();
    view.key(Qt::Key_Space);
    // Sets the state by hand and emits changed(), so that the controls see a playing clip and the
    // second Space pauses it.
    player->playing = true;
    Q_EMIT player->changed();
    view.key(Qt::Key_Space);
    EXPECT_EQ(f.playerLog, (std::vector<std::string>{"play /videos/CLIP_1.mp4", "pause"}));

    player->length = 100;
    // 65.4 s reads 1:05, the fraction dropped from the text, while the position keeps the exact
    // value.
    player->showPicture(65.4);
    settle();
    EXPECT_EQ(view.text("playerTime"), "1:05");
    EXPECT_DOUBLE_EQ(view.property("playerPosition", "value").toDouble(), 65.4);

    ASSERT_TRUE(runToEnd(model.step(1)));
    settle();
    ASSERT_EQ(model.stackFrames().size(), 2u);
    view.key(Qt::Key_Space);
    // Photo 2 was showing, so Space went to the next member of its stack and not to a player.
    EXPECT_EQ(model.displayedPhoto().id, 3);
}

// One colour throughout, so the pixel read in the middle of a thumbnail tells which image it
// shows.
QImage filled(QColor colour) {
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A strip thumbnail: dark until its frame's thumbnail arrives, a new frame id
// loads anew while the former picture stays, a late result for a replaced id
// is dropped, and a frame without an id never loads.
TEST(ScrubThumbTests, LoadsPerFrameIdAndKeepsThePictureUntilTheNext) {
    Fixture f({still(1)});
    auto& model = f.open();
    // Id 9 is left out on purpose: it is the frame that has no thumbnail.
    f.services->thumbnails = {{7, filled(Qt::red)}, {8, filled(Qt::blue)}, {10, filled(Qt::green)}};
    // Drops the requests made by open(), leaving only the strip thumbnail's own in the list.
    f.services->thumbnailRequests.clear();
    testing::ViewHarness view;
    view.setContextObject("viewerModel", &model);
    view.load(
        "import Paxellon.Viewer\nScrubThumb { viewer: viewerModel; fileName: \"F.mov\"; "
        "isRepresentative: true; timestamp: \"1:05\" }");
    auto* thumb = view.root();
    // The border is a grouped QML property, so it comes as an object from which the width has to
    // be read.
    auto borderWidth = [&] {
        return view.find("scrubThumbBorder")->property("border").value<QObject*>()->property("width").toInt();
    };
    settle();
    // No frameID has been set so far, and that must not lead to a request.
    EXPECT_TRUE(f.services->thumbnailRequests.empty());
    EXPECT_FALSE(thumb->property("hasImage").toBool());
    EXPECT_EQ(view.pixel({32, 32}), QColor(28, 28, 30));
    EXPECT_TRUE(view.visible("scrubThumbStar"));
    EXPECT_TRUE(view.visible("scrubThumbTime"));
    EXPECT_EQ(borderWidth(), 1);

    thumb->setProperty("frameID", 7);
    settle();
    EXPECT_EQ(view.pixel({32, 32}), QColor(Qt::red));
    // At the very corner there must be no red, or the picture would reach outside its rounded
    // frame.
    EXPECT_EQ(view.pixel({0, 0}).red(), 0) << "the corner is cut";

    f.services->held = {8};
    thumb->setProperty("frameID", 8);
    settle();
    // Frame 8 is still held, so the former picture stays and there is no dark gap.
    EXPECT_EQ(view.pixel({32, 32}), QColor(Qt::red));
    f.services->release(8);
    settle();
    EXPECT_EQ(view.pixel({32, 32}), QColor(Qt::blue));

    thumb->setProperty("frameID", 9);  // no thumbnail: the picture stays
    settle();
    EXPECT_EQ(view.pixel({32, 32}), QColor(Qt::blue));

    f.services->held = {10};
    thumb->setProperty("frameID", 10);
    // Replaces 10 before its answer has come, so that answer belongs to an id no longer wanted.
    thumb->setProperty("frameID", 7);
    settle();
    f.services->release(10);
    settle();
    // Frame 10's green arrived last but must not be drawn over 7's red.
    EXPECT_EQ(view.pixel({32, 32}), QColor(Qt::red));
    // Each change of id asks once, also for 9, which has no thumbnail, and for 10, which was
    // replaced. Going back to 7 asks again.
    EXPECT_EQ(f.services->thumbnailRequests, (std::vector<std::int64_t>{7, 8, 9, 10, 7}));

    thumb->setProperty("isCurrent", true);
    // The current frame's border goes from 1 to 2.
    EXPECT_EQ(borderWidth(), 2);
}

}  // namespace
}  // namespace pax
