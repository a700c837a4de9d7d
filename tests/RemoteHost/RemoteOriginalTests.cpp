// "media.original": the bytes of a photo's original, whole or a range, read
// only beneath its archive's folder, at most two streams at once.

#include "DispatcherTestSupport.h"
#include "MediaFixtures.h"

#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "PaxellonKit/Core/MediaDescription.h"
#include "PaxellonKit/Core/RemoteError.h"
#include "RemoteHost/RemoteMediaServices.h"
#include "RemoteHost/RemoteOriginalProducer.h"
#include "Sources/ScopedAccess.h"
#include "support/Eventually.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

using namespace pax;
using namespace pax::testing;

namespace {

// Byte i is (31 * i + seed) mod 251, so seed 1 gives 1, 32, 63 and so on. The pattern repeats
// every 251 bytes, which doesn't divide the 61,440-byte piece size, so a piece that is repeated or
// skipped shows up in a comparison. Different seeds tell the files apart.
std::string patterned(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed) % 251);
    return bytes;
}

void write(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the bytes are written
    // out before a test opens the file.
    std::ofstream(file, std::ios::binary) << bytes;
}

// One archive over a real folder: a large file, one in a subfolder, a frame
// whose original is a clip, the clip, a camera raw take, rows that name
// something outside the folder, and the Photos library's photo and video.
class OriginalTest : public DispatcherTest {
protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        folder = makeScratchFolder("paxellon-originals-");
        root = folder / "archive";
        large = patterned(200'000, 1);
        write(root / "large.jpg", large);
        write(root / "sub/small.jpg", patterned(1000, 2));
        write(root / "clip.mov", patterned(5000, 3));
        write(folder / "secret.jpg", "outside the archive");
        // The link's own path lies beneath the archive, and only its target is outside. A check of
        // the path's text alone would let it through.
        std::filesystem::create_symlink(folder / "secret.jpg", root / "link.jpg");
        // A directory with a photo's name, to show that existing beneath the root isn't enough.
        std::filesystem::create_directories(root / "folder.jpg");

        addFolderArchive("Alpha", root);
        addArchive("Photos", "", true);
        // The tests pick rows by position: 0 to 2 can be streamed, 3 to 6 can't, 7 and 10 are the
        // Photos library's photo and video, 8 is the clip and 9 the raw take. No file is written
        // for clip-frame.jpg, missing.jpg or take.R3D.
        ids = addPhotos({{0, "large.jpg"},
                         {0, "sub/small.jpg"},
                         {0, "clip-frame.jpg"},
                         {0, "link.jpg"},
                         {0, "../secret.jpg"},
                         {0, "missing.jpg"},
                         {0, "folder.jpg"},
                         {1, "p.jpg"},
                         {0, "clip.mov", 5000, 0, std::nullopt, std::nullopt, true},
                         {0, "take.R3D"},
                         {1, "v.mov", 10, 0, std::nullopt, std::nullopt, true}});
        // Makes the frame a picture derived from clip.mov, so its original is the clip and not a
        // file of its own.
        sql("UPDATE photo SET sourceRelativePath = 'clip.mov' WHERE id = " + std::to_string(ids[2]));
        reload();
        // Hidden by default; tests that need the Photos library switch sharing on themselves.
        settings.setRemoteSharePhotosLibrary(false);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // The photo id is written into the caller's meta last, so the cases only list what they vary.
    RemoteReply original(std::int64_t id, RemoteRequest::Meta meta = {}) {
        meta["photoID"] = std::to_string(id);
        return send("media.original", meta);
    }
    // Every byte of the stream, chunk by chunk; the stream is closed afterwards.
    static std::string drained(const RemoteReply& reply) {
        EXPECT_EQ(reply.status, 200) << reasonOf(reply);
        // The placeholder makes the caller's comparison fail with a readable value, where using a
        // null stream would crash the test run.
        if (!reply.stream) return "<no stream>";
        std::string bytes;
        // An empty optional marks the end, so a stream of zero bytes gives an empty string.
        while (const auto chunk = runToEnd(reply.stream->nextChunk())) {
            EXPECT_LE(chunk->size(), 61'440u);
            bytes.append(chunk->begin(), chunk->end());
        }
        // Closing returns the stream's permit. Without it the third stream opened in a test would
        // wait for ever, since two may be open at once.
        runToEnd(reply.stream->close());
        return bytes;
    }

    std::filesystem::path folder;
    std::filesystem::path root;
    std::string large;
    std::vector<std::int64_t> ids;
};

}  // namespace

TEST_F(OriginalTest, StreamsTheWholeFileOrTheRangeAsked) {
    // The range of 61,442 bytes is two longer than the largest piece, so it needs at least two
    // chunks. 199,990 + 500 runs past the end and is cut to 10 bytes. An offset equal to the
    // file's size is valid and gives an empty stream.
    const struct {
        const char* name;
        RemoteRequest::Meta meta;
        std::size_t offset;
        std::size_t length;
    } cases[] = {
        {"whole", {}, 0, 200'000},
        {"offset not a number counts as 0", {{"offset", "abc"}}, 0, 200'000},
        {"from an offset", {{"offset", "150000"}}, 150'000, 50'000},
        {"a range", {{"offset", "61439"}, {"length", "61442"}}, 61'439, 61'442},
        {"a length past the end is cut", {{"offset", "199990"}, {"length", "500"}}, 199'990, 10},
        {"offset at the end", {{"offset", "200000"}}, 200'000, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto reply = original(ids[0], test.meta);
        ASSERT_TRUE(reply.meta.has_value());
        // totalLength is the size of the whole file even when a range is asked for; byteCount
        // below is the length of the range.
        EXPECT_EQ(reply.meta->at("totalLength"), "200000");
        EXPECT_EQ(reply.meta->at("filename"), "large.jpg");
        EXPECT_EQ(reply.meta->at("photoID"), std::to_string(ids[0]));
        EXPECT_EQ(reply.meta->at("contentType"), "public.jpeg");
        ASSERT_NE(reply.stream, nullptr);
        EXPECT_EQ(reply.stream->byteCount(), static_cast<std::int64_t>(test.length));
        EXPECT_EQ(drained(reply), large.substr(test.offset, test.length));
    }
    // A derived frame streams the clip it came from.
    EXPECT_EQ(drained(original(ids[2])), patterned(5000, 3));
    EXPECT_EQ(drained(original(ids[1])), patterned(1000, 2));
    // Every stream closed: both permits are back.
    EXPECT_EQ(originalTransferBudget().active(), 0);
}

TEST_F(OriginalTest, NothingOutsideTheArchiveOrUnreadableIsSent) {
    // A visible photo whose file can't be sent gets fileUnavailable, while a hidden photo and an
    // unknown id both get notAvailable. Offset and length are treated differently: a length that
    // is no number is refused, though such an offset counts as 0. Offset 200,001 is the first one
    // past the end.
    const struct {
        const char* name;
        std::int64_t id;
        RemoteRequest::Meta meta;
        std::int64_t status;
        std::string_view reason;
    } cases[] = {
        {"a link to outside", ids[3], {}, 404, RemoteReason::fileUnavailable},
        {"a path leaving the folder", ids[4], {}, 404, RemoteReason::fileUnavailable},
        {"a missing file", ids[5], {}, 404, RemoteReason::fileUnavailable},
        {"a folder", ids[6], {}, 404, RemoteReason::fileUnavailable},
        {"the hidden Photos library", ids[7], {}, 404, RemoteReason::notAvailable},
        {"no such photo", ids[7] + 100, {}, 404, RemoteReason::notAvailable},
        {"a negative offset", ids[0], {{"offset", "-1"}}, 400, RemoteReason::malformed},
        {"a length of 0", ids[0], {{"length", "0"}}, 400, RemoteReason::malformed},
        {"a length that is no number", ids[0], {{"length", "ten"}}, 400, RemoteReason::malformed},
        {"an offset past the end", ids[0], {{"offset", "200001"}}, 400, RemoteReason::malformed},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        expectRefusal(original(test.id, test.meta), test.status, test.reason);
    }
    expectRefusal(send("media.original", {}), 400, RemoteReason::malformed);
    // The file is still on disk, so this refusal comes from the archive's offline mark alone. It
    // is done last because the cases above need the archive online.
    store().setOfflineArchiveIDs({archives[0]});
    expectRefusal(original(ids[0]), 404, RemoteReason::fileUnavailable);
    // No refusal kept a permit.
    EXPECT_EQ(originalTransferBudget().active(), 0);
}

TEST_F(OriginalTest, AThirdStreamWaitsForOneToClose) {
    // Neither reply is read yet, so both streams stay open and hold the two permits.
    const auto first = original(ids[0]);
    const auto second = original(ids[1]);
    ASSERT_NE(first.stream, nullptr);
    ASSERT_NE(second.stream, nullptr);
    auto handler = dispatcher();
    RemoteRequest request;
    request.op = "media.original";
    request.meta = {{"photoID", std::to_string(ids[2])}};
    std::optional<RemoteReply> third;
    // The request is started as a task and not run to its end at once, as it can't finish while
    // both permits are taken. The lambda, handler and request are used by reference, so they have
    // to stay alive until the task is done.
    auto run = [&]() -> QCoro::Task<> { third = co_await handler.handle(request, "peer-1"); };
    auto task = run();
    // Waits until the request is really in the queue; otherwise the empty reply checked next could
    // just mean that it hadn't got that far.
    ASSERT_TRUE(eventually([] { return originalTransferBudget().waiting() == 1; }));
    EXPECT_FALSE(third.has_value());
    // Draining also closes the first stream. The second is still open, so the third request gets
    // exactly the permit given back here.
    EXPECT_EQ(drained(first), large);
    runToEnd(std::move(task));
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(drained(*third), patterned(5000, 3));
    runToEnd(second.stream->close());
    EXPECT_EQ(originalTransferBudget().active(), 0);
}

namespace {

// Stands in for the host's media services: conversions by script, descriptions cached by key.
class TestMediaServices final : public RemoteMediaServices {
public:
    // Records who asked and then calls the resolver itself, because the source file is looked up
    // only when the media services ask for it.
    QCoro::Task<PlaybackStatusDTO> preparePlayback(std::int64_t photoID, std::string peer,
                                                   std::optional<double> durationSeconds,
                                                   SourceResolver source) override {
        prepared.push_back({photoID, peer});
        duration = durationSeconds;
        try {
            const auto resolved = co_await source();
            sourceFile = resolved.file;
            sourceHeld = resolved.opened != nullptr;
        } catch (const RemoteDispatcher::DispatchError& refusal) {
            sourceRefusal = refusal.reason();
        }
        PlaybackStatusDTO status;
        status.state = PlaybackStatusDTO::State::converting;
        status.progress = 0.25;
        co_return status;
    }
    std::optional<PlayableCopy> readyPlayableCopy(std::int64_t photoID) override {
        if (!ready.contains(photoID)) return std::nullopt;
        // The lease runs its callback when it is given back, which is how the test counts the
        // return.
        auto retention = std::make_shared<ProfessionalPlaybackProxyLease>([this] { ++givenBack; });
        lastRetention = retention;
        return PlayableCopy{ready.at(photoID), retention};
    }
    // Needs a photo that has been stored, as the id is read without a check.
    std::string descriptionKey(const Photo& photo) override { return "key-" + std::to_string(*photo.id); }
    std::optional<MediaDescriptionDTO> cachedDescription(const std::string& key) override {
        const auto found = cache.find(key);
        if (found == cache.end()) return std::nullopt;
        return found->second;
    }
    QCoro::Task<MediaDescriptionDTO> describe(std::string key, std::filesystem::path file,
                                              std::string fileExtension) override {
        // Grows only when a file is handed over for reading, so its size tells a fresh description
        // from a cached one.
        described.push_back(file);
        MediaDescriptionDTO description;
        description.container = fileExtension;
        description.probed = true;
        description.canConvert = true;
        // Stored under the key so that a later request is answered by cachedDescription() without
        // coming here.
        cache[key] = description;
        co_return description;
    }

    std::vector<std::pair<std::int64_t, std::string>> prepared;
    std::optional<double> duration;
    std::optional<std::filesystem::path> sourceFile;
    bool sourceHeld = false;
    std::optional<std::string> sourceRefusal;
    std::map<std::int64_t, std::filesystem::path> ready;
    std::weak_ptr<ProfessionalPlaybackProxyLease> lastRetention;
    int givenBack = 0;
    std::map<std::string, MediaDescriptionDTO> cache;
    std::vector<std::filesystem::path> described;
};

}  // namespace

TEST_F(OriginalTest, PlaybackIsPreparedForClipsTheHostCanReach) {
    TestMediaServices media;
    auto prepare = [&](std::int64_t id) {
        return send("media.playbackPrepare", {{"photoID", std::to_string(id)}});
    };
    expectRefusal(prepare(ids[8]), 501, RemoteReason::unsupported);  // no media services yet
    host.mediaServices = &media;
    // With sharing off, the library's clip would be refused as not available and never reach the
    // message checked below.
    settings.setRemoteSharePhotosLibrary(true);

    // A clip that can't be converted is not a refused request: the reply is a normal status with
    // its state set to unsupported and a message to show.
    const auto unsupported = [&](std::int64_t id) {
        const auto status = body<PlaybackStatusDTO>(prepare(id));
        EXPECT_EQ(status.state, PlaybackStatusDTO::State::unsupported);
        return status.message.value_or("");
    };
    EXPECT_EQ(unsupported(ids[1]), "This isn't a video.");
    EXPECT_EQ(unsupported(ids[9]).rfind("R3D", 0), 0u);
    EXPECT_EQ(unsupported(ids[10]),
              "This clip can't be converted from the Photos library. Save it to watch it.");
    // All three were turned down before the media services were asked, so no conversion was
    // started for them.
    EXPECT_TRUE(media.prepared.empty());

    const auto status = body<PlaybackStatusDTO>(prepare(ids[8]));
    EXPECT_EQ(status.state, PlaybackStatusDTO::State::converting);
    ASSERT_EQ(media.prepared.size(), 1u);
    EXPECT_EQ(media.prepared[0], (std::pair<std::int64_t, std::string>{ids[8], "peer-1"}));
    EXPECT_EQ(media.sourceFile, root / "clip.mov");
    // The resolver hands over an opened file along with the path, not the path alone.
    EXPECT_TRUE(media.sourceHeld);

    // A conversion's source never leaves the archive: a link is not resolved for it.
    sql("UPDATE photo SET sourceRelativePath = 'link.jpg' WHERE id = " + std::to_string(ids[8]));
    // Cleared because the earlier call left clip.mov here, which would hide whether the link had
    // been resolved.
    media.sourceFile.reset();
    body<PlaybackStatusDTO>(prepare(ids[8]));
    EXPECT_FALSE(media.sourceFile);
    EXPECT_EQ(media.sourceRefusal, std::string(RemoteReason::fileUnavailable));
}

TEST_F(OriginalTest, ThePlayableCopyStreamsOnceItIsReady) {
    TestMediaServices media;
    host.mediaServices = &media;
    auto playback = [&](RemoteRequest::Meta meta = {}) {
        meta["photoID"] = std::to_string(ids[8]);
        return send("media.playback", meta);
    };
    expectRefusal(playback(), 404, RemoteReason::playableNotReady);

    const auto copy = folder / "converted.mp4";
    write(copy, patterned(70'000, 9));
    media.ready[ids[8]] = copy;
    // From offset 100, 69,900 of the 70,000 bytes are sent, while totalLength still gives the full
    // size.
    const auto reply = playback({{"offset", "100"}});
    // A copy of the weak pointer, as a later playback would replace the one in media. Being weak,
    // it leaves the stream's side as the lease's owner.
    const auto held = media.lastRetention;
    ASSERT_TRUE(reply.meta.has_value());
    // The name shown is the clip's own with the copy's extension, so the internal name
    // converted.mp4 doesn't reach the device.
    EXPECT_EQ(reply.meta->at("filename"), "clip.mp4");
    EXPECT_EQ(reply.meta->at("contentType"), "public.mpeg-4");
    EXPECT_EQ(reply.meta->at("totalLength"), "70000");
    EXPECT_FALSE(held.expired());  // kept from pruning while it streams
    EXPECT_EQ(drained(reply), patterned(70'000, 9).substr(100));
    // The reply is still in scope here, so it was closing the stream that released the lease, not
    // the destruction of the reply.
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(media.givenBack, 1);  // handed back by the close, not left to a later task
    EXPECT_EQ(originalTransferBudget().active(), 0);

    // The services still list the copy as ready, but its file is gone. The device is told that it
    // isn't ready, and the permit is given back.
    std::filesystem::remove(copy);
    expectRefusal(playback(), 404, RemoteReason::playableNotReady);
    EXPECT_EQ(originalTransferBudget().active(), 0);
}

TEST_F(OriginalTest, DescriptionsComeFromTheCacheOrTheCheckedFile) {
    TestMediaServices media;
    host.mediaServices = &media;
    settings.setRemoteSharePhotosLibrary(true);
    auto describe = [&](std::int64_t id) {
        return send("media.describe", {{"photoID", std::to_string(id)}});
    };

    expectRefusal(describe(ids[1]), 400, RemoteReason::notAVideo);
    // No take.R3D exists on disk, so this description comes from the name alone. It counts as
    // probed but can't be converted.
    const auto raw = body<MediaDescriptionDTO>(describe(ids[9]));
    EXPECT_EQ(raw.videoCodec, "r3d");
    EXPECT_TRUE(raw.probed);
    EXPECT_FALSE(raw.canConvert);
    EXPECT_EQ(raw.message.value_or("").rfind("R3D", 0), 0u);
    // A library clip is answered without exporting it: it isn't probed, yet it is reported as
    // convertible.
    const auto photos = body<MediaDescriptionDTO>(describe(ids[10]));
    EXPECT_FALSE(photos.probed);
    EXPECT_TRUE(photos.canConvert);
    EXPECT_TRUE(media.described.empty());

    EXPECT_TRUE(body<MediaDescriptionDTO>(describe(ids[8])).probed);
    // The services receive the path beneath the archive's root, after the dispatcher has found the
    // file.
    EXPECT_EQ(media.described, std::vector<std::filesystem::path>{root / "clip.mov"});
    // Cached: the file is not looked at again, even once it is gone.
    std::filesystem::remove(root / "clip.mov");
    EXPECT_TRUE(body<MediaDescriptionDTO>(describe(ids[8])).probed);
    EXPECT_EQ(media.described.size(), 1u);
    // With the cache empty the file is needed again, and its removal now shows as a refusal.
    media.cache.clear();
    expectRefusal(describe(ids[8]), 404, RemoteReason::fileUnavailable);
}

TEST_F(OriginalTest, APhotosLibraryOriginalIsExportedForTheStreamAndGoneAfterIt) {
    settings.setRemoteSharePhotosLibrary(true);
    const auto still = folder / "library/still.jpg";
    const auto movie = folder / "library/movie.mov";
    write(still, patterned(3000, 5));
    write(movie, patterned(4000, 6));
    const auto library = folder / "photo.db";
    runTool("sqlite3", {library.string(),
                        "CREATE TABLE PhotoTable (id INTEGER PRIMARY KEY, filename TEXT);"
                        "CREATE TABLE VideoTable (id INTEGER PRIMARY KEY, filename TEXT);"
                        "INSERT INTO PhotoTable VALUES (1, '" +
                            still.string() +
                            "');"
                            "INSERT INTO VideoTable VALUES (2, '" +
                            movie.string() + "');"});
    store().setPhotosLibraryFileForTesting(library);
    sql("UPDATE photo SET relativePath = 'photo/1' WHERE id = " + std::to_string(ids[7]));
    sql("UPDATE photo SET relativePath = 'video/2' WHERE id = " + std::to_string(ids[10]));
    const std::filesystem::path scratch = store().photosTemporaryFolder();
    // Searches subfolders because an export lies in a folder of its own. Only regular files are
    // listed, so a folder left empty would go unnoticed here; the is_empty check at the end
    // catches that.
    auto exports = [&] {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch))
            if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), scratch));
        return files;
    };

    const auto photo = original(ids[7]);
    // The export is already there when the reply arrives, before any chunk has been read, and it
    // stays until drained() closes the stream.
    ASSERT_EQ(exports().size(), 1u);
    EXPECT_EQ(exports()[0].filename(), "p.jpg");  // under the catalogue's name, in a folder of its own
    EXPECT_EQ(exports()[0].parent_path().string().size(), 36u);
    EXPECT_EQ(drained(photo), patterned(3000, 5));
    EXPECT_TRUE(exports().empty());

    const auto video = original(ids[10]);
    ASSERT_EQ(exports().size(), 1u);
    // A video keeps the library's file name, movie.mov, and not the catalogue's v.mov. The photo
    // above did the opposite: still.jpg was exported as p.jpg.
    EXPECT_EQ(exports()[0].filename(), "movie.mov");
    EXPECT_EQ(drained(video), patterned(4000, 6));
    EXPECT_TRUE(exports().empty());

    // Nothing to export: refused, and nothing left behind.
    sql("UPDATE photo SET relativePath = 'photo/99' WHERE id = " + std::to_string(ids[7]));
    expectRefusal(original(ids[7]), 404, RemoteReason::fileUnavailable);
    EXPECT_TRUE(std::filesystem::is_empty(scratch));
    EXPECT_EQ(originalTransferBudget().active(), 0);
}

// An original cut short while it is being sent, an archive's file and a
// Photos library export alike: the bytes before the cut go out as they were,
// the next piece fails with the file changing, and closing the stream gives
// everything back (its permit, and the export's folder in the scratch folder).
TEST_F(OriginalTest, AFileThatShrinksWhileSentEndsItsStreamAndLeavesNothingBehind) {
    settings.setRemoteSharePhotosLibrary(true);
    const auto still = folder / "library/still.jpg";
    write(still, patterned(150'000, 7));
    const auto library = folder / "photo.db";
    runTool("sqlite3", {library.string(),
                        "CREATE TABLE PhotoTable (id INTEGER PRIMARY KEY, filename TEXT);"
                        "CREATE TABLE VideoTable (id INTEGER PRIMARY KEY, filename TEXT);"
                        "INSERT INTO PhotoTable VALUES (1, '" +
                            still.string() + "');"});
    store().setPhotosLibraryFileForTesting(library);
    sql("UPDATE photo SET relativePath = 'photo/1' WHERE id = " + std::to_string(ids[7]));
    const std::filesystem::path scratch = store().photosTemporaryFolder();
    // Returns the first file found. That is enough because each case closes its stream, and so
    // removes its export, before the next begins.
    auto exported = [&]() -> std::optional<std::filesystem::path> {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch))
            if (entry.is_regular_file()) return entry.path();
        return std::nullopt;
    };

    // The file is given as a function because an export's path isn't known until the stream has
    // been opened.
    const struct {
        const char* name;
        std::int64_t id;
        std::string bytes;
        std::function<std::filesystem::path()> file;  // what is being sent, once the stream is open
    } cases[] = {
        {"an archive's file", ids[0], large, [&] { return root / "large.jpg"; }},
        {"a Photos library export", ids[7], patterned(150'000, 7), [&] { return exported().value_or(""); }},
    };
    constexpr std::size_t cut = 100'000;  // inside the second piece
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto reply = original(test.id);
        ASSERT_EQ(reply.status, 200) << reasonOf(reply);
        ASSERT_NE(reply.stream, nullptr);
        // One piece is read before the cut, so the stream is already in the middle of the file
        // when it shrinks.
        const auto first = runToEnd(reply.stream->nextChunk());
        ASSERT_TRUE(first.has_value());
        const std::filesystem::path file = test.file();
        // If no export was found, the path is empty; stopping here keeps resize_file from being
        // called on it.
        ASSERT_TRUE(std::filesystem::is_regular_file(file));
        std::filesystem::resize_file(file, cut);

        std::string sent(first->begin(), first->end());
        std::optional<RemoteError> failure;
        try {
            // The bytes still present have to arrive before the error. With a full first piece of
            // 61,440, another 38,560 bytes bring the total to the cut at 100,000.
            while (const auto chunk = runToEnd(reply.stream->nextChunk()))
                sent.append(chunk->begin(), chunk->end());
        } catch (const RemoteError& error) {
            failure = error;
        }
        // A stream that merely ended early would pass for a complete one, so a quiet end counts as
        // a failure here.
        ASSERT_TRUE(failure.has_value())
            << "the stream ended after " << sent.size() << " bytes without an error";
        EXPECT_EQ(failure->which(), RemoteError::Case::unavailable);
        EXPECT_EQ(failure->text(), "The file changed while it was being sent.");
        EXPECT_EQ(sent, test.bytes.substr(0, cut));
        // Closing has to work after a failed read too, as it is what returns the permit and
        // removes the export.
        runToEnd(reply.stream->close());
        EXPECT_EQ(originalTransferBudget().active(), 0);
        // Checks for anything at all in the scratch folder, so an export's emptied folder would be
        // noticed as well.
        EXPECT_TRUE(std::filesystem::is_empty(scratch));
    }
}
