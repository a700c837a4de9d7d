/*
 * Sends media requests through the dispatcher against a real AVI clip and checks the description,
 * the converted playback copy and the streamed byte ranges. The fixture makes an archive folder
 * with one clip, adds it as a photo and attaches a media service to the host; every request
 * carries that photo's id. A playable copy exists only after a prepare request has been repeated
 * until the conversion ends, while the original can be streamed at once. An open stream holds
 * something shared, a retention in the proxy cache or a place in the original transfer budget, so
 * the tests read those counts while a stream is open and after it ends.
 */
#include "DispatcherTestSupport.h"
#include "MediaFixtures.h"
#include "support/Eventually.h"

#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "PaxellonKit/Core/MediaDescription.h"
#include "ProMedia/PlaybackProxyCache.h"
#include "RemoteHost/RemoteHostMedia.h"
#include "RemoteHost/RemoteOriginalProducer.h"

using namespace pax;
using namespace pax::testing;

namespace {

// The host's media services over a real clip in a real archive folder, asked
// through the dispatcher as a device asks.
class HostMediaTest : public DispatcherTest {
protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        folder = makeScratchFolder("paxellon-host-media-");
        root = folder / "archive";
        std::filesystem::create_directories(root);
        makeClip(root / "clip.avi", "mpeg4", "pcm_s16le");
        addFolderArchive("Alpha", root);
        const auto size = static_cast<std::int64_t>(std::filesystem::file_size(root / "clip.avi"));
        ids = addPhotos({{0, "clip.avi", size, 0, std::nullopt, std::nullopt, true}});
        reload();
        // The service, the converter and the fixture share this one cache object, so a test can
        // read the retention counts that a stream changes.
        cache = ProfessionalPlaybackProxyCache::create(folder / "proxies", {});
        media = std::make_unique<RemoteHostMedia>(
            cache, std::make_unique<RemoteMediaDescriber>(),
            std::make_unique<RemotePlaybackConversions>(RemotePlaybackConversions::defaultConverter(cache)));
        host.mediaServices = media.get();
    }
    void TearDown() override {
        // The host holds a plain pointer, so it is cleared before the service behind it is
        // destroyed. The folder goes last because the service and the cache work on files inside
        // it.
        host.mediaServices = nullptr;
        media.reset();
        std::filesystem::remove_all(folder);
    }
    RemoteReply ask(std::string_view op, RemoteRequest::Meta meta = {}) {
        meta["photoID"] = std::to_string(ids[0]);
        return send(std::string(op), meta);
    }
    static std::string drained(const RemoteReply& reply) {
        EXPECT_EQ(reply.status, 200) << reasonOf(reply);
        // A reply without a stream gives a marker text that matches no expected slice, so the
        // comparison fails instead of a null stream being used.
        if (!reply.stream) return "<no stream>";
        std::string bytes;
        // An empty optional marks the end of the body. The close that follows is the orderly way
        // to end a stream; the last test covers the other way.
        while (const auto chunk = runToEnd(reply.stream->nextChunk()))
            bytes.append(chunk->begin(), chunk->end());
        runToEnd(reply.stream->close());
        return bytes;
    }
    static std::string slice(const std::filesystem::path& file, std::size_t offset, std::size_t length) {
        const auto bytes = readAll(file);
        // The range must lie inside the file, since nothing here shortens it.
        return std::string(bytes.begin() + offset, bytes.begin() + offset + length);
    }

    std::filesystem::path folder;
    std::filesystem::path root;
    std::vector<std::int64_t> ids;
    std::shared_ptr<ProfessionalPlaybackProxyCache> cache;
    std::unique_ptr<RemoteHostMedia> media;
};

}  // namespace

TEST_F(HostMediaTest, AClipIsDescribedPreparedAndStreamedInRanges) {
    const auto description = body<MediaDescriptionDTO>(ask("media.describe"));
    EXPECT_EQ(description.container, "avi");
    EXPECT_EQ(description.videoCodec, "mpeg4");
    EXPECT_EQ(description.audioCodec, "pcm");
    EXPECT_EQ(description.width, 320);
    EXPECT_EQ(body<MediaDescriptionDTO>(ask("media.describe")), description);
    // The second description came from the first one's result: two requests, one probe.
    EXPECT_EQ(media->describer().probes(), 1);

    expectRefusal(ask("media.playback"), 404, RemoteReason::playableNotReady);
    EXPECT_EQ(body<PlaybackStatusDTO>(ask("media.playbackPrepare")).state,
              PlaybackStatusDTO::State::converting);
    PlaybackStatusDTO status;
    ASSERT_TRUE(eventually(
        [&] {
            // The request that started the conversion also reports on it. Any state other than
            // converting ends the wait, so a failed conversion shows its message below rather than
            // running into the 60 seconds.
            status = body<PlaybackStatusDTO>(ask("media.playbackPrepare"));
            return status.state != PlaybackStatusDTO::State::converting;
        },
        std::chrono::seconds(60)));
    ASSERT_EQ(status.state, PlaybackStatusDTO::State::ready) << status.message.value_or("");
    const auto copy = *media->conversions().readyFile(ids[0]);
    EXPECT_EQ(status.byteCount, static_cast<std::int64_t>(std::filesystem::file_size(copy)));

    // Asks for bytes 100 to 5099. The reply's totalLength is still the size of the whole copy, not
    // 5000.
    const auto reply = ask("media.playback", {{"offset", "100"}, {"length", "5000"}});
    ASSERT_TRUE(reply.meta.has_value());
    EXPECT_EQ(reply.meta->at("filename"), "clip.mp4");
    EXPECT_EQ(reply.meta->at("totalLength"), std::to_string(*status.byteCount));
    EXPECT_EQ(cache->retainedCount(copy), 1);  // kept from pruning while it streams
    EXPECT_EQ(drained(reply), slice(copy, 100, 5000));
    EXPECT_EQ(cache->retainedCount(copy), 0);

    const auto original = ask("media.original", {{"offset", "7"}, {"length", "1000"}});
    EXPECT_EQ(drained(original), slice(root / "clip.avi", 7, 1000));
    EXPECT_EQ(originalTransferBudget().active(), 0);
}

TEST_F(HostMediaTest, AStreamDroppedWithoutClosingGivesEverythingBack) {
    auto first = ask("media.original");
    // With no length the stream runs from byte 10 on; with no offset, as in the third request
    // below, it starts at byte 0.
    auto second = ask("media.original", {{"offset", "10"}});
    ASSERT_EQ(originalTransferBudget().active(), 2);
    // The device vanished: the sender lets go of the body without closing it.
    first.stream.reset();
    EXPECT_EQ(originalTransferBudget().active(), 1);
    const auto third = ask("media.original", {{"length", "10"}});
    EXPECT_EQ(drained(third), slice(root / "clip.avi", 0, 10));
    second.stream.reset();
    EXPECT_EQ(originalTransferBudget().active(), 0);
}
