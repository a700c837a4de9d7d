// Query by an outside image: which URLs are accepted, and how loading and
// embedding them fails.

#include "Embeddings/PhotoEmbedder.h"
#include "Previews/PreviewImage.h"
#include "Search/ExternalImageQuery.h"
#include "support/Fifo.h"
#include "support/TestSupport.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>
#include <stdexcept>

namespace pax::testing {
namespace {

class RecordingEmbedder : public PhotoEmbedder {
public:
    std::vector<std::vector<float>> embedImages(const std::vector<PreviewImage>&) override { return {}; }
    std::vector<float> embedImage(const PreviewImage& image) override {
        longestEdge = std::max(image.width, image.height);
        if (fail) throw std::runtime_error("inference failed");
        return std::vector<float>(512, 0.0f);
    }
    std::vector<float> embedText(std::string_view) override { return {}; }
    // Zero means that no image has arrived. It is set before the failure is thrown, so a failing
    // embedder still shows that it was reached.
    int longestEdge = 0;
    bool fail = false;
};

class ExternalImageQueryTest : public ::testing::Test {
protected:
    void SetUp() override { folder = makeScratchFolder("paxellon-query-"); }
    void TearDown() override { std::filesystem::remove_all(folder); }

    QUrl write(const std::string& name, const std::string& bytes) const {
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before its URL is handed out.
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return local(name);
    }
    QUrl copy(const std::string& fixture, const std::string& name,
              std::size_t keep = std::string::npos) const {
        std::ifstream in(fixturePath(fixture), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // By default the whole fixture is copied. A smaller count cuts it off, as with the 4000
        // bytes of the truncated JPEG.
        return write(name, bytes.substr(0, keep));
    }
    QUrl local(const std::string& name) const {
        return QUrl::fromLocalFile(QString::fromStdString((folder / name).string()));
    }

    std::filesystem::path folder;
};

TEST_F(ExternalImageQueryTest, acceptsLocalImageFilesOnly) {
    // The folder and the FIFO carry photo extensions, so a check that went by name alone would
    // accept them.
    std::filesystem::create_directory(folder / "album.jpg");
    ASSERT_EQ(::mkfifo((folder / "pipe.jpg").c_str(), 0600), 0);
    struct Case {
        const char* name;
        QUrl url;
        bool supported;
    };
    // Name and content both count. Plain text passes under a RAW extension and fails as .txt,
    // while a real JPEG passes even as picture.data. Acceptance therefore does not promise that a
    // file can be decoded: the same PHOTO.CR3 fails to embed in the next test.
    const std::vector<Case> cases{
        {"web URL", QUrl("https://example.com/photo.jpg"), false},
        {"folder", local("album.jpg"), false},
        {"FIFO", local("pipe.jpg"), false},
        {"missing file", local("absent.jpg"), false},
        {"RAW extension holding text", write("PHOTO.CR3", "just some words\n"), true},
        {"text file", write("notes.txt", "just some words\n"), false},
        {"JPEG", copy("Indexing/camera/Canon_40D.jpg", "a.jpg"), true},
        {"JPEG under another extension", copy("Indexing/camera/Canon_40D.jpg", "picture.data"), true},
    };
    for (const auto& c : cases) EXPECT_EQ(ExternalImageQuery::isSupportedImage(c.url), c.supported) << c.name;
}

TEST_F(ExternalImageQueryTest, embedsASmallPreviewOrFailsWithTheRightText) {
    const std::string cannotRead = "Paxellon couldn't read that image. Choose a supported photo file.";
    const std::string cannotEmbed = "Paxellon couldn't analyze that image. Try another photo.";
    // Cancelled before any call, so the case using this token fails although its file is a good
    // JPEG. It is reported with the same text as an unreadable file.
    CancellationSource cancelled;
    cancelled.cancel();
    struct Case {
        const char* name;
        QUrl url;
        bool embedderFails;
        CancellationToken token;
        std::optional<std::string> failure;
    };
    const std::vector<Case> cases{
        {"JPEG", copy("Indexing/camera/DSCN0010.jpg", "a.jpg"), false, {}, std::nullopt},
        {"missing file", local("absent.jpg"), false, {}, cannotRead},
        {"truncated JPEG", copy("Indexing/camera/DSCN0010.jpg", "cut.jpg", 4000), false, {}, cannotRead},
        {"RAW extension holding text", write("PHOTO.CR3", "just some words\n"), false, {}, cannotRead},
        {"task already cancelled", copy("Indexing/camera/DSCN0010.jpg", "b.jpg"), false, cancelled.token(),
         cannotRead},
        {"the embedder fails", copy("Indexing/camera/DSCN0010.jpg", "c.jpg"), true, {}, cannotEmbed},
    };
    for (const auto& c : cases) {
        // A new embedder for each case, so that an edge recorded by one cannot pass for a result
        // of the next.
        RecordingEmbedder embedder;
        embedder.fail = c.embedderFails;
        try {
            const auto vector = ExternalImageQuery::embedImage(c.url, embedder, c.token);
            EXPECT_FALSE(c.failure.has_value()) << c.name;
            EXPECT_EQ(vector.size(), 512u) << c.name;
            // The lower bound proves that the embedder got an image, the upper one that it was
            // scaled down to 256 pixels or less first.
            EXPECT_GT(embedder.longestEdge, 0) << c.name;
            EXPECT_LE(embedder.longestEdge, 256) << c.name;
        } catch (const ExternalImageQuery::QueryError& error) {
            ASSERT_TRUE(c.failure.has_value()) << c.name << ": " << error.userMessage();
            EXPECT_EQ(error.userMessage(), *c.failure) << c.name;
            // Unreadable input has to be caught before inference, so the recorded edge must still
            // be zero. The case of the failing embedder is left out, as it does get an image.
            if (c.failure == cannotRead) {
                EXPECT_EQ(embedder.longestEdge, 0) << c.name;
            }
        }
    }
}

// A dropped special file fails as unreadable without waiting on it; a FIFO
// under a photo's name, or a link to one, would hold the worker for ever.
TEST_F(ExternalImageQueryTest, specialFilesAreUnreadableAtOnce) {
    Fifo fifo(folder / "f.jpg");
    std::filesystem::create_symlink(fifo.path(), folder / "link.jpg");
    // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never
    // reaches an end, so neither may be read like a photo. The link checks that the target's type
    // decides, not the link's own.
    for (const QUrl& url : {local("f.jpg"), local("link.jpg"), QUrl::fromLocalFile("/dev/zero")}) {
        EXPECT_TRUE(fifo.returnsAlone([&] {
            RecordingEmbedder embedder;
            try {
                ExternalImageQuery::embedImage(url, embedder, {});
                // Reached only if no error was thrown. Without it, a call that returned normally
                // would pass unnoticed.
                ADD_FAILURE() << url.toString().toStdString();
            } catch (const ExternalImageQuery::QueryError& error) {
                EXPECT_EQ(error.kind(), ExternalImageQuery::QueryError::Kind::cannotRead);
            }
        })) << url.toString().toStdString();
    }
}

}  // namespace
}  // namespace pax::testing
