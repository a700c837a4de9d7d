// The client connection over an in-memory secure channel pair, with the host
// side scripted frame by frame.

#include "StreamTestSupport.h"

#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/Noise.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteBody.h"
#include "PaxellonKit/RemoteConnection.h"
#include "PaxellonKit/SecureChannel.h"
#include "Platform/Completion.h"

#include "Platform/Clocks.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using namespace pax;
using namespace std::chrono_literals;
using kittest::MemoryStream;
using pax::testing::runToEnd;

namespace {

using Meta = std::map<std::string, std::string>;

// One end-to-end fixture: `client` and `host` are the two ends of one encrypted link. `connection`
// runs over the client end, while a test plays the host by receiving and sending frames on `host`
// itself. Nothing answers by itself, so a request with no scripted reply stays pending until it
// times out or the connection closes.
struct Session {
    std::shared_ptr<SecureChannel> client;
    std::shared_ptr<SecureChannel> host;
    std::shared_ptr<MemoryStream> hostStream;
    std::shared_ptr<RemoteConnection> connection;
};

// Runs a full handshake in memory and returns the client's transport first, the host's second. In
// the IK pattern the initiator must know the responder's static key beforehand, so the client is
// given the public half of `hostKey` while the host keeps the secret half.
std::pair<NoiseTransport, NoiseTransport> transports() {
    const SecretBytes hostKey = crypto::randomSecret(32);
    NoiseHandshake client(NoisePattern::ik, true, crypto::randomSecret(32), std::nullopt,
                          crypto::x25519PublicKey(hostKey), std::nullopt, Bytes{});
    NoiseHandshake host(NoisePattern::ik, false, hostKey, std::nullopt, std::nullopt, std::nullopt, Bytes{});
    // The order is fixed by the pattern: the client's message must be read before the host can
    // write its own, and both sides must have handled both messages before `split` can yield
    // matching keys.
    host.readMessage(client.writeMessage({}));
    client.readMessage(host.writeMessage({}));
    return {client.split(), host.split()};
}

// Builds both channel ends and a connection on the client end. The hellos overlap in "events" at
// most: "playback" is offered by the host alone and "folders" by the client alone, so the
// negotiated set is {"events"} by default and empty when `events` is false.
Session openSession(bool events = true) {
    auto [clientStream, hostStream] = MemoryStream::pair();
    auto [clientTransport, hostTransport] = transports();
    Session session;
    session.client = std::make_shared<SecureChannel>(clientStream);
    // Both ends get their transports before the connection is created, so no frame is exchanged
    // without keys. The pair must come from the same handshake, or neither end could decrypt the
    // other.
    session.client->setTransport(std::move(clientTransport));
    session.host = std::make_shared<SecureChannel>(hostStream);
    session.host->setTransport(std::move(hostTransport));
    session.hostStream = hostStream;
    HostHello hostHello;
    hostHello.name = "Studio";
    hostHello.features = {"events", "playback"};
    ClientHello clientHello;
    clientHello.name = "Laptop";
    clientHello.features =
        events ? std::set<std::string>{"events", "folders"} : std::set<std::string>{"folders"};
    session.connection =
        RemoteConnection::create(session.client, RemotePublicIdentity{}, hostHello, clientHello);
    return session;
}

// An omitted `status` or `meta` stays absent in the header rather than becoming zero or an empty
// map. The tests depend on that difference, for instance to see that a response without a status
// is reported as 200.
Frame frameOf(FrameKind kind, std::uint32_t id, std::optional<std::int64_t> status = std::nullopt,
              std::optional<Meta> meta = std::nullopt, std::string body = {}) {
    Frame frame;
    frame.header.kind = kind;
    frame.header.id = id;
    frame.header.status = status;
    frame.header.meta = std::move(meta);
    frame.body = toBytes(body);
    return frame;
}

// Builds an event frame that belongs to no request, so its id is left at the default. The revision
// number is what tests use to tell events apart; passing another `op` gives a frame with a valid
// event body under a name that is not the events one.
Frame eventFrame(std::int64_t libraryRevision, std::string op = "host.events") {
    HostEventDTO event;
    event.libraryRevision = libraryRevision;
    event.reason = HostEventDTO::Reason::library;
    Frame frame;
    frame.header.kind = FrameKind::event;
    frame.header.op = std::move(op);
    frame.body = RemoteProtocol::encodeBody(event);
    return frame;
}

// Key, value, key, value...: built outside co_await expressions, where GCC 12
// mishandles braced string literals.
template <class... Items>
Meta meta(const Items&... items) {
    const std::vector<std::string> list{std::string(items)...};
    Meta result;
    // The bound `i + 1 < list.size()` drops a last key that has no value, and a repeated key keeps
    // its last value. With no arguments the result is an empty map, which is still different from
    // no meta at all.
    for (std::size_t i = 0; i + 1 < list.size(); i += 2) result[list[i]] = list[i + 1];
    return result;
}

std::string text(const Bytes& bytes) {
    return std::string(asStringView(bytes));
}

// Answers each request with its "tag" as the body, recording the tags in
// the order the requests arrived; holds the first answer until `go`.
QCoro::Task<> answerTags(std::shared_ptr<SecureChannel> host, int count, std::vector<std::string>& seen,
                         std::shared_ptr<Completion<Done>> go) {
    // `count` must match the number of requests that really reach the host. If it is too high, the
    // loop goes on waiting in `receive`; if it is too low, a later caller gets no answer.
    for (int i = 0; i < count; ++i) {
        const Frame request = co_await host->receive();
        const std::string tag = request.header.meta ? request.header.meta->at("tag") : "";
        seen.push_back(tag);
        // The first request is already received and recorded when this waits, so its caller holds
        // the gate for as long as `go` is unset. That gives a test time to queue, reorder or
        // cancel other callers behind it.
        if (i == 0) co_await go->take();
        co_await host->send(frameOf(FrameKind::response, request.header.id, 200, std::nullopt, tag));
    }
}

// One caller to place in the queue. The tag travels in the request meta and comes back as the
// reply body, so it identifies the caller both in the host's arrival order and in the caller's own
// outcome.
struct Queued {
    std::string tag;
    bool read = true;
    RemoteRequestScheduling scheduling;
    // Cancels this caller's token after it has queued but before the gate is freed, so its request
    // should never reach the host.
    bool cancelWhileQueued = false;
};

// What a call ended with: its tag, or "cancelled".
QCoro::Task<> runOne(std::shared_ptr<RemoteConnection> connection, Queued queued, CancellationToken token,
                     std::string& outcome) {
    try {
        // `request` takes no read or write flag, so the operation name alone decides how the gate
        // treats the call: "browse.page" counts as a read and "collections.create" as a write.
        const std::string op = queued.read ? std::string("browse.page") : std::string("collections.create");
        const RemoteResponse response =
            co_await connection->request(op, meta("tag", queued.tag), {}, 10s, queued.scheduling, token);
        outcome = text(response.body);
    } catch (const CancelledError&) {
        // Covers both a caller cancelled through its token and a queued read replaced by a newer
        // one with the same key. Any other exception leaves the task and fails the test where it
        // is awaited.
        outcome = "cancelled";
    }
}

RemoteRequestScheduling keyed(RemoteRequestScheduling::Priority priority, std::string key) {
    return {priority, std::move(key)};
}

// Holds the gate with a first write, queues the callers of one case behind it, then frees it and
// compares the order in which requests reach the host. It also checks what every caller ended
// with, so a caller that was dropped silently would show up.
TEST(RemoteConnectionTests, TheGateOrdersQueuedCallers) {
    using P = RemoteRequestScheduling::Priority;
    const auto normal = RemoteRequestScheduling::normal();
    struct Case {
        std::string name;
        std::vector<Queued> queue;  // behind a write that holds the gate
        std::vector<std::string> order;
        std::vector<std::string> cancelled;
    };
    // In the first case "viewer1" overtakes "bg", but "viewer2" must stay behind the write despite
    // its higher priority, giving viewer1, bg, write, viewer2. In the keyed case "k3" replaces
    // "k2", since both are behind the write, while "k1" is ahead of it and survives. "other" then
    // goes before "k3" because normal outranks background.
    const std::vector<Case> cases = {
        {"reads pass each other by priority, never a write",
         {{"bg", true, RemoteRequestScheduling::background()},
          {"viewer1", true, RemoteRequestScheduling::viewer()},
          {"write", false, normal},
          {"viewer2", true, RemoteRequestScheduling::viewer()}},
         {"viewer1", "bg", "write", "viewer2"},
         {}},
        {"a write at the head goes first",
         {{"write", false, normal}, {"viewer", true, RemoteRequestScheduling::viewer()}},
         {"write", "viewer"},
         {}},
        {"equal priorities keep arrival order",
         {{"a", true, normal}, {"b", true, normal}, {"c", true, normal}},
         {"a", "b", "c"},
         {}},
        {"a newer keyed read replaces only the queued reads behind the last write",
         {{"k1", true, keyed(P::normal, "K")},
          {"write", false, normal},
          {"k2", true, keyed(P::normal, "K")},
          {"other", true, keyed(P::normal, "L")},
          {"k3", true, keyed(P::background, "K")}},
         {"k1", "write", "other", "k3"},
         {"k2"}},
        {"writes neither supersede nor are superseded",
         {{"w1", false, keyed(P::viewer, "K")}, {"w2", false, keyed(P::viewer, "K")}},
         {"w1", "w2"},
         {}},
        {"a caller cancelled while queued leaves the others in order",
         {{"a", true, RemoteRequestScheduling::background()},
          {"gone", true, RemoteRequestScheduling::viewer(), true},
          {"b", true, normal}},
         {"b", "a"},
         {"gone"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session = openSession(false);
        std::vector<std::string> seen;
        // Slot 0 belongs to the first write and slot i + 1 to queue entry i. The vector gets its
        // full size here because the running calls hold references into it, which a later resize
        // would break.
        std::vector<std::string> outcomes(c.queue.size() + 1);
        auto body = [&]() -> QCoro::Task<> {
            auto go = std::make_shared<Completion<Done>>();
            // Callers that end cancelled never send, so the host expects the surviving callers
            // plus the first write. In the first case that is 4 + 1 = 5 requests.
            auto host = answerTags(session.host, static_cast<int>(c.order.size()) + 1, seen, go);
            std::vector<QCoro::Task<>> calls;
            std::vector<CancellationSource> sources(c.queue.size());
            // QCoro tasks start running when called, so this write takes the gate before the loop
            // below adds anyone else. The loop order is therefore the arrival order that the cases
            // describe.
            calls.push_back(runOne(session.connection, {"first", false, normal}, {}, outcomes[0]));
            for (std::size_t i = 0; i < c.queue.size(); ++i)
                calls.push_back(runOne(session.connection, c.queue[i], sources[i].token(), outcomes[i + 1]));
            // Cancelling has to come before `go` is set. Until then the first write has no answer
            // and keeps the gate, so the cancelled caller is sure to be still queued.
            for (std::size_t i = 0; i < c.queue.size(); ++i)
                if (c.queue[i].cancelWhileQueued) sources[i].cancel();
            go->setValue(Done{});
            // The calls may finish in another order than they are awaited; awaiting one that is
            // already done returns at once. Awaiting them also keeps `sources` and the references
            // they use alive until they have ended.
            for (auto& call : calls) co_await call;
            co_await host;
        };
        runToEnd(body());
        std::vector<std::string> expected = {"first"};
        expected.insert(expected.end(), c.order.begin(), c.order.end());
        EXPECT_EQ(seen, expected);
        for (std::size_t i = 0; i < c.queue.size(); ++i) {
            const bool shouldCancel =
                std::find(c.cancelled.begin(), c.cancelled.end(), c.queue[i].tag) != c.cancelled.end();
            // The outcome is the caller's own tag, so this also catches a reply handed to the
            // wrong caller, not just a missing one.
            EXPECT_EQ(outcomes[i + 1], shouldCancel ? "cancelled" : c.queue[i].tag) << c.queue[i].tag;
        }
        EXPECT_FALSE(session.connection->isClosed());
    }
}

// With a token cancelled in advance, the request must throw even though nobody holds the gate, and
// must not leave the gate taken on its way out.
TEST(RemoteConnectionTests, ACancelledCallerNeverTakesAFreeGate) {
    Session session = openSession(false);
    CancellationSource source;
    source.cancel();
    EXPECT_THROW(runToEnd(session.connection->request("browse.page", std::nullopt, {}, 10s,
                                                      RemoteRequestScheduling::normal(), source.token())),
                 CancelledError);
    // The gate is still free: the next caller goes straight through.
    auto body = [&]() -> QCoro::Task<> {
        // If the cancelled call had kept the gate, this would wait without end. No host is
        // scripted, so the gate is taken directly instead of through a request.
        co_await session.connection->acquire(true, RemoteRequestScheduling::normal());
        session.connection->release();
    };
    runToEnd(body());
}

// A chunked reply with an event in between; the events reach the stream.
TEST(RemoteConnectionTests, AChunkedReplyIsJoinedAndEventsOnTheWayAreDelivered) {
    Session session = openSession();
    auto body = [&]() -> QCoro::Task<> {
        auto host = [&]() -> QCoro::Task<> {
            const Frame request = co_await session.host->receive();
            const auto id = request.header.id;
            // The "more" entry announces that further frames follow. The reply then runs through
            // chunk frames until an end frame with the same id, and the event in between must not
            // be taken for a part of it.
            co_await session.host->send(
                frameOf(FrameKind::response, id, 206, meta("more", "1", "kind", "jpeg"), "A"));
            co_await session.host->send(frameOf(FrameKind::chunk, id, std::nullopt, std::nullopt, "B"));
            co_await session.host->send(eventFrame(7));
            co_await session.host->send(frameOf(FrameKind::chunk, id, std::nullopt, std::nullopt, "C"));
            co_await session.host->send(frameOf(FrameKind::end, id, 500, std::nullopt, "D"));
        };
        // The lambda is kept in a named variable because its coroutine reaches the captures
        // through the closure object, which must outlive every suspension. The task itself is
        // started before the request so that the host is already listening.
        auto hostTask = host();
        const RemoteResponse response =
            co_await session.connection->request("media.render", std::nullopt, {}, 10s);
        co_await hostTask;
        // Status and meta come from the first frame and the body from the response and chunk
        // frames. The end frame just terminates: its status 500 and its body "D" leave no trace in
        // the result.
        EXPECT_EQ(text(response.body), "ABC");
        EXPECT_EQ(response.status, 206);
        EXPECT_EQ(response.meta, (meta("more", "1", "kind", "jpeg")));
        // Nobody was reading events while the reply came in, so event 7 must have been kept until
        // this call asks for it.
        const auto event = co_await session.connection->events().next();
        EXPECT_TRUE(event.has_value());
        // An `EXPECT` failure does not stop the test, so the fallback of -1 avoids dereferencing
        // an absent event and still fails the comparison.
        EXPECT_EQ(event ? event->libraryRevision : -1, 7);
        co_await session.connection->close();
        EXPECT_FALSE((co_await session.connection->events().next()).has_value());
    };
    runToEnd(body());
}

// How each reply ends the request and what it does to the connection.
TEST(RemoteConnectionTests, RepliesAndTheirEffectOnTheConnection) {
    // The frames are built by a function because the id is known only once the request has
    // arrived. Several cases depend on it, such as a reply that carries `id + 1`.
    struct Case {
        std::string name;
        std::function<std::vector<Frame>(std::uint32_t id)> reply;
        std::optional<RemoteError> error;  // none: succeeds
        bool closes = false;
        std::int64_t status = 200;
    };
    // A refusal with status 404, 500 or none fails the request and leaves the connection open, as
    // the error frame ends the reply. Status 403 closes it, and so does a frame that cannot belong
    // at that point, since the two sides then no longer agree on where a reply ends.
    const std::vector<Case> cases = {
        {"a response without status is 200",
         [](std::uint32_t id) { return std::vector<Frame>{frameOf(FrameKind::response, id)}; }, std::nullopt,
         false, 200},
        {"an error without status or reason",
         [](std::uint32_t id) { return std::vector<Frame>{frameOf(FrameKind::error, id)}; },
         RemoteError::denied(0, ""), false},
        {"an error 404 keeps the session",
         [](std::uint32_t id) {
             return std::vector<Frame>{frameOf(FrameKind::error, id, 404, meta("reason", "no such photo"))};
         },
         RemoteError::denied(404, "no such photo"), false},
        {"an error 403 ends it",
         [](std::uint32_t id) {
             return std::vector<Frame>{frameOf(FrameKind::error, id, 403, meta("reason", "revoked"))};
         },
         RemoteError::denied(403, "revoked"), true},
        {"a reply to another request",
         [](std::uint32_t id) { return std::vector<Frame>{frameOf(FrameKind::response, id + 1, 200)}; },
         RemoteError(RemoteError::Case::protocolViolation), true},
        {"a chunk before any response",
         [](std::uint32_t id) { return std::vector<Frame>{frameOf(FrameKind::chunk, id)}; },
         RemoteError(RemoteError::Case::protocolViolation), true},
        {"a request frame inside a reply",
         [](std::uint32_t id) {
             // The empty value of "more" still announces further frames. If presence did not
             // count, the request would succeed after this response and the misplaced request
             // frame behind it would not be noticed here.
             return std::vector<Frame>{frameOf(FrameKind::response, id, 200, meta("more", "")),
                                       frameOf(FrameKind::request, id)};
         },
         RemoteError(RemoteError::Case::protocolViolation), true},
        {"an error after the first piece",
         [](std::uint32_t id) {
             // The piece "A" has already arrived when the error comes. The caller gets the error
             // alone, without the partial body, and the connection remains usable.
             return std::vector<Frame>{frameOf(FrameKind::response, id, 200, meta("more", "1"), "A"),
                                       frameOf(FrameKind::error, id, 500, meta("reason", "disk"))};
         },
         RemoteError::denied(500, "disk"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The outcome must be the same whether or not events are negotiated, so each case runs
        // once with either setting on a fresh session.
        for (const bool events : {false, true}) {
            Session session = openSession(events);
            auto body = [&]() -> QCoro::Task<> {
                auto host = [&]() -> QCoro::Task<> {
                    const Frame request = co_await session.host->receive();
                    for (const Frame& frame : c.reply(request.header.id)) co_await session.host->send(frame);
                };
                auto hostTask = host();
                std::optional<RemoteError> error;
                std::int64_t status = 0;
                try {
                    status =
                        (co_await session.connection->request("browse.page", std::nullopt, {}, 10s)).status;
                } catch (const RemoteError& failure) {
                    error = failure;
                }
                co_await hostTask;
                // Compares optionals, so this covers success too: both sides are empty when no
                // error was expected and none was thrown.
                EXPECT_EQ(error, c.error);
                if (!c.error) {
                    EXPECT_EQ(status, c.status);
                }
                EXPECT_EQ(session.connection->isClosed(), c.closes);
                if (c.closes) {
                    // Later calls fail at once with the reason the connection closed with.
                    const RemoteError reason = c.error->which() == RemoteError::Case::denied
                                                   ? *c.error
                                                   : RemoteError(RemoteError::Case::disconnected);
                    // No host is listening here, so a request that was really sent would end in a
                    // timeout and not match. After a 403 the caller sees denied(403, "revoked")
                    // again; after a protocol violation it sees `disconnected`, not the violation
                    // itself.
                    try {
                        co_await session.connection->request("browse.page", std::nullopt, {}, 10s);
                        ADD_FAILURE() << "a closed connection sent";
                    } catch (const RemoteError& later) {
                        EXPECT_EQ(later, reason);
                    }
                } else {
                    // The channel is still in step.
                    auto next = [&]() -> QCoro::Task<> {
                        // Status 201 differs from anything the cases send, so the check below
                        // proves that this reply was matched to this request and that nothing was
                        // left over from the previous one.
                        const Frame request = co_await session.host->receive();
                        co_await session.host->send(frameOf(FrameKind::response, request.header.id, 201));
                    };
                    auto nextTask = next();
                    const RemoteResponse response =
                        co_await session.connection->request("session.ping", std::nullopt, {}, 10s);
                    co_await nextTask;
                    EXPECT_EQ(response.status, 201);
                }
                // Also reached in the cases that have already closed the connection, so closing
                // twice must be harmless.
                co_await session.connection->close();
            };
            runToEnd(body());
        }
    }
}

TEST(RemoteConnectionTests, ATimeoutClosesTheConnectionAndFailsTheQueue) {
    Session session = openSession();
    auto body = [&]() -> QCoro::Task<> {
        // The host never answers, so this call holds the gate for its whole 50 ms. The second one
        // starts behind it and has 10 seconds of its own, yet must fail as soon as the first has
        // timed out.
        auto first = session.connection->request("browse.page", std::nullopt, {}, 50ms);
        auto queued = session.connection->request("session.ping", std::nullopt, {}, 10s);
        try {
            co_await first;
            ADD_FAILURE() << "no timeout";
        } catch (const RemoteError& error) {
            EXPECT_EQ(error, RemoteError(RemoteError::Case::timeout));
        }
        EXPECT_TRUE(session.connection->isClosed());
        try {
            co_await queued;
            ADD_FAILURE() << "the queued call ran";
        } catch (const RemoteError& error) {
            // The caller whose time ran out sees `timeout`; the one that was merely waiting sees
            // `disconnected`, because its own limit was not reached.
            EXPECT_EQ(error, RemoteError(RemoteError::Case::disconnected));
        }
        EXPECT_FALSE((co_await session.connection->events().next()).has_value());
    };
    runToEnd(body());
}

TEST(RemoteConnectionTests, CloseKeepsTheFirstReasonAndFailsQueuedCallers) {
    Session session = openSession(false);
    auto body = [&]() -> QCoro::Task<> {
        // Taking the gate by hand keeps the following request in the queue without a scripted
        // host. It is released further down, after the connection has closed.
        co_await session.connection->acquire(false, RemoteRequestScheduling::normal());
        auto queued = session.connection->request("browse.page", std::nullopt, {}, 10s);
        co_await session.connection->close(RemoteError::denied(503, "host stopping"));
        // The second close gives a different reason and must not overwrite the first. Both the
        // queued call and a later one are expected to report the 503.
        co_await session.connection->close(RemoteError(RemoteError::Case::timeout));
        try {
            co_await queued;
            ADD_FAILURE() << "the queued call ran";
        } catch (const RemoteError& error) {
            EXPECT_EQ(error, RemoteError::denied(503, "host stopping"));
        }
        // The holder still gives the gate back after the close. The call that follows must fail
        // because the connection is closed, not be let through because the gate is free.
        session.connection->release();
        try {
            co_await session.connection->request("session.ping", std::nullopt, {}, 10s);
            ADD_FAILURE() << "a closed connection sent";
        } catch (const RemoteError& error) {
            EXPECT_EQ(error, RemoteError::denied(503, "host stopping"));
        }
        // Idle close on a closed connection returns at once.
        co_await session.connection->closeWhenIdle();
    };
    runToEnd(body());
}

// The idle close takes its turn behind a running request, lets that request finish, and shuts out
// whatever was started after it.
TEST(RemoteConnectionTests, CloseWhenIdleWaitsForTheRunningRequest) {
    Session session = openSession();
    auto body = [&]() -> QCoro::Task<> {
        auto go = std::make_shared<Completion<Done>>();
        std::vector<std::string> seen;
        auto host = answerTags(session.host, 1, seen, go);
        // The order of these three calls is the point of the test: the running request holds the
        // gate, the close waits behind it, and the late request arrives behind the close. The host
        // expects a single request, so the late one must never be sent.
        auto running = session.connection->request("browse.page", meta("tag", "t"), {}, 10s);
        auto closing = session.connection->closeWhenIdle();
        auto after = session.connection->request("browse.count", meta("tag", "late"), {}, 10s);
        EXPECT_FALSE(session.connection->isClosed());
        go->setValue(Done{});
        EXPECT_EQ(text((co_await running).body), "t");
        co_await closing;
        EXPECT_TRUE(session.connection->isClosed());
        EXPECT_THROW(co_await after, RemoteError);
        co_await host;
        // The tag "late" is missing, which shows that the late request failed without reaching the
        // host.
        EXPECT_EQ(seen, std::vector<std::string>{"t"});
    };
    runToEnd(body());
}

// Cancels a call whose request the host already has. A read is given up and the host is told so; a
// write may already have taken effect, so its caller still gets the reply.
TEST(RemoteConnectionTests, ACancelledReadIsCancelledOnTheHostAndACancelledWriteKeepsItsReply) {
    for (const std::string op : {"browse.page", "collections.create"}) {
        SCOPED_TRACE(op);
        Session session = openSession();
        CancellationSource source;
        std::uint32_t asked = 0;
        auto body = [&]() -> QCoro::Task<> {
            auto host = [&]() -> QCoro::Task<> {
                const Frame request = co_await session.host->receive();
                asked = request.header.id;
                // Cancelling from the host side fixes the moment: the request has been received
                // and no part of the reply has been sent. The call can no longer be removed from a
                // queue, and its reply is still to come.
                source.cancel();
                // The full reply is sent for both operations. The connection has to read it to the
                // end even for the cancelled read, or the next request would meet the leftover
                // frames.
                co_await session.host->send(
                    frameOf(FrameKind::response, request.header.id, 200, meta("more", "1"), "A"));
                co_await session.host->send(frameOf(FrameKind::end, request.header.id));
            };
            auto hostTask = host();
            std::string outcome;
            try {
                outcome =
                    text((co_await session.connection->request(
                              op, std::nullopt, {}, 10s, RemoteRequestScheduling::normal(), source.token()))
                             .body);
            } catch (const CancelledError&) {
                outcome = "cancelled";
            }
            co_await hostTask;
            const std::string expected = op == "browse.page" ? std::string("cancelled") : std::string("A");
            EXPECT_EQ(outcome, expected);
            // The reply was read to its end: the channel is in step.
            EXPECT_FALSE(session.connection->isClosed());
            auto next = [&]() -> QCoro::Task<> {
                // After a read the next frame is the cancel carrying the first request's id,
                // followed by the ping. After a write the ping must come first, which shows that
                // no cancel was sent for it.
                Frame request = co_await session.host->receive();
                if (op == "browse.page") {
                    // The host was told of the read given up on.
                    EXPECT_EQ(request.header.kind, FrameKind::cancel);
                    EXPECT_EQ(request.header.id, asked);
                    request = co_await session.host->receive();
                }
                EXPECT_EQ(request.header.op, std::optional<std::string>("session.ping"));
                co_await session.host->send(frameOf(FrameKind::response, request.header.id, 200));
            };
            auto nextTask = next();
            EXPECT_EQ((co_await session.connection->request("session.ping", std::nullopt, {}, 10s)).status,
                      200);
            co_await nextTask;
        };
        runToEnd(body());
    }
}

TEST(RemoteConnectionTests, AStreamedReplyGoesIntoTheSink) {
    Session session = openSession();
    auto body = [&]() -> QCoro::Task<> {
        auto host = [&]() -> QCoro::Task<> {
            const Frame request = co_await session.host->receive();
            const auto id = request.header.id;
            // The announced length counts the whole body, including the piece in this first frame:
            // "AB" and "CD" make 4 bytes. The missing status must be reported as 200, as for a
            // plain reply.
            co_await session.host->send(
                frameOf(FrameKind::response, id, std::nullopt, meta("more", "1", "length", "4"), "AB"));
            co_await session.host->send(eventFrame(3));
            co_await session.host->send(frameOf(FrameKind::chunk, id, std::nullopt, std::nullopt, "CD"));
            co_await session.host->send(frameOf(FrameKind::end, id));
        };
        auto hostTask = host();
        auto sink = std::make_shared<DataBodySink>();
        const RemoteResponse response =
            co_await session.connection->streamRequest("media.original", std::nullopt, {}, sink, 10s);
        co_await hostTask;
        EXPECT_EQ(response.status, 200);
        // The bytes went to the sink piece by piece, so the response carries just the status and
        // meta.
        EXPECT_TRUE(response.body.empty());
        EXPECT_EQ(text(sink->data()), "ABCD");
        const auto event = co_await session.connection->events().next();
        EXPECT_TRUE(event && event->libraryRevision == 3);
    };
    runToEnd(body());
}

// Keeps what it was given and which ending it saw. The two flags are separate so that a test can
// check that a failed reply was cancelled and not also finished.
class RecordingSink final : public RemoteBodySink {
public:
    QCoro::Task<> write(Bytes piece) override {
        data += text(piece);
        co_return;
    }
    QCoro::Task<> finish() override {
        finished = true;
        co_return;
    }
    QCoro::Task<> cancel() override {
        cancelled = true;
        co_return;
    }
    std::string data;
    bool finished = false;
    bool cancelled = false;
};

TEST(RemoteConnectionTests, AFailedStreamedReplyCancelsTheSink) {
    struct Case {
        std::string name;
        // Chooses how the host breaks off: with a value it sends an error frame of that status,
        // without one it closes its channel.
        std::optional<std::int64_t> errorStatus;
        RemoteError expected;
        bool closes;
    };
    // Both cases stop after 2 of the 9 announced bytes. An error frame ends the reply in an
    // orderly way and the connection stays open, while a lost channel closes it.
    const std::vector<Case> cases = {
        {"an error frame midway", 404, RemoteError::denied(404, "gone"), false},
        {"the host goes away midway", std::nullopt, RemoteError(RemoteError::Case::disconnected), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session = openSession();
        auto sink = std::make_shared<RecordingSink>();
        auto body = [&]() -> QCoro::Task<> {
            auto host = [&]() -> QCoro::Task<> {
                const Frame request = co_await session.host->receive();
                const auto id = request.header.id;
                co_await session.host->send(
                    frameOf(FrameKind::response, id, 200, meta("more", "1", "length", "9"), "AB"));
                if (c.errorStatus)
                    co_await session.host->send(
                        frameOf(FrameKind::error, id, *c.errorStatus, meta("reason", "gone")));
                else
                    co_await session.host->close();
            };
            auto hostTask = host();
            try {
                co_await session.connection->streamRequest("media.original", std::nullopt, {}, sink, 10s);
                ADD_FAILURE() << "no failure";
            } catch (const RemoteError& error) {
                EXPECT_EQ(error, c.expected);
            }
            co_await hostTask;
        };
        runToEnd(body());
        // Pieces reach the sink as they arrive, so it already holds "AB" when the failure comes.
        // Cancelling tells it that those bytes are not a complete body.
        EXPECT_EQ(sink->data, "AB");
        EXPECT_TRUE(sink->cancelled);
        EXPECT_FALSE(sink->finished);
        EXPECT_EQ(session.connection->isClosed(), c.closes);
    }
}

// A hostile host's reply never outgrows what the protocol allows: a whole
// reply is bound by its operation, a streamed one by the length it
// announced; a streamed body ending short is no body either.
TEST(RemoteConnectionTests, RepliesPastTheirBoundsAreViolations) {
    struct Case {
        std::string name;
        bool streamed;
        std::string op;
        Meta head;
        std::vector<std::string> chunks;
        bool end;
    };
    // Forty of these make 2,400,000 bytes on top of the first "AB", with no end frame behind them.
    // The request must give up on the size alone, as the reply never completes.
    const std::string piece(60000, 'x');
    // The streamed cases compare the bytes with the announced length: 2 + 3 = 5 is over 4, and 2 +
    // 2 = 4 falls short of 10 when the end frame comes. Leaving the length out is refused too,
    // though the same frames would form a valid plain reply.
    const std::vector<Case> cases = {
        {"chunks without end", false, "search.suggestions", meta("more", "1"),
         std::vector<std::string>(40, piece), false},
        {"a body longer than announced",
         true,
         "media.original",
         meta("more", "1", "length", "4"),
         {"CDE"},
         true},
        {"a body ending short", true, "media.original", meta("more", "1", "length", "10"), {"CD"}, true},
        {"a body with no length", true, "media.original", meta("more", "1"), {"CD"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session = openSession();
        auto sink = std::make_shared<RecordingSink>();
        auto body = [&]() -> QCoro::Task<> {
            auto host = [&]() -> QCoro::Task<> {
                const Frame request = co_await session.host->receive();
                const auto id = request.header.id;
                // Without this, a failed send would be rethrown where the host task is awaited and
                // would fail the test, although the client closing early is what is wanted.
                try {
                    co_await session.host->send(frameOf(FrameKind::response, id, 200, c.head, "AB"));
                    for (const std::string& chunk : c.chunks)
                        co_await session.host->send(
                            frameOf(FrameKind::chunk, id, std::nullopt, std::nullopt, chunk));
                    if (c.end) co_await session.host->send(frameOf(FrameKind::end, id));
                } catch (...) {
                    // The client may have closed before the last frame.
                }
            };
            auto hostTask = host();
            std::optional<RemoteError> failure;
            try {
                if (c.streamed)
                    co_await session.connection->streamRequest(c.op, std::nullopt, {}, sink, 10s);
                else
                    co_await session.connection->request(c.op, std::nullopt, {}, 10s);
            } catch (const RemoteError& error) {
                failure = error;
            }
            EXPECT_EQ(failure, std::optional(RemoteError(RemoteError::Case::protocolViolation)));
            co_await hostTask;
        };
        runToEnd(body());
        EXPECT_TRUE(session.connection->isClosed());
        EXPECT_FALSE(sink->finished);
        // A plain request never touches the sink, so it must remain uncancelled there. A streamed
        // one must be cancelled in every case, including the one that announces no length.
        EXPECT_EQ(sink->cancelled, c.streamed);
    }
}

TEST(RemoteConnectionTests, OnlyTheNewestUndeliveredEventIsKept) {
    Session session = openSession();
    auto body = [&]() -> QCoro::Task<> {
        auto host = [&]() -> QCoro::Task<> {
            co_await session.host->send(eventFrame(1));
            // This frame has a name that is not the events one, and the next has a body that is
            // not JSON. Neither may close the connection or disturb the ping that follows.
            co_await session.host->send(eventFrame(2, "library.changed"));
            Frame broken = eventFrame(2);
            broken.body = toBytes("{not json");
            co_await session.host->send(broken);
            co_await session.host->send(eventFrame(3));
            co_await session.host->send(eventFrame(4));
            const Frame request = co_await session.host->receive();
            co_await session.host->send(frameOf(FrameKind::response, request.header.id));
        };
        auto hostTask = host();
        // The reply follows the events, so all have been offered by the time it is back.
        co_await session.connection->request("session.ping", std::nullopt, {}, 10s);
        co_await hostTask;
        const auto event = co_await session.connection->events().next();
        // Nobody read events while 1, 3 and 4 came in, so each newer one replaced the one before
        // and a single event is left. A second call to `next` would therefore wait for a new
        // event.
        EXPECT_TRUE(event && event->libraryRevision == 4);
        // A consumer already waiting gets the next event at once.
        auto waiting = session.connection->events().next();
        // No request is running at this point, so the connection must be reading the channel by
        // itself while idle for this event to arrive.
        co_await session.host->send(eventFrame(5));
        const auto fifth = co_await waiting;
        EXPECT_TRUE(fifth && fifth->libraryRevision == 5);
    };
    runToEnd(body());
}

// Events the host sends after a request went out, before and inside its
// reply, reach a consumer that reads them as they come, each of them and in
// the order sent; the reply is whole. Plain and streamed replies read their
// head on one path.
TEST(RemoteConnectionTests, EventsBetweenARequestAndItsReplyAreDeliveredInOrder) {
    struct Case {
        const char* name;
        bool streamed;
    };
    for (const Case c : {Case{"plain", false}, Case{"streamed", true}}) {
        SCOPED_TRACE(c.name);
        Session session = openSession();
        // Taken on whichever thread read the event.
        std::mutex mutex;
        std::vector<std::int64_t> seen;
        // Counts the events consumed. It is atomic because `sendEvent` polls it without taking the
        // mutex that guards `seen`.
        std::atomic<std::size_t> taken{0};
        auto consume = [&]() -> QCoro::Task<> {
            // Runs until the stream ends, which happens when the connection closes. The task must
            // therefore be awaited after the close, never before it.
            while (const auto event = co_await session.connection->events().next()) {
                std::lock_guard lock(mutex);
                seen.push_back(event->libraryRevision);
                ++taken;
            }
        };
        // Each event waits until the one before it was taken: none is folded into a newer one.
        auto sendEvent = [&](std::int64_t revision) -> QCoro::Task<> {
            // The count is read before sending. Read afterwards, it might already include this
            // event, and the loop below would wait for one more that never comes.
            const std::size_t before = taken;
            co_await session.host->send(eventFrame(revision));
            // The wait is bounded to 10,000 rounds of about 1 ms. If an event is never taken,
            // sending carries on and the mismatch appears in the final comparison instead of the
            // test hanging.
            for (int tries = 0; taken == before && tries < 10'000; ++tries) co_await sleepFor(1ms);
        };
        auto body = [&]() -> QCoro::Task<> {
            auto consumer = consume();
            auto host = [&]() -> QCoro::Task<> {
                const Frame request = co_await session.host->receive();
                const auto id = request.header.id;
                co_await sendEvent(1);
                co_await sendEvent(2);
                // A streamed reply has to announce its length, here 4 for "AB" and "CD"; a plain
                // one needs no more than the mark that further frames follow.
                const Meta head = c.streamed ? meta("more", "1", "length", "4") : meta("more", "1");
                co_await session.host->send(frameOf(FrameKind::response, id, 200, head, "AB"));
                co_await sendEvent(3);
                co_await session.host->send(frameOf(FrameKind::chunk, id, std::nullopt, std::nullopt, "CD"));
                co_await sendEvent(4);
                co_await session.host->send(frameOf(FrameKind::end, id));
            };
            auto hostTask = host();
            std::string received;
            if (c.streamed) {
                auto sink = std::make_shared<DataBodySink>();
                co_await session.connection->streamRequest("media.original", std::nullopt, {}, sink, 10s);
                received = text(sink->data());
            } else {
                received =
                    text((co_await session.connection->request("media.render", std::nullopt, {}, 10s)).body);
            }
            co_await hostTask;
            EXPECT_EQ(received, "ABCD");
            // Event 5 is sent after the reply is complete, so delivery must also carry on between
            // requests.
            co_await sendEvent(5);
            co_await session.connection->close();
            co_await consumer;
        };
        runToEnd(body());
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    }
}

TEST(RemoteConnectionTests, WithoutTheEventsFeatureTheStreamEndsAtOnce) {
    Session session = openSession(false);
    EXPECT_FALSE(session.connection->receivesEvents());
    EXPECT_EQ(session.connection->negotiatedFeatures(), std::set<std::string>{});
    // The stream must report its end here instead of waiting, because no event can ever arrive on
    // this connection.
    EXPECT_FALSE(runToEnd(session.connection->events().next()).has_value());
    Session withEvents = openSession(true);
    EXPECT_EQ(withEvents.connection->negotiatedFeatures(), std::set<std::string>{"events"});
    EXPECT_TRUE(withEvents.connection->receivesEvents());
    runToEnd(withEvents.connection->close());
}

// The host drops the stream while the connection is idle: the event stream
// ends, and the connection learns of it with its next request.
TEST(RemoteConnectionTests, AWatcherFailureEndsTheEventsAndTheNextRequest) {
    Session session = openSession();
    auto body = [&]() -> QCoro::Task<> {
        co_await session.host->close();
        EXPECT_FALSE((co_await session.connection->events().next()).has_value());
        // Losing the channel while idle ends the event stream but does not by itself mark the
        // connection as closed. Callers cannot rely on `isClosed` to notice a vanished host before
        // they make a request.
        EXPECT_FALSE(session.connection->isClosed());
        try {
            co_await session.connection->request("session.ping", std::nullopt, {}, 10s);
            ADD_FAILURE() << "no failure";
        } catch (const RemoteError& error) {
            EXPECT_EQ(error.which(), RemoteError::Case::disconnected);
        }
        EXPECT_TRUE(session.connection->isClosed());
    };
    runToEnd(body());
}

}  // namespace
