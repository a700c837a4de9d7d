// Raw connections over real sockets on 127.0.0.1.

#include "StreamTestSupport.h"

#include "PaxellonKit/RawConnection.h"
#include "PaxellonKit/RawConnectionProbe.h"

#include "Platform/Clocks.h"
#include "Platform/TaskGroup.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace pax {
namespace {

using namespace std::chrono_literals;
using CE = RawConnection::ConnectionError;
using pax::testing::runToEnd;

std::optional<CE::Code> codeOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CE& e) {
        return e.code();
    } catch (...) {
        return std::nullopt;
    }
}

template <class T>
std::optional<CE::Code> connectionErrorOf(QCoro::Task<T>&& task) {
    try {
        runToEnd(std::move(task));
        return std::nullopt;
    } catch (...) {
        return codeOf(std::current_exception());
    }
}

struct Connected {
    std::shared_ptr<RawConnection> client;
    std::shared_ptr<RawConnection> host;
};

Connected connectPair(kittest::LoopbackListener& listener) {
    auto body = [&]() -> QCoro::Task<Connected> {
        auto client = std::make_shared<RawConnection>("127.0.0.1", listener.port());
        co_await client->start(10s);
        auto host = std::make_shared<RawConnection>(co_await listener.nextAccepted());
        co_await host->start(10s);
        co_return Connected{client, host};
    };
    return runToEnd(body());
}

TEST(RawConnectionTests, BytesArriveInOrderAndExactCountsAreDelivered) {
    kittest::LoopbackListener listener;
    auto pair = connectPair(listener);
    EXPECT_EQ(pair.client->endpointDescription(), "127.0.0.1:" + std::to_string(listener.port()));
    EXPECT_EQ(pair.host->endpointDescription().rfind("127.0.0.1:", 0), 0u);
    EXPECT_EQ(runToEnd(pair.host->receive(0)), Bytes{});
    Bytes big(300'000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i % 251);
    auto body = [&]() -> QCoro::Task<> {
        TaskGroup group;
        group.start([&]() -> QCoro::Task<> { co_await pair.client->send(big); });
        group.start([&]() -> QCoro::Task<> {
            // More than the read buffer holds, read in odd pieces.
            Bytes joined;
            const std::vector<std::size_t> pieces{1u, 65'535u, 100'000u, 134'464u};
            for (const std::size_t piece : pieces) {
                const Bytes got = co_await pair.host->receive(piece);
                EXPECT_EQ(got.size(), piece);
                joined.insert(joined.end(), got.begin(), got.end());
            }
            EXPECT_EQ(joined, big);
        });
        co_await group.wait();
    };
    runToEnd(body());
    // A second start returns at once; cancelling twice changes nothing more.
    runToEnd(pair.client->start(10s));
    runToEnd(pair.client->cancel());
    runToEnd(pair.client->cancel());
    EXPECT_TRUE(runToEnd(pair.client->isClosed()));
    EXPECT_EQ(connectionErrorOf(pair.client->receive(0)), CE::Code::closed);
    EXPECT_EQ(connectionErrorOf(pair.client->send(Bytes{1})), CE::Code::closed);
}

TEST(RawConnectionTests, APeerClosingWhileAReceiveWaitsEndsItClosedAfterWhatWasSent) {
    kittest::LoopbackListener listener;
    auto pair = connectPair(listener);
    const Bytes four{1, 2, 3, 4};
    auto body = [&]() -> QCoro::Task<> {
        co_await pair.client->send(four);
        TaskGroup group;
        group.start([&]() -> QCoro::Task<> {
            const Bytes got = co_await pair.host->receive(4);
            EXPECT_EQ(got, four);
            try {
                co_await pair.host->receive(10);
                ADD_FAILURE() << "no error";
            } catch (const CE& error) {
                EXPECT_EQ(error.code(), CE::Code::closed);
            }
        });
        group.start([&]() -> QCoro::Task<> {
            co_await sleepFor<MonotonicClock>(20ms);
            co_await pair.client->cancel();
        });
        co_await group.wait();
    };
    runToEnd(body());
    EXPECT_FALSE(runToEnd(pair.host->isClosed()));
}

TEST(RawConnectionTests, CancellingWakesAWaitingSendAndReceiveOnceEach) {
    kittest::LoopbackListener listener;
    auto pair = connectPair(listener);
    int receiveEnded = 0;
    std::optional<CE::Code> receiveCode;
    auto body = [&]() -> QCoro::Task<> {
        TaskGroup group;
        group.start([&]() -> QCoro::Task<> {
            try {
                co_await pair.host->receive(5);
            } catch (...) {
                receiveCode = codeOf(std::current_exception());
            }
            ++receiveEnded;
        });
        group.start([&]() -> QCoro::Task<> {
            co_await sleepFor<MonotonicClock>(20ms);
            co_await pair.host->cancel();
        });
        co_await group.wait();
    };
    runToEnd(body());
    EXPECT_EQ(receiveEnded, 1);
    EXPECT_EQ(receiveCode, CE::Code::closed);
}

// A receive cancelled while it waits gives back what it already took: the
// next receive gets every byte, in order.
TEST(RawConnectionTests, ACancelledReceiveTakesNoBytesFromTheStream) {
    for (const std::size_t early : {std::size_t(0), std::size_t(3)}) {
        SCOPED_TRACE(early);
        kittest::LoopbackListener listener;
        auto pair = connectPair(listener);
        const Bytes eight{9, 8, 7, 6, 5, 4, 3, 2};
        auto body = [&]() -> QCoro::Task<> {
            if (early > 0) co_await pair.client->send(Bytes(eight.begin(), eight.begin() + early));
            CancellationSource source;
            TaskGroup group;
            group.start([&]() -> QCoro::Task<> {
                try {
                    co_await pair.host->receive(8, source.token());
                    ADD_FAILURE() << "not cancelled";
                } catch (const CancelledError&) {
                }
            });
            group.start([&]() -> QCoro::Task<> {
                co_await sleepFor<MonotonicClock>(10ms);
                source.cancel();
            });
            co_await group.wait();
            // Closed after the rest: a stream missing bytes ends instead of waiting.
            co_await pair.client->send(Bytes(eight.begin() + early, eight.end()));
            co_await pair.client->cancel();
            EXPECT_EQ(co_await pair.host->receive(8), eight);
        };
        runToEnd(body());
    }
}

// A receive into a buffer takes what has arrived, at least what it asks for
// and no more than the buffer's room; cancelled, it leaves the buffer's
// bytes, those it held before included, to the next receive in order.
TEST(RawConnectionTests, AReceiveIntoABufferTakesWhatArrivedUpToItsRoom) {
    kittest::LoopbackListener listener;
    auto pair = connectPair(listener);
    const Bytes ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Bytes keptAndSix{0xEE, 0xEE, 0, 1, 2, 3, 4, 5};
    const Bytes lastFour{6, 7, 8, 9};
    const Bytes kept{0xA, 0xB, 0, 0, 0, 0, 0, 0};
    const Bytes early{1, 2, 3}, late{4, 5, 6, 7, 8};
    const Bytes keptThenAll{0xA, 0xB, 1, 2, 3, 4, 5, 6, 7, 8};
    auto body = [&]() -> QCoro::Task<> {
        co_await pair.client->send(ten);
        // Asked for one byte, it takes the six there is room for behind the two kept.
        ReceivedInto got = co_await pair.host->receiveAvailable(Bytes(8, 0xEE), 2, 1);
        while (got.end < 8) got = co_await pair.host->receiveAvailable(std::move(got.buffer), got.end, 1);
        EXPECT_EQ(got.end, 8u);
        EXPECT_EQ(got.buffer, keptAndSix);
        EXPECT_EQ(co_await pair.host->receive(4), lastFour);

        co_await pair.client->send(early);
        CancellationSource source;
        TaskGroup group;
        group.start([&]() -> QCoro::Task<> {
            try {
                co_await pair.host->receiveAvailable(kept, 2, 6, source.token());
                ADD_FAILURE() << "not cancelled";
            } catch (const CancelledError&) {
            }
        });
        group.start([&]() -> QCoro::Task<> {
            co_await sleepFor<MonotonicClock>(10ms);
            source.cancel();
        });
        co_await group.wait();
        co_await pair.client->send(late);
        EXPECT_EQ(co_await pair.host->receive(10), keptThenAll);
    };
    runToEnd(body());
}

Bytes patterned(std::size_t size, std::size_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((seed + i) % 253);
    return bytes;
}

// Sends return before their bytes leave, but only within a bounded backlog: a
// peer that reads nothing holds the sender back instead of growing memory,
// and once it reads, everything arrives in order and the sender goes on.
TEST(RawConnectionTests, ASenderIsHeldBackWhileThePeerReadsNothingAndGoesOnOnceItReads) {
    kittest::LoopbackListener listener;
    auto pair = connectPair(listener);
    constexpr std::size_t piece = 64 * 1024;
    constexpr int pieces = 1024;  // 64 MiB, far beyond what the system buffers on loopback
    int sent = 0;
    bool finished = false;
    auto body = [&]() -> QCoro::Task<> {
        TaskGroup group;
        group.start([&]() -> QCoro::Task<> {
            for (; sent < pieces; ++sent) co_await pair.client->send(patterned(piece, std::size_t(sent)));
            finished = true;
        });
        // Held back: the sender waits for the backlog to drain, which only reading brings.
        const auto held = [&] { return RawConnectionProbe::heldSenders(*pair.client) == 1; };
        EXPECT_TRUE(pax::testing::eventually(held));
        EXPECT_FALSE(finished);
        EXPECT_LT(sent, pieces / 2);
        EXPECT_TRUE(held());
        for (int i = 0; i < pieces; ++i) {
            const Bytes got = co_await pair.host->receive(piece);
            if (got != patterned(piece, std::size_t(i))) {
                ADD_FAILURE() << "piece " << i << " differs";
                break;
            }
        }
        co_await group.wait();
        EXPECT_TRUE(finished);
    };
    runToEnd(body());
}

// Senders on several threads at once, with a reader that falls behind: each
// send's bytes arrive whole, and each sender's in the order it sent them.
TEST(RawConnectionTests, SendsFromManyThreadsArriveWholeAndInEachSendersOrder) {
    kittest::LoopbackListener listener;
    auto pair = connectPair(listener);
    constexpr std::size_t piece = 40'000;
    constexpr int senders = 4;
    constexpr int perSender = 150;
    auto pieceOf = [](int sender, int index) {
        Bytes bytes = patterned(piece, std::size_t(sender * 1'000 + index));
        bytes[0] = static_cast<std::uint8_t>(sender);
        bytes[1] = static_cast<std::uint8_t>(index);
        return bytes;
    };
    auto body = [&]() -> QCoro::Task<> {
        TaskGroup group;
        for (int sender = 0; sender < senders; ++sender)
            group.start([&, sender]() -> QCoro::Task<> {
                co_await resumeOnThreadPool();
                try {
                    for (int index = 0; index < perSender; ++index)
                        co_await pair.client->send(pieceOf(sender, index));
                } catch (const CE&) {
                    // Closed by the reader on a damaged piece.
                }
            });
        co_await sleepFor<MonotonicClock>(100ms);
        std::vector<int> next(senders, 0);
        for (int i = 0; i < senders * perSender; ++i) {
            const Bytes got = co_await pair.host->receive(piece);
            const int sender = got[0];
            if (sender >= senders || got != pieceOf(sender, next[sender])) {
                ADD_FAILURE() << "piece " << i << " is not the next of any sender";
                co_await pair.client->cancel();
                break;
            }
            ++next[sender];
        }
        co_await group.wait();
    };
    runToEnd(body());
}

// Sends until one fails (the peer's end reaches this side after a moment); its error.
std::optional<CE::Code> firstSendFailure(RawConnection& connection) {
    std::optional<CE::Code> code;
    for (int attempt = 0; attempt < 2'000 && !code; ++attempt) {
        code = connectionErrorOf(connection.send(Bytes(1'000, 1)));
        if (!code) runToEnd(sleepFor<MonotonicClock>(5ms));
    }
    return code;
}

// Once the peer has closed, sends fail as closed (not as a network failure),
// whether the end was seen while idle or by the send itself.
TEST(RawConnectionTests, SendsToAPeerThatClosedFailClosed) {
    kittest::LoopbackListener listener;
    auto pair = connectPair(listener);
    runToEnd(pair.client->cancel());
    EXPECT_EQ(firstSendFailure(*pair.host), CE::Code::closed);
    EXPECT_EQ(connectionErrorOf(pair.host->receive(1)), CE::Code::closed);
    EXPECT_FALSE(runToEnd(pair.host->isClosed()));
}

// A peer that answers and closes: the sends that then fail do not take the
// answer away, which is still read in full before the end of the stream.
TEST(RawConnectionTests, AnAnswerSentBeforeThePeerClosedIsReadAfterSendsFail) {
    kittest::LoopbackListener listener;
    auto pair = connectPair(listener);
    const Bytes refusal = patterned(5'000, 3);
    runToEnd(pair.host->send(refusal));
    runToEnd(pair.host->cancel());
    EXPECT_EQ(firstSendFailure(*pair.client), CE::Code::closed);
    EXPECT_EQ(runToEnd(pair.client->receive(refusal.size())), refusal);
    EXPECT_EQ(connectionErrorOf(pair.client->receive(1)), CE::Code::closed);
}

// What a send handed over still reaches the peer when the connection is
// closed right after it (a last refusal before the close).
TEST(RawConnectionTests, BytesSentJustBeforeACloseStillArrive) {
    kittest::LoopbackListener listener;
    auto pair = connectPair(listener);
    const Bytes last = patterned(200'000, 7);
    auto body = [&]() -> QCoro::Task<> {
        co_await pair.client->send(last);
        co_await pair.client->cancel();
        EXPECT_EQ(co_await pair.host->receive(last.size()), last);
    };
    runToEnd(body());
    EXPECT_EQ(connectionErrorOf(pair.host->receive(1)), CE::Code::closed);
}

// An accepted connection, however far it got, closes its socket once it is
// dropped; bytes the peer sent before the start are there for the first read.
TEST(RawConnectionTests, AnAcceptedConnectionReadsWhatCameBeforeItsStartAndClosesOnceDropped) {
    enum class Until { neverStarted, started, startedAndCancelled };
    for (const Until until : {Until::neverStarted, Until::started, Until::startedAndCancelled}) {
        SCOPED_TRACE(static_cast<int>(until));
        kittest::LoopbackListener listener;
        const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(listener.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const Bytes early = patterned(3'000, 5);
        ASSERT_EQ(::send(peer, early.data(), early.size(), MSG_NOSIGNAL), ssize_t(early.size()));
        auto accepted = std::make_shared<RawConnection>(runToEnd(listener.nextAccepted()));
        if (until != Until::neverStarted) {
            runToEnd(accepted->start(10s));
            EXPECT_EQ(runToEnd(accepted->receive(early.size())), early);
        }
        if (until == Until::startedAndCancelled) runToEnd(accepted->cancel());
        accepted.reset();
        // The host's end is closed: the peer reads the end of the stream (or,
        // with its bytes unread, a reset), never a timeout.
        const timeval limit{10, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char byte = 0;
        const ssize_t got = ::recv(peer, &byte, 1, 0);
        EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << "recv " << got << " errno " << errno;
        ::close(peer);
    }
}

TEST(RawConnectionTests, ARefusedConnectionFailsAndKeepsFailingWithoutBeingClosed) {
    // A port that was just free: nothing listens there.
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    RawConnection connection("127.0.0.1", port);
    try {
        runToEnd(connection.start(10s));
        FAIL() << "connected";
    } catch (const CE& error) {
        EXPECT_EQ(error.code(), CE::Code::failed);
        EXPECT_FALSE(error.text().empty());
    }
    EXPECT_FALSE(runToEnd(connection.isClosed()));
    EXPECT_EQ(connectionErrorOf(connection.send(Bytes{1})), CE::Code::failed);
    EXPECT_EQ(connectionErrorOf(connection.receive(1)), CE::Code::failed);
}

TEST(RawConnectionTests, AStartThatNeverBecomesReadyTimesOutAndCloses) {
    // A listener whose backlog is full drops further connection attempts, so
    // the system keeps waiting.
    const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
    }
    RawConnection connection("127.0.0.1", ntohs(address.sin_port));
    const auto started = MonotonicClock::now();
    EXPECT_EQ(connectionErrorOf(connection.start(300ms)), CE::Code::timeout);
    EXPECT_GE(MonotonicClock::now() - started, 290ms);
    EXPECT_TRUE(runToEnd(connection.isClosed()));
    EXPECT_EQ(connectionErrorOf(connection.send(Bytes{1})), CE::Code::closed);
    EXPECT_EQ(connectionErrorOf(connection.start(1s)), CE::Code::closed);
    for (const int fd : fillers) ::close(fd);
    ::close(listening);
}

}  // namespace
}  // namespace pax
