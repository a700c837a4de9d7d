// The host's one preview-encoding queue, shared by every device, is freed at
// the next preview when the device whose batch it works on leaves or cancels
// the batch (by a cancel frame of its own, or by its caller giving the batch
// up): the host core cancels the request, and the encoder stops there.

#include "HostModelTestSupport.h"

#include "HostCoreTestSupport.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/SearchMessages.h"
#include "PaxellonKit/Core/TrustVault.h"
#include "PaxellonKit/RemoteLibraryClient.h"
#include "PaxellonKit/SecureChannel.h"
#include "Platform/Cancellation.h"
#include "Previews/PreviewStore.h"
#include "support/Eventually.h"

#include <condition_variable>
#include <mutex>

namespace pax::testing {
namespace {

using namespace std::chrono_literals;

// Stands in for the AVIF-to-JPEG conversion: every conversion waits for the
// gate, so the queue's batch is held mid-way.
struct HeldConversions {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool open = false;

    Bytes convert() {
        std::unique_lock lock(mutex);
        ++started;
        changed.wait(lock, [this] { return open; });
        return Bytes{0xFF, 0xD8, 0xFF, 'J'};
    }
    int startedCount() {
        std::lock_guard lock(mutex);
        return started;
    }
    // The conversions begun when the gate opened.
    int openGate() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
        return started;
    }
};

// Enough of an AVIF for the encoder to take it for one.
Bytes avifLike() {
    const std::string box = std::string("\0\0\0\x14", 4) + "ftypavif" + std::string(4, '\0') + "mif1";
    Bytes bytes(box.begin(), box.end());
    bytes.resize(64, 0x11);
    return bytes;
}

struct BatchOutcome {
    std::optional<RequestOutcome> outcome;
    bool cancelled = false;
};

// How the device whose batch holds the queue leaves it.
enum class Leaving { closesSession, sendsCancelFrame, callerGivesUp };

QCoro::Task<> askForBatch(std::shared_ptr<RemoteConnection> connection, std::vector<std::int64_t> ids,
                          std::shared_ptr<BatchOutcome> into) {
    RequestOutcome outcome;
    IDListDTO list;
    list.ids = std::move(ids);
    Bytes body = RemoteProtocol::encodeBody(list);
    try {
        const RemoteResponse response =
            co_await connection->request("media.previewBatch", std::nullopt, std::move(body), 60s);
        outcome.status = response.status;
        outcome.body = response.body;
    } catch (const RemoteError& refusal) {
        outcome.status = refusal.status();
        outcome.reason = refusal.text();
    }
    into->outcome = std::move(outcome);
}

// A batch asked for as the device's grid asks for it, given up when `cancellation` fires.
QCoro::Task<> clientBatch(std::shared_ptr<RemoteConnection> connection, std::vector<std::int64_t> ids,
                          CancellationToken cancellation, std::shared_ptr<BatchOutcome> into) {
    RequestOutcome outcome;
    try {
        const RemoteLibraryClient client(connection);
        (void)co_await client.previewBatch(std::move(ids), false, RemoteRequestScheduling::background(),
                                           std::move(cancellation));
        outcome.status = 200;
    } catch (const CancelledError&) {
        into->cancelled = true;
    } catch (const RemoteError& refusal) {
        outcome.status = refusal.status();
        outcome.reason = refusal.text();
    }
    into->outcome = std::move(outcome);
}

class PreviewQueueTest : public HostModelTest {
protected:
    void SetUp() override {
        HostModelTest::SetUp();
        addArchive("Alpha", "/lib/a");
        std::vector<PhotoRow> rows;
        for (int i = 0; i < 200; ++i) rows.emplace_back(0, "p" + std::to_string(i) + ".jpg", 1, i);
        rows.emplace_back(0, "other.jpg", 1, 300);
        ids = addPhotos(rows);
        other = ids.back();
        ids.pop_back();
        reload();
        std::vector<PreviewRecord> records;
        for (const auto id : ids) records.push_back({id, archives[0], avifLike()});
        records.push_back({other, archives[0], Blob{0xFF, 0xD8, 0xFF, 'O'}});
        runToEnd(store().previewStore()->savePreviewsAsync(std::move(records)));
        model->setPreviewConversionOverride(
            [held = held](std::span<const std::uint8_t>) { return held->convert(); });
        startSharing();
    }
    void TearDown() override {
        held->openGate();
        HostModelTest::TearDown();
    }
    void leaveMidBatch(Leaving how);

    std::shared_ptr<HeldConversions> held = std::make_shared<HeldConversions>();
    std::vector<std::int64_t> ids;
    std::int64_t other = 0;
};

// One device's batch holds the queue; another device's waits behind it. The
// first device then leaves as `how` says.
void PreviewQueueTest::leaveMidBatch(Leaving how) {
    kittest::DiagnosticLines lines;
    const RemoteIdentity leaving;
    const RemoteIdentity waiting;
    storePeer(leaving, "Leaving");
    storePeer(waiting, "Waiting");
    const RemotePublicIdentity host = model->vault()->identity().publicIdentity();
    std::optional<kittest::RawSession> session;
    std::shared_ptr<RemoteConnection> device;
    CancellationSource givenUp;
    auto first = std::make_shared<BatchOutcome>();
    if (how == Leaving::callerGivesUp) {
        device = openSession(leaving);
        (void)clientBatch(device, ids, givenUp.token(), first);
    } else {
        session.emplace(
            runToEnd(kittest::RawSession::open(model->servingPort(), host, leaving, kittest::laptopHello())));
        runToEnd(
            session->sendRequest(1, "media.previewBatch", {}, RemoteProtocol::encodeBody(IDListDTO{ids})));
    }
    ASSERT_TRUE(eventually([&] { return held->startedCount() > 0; }));

    // The other device's batch waits its turn on the queue.
    auto waitingSession = openSession(waiting);
    auto second = std::make_shared<BatchOutcome>();
    (void)askForBatch(waitingSession, {other}, second);

    switch (how) {
        case Leaving::closesSession:
            runToEnd(session->channel->close());
            ASSERT_TRUE(
                eventually([&] { return lines.count("request 1 cancelled: the session closed") == 1; }));
            break;
        case Leaving::sendsCancelFrame: {
            Frame cancel;
            cancel.header.kind = FrameKind::cancel;
            cancel.header.id = 1;
            runToEnd(session->channel->send(cancel));
            ASSERT_TRUE(
                eventually([&] { return lines.count("request 1 cancelled: the device cancelled it") == 1; }));
            break;
        }
        case Leaving::callerGivesUp:
            givenUp.cancel();
            // The caller is let go while the host still holds the batch.
            ASSERT_TRUE(eventually([&] { return first->outcome.has_value(); }));
            EXPECT_TRUE(first->cancelled) << first->outcome->status << " " << first->outcome->reason;
            ASSERT_TRUE(eventually([&] { return lines.count("cancelled: the device cancelled it") == 1; }));
            break;
    }
    const int begun = held->openGate();
    ASSERT_TRUE(eventually([&] { return second->outcome.has_value(); }));
    EXPECT_EQ(second->outcome->status, 200) << second->outcome->reason;
    Bytes expected;
    const Blob preview{0xFF, 0xD8, 0xFF, 'O'};
    PreviewBatchCodec::appendEntry(expected, other, &preview);
    EXPECT_EQ(second->outcome->body, expected);
    // No preview of the cancelled batch was begun once it was cancelled.
    EXPECT_EQ(held->startedCount(), begun);
    EXPECT_LT(begun, 200);
    if (how == Leaving::sendsCancelFrame) {
        const Frame reply = runToEnd(session->nextReply());
        EXPECT_EQ(reply.header.id, 1u);
        EXPECT_EQ(reply.header.kind, FrameKind::error);
        EXPECT_EQ(reply.header.status, std::optional<std::int64_t>(429));
        EXPECT_EQ(
            reply.header.meta,
            (std::optional<std::map<std::string, std::string>>{{{"reason", "preview request cancelled"}}}));
        runToEnd(session->channel->close());
    }
    if (how == Leaving::callerGivesUp) {
        // The host's answer to the given-up batch was read and dropped: the
        // device's next batch gets its own answer.
        auto next = std::make_shared<BatchOutcome>();
        (void)askForBatch(device, {other}, next);
        ASSERT_TRUE(eventually([&] { return next->outcome.has_value(); }));
        EXPECT_EQ(next->outcome->status, 200) << next->outcome->reason;
        EXPECT_EQ(next->outcome->body, expected);
        runToEnd(device->close());
    }
    runToEnd(waitingSession->close());
}

TEST_F(PreviewQueueTest, ADeviceThatClosesItsSessionMidBatchFreesTheQueueAtTheNextPreview) {
    leaveMidBatch(Leaving::closesSession);
}

TEST_F(PreviewQueueTest, ADeviceThatCancelsItsBatchIsAnsweredAndFreesTheQueueAtTheNextPreview) {
    leaveMidBatch(Leaving::sendsCancelFrame);
}

TEST_F(PreviewQueueTest, ADeviceWhoseCallerGivesUpItsBatchFreesTheQueueAndStaysInStep) {
    leaveMidBatch(Leaving::callerGivesUp);
}

}  // namespace
}  // namespace pax::testing
