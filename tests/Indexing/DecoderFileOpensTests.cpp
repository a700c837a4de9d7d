// A decode of a file opens it once: the loader's sniffing, the header and the
// shrink-on-load all read one descriptor. Opens are counted from outside the
// process's own code, by the kernel's file events on the file.

#include "IndexingTestSupport.h"

#include "Indexing/ImageDecoding.h"
#include "support/TestSupport.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace pax {
namespace {

// Opens of `file` by anyone while `work` runs. Closes are watched too: the
// kernel folds identical events in a row into one, and a close between two
// opens keeps them apart.
int opensDuring(const std::filesystem::path& file, const std::function<void()>& work) {
    const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (events < 0) throw std::runtime_error("inotify_init1 failed");
    const int watch = inotify_add_watch(events, file.c_str(), IN_OPEN | IN_CLOSE);
    if (watch < 0) {
        ::close(events);
        throw std::runtime_error("inotify_add_watch failed");
    }
    work();
    int opens = 0;
    alignas(inotify_event) char buffer[65536];
    for (;;) {
        const auto length = ::read(events, buffer, sizeof buffer);
        if (length <= 0) break;
        for (char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->wd == watch && (event->mask & IN_OPEN)) ++opens;
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(events);
    return opens;
}

TEST(DecoderFileOpens, ADecodeOpensItsFileOnce) {
    ASSERT_TRUE(initialiseImageLibraries());
    const auto folder = testing::makeScratchFolder("decoder-opens");
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> make;
        int longEdge;
    };
    const Case cases[] = {
        {"turned.jpg",
         [](const auto& file) { testing::writeBytes(file, testing::makeJPEGWithOrientation(900, 600, 6)); },
         900},
        {"plain.png", [](const auto& file) { testing::writeImage(file, 640, 480); }, 640},
        {"plain.tiff", [](const auto& file) { testing::writeImage(file, 500, 700); }, 700},
        {"camera.jpg",
         [](const auto& file) {
             std::filesystem::copy_file(testing::fixturePath("Indexing/camera/Canon_40D.jpg"), file);
         },
         100},
        {"phone.heif",
         [](const auto& file) {
             std::filesystem::copy_file(testing::fixturePath("Indexing/camera/samplefilehub.heif"), file);
         },
         0},
    };
    for (const auto& c : cases) {
        const auto file = folder / c.name;
        c.make(file);
        std::optional<Thumbnail> thumbnail;
        const int opens = opensDuring(file, [&] {
            auto source = DecoderSource::fromFile(file, false);
            ASSERT_NE(source, nullptr) << c.name;
            thumbnail = source->thumbnail(256);
        });
        EXPECT_EQ(opens, 1) << c.name;
        ASSERT_TRUE(thumbnail && thumbnail->isValid()) << c.name;
        EXPECT_EQ(thumbnail->longEdge(), c.longEdge ? std::min(256, c.longEdge) : 256) << c.name;
    }
    std::filesystem::remove_all(folder);
}

TEST(DecoderFileOpens, AFolderOrAMissingFileIsNoSource) {
    ASSERT_TRUE(initialiseImageLibraries());
    const auto folder = testing::makeScratchFolder("decoder-opens");
    std::filesystem::create_directory(folder / "looks.jpg");
    EXPECT_EQ(DecoderSource::fromFile(folder / "looks.jpg", false), nullptr);
    EXPECT_EQ(DecoderSource::fromFile(folder / "gone.jpg", false), nullptr);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace pax
