/*
 * Tests how the dispatcher answers requests for one preview, a batch of previews and a rendered
 * image. The fixture stores short text blobs as previews, so a reply body shows which record it
 * came from and whether it was converted. Tests first change the shared store, settings or host,
 * then send a request, run it to its end and compare status, meta and body. Batch bodies are
 * checked through the codec that frames them, and the size limits are tried on both sides of the
 * edge.
 */
#include "DispatcherTestSupport.h"
#include "support/Eventually.h"

#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/SearchMessages.h"
#include "Platform/Cancellation.h"
#include "Previews/PreviewStore.h"

#include <QCoreApplication>

using namespace pax;
using namespace pax::testing;

namespace {

class PreviewTest : public DispatcherTest {
protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        addArchive("Alpha", "/lib/a");
        addArchive("Photos", "", true);
        // The third row belongs to archive 1, the Photos library, which the sharing setting below
        // hides. none.jpg gets no record in save, so a preview can be missing for two different
        // reasons.
        ids = addPhotos({{0, "a.jpg", 1, 1}, {0, "b.jpg", 1, 2}, {1, "p.jpg", 1, 3}, {0, "none.jpg", 1, 4}});
        reload();
        settings.setRemoteSharePhotosLibrary(false);
        save({{ids[0], archives[0], Blob{'J', 'P', 'E', 'G', '1'}},
              {ids[1], archives[0], Blob{'A', 'V', 'I', 'F', '2'}},
              {ids[2], archives[1], Blob{'J', 'P', 'E', 'G', '3'}}});
    }
    void save(std::vector<PreviewRecord> records) {
        runToEnd(store().previewStore()->savePreviewsAsync(std::move(records)));
    }
    RemoteReply preview(std::int64_t id, RemoteRequest::Meta meta = {}, std::set<std::string> features = {}) {
        // Set after the caller's meta is taken, so the id argument wins over a photoID already in
        // it.
        meta["photoID"] = std::to_string(id);
        RemoteRequest request;
        request.op = "media.preview";
        request.meta = std::move(meta);
        request.negotiatedFeatures = std::move(features);
        // Kept in a named local so that the dispatcher outlives the task that runToEnd drives.
        auto handler = dispatcher();
        return runToEnd(handler.handle(std::move(request), "peer-1"));
    }
    static std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

    std::vector<std::int64_t> ids;
};

}  // namespace

TEST_F(PreviewTest, APreviewIsSentOnlyForVisiblePhotos) {
    EXPECT_EQ(text(preview(ids[0]).body), "JPEG1");
    // A hidden photo, one without a preview and an unknown id get the same empty 200, so the
    // device cannot tell them apart. An id that does not parse is refused instead.
    for (const auto id : {ids[2], ids[3], std::int64_t{987654}}) {
        const auto reply = preview(id);
        EXPECT_EQ(reply.status, 200);
        EXPECT_TRUE(reply.body.empty());
    }
    expectRefusal(send("media.preview", {{"photoID", "x1"}}), 400, "malformed request");
}

TEST_F(PreviewTest, AVIFIsSentAsItIsOnlyWhenBothSidesAgreed) {
    const std::set<std::string> avif{"avifPreviews"};
    // The first four requests each lack part of the agreement: the codec asked for in meta, the
    // negotiated feature, or the exact lower-case spelling. Their body "JPEG" has no digit, so it
    // cannot be one of the stored blobs.
    EXPECT_EQ(text(preview(ids[1]).body), "JPEG");
    EXPECT_EQ(text(preview(ids[1], {{"previewCodec", "avif"}}).body), "JPEG");
    EXPECT_EQ(text(preview(ids[1], {}, avif).body), "JPEG");
    EXPECT_EQ(text(preview(ids[1], {{"previewCodec", "AVIF"}}, avif).body), "JPEG");
    EXPECT_EQ(text(preview(ids[1], {{"previewCodec", "avif"}}, avif).body), "AVIF2");
}

TEST_F(PreviewTest, DeliveryFailuresBecomeTheirRefusals) {
    struct Case {
        std::function<void()> failure;
        std::int64_t status;
        std::string reason;
    };
    const std::vector<Case> cases{
        {[] { throw PreviewDeliveryError(PreviewDeliveryError::Kind::tooLarge); }, 413,
         "request exceeds limits"},
        {[] { throw PreviewDeliveryError(PreviewDeliveryError::Kind::unsupportedOrInvalidImage); }, 501,
         "cached preview could not be prepared for this device"},
        {[] { throw CancelledError(); }, 429, "preview request cancelled"},
        {[] { throw std::runtime_error("encoder"); }, 501,
         "cached preview could not be prepared for this device"},
    };
    // Both operations must turn the same failure into the same refusal. The plain runtime_error
    // shares the 501 text of an invalid image, and its own message "encoder" does not reach the
    // device.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        host.failure = c.failure;
        expectRefusal(preview(ids[0]), c.status, c.reason);
        expectRefusal(sendJSON("media.previewBatch", IDListDTO{{ids[0]}}), c.status, c.reason);
    }
}

TEST_F(PreviewTest, ABatchHasOneEntryPerRequestedIDInOrder) {
    const auto reply = sendJSON("media.previewBatch", IDListDTO{{ids[0], ids[0], ids[2], ids[3], 424242}});
    ASSERT_EQ(reply.status, 200);
    const auto entries = PreviewBatchCodec::decode(reply.body);
    ASSERT_EQ(entries.size(), 5u);
    // The repeated id is answered twice, and the hidden, previewless and unknown ids keep their
    // places without an image, so a client can match entries by position.
    const std::vector<std::pair<std::int64_t, std::string>> expected{
        {ids[0], "JPEG1"}, {ids[0], "JPEG1"}, {ids[2], ""}, {ids[3], ""}, {424242, ""}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].id, expected[i].first);
        EXPECT_EQ(text(entries[i].image.value_or(Bytes{})), expected[i].second);
    }
    EXPECT_TRUE(sendJSON("media.previewBatch", IDListDTO{}).body.empty());
}

// A batch of many frames is answered in parts, the previews where they lie:
// together they are the body the entries make one after another.
TEST_F(PreviewTest, ABatchOfManyFramesIsTheBodyOfItsEntries) {
    // Multiplying the index gives each blob its own byte pattern, so swapped, shifted or cut
    // frames show up in the comparison.
    Blob first(70'000), second(100'000);
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<std::uint8_t>(i * 7);
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<std::uint8_t>(i * 13 + 1);
    save({{ids[0], archives[0], first}, {ids[1], archives[0], second}});
    const std::vector<std::int64_t> asked{ids[1], ids[0], ids[2], ids[0], 424242, ids[3]};
    // ids[2] has a stored record but is null here, because its archive is not shared.
    const std::vector<const Bytes*> shown{&second, &first, nullptr, &first, nullptr, nullptr};
    Bytes expected;
    for (std::size_t i = 0; i < asked.size(); ++i) PreviewBatchCodec::appendEntry(expected, asked[i], shown[i]);

    const auto reply = sendJSON("media.previewBatch", IDListDTO{asked});
    ASSERT_EQ(reply.status, 200);
    // Without this check a reply built as one plain body would pass too, and the joining of parts
    // would go untested.
    EXPECT_FALSE(reply.parts.empty());
    EXPECT_EQ(reply.bodySize(), expected.size());
    EXPECT_EQ(reply.joinedBody(), expected);
}

TEST_F(PreviewTest, BatchLimits) {
    expectRefusal(sendJSON("media.previewBatch", IDListDTO{std::vector<std::int64_t>(201, ids[0])}), 413,
                  "request exceeds limits");
    // Repeated ids count towards the limit of 200. Each entry takes 12 bytes of framing and the 5
    // of "JPEG1", so the body is 200 * 17 = 3400 bytes.
    EXPECT_EQ(sendJSON("media.previewBatch", IDListDTO{std::vector<std::int64_t>(200, ids[0])}).body.size(),
              200u * (12 + 5));

    // Two entries that fill 16 MiB exactly are sent; one byte more is refused whole.
    const std::size_t limit = 16'777'216;
    const std::size_t first = 1'000'000;
    // Framing counts as well: 24 + 1,000,000 + 15,777,192 = 16,777,216 bytes.
    save({{ids[0], archives[0], Blob(first, 'a')}, {ids[1], archives[0], Blob(limit - 24 - first, 'b')}});
    EXPECT_EQ(sendJSON("media.previewBatch", IDListDTO{{ids[0], ids[1]}}).bodySize(), limit);
    save({{ids[1], archives[0], Blob(limit - 24 - first + 1, 'b')}});
    expectRefusal(sendJSON("media.previewBatch", IDListDTO{{ids[0], ids[1]}}), 413, "request exceeds limits");
}

TEST_F(PreviewTest, RenderSizesAreClampedAndSentBack) {
    // The size is held to 256 through 2048, and the reply's meta names the size used, so "5000"
    // comes back as "2048". A missing size is refused, not defaulted.
    for (const auto& [asked, used] : std::vector<std::pair<std::string, std::string>>{
             {"0", "256"}, {"-5", "256"}, {"256", "256"}, {"257", "257"}, {"5000", "2048"}}) {
        SCOPED_TRACE(asked);
        const auto reply = send("media.render", {{"photoID", std::to_string(ids[0])}, {"maxPixel", asked}});
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.meta, (RemoteReply::Meta{{"maxPixel", used}}));
    }
    expectRefusal(send("media.render", {{"photoID", std::to_string(ids[0])}}), 400, "malformed request");
    // A hidden photo is a 404 here, where media.preview answers with an empty 200.
    expectRefusal(send("media.render", {{"photoID", std::to_string(ids[2])}, {"maxPixel", "512"}}), 404,
                  "not available to this device");
}

TEST_F(PreviewTest, AThirdRenderWaitsForOneToEnd) {
    // These two permits use up the budget, so the request below has to queue.
    auto first = runToEnd(host.budget.permit());
    auto second = runToEnd(host.budget.permit());
    RemoteRequest request;
    request.op = "media.render";
    request.meta = {{"photoID", std::to_string(ids[0])}, {"maxPixel", "300"}};
    auto handler = dispatcher();
    bool answered = false;
    // The coroutine reaches its captures through the lambda object, so run must stay alive until
    // the task has ended.
    auto run = [&]() -> QCoro::Task<> {
        co_await handler.handle(request, "peer-1");
        answered = true;
    };
    auto task = run();
    ASSERT_TRUE(eventually([&] { return host.budget.waiting() == 1; }));
    EXPECT_FALSE(answered);
    // Frees one permit for the waiting render. The second stays held, which is why one is still
    // active at the end.
    first.reset();
    runToEnd(std::move(task));
    EXPECT_TRUE(answered);
    // Its permit is back once it answered.
    EXPECT_EQ(host.budget.active(), 1);
}
