// Handshakes and the secure channel end to end: over sockets on 127.0.0.1, and
// against hostile peers in memory.

#include "KitTestSupport.h"
#include "StreamTestSupport.h"
#include "TestHostDelegate.h"

#include "PaxellonKit/Core/FrameCodec.h"
#include "PaxellonKit/Core/RelayError.h"
#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteJSON.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/TransportFramer.h"
#include "PaxellonKit/Handshakes.h"
#include "PaxellonKit/RawConnection.h"
#include "PaxellonKit/RemoteBody.h"
#include "PaxellonKit/RemoteHostDelegate.h"
#include "PaxellonKit/SecureChannel.h"

#include "Platform/Clocks.h"
#include "Platform/TaskGroup.h"
#include "Platform/Timeout.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <typeinfo>

namespace pax {
namespace {

using namespace std::chrono_literals;
using kittest::MemoryStream;
using pax::testing::runToEnd;

// Trusts at most one peer, recognised by its agreement key alone. While `peer` is empty it answers
// for nobody, which is how the tests play a host that knows no client.
class FixedDelegate : public kittest::TrustOnlyDelegate {
public:
    std::optional<TrustedPeer> peer;
    QCoro::Task<std::optional<TrustedPeer>> trustedPeer(Bytes agreementKey) override {
        if (peer && peer->identity.agreementKey == agreementKey) co_return peer;
        co_return std::nullopt;
    }
};

// Only the identity varies; the names, date and rights are fixed filler for a complete record.
TrustedPeer trusted(const RemotePublicIdentity& identity) {
    return TrustedPeer{"peer",
                       "Laptop",
                       "laptop",
                       identity,
                       remoteDate(1'700'000'000),
                       std::nullopt,
                       TrustedPeer::defaultRights()};
}

// Records the size of every write on the way to the real stream.
class Recording final : public ByteStream {
public:
    explicit Recording(std::shared_ptr<ByteStream> inner) : inner_(std::move(inner)) {}
    std::string endpointDescription() const override { return inner_->endpointDescription(); }
    QCoro::Task<bool> isClosed() override { return inner_->isClosed(); }
    QCoro::Task<> start(std::chrono::nanoseconds timeout) override { return inner_->start(timeout); }
    // This is no coroutine, so its body runs at the moment of the call, on the caller's thread.
    // That makes the thread check tell where the channel wrote from. The size is noted before the
    // inner send starts, so a write that fails later is counted as well.
    QCoro::Task<> send(Bytes bytes, CancellationToken token) override {
        sizes.push_back(bytes.size());
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++onMainThread;
        return inner_->send(std::move(bytes), token);
    }
    QCoro::Task<Bytes> receive(std::size_t count, CancellationToken token) override {
        return inner_->receive(count, token);
    }
    QCoro::Task<ReceivedInto> receiveAvailable(Bytes buffer, std::size_t from, std::size_t least,
                                               CancellationToken token) override {
        return inner_->receiveAvailable(std::move(buffer), from, least, token);
    }
    QCoro::Task<> cancel() override { return inner_->cancel(); }
    std::vector<std::size_t> sizes;
    // Writes made on the main thread.
    std::atomic<int> onMainThread{0};

private:
    std::shared_ptr<ByteStream> inner_;
};

struct SocketPair {
    std::shared_ptr<Recording> client;
    std::shared_ptr<Recording> host;
};

// The client's connection is complete before the accepted socket is asked for, so the two ends
// belong together as long as nothing else dials this listener. The listener is held by reference
// and must outlive the task. Recording is put on after both starts and sees only what the channels
// write.
QCoro::Task<SocketPair> connectOverLoopback(kittest::LoopbackListener& listener) {
    auto client = std::make_shared<RawConnection>("127.0.0.1", listener.port());
    co_await client->start(10s);
    const qintptr accepted = co_await listener.nextAccepted();
    auto host = std::make_shared<RawConnection>(accepted);
    co_await host->start(10s);
    co_return SocketPair{std::make_shared<Recording>(client), std::make_shared<Recording>(host)};
}

// Pairing and then a session over real sockets, with the sizes on the wire, the
// same hash on both sides, and a long reply cut into chunks.
TEST(HandshakesTests, PairingThenASessionOverLoopbackSockets) {
    const RemoteIdentity hostIdentity, clientIdentity;
    const auto invite = PairingInvite::localInvite("Studio", {"127.0.0.1"}, 1, std::nullopt, hostIdentity,
                                                   remoteDate(1'800'000'000));
    kittest::LoopbackListener listener;
    ASSERT_TRUE(listener.isListening());

    auto body = [&]() -> QCoro::Task<> {
        // Pairing.
        SocketPair pairing = co_await connectOverLoopback(listener);
        SecureChannel clientChannel(pairing.client), hostChannel(pairing.host);
        Handshakes::PairingResult clientSide, hostSide;
        {
            // Both sides run at once because each waits for a message from the other; awaited one
            // after the other, the first would never finish.
            TaskGroup group;
            group.start([&]() -> QCoro::Task<> {
                clientSide = co_await Handshakes::initiatePairing(clientChannel, clientIdentity, invite);
            });
            group.start([&]() -> QCoro::Task<> {
                // The first byte of the opening message tells the mode and is not part of the
                // Noise message, so it is cut off before the responder gets the rest.
                const Bytes first = co_await hostChannel.receiveHandshakeMessage();
                EXPECT_EQ(handshakeModeFromByte(first[0]), HandshakeMode::pairing);
                const Bytes rest(first.begin() + 1, first.end());
                hostSide = co_await Handshakes::respondPairing(hostChannel, rest, hostIdentity, invite);
            });
            co_await group.wait();
        }
        // Each write is a two-byte length and a message; the first message also has the mode byte.
        // The opening is 2 + 1 + 32 for the ephemeral key + 16 for the tag of an empty payload =
        // 51. The answer is 2 + 32 + 48 + 16 + 128 = 226 with a 128-byte proof, and the client's
        // last message is 2 + 48 + 16 + 128 = 194.
        EXPECT_EQ(pairing.client->sizes, (std::vector<std::size_t>{51, 194}));
        EXPECT_EQ(pairing.host->sizes, std::vector<std::size_t>{226});
        EXPECT_EQ(clientSide.handshakeHash.size(), 32u);
        EXPECT_EQ(clientSide.handshakeHash, hostSide.handshakeHash);
        EXPECT_EQ(clientSide.peer, hostIdentity.publicIdentity());
        EXPECT_EQ(hostSide.peer, clientIdentity.publicIdentity());
        co_await clientChannel.close();
        co_await hostChannel.close();

        // A session with what the pairing taught each side.
        FixedDelegate delegate;
        // The session trusts exactly the identity the host learned by pairing, and the client
        // dials the one it learned, so a wrong result above would make this half fail.
        delegate.peer = trusted(hostSide.peer);
        SocketPair session = co_await connectOverLoopback(listener);
        SecureChannel client(session.client), host(session.host);
        RemotePublicIdentity seenByHost;
        {
            TaskGroup group;
            group.start([&]() -> QCoro::Task<> {
                co_await Handshakes::initiateSession(client, clientIdentity, clientSide.peer);
            });
            group.start([&]() -> QCoro::Task<> {
                const Bytes first = co_await host.receiveHandshakeMessage();
                EXPECT_EQ(handshakeModeFromByte(first[0]), HandshakeMode::session);
                const Bytes rest(first.begin() + 1, first.end());
                seenByHost = co_await Handshakes::respond(host, rest, hostIdentity, delegate);
            });
            co_await group.wait();
        }
        // With `ik` the client's static key and proof already travel in the first message: 2 + 1 +
        // 32 + 48 + 16 + 128 = 227. The reply needs no static key and is 2 + 32 + 16 + 128 = 178,
        // so one round trip is enough.
        EXPECT_EQ(session.client->sizes, std::vector<std::size_t>{227});
        EXPECT_EQ(session.host->sizes, std::vector<std::size_t>{178});
        EXPECT_EQ(seenByHost, clientIdentity.publicIdentity());

        // This is three times 61,440, so the reply becomes a response and two chunks, all full,
        // and then an empty end frame: four frames.
        Bytes reply(184'320);
        for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<std::uint8_t>(i * 7);
        std::vector<Frame> received;
        {
            // Sending and receiving overlap because the reply may be larger than what the sockets
            // buffer, and a send with no reader could then wait without end.
            TaskGroup group;
            group.start([&]() -> QCoro::Task<> { co_await host.sendReply(9, 200, std::nullopt, reply); });
            group.start([&]() -> QCoro::Task<> {
                for (int i = 0; i < 4; ++i) received.push_back(co_await client.receive());
            });
            co_await group.wait();
        }
        EXPECT_EQ(received[0].header.kind, FrameKind::response);
        EXPECT_EQ(received[0].header.status, 200);
        EXPECT_EQ(received[0].header.meta, (SecureChannel::Meta{{"more", "1"}}));
        EXPECT_EQ(received[1].header.kind, FrameKind::chunk);
        EXPECT_EQ(received[2].header.kind, FrameKind::chunk);
        EXPECT_EQ(received[3].header.kind, FrameKind::end);
        EXPECT_TRUE(received[3].body.empty());
        Bytes joined;
        for (const auto& frame : received) {
            EXPECT_EQ(frame.header.id, 9u);
            joined.insert(joined.end(), frame.body.begin(), frame.body.end());
        }
        EXPECT_EQ(joined, reply);
        co_await client.close();
        co_await host.close();
    };
    runToEnd(body());
}

// Runs the two-message `ik` handshake in memory with fresh keys and returns the client's transport
// first, then the host's. Each message has to be read before the next is written, and both sides
// need the same prologue, here empty, or their keys would not match.
std::pair<NoiseTransport, NoiseTransport> transports() {
    const SecretBytes hostKey = crypto::randomSecret(32);
    NoiseHandshake client(NoisePattern::ik, true, crypto::randomSecret(32), std::nullopt,
                          crypto::x25519PublicKey(hostKey), std::nullopt, Bytes{});
    NoiseHandshake host(NoisePattern::ik, false, hostKey, std::nullopt, std::nullopt, std::nullopt, Bytes{});
    host.readMessage(client.writeMessage({}));
    client.readMessage(host.writeMessage({}));
    return {client.split(), host.split()};
}

Frame event(std::uint32_t id, std::string text = "payload") {
    Frame frame;
    frame.header.kind = FrameKind::event;
    frame.header.id = id;
    frame.header.op = "library.changed";
    frame.body = toBytes(text);
    return frame;
}

// Encrypting moves the sender's message counter on, so the order of these calls fixes the order in
// which the receiver can decrypt the frames, whatever order they are delivered in.
Bytes wireFrame(NoiseTransport& sender, const Bytes& plaintext) {
    return TransportFramer::frame(sender.encrypt(plaintext));
}

// Turns an exception into text so that tables can compare outcomes of unrelated types. Handlers
// are tried in order, so the one for std::exception stands last; before the others it would
// swallow those that derive from it.
std::string nameOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const NoiseError& e) {
        return "NoiseError." + std::to_string(int(e.code()));
    } catch (const RemoteError& e) {
        return "RemoteError." + std::to_string(int(e.which()));
    } catch (const RemoteIdentityError& e) {
        return "RemoteIdentityError." + std::to_string(int(e.code()));
    } catch (const RawConnection::ConnectionError& e) {
        return "ConnectionError." + std::to_string(int(e.code()));
    } catch (const FrameCodecError&) {
        return "FrameCodecError";
    } catch (const RemoteJSONError&) {
        return "RemoteJSONError";
    } catch (const TimeoutError&) {
        return "TimeoutError";
    } catch (const CancelledError&) {
        return "CancelledError";
    } catch (const RelayError& e) {
        return "RelayError." + std::to_string(int(e.which()));
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
}

// Runs the task to its end and drops its value, if any: "none" means that it succeeded. Tables use
// the same word for a step that must not fail.
template <class T>
std::string errorName(QCoro::Task<T>&& task) {
    try {
        runToEnd(std::move(task));
        return "none";
    } catch (...) {
        return nameOf(std::current_exception());
    }
}

// These names are built the same way as in `nameOf`, so they follow the enums if the numbers
// change.
const std::string kAuthentication = "NoiseError." + std::to_string(int(NoiseError::Code::authentication));
const std::string kNoiseState = "NoiseError." + std::to_string(int(NoiseError::Code::state));
const std::string kNoiseLength = "NoiseError." + std::to_string(int(NoiseError::Code::length));
const std::string kProtocolViolation =
    "RemoteError." + std::to_string(int(RemoteError::Case::protocolViolation));
const std::string kUnauthorized = "RemoteError." + std::to_string(int(RemoteError::Case::unauthorized));
const std::string kClosedInHandshake =
    "RemoteError." + std::to_string(int(RemoteError::Case::closedInHandshake));
const std::string kClosed =
    "ConnectionError." + std::to_string(int(RawConnection::ConnectionError::Code::closed));
const std::string kInvalidRecord =
    "RemoteIdentityError." + std::to_string(int(RemoteIdentityError::Code::invalidRecord));

QCoro::Task<> feed(MemoryStream& stream, Bytes bytes) {
    co_await stream.send(std::move(bytes));
}

TEST(HandshakesTests, TamperedTransportFramesFailTheChannelForGoodAndUndecodableOnesDoNot) {
    // `expected` holds one outcome per receive, in order. Its last entry also decides whether
    // sending is tested after the failure.
    const struct {
        const char* what;
        std::function<std::vector<Bytes>(NoiseTransport&)> frames;
        std::vector<std::string> expected;  // one per receive
    } cases[] = {
        {"flipped",
         [](NoiseTransport& t) {
             Bytes a = wireFrame(t, FrameCodec::encode(event(1)));
             // Bytes 0 and 1 are the length, so offset 10 lies in the ciphertext. The frame is
             // still cut out correctly, and only authentication can notice the change.
             a[10] ^= 1;
             return std::vector<Bytes>{a, wireFrame(t, FrameCodec::encode(event(2)))};
         },
         {kAuthentication, kNoiseState}},
        {"replayed",
         [](NoiseTransport& t) {
             Bytes a = wireFrame(t, FrameCodec::encode(event(1)));
             // The first copy decrypts and moves the receiver's counter on; the second is then
             // opened under the next counter and fails.
             return std::vector<Bytes>{a, a};
         },
         {"none", kAuthentication}},
        {"reordered",
         [](NoiseTransport& t) {
             Bytes a = wireFrame(t, FrameCodec::encode(event(1)));
             Bytes b = wireFrame(t, FrameCodec::encode(event(2)));
             // The second frame arrives where the first is due. The failure is final, so the other
             // frame, though genuine, meets a transport that no longer works.
             return std::vector<Bytes>{b, a};
         },
         {kAuthentication, kNoiseState}},
        {"decrypts but does not decode",
         [](NoiseTransport& t) {
             // The encryption is valid and only the content is no frame, so both counters stay in
             // step and the next frame still comes through.
             return std::vector<Bytes>{wireFrame(t, toBytes("not a frame at all")),
                                       wireFrame(t, FrameCodec::encode(event(2)))};
         },
         {"FrameCodecError", "none"}},
        {"length field 15",
         [](NoiseTransport&) {
             // A message holds at least its 16-byte tag, so a length of 15 is a protocol violation
             // on its face, before anything is decrypted.
             return std::vector<Bytes>{Bytes{0x00, 0x0F}, Bytes(15, 0)};
         },
         {kProtocolViolation}},
    };
    for (const auto& c : cases) {
        auto [clientTransport, hostTransport] = transports();
        auto [feeder, hostEnd] = MemoryStream::pair();
        SecureChannel host(hostEnd);
        host.setTransport(std::move(hostTransport));
        // All frames are lying in the stream before the first receive, so the channel may well
        // read past the frame it is about to return.
        for (const Bytes& frame : c.frames(clientTransport)) runToEnd(feed(*feeder, frame));
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(errorName(host.receive()), c.expected[i]) << c.what << " receive " << i;
        // A channel whose receive failed must not send either: the error is the same, and the
        // stream stays untouched.
        if (c.expected.back() == kNoiseState) {
            EXPECT_EQ(errorName(host.send(event(3))), kNoiseState) << c.what;
            EXPECT_TRUE(hostEnd->sentBytes().empty()) << c.what << ": something was sent after the failure";
        }
    }
}

// The channel reads as many frames at once as have arrived and takes them
// out one by one: frames arriving together, cut at odd places (inside a
// length, inside a body), and more at once than its buffer holds all come
// out whole and in order, through receive() and receiveView() alike.
TEST(HandshakesTests, FramesComeOutWholeHoweverTheirBytesArrive) {
    // The largest frame fills a whole transport message.
    const std::size_t largest = 65'519 - FrameCodec::encode(event(0, "")).size();
    // The seed shifts the alphabet by seven letters per frame, so frame 0 starts with 'a' and
    // frame 1 with 'h'. A body handed out for the wrong frame therefore shows even where the sizes
    // are equal.
    const auto bodyOf = [](std::size_t size, std::size_t seed) {
        std::string text(size, ' ');
        for (std::size_t i = 0; i < size; ++i) text[i] = char('a' + (seed * 7 + i) % 26);
        return text;
    };
    // `largest` was measured with id 0, and the ids used here stay at one digit, 1 to 8, so the
    // header keeps its length. A largest body under a two-digit id would go over the frame limit.
    const struct {
        const char* what;
        std::vector<std::size_t> bodies;
        bool cutAtOddPlaces;
    } cases[] = {
        {"together", {5, 61'440, 0, largest, 1, 300}, false},
        {"cut at odd places", {5, 61'440, 0, largest, 1, 300, largest}, true},
        {"more than the buffer at once", {largest, largest, 17, largest, largest, largest, largest, 3}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kittest::LoopbackListener listener;
        const SocketPair sockets = runToEnd(connectOverLoopback(listener));
        auto [clientTransport, hostTransport] = transports();
        SecureChannel host(sockets.host);
        host.setTransport(std::move(hostTransport));
        Bytes wire;
        std::vector<std::size_t> cuts;
        for (std::size_t i = 0; i < c.bodies.size(); ++i) {
            const Bytes frame =
                wireFrame(clientTransport, FrameCodec::encode(event(std::uint32_t(i + 1), bodyOf(c.bodies[i], i))));
            // Inside the length, and a few bytes into the message.
            cuts.push_back(wire.size() + 1);
            // Both cuts fall inside the frame that starts here, for frame 0 at offsets 1 and 5,
            // since even an empty event is longer than that. The list therefore stays ascending,
            // which the sender relies on when it slices from one cut to the next.
            cuts.push_back(wire.size() + 2 + 3 * (i + 1));
            wire.insert(wire.end(), frame.begin(), frame.end());
        }
        // With the list cleared, only the final cut remains and everything goes out in a single
        // send.
        if (!c.cutAtOddPlaces) cuts.clear();
        cuts.push_back(wire.size());
        auto body = [&]() -> QCoro::Task<> {
            TaskGroup group;
            group.start([&]() -> QCoro::Task<> {
                std::size_t from = 0;
                for (const std::size_t cut : cuts) {
                    const auto begin = wire.begin();
                    co_await sockets.client->send(Bytes(begin + std::ptrdiff_t(from), begin + std::ptrdiff_t(cut)),
                                                  {});
                    from = cut;
                    // The reader meets each piece on its own.
                    if (c.cutAtOddPlaces) co_await sleepFor<MonotonicClock>(2ms);
                }
            });
            group.start([&]() -> QCoro::Task<> {
                for (std::size_t i = 0; i < c.bodies.size(); ++i) {
                    const std::string expected = bodyOf(c.bodies[i], i);
                    // Taking turns between the two calls shows that they share one read position:
                    // a frame fetched one way must not disturb the next one fetched the other way.
                    // The view's body is compared before the channel is asked for anything more.
                    if (i % 2 == 0) {
                        const Frame frame = co_await host.receive();
                        EXPECT_EQ(frame.header.id, i + 1);
                        EXPECT_EQ(asStringView(frame.body), expected) << "frame " << i;
                    } else {
                        const FrameCodec::FrameView frame = co_await host.receiveView();
                        EXPECT_EQ(frame.header.id, i + 1);
                        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(frame.body.data()),
                                                   frame.body.size()),
                                  expected)
                            << "frame " << i;
                    }
                }
            });
            co_await group.wait();
        };
        runToEnd(body());
    }
}

// The fault mended here: a write that fails after its frame was encrypted
// leaves no usable transport behind.
TEST(HandshakesTests, AFailedOrTimedOutWriteMarksTheTransportFailed) {
    {
        auto [clientTransport, hostTransport] = transports();
        auto [clientEnd, hostEnd] = MemoryStream::pair();
        SecureChannel client(clientEnd);
        client.setTransport(std::move(clientTransport));
        // The stream refuses the write only after the frame has been encrypted, so the sender's
        // counter has moved on while the peer has received nothing. Another frame on this
        // transport could not be decrypted there.
        clientEnd->failSendsWith(std::make_exception_ptr(RawConnection::ConnectionError::failed("reset")));
        EXPECT_EQ(errorName(client.send(event(1))),
                  "ConnectionError." + std::to_string(int(RawConnection::ConnectionError::Code::failed)));
        EXPECT_TRUE(client.transportFailed());
        // The stream works again from here, so the errors that follow come from the channel's own
        // state.
        clientEnd->failSendsWith(nullptr);
        EXPECT_EQ(errorName(client.send(event(2))), kNoiseState);
        EXPECT_EQ(errorName(client.receive()), kNoiseState);
        EXPECT_TRUE(clientEnd->sentBytes().empty());
    }
    {
        auto [clientTransport, hostTransport] = transports();
        auto [clientEnd, hostEnd] = MemoryStream::pair();
        SecureChannel client(clientEnd);
        client.setTransport(std::move(clientTransport));
        // A send cut short by its time limit: here the token is already cancelled.
        CancellationSource cancelled;
        // The cancelled send has to leave the channel in the same state as a failed write, and the
        // send after it has no cancelled token to blame.
        cancelled.cancel();
        EXPECT_EQ(errorName(client.send(event(1), cancelled.token())), "CancelledError");
        EXPECT_EQ(errorName(client.send(event(2))), kNoiseState);
    }
}

TEST(HandshakesTests, ChannelBasicsBeforeAndAfterTheTransport) {
    auto [clientEnd, hostEnd] = MemoryStream::pair();
    SecureChannel client(clientEnd), host(hostEnd);
    // Without a transport there is nothing to encrypt with, so frames are refused in both
    // directions and nothing reaches the stream in the clear.
    EXPECT_EQ(errorName(client.send(event(1))), kProtocolViolation);
    EXPECT_EQ(errorName(client.receive()), kProtocolViolation);
    EXPECT_EQ(errorName(client.sendError(7, 403, "no")), kProtocolViolation);
    EXPECT_TRUE(clientEnd->sentBytes().empty());
    // Handshake messages need no transport. Sixteen bytes is the shortest length accepted, and
    // fifteen is refused on the sender's side already.
    runToEnd(client.sendHandshakeMessage(Bytes(16, 1)));
    EXPECT_EQ(runToEnd(host.receiveHandshakeMessage()), Bytes(16, 1));
    EXPECT_EQ(errorName(client.sendHandshakeMessage(Bytes(15, 1))), kNoiseLength);

    auto [clientTransport, hostTransport] = transports();
    client.setTransport(std::move(clientTransport));
    host.setTransport(std::move(hostTransport));
    runToEnd(client.sendError(7, 403, "not allowed"));
    const Frame error = runToEnd(host.receive());
    EXPECT_EQ(error.header.kind, FrameKind::error);
    EXPECT_EQ(error.header.id, 7u);
    EXPECT_EQ(error.header.status, 403);
    EXPECT_EQ(error.header.meta, (SecureChannel::Meta{{"reason", "not allowed"}}));
    EXPECT_TRUE(error.body.empty());
    // Installing the transport does not close the way for handshake messages.
    runToEnd(client.sendHandshakeMessage(Bytes(20, 2)));
    EXPECT_EQ(runToEnd(host.receiveHandshakeMessage()), Bytes(20, 2));
}

// The frames a reply's sending puts on a fresh channel, as its peer reads them.
template <class Send>
std::vector<Frame> framesSentBy(Send send) {
    auto [clientTransport, hostTransport] = transports();
    auto [clientEnd, hostEnd] = MemoryStream::pair();
    SecureChannel client(clientEnd), host(hostEnd);
    client.setTransport(std::move(clientTransport));
    host.setTransport(std::move(hostTransport));
    // The sending runs to its end before anything is read, so the memory stream holds all of the
    // reply.
    runToEnd(send(host));
    runToEnd(host.close());
    std::vector<Frame> frames;
    // Closing the host's end makes the last receive throw a connection error, which ends the loop.
    // An exception of another type passes through and fails the test, so a broken frame is not
    // mistaken for the end.
    for (;;) {
        try {
            frames.push_back(runToEnd(client.receive()));
        } catch (const RawConnection::ConnectionError&) {
            return frames;
        }
    }
}

std::vector<Frame> replyFrames(std::size_t bodySize, std::optional<SecureChannel::Meta> meta) {
    return framesSentBy(
        [&](SecureChannel& host) { return host.sendReply(3, 200, std::move(meta), Bytes(bodySize, 1)); });
}

TEST(HandshakesTests, RepliesAreCutIntoChunksAsATable) {
    // A body of 61,440 bytes fits one frame and goes without "more" and without an end frame. One
    // byte more gives a response, a chunk of one byte and an end. When the reply is cut, a "more"
    // set by the caller is overwritten with "1"; otherwise it is passed on as it is.
    const struct {
        std::size_t size;
        std::optional<SecureChannel::Meta> meta;
        std::vector<FrameKind> kinds;
        std::optional<SecureChannel::Meta> firstMeta;
    } cases[] = {
        {0, SecureChannel::Meta{{"k", "v"}}, {FrameKind::response}, SecureChannel::Meta{{"k", "v"}}},
        {61'440, std::nullopt, {FrameKind::response}, std::nullopt},
        {61'441,
         std::nullopt,
         {FrameKind::response, FrameKind::chunk, FrameKind::end},
         SecureChannel::Meta{{"more", "1"}}},
        {61'441,
         SecureChannel::Meta{{"more", "x"}},
         {FrameKind::response, FrameKind::chunk, FrameKind::end},
         SecureChannel::Meta{{"more", "1"}}},
        {10, SecureChannel::Meta{{"more", "x"}}, {FrameKind::response}, SecureChannel::Meta{{"more", "x"}}},
    };
    for (const auto& c : cases) {
        const auto frames = replyFrames(c.size, c.meta);
        std::vector<FrameKind> kinds;
        for (const auto& f : frames) kinds.push_back(f.header.kind);
        EXPECT_EQ(kinds, c.kinds) << c.size;
        // Stops the test here when nothing arrived, since the next line reads the first element.
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames[0].header.meta, c.firstMeta) << c.size;
        if (c.size == 61'441) {
            EXPECT_EQ(frames[1].body.size(), 1u);
        }
    }
}

// A body given in parts goes out as the frames of the body they make, however
// the parts fall against the frames' pieces.
TEST(HandshakesTests, ABodyInPartsGoesOutAsTheFramesOfTheBodyTheyMake) {
    const std::size_t chunk = RemoteProtocol::chunkSize;
    // Four chunks cover the longest row, which adds up to three chunks and 500 bytes.
    Bytes bytes(4 * chunk);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 29) >> 3);
    const struct {
        const char* name;
        std::vector<std::size_t> sizes;
    } cases[] = {
        {"one part of many frames", {3 * chunk + 500}},
        {"parts across the pieces' edges", {12, chunk - 11, 12, 2 * chunk, 487}},
        {"empty parts among them", {0, chunk, 0, 0, chunk, chunk + 500, 0}},
        {"parts that end where pieces end", {chunk, chunk, chunk}},
        {"parts of one byte past a piece", {chunk / 2, chunk / 2, 1}},
        {"parts of one frame", {100, 0, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The spans only point into `bytes`, which has to stay alive and unchanged until the send
        // is over.
        std::vector<std::span<const std::uint8_t>> parts;
        std::size_t at = 0;
        for (const std::size_t size : c.sizes) {
            parts.emplace_back(bytes.data() + at, size);
            at += size;
        }
        const Bytes joined(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        const SecureChannel::Meta meta{{"k", "v"}};
        // The joined body sent the ordinary way serves as the yardstick, so the rows need no frame
        // lists of their own.
        const auto expected = framesSentBy(
            [&](SecureChannel& host) { return host.sendReplyHere(4, 200, meta, joined); });
        const auto sent = framesSentBy(
            [&](SecureChannel& host) { return host.sendReplyHere(4, 200, meta, std::span(parts)); });
        EXPECT_EQ(sent, expected);
        // Rounds up to whole pieces and adds the end frame: 3 chunks + 500 gives 4 + 1 = 5,
        // exactly 3 chunks gives 3 + 1 = 4, and one byte past a piece gives 2 + 1 = 3. A body that
        // fits one piece is a single frame.
        EXPECT_EQ(expected.size(), at > chunk ? (at + chunk - 1) / chunk + 1 : 1);
    }
}

// A reply of many frames checks each frame before it goes: the first check
// that fails ends the reply with its error, after exactly the frames checked
// before it and without asking about any later one.
TEST(HandshakesTests, APlainReplyStopsAtTheFirstFrameWhoseCheckFails) {
    const std::size_t chunk = RemoteProtocol::chunkSize;
    // Four full pieces and 100 bytes make five frames with data, checks 0 to 4, and an end frame.
    Bytes reply(4 * chunk + 100);
    for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<std::uint8_t>((i * 131) >> 5);
    // The check that refuses, counted from 0; none: every frame passes.
    for (const std::optional<int> refuseAt :
         {std::optional<int>(), std::optional(0), std::optional(1), std::optional(3), std::optional(4)}) {
        SCOPED_TRACE(refuseAt ? std::to_string(*refuseAt) : "none");
        auto [clientTransport, hostTransport] = transports();
        auto [clientEnd, hostEnd] = MemoryStream::pair();
        SecureChannel client(clientEnd), host(hostEnd);
        client.setTransport(std::move(clientTransport));
        host.setTransport(std::move(hostTransport));
        int checks = 0;
        auto check = [&checks, refuseAt]() -> QCoro::Task<> {
            // The count goes up before the refusal, so a refusing check is included in `checks`.
            const int index = checks++;
            if (refuseAt && index == *refuseAt) throw RemoteError(RemoteError::Case::busy);
            co_return;
        };
        const std::string outcome = errorName(host.sendReply(6, 200, std::nullopt, reply, check));
        runToEnd(host.close());
        std::vector<Frame> frames;
        for (;;) {
            try {
                frames.push_back(runToEnd(client.receive()));
            } catch (const RawConnection::ConnectionError&) {
                break;
            }
        }
        const std::size_t sent = refuseAt ? std::size_t(*refuseAt) : 5;
        // Refusing at index 3 means four checks and three frames. Without a refusal there are five
        // checks for six frames, because the end frame goes out unchecked.
        EXPECT_EQ(checks, refuseAt ? *refuseAt + 1 : 5);
        EXPECT_EQ(outcome, refuseAt ? "RemoteError." + std::to_string(int(RemoteError::Case::busy)) : "none");
        // The end frame comes only after a full reply, so a peer can tell a reply that was stopped
        // from a complete one.
        ASSERT_EQ(frames.size(), refuseAt ? sent : sent + 1);
        for (std::size_t i = 0; i < sent; ++i) {
            EXPECT_EQ(frames[i].header.kind, i == 0 ? FrameKind::response : FrameKind::chunk) << i;
            EXPECT_EQ(frames[i].header.id, 6u);
            // The last piece is cut at the reply's end and holds the remaining 100 bytes.
            const std::size_t from = i * chunk, to = std::min(reply.size(), from + chunk);
            EXPECT_TRUE(frames[i].body ==
                        Bytes(reply.begin() + std::ptrdiff_t(from), reply.begin() + std::ptrdiff_t(to)))
                << "frame " << i;
        }
        if (!refuseAt) {
            EXPECT_EQ(frames.back().header.kind, FrameKind::end);
        }
    }
}

// Hands out a fixed list of pieces, one per call, and then an empty optional for the end. The
// total is known before the first piece is taken, and `closed` is a count and not a flag, so
// closing twice would show.
class ListProducer final : public RemoteBodyProducer {
public:
    explicit ListProducer(std::vector<Bytes> pieces) : pieces_(std::move(pieces)) {}
    std::int64_t byteCount() const override {
        std::int64_t total = 0;
        for (const auto& p : pieces_) total += static_cast<std::int64_t>(p.size());
        return total;
    }
    QCoro::Task<std::optional<Bytes>> nextChunk() override {
        if (next_ >= pieces_.size()) co_return std::nullopt;
        co_return pieces_[next_++];
    }
    QCoro::Task<> close() override {
        ++closed;
        co_return;
    }
    int closed = 0;

private:
    std::vector<Bytes> pieces_;
    std::size_t next_ = 0;
};

TEST(HandshakesTests, ProducerRepliesCarryTheLengthAndAlwaysCloseTheProducer) {
    // No pieces give a lone response with length "0" and no "more". One piece already gives a
    // response with "more" and an end frame, unlike a plain body of that size, and two pieces put
    // a chunk between them.
    for (const std::size_t pieces : {0u, 1u, 2u}) {
        auto [clientTransport, hostTransport] = transports();
        auto [clientEnd, hostEnd] = MemoryStream::pair();
        SecureChannel client(clientEnd), host(hostEnd);
        client.setTransport(std::move(clientTransport));
        host.setTransport(std::move(hostTransport));
        auto producer = std::make_shared<ListProducer>(std::vector<Bytes>(pieces, Bytes(100, 4)));
        runToEnd(host.sendReply(4, 200, std::nullopt, producer, 5s));
        EXPECT_EQ(producer->closed, 1);
        const Frame first = runToEnd(client.receive());
        EXPECT_EQ(first.header.kind, FrameKind::response);
        EXPECT_EQ(first.header.meta->at("length"), std::to_string(pieces * 100));
        EXPECT_EQ(first.header.meta->count("more"), pieces ? 1u : 0u);
        // The first piece travels in the response itself, so one chunk fewer than the number of
        // pieces follows.
        for (std::size_t i = 1; i < pieces; ++i)
            EXPECT_EQ(runToEnd(client.receive()).header.kind, FrameKind::chunk);
        if (pieces) {
            EXPECT_EQ(runToEnd(client.receive()).header.kind, FrameKind::end);
        }
    }
    // A check that fails before the first frame: nothing sent, producer still closed.
    auto [clientTransport, hostTransport] = transports();
    auto [clientEnd, hostEnd] = MemoryStream::pair();
    SecureChannel host(hostEnd);
    host.setTransport(std::move(hostTransport));
    auto producer = std::make_shared<ListProducer>(std::vector<Bytes>{Bytes(10, 1)});
    // The unreachable co_return makes this lambda a coroutine, so the exception is kept in the
    // task and appears when the reply awaits the check, not when it calls it.
    auto refuse = []() -> QCoro::Task<> {
        throw RemoteError(RemoteError::Case::busy);
        co_return;
    };
    EXPECT_EQ(errorName(host.sendReply(4, 200, std::nullopt, producer, 5s, refuse)),
              "RemoteError." + std::to_string(int(RemoteError::Case::busy)));
    // The producer is closed although none of its pieces was sent, and exactly once.
    EXPECT_EQ(producer->closed, 1);
    // The same channel refuses a plain reply as well with the check's own error; since nothing was
    // encrypted, the transport is not marked as failed.
    EXPECT_EQ(errorName(host.sendReply(5, 200, std::nullopt, Bytes(5, 1), refuse)),
              "RemoteError." + std::to_string(int(RemoteError::Case::busy)));
    EXPECT_TRUE(hostEnd->sentBytes().empty());
}

// A check may end on another thread, as the application's delegate answers
// on its main thread: a reply of many frames is still sealed and written on
// the kit's queue, never where the check ended.
TEST(HandshakesTests, AReplysFramesStayOffTheThreadItsCheckEndsOn) {
    const std::size_t chunk = RemoteProtocol::chunkSize;
    int checks = 0;
    auto check = [&checks]() -> QCoro::Task<> {
        // The check finishes on the main thread, so a reply that simply went on where its await
        // resumed would seal and write there.
        co_await resumeOnMainThread();
        ++checks;
    };
    for (const bool produced : {false, true}) {
        SCOPED_TRACE(produced ? "produced" : "plain");
        checks = 0;
        auto [clientTransport, hostTransport] = transports();
        auto [clientEnd, hostEnd] = MemoryStream::pair();
        // The recorder sits between the host's channel and its stream, and so notes the thread of
        // each write.
        auto recording = std::make_shared<Recording>(hostEnd);
        SecureChannel client(clientEnd), host(recording);
        client.setTransport(std::move(clientTransport));
        host.setTransport(std::move(hostTransport));
        if (produced)
            runToEnd(host.sendReply(
                4, 200, std::nullopt, std::make_shared<ListProducer>(std::vector<Bytes>(3, Bytes(chunk, 2))), 5s,
                check));
        else
            runToEnd(host.sendReply(4, 200, std::nullopt, Bytes(3 * chunk, 2), check));
        // One check for each frame with data, in both forms of the reply; the end frame has none.
        EXPECT_EQ(checks, 3);
        // Three frames and the end.
        EXPECT_EQ(recording->sizes.size(), 4u);
        EXPECT_EQ(recording->onMainThread.load(), 0);
        for (const FrameKind kind : {FrameKind::response, FrameKind::chunk, FrameKind::chunk, FrameKind::end})
            EXPECT_EQ(runToEnd(client.receive()).header.kind, kind);
    }
}

// Hostile peers in the handshakes: each ends in its error, and the side that
// failed has sent nothing after it.
TEST(HandshakesTests, HostilePeersInTheHandshakesAsATable) {
    const RemoteIdentity hostIdentity, clientIdentity, stranger;
    const auto invite = PairingInvite::localInvite("Studio", {"10.0.0.2"}, 1, std::nullopt, hostIdentity,
                                                   remoteDate(1'800'000'000));
    FixedDelegate trusting;
    trusting.peer = trusted(clientIdentity.publicIdentity());
    FixedDelegate distrusting;

    // Builds a genuine opening message for the given identity. It lacks the mode byte, because the
    // responder is handed what remains after that byte was taken off.
    auto sessionMessage0 = [&](const RemoteIdentity& as) {
        NoiseHandshake h(NoisePattern::ik, true, as.agreementPrivateKey(), std::nullopt,
                         hostIdentity.agreementPublicKey(), std::nullopt, RemoteProtocol::sessionPrologue());
        return h.writeMessage(as.identityProof());
    };
    // The pairing key and prologue are the invite's own, so the host can decrypt the message and
    // only the payload can be at fault.
    auto pairingMessage0 = [&](const Bytes& payload) {
        NoiseHandshake h(NoisePattern::xxpsk2, true, clientIdentity.agreementPrivateKey(), std::nullopt,
                         std::nullopt, SecretBytes(invite.pairingKey()), invite.pairingPrologue());
        return h.writeMessage(payload);
    };

    // The host's side: it reads the given first message and answers.
    struct HostCase {
        const char* what;
        std::function<Bytes()> firstMessage;
        bool pairing;
        FixedDelegate* delegate;
        std::string expected;
    };
    const Bytes truncated = [&] {
        Bytes m = sessionMessage0(clientIdentity);
        // An `ik` opening needs at least 32 + 48 + 16 = 96 bytes, so at 60 the message is too
        // short to be taken apart, which is a length error and not an authentication error.
        m.resize(60);
        return m;
    }();
    const Bytes oversize = [&] {
        Bytes m = sessionMessage0(clientIdentity);
        // The extra bytes fall into the encrypted payload, whose last 16 bytes are read as the
        // tag, so the failure shows as authentication.
        m.insert(m.end(), 100, 0x55);
        return m;
    }();
    // The untrusted client's message is entirely valid; only the delegate's answer turns it away.
    // In pairing, the first payload must be empty even though it decrypts.
    const HostCase hostCases[] = {
        {"untrusted client key", [&] { return sessionMessage0(stranger); }, false, &distrusting,
         kUnauthorized},
        {"truncated Noise message", [&] { return truncated; }, false, &trusting, kNoiseLength},
        {"oversize Noise message", [&] { return oversize; }, false, &trusting, kAuthentication},
        {"non-empty first pairing payload",
         [&] {
             return pairingMessage0(Bytes{1, 2, 3});
         },
         true, &trusting, kProtocolViolation},
    };
    for (const auto& c : hostCases) {
        auto [clientEnd, hostEnd] = MemoryStream::pair();
        SecureChannel host(hostEnd);
        const std::string result =
            c.pairing ? errorName(Handshakes::respondPairing(host, c.firstMessage(), hostIdentity, invite))
                      : errorName(Handshakes::respond(host, c.firstMessage(), hostIdentity, *c.delegate));
        EXPECT_EQ(result, c.expected) << c.what;
        // A refused peer gets no bytes back at all, and the channel is left without a transport
        // that could be used by mistake.
        EXPECT_TRUE(hostEnd->sentBytes().empty()) << c.what << ": the host sent something";
        EXPECT_FALSE(host.hasTransport()) << c.what;
    }

    // The client's side against a host that misbehaves.
    struct ClientCase {
        const char* what;
        std::function<QCoro::Task<>(SecureChannel&, MemoryStream&)> host;
        std::function<QCoro::Task<>(SecureChannel&)> client;
        std::string expected;
        std::size_t clientWrites;  // writes the client made in all
        std::string hostExpected;  // how the host's side ended
    };
    // Copies of the invite that each differ in one respect, so that a row fails for its own reason
    // only.
    auto wrongSecretInvite = invite;
    wrongSecretInvite.secret = crypto::randomBytes(32);
    auto otherKeysInvite = invite;
    otherKeysInvite.signingKey = stranger.signingPublicKey();
    otherKeysInvite.agreementKey = stranger.agreementPublicKey();
    // In all rows the client writes once, its opening message, and stops before it would send its
    // proof. Where the host refuses first, the client sees only the closed stream. A session
    // reports that as closed in the handshake, while pairing passes the connection error on as it
    // is.
    const ClientCase clientCases[] = {
        {"host closes mid-handshake",
         [](SecureChannel& h, MemoryStream& raw) -> QCoro::Task<> {
             co_await h.receiveHandshakeMessage();
             co_await raw.cancel();
         },
         [&](SecureChannel& c) {
             return Handshakes::initiateSession(c, clientIdentity, hostIdentity.publicIdentity());
         },
         kClosedInHandshake, 1, "none"},
        {"host closes during pairing",
         [](SecureChannel& h, MemoryStream& raw) -> QCoro::Task<> {
             co_await h.receiveHandshakeMessage();
             co_await raw.cancel();
         },
         [&](SecureChannel& c) -> QCoro::Task<> {
             co_await Handshakes::initiatePairing(c, clientIdentity, invite);
         },
         kClosed, 1, "none"},
        {"wrong invite secret",
         [&](SecureChannel& h, MemoryStream&) -> QCoro::Task<> {
             // The host fails on the opening message already, with an authentication error, so the
             // client never gets an answer to judge.
             const Bytes first = co_await h.receiveHandshakeMessage();
             co_await Handshakes::respondPairing(h, Bytes(first.begin() + 1, first.end()), hostIdentity,
                                                 invite);
         },
         [&](SecureChannel& c) -> QCoro::Task<> {
             co_await Handshakes::initiatePairing(c, clientIdentity, wrongSecretInvite);
         },
         kClosed, 1, kAuthentication},
        {"proof under other keys",
         [&](SecureChannel& h, MemoryStream&) -> QCoro::Task<> {
             // Both sides use the altered invite, so their Noise states agree. The host's proof,
             // however, is made with its real keys and not the ones the invite names, and the
             // client rejects it.
             const Bytes first = co_await h.receiveHandshakeMessage();
             co_await Handshakes::respondPairing(h, Bytes(first.begin() + 1, first.end()), hostIdentity,
                                                 otherKeysInvite);
         },
         [&](SecureChannel& c) -> QCoro::Task<> {
             co_await Handshakes::initiatePairing(c, clientIdentity, otherKeysInvite);
         },
         kInvalidRecord, 1, kClosed},
        {"the invite's proof under another Noise static key",
         [&](SecureChannel& h, MemoryStream&) -> QCoro::Task<> {
             const Bytes first = co_await h.receiveHandshakeMessage();
             // This host knows the pairing key and presents the real host's proof, but runs the
             // handshake with its own static key. The client has to compare the proven agreement
             // key with the one Noise authenticated, or the borrowed proof would be enough.
             NoiseHandshake impostor(NoisePattern::xxpsk2, false, stranger.agreementPrivateKey(),
                                     std::nullopt, std::nullopt, SecretBytes(invite.pairingKey()),
                                     invite.pairingPrologue());
             impostor.readMessage(Bytes(first.begin() + 1, first.end()));
             const Bytes reply = impostor.writeMessage(hostIdentity.identityProof());
             co_await h.sendHandshakeMessage(reply);
             // Waits for the client's third message. It does not come, and the client's closing of
             // the stream ends the wait with the closed error.
             co_await h.receiveHandshakeMessage();
         },
         [&](SecureChannel& c) -> QCoro::Task<> {
             co_await Handshakes::initiatePairing(c, clientIdentity, invite);
         },
         kUnauthorized, 1, kClosed},
    };
    for (const auto& c : clientCases) {
        auto [clientEnd, hostEnd] = MemoryStream::pair();
        SecureChannel client(clientEnd), host(hostEnd);
        std::string result, hostResult;
        auto body = [&]() -> QCoro::Task<> {
            TaskGroup group;
            group.start([&]() -> QCoro::Task<> {
                hostResult = "none";
                // Each side catches its own error, so one failing does not end the group and both
                // outcomes can be compared.
                try {
                    co_await c.host(host, *hostEnd);
                } catch (...) {
                    hostResult = nameOf(std::current_exception());
                }
                if (hostResult != "none") co_await hostEnd->cancel();  // as the host core does
            });
            group.start([&]() -> QCoro::Task<> {
                result = "none";
                try {
                    co_await c.client(client);
                } catch (...) {
                    result = nameOf(std::current_exception());
                }
                co_await clientEnd->cancel();  // the caller closes the stream on failure
            });
            co_await group.wait();
        };
        runToEnd(body());
        EXPECT_EQ(result, c.expected) << c.what;
        EXPECT_EQ(hostResult, c.hostExpected) << c.what;
        // A second write would mean that the client went on after an answer it should have
        // refused.
        EXPECT_EQ(clientEnd->sentSizes().size(), c.clientWrites) << c.what;
        EXPECT_FALSE(client.hasTransport()) << c.what;
    }
}

TEST(HandshakesTests, TheSessionInitiatorKeepsTimeoutsCancellationsAndViolationsAndNormalisesTheRest) {
    using CE = RawConnection::ConnectionError;
    // Time limits, cancellation, protocol violations and two of the relay's errors keep their
    // identity, so a caller can tell them apart. The remaining rows, among them a busy error and a
    // plain runtime error, become closed in the handshake.
    const struct {
        std::exception_ptr error;
        std::string expected;
    } cases[] = {
        {std::make_exception_ptr(TimeoutError()), "TimeoutError"},
        {std::make_exception_ptr(CancelledError()), "CancelledError"},
        {std::make_exception_ptr(RemoteError(RemoteError::Case::timeout)),
         "RemoteError." + std::to_string(int(RemoteError::Case::timeout))},
        {std::make_exception_ptr(RemoteError(RemoteError::Case::protocolViolation)), kProtocolViolation},
        {std::make_exception_ptr(RemoteError(RemoteError::Case::busy)), kClosedInHandshake},
        {std::make_exception_ptr(CE(CE::Code::timeout)),
         "ConnectionError." + std::to_string(int(CE::Code::timeout))},
        {std::make_exception_ptr(CE(CE::Code::closed)), kClosedInHandshake},
        {std::make_exception_ptr(CE::failed("reset")), kClosedInHandshake},
        {std::make_exception_ptr(RelayError(RelayError::Case::stalled)),
         "RelayError." + std::to_string(int(RelayError::Case::stalled))},
        {std::make_exception_ptr(RelayError(RelayError::Case::frameTooLarge)),
         "RelayError." + std::to_string(int(RelayError::Case::frameTooLarge))},
        {std::make_exception_ptr(RelayError(RelayError::Case::closed)), kClosedInHandshake},
        {std::make_exception_ptr(std::runtime_error("anything")), kClosedInHandshake},
    };
    const RemoteIdentity hostIdentity, clientIdentity;
    for (const auto& c : cases) {
        auto [clientEnd, hostEnd] = MemoryStream::pair();
        // Only receiving fails, so the client still writes its opening message and meets the error
        // while waiting for the answer.
        clientEnd->failReceivesWith(c.error);
        SecureChannel client(clientEnd);
        EXPECT_EQ(
            errorName(Handshakes::initiateSession(client, clientIdentity, hostIdentity.publicIdentity())),
            c.expected);
    }
    // A host that never answers: the caller's time limit ends the wait.
    auto [clientEnd, hostEnd] = MemoryStream::pair();
    SecureChannel client(clientEnd);
    auto attempt = [&](CancellationToken token) -> QCoro::Task<> {
        co_await Handshakes::initiateSession(client, clientIdentity, hostIdentity.publicIdentity(), token);
    };
    // The limit ends the attempt through its token, yet the caller sees the timeout and not the
    // cancellation that carried it.
    EXPECT_EQ(errorName(withTimeout<ContinuousClock>(50ms, attempt)), "TimeoutError");
    // The opening message did go out, so the time was spent waiting for the host's reply.
    EXPECT_EQ(clientEnd->sentSizes().size(), 1u);
}

}  // namespace
}  // namespace pax
