// The session's transfer and playback connections and the hooks it hands its
// download manager and video centre, against a host core on 127.0.0.1.

#include "SessionRig.h"

#include "RemoteClient/DownloadManager.h"

#include "Playback/VideoCache.h"
#include "Playback/VideoCenter.h"

#include "Platform/ThreadPools.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteBody.h"

#include <gtest/gtest.h>

#include <fstream>

namespace pax {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::runToEnd;
using testing::SessionRig;
using testing::watchValue;
using State = kittest::TestHostDelegate::State;
namespace fs = std::filesystem;

// Since 7 is odd, 256 bytes in a row all differ before the pattern repeats, so a piece shifted by
// less than that compares unequal. Seed 6 gives 6, 13, 20 and so on.
Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t((i * 7 + seed) & 0xFF);
    return bytes;
}

// A file that cannot be opened reads as empty, so a comparison with the expected bytes fails
// without a separate check.
Bytes readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Originals sent from the asked offset with their whole length, as a host does.
void serveOriginals(SessionRig& rig, Bytes original, std::shared_ptr<std::vector<std::int64_t>> offsets) {
    rig.host.delegate->with([&](State& state) {
        state.answers[std::string(RemoteOp::mediaOriginal)] = [original,
                                                               offsets](const RemoteRequest& request) {
            const std::int64_t offset = request.integer(RemoteOp::metaOffset).value_or(0);
            offsets->push_back(offset);
            // The body is the rest of the file while totalLength stays that of the whole: from
            // offset 250'000 of 700'000 bytes the body has 450'000 and the header still says
            // 700'000. A request without an offset starts at 0.
            Bytes tail(original.begin() + offset, original.end());
            auto producer =
                std::make_shared<DataBodyProducer>(std::move(tail), std::int64_t(RemoteProtocol::chunkSize));
            return RemoteReply(producer, RemoteReply::Meta{{"totalLength", std::to_string(original.size())}});
        };
    });
}

// A host whose first reply stops part way through the body, as a host killed mid-file does.
class BrokenProducer final : public RemoteBodyProducer {
public:
    // The second argument is how many bytes go out before the break; it must not exceed the tail,
    // since pieces are cut up to it.
    BrokenProducer(Bytes tail, std::size_t sent) : tail_(std::move(tail)), sent_(sent) {}
    // Promises the whole tail although less will be sent, so the receiver can tell the body is
    // short.
    std::int64_t byteCount() const override { return std::int64_t(tail_.size()); }
    QCoro::Task<std::optional<Bytes>> nextChunk() override {
        // Thrown on the call after the last piece, so all bytes up to the limit have been handed
        // over first. The last piece is shortened to end exactly there.
        if (at_ >= sent_) throw RemoteError::unavailable("The host went away.");
        const std::size_t end = std::min(sent_, at_ + RemoteProtocol::chunkSize);
        Bytes piece(tail_.begin() + std::ptrdiff_t(at_), tail_.begin() + std::ptrdiff_t(end));
        at_ = end;
        co_return piece;
    }
    QCoro::Task<> close() override { co_return; }

private:
    Bytes tail_;
    std::size_t sent_;
    std::size_t at_ = 0;
};

// Connected, with the media connection the session opens by itself up: its
// dial is made and counted before a test scripts the dials of its own calls.
HostSession& connected(SessionRig& rig) {
    // Set before connecting, so the session's own snapshot request finds an answer.
    rig.answerSnapshots();
    HostSession& session = rig.make();
    session.connect();
    // A function that returns a value cannot use the ASSERT macros, so a failure is noted here and
    // the test goes on.
    EXPECT_TRUE(rig.waitForState(ConnectionState::connected()));
    EXPECT_TRUE(eventually([&] { return session.mediaConnection() != nullptr; }));
    return session;
}

TEST(SessionTransferTests, TwoCallersTogetherShareOneTransferConnectionAndAClosedOneIsReplaced) {
    SessionRig rig;
    HostSession& session = connected(rig);
    // The library and media dials are already in this count; what is added later belongs to the
    // transfer calls.
    const std::size_t dialsBefore = rig.local->dials.size();
    // Both handshakes are held until both callers have dialled: on a loaded
    // machine a handshake can otherwise end before the second caller asks,
    // which then rightly takes the held connection.
    rig.local->next = {testing::Dial::gated, testing::Dial::gated};
    // Neither call is awaited here, so both are under way at once and neither finds a held
    // connection.
    auto first = watchValue(session.transferConnection());
    auto second = watchValue(session.transferConnection());
    ASSERT_TRUE(eventually([&] { return rig.local->gatedStreams.size() == 2; }));
    // Two dials show that the second caller did not queue behind the first: which connection is
    // shared is settled after the handshakes.
    EXPECT_EQ(rig.local->dials.size(), dialsBefore + 2);
    // Both callers may now finish. One connection becomes the held one and is given to both; the
    // other must go, which the host's list of sessions confirms below.
    for (const auto& stream : rig.local->gatedStreams) stream->open();
    ASSERT_TRUE(eventually([&] { return first->done && second->done; }));
    ASSERT_TRUE(first->value && second->value);
    EXPECT_EQ(*first->value, *second->value);
    EXPECT_EQ(session.heldTransferConnection(), *first->value);
    // A later caller takes the held connection without dialling.
    EXPECT_EQ(runToEnd(session.transferConnection()), *first->value);
    EXPECT_EQ(rig.local->dials.size(), dialsBefore + 2);
    // The host ends up with the library, media and one transfer connection.
    EXPECT_TRUE(eventually([&] {
        return rig.host.delegate->with([](State& state) {
            return !state.sessionLists.empty() && state.sessionLists.back().size() == 3;
        });
    }));
    // The connection is closed from outside, without telling the session, so the next call has to
    // notice that itself and dial again.
    runToEnd((*first->value)->close());
    const auto replacement = runToEnd(session.transferConnection());
    EXPECT_NE(replacement, *first->value);
    EXPECT_EQ(session.heldTransferConnection(), replacement);
    // The playback connection is another one.
    EXPECT_NE(runToEnd(session.playbackConnection()), replacement);
}

// Covers two kinds of absence: a session that exists but was never connected, whose error names
// the host, and hooks that outlived their session, whose error can say just "the computer".
TEST(SessionTransferTests, WithoutAConnectedSessionAFetchFailsWithoutDialling) {
    SessionRig rig;
    HostSession& session = rig.make();
    auto sink = std::make_shared<DataBodySink>();
    try {
        runToEnd(session.videoHooks().fetch(VideoCache::Variant::original, 1, 0, std::nullopt, sink));
        ADD_FAILURE() << "a fetch went through";
    } catch (const SessionError& error) {
        EXPECT_EQ(error.userMessage(), "Not connected to " + session.hostName() + ".");
    }
    EXPECT_TRUE(rig.local->dials.empty());
    // Hooks whose session is gone.
    const HostSession::DownloadHooks downloads = session.downloadHooks();
    const VideoCenter::Hooks videos = session.videoHooks();
    rig.session->close();
    rig.session.reset();
    // Functions and not tasks: a request starts when its turn comes, inside the try. The lambdas
    // are coroutines that use their captures, so the vector has to outlive each run.
    const std::vector<std::pair<std::string, std::function<QCoro::Task<>()>>> requests = {
        {"original", [&]() -> QCoro::Task<> { co_await downloads.fetch(1, 0, sink, {}); }},
        {"clip",
         [&]() -> QCoro::Task<> {
             co_await videos.fetch(VideoCache::Variant::original, 1, 0, std::nullopt, sink);
         }},
        {"prepare", [&]() -> QCoro::Task<> { co_await videos.prepare(1, {}); }},
        {"describe", [&]() -> QCoro::Task<> { co_await videos.describe(1, {}); }},
    };
    for (const auto& [name, request] : requests) {
        try {
            runToEnd(request());
            ADD_FAILURE() << name << " went through";
        } catch (const SessionError& error) {
            EXPECT_EQ(error.userMessage(), "Not connected to the computer.") << name;
        }
    }
    // These hooks return plain values and have no error to report, so without a session the answer
    // is no.
    EXPECT_FALSE(videos.supportsPlayback());
    EXPECT_FALSE(videos.isPhotosLibrary(PhotoDTO{}));
    // Idle reports after the session's end have nothing to close and must simply return.
    downloads.onIdle();
    videos.onIdle();
}

TEST(SessionTransferTests, IdleClosesTheTransferConnectionOnlyWhenTheManagerIsNotBusy) {
    SessionRig rig;
    HostSession& session = connected(rig);
    // An empty setup is enough: nothing is downloaded, and the manager is there to say whether it
    // is busy.
    auto manager = std::make_shared<DownloadManager>(DownloadManager::Setup{});
    // Hands the session the manager whose busy state decides what an idle report does.
    session.setDownloads(manager);
    const auto connection = runToEnd(session.transferConnection());
    const HostSession::DownloadHooks hooks = session.downloadHooks();
    // Stands in for a running download. The same idle report is then made twice, and the hold is
    // the one thing that differs.
    manager->holdTransport();
    hooks.onIdle();
    EXPECT_EQ(session.heldTransferConnection(), connection);
    manager->releaseTransport();
    hooks.onIdle();
    // The session lets go at once, so this is checked directly, while the close itself takes a
    // while and is awaited below.
    EXPECT_EQ(session.heldTransferConnection(), nullptr);
    EXPECT_TRUE(eventually([&] { return connection->isClosed(); }));
    EXPECT_FALSE(session.libraryConnection()->isClosed());
}

// A clip filled through the session's own video hooks: its playback connection
// outlives an idle report that comes while the centre still transfers, and is
// closed and let go once the clip is whole.
TEST(SessionTransferTests, ThePlaybackConnectionClosesOnceTheVideoCentreStopsTransferring) {
    SessionRig rig;
    const Bytes original = pattern(500'000, 6);
    auto offsets = std::make_shared<std::vector<std::int64_t>>();
    serveOriginals(rig, original, offsets);
    // The host keeps the clip's request unanswered until releaseHeld, so the idle report below
    // surely falls in the middle of the transfer.
    rig.host.delegate->with([](State& state) { state.holdOps.insert(std::string(RemoteOp::mediaOriginal)); });
    HostSession& session = connected(rig);
    VideoCache::Pressure pressure;
    // This probe and the capacity function below return no value, which keeps the free space of
    // the machine running the test out of the result.
    pressure.probe = [](const VideoCacheLocation&) { return std::optional<std::int64_t>(); };
    auto cache = std::make_shared<VideoCache>(
        VideoCacheLocation{testing::makeScratchFolder("paxellon-session-videos-")}, VideoCache::standardLimit,
        pressure, rig.clock.time());
    VideoCenter::Options options;
    options.useSharedServer = false;
    options.time = rig.clock.time();
    options.volumeAvailableCapacity = [](const fs::path&) { return std::optional<std::int64_t>(); };
    const VideoCenter::Hooks hooks = session.videoHooks();
    auto center = VideoCenter::make(rig.trusted.id, cache, *rig.network, hooks, PlaybackCapabilities{},
                                    std::move(options));
    session.setVideos(center);

    const VideoCache::Key key{rig.trusted.id, 42, VideoCache::Variant::original};
    const RemoteVideoTarget target{VideoCache::Variant::original, "clip.mov", "mov",
                                   std::int64_t(original.size()), false,      std::string("1")};
    auto lease = watchValue(center->lease(key, target));
    // The lease is handed out before any byte of the clip has come: it is done while the host
    // still holds the request.
    ASSERT_TRUE(eventually([&] {
        return lease->done && rig.host.delegate->with([](State& state) { return state.held == 1; });
    }));
    ASSERT_FALSE(lease->error);
    // Kept in a local, because the session drops its own pointer at the end and the closing is
    // checked on this one.
    const std::shared_ptr<RemoteConnection> playback = session.heldPlaybackConnection();
    ASSERT_NE(playback, nullptr);
    EXPECT_NE(playback, session.libraryConnection());
    EXPECT_TRUE(center->isTransferring());
    // Reported by hand while the centre is transferring, so the connection must stay.
    hooks.onIdle();
    EXPECT_EQ(session.heldPlaybackConnection(), playback);

    rig.host.delegate->releaseHeld();
    ASSERT_TRUE(eventually([&] { return center->completeOriginals().contains(42); }));
    EXPECT_TRUE(eventually([&] { return session.heldPlaybackConnection() == nullptr; }));
    EXPECT_TRUE(eventually([&] { return playback->isClosed(); }));
    // One request from the start of the file: the ignored idle report did not break the transfer
    // and make it ask again.
    EXPECT_EQ(*offsets, std::vector<std::int64_t>{0});
    EXPECT_EQ(readBytes(lease->value->file), original);
    // The host is left with the library and media connections.
    EXPECT_TRUE(eventually([&] {
        return rig.host.delegate->with([](State& state) {
            return !state.sessionLists.empty() && state.sessionLists.back().size() == 2;
        });
    }));
    EXPECT_FALSE(session.libraryConnection()->isClosed());
    // Returned last, after the file has been read, since the lease is what the test holds on the
    // cached clip.
    center->returnLease(*lease->value);
}

// A clip's range requests serve the player, so they never wait for the main
// thread: the transfer's second range is asked for and arrives while the main
// thread is blocked on a latch that only the whole clip opens.
TEST(SessionTransferTests, AClipsRangesArriveWhileTheMainThreadIsBlocked) {
    SessionRig rig;
    // Longer than VideoTransfer::requestBytes but no longer than twice that, so the clip takes
    // exactly two ranges, as the offsets at the end confirm.
    const Bytes original = pattern(6'000'000, 9);
    auto offsets = std::make_shared<std::vector<std::int64_t>>();
    rig.host.delegate->with([&](State& state) {
        // The range asked for, as a host that serves ranges does.
        state.answers[std::string(RemoteOp::mediaOriginal)] = [original,
                                                               offsets](const RemoteRequest& request) {
            const std::int64_t offset = request.integer(RemoteOp::metaOffset).value_or(0);
            const std::int64_t length =
                request.integer(RemoteOp::metaLength).value_or(std::int64_t(original.size()) - offset);
            offsets->push_back(offset);
            Bytes range(original.begin() + offset, original.begin() + offset + length);
            auto producer =
                std::make_shared<DataBodyProducer>(std::move(range), std::int64_t(RemoteProtocol::chunkSize));
            return RemoteReply(producer, RemoteReply::Meta{{"totalLength", std::to_string(original.size())}});
        };
        // Holds the first range until the waiter is started; otherwise the clip could be whole
        // before the main thread blocks, and the test would show nothing.
        state.holdOps.insert(std::string(RemoteOp::mediaOriginal));
    });
    HostSession& session = connected(rig);
    VideoCache::Pressure pressure;
    pressure.probe = [](const VideoCacheLocation&) { return std::optional<std::int64_t>(); };
    auto cache = std::make_shared<VideoCache>(
        VideoCacheLocation{testing::makeScratchFolder("paxellon-session-videos-")}, VideoCache::standardLimit,
        pressure, rig.clock.time());
    VideoCenter::Options options;
    options.useSharedServer = false;
    options.time = rig.clock.time();
    options.volumeAvailableCapacity = [](const fs::path&) { return std::optional<std::int64_t>(); };
    auto center = VideoCenter::make(rig.trusted.id, cache, *rig.network, session.videoHooks(),
                                    PlaybackCapabilities{}, std::move(options));
    session.setVideos(center);

    const VideoCache::Key key{rig.trusted.id, 42, VideoCache::Variant::original};
    const RemoteVideoTarget target{VideoCache::Variant::original, "clip.mov", "mov",
                                   std::int64_t(original.size()), false,      std::string("1")};
    const VideoCenter::Lease lease = runToEnd(center->lease(key, target));
    ASSERT_NE(lease.transfer, nullptr);
    ASSERT_TRUE(
        eventually([&] { return rig.host.delegate->with([](State& state) { return state.held == 1; }); }));

    testing::Latch whole(1);
    auto failure = std::make_shared<std::exception_ptr>();
    // Captures nothing and takes the transfer and the error slot by value, so the coroutine's
    // frame keeps both after the posted function has returned.
    auto complete = [](std::shared_ptr<VideoTransfer> transfer, testing::Latch& whole,
                       std::shared_ptr<std::exception_ptr> failure) -> QCoro::Task<> {
        try {
            co_await transfer->waitUntilComplete();
        } catch (...) {
            *failure = std::current_exception();
        }
        // Reached after an error too, so a failed transfer ends the wait at once and shows as a
        // failure, not as a timeout.
        whole.countDown();
    };
    // Started on a pool thread: a waiter that needed the main loop to go on could not open the
    // latch the main thread is blocked on.
    ExecutionContext::threadPool(&threadPool(Pool::blocking)).post([&, transfer = lease.transfer] {
        (void)complete(transfer, whole, failure);
    });
    // Cleared before the release: with the hold still set, the second range would be held as well,
    // and the blocked main thread could not let it go.
    rig.host.delegate->with([](State& state) { state.holdOps.clear(); });
    rig.host.delegate->releaseHeld();
    // Blocks the thread outright, where eventually and runToEnd would keep the main loop running
    // and hide a dependence on it. The limit turns a deadlock into a failed test.
    ASSERT_TRUE(whole.wait(30s)) << "a range waited for the main thread";
    ASSERT_FALSE(*failure);
    // The second request starts where the first range ended, with no repeat and no gap.
    EXPECT_EQ(*offsets, (std::vector<std::int64_t>{0, VideoTransfer::requestBytes}));
    EXPECT_EQ(readBytes(lease.file), original);
    center->returnLease(lease);
}

TEST(SessionTransferTests, MediaFactsFollowTheHelloAndTheSnapshot) {
    SessionRig rig;
    rig.host.delegate->with([](State& state) {
        // With this feature gone from the greeting, describe has to answer no from the hello
        // alone, as the count of zero requests checks.
        state.greeting.features.erase("mediaInfo");
        LibrarySnapshotDTO snapshot;
        snapshot.hostName = "Studio";
        ArchiveDTO photos;
        photos.id = 3;
        photos.kind = ArchiveKindDTO::photosLibrary;
        ArchiveDTO folder;
        // Its kind stays at the default, which makes it the counterexample to archive 3.
        folder.id = 4;
        snapshot.archives = {photos, folder};
        state.answers[std::string(RemoteOp::librarySnapshot)] = [snapshot](const RemoteRequest&) {
            return RemoteReply::json(snapshot);
        };
    });
    // Made by hand and not through connected, whose plain snapshot would replace the one with the
    // two archives.
    HostSession& session = rig.make();
    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    // The connected state can come before the snapshot, and the archive check depends on the
    // snapshot.
    ASSERT_TRUE(eventually([&] { return session.snapshot().has_value(); }));
    const VideoCenter::Hooks hooks = session.videoHooks();
    EXPECT_FALSE(runToEnd(hooks.describe(1, {})));
    EXPECT_EQ(rig.handledCount(std::string(RemoteOp::mediaDescribe)), 0);
    PhotoDTO photo;
    // Archive 9 is in no snapshot: an unknown archive counts as not being a photos library.
    for (const auto& [archive, expected] :
         std::vector<std::pair<std::int64_t, bool>>{{3, true}, {4, false}, {9, false}}) {
        photo.archiveID = archive;
        EXPECT_EQ(hooks.isPhotosLibrary(photo), expected) << archive;
    }
    // Compared with the hello the session received, so the check holds whatever features the
    // host's greeting lists by default.
    EXPECT_EQ(hooks.supportsPlayback(), session.hostHello()->features.count("playback") > 0);
}

TEST(SessionTransferTests, ADownloadResumesItsPartialFileOverTheTransferConnection) {
    SessionRig rig;
    const Bytes original = pattern(700'000, 9);
    auto offsets = std::make_shared<std::vector<std::int64_t>>();
    serveOriginals(rig, original, offsets);
    HostSession& session = connected(rig);
    const fs::path root = testing::makeScratchFolder("paxellon-session-transfers-");
    DownloadManager::Setup setup;
    setup.hostID = rig.trusted.id;
    setup.location.root = root;
    setup.network = rig.network;
    HostSession::DownloadHooks hooks = session.downloadHooks();
    setup.fetch = std::move(hooks.fetch);
    setup.onIdle = std::move(hooks.onIdle);
    auto manager = std::make_shared<DownloadManager>(std::move(setup));
    // Has to be in place before the job ends, because the idle hook goes by this manager when it
    // decides whether to close the connection.
    session.setDownloads(manager);
    // Must match the name the manager gives a partial file: the host's id as folder, then the
    // photo's id, its extension and ".part". Under another name the download would begin at 0.
    const fs::path partial = root / rig.trusted.id / "42.mov.part";
    fs::create_directories(partial.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the manager looks at the file's size.
    std::ofstream(partial, std::ios::binary).write(reinterpret_cast<const char*>(original.data()), 250'000);
    PhotoDTO photo;
    photo.id = 42;
    photo.fileName = "clip.mov";
    photo.fileSize = std::int64_t(original.size());
    // This call also sets the download going; no other call here starts one.
    EXPECT_FALSE(manager->ensureRoom(photo));
    ASSERT_TRUE(eventually([&] {
        return manager->job(42)->stage.is(DownloadManager::Stage::Case::readyToSave);
    })) << manager->job(42)->stage.message
        << " offsets " << offsets->size() << " handled "
        << rig.handledCount(std::string(RemoteOp::mediaOriginal));
    // A single request from 250'000: the bytes on disk were not fetched again. The comparison
    // below proves that the kept part and the 450'000 new bytes join without a seam.
    EXPECT_EQ(*offsets, std::vector<std::int64_t>{250'000});
    EXPECT_EQ(readBytes(root / rig.trusted.id / "42.mov"), original);
    // Idle once the job ended: the transfer connection is closed and let go.
    EXPECT_TRUE(eventually([&] { return session.heldTransferConnection() == nullptr; }));
}

TEST(SessionTransferTests, ABodyEndingEarlyKeepsItsPartAndTheNextAttemptResumesFromIt) {
    SessionRig rig;
    const Bytes original = pattern(900'000, 4);
    auto offsets = std::make_shared<std::vector<std::int64_t>>();
    rig.host.delegate->with([&](State& state) {
        state.answers[std::string(RemoteOp::mediaOriginal)] = [original,
                                                               offsets](const RemoteRequest& request) {
            const std::int64_t offset = request.integer(RemoteOp::metaOffset).value_or(0);
            offsets->push_back(offset);
            Bytes tail(original.begin() + offset, original.end());
            const RemoteReply::Meta meta{{"totalLength", std::to_string(original.size())}};
            // The offset was pushed just above, so a size of 1 means this is the first request.
            // Later ones get the rest of the file in full.
            if (offsets->size() == 1)
                return RemoteReply(std::make_shared<BrokenProducer>(std::move(tail), 400'000), meta);
            return RemoteReply(
                std::make_shared<DataBodyProducer>(std::move(tail), std::int64_t(RemoteProtocol::chunkSize)),
                meta);
        };
    });
    HostSession& session = connected(rig);
    const fs::path root = testing::makeScratchFolder("paxellon-session-transfers-");
    DownloadManager::Setup setup;
    setup.hostID = rig.trusted.id;
    setup.location.root = root;
    setup.network = rig.network;
    // Just the fetch hook is passed on, and the session is not given the manager, so idle closing
    // plays no part in this test.
    setup.fetch = session.downloadHooks().fetch;
    auto manager = std::make_shared<DownloadManager>(std::move(setup));
    PhotoDTO photo;
    photo.id = 5;
    photo.fileName = "clip.mov";
    photo.fileSize = std::int64_t(original.size());
    const fs::path target = root / rig.trusted.id / "5.mov";
    EXPECT_FALSE(manager->ensureRoom(photo));
    ASSERT_TRUE(eventually([&] { return manager->job(5)->stage.is(DownloadManager::Stage::Case::failed); }));
    EXPECT_FALSE(fs::exists(target));  // nothing short under the final name
    // Takes the final name and reports the size of the part beside it. The exact number is open:
    // of the 400'000 bytes sent, some may be lost with the connection.
    const std::int64_t kept = DownloadManager::partialSize(target);
    EXPECT_GT(kept, 0);
    EXPECT_LE(kept, 400'000);
    // The session reconnects after the dropped connection; the download resumes.
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    EXPECT_FALSE(manager->ensureRoom(photo));
    ASSERT_TRUE(eventually([&] {
        // An end in any other stage also stops the wait, so a second failure is reported below
        // with its message and not as a timeout.
        return !manager->job(5)->stage.isActive() ||
               manager->job(5)->stage.is(DownloadManager::Stage::Case::readyToSave);
    }));
    ASSERT_TRUE(manager->job(5)->stage.is(DownloadManager::Stage::Case::readyToSave))
        << manager->job(5)->stage.message;
    // Asserted before the second element is read. Two requests also mean that the failed attempt
    // was not repeated before the test asked for it.
    ASSERT_EQ(offsets->size(), 2u);
    // The resume point is the size found on disk after the failure, so bytes that were sent but
    // not kept are asked for again.
    EXPECT_EQ((*offsets)[1], kept);
    EXPECT_EQ(readBytes(target), original);
}

}  // namespace
}  // namespace pax
