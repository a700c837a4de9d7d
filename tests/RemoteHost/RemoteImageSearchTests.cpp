// Find by photo from a device: by a library photo or by a small JPEG it sent,
// which lives in a private query file only while it is analysed.

#include "DispatcherTestSupport.h"

#include "PaxellonKit/Core/ImageSearchRequest.h"
#include "PaxellonKit/Core/SearchMessages.h"
#include "Previews/PreviewImage.h"
#include "Previews/PreviewJPEG.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace pax;
using namespace pax::testing;

namespace {

// Fixture with two archives: Alpha, whose photos the device may see, and a Photos library that
// sharing keeps hidden. Each search runs through a fresh dispatcher whose provider is scripted, so
// the tests decide the hits and can see what the provider was asked.
class ImageSearchTest : public DispatcherTest {
protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        addArchive("Alpha", "/lib/a");
        addArchive("Photos", "", true);
        // The first number of a row picks the archive, so ids[0] and ids[1] belong to Alpha and
        // ids[2] to the hidden library.
        ids = addPhotos({{0, "a.jpg", 1, 1}, {0, "b.jpg", 1, 2}, {1, "p.jpg", 1, 3}});
        reload();
        settings.setRemoteSharePhotosLibrary(false);
        settings.setSearchRelevance(0.3);
        // Query files go to the temporary folder: a scratch one, checked empty afterwards.
        scratch = makeScratchFolder("paxellon-image-search-");
        // The old value is copied into a string because setenv may invalidate the pointer getenv
        // returned. TMPDIR belongs to the whole process, so TearDown has to put it back or later
        // tests would point at a deleted folder.
        if (const char* old = std::getenv("TMPDIR")) oldTemporary = old;
        setenv("TMPDIR", scratch.c_str(), 1);
    }
    void TearDown() override {
        if (oldTemporary)
            setenv("TMPDIR", oldTemporary->c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::filesystem::remove_all(scratch);
    }

    RemoteReply search(const ImageSearchRequestDTO& dto) {
        const auto bytes = RemoteProtocol::encodeBody(dto);
        return searchBody(bytes);
    }
    RemoteReply searchBody(const Bytes& body) {
        RemoteRequest request;
        request.op = "search.image";
        request.body = body;
        auto handler = dispatcher();
        RemoteImageSearchProvider provider;
        // Serves searches by library photo. The name is recorded before the scripted failure is
        // thrown, so a failed call still shows up in asked.
        provider.indexed =
            [this](Photo photo, RemoteImageSearchProvider::Scope,
                   RemoteImageSearchProvider::Folder) -> QCoro::Task<RemoteImageSearchProvider::Hits> {
            asked.push_back(photo.fileName);
            if (failure) throw Error("the model is missing");
            auto answer = scripted;
            co_return answer;
        };
        // Serves searches by upload. The file is examined here, while the call runs, because it no
        // longer exists once the reply is back.
        provider.uploaded =
            [this](std::filesystem::path file, RemoteImageSearchProvider::Scope,
                   RemoteImageSearchProvider::Folder) -> QCoro::Task<RemoteImageSearchProvider::Hits> {
            asked.push_back(file.filename().string());
            struct stat status {};
            // lstat reports on the entry itself and not on a link's target. The mask drops the
            // file type and keeps the permission and special bits, and a file that can't be
            // examined leaves 0.
            mode = ::lstat(file.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
            std::ifstream in(file, std::ios::binary);
            received.assign(std::istreambuf_iterator<char>(in), {});
            if (failure) throw Error("the model is missing");
            auto answer = scripted;
            co_return answer;
        };
        handler.setImageSearchProvider(provider);
        // The request is run to its end here because the handler is local to this function.
        return runToEnd(handler.handle(std::move(request), "peer-1"));
    }
    ImageSearchRequestDTO byPhoto(std::int64_t id) const {
        ImageSearchRequestDTO dto;
        dto.photoID = id;
        dto.limit = 10;
        return dto;
    }
    ImageSearchRequestDTO byUpload(Bytes jpeg) const {
        ImageSearchRequestDTO dto;
        dto.jpeg = std::move(jpeg);
        dto.limit = 10;
        return dto;
    }
    static Bytes smallJPEG() {
        // 32 x 24 pixels of three bytes make 2,304 bytes, in rows of 96. A real encoded image is
        // needed because bytes that are not a JPEG are refused before the provider is reached.
        std::vector<std::uint8_t> pixels(32 * 24 * 3, 90);
        const auto image = PreviewImage::fromBytes(32, 24, 32 * 3, PreviewPixelFormat::rgb8, pixels);
        const auto bytes = PreviewJPEG::encode(image, 0.8).value();
        return Bytes(bytes.begin(), bytes.end());
    }
    // Uses EXPECT, as an ASSERT can't be used in a function that returns a value. The order of the
    // reply is kept, so callers check the ranking too.
    std::vector<std::int64_t> hitIDs(const RemoteReply& reply) {
        EXPECT_EQ(reply.status, 200) << reasonOf(reply);
        std::vector<std::int64_t> result;
        for (const auto& hit : ScoredIDDTO::decodeList(reply.body)) result.push_back(hit.id);
        return result;
    }
    bool scratchIsEmpty() const { return std::filesystem::is_empty(scratch); }

    std::vector<std::int64_t> ids;
    std::filesystem::path scratch;
    std::optional<std::string> oldTemporary;
    // An empty optional and an empty list differ: reset() scripts "no answer yet", which the
    // dispatcher turns into a 429.
    RemoteImageSearchProvider::Hits scripted;
    bool failure = false;
    std::vector<std::string> asked;
    std::string received;
    unsigned mode = 0;
};

}  // namespace

TEST_F(ImageSearchTest, AnUploadIsAnalysedFromAPrivateFileThatIsGoneAfterwards) {
    const auto jpeg = smallJPEG();
    // The best score goes to the hidden photo on purpose: filtering must drop 0.9 and keep 0.8 and
    // 0.7 in their order.
    scripted = std::vector<ScoredID>{{ids[2], 0.9f}, {ids[1], 0.8f}, {ids[0], 0.7f}};
    // The hidden photo's hit is not shown.
    EXPECT_EQ(hitIDs(search(byUpload(jpeg))), (std::vector<std::int64_t>{ids[1], ids[0]}));
    ASSERT_EQ(asked.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(asked[0].rfind("paxellon-image-query-", 0), 0u);
    EXPECT_EQ(asked[0].substr(asked[0].size() - 4), ".jpg");
    EXPECT_EQ(mode, 0600u);
    EXPECT_EQ(received, std::string(jpeg.begin(), jpeg.end()));
    EXPECT_TRUE(scratchIsEmpty());

    // A failing analysis: its words stay on the host, the file goes all the same.
    failure = true;
    // The provider throws "the model is missing", but the device gets only the general reason.
    expectRefusal(search(byUpload(jpeg)), 400, RemoteReason::imageNotAnalyzed);
    EXPECT_TRUE(scratchIsEmpty());
    failure = false;

    scripted.reset();
    expectRefusal(search(byUpload(jpeg)), 429, RemoteReason::similarityGettingReady);
    EXPECT_TRUE(scratchIsEmpty());
}

TEST_F(ImageSearchTest, AUsableLibraryPhotoIsSearchedAndEverythingElseRefused) {
    scripted = std::vector<ScoredID>{{ids[1], 0.9f}};
    EXPECT_EQ(hitIDs(search(byPhoto(ids[0]))), (std::vector<std::int64_t>{ids[1]}));
    scripted.reset();
    // For a library photo the missing answer is reported with the photo's file name in front,
    // unlike the upload's general "getting ready" reason.
    expectRefusal(search(byPhoto(ids[0])), 429, "a.jpg" + std::string(RemoteReason::notIndexedForSimilarity));

    auto both = byPhoto(ids[0]);
    both.jpeg = smallJPEG();
    auto hiddenScope = byPhoto(ids[0]);
    hiddenScope.scope = archives[1];
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto longBody = RemoteProtocol::encodeBody(byPhoto(ids[0]));
    // One byte past the limit. The body still begins with a valid request for a visible photo, so
    // its length is what gets it refused.
    longBody.resize(49'153, ' ');
    // A hidden photo and an id that doesn't exist get the same status and reason, so the reply
    // doesn't reveal which ids are in the hidden library.
    const struct {
        const char* name;
        Bytes body;
        std::int64_t status;
        std::string_view reason;
    } cases[] = {
        {"hidden photo", RemoteProtocol::encodeBody(byPhoto(ids[2])), 404, RemoteReason::notAvailable},
        {"no such photo", RemoteProtocol::encodeBody(byPhoto(ids[2] + 100)), 404, RemoteReason::notAvailable},
        {"hidden scope", RemoteProtocol::encodeBody(hiddenScope), 404, RemoteReason::notAvailable},
        {"photo and upload", RemoteProtocol::encodeBody(both), 400, RemoteReason::malformed},
        {"photo id 0", RemoteProtocol::encodeBody(byPhoto(0)), 400, RemoteReason::malformed},
        {"not a JPEG", RemoteProtocol::encodeBody(byUpload(png)), 400, RemoteReason::malformed},
        {"body over 49,152 bytes", longBody, 400, RemoteReason::malformed},
    };
    // The two searches above each recorded a name. Clearing them lets the check after the loop
    // prove that the refused requests never reached the provider.
    asked.clear();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        expectRefusal(searchBody(test.body), test.status, test.reason);
    }
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(scratchIsEmpty());
}
