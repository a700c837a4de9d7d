/*
 * Drives a HostSession through its connection cycle against a test host and checks states, dials,
 * waits and leftovers. A test prepares a SessionRig, then make() builds the session from it, so
 * trusted facts such as endpoints are set before make(), while network and host answers may change
 * later. rig.states collects state texts in order, and rig.local logs dials. Back-off waits run on
 * the rig's clock and pass through advance(), whereas connection work finishes in real time and is
 * awaited with eventually() or waitForState().
 */
#include "SessionRig.h"

#include "RemoteClient/PreviewLoader.h"
#include "RemoteClient/RemoteFilterOptionsCache.h"

#include "support/Eventually.h"
#include "support/TestSupport.h"

#include "PaxellonKit/Core/RemoteOp.h"

#include <gtest/gtest.h>

namespace pax {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::runToEnd;
using testing::SessionRig;
using State = kittest::TestHostDelegate::State;

// Keeps the changes in arrival order, so a test can compare the whole sequence and notice a
// repeated or missing notification. Sessions get it as a raw pointer, and the test keeps
// ownership.
class RecordingObserver final : public LibraryChangeObserver {
public:
    std::vector<LibraryChange> changes;
    void libraryDidChange(const LibraryChange& change) override { changes.push_back(change); }
};

std::optional<RemoteError> remoteFailure(std::exception_ptr error) {
    return kittest::remoteError(std::move(error));
}

TEST(HostSessionCycleTests, ANewSessionStartsIdleWithTheTrustedHostsFacts) {
    SessionRig rig;
    rig.trusted.lastConnectedAt = remoteDate(1'700'000'123);
    HostSession& session = rig.make();
    EXPECT_EQ(session.state(), ConnectionState::idle());
    EXPECT_FALSE(session.hostHello());
    EXPECT_FALSE(session.snapshot());
    // The flag is already true while sortsSearch() is still false, so the flag alone does not
    // decide. After a hello and a snapshot the next test sees sortsSearch() turn true.
    EXPECT_TRUE(session.hostSortsSearchFlag());
    EXPECT_FALSE(session.sortsSearch());  // no hello yet
    EXPECT_EQ(session.connectedGeneration(), 0);
    EXPECT_EQ(session.lastConnectedAt(), rig.trusted.lastConnectedAt);
    EXPECT_EQ(session.hostName(), "Test Host");
    // The budget is 64 × 1024 × 1024.
    EXPECT_EQ(session.previews().memoryBudget(), 67'108'864);
}

TEST(HostSessionCycleTests, AConnectDialsTheHostAdoptsItsHelloAndReadsTheSnapshot) {
    SessionRig rig;
    // Set up before connect(), because the session reads the snapshot on its own once it is
    // connected.
    rig.answerSnapshots();
    HostSession& session = rig.make();
    int connectedCalls = 0;
    session.setOnConnected([&](HostSession&) { ++connectedCalls; });
    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    // Comparing the whole list also rules out a passing "reconnecting" or "offline" between the
    // two states.
    EXPECT_EQ(rig.states, (std::vector<std::string>{"connecting", "connected"}));
    // An assertion rather than an expectation: front() on an empty container is undefined
    // behaviour.
    ASSERT_FALSE(rig.local->dials.empty());
    EXPECT_EQ(rig.local->dials.front(), "127.0.0.1:" + std::to_string(rig.host.port));
    EXPECT_EQ(session.connectAttempts(), 1);
    EXPECT_EQ(session.connectedGeneration(), 1);
    EXPECT_EQ(connectedCalls, 1);
    ASSERT_TRUE(session.hostHello());
    EXPECT_EQ(session.hostHello()->name, "Test Host");
    EXPECT_TRUE(session.transportDescription()->starts_with("127.0.0.1"));
    EXPECT_EQ(session.lastConnectedAt(), rig.wallNow());
    EXPECT_FALSE(session.lastFailure());
    // The connected state comes before the snapshot, so the snapshot needs a wait of its own. It
    // also changes the shown name from the hello's "Test Host" to "Studio".
    ASSERT_TRUE(eventually([&] { return session.snapshot().has_value(); }));
    EXPECT_EQ(session.hostName(), "Studio");
    EXPECT_TRUE(session.sortsSearch());
    EXPECT_GE(session.previews().retryCount(), 1);
    // The media connection follows, without events.
    ASSERT_TRUE(eventually([&] { return session.mediaConnection() != nullptr; }));
    // The library connection carries the host's events and the media connection does not, so one
    // change on the host is not reported to the session over both.
    EXPECT_TRUE(session.libraryConnection()->receivesEvents());
    EXPECT_FALSE(session.mediaConnection()->receivesEvents());
}

TEST(HostSessionCycleTests, FailedDialsBackOffOneTwoFourEightSixteenSixteenSeconds) {
    SessionRig rig;
    // With no endpoint answering, each attempt fails and the cycle can move on only through its
    // back-off.
    rig.local->otherwise = testing::Dial::refuse;
    HostSession& session = rig.make();
    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::reconnecting(1)));
    EXPECT_EQ(rig.states, (std::vector<std::string>{"connecting", "reconnecting(1)"}));
    ASSERT_TRUE(session.lastFailure());
    // 1 + 2 + 4 + 8 + 16 + 16 = 47 s, so the seventh dial falls exactly at the end of this
    // advance.
    rig.advance(47s);
    ASSERT_TRUE(eventually([&] { return rig.local->dials.size() >= 7; }));
    // Each time is the previous one plus the wait: 0, 0+1, 1+2, 3+4, 7+8, 15+16 and 31+16 seconds.
    // The second 16 shows that the doubling stops there.
    EXPECT_EQ(rig.local->dialTimes, (std::vector<std::int64_t>{0, 1000, 3000, 7000, 15000, 31000, 47000}));
    const auto sleeps = rig.clock.sleeps();
    // Six waits lie between seven dials. The seventh failure may already have begun another, so
    // the count is a lower bound and the comparison takes the first six.
    ASSERT_GE(sleeps.size(), 6u);
    EXPECT_EQ(std::vector(sleeps.begin(), sleeps.begin() + 6),
              (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 16s, 16s}));
    EXPECT_EQ(rig.states[2], "reconnecting(2)");
    // The number in the state counts failed dials: reconnecting(1) followed the first, so seven
    // failures give reconnecting(7).
    EXPECT_EQ(session.state(), ConnectionState::reconnecting(7));
    EXPECT_EQ(session.connectAttempts(), 7);
}

TEST(HostSessionCycleTests, WithoutANetworkOrAttemptsLeftNothingIsDialled) {
    SessionRig rig;
    // An address on another machine, since a loopback address would be dialled even without a
    // network.
    rig.trusted.endpoints = {"192.168.1.20"};
    rig.network->satisfied = false;
    HostSession& session = rig.make();
    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::offline()));
    EXPECT_EQ(session.connectAttempts(), 0);

    rig.network->satisfied = true;
    // The network is back, so the zero attempts alone stop this cycle. It ends idle unless the
    // fourth argument names another final state, as the next call does with unrecognised.
    session.connect(ConnectionState::connecting(), 0, false);
    ASSERT_TRUE(rig.waitForState(ConnectionState::idle()));
    session.connect(ConnectionState::connecting(), 0, false, ConnectionState::unrecognised());
    ASSERT_TRUE(rig.waitForState(ConnectionState::unrecognised()));
    // Covers all three connects above: the one without a network and the two without attempts.
    EXPECT_TRUE(rig.local->dials.empty());
}

TEST(HostSessionCycleTests, AHostOnThisMachineIsDialledWithoutANetworkAndAgainWhenItsSessionEnds) {
    // A machine whose only interface is loopback: no usable path, no local network.
    SessionRig rig;
    rig.network->satisfied = false;
    rig.network->local = false;
    rig.network->interface.reset();
    // The address that needs a network stands first, so reaching the loopback one shows that the
    // session passes over the former instead of going offline because of it.
    rig.trusted.endpoints = {"192.168.1.20", "127.0.0.1"};
    HostSession& session = rig.make();
    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    // The library's dial and the media connection's, both to this machine.
    EXPECT_EQ(rig.local->dials.front(), "127.0.0.1:" + std::to_string(rig.host.port));
    // If the count of the first address equals the number of dials, none went to 192.168.1.20.
    // std::count returns a signed difference, hence the cast of the size.
    EXPECT_EQ(std::count(rig.local->dials.begin(), rig.local->dials.end(), rig.local->dials.front()),
              static_cast<std::ptrdiff_t>(rig.local->dials.size()));

    runToEnd(rig.host.core->endSessions(rig.device.fingerprint()));
    ASSERT_TRUE(eventually([&] { return session.connectedGeneration() == 2; }));
    // The network path is still unsatisfied when the host ends the session, so a reconnect that
    // looked at the path alone would have left "offline" here.
    EXPECT_EQ(std::count(rig.states.begin(), rig.states.end(), "offline"), 0);
    EXPECT_EQ(session.state(), ConnectionState::connected());
}

TEST(HostSessionCycleTests, AHostThatKeepsClosingSilentlyIsUnrecognisedAndTriedAMinuteApart) {
    SessionRig rig(false);  // the host does not know this device
    HostSession& session = rig.make();
    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::reconnecting(1)));
    // Closes at 0, 1, 3, 7, 15, 31, 47 and 63 s: the last one spans a minute.
    for (int dial = 2; dial <= 8 && session.state() != ConnectionState::unrecognised(); ++dial) {
        // Dial n follows the wait after failure n - 1: dial 2 comes after backoff(1), 1 s, and
        // dial 8 after backoff(7), 16 s. The seven waits add up to 63 s.
        rig.advance(session.configuration().backoff(dial - 1), 50ms);
        // A counted dial is not yet a finished attempt. Waiting until attemptPath() is empty keeps
        // the next advance from running while the attempt is still under way.
        ASSERT_TRUE(
            eventually([&] { return int(rig.local->dials.size()) >= dial && !session.attemptPath(); }));
    }
    ASSERT_TRUE(rig.waitForState(ConnectionState::unrecognised()));
    EXPECT_TRUE(session.recognition().isUnrecognised(session.configuration().recognition));
    // The verdict replaces the 16 s step of the back-off with a full minute.
    EXPECT_EQ(rig.clock.sleeps().back(), 60s);
    const std::size_t dials = rig.local->dials.size();
    // Stops one second short of the minute: no dial may happen yet, and the single second below
    // must then bring exactly one.
    rig.advance(59s, 500ms);
    EXPECT_EQ(rig.local->dials.size(), dials);
    rig.advance(1s);
    ASSERT_TRUE(eventually([&] { return rig.local->dials.size() == dials + 1; }));

    // A new cycle opens in the unrecognised state while the verdict holds.
    session.connect();
    EXPECT_EQ(session.state(), ConnectionState::unrecognised());
}

TEST(HostSessionCycleTests, ARemovedDeviceIsDeniedPurgedAndNeverDialsAgain) {
    SessionRig rig;
    rig.host.delegate->with([&](State& state) { state.revoked.insert(rig.device.fingerprint()); });
    HostSession& session = rig.make();
    RecordingObserver observer;
    // Registered before connect(), because the removal is announced once, while the first attempt
    // is being denied.
    session.addLibraryObserver(&observer);
    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::denied(DenialReason::accessRemoved())));
    EXPECT_TRUE(session.cachedAccessRemoved());
    EXPECT_TRUE(session.previews().isRevoked());
    EXPECT_GE(session.previews().resetCount(), 1);
    ASSERT_EQ(observer.changes.size(), 1u);
    EXPECT_TRUE(observer.changes[0].accessRemoved);
    EXPECT_FALSE(session.hostHello());
    const int generation = session.generation();
    const auto states = rig.states;
    // Access removal is final for this session: connect() neither starts a new generation nor
    // changes the state.
    session.connect();
    // Two minutes exceed both the longest back-off of 16 s and the 60 s between tries of an
    // unrecognised host, so a retry of either kind would show up as a second dial.
    rig.advance(120s, 1s);
    EXPECT_EQ(session.generation(), generation);
    EXPECT_EQ(rig.states, states);
    EXPECT_EQ(rig.local->dials.size(), 1u);
}

TEST(HostSessionCycleTests, AHostNotSharingLeavesTheSessionDeniedUntilAskedAgain) {
    SessionRig rig;
    rig.host.delegate->with([](State& state) {
        state.authorization = HostAuthorizationDecision::denied(401, "remote access is off");
    });
    HostSession& session = rig.make();
    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::denied(DenialReason::hostingUnavailable())));
    rig.advance(60s, 1s);
    EXPECT_EQ(rig.local->dials.size(), 1u);
    // This is what separates the two denials: here access was not removed, so a later connect()
    // may dial again.
    EXPECT_FALSE(session.cachedAccessRemoved());

    rig.host.delegate->with([](State& state) { state.authorization.reset(); });
    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
}

TEST(HostSessionCycleTests, RequestFailuresReachTheCallerAndOnlyAClosedConnectionReconnects) {
    SessionRig rig;
    rig.answerSnapshots();
    HostSession& session = rig.make();
    // The connection is taken by value, so the coroutine's frame shares ownership of it while the
    // request is suspended. A reference could dangle across the co_await.
    RemoteHostSession::Request lookUp = [](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<> {
        const std::string op(RemoteOp::photosByIDs);
        co_await connection->request(op, std::nullopt, {}, 10s);
    };
    // Not connected: the caller hears it, the session stays as it is.
    try {
        runToEnd(session.requireConnection(RemoteHostSession::Connection::library, lookUp));
        ADD_FAILURE() << "a request without a connection went through";
    } catch (const SessionError& error) {
        EXPECT_EQ(error.which(), SessionError::Case::notConnected);
        EXPECT_EQ(error.userMessage(), "Not connected to Test Host.");
    }
    EXPECT_EQ(session.state(), ConnectionState::idle());

    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    const int generation = session.generation();
    std::optional<RemoteError> refused;
    try {
        runToEnd(session.requireConnection(RemoteHostSession::Connection::library, lookUp));
    } catch (...) {
        refused = remoteFailure(std::current_exception());
    }
    ASSERT_TRUE(refused);
    // A status means the host answered and refused. The connection itself still works, so state
    // and generation must stay as they were.
    EXPECT_EQ(refused->status(), 404);
    EXPECT_EQ(session.state(), ConnectionState::connected());
    EXPECT_EQ(session.generation(), generation);

    // The host ends the sessions: the events stream ends, its ping fails on
    // the closed connection, and exactly one new cycle connects again.
    runToEnd(rig.host.core->endSessions(rig.device.fingerprint()));
    ASSERT_TRUE(eventually([&] { return session.connectedGeneration() == 2; }));
    // One step up, not more: the events stream and the failing ping both notice the closed
    // connection, yet together they may start only one cycle.
    EXPECT_EQ(session.generation(), generation + 1);
    EXPECT_NE(std::find(rig.states.begin(), rig.states.end(), "reconnecting(1)"), rig.states.end());
    EXPECT_EQ(session.state(), ConnectionState::connected());
    EXPECT_TRUE(session.lastFailure() == std::nullopt);
}

TEST(HostSessionCycleTests, ThePairingConnectionReplacesARunningCycleWithoutASecondHandshake) {
    SessionRig rig;
    // A gated dial stays in its handshake, which keeps the first cycle running while the paired
    // connection is handed over.
    rig.local->otherwise = testing::Dial::gated;
    HostSession& session = rig.make();
    session.connect();
    ASSERT_TRUE(eventually([&] { return rig.local->gatedStreams.size() == 1; }));
    auto paired = runToEnd(rig.host.open(rig.device, session.clientHello()));
    // Takes effect at once: the state is checked on the next line without a wait.
    session.adoptPairedConnection(paired);
    EXPECT_EQ(session.state(), ConnectionState::connected());
    EXPECT_EQ(session.libraryConnection(), paired);
    // The superseded cycle's stream is closed under its handshake.
    ASSERT_TRUE(eventually([&] { return rig.local->gatedStreams[0]->cancelled(); }));
    // Gives the superseded cycle time to finish, so that a late result of it would show as a
    // replaced connection or a second connected generation.
    rig.settle();
    EXPECT_EQ(session.libraryConnection(), paired);
    EXPECT_EQ(session.connectedGeneration(), 1);
}

// A connect while connected dials again; the connection it takes over from
// is closed, not left open on the host beside the new one.
TEST(HostSessionCycleTests, AConnectWhileConnectedClosesTheConnectionItReplaces) {
    SessionRig rig;
    rig.answerSnapshots();
    HostSession& session = rig.make();
    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    // The shared pointer keeps the old connection alive after the session lets go of it, so it can
    // still be compared and asked whether it is closed.
    const auto first = session.libraryConnection();
    ASSERT_TRUE(first);
    session.connect();
    ASSERT_TRUE(eventually([&] {
        // The state alone would not do, since it may still read connected from the first
        // connection. The different pointer proves that the second dial has taken over.
        return session.libraryConnection() && session.libraryConnection() != first &&
               session.state() == ConnectionState::connected();
    }));
    EXPECT_TRUE(eventually([&] { return first->isClosed(); }));
    EXPECT_FALSE(session.libraryConnection()->isClosed());
}

TEST(HostSessionCycleTests, ClosingKeepsWhatTheSessionKnewAndAConnectShowsItAgain) {
    SessionRig rig;
    rig.answerSnapshots();
    HostSession& session = rig.make();
    session.connect();
    ASSERT_TRUE(eventually([&] { return session.snapshot().has_value(); }));
    const auto filterGeneration = session.filterOptionsCache().generation();
    session.close();
    EXPECT_EQ(session.state(), ConnectionState::idle());
    EXPECT_FALSE(session.libraryConnection());
    EXPECT_TRUE(session.hostHello());
    EXPECT_TRUE(session.snapshot());
    // A higher generation marks the cached filter options as outdated, although hello and snapshot
    // survive the close.
    EXPECT_GT(session.filterOptionsCache().generation(), filterGeneration);
    EXPECT_GE(session.previews().releaseCount(), 1);
}

TEST(HostSessionCycleTests, EndpointsMergeHelloFirstWithinTheTrustStoresLimits) {
    SessionRig rig;
    rig.trusted.endpoints = {"b", "c"};
    HostSession& session = rig.make();
    int notices = 0;
    QObject::connect(&session, &HostSession::hostChanged, [&] { ++notices; });
    session.mergeEndpoints({"a", "b"});
    // The new addresses come first and the known ones follow without repeats: {a, b} merged into
    // {b, c} gives {a, b, c}.
    EXPECT_EQ(session.host().endpoints, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(notices, 1);
    // The merge yields the list already held, so hostChanged must not fire again.
    session.mergeEndpoints({"a", "b", "c"});
    EXPECT_EQ(notices, 1);

    // A hostile hello with a hundred addresses and an overlong one.
    std::vector<std::string> many{std::string(300, 'x')};
    for (int i = 0; i < 100; ++i) many.push_back("10.0.0." + std::to_string(i));
    session.mergeEndpoints(many);
    ASSERT_EQ(session.host().endpoints.size(), 16u);
    EXPECT_EQ(session.host().endpoints.front(), "10.0.0.0");

    TrustState store;
    const RemoteIdentity self;
    store.signing = self.signingPrivateKey().copy();
    store.agreement = self.agreementPrivateKey().copy();
    // The merged host goes into a complete trust state, because validate() throwing on it would
    // mean the session holds a host that cannot be saved.
    store.hosts.push_back(session.host());
    EXPECT_NO_THROW(store.validate());
}

TEST(HostSessionCycleTests, AHelloWithAHundredEndpointsStillLeavesAStorableHost) {
    SessionRig rig;
    rig.host.delegate->with([](State& state) {
        std::vector<std::string> endpoints;
        for (int i = 0; i < 100; ++i) endpoints.push_back("192.168.7." + std::to_string(i) + ":7000");
        state.greeting.endpoints = endpoints;
    });
    std::vector<TrustedHost> saved;
    HostSession::Setup setup = rig.setup();
    // Copies the host inside the callback, which shows that the hello's endpoints are merged and
    // limited before onConnected runs and not some time after.
    setup.onConnected = [&](HostSession& session) { saved.push_back(session.host()); };
    HostSession& session = rig.make(std::move(setup));
    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].endpoints.size(), 16u);
    EXPECT_EQ(saved[0].endpoints.front(), "192.168.7.0:7000");
}

TEST(HostSessionCycleTests, ObserversAreHeldWeaklyAndOnlyLibraryOrCollectionChangesResetFilterOptions) {
    SessionRig rig;
    HostSession& session = rig.make();
    auto kept = std::make_unique<RecordingObserver>();
    auto released = std::make_unique<RecordingObserver>();
    session.addLibraryObserver(kept.get());
    session.addLibraryObserver(released.get());
    // Registering the same observer twice must not deliver twice; the two entries expected in
    // kept->changes below depend on it.
    session.addLibraryObserver(kept.get());
    // Destroyed while still registered. The session must notice this by itself, or the next change
    // would call through a dangling pointer.
    released.reset();
    const auto generation = session.filterOptionsCache().generation();
    LibraryChange index;
    // A change of the search index alone still reaches the observers and is counted, but leaves
    // the filter options valid.
    index.index = true;
    session.libraryDidChange(index);
    EXPECT_EQ(session.filterOptionsCache().generation(), generation);
    LibraryChange collections;
    collections.collections = true;
    session.libraryDidChange(collections);
    EXPECT_EQ(session.filterOptionsCache().generation(), generation + 1);
    EXPECT_EQ(kept->changes, (std::vector<LibraryChange>{index, collections}));
    EXPECT_EQ(session.libraryChangeCount(), 2);
}

TEST(HostSessionCycleTests, AssigningTheSameStateNotifiesNobody) {
    SessionRig rig;
    rig.trusted.endpoints = {"192.168.1.20"};
    HostSession& session = rig.make();
    // Cleared before connect(), so the cycle shows its opening state, reconnecting(2), and then
    // goes offline without a dial.
    rig.network->satisfied = false;
    session.connect(ConnectionState::reconnecting(2));
    ASSERT_TRUE(rig.waitForState(ConnectionState::offline()));
    // The session is already offline, opens this cycle as offline and ends it offline, so no
    // further entry may appear in rig.states.
    session.connect(ConnectionState::offline());
    rig.settle();
    EXPECT_EQ(rig.states, (std::vector<std::string>{"reconnecting(2)", "offline"}));
}

// --- The session's work belongs to it

// A closed session is idle once its held dial and its watch of the path have
// ended: both wait with its tokens, so neither holds it.
TEST(HostSessionCycleTests, AClosedSessionIsIdleOnlyOnceItsWorkHasEnded) {
    SessionRig rig;
    rig.local->otherwise = testing::Dial::hang;
    HostSession& session = rig.make();
    session.connect();
    ASSERT_TRUE(eventually([&] { return rig.local->hanging.size() == 1; }));
    // Starts waiting for the scope before close(), so the test can see it pending first and
    // finished afterwards.
    auto idle = testing::watch(session.taskScope().idle());
    SessionRig::settle();
    EXPECT_FALSE(idle->done) << "the dial and the path watch still run";
    session.close();
    ASSERT_TRUE(eventually([&] { return idle->done; }));
    EXPECT_TRUE(rig.local->streams.empty()) << "the held dial connected after all";
}

// The session goes while a request of a model waits; the request then fails
// as a closed connection would: nothing of the session handles it (no
// reconnect), and its caller hears that it was cancelled.
TEST(HostSessionCycleTests, ARequestWhoseSessionWentEndsCancelledAndNothingOfTheSessionRuns) {
    SessionRig rig;
    HostSession& session = rig.make();
    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    // Holds the request open until the session is gone; without it the request could finish before
    // the reset below.
    auto gate = Completion<Done>::make();
    RemoteHostSession::Request held = [gate](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<> {
        co_await gate->wait();
        // Ends like a lost connection, the failure that makes a living session reconnect.
        co_await connection->close(RemoteError(RemoteError::Case::disconnected));
        throw RemoteError(RemoteError::Case::disconnected);
    };
    auto request = testing::watch(session.requireConnection(RemoteHostSession::Connection::library, held));
    SessionRig::settle();
    const std::size_t dials = rig.local->dials.size();
    const std::weak_ptr<HostSession> weak = rig.session;
    // Drops the rig's ownership. The expired weak pointer proves that the waiting request does not
    // keep the session alive, and from here on the session reference must not be used.
    rig.session.reset();
    ASSERT_TRUE(weak.expired());
    gate->setValue(Done{});
    ASSERT_TRUE(eventually([&] { return request->done; }));
    ASSERT_TRUE(request->error);
    // The request itself threw a disconnected RemoteError, but since its session is gone the
    // caller receives CancelledError instead.
    EXPECT_THROW(std::rethrow_exception(request->error), CancelledError);
    SessionRig::settle();
    EXPECT_EQ(rig.local->dials.size(), dials) << "a gone session reconnected";
}
}  // namespace
}  // namespace pax
