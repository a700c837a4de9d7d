/*
 * Drives LoopbackMediaServer over real loopback sockets and compares the raw bytes that come back;
 * range, request and head handling are also checked directly. The fixture publishes a source,
 * either held in memory or a VideoTransfer over a file, and gets a URL; a Client then sends
 * request text and reads until the server closes. Slow situations are steered: a hand clock drives
 * the head limit, scripted hosts hold bytes back until released, and clients stop reading. Tests
 * that create a transfer stop it themselves at the end, since the server does not own it alone.
 */
#include "Playback/LoopbackMediaServer.h"
#include "Playback/SocketSend.h"

#include "PlaybackTestSupport.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>

namespace pax {
namespace {

using namespace std::chrono_literals;
using Outcome = LoopbackMediaServer::RangeOutcome;
using testing::eventually;
using testing::runToEnd;

// A source that has all its bytes from the start and answers without waiting, in contrast to a
// VideoTransfer that is still fetching.
class MemorySource final : public LoopbackMediaSource {
public:
    MemorySource(Bytes bytes, std::string type) : bytes_(std::move(bytes)), type_(std::move(type)) {}
    std::int64_t totalLength() const override { return static_cast<std::int64_t>(bytes_.size()); }
    std::string contentType() const override { return type_; }
    QCoro::Task<Bytes> read(std::int64_t from, std::int64_t count, CancellationToken) override {
        const auto size = static_cast<std::int64_t>(bytes_.size());
        // A read at or past the end gives an empty result, and one across the end is cut short:
        // from 4990 with count 100, a clip of 5000 bytes yields 10.
        if (from < 0 || from >= size) co_return Bytes{};
        const auto end = std::min(size, from + count);
        co_return Bytes(bytes_.begin() + from, bytes_.begin() + end);
    }

private:
    Bytes bytes_;
    std::string type_;
};

// A plain HTTP client: one connection, a request, and whatever comes back
// until the server closes (or `patience` passes without a byte).
class Client {
public:
    // `receiveBuffer`: a fixed, small socket buffer, so that a client that
    // stops reading soon holds the server back.
    explicit Client(std::uint16_t port, int receiveBuffer = 0)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // Has to come before connect, because the scale of the receive window is settled in the
        // handshake. Without a fixed size the kernel may grow the buffer and take in far more of
        // the body.
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect is only recorded, so a test that depends on the connection has to check
        // connected() itself.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(fd_); }
    bool connected() const { return connected_; }
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            // send may take only part of the text, so the loop goes on with the rest. MSG_NOSIGNAL
            // turns writing to a closed connection into an error instead of a SIGPIPE that would
            // end the test program; the loop then just stops, and receive shows what the server
            // did.
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }
    // Bytes until the peer closes; `closed` tells whether it did within `patience`.
    std::string receive(std::chrono::milliseconds patience = 20s, std::size_t atMost = SIZE_MAX) {
        std::string received;
        closed_ = false;
        // Ends when atMost bytes are in, when patience runs out or when the peer closes, and only
        // the last sets closed_. Patience starts anew with each chunk, so it limits silence and
        // not the total time.
        while (received.size() < atMost) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(patience.count())) <= 0) return received;
            char buffer[65536];
            // Takes no more than was asked for, so later bytes stay in the socket for the next
            // call. Tests use this to read a head or a single byte and carry on afterwards.
            const ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, atMost - received.size()), 0);
            // Zero is an orderly close and a negative result an error such as a reset; both count
            // as closed.
            if (got <= 0) {
                closed_ = true;
                return received;
            }
            received.append(buffer, static_cast<std::size_t>(got));
        }
        return received;
    }
    bool closed() const { return closed_; }

private:
    int fd_;
    bool connected_ = false;
    bool closed_ = false;
};

std::string pathOf(const QUrl& url) {
    return url.path().toStdString();
}

// Depends on the server closing after its answer. If the connection stayed open, the call would
// return only after 20 s of silence.
std::string get(std::uint16_t port, const std::string& request) {
    Client client(port);
    client.send(request);
    return client.receive();
}

// A player that hangs up while a file span is being sent costs the server the
// connection; without care the kernel's SIGPIPE would end the whole process.
TEST(LoopbackMediaServerSendTest, AHungUpPeerFailsTheSendWithoutASignal) {
    const int file = ::memfd_create("clip", 0);
    ASSERT_NE(file, -1) << "memfd_create: " << std::strerror(errno);
    const std::string bytes(64 * 1024, 'x');
    ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    int pair[2];
    // Closing one end right away leaves the other with a peer that is already gone, so the failure
    // does not depend on timing.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::close(pair[1]);

    off_t offset = 0;
    errno = 0;
    EXPECT_EQ(sendFileWithoutSignal(pair[0], file, &offset, bytes.size()), -1);
    EXPECT_EQ(errno, EPIPE);
    sigset_t pending;
    sigpending(&pending);
    // EPIPE alone is not enough: a SIGPIPE that was merely blocked would stay pending and strike
    // once unblocked.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "the signal was taken back, not left for later";
    ::close(pair[0]);
    ::close(file);
}

TEST(LoopbackMediaServerRangeTest, RangesAsTheServerReadsThem) {
    struct Case {
        std::optional<std::string> range;
        std::int64_t length;
        Outcome expected;
    };
    // Expected ends are exclusive while the header's are inclusive, so bytes=0-1023 becomes 0 to
    // 1024. A suffix counts back from the end: -500 of 5000 starts at 4500, and -9000 is clamped
    // to 0. A list, another unit, a reversed pair or a number too large for 64 bits is ignored and
    // gives the whole file, while a start at the length, -0 and a bare dash are unsatisfiable.
    const Case cases[] = {
        {std::nullopt, 5000, Outcome::whole()},
        {"bytes=0-", 5000, Outcome::partial(0, 5000)},
        {"bytes=0-1023", 5000, Outcome::partial(0, 1024)},
        {"bytes=100-99999", 5000, Outcome::partial(100, 5000)},
        {"bytes=-500", 5000, Outcome::partial(4500, 5000)},
        {"bytes=-9000", 5000, Outcome::partial(0, 5000)},
        {"bytes=5000-", 5000, Outcome::unsatisfiable()},
        {"bytes=-0", 5000, Outcome::unsatisfiable()},
        {"bytes=-", 5000, Outcome::unsatisfiable()},
        {"bytes=10-5", 5000, Outcome::whole()},
        {"bytes=0-1,5-9", 5000, Outcome::whole()},
        {"items=0-9", 5000, Outcome::whole()},
        {"bytes=abc-", 5000, Outcome::whole()},
        {"bytes=99999999999999999999-", 5000, Outcome::whole()},
        {"bytes=+7-+9", 5000, Outcome::partial(7, 10)},
        {"BYTES= 7-9 ", 5000, Outcome::partial(7, 10)},
        {"bytes=7", 5000, Outcome::whole()},
        {std::nullopt, 0, Outcome::whole()},
        {"bytes=0-", 0, Outcome::unsatisfiable()},
        {"bytes=-5", 0, Outcome::unsatisfiable()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoopbackMediaServer::parseRange(c.range, c.length), c.expected)
            << c.range.value_or("(none)");
}

TEST(LoopbackMediaServerRangeTest, RequestsAndHeads) {
    // Of two range headers the last wins, whatever its letter case and the blanks around its name
    // and value. The doubled space in the request line and the final line without a colon do no
    // harm.
    const auto request = LoopbackMediaServer::parseRequest(
        "GET  /a/b HTTP/1.1\r\nHost: x\r\nrange: bytes=1-2\r\nX: y\r\n\tRANGE\t:\t bytes=3-4 \r\nnothing "
        "here");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(*request, (LoopbackMediaServer::Request{"GET", "/a/b", "bytes=3-4"}));
    // The protocol version may be absent, but the method is matched with its case and a target is
    // required, as the refused requests below show.
    EXPECT_EQ(LoopbackMediaServer::parseRequest("HEAD /x")->method, "HEAD");
    for (const char* refused : {"POST /x HTTP/1.1", "get /x HTTP/1.1", "GET", "", "   "})
        EXPECT_FALSE(LoopbackMediaServer::parseRequest(refused).has_value()) << refused;

    // The headers go in unsorted and come out ordered by name, with Connection: close added last.
    // This fixed order is what lets the tests compare whole heads as strings.
    EXPECT_EQ(
        LoopbackMediaServer::responseHead("206 Partial Content", {{"Content-Type", "video/mp4"},
                                                                  {"Accept-Ranges", "bytes"},
                                                                  {"Content-Range", "bytes 0-1023/5000"},
                                                                  {"Content-Length", "1024"}}),
        "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nContent-Length: 1024\r\nContent-Range: "
        "bytes "
        "0-1023/5000\r\nContent-Type: video/mp4\r\nConnection: close\r\n\r\n");
    // Letter case does not matter, and an empty or unlisted extension falls back to video/mp4.
    for (const auto& [extension, type] :
         std::vector<std::pair<std::string, std::string>>{{"mov", "video/quicktime"},
                                                          {"MOV", "video/quicktime"},
                                                          {"3gp", "video/3gpp"},
                                                          {"3G2", "video/3gpp2"},
                                                          {"m4v", "video/x-m4v"},
                                                          {"mp4", "video/mp4"},
                                                          {"", "video/mp4"},
                                                          {"mkv", "video/mp4"}})
        EXPECT_EQ(LoopbackMediaServer::contentType(extension), type) << extension;
}

// Gives each test its own server on a hand clock, so the 10 s head limit passes only when a test
// advances the clock. The clock is declared before the server, so it exists when the server is
// built and is destroyed after it.
class LoopbackMediaServerTest : public ::testing::Test {
protected:
    testing::HandClock clock;
    std::unique_ptr<LoopbackMediaServer> server =
        std::make_unique<LoopbackMediaServer>(LoopbackMediaServer::Options{10'000ms, 3'000ms, clock.time()});
    Bytes clip = testing::clipBytes(5000);

    QUrl publish(std::shared_ptr<LoopbackMediaSource> source, std::string extension = "mp4") {
        return runToEnd(server->registerSource(std::move(source), std::move(extension)));
    }
    // Dereferences an optional, so the server must already have a port; the tests call this after
    // publish.
    std::uint16_t port() const { return *server->port(); }
};

// The heads, byte for byte, of a range, HEAD, 416, 404 and 400. Faults
// caught: a header out of order, a Content-Range of the clamped end off by
// one, a body sent for HEAD or 416, a wrong token or key served.
TEST_F(LoopbackMediaServerTest, AnswersCarryTheirExactHeads) {
    const QUrl url = publish(std::make_shared<MemorySource>(clip, "video/mp4"));
    const std::string path = pathOf(url);
    // The path is a token of 32 hex digits, then a key of 36 characters with the extension. The
    // substrings taken further down rely on these lengths.
    EXPECT_TRUE(std::regex_match(url.toString().toStdString(),
                                 std::regex(R"(http://127\.0\.0\.1:\d+/[0-9a-f]{32}/[0-9a-f-]{36}\.mp4)")));
    const std::string partial = get(port(), "GET " + path + " HTTP/1.1\r\nRange: bytes=0-1023\r\n\r\n");
    const std::string head206 =
        "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nContent-Length: 1024\r\nContent-Range: "
        "bytes "
        "0-1023/5000\r\nContent-Type: video/mp4\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(partial, head206 + std::string(clip.begin(), clip.begin() + 1024));

    // Even a request in HTTP/1.0 gets an HTTP/1.1 status line. Without a Range the answer is 200
    // with the full clip and no Content-Range.
    const std::string whole = get(port(), "GET " + path + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(whole,
              "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 5000\r\nContent-Type: video/mp4\r\n"
              "Connection: close\r\n\r\n" +
                  std::string(clip.begin(), clip.end()));
    EXPECT_EQ(get(port(), "HEAD " + path + " HTTP/1.1\r\nRange: bytes=0-1023\r\n\r\n"), head206);
    EXPECT_EQ(
        get(port(), "GET " + path + " HTTP/1.1\r\nRange: bytes=5000-\r\n\r\n"),
        "HTTP/1.1 416 Range Not Satisfiable\r\nAccept-Ranges: bytes\r\nContent-Length: 0\r\nContent-Range: "
        "bytes */5000\r\nContent-Type: video/mp4\r\nConnection: close\r\n\r\n");
    const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // The slash is at 0, the token at 1 to 32 and the next slash at 33, so the key starts at 34.
    const std::string token = path.substr(1, 32);
    const std::string key = path.substr(34);
    std::string wrongToken = token;
    // Swaps one hex digit for another, so the token stays well formed and only its value is wrong.
    wrongToken[0] = wrongToken[0] == 'a' ? 'b' : 'a';
    // A wrong token, a wrong key and a wrong number of segments all get the same 404, so the reply
    // does not tell which part failed.
    for (const std::string& missing :
         {std::string("/"), "/" + token, "/" + wrongToken + "/" + key, "/" + token + "/other.mp4",
          "/" + token + "/" + key + "/more", "/" + token.substr(0, 31) + "/" + key})
        EXPECT_EQ(get(port(), "GET " + missing + " HTTP/1.1\r\n\r\n"), notFound) << missing;
    // Empty segments are skipped, so doubled slashes still lead to the source.
    EXPECT_EQ(get(port(), "GET //" + token + "//" + key + " HTTP/1.1\r\n\r\n").substr(0, 15),
              "HTTP/1.1 200 OK");
    const std::string badRequest =
        "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // Three causes share one 400: a method other than GET and HEAD, a path with bytes that are not
    // UTF-8, and a head of more than 20,000 bytes.
    EXPECT_EQ(get(port(), "POST " + path + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n"), badRequest);
    EXPECT_EQ(get(port(), "GET " + path + "\xff\xfe HTTP/1.1\r\n\r\n"), badRequest);
    EXPECT_EQ(get(port(), "GET " + path + " HTTP/1.1\r\nX: " + std::string(20'000, 'a') + "\r\n\r\n"),
              badRequest);

    server->unregister(url);
    EXPECT_EQ(get(port(), "GET " + path + " HTTP/1.1\r\n\r\n"), notFound);
}

TEST_F(LoopbackMediaServerTest, TheKeyKeepsOnlyAPlainExtensionAndEachServerHasItsToken) {
    const QUrl upper = publish(std::make_shared<MemorySource>(clip, "video/quicktime"), "MOV");
    EXPECT_TRUE(pathOf(upper).ends_with(".mov"));
    // An extension with slashes and dots is dropped whole, not trimmed, so the key has no suffix
    // and the path no extra segments. The URL still serves its source.
    const QUrl hostile = publish(std::make_shared<MemorySource>(clip, "video/mp4"), "mov/../../x");
    EXPECT_TRUE(std::regex_match(pathOf(hostile), std::regex(R"(/[0-9a-f]{32}/[0-9a-f-]{36})")));
    // bytes=0-0 asks for a single byte, and 28 characters are exactly the status line without its
    // line break.
    EXPECT_EQ(get(port(), "GET " + pathOf(hostile) + " HTTP/1.1\r\nRange: bytes=0-0\r\n\r\n").substr(0, 28),
              "HTTP/1.1 206 Partial Content");
    LoopbackMediaServer other;
    // A token belongs to the server that made it, so a URL from one server is not accepted by
    // another.
    EXPECT_FALSE(other.tokenMatches(pathOf(upper).substr(1, 32)));
    EXPECT_TRUE(server->tokenMatches(pathOf(upper).substr(1, 32)));
}

// However many connections a local process opens, only so many are served at
// once: one more is closed at once without an answer, and once a served one
// ends, the next connection is served again.
TEST_F(LoopbackMediaServerTest, ConnectionsBeyondTheLimitAreClosedUnanswered) {
    const std::string path = pathOf(publish(std::make_shared<MemorySource>(clip, "video/mp4")));
    // These clients connect and send nothing, so each keeps its place while the server waits for a
    // head. The hand clock stands still, so none of them times out.
    std::vector<std::unique_ptr<Client>> silent;
    for (std::size_t i = 0; i < LoopbackMediaServer::connectionLimit; ++i) {
        silent.push_back(std::make_unique<Client>(port()));
        ASSERT_TRUE(silent.back()->connected());
    }
    // connect can succeed before the server has accepted the connection. Without this wait, the
    // extra client could still find a free place.
    ASSERT_TRUE(
        eventually([&] { return server->connectionCount() == LoopbackMediaServer::connectionLimit; }));
    Client extra(port());
    ASSERT_TRUE(extra.connected());
    extra.send("GET " + path + " HTTP/1.1\r\n\r\n");
    // Empty and closed belong together: an empty result alone could also mean a connection left
    // waiting in silence for 5 s.
    EXPECT_TRUE(extra.receive(5s).empty()) << "answered beyond the limit";
    EXPECT_TRUE(extra.closed());
    EXPECT_EQ(server->connectionCount(), LoopbackMediaServer::connectionLimit);

    // Destroying the client closes its socket, but the server notices in its own time, so the test
    // waits for the count to drop before asking again.
    silent.front().reset();
    ASSERT_TRUE(
        eventually([&] { return server->connectionCount() == LoopbackMediaServer::connectionLimit - 1; }));
    EXPECT_EQ(get(port(), "GET " + path + " HTTP/1.1\r\nRange: bytes=0-0\r\n\r\n").substr(0, 28),
              "HTTP/1.1 206 Partial Content");
}

TEST_F(LoopbackMediaServerTest, ASilentClientIsDroppedAtTheHeadLimitWithoutAnAnswer) {
    publish(std::make_shared<MemorySource>(clip, "video/mp4"));
    Client silent(port());
    ASSERT_TRUE(silent.connected());
    silent.send("GET / HTTP/1.1\r\n");  // a head begun, never ended
    // The 300 ms pass in real time only; the server's clock has not moved, so the connection has
    // to stay open.
    EXPECT_EQ(silent.receive(300ms), "");
    EXPECT_FALSE(silent.closed()) << "still waiting for the head";
    // The two steps add up to the 10,000 ms of the head limit: one millisecond short of it the
    // connection is open, and the last one closes it.
    clock.advanceOnceAsleep(9'999ms);
    EXPECT_EQ(silent.receive(200ms), "");
    EXPECT_FALSE(silent.closed());
    clock.advance(1ms);
    EXPECT_EQ(silent.receive(5s), "");
    EXPECT_TRUE(silent.closed());
}

// A growing file: the head comes at once, the body as the bytes are written;
// unregistering ends the response at once.
TEST_F(LoopbackMediaServerTest, AGrowingSourceIsServedAsItArrivesAndEndsWhenUnregistered) {
    const std::filesystem::path file = testing::makeScratchFolder("paxellon-server-") / "clip.mp4";
    const Bytes longer = testing::clipBytes(600'000);
    testing::makeSparseFile(file, static_cast<std::int64_t>(longer.size()));
    testing::ScriptedHost host(longer);
    // Both answers are held until released. The first then hands over 300,000 bytes, and the
    // second keeps the rest back, so the response is still waiting when its URL goes.
    testing::ScriptedHost::Answer held;
    held.hold = true;
    held.deliver = 300'000;
    host.script(held);
    host.script(held);
    // No ranges are set, so the transfer starts with nothing of the clip and has to fetch it from
    // the host, however long the file already is.
    VideoTransfer::Setup setup;
    setup.file = file;
    setup.totalLength = static_cast<std::int64_t>(longer.size());
    setup.contentType = "video/mp4";
    setup.fetch = host.fetch();
    setup.time = clock.time();
    auto transfer = VideoTransfer::create(std::move(setup));
    const QUrl url = publish(transfer);

    Client player(port());
    player.send("GET " + pathOf(url) + " HTTP/1.1\r\nRange: bytes=0-\r\n\r\n");
    // The head is 160 bytes long, so asking for 200 leaves room for body bytes sent too early.
    // With none, the call ends after 5 s of silence.
    const std::string head = player.receive(5s, 200);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 206 Partial Content\r\n")) << head;
    EXPECT_NE(head.find("Content-Range: bytes 0-599999/600000\r\n"), std::string::npos);
    const std::size_t headEnd = head.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    EXPECT_EQ(head.size(), headEnd + 4) << "no body before the bytes exist";
    host.release();
    const std::string firstPart = player.receive(10s, 300'000);
    EXPECT_EQ(firstPart, std::string(longer.begin(), longer.begin() + 300'000));
    // Once the second fetch is on hold, the response is surely in the middle of its body, which is
    // the state unregister has to end.
    ASSERT_TRUE(eventually([&] { return host.heldCount() == 1; }));
    EXPECT_EQ(server->responseCount(), 1u);
    server->unregister(url);
    const std::string rest = player.receive(5s);
    EXPECT_TRUE(player.closed());
    EXPECT_TRUE(rest.empty());
    EXPECT_TRUE(eventually([&] { return server->responseCount() == 0; }));
    // The second answer is still on hold here, so it is let go before the transfer is stopped.
    host.release();
    runToEnd(transfer->stop());
}

// The server goes while a response waits for bytes that have not arrived:
// the player's connection is closed at once, and the bytes arriving later
// reach no part of the server.
TEST_F(LoopbackMediaServerTest, AServerDestroyedWhileAResponseWaitsClosesItAndRunsNothingMore) {
    const std::filesystem::path file = testing::makeScratchFolder("paxellon-server-") / "clip.mp4";
    const Bytes longer = testing::clipBytes(600'000);
    testing::makeSparseFile(file, static_cast<std::int64_t>(longer.size()));
    testing::ScriptedHost host(longer);
    testing::ScriptedHost::Answer held;
    held.hold = true;
    host.script(held);
    VideoTransfer::Setup setup;
    setup.file = file;
    setup.totalLength = static_cast<std::int64_t>(longer.size());
    setup.contentType = "video/mp4";
    setup.fetch = host.fetch();
    setup.time = clock.time();
    auto transfer = VideoTransfer::create(std::move(setup));
    const QUrl url = publish(transfer);

    Client player(port());
    player.send("GET " + pathOf(url) + " HTTP/1.1\r\n\r\n");
    const std::string head = player.receive(5s, 200);
    ASSERT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
    ASSERT_TRUE(eventually([&] { return host.heldCount() == 1; }));
    // The test keeps its own pointer to the transfer, so only the server goes and the held bytes
    // still have somewhere to arrive.
    server.reset();
    // What was received does not matter here, only that the connection closes within the patience.
    player.receive(10s);
    EXPECT_TRUE(player.closed());
    host.release();
    // The transfer does not depend on the server: it finishes its download, and the file must
    // equal the clip byte for byte.
    runToEnd(transfer->waitUntilComplete());
    EXPECT_EQ(testing::readFile(file), longer);
    runToEnd(transfer->stop());
}

// Players that stop reading mid-body (a paused video) outnumber the server's
// threads: a full socket must wait without holding one, so a fresh request is
// still answered; each paused body then arrives whole once its player reads
// again, and unregistering ends one that is still waiting. Both the copy-free
// path of a file and the read path of a source in memory.
TEST_F(LoopbackMediaServerTest, PausedPlayersHoldNoThreadAndGetEveryByteWhenTheyReadAgain) {
    // The body has to be larger than the sockets on both sides can buffer. A small one would be
    // sent in full to a client that never reads, and no response would be left waiting.
    const Bytes big = testing::clipBytes(8 << 20, 7);
    const std::filesystem::path file = testing::makeScratchFolder("paxellon-server-") / "big.mp4";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(big.data()), static_cast<std::streamsize>(big.size()));
    }
    testing::ScriptedHost host(big);
    VideoTransfer::Setup setup;
    setup.file = file;
    setup.totalLength = static_cast<std::int64_t>(big.size());
    setup.contentType = "video/mp4";
    // Marks the full length as already present, so this transfer is complete from the start and
    // its bytes come from the file.
    setup.ranges = ByteRanges({ByteSpan{0, setup.totalLength}});
    setup.fetch = host.fetch();
    auto complete = VideoTransfer::create(std::move(setup));

    const std::string expected(big.begin(), big.end());
    // Both pointers are converted to the base type because a braced list needs one element type.
    for (const std::shared_ptr<LoopbackMediaSource>& source :
         {std::shared_ptr<LoopbackMediaSource>(complete),
          std::shared_ptr<LoopbackMediaSource>(std::make_shared<MemorySource>(big, "video/mp4"))}) {
        const QUrl url = publish(source);
        std::vector<std::unique_ptr<Client>> paused;
        for (int index = 0; index < 12; ++index) {
            paused.push_back(std::make_unique<Client>(port(), 65'536));
            ASSERT_TRUE(paused.back()->connected());
            paused.back()->send("GET " + pathOf(url) + " HTTP/1.1\r\n\r\n");
        }
        std::vector<std::string> received(paused.size());
        for (std::size_t index = 0; index < paused.size(); ++index) {
            // Taking one byte, the H of HTTP/1.1, proves that an answer has begun and leaves the
            // rest in the sockets. The byte is kept, so the later pieces join into a full
            // response.
            received[index] = paused[index]->receive(10s, 1);
            ASSERT_EQ(received[index], "H") << "no answer began on connection " << index;
        }

        const std::string range =
            get(port(), "GET " + pathOf(url) + " HTTP/1.1\r\nRange: bytes=100-199\r\n\r\n");
        // The range covers offsets 100 to 199, both included, hence 100 bytes from offset 100. The
        // answer has to come while all twelve bodies are stalled.
        EXPECT_EQ(range.substr(range.find("\r\n\r\n") + 4), expected.substr(100, 100));
        EXPECT_EQ(server->responseCount(), paused.size()) << "the paused bodies were still being sent";

        // The last one is still waiting when its URL goes.
        for (std::size_t index = 0; index + 1 < paused.size(); ++index) {
            received[index] += paused[index]->receive(20s);
            ASSERT_TRUE(paused[index]->closed());
            const std::size_t headEnd = received[index].find("\r\n\r\n");
            ASSERT_NE(headEnd, std::string::npos);
            // Compared with == inside EXPECT_TRUE, so a mismatch does not print two strings of 8
            // MiB.
            EXPECT_TRUE(received[index].substr(headEnd + 4) == expected) << "connection " << index;
        }
        server->unregister(url);
        // Bytes already in the sockets may still arrive after the cut. The count includes the
        // head, and even so it must stay below the length of the body alone.
        const std::string cut = received.back() + paused.back()->receive(10s);
        EXPECT_TRUE(paused.back()->closed());
        EXPECT_LT(cut.size(), expected.size());
        EXPECT_TRUE(eventually([&] { return server->responseCount() == 0; }));
    }
    runToEnd(complete->stop());
}

}  // namespace
}  // namespace pax
