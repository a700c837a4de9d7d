// Pairing with the host core on 127.0.0.1 when it does not go through: the
// owner declines or lets the invite run out, two devices hold one invite, a
// request carries a wrong handshake hash, and too many devices pair at once.

#include "HostCoreTestSupport.h"
#include "KitTestSupport.h"

#include "PaxellonKit/Core/Noise.h"
#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Handshakes.h"
#include "PaxellonKit/RawConnection.h"
#include "PaxellonKit/SecureChannel.h"

#include "Platform/TaskGroup.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace pax {
namespace {

using namespace std::chrono_literals;
using kittest::DiagnosticLines;
using kittest::HostHarness;
using kittest::laptopHello;
using kittest::remoteError;
using kittest::TestHostDelegate;
using pax::testing::runToEnd;
using State = TestHostDelegate::State;

// Runs a host core and its clients in one test and checks both ends of each pairing: what the
// client gets back, and what the delegate recorded, the log says and the core still holds as its
// active invite. tryPairing turns an exception into a value, so a test can carry on with another
// device, while PairingAttempt and the last test speak the handshake themselves to alter or stop
// it at a chosen point. Steps are ordered by waiting for a delegate state or a log line. An empty
// approval keeps the owner's answer open until answerHeldApprovals, which lets a test act while
// the host is still asking.
struct PairingOutcome {
    bool paired = false;
    std::optional<RemoteError> error;  // when it failed with one
};

// Both arguments are references, so the caller keeps the invite and the device alive until the
// task has finished.
QCoro::Task<PairingOutcome> tryPairing(const PairingInvite& invite, const RemoteIdentity& device) {
    PairingOutcome outcome;
    try {
        const RemoteConnection::Paired paired =
            co_await RemoteConnection::pair(invite, device, laptopHello(), 5s, 5s);
        // Set before the close, so an exception from close() leaves paired true with the error
        // beside it.
        outcome.paired = true;
        co_await paired.connection->close();
    } catch (...) {
        outcome.error = remoteError(std::current_exception());
    }
    co_return outcome;
}

// A pairing driven by hand: the handshake done, nothing sent after it.
struct PairingAttempt {
    std::shared_ptr<SecureChannel> channel;
    Handshakes::PairingResult handshake;

    // A static function because a constructor cannot await. The invite is taken by value and lives
    // in the coroutine's frame; the device is a reference and must outlive the task. The channel
    // and the handshake result are kept together, since sendRequest sends over the one and its
    // caller takes the hash from the other.
    static QCoro::Task<PairingAttempt> start(std::uint16_t port, const RemoteIdentity& device,
                                             PairingInvite invite) {
        auto stream = std::make_shared<RawConnection>("127.0.0.1", port);
        co_await stream->start(5s);
        PairingAttempt attempt;
        attempt.channel = std::make_shared<SecureChannel>(stream);
        attempt.handshake = co_await Handshakes::initiatePairing(*attempt.channel, device, invite);
        co_return attempt;
    }

    // The hash comes from the caller and not from the handshake member, so a test can send one
    // that does not match. It only sends: reading the answer, or seeing the connection close, is
    // left to the caller.
    QCoro::Task<> sendRequest(Bytes handshakeHash) {
        const PairingRequest request{"Test Laptop", "laptop", std::move(handshakeHash)};
        Frame frame;
        frame.header.kind = FrameKind::request;
        frame.header.id = 0;
        frame.header.op = std::string(RemoteOp::pairingRequest);
        frame.body = RemoteProtocol::encodeBody(request);
        co_await channel->send(frame);
    }
};

// Both cases must look the same to the client, pairingDenied, whether the owner said no at once or
// never answered. Each case gets a host of its own, so the counts of candidates start at zero.
TEST(RemoteHostPairingTests, ADeclinedOrUnansweredPairingIsRefusedAndUsesUpTheInvite) {
    struct Case {
        const char* name;
        std::optional<bool> approval;  // none: the owner never answers
        std::chrono::milliseconds inviteMadeAgo;
    };
    // An invite made 598.5 s ago has between 0.5 and 1.5 s left: the owner's
    // wait is cut at its expiry, at least a second.
    const Case cases[] = {
        {"declined", false, 0ms},
        {"expired while the owner is asked", std::nullopt, 598'500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostHarness host;
        host.start();
        DiagnosticLines lines;
        host.delegate->with([&](State& state) { state.approval = c.approval; });
        const RemoteIdentity device;
        // A coroutine lambda keeps its captures in the lambda object, not in the coroutine's
        // frame. The named body and the locals it refers to therefore have to stay alive until
        // runToEnd returns.
        auto body = [&]() -> QCoro::Task<> {
            // Backdating the invite brings its expiry close, so the second case need not wait out
            // a whole invite lifetime. With 0 ms the invite is simply made now.
            const RemoteDate madeAt = RemoteDate(std::chrono::system_clock::now()) -
                                      std::chrono::duration_cast<RemoteDate::duration>(c.inviteMadeAgo);
            const std::vector<std::string> endpoints{"127.0.0.1:" + std::to_string(host.port)};
            const std::optional<PairingInvite> invite =
                co_await host.core->makeInvite("Test Host", endpoints, std::nullopt, madeAt);
            EXPECT_TRUE(invite.has_value());
            // The ASSERT macros contain a plain return, which a coroutine may not have, so the
            // test expects first and then leaves by hand before the empty optional is read.
            if (!invite) co_return;
            const std::optional<RemoteError> failure = (co_await tryPairing(*invite, device)).error;
            EXPECT_TRUE(failure.has_value());
            if (failure) {
                EXPECT_EQ(failure->which(), RemoteError::Case::pairingDenied);
            }
            // Copies the state in one go, so the checks on candidates and paired read the same
            // moment.
            const State seen = host.delegate->with([](State& state) { return state; });
            EXPECT_EQ(seen.candidates.size(), 1u);
            EXPECT_TRUE(seen.paired.empty());
            EXPECT_FALSE((co_await host.core->activeInvite()).has_value());
            // The client can have its error before the host has logged its own end of the pairing,
            // so this waits for the line instead of looking once.
            co_await lines.until("ended in the handshake: " +
                                 RemoteError(RemoteError::Case::pairingDenied).errorDescription());
            // Used up: the next device is not even asked about.
            const RemoteIdentity next;
            EXPECT_FALSE((co_await tryPairing(*invite, next)).paired);
            EXPECT_EQ(host.delegate->with([](State& state) { return state.candidates.size(); }), 1u);
            // In the unanswered case the first device's question is still held here; answering it
            // leaves nobody waiting when the host goes away.
            host.delegate->answerHeldApprovals(false);
        };
        runToEnd(body());
    }
}

// The owner denies a device while the settings already show the next code:
// the device still reads that it was declined, and the new code stays open
// for the next device.
TEST(RemoteHostPairingTests, ADeviceDeniedAsANewCodeIsMadeReadsThatItWasDeclined) {
    HostHarness host;
    host.start();
    // Holds the owner's answer, which opens the gap between question and denial where the second
    // invite is made.
    host.delegate->with([](State& state) { state.approval = std::nullopt; });
    const RemoteIdentity denied;
    const RemoteIdentity next;
    auto body = [&]() -> QCoro::Task<> {
        const PairingInvite first = co_await host.invite();
        TaskGroup group;
        PairingOutcome outcome;
        // Started as a task of its own because it cannot finish before the owner's answer, which
        // is given further down in this same coroutine.
        group.start([&]() -> QCoro::Task<> { outcome = co_await tryPairing(first, denied); });
        // The first device must have reached the owner before the new invite is made; otherwise it
        // could come too late with a code already replaced.
        co_await host.delegate->until([](const State& state) { return state.candidates.size() == 1; });
        const PairingInvite fresh = co_await host.invite();
        host.delegate->answerHeldApprovals(false);
        co_await group.wait();
        EXPECT_FALSE(outcome.paired);
        EXPECT_TRUE(outcome.error.has_value());
        if (outcome.error) {
            EXPECT_EQ(outcome.error->which(), RemoteError::Case::pairingDenied);
        }
        // Denying the first device must not clear an invite made after the one it used.
        EXPECT_EQ(co_await host.core->activeInvite(), std::optional<PairingInvite>(fresh));
        host.delegate->with([](State& state) { state.approval = true; });
        EXPECT_TRUE((co_await tryPairing(fresh, next)).paired);
    };
    runToEnd(body());
}

// The claim is taken when the first device gets as far as the owner, not when the owner agrees:
// the second device is turned away while the answer is still open.
TEST(RemoteHostPairingTests, OfTwoDevicesWithOneInviteTheFirstClaimsItAndTheSecondIsRefused) {
    HostHarness host;
    host.start();
    DiagnosticLines lines;
    host.delegate->with([](State& state) { state.approval = std::nullopt; });
    const RemoteIdentity first;
    const RemoteIdentity second;
    auto body = [&]() -> QCoro::Task<> {
        const PairingInvite invite = co_await host.invite();
        TaskGroup group;
        std::optional<RemoteConnection::Paired> paired;
        group.start([&]() -> QCoro::Task<> {
            // Calls pair directly, since tryPairing would close the connection and this test needs
            // it open until later.
            paired = co_await RemoteConnection::pair(invite, first, laptopHello(), 5s, 5s);
        });
        // The first device waits for the owner now.
        co_await host.delegate->until([](const State& state) { return state.candidates.size() == 1; });
        EXPECT_FALSE((co_await tryPairing(invite, second)).paired);
        // The host logs unauthorized here and not pairingDenied: the second device was refused
        // without the owner having a say, which the single candidate below confirms.
        co_await lines.until("ended in the handshake: " +
                             RemoteError(RemoteError::Case::unauthorized).errorDescription());
        host.delegate->answerHeldApprovals(true);
        co_await group.wait();
        EXPECT_TRUE(paired.has_value());
        const State seen = host.delegate->with([](State& state) { return state; });
        EXPECT_EQ(seen.candidates.size(), 1u);
        EXPECT_EQ(seen.paired.size(), 1u);
        if (!seen.paired.empty()) {
            EXPECT_EQ(seen.paired.front().id, first.fingerprint());
        }
        // It pairs nobody else, also once its device has gone.
        if (paired) co_await paired->connection->close();
        EXPECT_FALSE((co_await tryPairing(invite, second)).paired);
        EXPECT_EQ(host.delegate->with([](State& state) { return state.paired.size(); }), 1u);
    };
    runToEnd(body());
}

TEST(RemoteHostPairingTests, AHandshakeHashOneByteOffIsAProtocolViolationAndLeavesTheInviteOpen) {
    HostHarness host;
    host.start();
    DiagnosticLines lines;
    const RemoteIdentity device;
    auto body = [&]() -> QCoro::Task<> {
        const PairingInvite invite = co_await host.invite();
        PairingAttempt attempt = co_await PairingAttempt::start(host.port, device, invite);
        Bytes hash = attempt.handshake.handshakeHash;
        // Flips the lowest bit of the last byte, so 0x4e would become 0x4f. The length stays right
        // and the value is sure to differ, which leaves the comparison itself as the thing tested.
        hash.back() ^= 0x01;
        co_await attempt.sendRequest(hash);
        // No answer: the host closes the connection.
        EXPECT_ANY_THROW(co_await attempt.channel->receive());
        co_await lines.until("ended in the handshake: " +
                             RemoteError(RemoteError::Case::protocolViolation).errorDescription());
        // The hash is checked before the owner is asked and before the invite is claimed, hence no
        // candidate and an invite still active. The pairing below sets no approval and relies on
        // the delegate agreeing by default.
        EXPECT_TRUE(host.delegate->with([](State& state) { return state.candidates.empty(); }));
        EXPECT_TRUE((co_await host.core->activeInvite()).has_value());
        // The same invite still pairs a device that sends the right hash.
        const RemoteConnection::Paired paired =
            co_await RemoteConnection::pair(invite, device, laptopHello(), 5s, 5s);
        EXPECT_EQ(paired.result.peerID, device.fingerprint());
        co_await paired.connection->close();
    };
    runToEnd(body());
}

TEST(RemoteHostPairingTests, AFifthPairingSocketIsRefusedBeforeAnyHandshakeWork) {
    HostHarness host;
    host.start();
    DiagnosticLines lines;
    auto body = [&]() -> QCoro::Task<> {
        const PairingInvite invite = co_await host.invite();
        // Four devices inside the exchange: the host answered their first
        // message and waits for their last.
        std::vector<std::shared_ptr<RawConnection>> open;
        // Rounds 0 to 3 fill the places and round 4 is the fifth socket. The vector keeps each
        // stream alive after its round's channel is gone; a dropped stream could free a place, and
        // the fifth would then be let in.
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            const RemoteIdentity device;
            // Driven by hand because Handshakes::initiatePairing would go on to finish the
            // exchange, and these devices have to stop after the first reply.
            NoiseHandshake handshake(NoisePattern::xxpsk2, true, device.agreementPrivateKey(), std::nullopt,
                                     std::nullopt, SecretBytes(invite.pairingKey()),
                                     invite.pairingPrologue());
            // The first message is one mode byte followed by the Noise message, so the host can
            // tell a pairing before it reads any Noise data.
            Bytes first{static_cast<std::uint8_t>(HandshakeMode::pairing)};
            const Bytes message = handshake.writeMessage({});
            first.insert(first.end(), message.begin(), message.end());
            auto stream = std::make_shared<RawConnection>("127.0.0.1", host.port);
            co_await stream->start(5s);
            open.push_back(stream);
            SecureChannel channel(stream);
            co_await channel.sendHandshakeMessage(first);
            // Waiting for the reply proves that the host has taken this device in before the next
            // one connects, so it is the fifth that meets the limit.
            if (i < 4) {
                const Bytes reply = co_await channel.receiveHandshakeMessage();
                EXPECT_NO_THROW(handshake.readMessage(reply));
            } else {
                EXPECT_ANY_THROW(co_await channel.receiveHandshakeMessage());
            }
        }
        co_await lines.until("ended in the handshake: " +
                             RemoteError(RemoteError::Case::unauthorized).errorDescription());
        // Exactly one end: the four waiting devices have not ended yet. This has to be counted
        // before the cancels below, which end theirs too.
        EXPECT_EQ(lines.count("ended in the handshake"), 1u);
        for (auto& stream : open) co_await stream->cancel();
    };
    runToEnd(body());
}

}  // namespace
}  // namespace pax
