/*
 * Checks how the store decides whether a video can play, and from which file. The fixture sets up
 * one drive that has a bookmark, is in the reachable set and has a verified access, which together
 * make it count as local; tests then take away one condition at a time or ask for playback. A clip
 * plays either from its original or through a converted copy kept in a cache folder. The
 * conversion test makes its clips with ffmpeg and reads the copy's codecs with ffprobe, so both
 * tools have to be installed.
 */
#include "StoreTestSupport.h"

#include "ProMedia/PlaybackProxyCache.h"
#include "Sources/ScopedAccess.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/AppNotifications.h"

#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>

using namespace pax;
using pax::testing::makeArchive;
using pax::testing::makePhoto;
using pax::testing::runToEnd;
using pax::testing::StoreHarness;

namespace {

// Blocks for up to two minutes and returns the trimmed standard output. Neither the exit status
// nor the error output is passed on, and a tool that cannot start yields an empty string.
QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(120000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        root = pax::testing::makeScratchFolder("paxellon-playback");
        auto archive = makeArchive("Drive");
        archive.lastResolvedPath = root.string();
        archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
        // The returned record carries the generated id, which the sets and the map below are keyed
        // by.
        archive = store().db()->insertArchive(archive);
        archiveID = *archive.id;
        runToEnd(store().reloadArchives());
        store().setPlaybackReachableArchiveIDs({archiveID});
        // The drive's access was checked: a local drive.
        store().setVerifiedAccessBookmarks(
            {{archiveID, std::string(archive.rootBookmark->begin(), archive.rootBookmark->end())}});
    }
    LibraryStore& store() { return *harness.store; }
    // Looks at the first archive, the only one the fixture adds. Tests assert this up front so
    // that a broken setup is not mistaken for a playback failure.
    bool local() {
        return store().driveConnection(store().archives().front()) == LibraryStore::DriveConnection::local;
    }
    StoreHarness harness;
    std::filesystem::path root;
    std::int64_t archiveID = 0;
};

}  // namespace

TEST_F(PlaybackTest, TheNoticeThatReplacesThePlayer) {
    const QString lead = "Only the transcript and previews are stored locally. ";
    auto photo = makePhoto(archiveID, "clip.mov");
    EXPECT_EQ(store().videoUnavailableMessage(photo), std::nullopt);
    auto orphan = photo;
    // No archive has this id, so the message cannot name a drive to reconnect or relink.
    orphan.archiveId = archiveID + 9;
    EXPECT_EQ(store().videoUnavailableMessage(orphan),
              lead + "The original video is unavailable, so playback and seeking are disabled.");
    store().setOfflineArchiveIDs({archiveID});
    EXPECT_EQ(store().videoUnavailableMessage(photo), lead + "Reconnect Drive to play or seek this video.");
    // The drive is still marked offline here, so this also shows that the relink advice takes
    // precedence over the reconnect advice.
    store().setNeedsRelinkArchiveIDs({archiveID});
    EXPECT_EQ(store().videoUnavailableMessage(photo),
              lead + "Relink Drive in the sidebar to play or seek this video.");
    store().setNeedsRelinkArchiveIDs({});
    store().setOfflineArchiveIDs({});
    // Neither offline nor in need of relinking, yet missing from the reachable set: that alone is
    // enough for the reconnect advice.
    store().setPlaybackReachableArchiveIDs({});
    EXPECT_EQ(store().videoUnavailableMessage(photo), lead + "Reconnect Drive to play or seek this video.");
    auto list = store().archives();
    // Without a bookmark the advice is to relink, even though the relink set is empty and the
    // drive is still not reachable.
    list.front().rootBookmark.reset();
    store().setArchives(list);
    EXPECT_EQ(store().videoUnavailableMessage(photo),
              lead + "Relink Drive in the sidebar to play or seek this video.");
}

TEST_F(PlaybackTest, ADeletedLocalOriginalLeavesTheReachableSetOnce) {
    ASSERT_TRUE(local());
    // The spy counts only signals sent after it is attached, so it has to exist before the first
    // playback attempt.
    QSignalSpy gone(&AppNotifications::instance(), &AppNotifications::playbackSourceBecameUnavailable);
    const auto photo = makePhoto(archiveID, "deleted.mov");
    // The clip was never written to the drive. One missing file takes the whole archive out of the
    // reachable set, and the signal carries the archive's id, not the photo's.
    EXPECT_EQ(store().localVideoPlayback(photo), nullptr);
    EXPECT_FALSE(store().playbackReachableArchiveIDs().contains(archiveID));
    ASSERT_EQ(gone.count(), 1);
    EXPECT_EQ(gone.front().front().toLongLong(), archiveID);
    EXPECT_TRUE(store().videoUnavailableMessage(photo)->contains("Reconnect Drive"));
    store().markPlaybackSourceUnavailable(archiveID);
    EXPECT_EQ(gone.count(), 1) << "posted only when it was reachable";
}

TEST_F(PlaybackTest, AMOVPlaysFromTheOriginalAndAnMTSThroughAnH264Copy) {
    ASSERT_TRUE(local());
    const auto cacheFolder = pax::testing::makeScratchFolder("paxellon-copies");
    // Has to be in place before playback is prepared. The separate folder lets the path check
    // below tell a cached copy from the original.
    store().playbackProxyCacheForTesting = ProfessionalPlaybackProxyCache::create(cacheFolder, {});
    // One second of MPEG-2 video with MP2 sound, so finding h264 and aac in the copy proves that
    // both streams were converted.
    run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-f",
                   "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v", "mpeg2video", "-c:a", "mp2", "-f",
                   "mpegts", QString::fromStdString((root / "clip.MTS").string())});
    run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-c:v",
                   "mpeg4", QString::fromStdString((root / "clip.mov").string())});
    ASSERT_TRUE(std::filesystem::exists(root / "clip.MTS"));

    // Text left by other work, which the conversion has to put back when it is done.
    store().setBusyMessage(QString("Earlier work"));
    const auto direct = runToEnd(store().preparePlayback(makePhoto(archiveID, "clip.mov")));
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(direct->url(), (root / "clip.mov").string());
    EXPECT_EQ(direct->proxyRetention(), nullptr);

    // Attached after the direct clip was prepared, so the count covers the conversion alone: at
    // least one change to show its own text and one to restore the earlier text.
    QSignalSpy busy(&store(), &LibraryStore::busyMessageChanged);
    auto mts = makePhoto(archiveID, "clip.MTS");
    const auto copy = runToEnd(store().preparePlayback(mts));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->proxyRetention(), nullptr);
    EXPECT_TRUE(copy->url().starts_with(cacheFolder.string()));
    EXPECT_EQ(store().busyMessage(), OptionalText("Earlier work"));
    ASSERT_GE(busy.count(), 2);
    const auto codecs = run("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                        QString::fromStdString(copy->url())});
    EXPECT_TRUE(codecs.contains("h264")) << codecs.toStdString();
    EXPECT_TRUE(codecs.contains("aac")) << codecs.toStdString();
}

TEST_F(PlaybackTest, ACopyThatCannotBeBuiltShowsWhyAndRestoresTheBusyLine) {
    ASSERT_TRUE(local());
    const auto cacheFolder = pax::testing::makeScratchFolder("paxellon-copies");
    store().playbackProxyCacheForTesting = ProfessionalPlaybackProxyCache::create(cacheFolder, {});
    // The file exists and its extension calls for a copy, so the failure comes from building the
    // copy and not from a missing original.
    std::ofstream(root / "broken.mts") << "not a video at all";
    const auto playback = runToEnd(store().preparePlayback(makePhoto(archiveID, "broken.mts")));
    EXPECT_EQ(playback, nullptr);
    ASSERT_TRUE(store().noticeMessage());
    // Only the fixed beginning is compared, since the reason that follows depends on the failure.
    EXPECT_TRUE(store().noticeMessage()->startsWith("Couldn't prepare this MTS clip for playback: "))
        << store().noticeMessage()->toStdString();
    // Nothing was shown as busy before the call, so restoring the line here means leaving it
    // empty.
    EXPECT_FALSE(store().busyMessage());
}
