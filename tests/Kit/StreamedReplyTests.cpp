// Streamed replies through the real host core and client connection over
// loopback TCP, where the host seals one frame while it reads the next piece
// and the client opens one frame while its sink stores the last: the body
// arrives whole and in order, a failure midway still ends the stream with its
// error, and a client that gives up stops the host's sealing. A plain reply
// of many frames takes the same queues at both ends and arrives as whole.

#include "HostCoreTestSupport.h"
#include "TestHostDelegate.h"

#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteBody.h"
#include "PaxellonKit/RemoteConnection.h"
#include "PaxellonKit/RemoteHostCore.h"

#include "Platform/Clocks.h"
#include "Platform/TaskGroup.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace pax;
using namespace pax::kittest;
using namespace std::chrono_literals;
using pax::testing::runToEnd;
using State = TestHostDelegate::State;

namespace {

// Byte i of a body: no period a reordered or repeated piece could hide in.
std::uint8_t bodyByte(std::int64_t i) {
    return static_cast<std::uint8_t>((i * 2654435761u) >> 13);
}

// Hands out `total` bytes in pieces whose sizes cycle through `sizes`; calls
// `onPiece(index)` before each piece (it may throw), counts what it handed
// out and records its close.
class PatternProducer final : public RemoteBodyProducer {
public:
    PatternProducer(std::int64_t total, std::vector<std::size_t> sizes, std::function<void(int)> onPiece = {})
        : total_(total), sizes_(std::move(sizes)), onPiece_(std::move(onPiece)) {}
    std::int64_t byteCount() const override { return total_; }
    QCoro::Task<std::optional<Bytes>> nextChunk() override {
        if (closes.load() > 0) ++takenAfterClose;
        std::optional<Bytes> piece;
        if (offset_ < total_) {
            if (onPiece_) onPiece_(index_);
            const auto size = std::min<std::int64_t>(
                std::int64_t(sizes_[std::size_t(index_) % sizes_.size()]), total_ - offset_);
            piece.emplace(std::size_t(size));
            for (std::int64_t i = 0; i < size; ++i) (*piece)[std::size_t(i)] = bodyByte(offset_ + i);
            offset_ += size;
            handedOut.store(offset_);
            ++index_;
        }
        co_return piece;
    }
    QCoro::Task<> close() override {
        ++closes;
        co_return;
    }
    std::atomic<std::int64_t> handedOut{0};
    std::atomic<int> closes{0};
    // Pieces asked for after the close, which no host may do.
    std::atomic<int> takenAfterClose{0};

private:
    std::int64_t total_;
    std::vector<std::size_t> sizes_;
    std::function<void(int)> onPiece_;
    std::int64_t offset_ = 0;
    int index_ = 0;
};

Bytes expectedBody(std::int64_t count) {
    Bytes body(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) body[std::size_t(i)] = bodyByte(i);
    return body;
}

// Keeps what it is given; may cancel a token once it holds `cancelAfter` bytes.
class KeepingSink final : public RemoteBodySink {
public:
    Bytes data;
    bool finished = false, cancelled = false;
    std::int64_t cancelAfter = -1;
    CancellationSource* source = nullptr;
    QCoro::Task<> write(Bytes piece) override {
        data.insert(data.end(), piece.begin(), piece.end());
        if (source && cancelAfter >= 0 && std::int64_t(data.size()) >= cancelAfter) source->cancel();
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
};

void answerOriginalWith(HostHarness& host, std::shared_ptr<PatternProducer> producer) {
    host.delegate->with([&](State& state) {
        state.answers[std::string(RemoteOp::mediaOriginal)] = [producer](const RemoteRequest&) {
            const RemoteReply::Meta meta{{"name", "original.bin"}};
            return RemoteReply(producer, meta);
        };
    });
}

TEST(StreamedReplyTests, ABodyOfUnevenPiecesArrivesWholeAndInOrderWithEventsOnTheWay) {
    HostHarness host;
    host.start();
    const RemoteIdentity device;
    host.trust(device);
    // Full chunks, single bytes and sizes between, 3 MiB and a few bytes in all.
    const std::int64_t total = 3 * 1024 * 1024 + 37;
    auto producer = std::make_shared<PatternProducer>(
        total,
        std::vector<std::size_t>{RemoteProtocol::chunkSize, 1, 4'093, RemoteProtocol::chunkSize - 1, 17});
    answerOriginalWith(host, producer);
    auto body = [&]() -> QCoro::Task<> {
        auto connection = co_await host.open(device);
        auto sink = std::make_shared<KeepingSink>();
        TaskGroup group;
        std::atomic<bool> streaming = true;
        // Library changes announced all along the stream share the channel with its frames.
        group.start([&]() -> QCoro::Task<> {
            for (std::int64_t revision = 1; streaming; ++revision) {
                HostEventDTO change;
                change.libraryRevision = revision;
                change.reason = HostEventDTO::Reason::library;
                co_await host.core->announce(change);
                co_await sleepFor(1ms);
            }
        });
        const RemoteResponse response = co_await connection->streamRequest(
            std::string(RemoteOp::mediaOriginal), std::nullopt, {}, sink, 30s);
        streaming = false;
        co_await group.wait();
        EXPECT_EQ(response.status, 200);
        EXPECT_TRUE(sink->finished);
        EXPECT_TRUE(sink->data == expectedBody(total)) << "arrived " << sink->data.size() << " bytes";
        EXPECT_EQ(producer->closes.load(), 1);
        // The stream is in step: the same session answers the next request.
        const RemoteResponse count =
            co_await connection->request(std::string(RemoteOp::browseCount), std::nullopt, {}, 10s);
        EXPECT_EQ(count.status, 200);
        const std::optional<HostEventDTO> event = co_await connection->events().next();
        EXPECT_TRUE(event.has_value());
        co_await connection->close();
    };
    runToEnd(body());
}

// A reply handed over whole and sent in many frames, with events on the way;
// past a few megabytes the joined body is made in room faulted in at once.
TEST(StreamedReplyTests, APlainReplyOfManyFramesArrivesWholeAndInOrderWithEventsOnTheWay) {
    for (const std::int64_t total :
         {std::int64_t(3 * 1024 * 1024 + 37), std::int64_t(7 * 1024 * 1024 + 37)}) {
        SCOPED_TRACE(total);
        HostHarness host;
        host.start();
        const RemoteIdentity device;
        host.trust(device);
        host.delegate->with([&](State& state) {
            state.answers[std::string(RemoteOp::browsePage)] = [total](const RemoteRequest&) {
                return RemoteReply(200, RemoteReply::Meta{{"kind", "page"}}, expectedBody(total));
            };
        });
        auto body = [&]() -> QCoro::Task<> {
            auto connection = co_await host.open(device);
            TaskGroup group;
            std::atomic<bool> replying = true;
            group.start([&]() -> QCoro::Task<> {
                for (std::int64_t revision = 1; replying; ++revision) {
                    HostEventDTO change;
                    change.libraryRevision = revision;
                    change.reason = HostEventDTO::Reason::library;
                    co_await host.core->announce(change);
                    co_await sleepFor(1ms);
                }
            });
            for (int round = 0; round < 3; ++round) {
                const RemoteResponse response =
                    co_await connection->request(std::string(RemoteOp::browsePage), std::nullopt, {}, 30s);
                EXPECT_EQ(response.status, 200);
                EXPECT_EQ(response.meta,
                          (std::map<std::string, std::string>{{"kind", "page"}, {"more", "1"}}));
                EXPECT_TRUE(response.body == expectedBody(total))
                    << "arrived " << response.body.size() << " bytes";
            }
            replying = false;
            co_await group.wait();
            const std::optional<HostEventDTO> event = co_await connection->events().next();
            EXPECT_TRUE(event.has_value());
            // The stream is in step: the same session answers a small request.
            const RemoteResponse count =
                co_await connection->request(std::string(RemoteOp::browseCount), std::nullopt, {}, 10s);
            EXPECT_EQ(count.status, 200);
            co_await connection->close();
        };
        runToEnd(body());
    }
}

// A failure on the host's side after some pieces: the pieces before it arrive,
// in order, and the client's request ends with the failure's own error.
TEST(StreamedReplyTests, AFailureMidwayEndsTheStreamWithItsError) {
    struct Case {
        const char* name;
        bool revoke;  // else the producer fails
        RemoteError expected;
    };
    const Case cases[] = {
        {"the device is removed", true, RemoteError::denied(403, "")},
        {"the original cannot be read", false, RemoteError(RemoteError::Case::disconnected)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostHarness host;
        host.start();
        const RemoteIdentity device;
        const TrustedPeer peer = host.trust(device);
        const std::int64_t total = 40 * std::int64_t(RemoteProtocol::chunkSize);
        std::shared_ptr<TestHostDelegate> delegate = host.delegate;
        const bool revoke = c.revoke;
        auto producer = std::make_shared<PatternProducer>(
            total, std::vector<std::size_t>{RemoteProtocol::chunkSize}, [delegate, revoke, peer](int index) {
                if (index != 12) return;
                if (!revoke) throw std::runtime_error("read failed");
                delegate->with([&](State& state) { state.revoked.insert(peer.id); });
            });
        answerOriginalWith(host, producer);
        auto sink = std::make_shared<KeepingSink>();
        std::optional<RemoteError> failure;
        auto body = [&]() -> QCoro::Task<> {
            auto connection = co_await host.open(device);
            try {
                co_await connection->streamRequest(std::string(RemoteOp::mediaOriginal), std::nullopt, {},
                                                   sink, 30s);
                ADD_FAILURE() << "the stream ended without its failure";
            } catch (...) {
                failure = remoteError(std::current_exception());
            }
            co_await connection->close();
        };
        runToEnd(body());
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->which(), c.expected.which());
        EXPECT_EQ(failure->status(), c.expected.status());
        EXPECT_TRUE(sink->cancelled);
        EXPECT_FALSE(sink->finished);
        // Pieces 0 to 11 were handed out before the failure and arrive; nothing past it does.
        const std::size_t before = 12 * RemoteProtocol::chunkSize;
        if (c.revoke)
            EXPECT_EQ(sink->data.size(), before);
        else
            EXPECT_LE(sink->data.size(), before);
        EXPECT_TRUE(std::equal(sink->data.begin(), sink->data.end(), expectedBody(total).begin()));
        auto closed = [&]() -> QCoro::Task<> {
            for (int i = 0; i < 500 && producer->closes.load() == 0; ++i) co_await sleepFor(10ms);
        };
        runToEnd(closed());
        EXPECT_EQ(producer->closes.load(), 1);
    }
}

// A client that gives up midway: the host stops taking pieces and sealing
// them soon after, far short of the body, and closes its producer.
TEST(StreamedReplyTests, AClientThatGivesUpStopsTheHostsSealing) {
    HostHarness host;
    host.start();
    const RemoteIdentity device;
    host.trust(device);
    const std::int64_t total = 1024 * std::int64_t(RemoteProtocol::chunkSize);  // 60 MiB
    auto producer =
        std::make_shared<PatternProducer>(total, std::vector<std::size_t>{RemoteProtocol::chunkSize});
    answerOriginalWith(host, producer);
    auto sink = std::make_shared<KeepingSink>();
    CancellationSource giveUp;
    sink->source = &giveUp;
    sink->cancelAfter = 1024 * 1024;
    bool failed = false;
    auto body = [&]() -> QCoro::Task<> {
        auto connection = co_await host.open(device);
        try {
            co_await connection->streamRequest(std::string(RemoteOp::mediaOriginal), std::nullopt, {}, sink,
                                               30s, giveUp.token());
        } catch (...) {
            failed = true;
        }
        for (int i = 0; i < 1000 && producer->closes.load() == 0; ++i) co_await sleepFor(10ms);
    };
    runToEnd(body());
    EXPECT_TRUE(failed);
    EXPECT_TRUE(sink->cancelled);
    EXPECT_EQ(producer->closes.load(), 1);
    const std::int64_t handedOut = producer->handedOut.load();
    // What the socket buffers and the send window held when the client left, not the body.
    EXPECT_LT(handedOut, total / 3) << handedOut;
    // Once the host has stopped, its work on its executor done, none was taken after the close.
    runToEnd(host.core->stop());
    EXPECT_EQ(producer->takenAfterClose.load(), 0) << "pieces were still taken after the close";
    EXPECT_EQ(producer->handedOut.load(), handedOut);
}

}  // namespace
