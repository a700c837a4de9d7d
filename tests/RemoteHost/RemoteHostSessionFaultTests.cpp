// Bad input met while a paired device's session is up, through the host
// model's core on 127.0.0.1: an original that shrinks while it is being sent,
// and stored previews that cannot be made into what the device decodes.

#include "HostModelTestSupport.h"
#include "MediaFixtures.h"
#include "support/Eventually.h"

#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/RemoteDiagnostics.h"
#include "PaxellonKit/RemoteBody.h"
#include "Previews/PreviewStore.h"
#include "RemoteHost/RemoteOriginalProducer.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

namespace pax::testing {
namespace {

using namespace std::chrono_literals;

using Bytes = std::vector<std::uint8_t>;

// Patterned bytes ahead, then a hole that reads as zeros: large without
// costing the disk anything.
void writeOriginal(const std::filesystem::path& file, std::size_t patterned, std::size_t size) {
    Bytes head(patterned);
    for (std::size_t i = 0; i < patterned; ++i) head[i] = static_cast<std::uint8_t>((i * 31 + 7) % 251);
    std::filesystem::create_directories(file.parent_path());
    writeAll(file, head);
    std::filesystem::resize_file(file, size);
}

// Keeps every piece and holds the first one that arrives off the main thread
// (the device's receiving queue) until released, so that the device reads
// nothing more meanwhile and the host cannot have sent the whole file.
class HeldSink final : public RemoteBodySink {
public:
    QCoro::Task<> write(Bytes piece) override {
        std::unique_lock lock(mutex_);
        received_.insert(received_.end(), piece.begin(), piece.end());
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
            holding_ = true;
            released_.wait(lock, [this] { return letGo_; });
        }
        co_return;
    }
    QCoro::Task<> finish() override {
        std::lock_guard lock(mutex_);
        finished_ = true;
        co_return;
    }
    QCoro::Task<> cancel() override {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        co_return;
    }
    bool holding() const {
        std::lock_guard lock(mutex_);
        return holding_;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            letGo_ = true;
        }
        released_.notify_all();
    }
    Bytes received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    bool finished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }
    bool cancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    Bytes received_;
    bool holding_ = false;
    bool letGo_ = false;
    bool finished_ = false;
    bool cancelled_ = false;
};

struct DownloadOutcome {
    bool done = false;
    std::optional<RemoteError> failure;
};

QCoro::Task<> download(std::shared_ptr<RemoteConnection> session, std::int64_t id,
                       std::shared_ptr<RemoteBodySink> sink, std::shared_ptr<DownloadOutcome> outcome) {
    std::string op = "media.original";
    RemoteConnection::Meta meta{{"photoID", std::to_string(id)}};
    try {
        co_await session->streamRequest(std::move(op), std::move(meta), Bytes{}, sink, 30s);
    } catch (const RemoteError& error) {
        outcome->failure = error;
    } catch (const std::exception& error) {
        outcome->failure = RemoteError::unavailable(error.what());
    }
    outcome->done = true;
}

// The host's diagnostic lines while it lives.
class DiagnosticLog {
public:
    DiagnosticLog() {
        RemoteDiagnostics::setSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~DiagnosticLog() { RemoteDiagnostics::setSink({}); }
    bool contains(const std::string& text) const {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A sharing host over an archive on a real folder and a Photos library, and a
// paired device.
class SessionFaultTest : public HostModelTest {
protected:
    void SetUp() override {
        HostModelTest::SetUp();
        folder = makeScratchFolder("paxellon-session-faults-");
        root = folder / "archive";
        std::filesystem::create_directories(root);
        addFolderArchive("Alpha", root);
        addArchive("Photos", "", true);
        ids = addPhotos({{0, "big.mov", 0, 0, std::nullopt, std::nullopt, true},
                         {1, "p.jpg"},
                         {0, "a.jpg"},
                         {0, "b.jpg"}});
        sql("UPDATE photo SET relativePath = 'photo/1' WHERE id = " + std::to_string(ids[1]));
        settings.setRemoteSharePhotosLibrary(true);
        reload();
        startSharing();
        storePeer(device, "Laptop");
    }
    void TearDown() override {
        HostModelTest::TearDown();
        std::filesystem::remove_all(folder);
    }
    // A Photos library whose one photo is `file`.
    void usePhotosLibrary(const std::filesystem::path& file) {
        const auto library = folder / "photo.db";
        runTool("sqlite3", {library.string(),
                            "CREATE TABLE PhotoTable (id INTEGER PRIMARY KEY, filename TEXT);"
                            "CREATE TABLE VideoTable (id INTEGER PRIMARY KEY, filename TEXT);"
                            "INSERT INTO PhotoTable VALUES (1, '" +
                                file.string() + "');"});
        store().setPhotosLibraryFileForTesting(library);
    }

    std::filesystem::path folder;
    std::filesystem::path root;
    std::vector<std::int64_t> ids;
    const RemoteIdentity device;
};

std::optional<std::filesystem::path> onlyFileIn(const std::filesystem::path& folder) {
    if (!std::filesystem::exists(folder)) return std::nullopt;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) return entry.path();
    return std::nullopt;
}

// An original cut short while it is on its way: the device's download fails
// and keeps nothing, the host ends that session with the file's change and
// gives its permit and the export's folder back, and the device, on a new
// session, downloads the file as it now is.
TEST_F(SessionFaultTest, AnOriginalShrunkWhileSentEndsItsSessionAndLeavesNothingBehind) {
    constexpr std::size_t size = 32 * 1024 * 1024;  // far more than the sockets hold
    constexpr std::size_t patterned = 1024 * 1024;
    constexpr std::size_t cut = 200'000;
    const auto inArchive = root / "big.mov";
    const auto inPhotos = folder / "library/p.jpg";
    writeOriginal(inArchive, patterned, size);
    writeOriginal(inPhotos, patterned, size);
    usePhotosLibrary(inPhotos);
    const std::filesystem::path scratch = store().photosTemporaryFolder();
    const Bytes whole = readAll(inArchive);

    const struct {
        const char* name;
        std::int64_t id;
        std::function<std::optional<std::filesystem::path>()> sent;  // once the stream is open
    } cases[] = {
        {"an archive's file", ids[0], [&] { return std::optional(inArchive); }},
        {"a Photos library export", ids[1], [&] { return onlyFileIn(scratch); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        DiagnosticLog log;
        auto session = openSession(device);
        auto sink = std::make_shared<HeldSink>();
        auto outcome = std::make_shared<DownloadOutcome>();
        download(session, test.id, sink, outcome);
        const bool held = eventually([&] { return sink->holding() || outcome->done; });
        const auto file = test.sent();
        if (held && file) std::filesystem::resize_file(*file, cut);
        sink->release();
        ASSERT_TRUE(held && file.has_value());
        ASSERT_TRUE(eventually([&] { return outcome->done; }, 30s));

        ASSERT_TRUE(outcome->failure.has_value()) << "the whole file arrived";
        EXPECT_FALSE(sink->finished());
        EXPECT_TRUE(sink->cancelled());
        const Bytes received = sink->received();
        EXPECT_GT(received.size(), 0u);
        EXPECT_LT(received.size(), size);
        EXPECT_TRUE(std::equal(received.begin(), received.end(), whole.begin())) << "not the file's start";
        EXPECT_TRUE(eventually([&] { return log.contains("The file changed while it was being sent."); }));
        EXPECT_TRUE(eventually([&] { return model->sessions().empty(); }));
        EXPECT_TRUE(eventually([&] { return originalTransferBudget().active() == 0; }));
        EXPECT_FALSE(onlyFileIn(scratch).has_value());

        // The host serves on: the file as it is now, whole.
        if (test.id == ids[1]) writeOriginal(inPhotos, cut, cut);
        auto again = openSession(device);
        auto collected = std::make_shared<DataBodySink>();
        auto second = std::make_shared<DownloadOutcome>();
        download(again, test.id, collected, second);
        ASSERT_TRUE(eventually([&] { return second->done; }, 30s));
        EXPECT_FALSE(second->failure.has_value()) << second->failure->text();
        EXPECT_EQ(collected->data(), Bytes(whole.begin(), whole.begin() + cut));
        runToEnd(again->close());
        EXPECT_TRUE(eventually([&] { return originalTransferBudget().active() == 0; }));
        EXPECT_FALSE(onlyFileIn(scratch).has_value());
    }
}

// Stored previews the host cannot prepare for the device: the batch is
// refused with the reason a device expects, and the same session goes on.
TEST_F(SessionFaultTest, PreviewsThatCannotBePreparedAreRefusedAndTheSessionGoesOn) {
    const auto picture = folder / "picture.ppm";
    writePPM(picture, 640, 480);
    const auto jpegFile = folder / "picture.jpg";
    const auto avifFile = folder / "picture.avif";
    const auto pngFile = folder / "picture.png";
    runTool("cjpeg", {"-quality", "80", "-outfile", jpegFile.string(), picture.string()});
    runTool("avifenc", {"-s", "10", jpegFile.string(), avifFile.string()});
    runTool("ffmpeg", {"-loglevel", "error", "-y", "-i", jpegFile.string(), pngFile.string()});
    const Bytes jpeg = readAll(jpegFile);
    const Bytes avif = readAll(avifFile);
    const Bytes png = readAll(pngFile);
    ASSERT_FALSE(jpeg.empty() || avif.empty() || png.empty());
    auto truncated = avif;
    truncated.resize(avif.size() / 2);
    auto padded = [](Bytes bytes) {
        bytes.resize(2'500'001, 0);  // trailing bytes after a whole picture
        return bytes;
    };

    const std::string notPrepared = "cached preview could not be prepared for this device";
    const struct {
        const char* name;
        Bytes stored;
        bool takesAVIF;
        std::optional<Bytes> sent;  // none: refused
    } cases[] = {
        {"a corrupt AVIF", truncated, false, std::nullopt},
        {"an AVIF over 2,500,000 bytes", padded(avif), false, std::nullopt},
        {"an AVIF over 2,500,000 bytes to a device that takes AVIF", padded(avif), true, padded(avif)},
        {"a corrupt AVIF to a device that takes AVIF", truncated, true, truncated},
        {"a PNG", png, false, std::nullopt},
        {"a PNG to a device that takes AVIF", png, true, std::nullopt},
        {"a PNG over 2,500,000 bytes", padded(png), false, std::nullopt},
        {"a corrupt PNG", Bytes(png.begin(), png.begin() + png.size() / 2), true, std::nullopt},
    };
    auto session = openSession(device);
    auto batch = [&](std::vector<std::int64_t> wanted, bool takesAVIF) {
        std::optional<RemoteConnection::Meta> meta;
        if (takesAVIF) meta = RemoteConnection::Meta{{"previewCodec", "avif"}};
        return runToEnd(session->request("media.previewBatch", meta,
                                         RemoteProtocol::encodeBody(IDListDTO{std::move(wanted)}), 30s));
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The bad preview beside a good one: the batch stands or falls whole.
        runToEnd(store().previewStore()->savePreviewsAsync(
            {{ids[2], archives[0], jpeg}, {ids[3], archives[0], test.stored}}));
        if (test.sent) {
            const auto entries = PreviewBatchCodec::decode(batch({ids[2], ids[3]}, test.takesAVIF).body);
            ASSERT_EQ(entries.size(), 2u);
            EXPECT_EQ(entries[0].image, std::optional(jpeg));
            EXPECT_EQ(entries[1].image, test.sent);
        } else {
            try {
                batch({ids[2], ids[3]}, test.takesAVIF);
                ADD_FAILURE() << "the batch was sent";
            } catch (const RemoteError& refusal) {
                EXPECT_EQ(refusal.status(), 501);
                EXPECT_EQ(refusal.text(), notPrepared);
            }
        }
        const auto good = PreviewBatchCodec::decode(batch({ids[2]}, test.takesAVIF).body);
        ASSERT_EQ(good.size(), 1u);
        EXPECT_EQ(good[0].image, std::optional(jpeg));
    }
    EXPECT_EQ(model->sessions().size(), 1u);
}

}  // namespace
}  // namespace pax::testing
