/*
 * Exercises what a HostSession does around its connections: waiting for the separate media
 * connection, editing collections, following the host's events, keeping a connection alive and
 * giving up when access is withdrawn. The library connection is dialled first and the media
 * connection after it, so the tests script the rig's dials in that order. Time is moved by hand
 * through the rig's clock, and a wait has to have begun before the clock moves, which is why
 * settle or a look at sleeps comes before several advances. Counts of dials and handled requests
 * show that nothing extra was sent.
 */
#include "SessionRig.h"

#include "RemoteClient/PreviewLoader.h"

#include "Previews/PreviewDiskCache.h"

#include "support/Eventually.h"
#include "support/TestSupport.h"

#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pax {
namespace {

using namespace std::chrono_literals;
using testing::Dial;
using testing::eventually;
using testing::runToEnd;
using testing::SessionRig;
using testing::watchValue;
using State = kittest::TestHostDelegate::State;

// Keeps the changes in the order they arrive, so tests can compare the whole list or look at the
// last one.
class RecordingObserver final : public LibraryChangeObserver {
public:
    std::vector<LibraryChange> changes;
    void libraryDidChange(const LibraryChange& change) override { changes.push_back(change); }
};

// Connected, with the media dial held until the test releases it.
void connectHoldingMedia(SessionRig& rig, HostSession& session) {
    // Dials take these in order: the library connection opens, the media one hangs. Waiting below
    // for one hanging dial is what makes hanging[0] valid for the tests that release it.
    rig.local->next = {Dial::connect, Dial::hang};
    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    ASSERT_TRUE(eventually([&] { return rig.local->hanging.size() == 1; }));
}

TEST(SessionMediaTests, WaitingCallersAllGetTheMediaConnectionOnceItOpens) {
    SessionRig rig;
    HostSession& session = rig.make();
    connectHoldingMedia(rig, session);
    auto first = watchValue(session.mediaConnectionWaitingBriefly());
    auto second = watchValue(session.mediaConnectionWaitingBriefly());
    auto third = watchValue(session.mediaConnectionWaitingBriefly());
    EXPECT_EQ(session.mediaWaiterCount(), 3u);
    session.prepareMediaConnection();  // an open runs: nothing more starts
    rig.settle();
    // One library dial and the held media dial: neither the three waiters nor
    // prepareMediaConnection started another.
    EXPECT_EQ(rig.local->dials.size(), 2u);
    rig.local->hanging[0]->setValue(Done{});
    ASSERT_TRUE(eventually([&] { return first->done && second->done && third->done; }));
    ASSERT_TRUE(first->value && *first->value);
    EXPECT_EQ(*first->value, session.mediaConnection());
    EXPECT_EQ(*second->value, *first->value);
    EXPECT_EQ(*third->value, *first->value);
    EXPECT_EQ(runToEnd(session.mediaConnectionWaitingBriefly()), session.mediaConnection());
    EXPECT_EQ(session.mediaWaiterCount(), 0u);
}

TEST(SessionMediaTests, AWaitEndsEmptyAfterFiveSecondsWhileTheOpenGoesOn) {
    SessionRig rig;
    HostSession& session = rig.make();
    connectHoldingMedia(rig, session);
    auto waiting = watchValue(session.mediaConnectionWaitingBriefly());
    rig.settle();  // the deadline starts on the next turn of the loop
    // 4900 ms leaves the wait 100 ms short of its five seconds; the next advance completes them.
    rig.advance(4900ms, 100ms);
    EXPECT_FALSE(waiting->done);
    rig.advance(100ms);
    ASSERT_TRUE(eventually([&] { return waiting->done; }));
    EXPECT_EQ(*waiting->value, nullptr);
    // Just the caller's wait has ended. The dial is still held, so a later caller can join it and
    // get the connection once it opens.
    EXPECT_TRUE(session.mediaOpenRunning());
    auto later = watchValue(session.mediaConnectionWaitingBriefly());
    rig.local->hanging[0]->setValue(Done{});
    ASSERT_TRUE(eventually([&] { return later->done; }));
    EXPECT_NE(*later->value, nullptr);
}

TEST(SessionMediaTests, ACancelledWaiterLeavesAndADropReleasesTheRest) {
    SessionRig rig;
    HostSession& session = rig.make();
    connectHoldingMedia(rig, session);
    CancellationSource cancel;
    auto leaving = watchValue(session.mediaConnectionWaitingBriefly(cancel.token()));
    auto staying = watchValue(session.mediaConnectionWaitingBriefly());
    auto alsoStaying = watchValue(session.mediaConnectionWaitingBriefly());
    // Cancelling ends this one wait with a null connection, not an exception, and takes it out of
    // the count, which goes from three to two.
    cancel.cancel();
    ASSERT_TRUE(eventually([&] { return leaving->done; }));
    EXPECT_EQ(*leaving->value, nullptr);
    EXPECT_FALSE(staying->done);
    EXPECT_EQ(session.mediaWaiterCount(), 2u);
    // Dropping the connections also has to release the waiters, since the open they wait for will
    // not bring them a connection; they get null as well.
    session.dropConnections();
    ASSERT_TRUE(eventually([&] { return staying->done && alsoStaying->done; }));
    EXPECT_EQ(*staying->value, nullptr);
    EXPECT_EQ(*alsoStaying->value, nullptr);
}

TEST(SessionMediaTests, MediaDialsRetryWithBackoffAndRequestsSayWhyTheyFail) {
    SessionRig rig;
    HostSession& session = rig.make();
    // Not connected: nothing is waited for and no open starts.
    EXPECT_EQ(runToEnd(session.mediaConnectionWaitingBriefly()), nullptr);
    EXPECT_FALSE(session.mediaOpenRunning());
    try {
        runToEnd(session.render(7, 2048, {}));
        ADD_FAILURE() << "a render went through without a connection";
    } catch (const SessionError& error) {
        EXPECT_EQ(error.which(), SessionError::Case::notConnected);
        EXPECT_EQ(error.hostName(), "Test Host");
    }

    rig.local->next = {Dial::connect};
    // The library dial takes the one scripted success, and each media dial after it is refused.
    rig.local->otherwise = Dial::refuse;
    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    auto batch = watchValue(session.previewBatch({1, 2, 3}, {}));
    rig.settle();  // its five-second deadline starts on the next turn of the loop
    ASSERT_TRUE(eventually([&] { return rig.local->dials.size() == 2; }));
    // Dial 2 is refused at once, so the retries fall at 1 s and at 1 + 2 = 3 s, and the one after
    // that waits 4 s, until 7 s. The batch gives up at 1 + 2 + 2 = 5 s, in the middle of that last
    // wait.
    rig.advance(1s, 100ms);
    ASSERT_TRUE(eventually([&] { return rig.local->dials.size() == 3; }));
    rig.advance(2s, 100ms);
    ASSERT_TRUE(eventually([&] { return rig.local->dials.size() == 4; }));
    ASSERT_TRUE(eventually([&] { return rig.clock.sleeps().back() == 4s; }));
    rig.advance(2s, 100ms);
    ASSERT_TRUE(eventually([&] { return batch->done; }));
    EXPECT_TRUE(batch->failedWith<SessionError>());
    try {
        std::rethrow_exception(batch->error);
    } catch (const SessionError& error) {
        EXPECT_EQ(error.which(), SessionError::Case::mediaUnavailable);
    }
    // Failing to open the media connection is not a failure of the session: it stays connected and
    // lastFailure stays empty.
    EXPECT_EQ(session.state(), ConnectionState::connected());
    EXPECT_FALSE(session.lastFailure());
}

TEST(SessionMediaTests, ARequestOnAClosedMediaConnectionReopensOnlyTheMedia) {
    SessionRig rig;
    HostSession& session = rig.make();
    session.connect();
    ASSERT_TRUE(eventually([&] { return session.mediaConnection() != nullptr; }));
    const auto library = session.libraryConnection();
    const auto media = session.mediaConnection();
    runToEnd(media->close());
    // The lambda captures nothing and takes the connection by value, so the coroutine's frame
    // keeps it alive across co_await even if the session lets go of it.
    RemoteHostSession::Request ping = [](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<> {
        const std::string op(RemoteOp::sessionPing);
        co_await c->request(op, std::nullopt, {}, 5s);
    };
    EXPECT_ANY_THROW(runToEnd(session.requireConnection(RemoteHostSession::Connection::media, ping)));
    // The session may still hold the closed connection for a moment, so being non-null is not
    // enough; the wait is for a different one.
    ASSERT_TRUE(eventually([&] { return session.mediaConnection() && session.mediaConnection() != media; }));
    EXPECT_EQ(session.libraryConnection(), library);
    EXPECT_EQ(session.state(), ConnectionState::connected());
    EXPECT_EQ(session.connectedGeneration(), 1);
}

void grantEditing(SessionRig& rig) {
    rig.host.delegate->with([](State& state) {
        for (auto& peer : state.peers) peer.rights.insert(std::string(TrustedPeer::collectionEditingRight));
    });
}

TEST(SessionCollectionTests, MembersGoInChunksOfUniqueIdsAndEachEditRefreshesTheSnapshot) {
    SessionRig rig;
    rig.answerSnapshots();
    grantEditing(rig);
    std::vector<std::size_t> chunkSizes;
    rig.host.delegate->with([&](State& state) {
        state.answers[std::string(RemoteOp::collectionsAddPhotos)] =
            [&chunkSizes](const RemoteRequest& request) {
                const auto members = RemoteProtocol::decodeBody<CollectionMembersDTO>(request.body);
                chunkSizes.push_back(members.photoIDs.size());
                CollectionEditResultDTO result;
                result.collectionsRevision = 4;
                // Reporting one fewer than was sent shows where the result comes from: two chunks
                // of 2000 give 1999 + 1999 = 3998, the sum of the host's counts, and not the 4000
                // ids sent.
                result.changed = std::int64_t(members.photoIDs.size()) - 1;
                return RemoteReply::json(result);
            };
    });
    HostSession& session = rig.make();
    session.connect();
    ASSERT_TRUE(eventually([&] { return session.snapshot().has_value(); }));
    ASSERT_TRUE(session.collectionEditingGranted());
    std::vector<std::int64_t> ids;
    for (std::int64_t id = 0; id < 4000; ++id) ids.push_back(id);
    // These 500 repeat ids from the first loop. Of the 4500 in the list 4000 are unique, so two
    // full chunks go out; with the repeats there would be a third of 500.
    for (std::int64_t id = 0; id < 500; ++id) ids.push_back(id);
    const int snapshotsBefore = rig.handledCount(std::string(RemoteOp::librarySnapshot));
    EXPECT_EQ(runToEnd(session.addPhotosToCollection(ids, 9)), 3998);
    EXPECT_EQ(chunkSizes, (std::vector<std::size_t>{2000, 2000}));
    EXPECT_EQ(rig.handledCount(std::string(RemoteOp::librarySnapshot)), snapshotsBefore + 2);
    EXPECT_EQ(runToEnd(session.addPhotosToCollection({}, 9)), 0);
    EXPECT_EQ(chunkSizes.size(), 2u);
}

TEST(SessionCollectionTests, AWithdrawnPermissionTurnsIntoNotPermitted) {
    SessionRig rig;
    grantEditing(rig);
    rig.host.delegate->with([](State& state) {
        state.answers[std::string(RemoteOp::collectionsCreate)] = [](const RemoteRequest&) {
            return RemoteReply::failure(405, "not allowed");
        };
    });
    HostSession& session = rig.make();
    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    ASSERT_TRUE(session.collectionEditingGranted());
    try {
        runToEnd(session.createCollection("Trips"));
        ADD_FAILURE() << "a refused edit succeeded";
    } catch (const CollectionEditError& error) {
        EXPECT_EQ(error, CollectionEditError::notPermitted("Test Host"));
    }
    // The 405 takes the permission away in the session itself, counted as one revocation, while
    // the connection stays up.
    EXPECT_FALSE(session.collectionEditingGranted());
    EXPECT_EQ(session.editingRevokedCount(), 1);
    EXPECT_EQ(session.state(), ConnectionState::connected());
    // Without the permission nothing is sent.
    const int creates = rig.handledCount(std::string(RemoteOp::collectionsCreate));
    EXPECT_THROW(runToEnd(session.createCollection("Again")), CollectionEditError);
    EXPECT_EQ(rig.handledCount(std::string(RemoteOp::collectionsCreate)), creates);
}

// The fixed revisions 3 and 2 are the ones the burst test gives to answerSnapshots, so there an
// event differs from the known snapshot in the library revision alone.
HostEventDTO libraryEvent(std::int64_t libraryRevision) {
    HostEventDTO event;
    event.libraryRevision = libraryRevision;
    event.collectionsRevision = 3;
    event.searchIndexGeneration = 2;
    event.reason = HostEventDTO::Reason::library;
    return event;
}

TEST(SessionEventsTests, ABurstOfEventsLeadsToOneSnapshotRequestAndOneChange) {
    SessionRig rig;
    rig.answerSnapshots(7, 3, 2);
    HostSession& session = rig.make();
    RecordingObserver observer;
    session.addLibraryObserver(&observer);
    session.connect();
    ASSERT_TRUE(eventually([&] { return session.snapshot().has_value(); }));
    EXPECT_TRUE(observer.changes.empty());  // the first snapshot announces nothing
    const std::string snapshotOp(RemoteOp::librarySnapshot);
    ASSERT_EQ(rig.handledCount(snapshotOp), 1);

    // The host's new answer is in place before the events are announced, so the refresh they cause
    // finds revision 8.
    rig.answerSnapshots(8, 3, 2);
    for (int i = 0; i < 10; ++i) runToEnd(rig.host.core->announce(libraryEvent(8)));
    ASSERT_TRUE(eventually([&] { return rig.clock.sleeps().back() == 800ms; }));
    // Lets the rest of the burst reach the session before the delay runs out; an event that came
    // later could start a second refresh.
    rig.settle(50);
    rig.advance(800ms, 100ms);
    ASSERT_TRUE(eventually([&] { return session.snapshot()->libraryRevision == 8; }));
    // Leaves time for another refresh, had one been scheduled. The count stays at 2: the first
    // snapshot and the one for the burst.
    rig.advance(2s, 100ms);
    EXPECT_EQ(rig.handledCount(snapshotOp), 2);
    LibraryChange library;
    library.library = true;
    EXPECT_EQ(observer.changes, std::vector<LibraryChange>{library});
}

TEST(SessionEventsTests, EventsOnlyChangeWhatTheHelloAllows) {
    SessionRig rig;
    HostSession& session = rig.make();
    // No hello: the editing flag of an event is ignored; no snapshot: a refresh is due.
    HostEventDTO event = libraryEvent(1);
    event.canEditCollections = true;
    event.sortsSearch = false;
    session.handleHostEvent(event);
    EXPECT_FALSE(session.collectionEditingGranted());
    EXPECT_FALSE(session.hostSortsSearchFlag());
    rig.settle();
    ASSERT_FALSE(rig.clock.sleeps().empty());
    // The 800 ms wait is the one that gathers events before a snapshot request, so its start shows
    // that a refresh is due.
    EXPECT_EQ(rig.clock.sleeps().back(), 800ms);
}

TEST(SessionEventsTests, KeepalivePingsADirectConnectionButNeverTheRelay) {
    SessionRig direct;
    HostSession& local = direct.make();
    local.connect();
    ASSERT_TRUE(direct.waitForState(ConnectionState::connected()));
    // The keepalive starts a turn after the connection: its first wait must
    // have begun before the clock moves, or 120 s would not reach its end.
    ASSERT_TRUE(eventually([&] {
        const auto sleeps = direct.clock.sleeps();
        return std::find(sleeps.begin(), sleeps.end(), 120s) != sleeps.end();
    }));
    direct.advance(120s, 1s);
    ASSERT_TRUE(eventually([&] {
        const auto pings = runToEnd(direct.host.core->pingsAnswered());
        // count comes first because at throws for a fingerprint that has no ping yet.
        return pings.count(direct.device.fingerprint()) && pings.at(direct.device.fingerprint()) == 1;
    }));

    SessionRig relayed;
    HostSession& remote = relayed.connectWithRelay(Dial::refuse);
    relayed.advance(20ms);
    ASSERT_TRUE(relayed.waitForState(ConnectionState::connected()));
    ASSERT_TRUE(remote.transportDescription()->starts_with("relay "));
    // 250 s holds two full keepalive periods of 120 s, so a ping over the relay would have shown
    // by now.
    relayed.advance(250s, 1s);
    EXPECT_FALSE(runToEnd(relayed.host.core->pingsAnswered()).count(relayed.device.fingerprint()));
    // The end of the relay connection's events sends no ping either.
    runToEnd(relayed.host.core->endSessions(relayed.device.fingerprint()));
    relayed.settle(50);
    EXPECT_FALSE(runToEnd(relayed.host.core->pingsAnswered()).count(relayed.device.fingerprint()));
}

TEST(SessionPurgeTests, ARefusedRequestPurgesTheHostsPreviewsAndEndsTheSession) {
    const auto folder = testing::makeScratchFolder("paxellon-purge-");
    PreviewCacheLocation location{folder};
    location.prepareDirectory();
    auto disk = std::make_shared<PreviewDiskCache>(location, 10'000'000);
    SessionRig rig;
    HostSession::Setup setup = rig.setup();
    setup.libraryDisk = disk;
    HostSession& session = rig.make(std::move(setup));
    RecordingObserver observer;
    session.addLibraryObserver(&observer);
    session.connect();
    ASSERT_TRUE(eventually([&] { return session.mediaConnection() != nullptr; }));
    // The device is revoked after both connections are up, so the refusal meets a running session
    // and not its first hello.
    rig.host.delegate->with([&](State& state) { state.revoked.insert(rig.device.fingerprint()); });
    RemoteHostSession::Request count = [](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<> {
        const std::string op(RemoteOp::browseCount);
        co_await c->request(op, std::nullopt, {}, 5s);
    };
    EXPECT_ANY_THROW(runToEnd(session.requireConnection(RemoteHostSession::Connection::library, count)));
    ASSERT_TRUE(rig.waitForState(ConnectionState::denied(DenialReason::accessRemoved())));
    EXPECT_FALSE(session.libraryConnection());
    EXPECT_FALSE(session.mediaConnection());
    EXPECT_FALSE(session.snapshot());
    // The purge leaves a marker named after the host's id in the cache folder.
    EXPECT_TRUE(std::filesystem::exists(folder / (".removed" + session.host().id)));
    ASSERT_FALSE(observer.changes.empty());
    EXPECT_TRUE(observer.changes.back().accessRemoved);
    const std::size_t dials = rig.local->dials.size();
    // A denied session stays denied: connect starts no dial, even over 30 s.
    session.connect();
    rig.advance(30s, 1s);
    EXPECT_EQ(rig.local->dials.size(), dials);
}

}  // namespace
}  // namespace pax
